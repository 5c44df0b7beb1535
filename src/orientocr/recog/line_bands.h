// Band count and slope of a text line: two narrow windows around the middle
// of the line are compared to see how far the line drifts across its length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "direction_decision.h"

namespace orientocr {

struct LineBox {
  int32_t left, top, width, height;
};

struct LineBands {
  int32_t bands;
  int32_t slope;
};

// Scratch bytes the estimator needs at a resolution.
int32_t BandEstimatorScratchSize(int32_t dpi);

LineBands EstimateLineBands(const OcrImageDescriptor& image, const LineBox& box, int vertical, uint8_t* scratch,
                            int32_t scratchSize);

}  // namespace orientocr
