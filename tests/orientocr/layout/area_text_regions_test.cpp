/*
 * Checks how text blocks and the regions near them are sorted out: a block may join a region's
 * group, stay outside, take in a stray piece of ink, or be split. Regions are solid rectangles
 * with real runs in the sub list, and text blocks are built into line segments in the child list.
 * A change of role therefore shows up as an area moving between these lists, and the tests follow
 * pointers to the same objects through the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_restructure.h"
#include "layout_test_kit.h"
#include "line_building.h"
#include "text_regions.h"

namespace layouttest {
namespace {

class AreaTextRegionsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 600;
    CurrentRun.image.height = 600;
    WritingDirectionMode = kWritingAutomatic;
  }
  // Fills the whole w by h rectangle with ink. A type of 0 makes the node's type equal to the
  // area's kind; another value lets the two differ.
  static AreaRecord* Region(AreaRecord* block, uint16_t kind, int l, int t, int w, int h, uint16_t type = 0) {
    AreaRecord* a = AppendSubArea(block);
    a->kind = kind;
    std::vector<std::string> art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '#'));
    ComponentNode* n = NodeFromArt(art, l, t);
    n->type = type ? type : kind;
    AppendComponentToAreaWithBox(n, a);
    return a;
  }
  // Horizontal text: `lines` rows of `chars` 10 x 14 characters, 24 rows apart.
  static AreaRecord* Lines(AreaRecord* block, int l, int t, int lines, int chars) {
    AreaRecord* a = AppendChildArea(block);
    a->kind = kAreaTextLine;
    for (int y = 0; y < lines; ++y)
      for (int k = 0; k < chars; ++k)
        AppendComponentToAreaWithBox(MakeNode(l + 14 * k, t + 24 * y, l + 14 * k + 9, t + 24 * y + 13), a);
    RebuildAreaEnvelope(a);
    a->direction = kDirectionHorizontal;
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
    return a;
  }
  // Returns the first sub area that carries the group flag, or null if no group was formed.
  static AreaRecord* GroupOf(AreaRecord* block) {
    for (AreaRecord* s = block->firstSub; s; s = s->next)
      if (s->flags & kAreaGroup) return s;
    return nullptr;
  }
  static int Count(const AreaRecord* first) {
    int n = 0;
    for (; first; first = first->next) ++n;
    return n;
  }
};

TEST_F(AreaTextRegionsTest, SingleLineJustAboveARegionBecomesAFlaggedChildOfItsGroup) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  Region(block, kAreaTextRegion, 100, 100, 100, 40);
  Region(block, kAreaRegion, 150, 110, 10, 10);  // something inside, not text
  // Three free rows, 97..99, are more than covered here: the line ends at row 95 and the region's
  // ink starts at row 100.
  AreaRecord* line = Lines(block, 110, 82, 1, 3);  // rows 82..95, above the region
  GroupBlocksAroundRegions(block);
  AreaRecord* g = GroupOf(block);
  // Fatal on failure, because the checks below follow the pointer.
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(block->firstChild, nullptr);
  EXPECT_EQ(g->firstChild, line);
  EXPECT_TRUE(line->flags & kAreaRuledLine);
  // The group's box has to reach up to the line it took in, although the region itself starts at
  // row 100.
  EXPECT_LE(g->top, 82);
}

TEST_F(AreaTextRegionsTest, TextBlockLyingOnASmallRegionJoinsItsGroup) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  Region(block, kAreaTextRegion, 100, 100, 200, 100);
  // Two lines of six characters cover columns 120..199 and rows 120..157, entirely on the region.
  // The other block is far from it and has to remain the only child, as both list ends show.
  AreaRecord* text = Lines(block, 120, 120, 2, 6);
  AreaRecord* away = Lines(block, 400, 400, 2, 6);
  GroupBlocksAroundRegions(block);
  AreaRecord* g = GroupOf(block);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->firstChild, text);
  EXPECT_EQ(block->firstChild, away);
  EXPECT_EQ(block->lastChild, away);
}

TEST_F(AreaTextRegionsTest, GroupChildrenTouchingItsInkBecomeMembers) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* r = Region(block, kAreaTextRegion, 100, 100, 100, 40);  // rows 100..139
  AreaRecord* g = MakeGroupArea(block, r);
  AreaRecord* touching = Lines(block, 150, 140, 1, 2);  // one row below the ink
  AreaRecord* big = Lines(block, 300, 300, 3, 8);
  // Each block must leave the old list before it is appended to the group's, because both lists
  // use the same next and prev links.
  for (AreaRecord* c : {touching, big}) {
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, c);
    AppendAreaToList(&g->firstChild, &g->lastChild, c);
  }
  // The block touching the ink changes from child to sub area and takes the group's kind. The
  // distant block stays a child, and the group's box is extended down to its bottom edge.
  SettleGroupChildren(block);
  EXPECT_EQ(g->firstChild, big);
  EXPECT_EQ(g->lastChild, big);
  EXPECT_EQ(g->lastSub, touching);
  EXPECT_EQ(touching->kind, g->kind);
  EXPECT_EQ(g->bottom, big->bottom);
}

TEST_F(AreaTextRegionsTest, UndeterminedRegionInsideABlockIsAbsorbed) {
  // The area's kind is the same in both rounds and only the node's type differs, so it is the type
  // that decides whether the region is absorbed.
  for (uint16_t type : {uint16_t{kTypeUndetermined}, uint16_t{kTypeTextRegion}}) {
    SCOPED_TRACE(type);
    AreaRecord* block = MakeArea(0, 0, 599, 599);
    AreaRecord* b = Lines(block, 50, 50, 3, 10);  // columns 50..185, rows 50..111
    AreaRecord* r = Region(block, kAreaTextRegion, 120, 76, 12, 10, type);  // in the middle of the second line
    // The node is remembered before the call, since the region may be unlinked while its ink lives
    // on in the block.
    ComponentNode* ink = r->firstComponent;
    AbsorbUndeterminedRegions(block);
    if (type == kTypeUndetermined) {
      EXPECT_EQ(block->firstSub, nullptr);
      // The ink may end up in the block's own component list or in one of its segments, so both
      // are searched. The walk through a segment ends at its last component.
      bool held = false;
      for (ComponentNode* c = b->firstComponent; c; c = c->next) held = held || c == ink;
      for (LineSegment* s = b->firstSegment; s; s = s->next)
        for (ComponentNode* c = s->first; c; c = c == s->last ? nullptr : c->next) held = held || c == ink;
      EXPECT_TRUE(held);
    } else {
      EXPECT_NE(block->firstSub, nullptr);
    }
  }
}

TEST_F(AreaTextRegionsTest, BlockAboveARegionSplitsOnlyWhenItsLastLineTouchesTheInk) {
  struct Case {
    int regionTop;
    int result;
    int children;
  } cases[] = {{200, 1, 1}, {162, 0, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.regionTop);
    AreaRecord* block = MakeArea(0, 0, 599, 599);
    AreaRecord* a = Lines(block, 50, 100, 3, 6);  // lines end at rows 113, 137, 161
    AreaRecord* r = Region(block, kAreaRegion, 50, k.regionTop, 40, 40);
    EXPECT_EQ(BlockStaysOutOfRegion(r, a, block), k.result);
    EXPECT_EQ(Count(block->firstChild), k.children);
    // The original area keeps only the last line, whose top is 100 + 2 * 24 = 148. The two upper
    // lines move into a new area that follows it in the child list.
    if (k.children == 2) {
      EXPECT_EQ(a->segmentCount, 1);
      EXPECT_EQ(a->top, 148);
      EXPECT_EQ(a->next->segmentCount, 2);
      EXPECT_EQ(a->next->kind, kAreaTextLine);
    } else {
      EXPECT_EQ(a->segmentCount, 3);
    }
  }
}

}  // namespace
}  // namespace layouttest
