// Profile windows of a vertical line stop at the block's last row: rows are
// not bytes, and the page ends there.
#include <gtest/gtest.h>

#include <vector>

#include "line_alignment.h"
#include "smoothed_histogram.h"
#include "test_page.h"

namespace orientocr {
namespace {

class VerticalProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bins_.assign(400, 0);
    marks_.assign(400, 0);
    AttachHistogramStorage(bins_.data(), marks_.data(), 400);
  }
  std::vector<double> bins_;
  std::vector<uint8_t> marks_;
};

// A block along the whole page (100 pixels, the last window not a whole
// byte long) with cells across 20..43 and ink across 24..39: measured on a
// vertical line over an exactly sized page, and on its horizontal twin.
TEST_F(VerticalProfilesTest, LastWindowEndsAtTheBlock) {
  const int along = 100;
  std::vector<PitchCell> cells;
  for (int i = 0; i < 4; ++i) {
    PitchCell c{};
    c.alongStart = static_cast<int16_t>(i * 25);
    c.alongEnd = static_cast<int16_t>(i == 3 ? along - 1 : i * 25 + 20);
    c.acrossStart = 20;
    c.acrossEnd = 43;
    c.type = 2;
    cells.push_back(c);
  }
  PitchBlock block{};
  block.alongStart = 0;
  block.alongEnd = along - 1;
  block.cellTop = 20;
  block.cellBottom = 43;
  block.H = 24;
  block.cells = cells.data();
  block.cellCount = 4;

  TestPage vertical(64, along);
  vertical.FillRect(0, 24, along, 16);
  // Rows end exactly at the page's last row.
  std::vector<uint8_t> exact(vertical.rows.begin(), vertical.rows.end());
  exact.shrink_to_fit();
  PitchLine v{};
  v.data = exact.data();
  v.bytesPerLine = vertical.bytesPerLine;
  v.vertical = 1;
  PitchBlock vb = block;
  ASSERT_EQ(MeasureProfiles(v, vb, 1), 1);

  TestPage horizontal(along, 64);
  horizontal.FillRect(24, 0, 16, along);
  PitchLine h{};
  h.data = horizontal.rows.data();
  h.bytesPerLine = horizontal.bytesPerLine;
  PitchBlock hb = block;
  ASSERT_EQ(MeasureProfiles(h, hb, 1), 1);

  EXPECT_EQ(vb.topLine, hb.topLine);
  EXPECT_EQ(vb.bottomLine, hb.bottomLine);
  EXPECT_EQ(vb.topClass, hb.topClass);
  EXPECT_EQ(vb.bottomClass, hb.bottomClass);
  EXPECT_EQ(vb.topAgreement, hb.topAgreement);
}

}  // namespace
}  // namespace orientocr
