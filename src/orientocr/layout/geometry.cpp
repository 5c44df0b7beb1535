/*
 * Integer helpers for spans, boxes and histograms, with no state kept between calls. Spans include
 * both end positions, so a length is the difference plus one and spans sharing one position
 * overlap. Fractions come back as scaled integers: overlaps in ten-thousandths, size ratios and
 * histogram results in tenths. Among the overlap ratios 0 is reserved for no contact, so a tiny
 * overlap is raised to 1.
 */
#include "geometry.h"

#include <algorithm>

#include "record_sort.h"

namespace orientocr::layout {

// Reads values[from] before the loop, so that index must be valid even when to is below from.
int16_t MaxInRange(int from, int to, const int16_t* values) {
  int16_t best = values[from];
  for (int i = from + 1; i <= to; ++i) best = std::max(best, values[i]);
  return best;
}

int16_t OverlapRatio(int a, int b, int c, int d) {
  if (b < c || d < a) return 0;
  // 64-bit: a 30000-pixel overlap times 20000 passes 32 bits.
  const int64_t ov = std::min(b, d) - std::max(a, c) + 1;
  const int64_t len = b - a + 1;
  // Rounds to nearest: 2 of 3 positions covered gives 200015 / 30 = 6667.
  const auto r = static_cast<int16_t>(((ov * 20000 + len) * 5) / (len * 10));
  return r == 0 ? int16_t{1} : r;
}

// The two ratios share one overlap but divide by different lengths, so the smaller belongs to the
// longer span.
int16_t OverlapRatioMin(int a, int b, int c, int d, int16_t* other) {
  const int16_t r1 = OverlapRatio(a, b, c, d);
  const int16_t r2 = OverlapRatio(c, d, a, b);
  *other = std::max(r1, r2);
  return std::min(r1, r2);
}

int16_t OverlapRatioMax(int a, int b, int c, int d, int16_t* other) {
  const int16_t r1 = OverlapRatio(a, b, c, d);
  const int16_t r2 = OverlapRatio(c, d, a, b);
  *other = std::min(r1, r2);
  return std::max(r1, r2);
}

// Without overlap only *start is written, as -1; *end keeps its old value.
int16_t IntersectRange(int a, int b, int c, int d, int16_t* start, int16_t* end) {
  if (d < a || b < c) {
    *start = -1;
    return 0;
  }
  *start = static_cast<int16_t>(std::max(a, c));
  *end = static_cast<int16_t>(std::min(b, d));
  return 1;
}

// Arguments run column pair then row pair for each box, unlike the corner order of
// RectOverlapRatios.
int16_t RectsIntersect(int a, int b, int c, int d, int e, int f, int g, int h) {
  const bool cols = !(b < e || f < a);
  const bool rows = !(d < g || h < c);
  return (cols && rows) ? 1 : 0;
}

int16_t RectOverlapRatios(int x1, int y1, int x2, int y2, int w1, int h1, int X1, int Y1, int X2, int Y2,
                          int W2, int H2, int16_t* ratio1, int16_t* ratio2) {
  int16_t cs = 0, ce = 0, rs = 0, re = 0;
  if (!IntersectRange(x1, x2, X1, X2, &cs, &ce) || !IntersectRange(y1, y2, Y1, Y2, &rs, &re)) {
    *ratio1 = 0;
    *ratio2 = 0;
    return 0;
  }
  // Widened before multiplying, since the scaled area can pass 32 bits.
  const int64_t area = int64_t{ce - cs + 1} * (re - rs + 1) * 10000;
  const int64_t a1 = int64_t{w1} * h1;
  const int64_t a2 = int64_t{W2} * H2;
  // Truncated, and divided by the caller's width and height, not by the corners' extent.
  auto r1 = static_cast<int16_t>(a1 > 0 ? area / a1 : 0);
  auto r2 = static_cast<int16_t>(a2 > 0 ? area / a2 : 0);
  *ratio1 = r1 == 0 ? int16_t{1} : r1;
  *ratio2 = r2 == 0 ? int16_t{1} : r2;
  return *ratio2;
}

int16_t SizeRatio(int a, int b) {
  const int hi = std::max(a, b);
  const int lo = std::min(a, b);
  if (lo <= 0) return 0x7fff;  // callers pass sizes above 0; never divide by zero
  return static_cast<int16_t>(hi * 10 / lo);
}

// Bin 0 is not counted. Counts 1 and 2 in bins 1 and 2 give 50 / 3 = 16, meaning 1.6.
void HistogramCentroid(const int16_t* hist, int n, int16_t* out) {
  int64_t sum = 0, moment = 0;
  for (int i = 1; i <= n; ++i) {
    sum += hist[i];
    moment += int64_t{i} * hist[i];
  }
  *out = sum == 0 ? int16_t{0} : static_cast<int16_t>(moment * 10 / sum);
}

void HistogramVariance(const int16_t* hist, int from, int to, int32_t* out) {
  int64_t count = 0, moment = 0;
  for (int i = from; i <= to; ++i) {
    count += hist[i];
    moment += int64_t{i} * hist[i];
  }
  if (count == 0) {
    *out = 0;
    return;
  }
  // With the mean in tenths, squared deviations are in hundredths; the final division by 10 leaves
  // tenths. Single counts at 1 and 3 give 200 / 20 = 10, a variance of 1.0.
  const int64_t m10 = moment * 10 / count;
  int64_t acc = 0;
  for (int i = from; i <= to; ++i) {
    const int64_t dev = int64_t{10} * i - m10;
    acc += hist[i] * dev * dev;
  }
  *out = static_cast<int32_t>(acc / (10 * count));
}

void HeapSortShorts(int16_t* values, int n) {
  HeapSortOneBased(values, n, [](int16_t x, int16_t y) { return x < y; });
}

}  // namespace orientocr::layout
