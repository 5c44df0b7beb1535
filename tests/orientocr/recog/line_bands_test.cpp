/*
 * Checks how many bands a text line is split into and the slope reported with them, on pages drawn
 * in memory. The tests go through one helper that supplies working memory, except the last, which
 * passes a buffer that is too small. Expectations are exact for blank or level lines and ranges
 * for skewed ones.
 */
#include "line_bands.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_page.h"

namespace orientocr {
namespace {

LineBands Estimate(const TestPage& page, LineBox box, int vertical) {
  // The formula checked below gives 60 * 3 / 16 * 6 = 66 bytes for 300, since 180 / 16 truncates
  // to 11.
  std::vector<uint8_t> scratch(static_cast<size_t>(BandEstimatorScratchSize(300)));
  OcrImageDescriptor image = page.Descriptor();
  return EstimateLineBands(image, box, vertical, scratch.data(), static_cast<int32_t>(scratch.size()));
}

TEST(LineBandsTest, ScratchSize) {
  EXPECT_EQ(BandEstimatorScratchSize(2400), 540);
  EXPECT_EQ(BandEstimatorScratchSize(300), 60 * 3 / 16 * 6);
}

TEST(LineBandsTest, SmallLinesUseTheLengthOnly) {
  TestPage page(2000, 400);
  struct Case {
    LineBox box;
    int bands;
  } cases[] = {{{0, 0, 1000, 150}, 2}, {{0, 0, 400, 300}, 1}, {{0, 0, 1999, 100}, 4}, {{0, 0, 479, 179}, 1}};
  for (const Case& c : cases) {
    LineBands b = Estimate(page, c.box, 0);
    EXPECT_EQ(b.bands, c.bands) << c.box.width << "x" << c.box.height;
    EXPECT_EQ(b.slope, 0);
  }
  // The vertical twin measures along the height.
  TestPage tall(400, 2000);
  EXPECT_EQ(Estimate(tall, {0, 0, 150, 1000}, 1).bands, 2);
}

// Stripes of ink across the whole line length: both windows see the same rows.
TEST(LineBandsTest, LevelLineGivesOneBand) {
  TestPage page(1200, 240);
  for (int y = 20; y < 220; y += 6) page.FillRect(y, 0, 3, 1200);
  LineBands b = Estimate(page, {0, 0, 1200, 240}, 0);
  EXPECT_EQ(b.bands, 1);
  EXPECT_EQ(b.slope, 0);
}

TEST(LineBandsTest, BandsStayWithinRangeAndTwoBandsCarryASmallSlope) {
  // A skewed set of stripes: the right half is lower than the left.
  TestPage page(2400, 400);
  for (int x = 0; x < 2400; ++x) {
    // The stripes fall one row every 40 columns, 59 in all, so the lowest ink is at row 292 + 59 +
    // 4 = 355, inside the 400 rows.
    int drop = x / 40;
    for (int y = 40; y < 300; y += 12) {
      for (int t = 0; t < 5; ++t) page.Set(y + drop + t, x);
    }
  }
  for (int width : {600, 1200, 2400}) {
    LineBands b = Estimate(page, {0, 0, width, 400}, 0);
    EXPECT_GE(b.bands, 1);
    EXPECT_LE(b.bands, 8);
    // The slope limit is checked for two bands alone; other counts leave it open.
    if (b.bands == 2) {
      EXPECT_GE(b.slope, -1);
      EXPECT_LE(b.slope, 1);
    }
  }
}

TEST(LineBandsTest, TooLittleScratchKeepsTheDefaultLength) {
  TestPage page(1200, 240);
  for (int y = 20; y < 220; y += 6) page.FillRect(y, 0, 3, 1200);
  OcrImageDescriptor image = page.Descriptor();
  // Four bytes are far below the 66 expected for 300.
  uint8_t scratch[4];
  LineBands b = EstimateLineBands(image, {0, 0, 1200, 240}, 0, scratch, 4);
  EXPECT_EQ(b.bands, 1);  // 1200 / (300 * 1896 / 400) + 1
}

}  // namespace
}  // namespace orientocr
