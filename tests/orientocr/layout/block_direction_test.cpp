#include <gtest/gtest.h>

#include <vector>

#include "block_direction.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

struct Page {
  int width, height, bpl;
  std::vector<uint8_t> bits;
  Page(int w, int h) : width(w), height(h), bpl((w + 7) / 8), bits(static_cast<size_t>(bpl * h)) {}
  void Fill(int l, int t, int r, int b) {
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) bits[static_cast<size_t>(y * bpl + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  LayoutImageRecord Record(int dpi = 300) const { return {bits.data(), bpl, bpl * 8, height, dpi}; }
};

// Lines of characters: `lines` bands of `lineH` rows, 20 rows apart, each of
// `chars` blocks 12 wide with 4-pixel gaps, starting at (x, y).
void DrawHorizontalText(Page& p, int x, int y, int lines, int lineH, int chars) {
  for (int k = 0; k < lines; ++k)
    for (int c = 0; c < chars; ++c) p.Fill(x + 16 * c, y + k * (lineH + 20), x + 16 * c + 11, y + k * (lineH + 20) + lineH - 1);
}

void DrawVerticalText(Page& p, int x, int y, int lines, int lineW, int chars) {
  for (int k = 0; k < lines; ++k)
    for (int c = 0; c < chars; ++c) p.Fill(x + k * (lineW + 20), y + 16 * c, x + k * (lineW + 20) + lineW - 1, y + 16 * c + 11);
}

TEST(BlockDirectionTest, HorizontalLinesGiveDirectionZeroAndTheirPitch) {
  Page p(400, 200);
  DrawHorizontalText(p, 16, 10, 3, 30, 20);
  const LayoutImageRecord img = p.Record();
  int32_t dir = -1, pitch = -1;
  ASSERT_EQ(EstimateBlockWritingDirection(&img, 16, 10, 320, 130, &dir, &pitch), 0);
  EXPECT_EQ(dir, 0);
  EXPECT_EQ(pitch, 30);  // twice the 15 sampled rows of a line
  dir = pitch = -1;
  ASSERT_EQ(EstimateBlockDirectionAndPitch(&img, 16, 10, 320, 130, &dir, &pitch), 0);
  EXPECT_EQ(dir, 0);
  EXPECT_EQ(pitch, 30);
}

TEST(BlockDirectionTest, VerticalColumnsGiveDirectionOne) {
  Page p(200, 400);
  DrawVerticalText(p, 16, 10, 3, 32, 20);
  const LayoutImageRecord img = p.Record();
  int32_t dir = -1, pitch = -1;
  ASSERT_EQ(EstimateBlockWritingDirection(&img, 16, 10, 136, 320, &dir, &pitch), 0);
  EXPECT_EQ(dir, 1);
  EXPECT_EQ(pitch, 32);
}

TEST(BlockDirectionTest, RejectedBlocksTable) {
  Page p(400, 200);
  DrawHorizontalText(p, 16, 10, 3, 30, 20);
  const LayoutImageRecord img = p.Record();
  struct Case {
    int x, y, w, h, code;
  };
  const std::vector<Case> cases = {
      {16, 10, 320, 9, 1},     // 9 rows: 4 row samples
      {16, 10, 320, 10, 0},    // 10 rows: 5 row samples
      {16, 10, 16, 100, 1},    // one byte after the one holding the left edge
      {16, 10, 24, 100, 0},    // two bytes
      {340, 10, 48, 100, 3},   // blank
      {16, 10, 400, 100, 1},   // runs past the right edge of the page
      {-8, 10, 100, 100, 1},
  };
  for (const Case& c : cases) {
    int32_t dir = -1, pitch = -1;
    EXPECT_EQ(EstimateBlockWritingDirection(&img, c.x, c.y, c.w, c.h, &dir, &pitch), c.code)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    if (c.code != 0) {
      EXPECT_EQ(dir, -1);
    }
  }
}

TEST(BlockDirectionTest, InkOnlyInRowsBetweenSamplesReadsAsEmptyColumns) {
  // Ink only in odd columns: every sampled pixel is white, yet the rows are
  // sampled at even rows, so the rows are found empty first.
  Page p(200, 100);
  for (int x = 17; x < 150; x += 2) p.Fill(x, 10, x, 80);
  const LayoutImageRecord img = p.Record();
  int32_t dir, pitch;
  EXPECT_EQ(EstimateBlockWritingDirection(&img, 16, 10, 128, 70, &dir, &pitch), 3);
}

class WritingDirectionsTest : public ArenaFixture {};

TEST_F(WritingDirectionsTest, UndecidedLinesFollowTheModeOrTheImage) {
  Page p(400, 200);
  DrawHorizontalText(p, 16, 10, 3, 30, 20);
  const LayoutImageRecord img = p.Record(100);
  AreaRecord* root = MakeArea(0, 0, 399, 199);
  AreaRecord* region = MakeArea(0, 0, 399, 199);
  AppendAreaToList(&root->firstSub, &root->lastSub, region);
  AreaRecord* block = MakeArea(16, 10, 335, 139);
  AreaRecord* decided = MakeArea(16, 10, 335, 139);
  AreaRecord* tiny = MakeArea(16, 10, 30, 12);
  block->direction = kDirectionUndetermined;
  decided->direction = kDirectionVertical;
  tiny->direction = kDirectionUndetermined;
  for (AreaRecord* a : {block, decided, tiny}) AppendAreaToList(&region->firstChild, &region->lastChild, a);

  EstimateWritingDirections(&img, root, kWritingAutomatic);
  EXPECT_EQ(block->direction, kDirectionHorizontal);
  EXPECT_EQ(decided->direction, kDirectionVertical);  // outside a table: kept
  EXPECT_EQ(tiny->direction, kDirectionUndetermined);

  block->direction = kDirectionUndetermined;
  EstimateWritingDirections(&img, root, kWritingVertical);
  EXPECT_EQ(block->direction, kDirectionVertical);
  EXPECT_EQ(tiny->direction, kDirectionVertical);

  // In a table a tall decided line is estimated again.
  region->kind = kAreaTable;
  EstimateWritingDirections(&img, root, kWritingAutomatic);
  EXPECT_EQ(decided->direction, kDirectionHorizontal);
  EXPECT_EQ(tiny->direction, kDirectionVertical);  // 3 rows: below 15/72 inch
}

}  // namespace
}  // namespace layouttest
