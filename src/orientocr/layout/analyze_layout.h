// The layout engine's entry: one 1-bit page in, the area tree out.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// The root area of the analysed rectangle, or null with a nonzero code in
// *error. The tree normally lives in the result heap until FreeLayoutResult;
// with the two stop options and code 11204 it lives in the work arena until
// TermLayout.
AreaRecord* AnalyzeLayout(const uint8_t* data, int16_t width, int16_t height, int16_t x0, int16_t y0, int16_t x1,
                          int16_t y1, int16_t writingMode, int16_t cellMode, int16_t orderFlag, int16_t dpi,
                          int16_t* skewFlag, int32_t arenaBlocks, int16_t* error);

}  // namespace orientocr::layout
