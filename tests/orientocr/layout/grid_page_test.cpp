/*
 * Draws a one-bit page with a ruled table, runs AnalyzeLayout on it and checks that the table's
 * cells tile the grid. Each case sets the layout options before the run, looks for the table among
 * the root's direct children and counts how often each grid position is covered. The result is
 * then freed and the layout state shut down, so the next case starts afresh.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analyze_layout.h"
#include "layout_entry.h"

using namespace orientocr::layout;

namespace {

class GridPageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TermLayout();
    SetLayoutOptions(0);
    ResetResultHeaps();
  }
};

// A 100 dpi page holding a ruled table of 4 rows and 3 columns.
struct RuledTablePage {
  static constexpr int W = 800, H = 600;
  std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>((W + 7) / 8 * H), 0);
  // The leftmost pixel of a byte is its high bit, and a row takes 100 bytes: x = 10 sets 0x20 in
  // byte 1.
  void Set(int x, int y) { bits[static_cast<size_t>(y * ((W + 7) / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  void Rect(int l, int t, int r, int b) {
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) Set(x, y);
  }
  void Glyph(int x0, int y0) {
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 10; ++x)
        if ((x + y) % 4 == 0 || y == 0 || x == 0) Set(x0 + x, y0 + y);
  }
  // Every slot but `emptyRow`, `emptyCol` (1-based; 0 for none) holds a line.
  RuledTablePage(int emptyRow, int emptyCol) {
    for (int r = 0; r <= 4; ++r) Rect(50, 50 + r * 100, 750, 52 + r * 100);
    for (int c = 0; c <= 3; ++c) Rect(50 + c * 233, 50, 52 + c * 233, 452);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c)
        if (r + 1 != emptyRow || c + 1 != emptyCol)
          for (int k = 0; k < 8; ++k) Glyph(70 + c * 233 + k * 16, 90 + r * 100);
  }
};

// Every grid position of a ruled table ends with a cell, whether its slot
// holds text or not, with the cell-level splits on or off.
TEST_F(GridPageTest, EveryPositionOfARuledTableHasACell) {
  struct Case {
    int emptyRow, emptyCol;
    // The two option values differ only in bit 0x400.
    uint32_t options;
  } cases[] = {{0, 0, 0xC00}, {2, 2, 0xC00}, {0, 0, 0x800}, {3, 1, 0x800}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    SCOPED_TRACE(k.emptyRow * 10 + k.emptyCol);
    RuledTablePage page(k.emptyRow, k.emptyCol);
    SetLayoutOptions(k.options);
    int16_t skew = 0, error = -1;
    AreaRecord* root = AnalyzeLayout(page.bits.data(), RuledTablePage::W, RuledTablePage::H, 0, 0, RuledTablePage::W - 1,
                                     RuledTablePage::H - 1, 2, 2, 0, 100, &skew, 256, &error);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(error, 0);
    const AreaRecord* table = nullptr;
    for (const AreaRecord* a = root->firstSub; a; a = a->next)
      if (a->kind == kAreaTable) table = a;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->meanSize, 3);
    ASSERT_EQ(table->segmentCount, 4);
    std::vector<int> covered(12, 0);
    int cells = 0;
    for (const AreaRecord* c = table->cells; c; c = c->next) {
      ++cells;
      // Rows and columns count from 1 and both ends are inclusive, so row 2, column 3 is index (2
      // - 1) * 3 + 3 - 1 = 5.
      for (int r = c->firstRow; r <= c->lastRow; ++r)
        for (int col = c->firstColumn; col <= c->lastColumn; ++col) ++covered[static_cast<size_t>((r - 1) * 3 + col - 1)];
    }
    // Coverage alone would accept one cell spanning two positions; the count of 12 rules that out.
    EXPECT_EQ(cells, 12);
    EXPECT_EQ(covered, std::vector<int>(12, 1));
    EXPECT_EQ(FreeLayoutResult(root), 1);
    TermLayout();
    ResetResultHeaps();
  }
}

}  // namespace
