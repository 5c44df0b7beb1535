#include "contour_features.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_page.h"

namespace orientocr {
namespace {

ContourFeatures Extract(const TestPage& page, int* result = nullptr) {
  ContourFeatures f{};
  const int r = ExtractAlnumFeatures(page.rows.data(), page.bytesPerLine, page.height, 0, page.width, &f);
  if (result) *result = r;
  return f;
}

bool Same(const ContourFeatures& a, const ContourFeatures& b) {
  return std::equal(std::begin(a.value), std::end(a.value), std::begin(b.value));
}

TEST(ContourZones, RemainderGoesToTheMiddleFirst) {
  struct Case {
    int size;
    int lengths[7];
  };
  const Case cases[] = {
      {10, {1, 1, 2, 2, 2, 2, 1}},
      {13, {2, 2, 2, 2, 2, 2, 2}},
      {1, {0, 0, 0, 1, 1, 0, 0}},
      {6, {1, 1, 1, 1, 1, 1, 1}},
      {12, {1, 2, 2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    int lengths[7];
    ContourZoneLengths(c.size, lengths);
    for (int z = 0; z < 7; ++z) EXPECT_EQ(lengths[z], c.lengths[z]) << "size " << c.size << " zone " << z;
  }
}

TEST(ContourFeatures, LonePixelCountsNothing) {
  TestPage page(1, 1);
  page.Set(0, 0);
  int r = -1;
  const ContourFeatures f = Extract(page, &r);
  EXPECT_EQ(r, 0);
  for (int16_t v : f.value) EXPECT_EQ(v, 0);
}

TEST(ContourFeatures, HorizontalBarHasOnlyHorizontalAndEndEdges) {
  TestPage page(20, 8);
  page.FillRect(3, 0, 2, 20);
  const ContourFeatures f = Extract(page);
  int sums[4] = {};
  for (int d = 0; d < 4; ++d) {
    for (int j = 0; j < 16; ++j) sums[d] += f.value[16 * d + j];
  }
  EXPECT_GT(sums[0], 0);
  EXPECT_GT(sums[2], 0);
  EXPECT_EQ(sums[1], 0);
  EXPECT_EQ(sums[3], 0);
  EXPECT_GT(sums[0], sums[2]);
}

TEST(ContourFeatures, RefusesEmptyBoxes) {
  TestPage page(8, 8);
  ContourFeatures f;
  EXPECT_EQ(ExtractAlnumFeatures(page.rows.data(), page.bytesPerLine, 8, 0, 0, &f), -1);
  EXPECT_EQ(ExtractAlnumFeatures(page.rows.data(), page.bytesPerLine, 0, 0, 8, &f), -1);
}

TEST(ContourFeatures, FlatBoxGetsMarginRows) {
  // 40 x 10 gets (80 - 50) / 10 = 3 white rows above and below: the same grid
  // as the 40 x 16 box holding the same ink three rows down (ratio 40, no margin).
  TestPage flat(40, 10);
  flat.FillRect(2, 3, 5, 30);
  flat.Set(0, 0);
  TestPage padded(40, 16);
  padded.FillRect(5, 3, 5, 30);
  padded.Set(3, 0);
  EXPECT_TRUE(Same(Extract(flat), Extract(padded)));
  // 40 x 15 (ratio 37) gets (80 - 75) / 10 = 0 rows: it is its own grid.
  TestPage fifteen(40, 15);
  fifteen.FillRect(2, 3, 5, 30);
  TestPage taller(40, 17);
  taller.FillRect(3, 3, 5, 30);
  EXPECT_FALSE(Same(Extract(fifteen), Extract(taller)));
}

TEST(ContourFeatures, TallBoxGetsMarginColumns) {
  TestPage tall(10, 40);
  tall.FillRect(3, 2, 30, 5);
  TestPage padded(16, 40);
  padded.FillRect(3, 5, 30, 5);
  EXPECT_TRUE(Same(Extract(tall), Extract(padded)));
}

TEST(ContourFeatures, GridLimitIsCountedBeforeTheMargins) {
  TestPage square(265, 265);
  square.FillRect(10, 10, 100, 100);
  int r = 0;
  Extract(square, &r);
  EXPECT_EQ(r, -1);  // 267 x 267 cells
  TestPage fits(264, 264);
  fits.FillRect(10, 10, 100, 100);
  Extract(fits, &r);
  EXPECT_EQ(r, 0);  // 266 x 266 = 70756 cells
  // 600 x 20 is 602 x 22 cells before its margins (602 x 252 after them), a
  // tall 20 x 600 the same turned: both are measured, the same as their label
  // grids give.
  uint8_t table[256] = {};
  table[1] = 1;
  for (const bool tall : {false, true}) {
    TestPage page(600, 20);
    page.FillRect(5, 5, 10, 590);
    page.FillRect(2, 40, 16, 3);
    if (tall) page = page.TurnedClockwise();
    r = -1;
    const ContourFeatures f = Extract(page, &r);
    ASSERT_EQ(r, 0) << tall;
    EXPECT_TRUE(std::any_of(std::begin(f.value), std::end(f.value), [](int16_t v) { return v != 0; })) << tall;
    std::vector<uint8_t> grid(static_cast<size_t>(page.width + 2) * (page.height + 2), 0);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if (page.Get(y, x)) grid[static_cast<size_t>(y + 1) * (page.width + 2) + x + 1] = 1;
    ContourFeatures fromGrid{};
    ASSERT_EQ(ExtractAlnumComponentFeatures(grid.data(), page.width + 2, page.height + 2, 1, 1, page.width,
                                            page.height, table, &fromGrid),
              0)
        << tall;
    EXPECT_TRUE(Same(fromGrid, f)) << tall;
  }
  TestPage wide(23586, 1);
  wide.FillRect(0, 100, 1, 20000);
  Extract(wide, &r);
  EXPECT_EQ(r, -1);  // 23588 x 3 = 70764 cells
}

TEST(ContourFeatures, ScalingSaturatesInsteadOfWrapping) {
  // Horizontal stripes: every window is a horizontal edge, about 20 per zone,
  // folded x 16 and scaled x 132: well past 16 bits.
  TestPage stripes(30, 30);
  for (int y = 0; y < 30; y += 2) stripes.FillRect(y, 0, 1, 30);
  const ContourFeatures f = Extract(stripes);
  for (int16_t v : f.value) EXPECT_GE(v, 0);
  EXPECT_EQ(f.value[5], 32767);  // direction 0, an inner zone
  EXPECT_EQ(f.value[16 + 5], 0);
}

TEST(ContourFeatures, FourQuarterTurnsAndTwoHalfTurnsAreTheIdentity) {
  const ContourFeatures original = Extract(DrawBlob(23, 31, 7));
  ContourFeatures f = original;
  for (int i = 0; i < 4; ++i) {
    RotateFeaturesQuarter(&f);
    if (i < 3) {
      EXPECT_FALSE(Same(f, original));
    }
  }
  EXPECT_TRUE(Same(f, original));
  RotateFeaturesHalf(&f);
  RotateFeaturesHalf(&f);
  EXPECT_TRUE(Same(f, original));
}

TEST(ContourFeatures, TurningTheFeaturesMatchesTurningTheBox) {
  // Sizes with s + 1 a multiple of 7 have evenly spaced zones, so a quarter
  // turn of the box is exactly a quarter turn of its features.
  for (unsigned seed : {1u, 2u, 3u}) {
    const TestPage page = DrawBlob(13, 20, seed);
    ContourFeatures turned = Extract(page.TurnedClockwise());
    RotateFeaturesQuarter(&turned);
    EXPECT_TRUE(Same(turned, Extract(page))) << seed;
    ContourFeatures half = Extract(page.TurnedClockwise().TurnedClockwise());
    RotateFeaturesHalf(&half);
    EXPECT_TRUE(Same(half, Extract(page))) << seed;
  }
}

TEST(ContourFeatures, LabelGridVariantMatchesTheBoxVariant) {
  const TestPage page = DrawBlob(17, 12, 5);
  // Label grid with a one-cell border: the component is label 3, another
  // component (label 4) touches its box from outside.
  const int gw = page.width + 4, gh = page.height + 2;
  std::vector<uint8_t> grid(static_cast<size_t>(gw) * gh, 0);
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (page.Get(y, x)) grid[static_cast<size_t>(y + 1) * gw + x + 1] = 3;
    }
  }
  for (int y = 0; y < gh; ++y) grid[static_cast<size_t>(y) * gw + page.width + 1] = 4;
  uint8_t table[256] = {};
  table[3] = 1;
  ContourFeatures fromGrid{};
  ASSERT_EQ(ExtractAlnumComponentFeatures(grid.data(), gw, gh, 1, 1, page.width, page.height, table, &fromGrid), 0);
  EXPECT_TRUE(Same(fromGrid, Extract(page)));
  // A flat component whose margins reach past the grid reads white there.
  TestPage flat(30, 6);
  flat.FillRect(1, 2, 3, 26);
  std::vector<uint8_t> flatGrid(32 * 8, 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 30; ++x) {
      if (flat.Get(y, x)) flatGrid[static_cast<size_t>(y + 1) * 32 + x + 1] = 3;
    }
  }
  ASSERT_EQ(ExtractAlnumComponentFeatures(flatGrid.data(), 32, 8, 1, 1, 30, 6, table, &fromGrid), 0);
  EXPECT_TRUE(Same(fromGrid, Extract(flat)));
}

}  // namespace
}  // namespace orientocr
