// The smoothed histogram of the line pitch analysis: each value spreads a
// Gaussian bump over its neighbours; typical values are the peaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orientocr {

struct SmoothedHistogram {
  int32_t lo = 0;
  int32_t N = 0;
  double* bins = nullptr;
  uint8_t* marks = nullptr;
  int32_t capacity = 0;  // B: bins and marks the work memory holds
  double kernel[9] = {};  // kernel[1..8]
  double extensionMinimum = 0;
  double peakMinimum = 0;
  int32_t widthLimit = 0;
};

struct HistogramPeak {
  int32_t position;
  int32_t left;
  int32_t right;
};

// The module's histogram; its storage lives in the caller's work memory.
SmoothedHistogram& PitchHistogram();
void AttachHistogramStorage(double* bins, uint8_t* marks, int32_t capacity);

int BuildHistogram(const int32_t* values, int count, int32_t limit, double kernelParameter, double extensionMinimum,
                   int32_t widthLimit, double peakMinimum);
int TakePeak(HistogramPeak* out);
int FindPeaks(HistogramPeak* out, int k);
// Up to 8 maxima after merging shallow valleys.
int FindMaxima(int32_t* positions, double* heights);

}  // namespace orientocr
