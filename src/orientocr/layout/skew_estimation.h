// Skew of the text in a region, from straight lines fitted through the
// component edges of its longest lines. Angles in hundredths of a degree.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

constexpr int16_t kNoSkewEstimate = 30000;

int16_t EstimateSkew(const AreaRecord* area, int16_t* lineCount);
void SkewOfHorizontalLines(const AreaRecord* line, int32_t* sum, int16_t* count);
void SkewOfVerticalLines(const AreaRecord* line, int32_t* sum, int16_t* count);
// xs[1..n], ys[1..n] describe a step line; slope is dy/dx (horizontal) or
// the inverse of dx/dy (vertical); 1e10 for a vertical fit.
void LeastSquaresSlope(const int16_t* xs, const int16_t* ys, int n, float* slope, int vertical);

}  // namespace orientocr::layout
