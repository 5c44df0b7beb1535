/*
 * Checks the histogram builder and the searches for peaks and maxima on small inputs whose answers
 * can be worked out by hand. They all work on one shared histogram, reached through
 * PitchHistogram(), whose bins lie in storage lent by the fixture. A test fills it with
 * BuildHistogram or writes the bins directly with SetBins, then searches it, so a search sees
 * whatever was installed last.
 */
#include "smoothed_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orientocr {
namespace {

class HistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bins_.assign(700, 0);
    marks_.assign(700, 0);
    // Only raw pointers are handed over, so the vectors need their final size first, and every
    // test must attach its own pair because the previous fixture's vectors are gone.
    AttachHistogramStorage(bins_.data(), marks_.data(), 700);
  }
  // Installs bins directly, for the peak and maximum searches.
  void SetBins(const std::vector<double>& heights, int lo = 0) {
    SmoothedHistogram& h = PitchHistogram();
    h.lo = lo;
    h.N = static_cast<int>(heights.size());
    for (size_t i = 0; i < heights.size(); ++i) h.bins[i] = heights[i];
    h.widthLimit = h.N;
    h.extensionMinimum = 0;
    h.peakMinimum = 0;
  }
  std::vector<double> bins_;
  std::vector<uint8_t> marks_;
};

TEST_F(HistogramTest, KernelSpreadsNeighbours) {
  const int32_t values[] = {5, 5, 6};
  ASSERT_EQ(BuildHistogram(values, 3, 640, 2.5, 0.5, 0, 1.5), 1);
  const SmoothedHistogram& h = PitchHistogram();
  EXPECT_EQ(h.lo, 5);
  EXPECT_EQ(h.N, 2);
  // The weights fit exp(-d*d / (2*s*s)) with the fourth argument as s: for s = 2.5, distance 1
  // gives exp(-0.08) = 0.923116 and distance 8 gives exp(-5.12) = 0.005976.
  EXPECT_NEAR(h.kernel[1], 0.923116, 1e-6);
  EXPECT_NEAR(h.kernel[8], 0.005976, 1e-6);
  EXPECT_NEAR(h.bins[0], 2 + h.kernel[1], 1e-12);
  EXPECT_NEAR(h.bins[1], 1 + 2 * h.kernel[1], 1e-12);
  ASSERT_EQ(BuildHistogram(values, 3, 40, 2.0, 2.0, 40, 2.0), 1);
  EXPECT_NEAR(h.kernel[1], 0.882497, 1e-6);
  EXPECT_NEAR(h.kernel[8], 0.000335, 1e-6);
}

TEST_F(HistogramTest, ValuesAboveTheLimitTakeNoPart) {
  const int32_t values[] = {200, 700};
  ASSERT_EQ(BuildHistogram(values, 2, 640, 2.5, 0.5, 0, 1.5), 1);
  EXPECT_EQ(PitchHistogram().lo, 200);
  EXPECT_EQ(PitchHistogram().N, 1);
  const int32_t above[] = {700};
  EXPECT_EQ(BuildHistogram(above, 1, 640, 2.5, 0.5, 0, 1.5), 0);
  EXPECT_EQ(PitchHistogram().lo, 200);  // the previous histogram stays
}

TEST_F(HistogramTest, TooManyBinsFails) {
  AttachHistogramStorage(bins_.data(), marks_.data(), 10);
  // Values 0 to 10 span 11 bins and the storage holds 10. This failure is -1, distinct from the 0
  // for no usable value.
  const int32_t values[] = {0, 10};
  EXPECT_EQ(BuildHistogram(values, 2, 640, 2.0, 0, 0, 0), -1);
}

TEST_F(HistogramTest, SingleValueBelowPeakMinimumGivesNoPeak) {
  const int32_t values[] = {30};
  ASSERT_EQ(BuildHistogram(values, 1, 640, 2.5, 0.5, 0, 1.5), 1);
  HistogramPeak peak{};
  // No peak is counted, yet the slot is still filled in, so a caller must go by the return value.
  EXPECT_EQ(FindPeaks(&peak, 1), 0);
  EXPECT_EQ(peak.position, 30);
  EXPECT_EQ(peak.left, 40);
  EXPECT_EQ(peak.right, 40);
}

TEST_F(HistogramTest, PeaksDoNotShareBins) {
  SetBins({1, 3, 5, 3, 1, 0.2, 2, 4, 2, 1});
  PitchHistogram().extensionMinimum = 1.0;
  HistogramPeak peaks[3];
  ASSERT_EQ(FindPeaks(peaks, 3), 3);
  EXPECT_EQ(peaks[0].position, 2);
  EXPECT_EQ(peaks[0].left, 3);   // bins 0..2
  EXPECT_EQ(peaks[0].right, 3);  // bins 2..4
  EXPECT_EQ(peaks[1].position, 7);
  EXPECT_EQ(peaks[1].left, 2);  // bin 5 is below the extension minimum
  EXPECT_EQ(peaks[1].right, 3);
  // Bins 0..4 and 6..9 are taken by now, which leaves bin 5; its 0.2 still counts because the peak
  // minimum is 0.
  EXPECT_EQ(peaks[2].position, 5);
}

TEST_F(HistogramTest, PeakPositionsCarryTheOrigin) {
  SetBins({0, 2, 1}, 100);
  HistogramPeak peak{};
  ASSERT_EQ(FindPeaks(&peak, 1), 1);
  EXPECT_EQ(peak.position, 101);
}

TEST_F(HistogramTest, MaximaMergeShallowValleys) {
  struct Case {
    std::vector<double> bins;
    std::vector<int32_t> positions;
  } cases[] = {
      {{7}, {0}},
      {{10, 9.5, 10}, {2}},
      {{10, 2, 10}, {0, 2}},
      {{1, 5, 2, 8, 7.5, 9, 1}, {3, 5}},  // the reference stays at the first maximum
      {{0, 0, 0}, {0}},
  };
  for (const Case& c : cases) {
    SetBins(c.bins);
    int32_t positions[8];
    double heights[8];
    int n = FindMaxima(positions, heights);
    ASSERT_EQ(n, static_cast<int>(c.positions.size())) << c.bins.size();
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(positions[i], c.positions[i]);
      EXPECT_EQ(heights[i], c.bins[positions[i]]);
    }
  }
}

}  // namespace
}  // namespace orientocr
