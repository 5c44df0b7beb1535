// Overlap resolution between text blocks.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// 1 when a border piece of the region's first component lies between the
// two areas: orientation 1 a vertical piece, 0 a horizontal one.
int16_t BorderPieceSeparates(int16_t orientation, AreaRecord* a, AreaRecord* b, AreaRecord* region);

}  // namespace orientocr::layout
