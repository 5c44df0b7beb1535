/*
 * Checks how layout steps relate regions to the blocks and text lines around them. Every test
 * builds an area tree by hand inside a 600 by 600 block, with regions in the sub list and text
 * lines in the child list, runs one step on it and reads the lists, flags or marks back. The steps
 * share the sizes in CurrentRun, so SetUp fills those before a test builds anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks_regions.h"
#include "layout_test_kit.h"
#include "line_building.h"
#include "text_regions.h"

namespace layouttest {
namespace {

class TextRegionsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    // The two larger sizes are 1.5 and 2 times StdCharSize and are set by hand, so all three have
    // to change together.
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 600;
    CurrentRun.image.height = 600;
    WritingDirectionMode = kWritingAutomatic;
  }
  static AreaRecord* Region(AreaRecord* block, uint16_t kind, int l, int t, int w, int h) {
    AreaRecord* a = AppendSubArea(block);
    a->kind = kind;
    // Solid ink fills the whole box, so box distance and ink distance agree until a test moves an
    // edge.
    std::vector<std::string> art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '#'));
    ComponentNode* n = NodeFromArt(art, l, t);
    n->type = kind;
    AppendComponentToAreaWithBox(n, a);
    return a;
  }
  static AreaRecord* Lines(AreaRecord* block, int l, int t, int lines, int chars) {
    AreaRecord* a = AppendChildArea(block);
    a->kind = kAreaTextLine;
    // Characters are 10 by 14 pixels, 4 columns and 10 rows apart: two lines of five from (10, 10)
    // cover columns 10 to 75 and rows 10 to 47.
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
};

TEST_F(TextRegionsTest, RegionWithoutNearBlocksIsMarkedAndLeftAlone) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* r = Region(block, kAreaTextRegion, 300, 300, 40, 30);
  AreaRecord* far = Lines(block, 10, 10, 2, 5);
  GroupBlocksAroundRegions(block);
  EXPECT_TRUE(r->stepFlags & 0x20);
  EXPECT_EQ(block->firstSub, r);
  EXPECT_EQ(block->firstChild, far);
}

TEST_F(TextRegionsTest, OverlappingRegionsMergeByInkGapOrWhenNothingLiesBetween) {
  struct Case {
    int gapColumns;
    bool block;
    bool merged;
  };
  // An ink gap of 2 columns merges even with a block in between; a gap of 10 merges only when no
  // block is there.
  for (const Case& c : {Case{2, true, true}, Case{10, true, false}, Case{10, false, true}}) {
    AreaRecord* block = MakeArea(0, 0, 599, 599);
    AreaRecord* p = Region(block, kAreaTextRegion, 100, 100, 20, 20);
    AreaRecord* q = Region(block, kAreaTextRegion, 120 + c.gapColumns, 100, 20, 20);
    // Boxes that intersect although the ink keeps apart.
    q->left = 110;
    q->width = static_cast<int16_t>(q->right - q->left + 1);
    // One character on columns 112 to 121, reaching into the strip 110 to 119 that both boxes
    // cover.
    if (c.block) Lines(block, 112, 105, 1, 1);
    MergeOverlappingRegions(block);
    if (c.merged) {
      ASSERT_NE(block->firstSub, nullptr);
      EXPECT_EQ(block->firstSub, block->lastSub) << c.gapColumns << c.block;
      EXPECT_TRUE(block->firstSub->flags & kAreaGroup);
    } else {
      EXPECT_EQ(block->firstSub, p);
      EXPECT_EQ(block->lastSub, q);
    }
  }
}

TEST_F(TextRegionsTest, TinyNonTextBlocksAreDropped) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* keep = Region(block, kAreaNonText, 10, 10, 30, 5);
  // This block goes although its 400 pixels exceed the 150 of the 30 by 5 block that stays, so
  // area alone does not decide.
  Region(block, kAreaNonText, 100, 10, 20, 20);
  MergeOverlappingRegions(block);
  EXPECT_EQ(block->firstSub, keep);
  EXPECT_EQ(block->lastSub, keep);
}

TEST_F(TextRegionsTest, RegionAtTheStartOfLines) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* b = Lines(block, 50, 50, 2, 6);
  AreaRecord* mark = MakeArea(30, 50, 45, 60);
  EXPECT_EQ(RegionAtLineStartsH(mark, b), 1);
  // Starts at column 60, past the lines' left edge at 50, while the first mark ends 5 columns
  // before that edge.
  AreaRecord* inside = MakeArea(60, 50, 80, 60);
  EXPECT_EQ(RegionAtLineStartsH(inside, b), 0);
}

TEST_F(TextRegionsTest, LineTouchingRegionInkIsSplitPerSegment) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* line = AppendChildArea(block);
  line->kind = kAreaTextLine;
  line->direction = kDirectionHorizontal;
  for (int k = 0; k < 3; ++k) {
    LineSegment* s = NewSegmentFromNode(MakeNode(10 + 60 * k, 10, 50 + 60 * k, 30));
    InsertSegmentByTop(line, s);
    // No envelope is rebuilt here, so the line's box has to grow with each inserted segment.
    UniteBoxes(s, line);
  }
  // A region whose ink reaches into every segment's box.
  AreaRecord* r = AppendSubArea(block);
  r->kind = kAreaRegion;
  ComponentNode* n = MakeNode(0, 20, 200, 20);
  // One row of ink on columns 5 to 200 crosses all three segments, which span 10 to 50, 70 to 110
  // and 130 to 170.
  SetRuns(n, {{5, 200}});
  AppendComponentToAreaWithBox(n, r);
  SplitLinesAtRegions(block);
  int lines = 0;
  for (AreaRecord* a = block->firstChild; a; a = a->next) {
    ++lines;
    EXPECT_EQ(a->segmentCount, 1);
  }
  EXPECT_EQ(lines, 3);
  ExpectAreaTreeLinked(block);
}

TEST_F(TextRegionsTest, OverlappingLinesAreMarked) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* a = Lines(block, 10, 10, 1, 5);
  AreaRecord* b = Lines(block, 40, 15, 1, 5);
  AreaRecord* c = Lines(block, 300, 300, 1, 5);
  MarkOverlappingAreas(block);
  EXPECT_GE(a->lineMark, 1);
  EXPECT_GE(b->lineMark, 1);
  EXPECT_EQ(c->lineMark, 0);
}

TEST_F(TextRegionsTest, SmallBlocksBesideARegionAttachUntilNothingMoves) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  AreaRecord* r = Region(block, kAreaTextRegion, 100, 100, 60, 40);
  AreaRecord* x = Lines(block, 162, 110, 1, 1);  // touching the region's ink
  AttachBlocksToRegions(block);
  // The line has left the child list: a group now stands in the sub list and holds the region
  // first, then the line.
  EXPECT_EQ(block->firstChild, nullptr);
  AreaRecord* g = block->firstSub;
  ASSERT_TRUE(g->flags & kAreaGroup);
  EXPECT_EQ(g->firstSub, r);
  EXPECT_EQ(g->lastSub, x);
  EXPECT_EQ(g->right, 171);
}

}  // namespace
}  // namespace layouttest
