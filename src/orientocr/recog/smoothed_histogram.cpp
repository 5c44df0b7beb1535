/*
 * Spreads integer values into a smoothed histogram and reads the typical ones back out. One
 * module-wide histogram is shared by all calls, over arrays the caller owns, so storage has to be
 * attached first, then the bins built, then peaks or maxima queried. Bin i stands for the value lo
 * + i, and the two finders add lo back before returning. Marks record which bins already belong to
 * a taken peak; FindPeaks clears them, the build does not.
 */
#include "smoothed_histogram.h"

#include <cmath>

namespace orientocr {
namespace {

SmoothedHistogram g_histogram;

// Highest bin (first of equals, above 0); -1 when none.
int HighestBin(bool skipMarked) {
  const SmoothedHistogram& h = g_histogram;
  int best = -1;
  double height = 0;
  for (int i = 0; i < h.N; ++i) {
    if (skipMarked && h.marks[i]) continue;
    if (h.bins[i] > height) {
      height = h.bins[i];
      best = i;
    }
  }
  return best;
}

}  // namespace

SmoothedHistogram& PitchHistogram() { return g_histogram; }

void AttachHistogramStorage(double* bins, uint8_t* marks, int32_t capacity) {
  g_histogram.bins = bins;
  g_histogram.marks = marks;
  g_histogram.capacity = capacity;
  // With N at 0 no bin of an older histogram is read out of the new arrays.
  g_histogram.N = 0;
}

// Returns 1 when built, 0 when no value is at or below limit, and -1 when the range needs more
// bins than attached; in both refusals the previous histogram stays as it was. Values 10, 12 and
// 50 with limit 20 give lo 10, three bins, and 50 is ignored.
int BuildHistogram(const int32_t* values, int count, int32_t limit, double kernelParameter, double extensionMinimum,
                   int32_t widthLimit, double peakMinimum) {
  SmoothedHistogram& h = g_histogram;
  bool any = false;
  int32_t smallest = 0;
  int32_t hi = 0;
  for (int i = 0; i < count; ++i) {
    if (i == 0 || values[i] < smallest) smallest = values[i];
    if (values[i] <= limit && (!any || values[i] > hi)) {
      hi = values[i];
      any = true;
    }
  }
  if (!any) return 0;
  int32_t lo = limit < smallest ? limit : smallest;
  if (hi < lo) return 0;
  int32_t n = hi - lo + 1;
  if (n > h.capacity) return -1;
  h.lo = lo;
  h.N = n;
  for (int i = 0; i < n; ++i) h.bins[i] = 0;
  double sigma = kernelParameter == 2.0 ? 2.0 : 2.5;
  // With sigma 2.0 a neighbour at distance 1 gets about 0.88 and one at distance 8 about 0.0003,
  // so cutting the bump there loses next to nothing.
  for (int i = 1; i <= 8; ++i) h.kernel[i] = std::exp(-(i * i) / (2 * sigma * sigma));
  h.extensionMinimum = extensionMinimum;
  h.peakMinimum = peakMinimum;
  h.widthLimit = widthLimit != 0 ? widthLimit : n;
  for (int v = 0; v < count; ++v) {
    if (values[v] < lo || values[v] > hi) continue;
    int c = values[v] - lo;
    h.bins[c] += 1.0;
    for (int i = 1; i <= 8; ++i) {
      if (c - i >= 0) h.bins[c - i] += h.kernel[i];
      if (c + i < n) h.bins[c + i] += h.kernel[i];
    }
  }
  return 1;
}

// The position stays a bin index here, and both widths count the peak bin itself, so a lone peak
// reports 1 and 1.
int TakePeak(HistogramPeak* out) {
  SmoothedHistogram& h = g_histogram;
  int peak = HighestBin(true);
  if (peak < 0 || h.bins[peak] < h.peakMinimum) return 0;
  int rightmost = peak;
  for (int i = peak; i < h.N && i <= peak + h.widthLimit && !h.marks[i] && h.bins[i] >= h.extensionMinimum; ++i) {
    h.marks[i] = 1;
    rightmost = i;
  }
  int leftmost = peak;
  int stop = peak - h.widthLimit < 0 ? 0 : peak - h.widthLimit;
  for (int i = peak - 1; i >= stop; --i) {
    if (h.marks[i]) continue;
    if (h.bins[i] < h.extensionMinimum) break;
    h.marks[i] = 1;
    leftmost = i;
  }
  // A peak below the extension minimum marks nothing but itself.
  h.marks[peak] = 1;
  *out = HistogramPeak{peak, peak - leftmost + 1, rightmost - peak + 1};
  return 1;
}

int FindPeaks(HistogramPeak* out, int k) {
  SmoothedHistogram& h = g_histogram;
  for (int i = 0; i < h.N; ++i) h.marks[i] = 0;
  int found = 0;
  while (found < k && TakePeak(&out[found])) ++found;
  if (found > 0) {
    for (int i = 0; i < found; ++i) out[i].position += h.lo;
    return found;
  }
  // Without a peak of sufficient height the result is 0, yet out[0] is still written, so it needs
  // room for one entry even then.
  out[0] = HistogramPeak{h.lo + HighestBin(false), 40, 40};
  return 0;
}

int FindMaxima(int32_t* positions, double* heights) {
  const SmoothedHistogram& h = g_histogram;
  int bin[15];
  double value[15];
  bool dropped[15] = {};
  int n = 0;
  // Starting as if rising lets bin 0 be a maximum; on slopes without a flat step, even entries are
  // then maxima and odd ones valleys.
  double previous = 1.0;
  for (int i = 0; i < h.N && n < 15; ++i) {
    double diff = i + 1 < h.N ? h.bins[i + 1] - h.bins[i] : -1.0;
    if ((previous < 0 && diff >= 0) || (previous > 0 && diff <= 0)) {
      bin[n] = i;
      value[n] = h.bins[i];
      ++n;
    }
    previous = diff;
  }
  if (n >= 3) {
    int r = 0;
    for (int v = 1; v + 1 < n; v += 2) {
      double leftDepth = value[r] - value[v];
      double rightDepth = value[v + 1] - value[v];
      // A valley shallower than a third of its lower maximum goes together with that maximum: 9,
      // 7, 12 has depths 2 and 5 and a third of 3, so 9 and 7 are dropped.
      double third = (value[r] < value[v + 1] ? value[r] : value[v + 1]) / 3;
      if (leftDepth <= rightDepth && leftDepth < third) {
        dropped[r] = dropped[v] = true;
        r = v + 1;
      } else if (rightDepth < leftDepth && rightDepth < third) {
        dropped[v] = dropped[v + 1] = true;
      }
    }
  }
  int out = 0;
  for (int i = 0; i < n && out < 8; i += 2) {
    if (dropped[i]) continue;
    positions[out] = bin[i] + h.lo;
    heights[out] = value[i];
    ++out;
  }
  return out;
}

}  // namespace orientocr
