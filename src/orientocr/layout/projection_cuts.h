// Projection cuts of the text blocks of a region.
#pragma once

#include "area_record.h"

namespace orientocr::layout {

void ProjectionCutH(AreaRecord* region);
void ProjectionCutV(AreaRecord* region);

}  // namespace orientocr::layout
