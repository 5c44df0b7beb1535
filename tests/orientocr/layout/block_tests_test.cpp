/*
 * Checks the tests that judge a single block: how many text lines it has, whether it looks like
 * text, whether it is made of specks, and whether a text line lies nearby. Blocks are built
 * directly with their segments and components, without running the line builders. Several
 * judgements are kept as bits in stepFlags, and tests call a function again on the same block to
 * show that old bits are cleared as well as set. Character size comes from CurrentRun and is read
 * at the time of the call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "block_tests.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

struct Box {
  int l, t, r, b;
};

class BlockTestsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    SetCharSize(20);
  }
  static void SetCharSize(int s) {
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = static_cast<int16_t>(s);
    // Integer division rounds down: a size of 5 gives 7 here, and 20 gives 30.
    p.StdCharSize15 = static_cast<int16_t>(s * 3 / 2);
    p.StdCharSize2 = static_cast<int16_t>(2 * s);
  }
  // A block of one segment per box list, built as the horizontal builder
  // would leave it (components chained inside each segment).
  static AreaRecord* Block(const std::vector<std::vector<Box>>& lines, int direction = kDirectionHorizontal) {
    // Each inner list becomes one segment and must hold at least one box, because the segment is
    // created from the first box. The area's box grows with each segment that is inserted.
    AreaRecord* a = AllocAreas(1);
    a->kind = kAreaTextLine;
    a->direction = static_cast<uint8_t>(direction);
    for (const auto& line : lines) {
      LineSegment* s = nullptr;
      for (const Box& b : line) {
        ComponentNode* c = MakeNode(b.l, b.t, b.r, b.b);
        if (!s) {
          s = NewSegmentFromNode(c);
        } else {
          s->last->next = c;
          c->prev = s->last;
          s->last = c;
          UniteBoxes(c, s);
        }
      }
      InsertSegmentByTop(a, s);
      UniteBoxes(s, a);
    }
    return a;
  }
  // Makes n equal boxes side by side. With the defaults, three boxes cover columns 10 to 19, 24 to
  // 33 and 38 to 47, with gaps of 4.
  static std::vector<Box> Row(int top, int height, int n, int left = 10, int w = 10, int step = 14) {
    std::vector<Box> out;
    for (int k = 0; k < n; ++k) out.push_back({left + step * k, top, left + step * k + w - 1, top + height - 1});
    return out;
  }
};

TEST_F(BlockTestsTest, CountTextLinesTable) {
  struct Case {
    std::vector<int> heights;
    int lines;
  };
  const std::vector<Case> cases = {
      {{30}, 1},            // one segment
      {{10, 21}, 1},        // 10 is not more than half of 21
      {{11, 21}, 2},
      {{3, 21}, 1},         // only one taller than L24
      {{20, 20, 20}, 3},
      {{2, 3}, 0},          // none taller than L24
  };
  for (const Case& c : cases) {
    std::vector<std::vector<Box>> lines;
    int top = 0;
    for (int h : c.heights) {
      lines.push_back({{0, top, 40, top + h - 1}});
      // Leaves ten blank rows between segments, so they neither touch nor overlap. Heights 11 and
      // 21 give rows 0 to 10 and 21 to 41.
      top += h + 10;
    }
    EXPECT_EQ(CountTextLines(Block(lines)), c.lines);
  }
}

TEST_F(BlockTestsTest, ClassifyBlockSizeMarksSmallSingleLines) {
  AreaRecord* small = Block({Row(0, 14, 3)});
  // One bit is set that the call must remove and one that it must leave alone, which shows that
  // only the size marks are rewritten.
  small->stepFlags = kBlockLineStructured | kBlockNotText;
  ClassifyBlockSize(small);
  EXPECT_EQ(small->stepFlags, kBlockSmallSingleLine | kBlockNotText);
  EXPECT_EQ(small->segmentCount, 1);
  AreaRecord* two = Block({Row(0, 14, 3), Row(24, 14, 3)});
  ClassifyBlockSize(two);
  EXPECT_EQ(two->stepFlags, kBlockLineStructured);
  EXPECT_EQ(two->segmentCount, 2);
  // Without a known direction the same two-line block gets the other mark, and the earlier one is
  // cleared.
  two->direction = kDirectionUndetermined;
  ClassifyBlockSize(two);
  EXPECT_EQ(two->stepFlags, kBlockSmallSingleLine);
}

TEST_F(BlockTestsTest, BlockOfDotsIsNotTextUnlessRuleLike) {
  std::vector<Box> dots;
  for (int k = 0; k < 12; ++k) dots.push_back({10 + 6 * k, 10, 11 + 6 * k, 11});
  AreaRecord* a = Block({dots});
  EXPECT_EQ(IsTextLikeArea(a), 0);
  EXPECT_TRUE(a->stepFlags & kBlockNotText);
  // The same block now passes as text because of this flag alone, and the call also takes back the
  // non-text mark set by the first one.
  a->flags = kAreaRuleLike;
  EXPECT_EQ(IsTextLikeArea(a), 1);
  EXPECT_FALSE(a->stepFlags & kBlockNotText);
}

// A flat line of four pieces 3 pixels high: text-like by its height only
// while t/2 < 3.
TEST_F(BlockTestsTest, FlatSingleLineDependsOnTheCharacterSize) {
  const std::vector<Box> pieces = Row(10, 3, 4, 10, 8, 10);  // 10..47: 38 wide
  SetCharSize(20);
  AreaRecord* a = Block({pieces});
  EXPECT_EQ(IsTextLikeArea(a), 0);
  // Half of 5 is 2 in integers, which is below the height of 3; half of 6 is 3, which is not. The
  // block itself stays the same throughout.
  SetCharSize(5);
  EXPECT_EQ(IsTextLikeArea(a), 1);
  SetCharSize(6);
  EXPECT_EQ(IsTextLikeArea(a), 0);
}

TEST_F(BlockTestsTest, NeighbourInLineMakesAFewComponentsTextLike) {
  AreaRecord* region = MakeArea(0, 0, 400, 400);
  AreaRecord* a = Block({Row(10, 14, 2)});
  AreaRecord* b = Block({Row(12, 14, 3, 80)});
  AppendAreaToList(&region->firstChild, &region->lastChild, a);
  // With two components and no neighbour the block fails. The function is not given the region, so
  // it has to reach the neighbour added next through the links of the block itself.
  EXPECT_EQ(IsTextLikeArea(a), 0);
  AppendAreaToList(&region->firstChild, &region->lastChild, b);
  EXPECT_EQ(IsTextLikeArea(a), 1);  // b starts 47 columns right, within 3t
  // The block ends at column 33, so the gap is now 67, more than three character sizes of 20.
  b->left = 100;
  EXPECT_EQ(IsTextLikeArea(a), 0);
}

TEST_F(BlockTestsTest, LineProjectionsTellLinesFromSolidInk) {
  AreaRecord* lines = Block({Row(0, 20, 5), Row(40, 20, 5), Row(80, 20, 5)});
  // A result of 0 stands for separate lines and 1 for solid ink. Here 20 inked rows alternate with
  // 20 blank ones.
  EXPECT_EQ(TestLineProjections(lines), 0);
  AreaRecord* solid = Block({{{0, 0, 99, 99}}});
  EXPECT_EQ(TestLineProjections(solid), 1);
  // A vertical block of three columns reads the columns.
  AreaRecord* cols = Block({{{0, 0, 19, 99}}, {{40, 0, 59, 99}}, {{80, 0, 99, 99}}}, kDirectionVertical);
  EXPECT_EQ(TestLineProjections(cols), 0);
}

TEST_F(BlockTestsTest, IsolatedSpeckNeedsAnEnclosingNeighbour) {
  AreaRecord* region = MakeArea(0, 0, 400, 400);
  AreaRecord* tall = MakeArea(10, 10, 30, 100);
  AreaRecord* speck = MakeArea(40, 50, 41, 51);
  AppendAreaToList(&region->firstChild, &region->lastChild, tall);
  AppendAreaToList(&region->firstChild, &region->lastChild, speck);
  EXPECT_EQ(IsIsolatedSpeck(speck, region), 0);
  tall->top = 40;  // starts less than 1/6 inch above the speck
  EXPECT_EQ(IsIsolatedSpeck(speck, region), 1);
  // Puts the neighbour back first, so that the next check depends on the horizontal distance
  // alone.
  tall->top = 10;
  speck->left = 50;  // 20 columns away: beyond 1/6 inch
  speck->right = 51;
  EXPECT_EQ(IsIsolatedSpeck(speck, region), 1);
}

TEST_F(BlockTestsTest, SpeckBlocksTable) {
  // Four components, three small: mostly specks without a region.
  AreaRecord* a = Block({{{0, 0, 3, 3}, {6, 0, 8, 2}, {10, 0, 12, 2}, {20, 0, 39, 19}}});
  int16_t n = 0;
  EXPECT_EQ(IsSpeckBlock(a, &n, nullptr, 0), 1);
  // The component count is handed back through the second argument.
  EXPECT_EQ(n, 4);
  AreaRecord* b = Block({{{0, 0, 3, 3}, {20, 0, 39, 19}, {50, 0, 69, 19}}});
  EXPECT_EQ(IsSpeckBlock(b, &n, nullptr, 0), 0);
  // One large component beside a non-text region: a speck of that region.
  AreaRecord* one = Block({{{0, 0, 29, 29}}});
  // The region begins 10 columns right of the block. With 0 as the last argument the block goes
  // with the region; with 3 the same pair is refused.
  AreaRecord* nonText = MakeArea(40, 0, 80, 40);
  nonText->kind = kAreaNonText;
  EXPECT_EQ(IsSpeckBlock(one, &n, nonText, 0), 1);
  EXPECT_EQ(IsSpeckBlock(one, &n, nonText, 3), 0);
}

TEST_F(BlockTestsTest, NearLineMarkNeedsALineStructuredNeighbour) {
  AreaRecord* region = MakeArea(0, 0, 400, 400);
  AreaRecord* a = Block({Row(10, 14, 3)});
  AreaRecord* line = Block({Row(60, 14, 10)});
  AppendAreaToList(&region->firstChild, &region->lastChild, a);
  AppendAreaToList(&region->firstChild, &region->lastChild, line);
  // The neighbour's mark is set by hand, because only a line-structured neighbour counts and
  // nothing here classifies it.
  line->stepFlags = kBlockLineStructured;
  MarkBlockNearLine(region, a);
  EXPECT_TRUE(a->stepFlags & kBlockNearLine);  // 37 rows below, within 2t
  // A neighbour that is also marked as not text no longer counts, and the mark left by the call
  // before is removed.
  line->stepFlags = kBlockLineStructured | kBlockNotText;
  MarkBlockNearLine(region, a);
  EXPECT_FALSE(a->stepFlags & kBlockNearLine);
  line->stepFlags = kBlockLineStructured;
  // The previous check left the mark cleared, so finding it set below is the work of the sorted
  // variant. It takes the block's index and the number of entries.
  AreaRecord* sorted[2] = {a, line};
  MarkBlockNearLineSorted(sorted, 0, 2);
  EXPECT_TRUE(a->stepFlags & kBlockNearLine);
}

TEST_F(BlockTestsTest, LongRunPercentage) {
  ComponentNode* n = NodeFromArt({"##########", "#.#.#.#.#.", "#########."}, 0, 0);
  // The rows hold 1, 5 and 1 runs, seven in all, and only those of 10 and 9 pixels are long. That
  // gives 200 / 7 = 28, rounded down.
  EXPECT_EQ(LongRunPercentage(n), 2 * 100 / 7);
  ComponentNode* none = MakeNode(0, 0, 5, 5);
  // A node that was given no runs yields 0, so the zero run count does not reach the division.
  EXPECT_EQ(LongRunPercentage(none), 0);
}

}  // namespace
}  // namespace layouttest
