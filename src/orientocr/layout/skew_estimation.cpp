/*
 * Estimates the skew of a region by averaging the angles of straight lines fitted through the
 * component edges of its text lines. EstimateSkew splits the child lines by direction, sorts them
 * by length and works from the longest down. For each line SkewOfLines turns up to eight segments
 * into 1-based point arrays, has LeastSquaresSlope fit them and adds up the angles. A sum has
 * meaning only together with its count: with a count of zero it may hold the kNoSkewEstimate
 * marker and must not enter the average.
 */
#include "skew_estimation.h"

#include <cmath>

#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Slightly more than 18000/pi, which is about 5729.578. The slope 1e10 of an upright fit has an
// arctangent just under pi/2; with this factor it gives about 9000.09 and truncates to 9000 rather
// than 8999.
constexpr double kHundredthsPerRadian = 5729.637504933854;
constexpr int kMaxPoints = 16;
constexpr int kSegmentsPerLine = 8;
constexpr int kLinesPerAxis = 20;

int TruncAngle(float slope) { return static_cast<int>(std::atan(static_cast<double>(slope)) * kHundredthsPerRadian); }

// Ascending exchange sort that stops after a pass without exchange.
void SortLines(const AreaRecord** lines, int n, int16_t AreaRecord::*key) {
  for (int pass = n - 1; pass > 0; --pass) {
    bool swapped = false;
    for (int i = 0; i < pass; ++i) {
      if (lines[i + 1]->*key < lines[i]->*key) {
        const AreaRecord* t = lines[i];
        lines[i] = lines[i + 1];
        lines[i + 1] = t;
        swapped = true;
      }
    }
    if (!swapped) return;
  }
}

template <bool kVertical>
void SkewOfLines(const AreaRecord* line, int32_t* sum, int16_t* count) {
  *sum = 0;
  *count = 0;
  if (!line->firstSegment) {
    *sum = kNoSkewEstimate;
    return;
  }
  int16_t xs[kMaxPoints + 2];
  int16_t ys[kMaxPoints + 2];
  for (const LineSegment* seg = line->firstSegment; seg && *count < kSegmentsPerLine; seg = seg->next) {
    int j = 0;
    const ComponentNode* lastTaken = nullptr;
    for (const ComponentNode* c = seg->first; c && j < kMaxPoints; c = c->next) {
      ++j;
      xs[j] = c->left;
      ys[j] = kVertical ? c->top : c->bottom;
      lastTaken = c;
      if (c == seg->last) break;
    }
    if (!lastTaken) continue;
    // With fewer than seven components a segment counts only if it is long enough by itself.
    if (j < 7) {
      if (kVertical ? seg->height < CurrentRun.params.dpi : seg->width < Params().L1) continue;
    }
    // The closing point gives the last step its length. Index 0 is unused, so 16 components plus
    // this point reach index 17, the last slot.
    xs[j + 1] = kVertical ? lastTaken->left : lastTaken->right;
    ys[j + 1] = lastTaken->bottom;
    float slope = 0;
    LeastSquaresSlope(xs, ys, j + 1, &slope, kVertical ? 1 : 0);
    const int b = TruncAngle(slope);
    int skew;
    if (kVertical) {
      // The fit is measured from the horizontal but the skew from the upright: 8900 gives 100,
      // -8900 gives -100 and 9000 gives 0.
      skew = b > 0 ? 9000 - b : -9000 - b;
    } else {
      skew = -b;
    }
    *sum += skew;
    ++*count;
  }
}

}  // namespace

void LeastSquaresSlope(const int16_t* xs, const int16_t* ys, int n, float* slope, int vertical) {
  // 64-bit sums: a long step line passes 32 bits in Sxx.
  int64_t N = 0, sx = 0, sy = 0, sxy = 0, sqq = 0;
  auto add = [&](int64_t x, int64_t y) {
    ++N;
    sx += x;
    sy += y;
    sxy += x * y;
    sqq += vertical ? y * y : x * x;
  };
  for (int i = 1; i < n; ++i) {
    if (vertical) {
      for (int y = ys[i]; y < ys[i + 1]; ++y) add(xs[i], y);
    } else {
      // Each step is sampled once per pixel, so long steps weigh more. The points (0,10), (2,12),
      // (4,12) add the heights 10, 10, 12, 12, 12. A point whose successor is not further along
      // adds nothing.
      for (int x = xs[i]; x < xs[i + 1]; ++x) add(x, ys[i]);
    }
  }
  if (n >= 1) add(xs[n], ys[n]);
  if (!vertical) {
    const double d = static_cast<double>(N * sqq - sx * sx);
    *slope = d == 0 ? 1e10f : static_cast<float>(static_cast<double>(N * sxy - sx * sy) / d);
    return;
  }
  // The vertical case fits x over y, because dy/dx grows without bound near the upright, and
  // inverts the result at the end.
  const double d = static_cast<double>(N * sqq - sy * sy);
  if (d == 0) {
    *slope = 0;
    return;
  }
  const double s = static_cast<double>(N * sxy - sx * sy) / d;
  *slope = s == 0 ? 1e10f : static_cast<float>(1.0 / s);
}

void SkewOfHorizontalLines(const AreaRecord* line, int32_t* sum, int16_t* count) { SkewOfLines<false>(line, sum, count); }

void SkewOfVerticalLines(const AreaRecord* line, int32_t* sum, int16_t* count) { SkewOfLines<true>(line, sum, count); }

int16_t EstimateSkew(const AreaRecord* area, int16_t* lineCount) {
  int lines = 0;
  for (const AreaRecord* a = area->firstChild; a; a = a->next) ++lines;
  *lineCount = 0;
  if (lines == 0) return kNoSkewEstimate;
  auto** horizontal = LayoutAllocTopArray<const AreaRecord*>(static_cast<size_t>(lines));
  auto** vertical = LayoutAllocTopArray<const AreaRecord*>(static_cast<size_t>(lines));
  int nh = 0, nv = 0;
  for (const AreaRecord* a = area->firstChild; a; a = a->next) {
    if (a->direction == kDirectionVertical) vertical[nv++] = a;
    else if (a->direction == kDirectionHorizontal) horizontal[nh++] = a;
  }
  SortLines(vertical, nv, &AreaRecord::height);
  SortLines(horizontal, nh, &AreaRecord::width);
  int64_t total = 0;
  int hCount = 0, vCount = 0;
  // The limit counts fitted segments, not lines, and is checked between lines: a count of 19 still
  // admits a line with eight segments and ends at 27.
  for (int i = nh - 1; i >= 0 && hCount < kLinesPerAxis; --i) {
    int32_t sum;
    int16_t count;
    SkewOfHorizontalLines(horizontal[i], &sum, &count);
    if (count > 0) {
      total += sum;
      hCount += count;
    }
  }
  for (int i = nv - 1; i >= 0 && vCount < kLinesPerAxis; --i) {
    int32_t sum;
    int16_t count;
    SkewOfVerticalLines(vertical[i], &sum, &count);
    if (count > 0) {
      total += sum;
      vCount += count;
    }
  }
  LayoutFreeTopArray(vertical, static_cast<size_t>(lines));
  LayoutFreeTopArray(horizontal, static_cast<size_t>(lines));
  const int n = hCount + vCount;
  if (n == 0) return kNoSkewEstimate;
  *lineCount = static_cast<int16_t>(n);
  return static_cast<int16_t>(total / n);
}

}  // namespace orientocr::layout
