/*
 * Checks the integer geometry helpers of the layout code: range and box overlaps scaled to 10000,
 * size ratios, range maxima, histogram statistics and a one-based heap sort. Ranges include both
 * ends, so 0..9 is ten long. Most tests use values worked out by hand. The overlap ratio and the
 * sort are also compared with an exact reference on random input from fixed seeds, so a failure
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "geometry.h"

using namespace orientocr::layout;

namespace {

// The overlap of a..b with c..d is measured against the length of a..b. For {0, 2, 0, 0} one of
// three positions is shared, which gives 3333.
struct OverlapCase {
  int a, b, c, d;
  int16_t expected;
};

TEST(OverlapRatio, HandComputedValues) {
  const OverlapCase cases[] = {
      {0, 9, 9, 20, 1000},  {0, 9, 10, 20, 0},   {0, 2, 0, 0, 3333},   {0, 2, 1, 2, 6667},
      {0, 9, 0, 9, 10000},  {5, 5, 0, 10, 10000}, {0, 29999, 29999, 40000, 1}, {10, 20, 0, 9, 0},
      {0, 5, -3, 1, 3333},  {-10, -1, -5, 0, 5000},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(OverlapRatio(t.a, t.b, t.c, t.d), t.expected) << t.a << ".." << t.b << " vs " << t.c << ".." << t.d;
  }
}

TEST(OverlapRatio, MatchesExactRoundedRational) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(-2000, 30000);
  for (int i = 0; i < 20000; ++i) {
    int a = pos(rng), b = pos(rng), c = pos(rng), d = pos(rng);
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    if (b - a > 32000) b = a + 32000;
    const int64_t ov = std::min(b, d) - std::max(a, c) + 1;
    int64_t expected = 0;
    if (ov > 0) {
      const int64_t len = b - a + 1;
      // Adding len before dividing by 2 * len rounds half up: with ov 2 and len 3, 40003 / 6 gives
      // 6667.
      expected = (ov * 20000 + len) / (2 * len);  // ov * 10000 / len, half up
      // A real overlap never reports 0, so callers can read 0 as disjoint. One shared position out
      // of 30000 is a third of a unit and still gives 1.
      if (expected == 0) expected = 1;
    }
    ASSERT_EQ(OverlapRatio(a, b, c, d), expected) << a << " " << b << " " << c << " " << d;
  }
}

TEST(OverlapRatio, MinAndMaxReportTheOtherDirection) {
  int16_t other = -1;
  // The ranges are 10 and 20 long and share 5..9, hence 5000 and 2500. One ratio is returned and
  // the other goes through the pointer.
  EXPECT_EQ(OverlapRatioMin(0, 9, 5, 24, &other), 2500);
  EXPECT_EQ(other, 5000);
  EXPECT_EQ(OverlapRatioMax(0, 9, 5, 24, &other), 5000);
  EXPECT_EQ(other, 2500);
  EXPECT_EQ(OverlapRatioMin(0, 9, 10, 24, &other), 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(OverlapRatioMax(0, 9, 10, 24, &other), 0);
  EXPECT_EQ(other, 0);
}

TEST(IntersectRange, TouchingAndDisjoint) {
  int16_t s = 0, e = 0;
  EXPECT_EQ(IntersectRange(5, 10, 10, 20, &s, &e), 1);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(e, 10);
  // A value the function would not produce here shows that a disjoint pair sets only the start, to
  // -1.
  e = 77;
  EXPECT_EQ(IntersectRange(5, 10, 11, 20, &s, &e), 0);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(e, 77);  // left untouched
  EXPECT_EQ(IntersectRange(0, 100, 20, 30, &s, &e), 1);
  EXPECT_EQ(s, 20);
  EXPECT_EQ(e, 30);
}

TEST(RectsIntersect, EdgesCount) {
  EXPECT_EQ(RectsIntersect(0, 10, 0, 10, 10, 20, 10, 20), 1);
  EXPECT_EQ(RectsIntersect(0, 10, 0, 10, 11, 20, 0, 10), 0);
  EXPECT_EQ(RectsIntersect(0, 10, 0, 10, 0, 10, 11, 20), 0);
  EXPECT_EQ(RectsIntersect(0, 10, 0, 10, 2, 3, 2, 3), 1);
}

TEST(RectOverlapRatios, AreasPerTenThousand) {
  // Each box is passed as left, top, right, bottom, width, height.
  int16_t r1 = -1, r2 = -1;
  // 10x10 and 20x20 boxes sharing a 5x10 strip.
  EXPECT_EQ(RectOverlapRatios(0, 0, 9, 9, 10, 10, 5, 0, 24, 19, 20, 20, &r1, &r2), 1250);
  EXPECT_EQ(r1, 5000);
  EXPECT_EQ(r2, 1250);
  // One pixel of two big boxes rounds down to 0 and is raised to 1.
  EXPECT_EQ(RectOverlapRatios(0, 0, 199, 199, 200, 200, 199, 199, 398, 398, 200, 200, &r1, &r2), 1);
  EXPECT_EQ(r1, 1);
  // Disjoint.
  EXPECT_EQ(RectOverlapRatios(0, 0, 9, 9, 10, 10, 10, 0, 19, 9, 10, 10, &r1, &r2), 0);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 0);
  // Large boxes stay exact.
  EXPECT_EQ(RectOverlapRatios(0, 0, 29999, 29999, 30000, 30000, 0, 0, 29999, 14999, 30000, 15000, &r1, &r2),
            10000);
  EXPECT_EQ(r1, 5000);
}

TEST(SizeRatio, LargerOverSmallerTimesTen) {
  EXPECT_EQ(SizeRatio(10, 15), 15);
  EXPECT_EQ(SizeRatio(15, 10), 15);
  EXPECT_EQ(SizeRatio(7, 7), 10);
  // 100 / 3 is cut to 33, not rounded.
  EXPECT_EQ(SizeRatio(3, 10), 33);
}

TEST(MaxInRange, InclusiveBounds) {
  const int16_t v[] = {9, 1, 5, 3, 8};
  EXPECT_EQ(MaxInRange(1, 3, v), 5);
  EXPECT_EQ(MaxInRange(1, 4, v), 8);
  EXPECT_EQ(MaxInRange(3, 3, v), 3);
  // With reversed bounds the result is the element at the first index.
  EXPECT_EQ(MaxInRange(3, 1, v), 3);
}

TEST(Histogram, CentroidAndVariance) {
  const int16_t h[] = {99, 0, 2, 0, 2};
  int16_t c = -1;
  // Slot 0 is not counted, so the 99 has no effect: (2 * 2 + 4 * 2) / 4 is 3, reported times ten.
  HistogramCentroid(h, 4, &c);
  EXPECT_EQ(c, 30);
  const int16_t empty[] = {5, 0, 0};
  HistogramCentroid(empty, 2, &c);
  EXPECT_EQ(c, 0);
  int32_t var = -1;
  // sizes 2 and 4 twice each: mean 3, variance 1, times ten.
  HistogramVariance(h, 1, 4, &var);
  EXPECT_EQ(var, 10);
  HistogramVariance(empty, 1, 2, &var);
  EXPECT_EQ(var, 0);
  // counts 1 at 1 and 1 at 2: m10 = 15; (25 + 25) / 20 = 2.
  const int16_t two[] = {0, 1, 1};
  HistogramVariance(two, 1, 2, &var);
  EXPECT_EQ(var, 2);
}

TEST(HeapSortShorts, SortsOneBasedAndKeepsCount) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-300, 300);
  for (int n : {0, 1, 2, 3, 7, 64, 501}) {
    std::vector<int16_t> a(static_cast<size_t>(n) + 1);
    // Element 0 holds the count and the values start at 1, so the sort must leave a[0] alone.
    a[0] = static_cast<int16_t>(n);
    for (int i = 1; i <= n; ++i) a[i] = static_cast<int16_t>(v(rng));
    std::vector<int16_t> ref(a.begin() + 1, a.end());
    std::sort(ref.begin(), ref.end());
    HeapSortShorts(a.data(), n);
    EXPECT_EQ(a[0], n);
    EXPECT_EQ(std::vector<int16_t>(a.begin() + 1, a.end()), ref) << "n=" << n;
  }
}

}  // namespace
