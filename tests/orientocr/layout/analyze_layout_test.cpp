/*
 * Draws synthetic one-bit pages in memory and checks what the layout analysis makes of them:
 * blocks, lines, reading order, tables and error codes. Options are set before each analysis,
 * which returns a tree of area records or null with an error code. Options and heaps are shared
 * state that outlives a call, so the fixture resets them after each test. A tree has to be read
 * before that clean-up runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analyze_layout.h"
#include "layout_entry.h"

using namespace orientocr::layout;

namespace {

// A 100 dpi page with two columns of twelve lines of small glyph-like boxes.
struct TwoColumnPage {
  // Rows are padded to whole bytes: (800 + 7) / 8 = 100 bytes each.
  static constexpr int W = 800, H = 600;
  std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>((W + 7) / 8 * H), 0);
  // The leftmost pixel is the highest bit. For x = 10 that is byte 1 of the row with mask 0x80 >>
  // 2 = 0x20.
  void Set(int x, int y) { bits[static_cast<size_t>(y * ((W + 7) / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  // The columns start at x = 60 and x = 440. The first ends at 60 + 13 * 16 + 9 = 277, which
  // leaves a wide empty strip between them, while the lines are 30 pixels apart.
  TwoColumnPage() {
    for (int col = 0; col < 2; ++col)
      for (int line = 0; line < 12; ++line)
        for (int ch = 0; ch < 14; ++ch)
          for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 10; ++x)
              if ((x + y) % 5 == 0 || y == 0 || x == 0) Set(60 + col * 380 + ch * 16 + x, 60 + line * 30 + y);
  }
};

class AnalyzeLayoutTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TermLayout();
    // Options stay in force until they are set again, so they would otherwise carry over into the
    // next test.
    SetLayoutOptions(0);
    ResetResultHeaps();
  }
};

TEST_F(AnalyzeLayoutTest, TwoColumnPageGivesTwoBlocksInReadingOrder) {
  TwoColumnPage page;
  SetLayoutOptions(0xC00);
  // Starting from -1 shows that the analysis really writes both results, as 0 is the expected
  // value.
  int16_t error = -1, skew = -1;
  // The rectangle includes its right and bottom edges, hence W - 1 and H - 1.
  AreaRecord* root = AnalyzeLayout(page.bits.data(), page.W, page.H, 0, 0, page.W - 1, page.H - 1, 2, 2, 0, 100,
                                   &skew, 256, &error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(skew, 0);
  EXPECT_EQ(root->mark, 0);
  std::vector<const AreaRecord*> blocks;
  for (const AreaRecord* a = root->firstChild; a; a = a->next) blocks.push_back(a);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_LT(blocks[0]->right, blocks[1]->left);  // left column first
  EXPECT_EQ(blocks[0]->sequence, 1);
  EXPECT_EQ(blocks[1]->sequence, 2);
  EXPECT_EQ(blocks[0]->segmentCount, 12);
  EXPECT_EQ(blocks[0]->direction, kDirectionHorizontal);
  EXPECT_EQ(FreeLayoutResult(root), 1);
  // The first call has released the tree, so a second call with the same pointer reports 0.
  EXPECT_EQ(FreeLayoutResult(root), 0);
}

TEST_F(AnalyzeLayoutTest, ArgumentsAreCheckedBeforeAnyWork) {
  TwoColumnPage page;
  // Each case breaks one rule: a right edge of 800 is one past the last column, a left edge of -1
  // lies outside the page, and a left edge of 5 lies right of a right edge of 4. The two
  // resolutions, 74 and 601, have their own error code.
  struct Case {
    int x0, y0, x1, y1, dpi, expected;
  } cases[] = {
      {0, 0, 800, 599, 100, kLayoutBadRectangle}, {-1, 0, 10, 10, 100, kLayoutBadRectangle},
      {5, 0, 4, 10, 100, kLayoutBadRectangle},    {0, 0, 799, 599, 74, kLayoutBadResolution},
      {0, 0, 799, 599, 601, kLayoutBadResolution},
  };
  for (const auto& c : cases) {
    int16_t error = 0, skew = 0;
    EXPECT_EQ(AnalyzeLayout(page.bits.data(), page.W, page.H, static_cast<int16_t>(c.x0), static_cast<int16_t>(c.y0),
                            static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1), 2, 2, 0,
                            static_cast<int16_t>(c.dpi), &skew, 256, &error),
              nullptr);
    EXPECT_EQ(error, c.expected) << c.x0 << " " << c.x1 << " " << c.dpi;
  }
}

TEST_F(AnalyzeLayoutTest, StopAfterComponentsReturnsTheArenaArea) {
  TwoColumnPage page;
  SetLayoutOptions(0x10000);
  int16_t error = -1, skew = 0;
  AreaRecord* root = AnalyzeLayout(page.bits.data(), page.W, page.H, 0, 0, page.W - 1, page.H - 1, 2, 2, 0, 100,
                                   &skew, 256, &error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(error, 0);
  // With this option the analysis ends early and returns a root that carries the components it
  // found.
  ASSERT_NE(root->firstComponent, nullptr);
  EXPECT_EQ(FreeLayoutResult(root), 0);  // it lives in the work arena
}

TEST_F(AnalyzeLayoutTest, TooSmallArenaFailsWithCodeThree) {
  TwoColumnPage page;
  SetLayoutOptions(0xC00);
  int16_t error = 0, skew = 0;
  // One 64 KB block cannot hold the working image and its run tables.
  std::vector<uint8_t> big(static_cast<size_t>(((4000 + 7) / 8) * 4000), 0);
  // The image takes 500 * 4000 = 2,000,000 bytes, and the arena argument is 1 block where the
  // other tests pass 256.
  EXPECT_EQ(AnalyzeLayout(big.data(), 4000, 4000, 0, 0, 3999, 3999, 2, 2, 0, 100, &skew, 1, &error), nullptr);
  EXPECT_EQ(error, kLayoutArenaExhausted);
}

// A drawn page: ruled grids, glyph-like boxes.
struct DrawnPage {
  int W, H;
  std::vector<uint8_t> bits;
  DrawnPage(int w, int h) : W(w), H(h), bits(static_cast<size_t>((w + 7) / 8 * h), 0) {}
  void Set(int x, int y) { bits[static_cast<size_t>(y * ((W + 7) / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  // Both corners are included, so 50 to 52 draws three pixels. Nothing is clipped: the caller has
  // to keep the rectangle on the page.
  void Rect(int l, int t, int r, int b) {
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) Set(x, y);
  }
  void Glyph(int x0, int y0, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x + y) % 4 == 0 || y == 0 || x == 0) Set(x0 + x, y0 + y);
  }
  // Sets the shared options itself, so a test need not do so first. The measured skew is dropped,
  // and the sizes must fit in 16 bits.
  AreaRecord* Analyze(int16_t* error) {
    SetLayoutOptions(0xC00);
    int16_t skew = 0;
    return AnalyzeLayout(bits.data(), static_cast<int16_t>(W), static_cast<int16_t>(H), 0, 0,
                         static_cast<int16_t>(W - 1), static_cast<int16_t>(H - 1), 2, 2, 0, 100, &skew, 256, error);
  }
};

TEST_F(AnalyzeLayoutTest, RuledTableGivesItsGridAndOneCellPerSlot) {
  DrawnPage page(800, 600);
  // Five horizontal rules from y = 50 to 450 and four vertical ones at x = 50, 283, 516 and 749
  // enclose 4 rows of 3 cells.
  for (int r = 0; r <= 4; ++r) page.Rect(50, 50 + r * 100, 750, 52 + r * 100);
  for (int c = 0; c <= 3; ++c) page.Rect(50 + c * 233, 50, 52 + c * 233, 452);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 8; ++k) page.Glyph(70 + c * 233 + k * 16, 90 + r * 100, 10, 14);
  int16_t error = -1;
  AreaRecord* root = page.Analyze(&error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(error, 0);
  const AreaRecord* table = nullptr;
  // The table hangs on the root's firstSub list and not among the firstChild blocks.
  for (const AreaRecord* a = root->firstSub; a; a = a->next)
    if (a->kind == kAreaTable) table = a;
  ASSERT_NE(table, nullptr);
  // In a table record meanSize holds the number of columns and segmentCount the number of rows.
  EXPECT_EQ(table->meanSize, 3);
  EXPECT_EQ(table->segmentCount, 4);
  int cells = 0, lines = 0;
  for (const AreaRecord* c = table->cells; c; c = c->next) ++cells;  // read before TermLayout
  // Each cell holds one row of eight glyphs, so there are as many lines as cells.
  for (const AreaRecord* l = table->firstChild; l; l = l->next) ++lines;
  EXPECT_EQ(cells, 12);
  EXPECT_EQ(lines, 12);
  // Column boundaries lie on the drawn rules (image pixels).
  EXPECT_NEAR(table->rowLeft[1], 51 + 233, 3);
  // The rules are three pixels thick, so their middle lies one pixel in. The third horizontal rule
  // covers 250 to 252, which gives 51 + 200 = 251.
  EXPECT_NEAR(table->colTop[2], 51 + 200, 3);
  EXPECT_EQ(FreeLayoutResult(root), 1);
}

TEST_F(AnalyzeLayoutTest, VerticalPageGivesVerticalLines) {
  DrawnPage page(600, 800);
  // The eight columns run from right to left. Glyphs within a column are 20 - 14 = 6 pixels apart
  // and columns 40 - 14 = 26, so the closer neighbours are above and below, which makes the lines
  // vertical.
  for (int col = 0; col < 8; ++col)
    for (int k = 0; k < 30; ++k) page.Glyph(500 - col * 40, 60 + k * 20, 14, 14);
  int16_t error = -1;
  AreaRecord* root = page.Analyze(&error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_NE(root->firstChild, nullptr);
  const AreaRecord* block = root->firstChild;
  EXPECT_EQ(block->direction, kDirectionVertical);
  // For vertical text the segments are the columns.
  EXPECT_EQ(block->segmentCount, 8);
  EXPECT_EQ(FreeLayoutResult(root), 1);
}

}  // namespace
