// Interval, rectangle, ratio and histogram helpers on 16-bit coordinates.
// Overlaps are per 10000 of an interval's length, size ratios x 10.
#pragma once

#include <cstdint>

namespace orientocr::layout {

int16_t MaxInRange(int from, int to, const int16_t* values);

int16_t OverlapRatio(int a, int b, int c, int d);
int16_t OverlapRatioMin(int a, int b, int c, int d, int16_t* other);
int16_t OverlapRatioMax(int a, int b, int c, int d, int16_t* other);

int16_t IntersectRange(int a, int b, int c, int d, int16_t* start, int16_t* end);
int16_t RectsIntersect(int a, int b, int c, int d, int e, int f, int g, int h);
int16_t RectOverlapRatios(int x1, int y1, int x2, int y2, int w1, int h1, int X1, int Y1, int X2, int Y2,
                          int W2, int H2, int16_t* ratio1, int16_t* ratio2);

int16_t SizeRatio(int a, int b);

void HistogramCentroid(const int16_t* hist, int n, int16_t* out);
void HistogramVariance(const int16_t* hist, int from, int to, int32_t* out);

// Sorts values[1..n] ascending; values[0] is left alone.
void HeapSortShorts(int16_t* values, int n);

}  // namespace orientocr::layout
