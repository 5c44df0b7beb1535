// Regrouping of small blocks into the lines and regions near them.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void RegroupBlockLines(AreaRecord* region, ComponentNode* node, int16_t mode);

}  // namespace orientocr::layout
