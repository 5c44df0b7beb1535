/*
 * Checks how pairs of areas or nodes are measured against each other: gaps between boxes, between
 * envelopes and between runs, what blocks the way from one to the other, and how their text lines
 * match up. The helpers prepare areas in two forms, one with row and column tables for the
 * envelope distances and one with line segments for the line tests. Distances are differences of
 * facing edges, so edges at 9 and 15 are 6 apart although five columns lie between them. Searches
 * return the element found or null, or a line's position counted from 1 with 0 for none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "area_relations.h"
#include "block_tests.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

// All four edges are inclusive, so {0, 0, 9, 9} is ten columns by ten rows.
struct Box {
  int l, t, r, b;
};

class AreaRelationsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 500;
    CurrentRun.image.height = 700;
  }
  // The tables are built after the loop because they have to span the box that all components
  // together have reached.
  static AreaRecord* EnvelopeArea(const std::vector<Box>& boxes) {
    AreaRecord* a = AllocAreas(1);
    for (const Box& b : boxes) AppendComponentToAreaWithBox(MakeNode(b.l, b.t, b.r, b.b), a);
    RebuildAreaEnvelope(a);
    return a;
  }
  // A line area whose segments are the given boxes (one component each).
  static AreaRecord* LinesArea(const std::vector<Box>& segs, int direction) {
    AreaRecord* a = AllocAreas(1);
    a->kind = kAreaTextLine;
    a->direction = static_cast<uint8_t>(direction);
    for (const Box& b : segs) {
      LineSegment* s = NewSegmentFromNode(MakeNode(b.l, b.t, b.r, b.b));
      // Vertical lines are kept from right to left and horizontal ones from top to bottom. The
      // line numbers the tests expect count in this order, not in the order of the boxes passed
      // in.
      if (direction == kDirectionVertical) {
        InsertSegmentByRightDesc(a, s);
      } else {
        InsertSegmentByTop(a, s);
      }
      UniteBoxes(s, a);
    }
    return a;
  }
};

// In every row of the table the result is the larger of the two gaps, and a gap is 0 on an axis
// where the boxes share a column or row. The diagonal case gives 20 - 9 = 11 on both axes.
TEST_F(AreaRelationsTest, BoxGapsTable) {
  struct Case {
    Box a, b;
    int h, v, result;
  };
  const std::vector<Case> cases = {
      {{0, 0, 9, 9}, {15, 2, 20, 8}, 6, 0, 6},
      {{0, 0, 9, 9}, {9, 2, 20, 8}, 0, 0, 0},     // touching
      {{0, 0, 9, 9}, {2, 30, 8, 40}, 0, 21, 21},  // stacked
      {{20, 20, 29, 29}, {0, 0, 9, 9}, 11, 11, 11},
      {{0, 0, 9, 9}, {3, 3, 5, 5}, 0, 0, 0},  // inside
  };
  for (const Case& c : cases) {
    AreaRecord* a = MakeArea(c.a.l, c.a.t, c.a.r, c.a.b);
    AreaRecord* b = MakeArea(c.b.l, c.b.t, c.b.r, c.b.b);
    // Starting from -1 tells a gap of 0 that was written from a variable that was never set.
    int16_t h = -1, v = -1;
    EXPECT_EQ(AreaBoxGaps(a, b, &h, &v), c.result);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(v, c.v);
  }
}

// Two L-shaped areas whose boxes intersect while their ink keeps apart.
TEST_F(AreaRelationsTest, EnvelopeDistanceOfInterlockingShapes) {
  // The L is a bar at columns 0..5 and a foot at rows 25..30, and the second shape fits into its
  // corner. Along the shared rows the ink is 10 - 5 = 5 apart, along the shared columns 25 - 20 =
  // 5.
  AreaRecord* a = EnvelopeArea({{0, 0, 5, 30}, {0, 25, 30, 30}});
  AreaRecord* b = EnvelopeArea({{10, 0, 30, 20}});
  EXPECT_EQ(ColumnEnvelopeGap(a, b), 5);
  EXPECT_EQ(RowEnvelopeGap(a, b), 5);
  EXPECT_EQ(AreaEnvelopeDistance(a, b), 5);
  // The box of b lies within the box of a, yet on rows 0..20 the ink of a ends at column 5. Being
  // inside is decided by the tables, not the boxes.
  EXPECT_EQ(EnvelopeInside(b, a), 0);
  AreaRecord* small = EnvelopeArea({{1, 26, 4, 29}});
  EXPECT_EQ(EnvelopeInside(small, a), 1);
  // Disjoint boxes: the larger of the two gaps; without common columns the
  // column gap is the difference of the tops.
  AreaRecord* far = EnvelopeArea({{50, 40, 60, 50}});
  // Sideways the gap is 50 - 30 = 20. The tops are 0 and 40, so the distance is 40 although the
  // facing edges are only 10 rows apart.
  EXPECT_EQ(RowEnvelopeGap(a, far), 20);
  EXPECT_EQ(AreaEnvelopeDistance(a, far), 40);
}

TEST_F(AreaRelationsTest, TextInFigureBlocksOnlyWhenNoChildAreaDoes) {
  AreaRecord* parent = MakeArea(0, 0, 400, 400);
  AreaRecord* a = MakeArea(10, 10, 50, 20);
  AreaRecord* b = MakeArea(100, 10, 150, 20);
  // Both areas are in the child list that is searched, so the search must not report either of
  // them as the blocker.
  AppendAreaToList(&parent->firstChild, &parent->lastChild, a);
  AppendAreaToList(&parent->firstChild, &parent->lastChild, b);
  AreaRecord* fig = MakeArea(70, 12, 80, 18);
  fig->kind = kAreaTextInFigure;
  AppendAreaToList(&parent->firstSub, &parent->lastSub, fig);
  EXPECT_EQ(FindBlocker(a, b, parent), fig);
  // Rows 5..15 reach into the union box, columns 10..150 by rows 10..20, so this child takes
  // precedence over the figure text.
  AreaRecord* c = MakeArea(60, 5, 65, 15);
  AppendAreaToList(&parent->firstChild, &parent->lastChild, c);
  EXPECT_EQ(FindBlocker(a, b, parent), c);
  // A child outside the union box never blocks.
  c->top = 30;
  c->bottom = 40;
  EXPECT_EQ(FindBlocker(a, b, parent), fig);
  EXPECT_EQ(FindTallBlocker(a, b, parent), nullptr);
}

// The text region comes first in the list and overlaps too, so the search has to go on past a soft
// hit to find the figure. A text region is returned with hard set to 0 only when nothing hard
// overlaps.
TEST_F(AreaRelationsTest, OverlappingFigureIsHardEvenAfterASoftTextRegion) {
  AreaRecord* parent = MakeArea(0, 0, 400, 400);
  AreaRecord* a = MakeArea(10, 10, 50, 20);
  AreaRecord* b = MakeArea(100, 10, 150, 20);
  AreaRecord* text = MakeArea(40, 0, 120, 30);
  text->kind = kAreaTextRegion;
  text->firstComponent = text->lastComponent = MakeNode(40, 0, 120, 30);  // no ink tables
  AreaRecord* fig = MakeArea(60, 15, 70, 40);
  fig->kind = kAreaFigure;
  AppendAreaToList(&parent->firstSub, &parent->lastSub, text);
  AppendAreaToList(&parent->firstSub, &parent->lastSub, fig);
  int16_t hard = -1;
  EXPECT_EQ(FindOverlappingRegion(a, b, parent, &hard), fig);
  EXPECT_EQ(hard, 1);
  parent->firstSub = parent->lastSub = nullptr;
  // The old links must be cleared before the area is appended again, since its next still points
  // to the figure.
  text->next = text->prev = nullptr;
  AppendAreaToList(&parent->firstSub, &parent->lastSub, text);
  EXPECT_EQ(FindOverlappingRegion(a, b, parent, &hard), text);
  EXPECT_EQ(hard, 0);
}

TEST_F(AreaRelationsTest, RegionInkInBoxFollowsTheRuns) {
  AreaRecord* region = MakeArea(10, 10, 19, 14);
  region->kind = kAreaTextRegion;
  ComponentNode* n = NodeFromArt({"##........",
                                  "##........",
                                  "##......##",
                                  "........##",
                                  "........##"},
                                 10, 10);
  region->firstComponent = region->lastComponent = n;
  EXPECT_EQ(RegionInkInBox(region, 12, 10, 17, 14), 0);  // the white middle
  // One column wider than the box before: column 18 carries ink on rows 12..14.
  EXPECT_EQ(RegionInkInBox(region, 12, 10, 18, 14), 1);
  // Columns 10 and 11 are inked only on rows 10..12, so on rows 13 and 14 this box is white.
  EXPECT_EQ(RegionInkInBox(region, 10, 13, 15, 14), 0);
  EXPECT_EQ(RegionInkInBox(region, 0, 15, 30, 20), 0);  // below the region
}

TEST_F(AreaRelationsTest, NodeInkGapsWithLimits) {
  ComponentNode* a = NodeFromArt({"#####", "#####", "#####"}, 0, 0);
  ComponentNode* b = NodeFromArt({"###", "###"}, 9, 1);
  // The right edge 4 and the left edge 9 face each other on rows 1 and 2.
  EXPECT_EQ(GapNodeToNodeRuns(a, b, 0), 5);
  // Stacked nodes sharing columns: the rows between the facing ink.
  ComponentNode* c = NodeFromArt({"..###", "#####"}, 0, 10);
  // Columns 2..4 meet ink at row 10, columns 0 and 1 only at row 11; the nearest pair counts, 10 -
  // 2 = 8.
  EXPECT_EQ(GapNodeToNodeRuns(a, c, 0), 8);
  // Against an area's box: the run distance, stopping at the limit.
  AreaRecord* area = MakeArea(9, 0, 20, 2);
  EXPECT_EQ(GapBoxToNodeRuns(area, a, 0), 5);
  // The node's ink lies within the box, so there is no distance left.
  EXPECT_EQ(GapBoxToNodeRuns(area, b, 0), 0);
}

TEST_F(AreaRelationsTest, LinesInterleaveOnlyWithSeveralLines) {
  AreaRecord* one = LinesArea({{0, 0, 50, 9}}, kDirectionHorizontal);
  AreaRecord* other = LinesArea({{60, 0, 100, 9}}, kDirectionHorizontal);
  EXPECT_EQ(LinesInterleave(one, other), 0);
  // The second line of a runs on below b, while b continues the row of the first line at a
  // distance of 10. Two separate single lines side by side do not count as interleaved.
  AreaRecord* a = LinesArea({{0, 0, 50, 9}, {0, 20, 100, 29}}, kDirectionHorizontal);
  AreaRecord* b = LinesArea({{60, 0, 100, 9}}, kDirectionHorizontal);
  EXPECT_EQ(LinesInterleave(a, b), 1);
  b->direction = kDirectionVertical;
  EXPECT_EQ(LinesInterleave(a, b), 0);
  // Too far apart: more than a third of an inch.
  AreaRecord* c = LinesArea({{85, 0, 120, 9}}, kDirectionHorizontal);
  EXPECT_EQ(LinesInterleave(a, c), 0);
}

TEST_F(AreaRelationsTest, SegmentsFacingAnArea) {
  AreaRecord* b = LinesArea({{0, 0, 50, 9}, {0, 20, 50, 29}, {0, 40, 50, 49}}, kDirectionHorizontal);
  AreaRecord* a = MakeArea(60, 21, 90, 28);
  // Rows 21..28 fall within the second line, rows 20..29.
  EXPECT_EQ(FindSegmentOverRows(a, b), 2);
  AreaRecord* low = MakeArea(60, 60, 90, 70);
  EXPECT_EQ(FindSegmentOverRows(low, b), 0);
  AreaRecord* v = LinesArea({{40, 0, 49, 80}, {20, 0, 29, 80}}, kDirectionVertical);
  AreaRecord* col = MakeArea(21, 90, 28, 99);
  EXPECT_EQ(FindSegmentOverColumns(col, v), 2);
}

TEST_F(AreaRelationsTest, ComponentsMatchSegmentsOfTheNeighbour) {
  AreaRecord* b = LinesArea({{30, 0, 80, 9}, {30, 20, 80, 29}}, kDirectionHorizontal);
  AreaRecord* a = LinesArea({{0, 0, 25, 9}, {0, 20, 25, 29}}, kDirectionHorizontal);
  EXPECT_EQ(ComponentsMatchSegmentsH(a, b), 1);
  // Only the first line is shifted, by five rows; the second still matches exactly, so a single
  // misfit is enough to refuse.
  AreaRecord* off = LinesArea({{0, 5, 25, 14}, {0, 20, 25, 29}}, kDirectionHorizontal);
  EXPECT_EQ(ComponentsMatchSegmentsH(off, b), 0);
  AreaRecord* farA = LinesArea({{0, 0, 10, 9}, {0, 20, 10, 29}}, kDirectionHorizontal);
  EXPECT_EQ(ComponentsMatchSegmentsH(farA, b), 0);  // gap 20 >= (L24 + t) / 2
}

}  // namespace
}  // namespace layouttest
