/*
 * Checks how areas are grouped, turned into lines, joined and split, using plain boxes as
 * components. A typical test turns boxes into components, rebuilds the envelope, takes the size
 * tolerance, then builds and merges line segments before calling the operation under test. Once
 * segments are built, the components are reached through them, so later checks collect them back
 * into a scratch area. The fixtures put character sizes into the shared CurrentRun parameters
 * first, and results are read from the list links, boxes, counters and envelopes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "area_merging.h"
#include "area_restructure.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

// Corners are inclusive: 10..19 is ten pixels wide.
struct Box {
  int l, t, r, b;
};

class AreaMergingTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    // The derived sizes must keep their ratio to the base: 30 is 1.5 times 20 and 40 is twice 20.
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
  }
  // Components keep the order of the boxes, which the checks on Lefts rely on.
  static AreaRecord* Components(const std::vector<Box>& boxes) {
    AreaRecord* a = AllocAreas(1);
    a->kind = kAreaTextLine;
    for (const Box& b : boxes) AppendComponentToAreaWithBox(MakeNode(b.l, b.t, b.r, b.b), a);
    return a;
  }
  // An area with lines built by the builder of its direction and an envelope.
  static AreaRecord* Lines(const std::vector<Box>& boxes, int direction) {
    AreaRecord* a = Components(boxes);
    a->direction = static_cast<uint8_t>(direction);
    RebuildAreaEnvelope(a);
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    // An undetermined direction takes the horizontal builder, so such an area gets row segments as
    // well.
    if (direction == kDirectionVertical) {
      BuildLineSegmentsV(a, tol);
      MergeAreaSegmentsV(a);
    } else {
      BuildLineSegmentsH(a, tol);
      MergeAreaSegmentsH(a);
    }
    return a;
  }
  // Identifies components by their left edge, in list order, so that a split or a collection can
  // be compared as a plain list.
  static std::vector<int> Lefts(const AreaRecord* a) {
    std::vector<int> out;
    for (const ComponentNode* c = a->firstComponent; c; c = c->next) out.push_back(c->left);
    return out;
  }
};

TEST_F(AreaMergingTest, GroupTakesThePlaceOfTheLastSubArea) {
  AreaRecord* parent = MakeArea(0, 0, 100, 100);
  AreaRecord* first = AppendSubArea(parent);
  AreaRecord* last = AppendSubArea(parent);
  last->kind = kAreaTextRegion;
  last->flags = kAreaAlignedText | kAreaInside;
  last->left = 10, last->right = 20, last->top = 30, last->bottom = 40, last->width = 11, last->height = 11;
  // The group is put into the parent's list where the last sub area stood, and that area becomes
  // its single member, cut off from its former neighbour.
  AreaRecord* g = MakeGroupArea(parent, last);
  EXPECT_EQ(parent->lastSub, g);
  EXPECT_EQ(first->next, g);
  EXPECT_EQ(g->prev, first);
  EXPECT_EQ(g->firstSub, last);
  EXPECT_EQ(g->lastSub, last);
  EXPECT_EQ(last->prev, nullptr);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(g->kind, kAreaTextRegion);
  // The aligned flag is handed on to the group, the inside flag is not.
  EXPECT_EQ(g->flags, kAreaGroup | kAreaAlignedText);
  EXPECT_EQ(g->right, 20);
  EXPECT_EQ(g->height, 11);
  // Asking again with a group hands back the same group, so a caller need not test for one first
  // and groups do not nest.
  EXPECT_EQ(MakeGroupArea(parent, g), g);
  ExpectAreaTreeLinked(parent);
}

TEST_F(AreaMergingTest, SplitSegmentsIntoAreasOrdersVerticalLinesFromTheRight) {
  // Three columns start at 20, 60 and 100. The boxes of a column are four rows apart and join into
  // one segment, so five boxes give three segments.
  AreaRecord* a = Lines({{20, 0, 29, 9}, {20, 14, 29, 23}, {60, 0, 69, 9}, {60, 14, 69, 23}, {100, 0, 109, 9}},
                        kDirectionVertical);
  ASSERT_EQ(a->segmentCount, 3);
  int16_t n = 0;
  AreaRecord** lines = SplitSegmentsIntoAreas(a, &n);
  ASSERT_EQ(n, 3);
  // The rightmost column comes first, the reading order of vertical text. The last area is the
  // column at 20, whose bottom 23 comes from its second box.
  EXPECT_EQ(lines[0]->right, 109);
  EXPECT_EQ(lines[1]->right, 69);
  EXPECT_EQ(lines[2]->right, 29);
  EXPECT_EQ(lines[2]->bottom, 23);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(lines[i]->segmentCount, 1);
    EXPECT_EQ(lines[i]->direction, kDirectionVertical);
    EXPECT_EQ(lines[i]->kind, kAreaTextLine);
    ExpectEnvelopeConnected(lines[i]);
  }
  // The segments are moved, not copied: the source area ends up without them.
  EXPECT_EQ(a->firstSegment, nullptr);
  EXPECT_EQ(a->segmentCount, 0);
}

TEST_F(AreaMergingTest, CompactNodeArrayKeepsOrder) {
  ComponentNode* x = MakeNode(0, 0, 1, 1);
  ComponentNode* y = MakeNode(2, 0, 3, 1);
  ComponentNode* arr[5] = {nullptr, x, nullptr, y, nullptr};
  // The count is read as the array length and written back as the number of entries kept. An array
  // of nulls gives 0.
  int16_t n = 5;
  CompactNodeArray(arr, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(arr[0], x);
  EXPECT_EQ(arr[1], y);
  ComponentNode* none[3] = {nullptr, nullptr, nullptr};
  n = 3;
  CompactNodeArray(none, &n);
  EXPECT_EQ(n, 0);
}

TEST_F(AreaMergingTest, NodeListsBecomeTheComponentList) {
  AreaRecord* a = AllocAreas(1);
  ComponentNode* region = MakeNode(0, 0, 100, 100);
  ComponentNode* c1 = MakeNode(10, 10, 20, 20);
  ComponentNode* c2 = MakeNode(30, 10, 40, 20);
  ComponentNode* s1 = MakeNode(50, 50, 60, 60);
  // The region gets two children and one sub node, linked by hand. The result lists children
  // before sub nodes, and the region node itself drops out of the area.
  region->childHead = c1, c1->next = c2, c2->prev = c1, region->childTail = c2;
  region->subHead = region->subTail = s1;
  AppendComponentToAreaWithBox(region, a);
  TakeNodeListsAsComponents(a);
  EXPECT_EQ(Lefts(a), (std::vector<int>{10, 30, 50}));
  EXPECT_EQ(a->lastComponent, s1);
  EXPECT_EQ(a->componentCount, 3);
  // A node without lists leaves the area as it is.
  AreaRecord* b = AllocAreas(1);
  AppendComponentToAreaWithBox(MakeNode(0, 0, 5, 5), b);
  TakeNodeListsAsComponents(b);
  EXPECT_EQ(b->componentCount, 1);
}

TEST_F(AreaMergingTest, AreaBecomesALineOfTheTarget) {
  AreaRecord* parent = MakeArea(0, 0, 200, 200);
  AreaRecord* fig = AppendSubArea(parent);
  AppendComponentToAreaWithBox(MakeNode(10, 10, 20, 20), fig);
  AppendComponentToAreaWithBox(MakeNode(25, 12, 30, 22), fig);
  fig->kind = kAreaTextInFigure;
  // The figure leaves the parent's sub list and is linked into its child list as the same record,
  // so pointers to it stay valid.
  MakeLineFromArea(fig, parent, parent);
  EXPECT_EQ(parent->firstSub, nullptr);
  EXPECT_EQ(parent->firstChild, fig);
  EXPECT_EQ(fig->segmentCount, 1);
  EXPECT_EQ(fig->firstComponent, nullptr);
  // Both components go into one segment, whose box is their union: columns 10..30, rows 10..22.
  // They stay chained from first to last.
  const LineSegment* s = fig->firstSegment;
  EXPECT_EQ(s->left, 10);
  EXPECT_EQ(s->right, 30);
  EXPECT_EQ(s->bottom, 22);
  EXPECT_EQ(s->first->next, s->last);
}

// Two areas one above the other: the rows between get the band their facing
// rows share, or the band between them when they share no column.
TEST_F(AreaMergingTest, EnvelopeUnionBridgesTheGapRows) {
  struct Case {
    Box upper, lower;
    int gapLeft, gapRight;
  };
  // In the first case 0..30 and 20..50 share columns 20..30, which fill the gap. In the second,
  // 0..10 and 20..50 share none, so the band runs from the upper right edge 10 to the lower left
  // edge 20.
  for (const Case& c : {Case{{0, 0, 30, 9}, {20, 20, 50, 29}, 20, 30}, Case{{0, 0, 10, 9}, {20, 20, 50, 29}, 10, 20}}) {
    AreaRecord* up = Components({c.upper});
    AreaRecord* lo = Components({c.lower});
    RebuildAreaEnvelope(up);
    RebuildAreaEnvelope(lo);
    // The first argument receives the union, so the lower area grows upwards to row 0.
    MergeAreaEnvelopes(lo, up);
    EXPECT_EQ(lo->top, 0);
    EXPECT_EQ(lo->height, 30);
    EXPECT_EQ(lo->width, 51);
    // The merged top is 0, so an index into the row arrays equals the image row, and 10..19 are
    // the rows between the boxes.
    for (int y = 10; y <= 19; ++y) {
      EXPECT_EQ(lo->rowLeft[y], c.gapLeft);
      EXPECT_EQ(lo->rowRight[y], c.gapRight);
    }
    // The column arrays must include the bridge too. In the second case column 11 belongs to
    // neither box, so its top can come from the bridge alone, which starts at row 10.
    EXPECT_EQ(lo->colTop[c.gapLeft + 1 - lo->left] <= 10, true);
    ExpectEnvelopeConnected(lo);
  }
}

TEST_F(AreaMergingTest, HorizontalJoinKeepsBothLineSetsInTopOrder) {
  AreaRecord* block = MakeArea(0, 0, 300, 300);
  AreaRecord* a = Lines({{10, 10, 19, 23}, {23, 10, 32, 23}, {10, 70, 19, 83}}, kDirectionHorizontal);
  // The line at 40 falls between the lines of the first area at 10 and 70, so appending one set
  // after the other would give the wrong order.
  AreaRecord* b = Lines({{10, 40, 19, 53}, {23, 40, 32, 53}}, kDirectionUndetermined);
  AppendAreaToList(&block->firstChild, &block->lastChild, a);
  AppendAreaToList(&block->firstChild, &block->lastChild, b);
  // The counts are set by hand to give the sum of 5 a known basis.
  a->componentCount = 3;
  b->componentCount = 2;
  JoinAreasHorizontally(a, b, block);
  EXPECT_EQ(block->firstChild, a);
  EXPECT_EQ(block->lastChild, a);
  std::vector<int> tops;
  for (const LineSegment* s = a->firstSegment; s; s = s->next) tops.push_back(s->top);
  EXPECT_EQ(tops, (std::vector<int>{10, 40, 70}));
  EXPECT_EQ(a->segmentCount, 3);
  // Segments are renumbered after the join, so the last number equals the segment count.
  EXPECT_EQ(a->lastSegment->number, 3);
  EXPECT_EQ(a->componentCount, 5);
  EXPECT_EQ(a->bottom, 83);
  ExpectEnvelopeConnected(a);
}

TEST_F(AreaMergingTest, GrownComponentsGiveTheirPiecesBack) {
  // The third box overlaps the second in columns 30..33 and rows 22..31, so line building joins
  // the two into one grown component.
  AreaRecord* a = Lines({{10, 20, 19, 33}, {24, 20, 33, 33}, {30, 22, 36, 31}}, kDirectionHorizontal);
  ASSERT_EQ(a->segmentCount, 1);
  // Guards the setup: without a grown component the collection would have nothing to take apart.
  ASSERT_TRUE(a->firstSegment->last->flags & kNodeHasSubBlocks);
  AreaRecord* dst = AllocAreas(1);
  CollectSegmentComponents(a, dst);
  // The pieces come back as separate components in left order, three instead of the two held by
  // the segment.
  EXPECT_EQ(Lefts(dst), (std::vector<int>{10, 24, 30}));
  EXPECT_EQ(dst->componentCount, 3);
}

TEST_F(AreaMergingTest, SplitsTable) {
  AreaRecord* block = MakeArea(0, 0, 300, 300);
  AreaRecord* a = Components({{10, 10, 19, 19}, {30, 10, 39, 19}, {10, 40, 19, 49}});
  RebuildAreaEnvelope(a);
  AppendAreaToList(&block->firstChild, &block->lastChild, a);
  EXPECT_EQ(SplitAreaRightOf(5, a, block), 0);  // everything would move
  EXPECT_EQ(Lefts(a), (std::vector<int>{10, 30, 10}));
  // The opposite limit: no component lies right of 100. A split that would leave one side empty
  // returns 0 and changes nothing.
  EXPECT_EQ(SplitAreaRightOf(100, a, block), 0);
  // The component at row 40 moves to a new area at the end of the block, and the two at row 10
  // stay. Both areas need a fresh box and envelope, as the old ones spanned rows 10..49.
  EXPECT_EQ(SplitAreaBelow(25, a, block), 1);
  ASSERT_EQ(block->lastChild->prev, a);
  AreaRecord* n = block->lastChild;
  EXPECT_EQ(n->kind, kAreaTextLine);
  EXPECT_EQ(n->top, 40);
  EXPECT_EQ(a->bottom, 19);
  EXPECT_EQ(a->height, 10);
  ExpectEnvelopeConnected(a);
  ExpectEnvelopeConnected(n);
}

TEST_F(AreaMergingTest, VerticalRuleSplitsTheBlockRightOfIt) {
  AreaRecord* block = MakeArea(0, 0, 300, 300);
  AreaRecord* a = Components({{10, 10, 19, 19}, {40, 10, 49, 19}, {10, 30, 19, 39}, {40, 30, 49, 39}});
  RebuildAreaEnvelope(a);
  AppendAreaToList(&block->firstChild, &block->lastChild, a);
  // The rule stands in the gap between columns 19 and 40, and its rows 5..45 cover the area's
  // 10..39 completely.
  ComponentNode* rule = MakeNode(30, 5, 31, 45);
  rule->type = kTypeVerticalRule;
  ASSERT_EQ(SplitAreaAtRule(rule, a, block), 1);
  EXPECT_EQ(Lefts(a), (std::vector<int>{10, 10}));
  EXPECT_EQ(Lefts(block->lastChild), (std::vector<int>{40, 40}));
  // A rule covering less than half of the rows leaves the block alone.
  AreaRecord* b = Components({{10, 10, 19, 19}, {40, 10, 49, 19}, {10, 60, 19, 69}});
  AppendAreaToList(&block->firstChild, &block->lastChild, b);
  // The area now spans rows 10..69, and the rule meets 11 of these 60 rows.
  ComponentNode* shortRule = MakeNode(30, 5, 31, 20);
  shortRule->type = kTypeVerticalRule;
  EXPECT_EQ(SplitAreaAtRule(shortRule, b, block), 0);
  shortRule->type = kTypeVerticalRule | kTypeTouchedSide1;
  EXPECT_EQ(SplitAreaAtRule(shortRule, b, block), 0);
}

TEST_F(AreaMergingTest, BorderPieceCrossesOnlyWhereNoComponentStraddles) {
  AreaRecord* a = Components({{10, 10, 19, 19}, {40, 10, 49, 19}});
  // Column 30 lies in the gap 20..39, and rows 5..25 reach past the area's 10..19 at both ends.
  BorderPiece piece{kPieceVertical, 30, 5, 30, 25, nullptr};
  EXPECT_EQ(BorderPieceCrossesArea(&piece, a), 1);
  // The first component now reaches from 10 to 35, so the piece would cut through it.
  AreaRecord* b = Components({{10, 10, 35, 19}, {40, 10, 49, 19}});
  EXPECT_EQ(BorderPieceCrossesArea(&piece, b), 0);
  // Starting at row 12, the piece misses the area's top rows 10 and 11.
  BorderPiece shortPiece{kPieceVertical, 30, 12, 30, 25, nullptr};
  EXPECT_EQ(BorderPieceCrossesArea(&shortPiece, a), 0);  // does not cover the area's rows
}

}  // namespace
}  // namespace layouttest

namespace layouttest {
namespace {

class AreaWrapTest : public ArenaFixture {};

TEST_F(AreaWrapTest, ComponentsAreWrappedIntoOneGroupNode) {
  AreaRecord* a = AllocAreas(1);
  ComponentNode* x = NodeFromArt({"###", "###"}, 10, 10);
  ComponentNode* y = NodeFromArt({"##", "##", "##"}, 20, 12);
  AppendComponentToAreaWithBox(x, a);
  AppendComponentToAreaWithBox(y, a);
  // The components become children of a new node that takes their place as the area's one
  // component. Its box is the union of 10..12 by 10..11 and 20..21 by 12..14.
  WrapComponentsInNode(a);
  ASSERT_NE(a->firstComponent, nullptr);
  ComponentNode* g = a->firstComponent;
  EXPECT_EQ(a->lastComponent, g);
  EXPECT_EQ(a->componentCount, 1);
  EXPECT_EQ(g->childHead, x);
  EXPECT_EQ(g->childTail, y);
  EXPECT_EQ(g->childCount, 2);
  EXPECT_TRUE(g->flags & kNodeGroup);
  EXPECT_EQ(g->left, 10);
  EXPECT_EQ(g->right, 21);
  EXPECT_EQ(g->bottom, 14);
  EXPECT_EQ(g->next, nullptr);
}

}  // namespace
}  // namespace layouttest

namespace layouttest {
namespace {

class AreaRebuildTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    WritingDirectionMode = kWritingAutomatic;
  }
  // Places n squares of 10 pixels at a step of 14, leaving gaps of 4, along the given direction.
  // The area is linked into the block first, because merging takes the second area out of that
  // list.
  static AreaRecord* Built(AreaRecord* block, int l, int t, int n, int direction) {
    AreaRecord* a = AppendChildArea(block);
    a->kind = kAreaTextLine;
    for (int k = 0; k < n; ++k) {
      const int x = direction == kDirectionVertical ? l : l + 14 * k;
      const int y = direction == kDirectionVertical ? t + 14 * k : t;
      AppendComponentToAreaWithBox(MakeNode(x, y, x + 9, y + 9), a);
    }
    RebuildAreaEnvelope(a);
    a->direction = static_cast<uint8_t>(direction);
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    if (direction == kDirectionVertical) {
      BuildLineSegmentsV(a, tol);
      MergeAreaSegmentsV(a);
    } else {
      BuildLineSegmentsH(a, tol);
      MergeAreaSegmentsH(a);
    }
    return a;
  }
};

// A horizontal and a vertical area: the lines of the result are built anew
// from the components of both.
TEST_F(AreaRebuildTest, MixedDirectionsRebuildTheLines) {
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* h = Built(block, 10, 10, 8, kDirectionHorizontal);
  AreaRecord* v = Built(block, 150, 10, 6, kDirectionVertical);
  MergeAreas(h, v, block);
  EXPECT_EQ(block->firstChild, h);
  EXPECT_EQ(block->lastChild, h);
  // The components sit inside the segments by now, so they are gathered into a scratch area to
  // count them: 8 + 6 = 14, none lost in the rebuild.
  AreaRecord* all = AllocAreas(1);
  CollectSegmentComponents(h, all);
  EXPECT_EQ(all->componentCount, 14);
  // The right edge comes from the vertical area, 150 + 9. So does the bottom: its sixth square
  // starts at 10 + 5 * 14 = 80.
  EXPECT_EQ(h->right, 159);
  EXPECT_EQ(h->bottom, 89);
  EXPECT_EQ(h->stepFlags, 0);
}

TEST_F(AreaRebuildTest, RuleLikeFlagPassesToTheJoinedArea) {
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Built(block, 10, 10, 4, kDirectionHorizontal);
  // With an undetermined partner the first area's direction is kept. The rows 10..19 and 40..49 do
  // not meet and stay two segments.
  AreaRecord* b = Built(block, 10, 40, 4, kDirectionUndetermined);
  b->flags = kAreaRuleLike;
  a->stepFlags = 5;
  MergeAreas(a, b, block);
  EXPECT_TRUE(a->flags & kAreaRuleLike);
  // Step flags describe the area before the join, so a merge resets them, while the second area's
  // rule-like flag is carried over.
  EXPECT_EQ(a->stepFlags, 0);
  EXPECT_EQ(a->direction, kDirectionHorizontal);
  EXPECT_EQ(a->segmentCount, 2);
}

}  // namespace
}  // namespace layouttest
