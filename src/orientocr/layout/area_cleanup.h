// Clean-up passes over the area tree.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// mode 0 in working coordinates, 1 after the mapping to the page.
void FlattenLineComponents(AreaRecord* area, int16_t mode);
void PruneEmptyFrameAreas(AreaRecord* area);

}  // namespace orientocr::layout
