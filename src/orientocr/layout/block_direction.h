// Writing direction and line pitch of a block of the page image.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "layout_image.h"

namespace orientocr::layout {

// 0 decided (direction 0 horizontal, 1 vertical; pitch in image pixels),
// 1 block too small or too large, 3 or 4 too little ink.
int EstimateBlockWritingDirection(const LayoutImageRecord* image, int32_t left, int32_t top, int32_t width,
                                  int32_t height, int32_t* direction, int32_t* pitch);
int EstimateBlockDirectionAndPitch(const LayoutImageRecord* image, int32_t left, int32_t top, int32_t width,
                                   int32_t height, int32_t* direction, int32_t* pitch);
void EstimateWritingDirections(const LayoutImageRecord* image, AreaRecord* area, int16_t mode);

}  // namespace orientocr::layout
