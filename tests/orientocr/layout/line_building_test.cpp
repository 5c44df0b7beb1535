#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "area_restructure.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

struct Box {
  int l, t, r, b;
};

class LineBuildingTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
    p.StdCharSize4 = 80;
    CentreAlignedFlag = 0;
    CentreGapLimit = 0;
  }
  static AreaRecord* AreaOf(const std::vector<Box>& boxes, int direction) {
    AreaRecord* a = AllocAreas(1);
    for (const Box& b : boxes) AppendComponentToAreaWithBox(MakeNode(b.l, b.t, b.r, b.b), a);
    a->direction = static_cast<uint8_t>(direction);
    a->kind = kAreaTextLine;
    return a;
  }
  // Boxes of the components of each segment, in list order.
  static std::vector<std::vector<std::array<int, 4>>> Lines(const AreaRecord* a) {
    std::vector<std::vector<std::array<int, 4>>> out;
    for (const LineSegment* s = a->firstSegment; s; s = s->next) {
      out.emplace_back();
      for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next)
        out.back().push_back({c->left, c->top, c->right, c->bottom});
    }
    return out;
  }
  static void ExpectSegmentBoxesCover(const AreaRecord* a) {
    int n = 0;
    for (const LineSegment* s = a->firstSegment; s; s = s->next, ++n) {
      int l = 30000, t = 30000, r = -1, b = -1;
      for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) {
        l = std::min<int>(l, c->left), t = std::min<int>(t, c->top);
        r = std::max<int>(r, c->right), b = std::max<int>(b, c->bottom);
      }
      EXPECT_EQ(s->left, l);
      EXPECT_EQ(s->top, t);
      EXPECT_EQ(s->right, r);
      EXPECT_EQ(s->bottom, b);
      if (s->next) {
        EXPECT_EQ(s->next->prev, s);
      } else {
        EXPECT_EQ(a->lastSegment, s);
      }
    }
    EXPECT_EQ(a->segmentCount, n);
  }
};

// Three lines of five characters each, given out of order.
TEST_F(LineBuildingTest, HorizontalBuilderMakesOneSegmentPerTextLine) {
  std::vector<Box> boxes;
  for (int line : {2, 0, 1}) {
    for (int k : {4, 1, 3, 0, 2}) {
      const int l = 10 + 14 * k, t = 10 + 24 * line;
      boxes.push_back({l, t + (k % 2), l + 9, t + 13});
    }
  }
  AreaRecord* a = AreaOf(boxes, kDirectionHorizontal);
  int16_t tol = 0;
  AreaSizeTolerance(a, &tol);
  EXPECT_EQ(tol, 14);  // 1.5 x the mean height, capped by the tallest
  BuildLineSegmentsH(a, tol);
  EXPECT_EQ(a->firstComponent, nullptr);
  const auto lines = Lines(a);
  ASSERT_EQ(lines.size(), 3u);
  for (int line = 0; line < 3; ++line) {
    ASSERT_EQ(lines[line].size(), 5u);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(lines[line][k][0], 10 + 14 * k);
      EXPECT_EQ(lines[line][k][3], 10 + 24 * line + 13);
    }
  }
  ExpectSegmentBoxesCover(a);
  MergeAreaSegmentsH(a);
  EXPECT_EQ(a->segmentCount, 3);
  EXPECT_EQ(a->firstSegment->number, 1);
  EXPECT_EQ(a->lastSegment->number, 3);
  EXPECT_EQ(a->firstSegment->width, 66);
}

// Two columns of characters: segments right to left, components top down.
TEST_F(LineBuildingTest, VerticalBuilderReadsColumnsRightToLeft) {
  std::vector<Box> boxes;
  for (int col : {0, 1}) {
    for (int k : {2, 0, 3, 1}) {
      const int l = 20 + 40 * col, t = 10 + 16 * k;
      boxes.push_back({l + (k % 2), t, l + 13, t + 11});
    }
  }
  AreaRecord* a = AreaOf(boxes, kDirectionVertical);
  int16_t tol = 0;
  AreaSizeTolerance(a, &tol);
  BuildLineSegmentsV(a, tol);
  MergeAreaSegmentsV(a);
  const auto lines = Lines(a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(a->firstSegment->right, 73);
  EXPECT_EQ(a->lastSegment->right, 33);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(line[k][1], 10 + 16 * k);
  }
  ExpectSegmentBoxesCover(a);
}

// A dot right above the start of a character is appended to the line; a
// piece whose rows overlap the last component's within the tolerance grows it.
TEST_F(LineBuildingTest, DotIsAppendedAndOverlappingPieceIsMergedIntoLast) {
  AreaRecord* a = AreaOf({{10, 20, 19, 33}, {20, 14, 22, 16}, {24, 20, 33, 33}, {30, 22, 36, 31}},
                         kDirectionHorizontal);
  BuildLineSegmentsH(a, 21);
  const auto lines = Lines(a);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][1], (std::array<int, 4>{20, 14, 22, 16}));
  // The third character grew by the fourth piece.
  const ComponentNode* grown = a->firstSegment->last;
  EXPECT_TRUE(grown->flags & kNodeGroup);
  EXPECT_TRUE(grown->flags & kNodeHasSubBlocks);
  EXPECT_EQ(grown->childCount, 2);
  EXPECT_EQ(grown->right, 36);
  EXPECT_EQ(grown->childHead->left, 24);
  EXPECT_EQ(grown->childTail->left, 30);
  EXPECT_EQ(a->firstSegment->right, 36);
  EXPECT_EQ(a->firstSegment->top, 14);
}

// A group that already holds its row envelope (a wrapped area) grows by a
// piece reaching one row above it: its run tables must follow the new box,
// one row per box row, or later readers take rows past the tables.
TEST_F(LineBuildingTest, MergeIntoAWrappedGroupRebuildsItsRowEnvelope) {
  AreaRecord* wrapped = AreaOf({{10, 20, 19, 33}, {24, 20, 33, 33}}, kDirectionHorizontal);
  WrapComponentsInNode(wrapped);
  ComponentNode* g = wrapped->firstComponent;
  ASSERT_EQ(g->height, 14);
  AreaRecord* a = AllocAreas(1);
  a->direction = kDirectionHorizontal;
  a->kind = kAreaTextLine;
  AppendComponentToAreaWithBox(g, a);
  AppendComponentToAreaWithBox(MakeNode(30, 19, 36, 31), a);
  BuildLineSegmentsH(a, 21);
  ASSERT_EQ(a->firstSegment, a->lastSegment);
  ASSERT_EQ(a->firstSegment->first, g);
  ASSERT_EQ(a->firstSegment->last, g);
  EXPECT_EQ(g->childCount, 3);
  EXPECT_EQ(g->top, 19);
  EXPECT_EQ(g->right, 36);
  ASSERT_EQ(g->height, 15);
  ExpectRunsWellFormed(g);
  const auto runs = RunsOf(g);
  ASSERT_EQ(runs.size(), 15u);
  EXPECT_EQ(runs[0], (std::vector<int>{30, 36}));   // the new piece alone
  EXPECT_EQ(runs[1], (std::vector<int>{10, 36}));   // all three
  EXPECT_EQ(runs[13], (std::vector<int>{10, 33}));  // below the piece
  EXPECT_TRUE(g->flags & kNodeRunsNormalised);
}

// Pieces of one line far apart: the builder keeps them apart, the merger
// joins them below 3S and keeps them apart from 3S on.
TEST_F(LineBuildingTest, SegmentsOfOneLineJoinBelowThreeCharacterSizes) {
  struct Case {
    int gap;
    int segments;
  };
  for (const Case& c : {Case{40, 1}, Case{59, 1}, Case{60, 2}, Case{70, 2}}) {
    AreaRecord* a = AreaOf({{10, 10, 19, 23}, {23, 10, 32, 23}, {32 + c.gap, 11, 32 + c.gap + 9, 23}},
                           kDirectionHorizontal);
    BuildLineSegmentsH(a, 21);
    EXPECT_EQ(a->segmentCount, 2) << c.gap;
    MergeAreaSegmentsH(a);
    EXPECT_EQ(a->segmentCount, c.segments) << c.gap;
    ExpectSegmentBoxesCover(a);
  }
}

TEST_F(LineBuildingTest, SizeToleranceTable) {
  struct Case {
    std::vector<Box> boxes;
    int direction;
    int tol;
  };
  const std::vector<Case> cases = {
      // Nothing above L24 in both sizes: sums are 0, so is the tolerance.
      {{{0, 0, 3, 3}, {10, 0, 12, 30}}, kDirectionHorizontal, 0},
      // One qualifying component: its height stands in for the mean and the maximum.
      {{{0, 0, 9, 19}, {20, 0, 22, 2}}, kDirectionHorizontal, 20},
      // Two: mean 15 x 1.5 = 22.5 -> 23, capped by the largest height 20.
      {{{0, 0, 9, 19}, {20, 0, 29, 9}}, kDirectionHorizontal, 20},
      // Vertical measures widths: mean 10 x 1.5 = 15, max width 10.
      {{{0, 0, 9, 19}, {20, 0, 29, 9}}, kDirectionVertical, 10},
  };
  for (const Case& c : cases) {
    AreaRecord* a = AreaOf(c.boxes, c.direction);
    int16_t tol = -1;
    EXPECT_EQ(AreaSizeTolerance(a, &tol), c.tol);
    EXPECT_EQ(tol, c.tol);
  }
}

TEST_F(LineBuildingTest, SegmentInsertionKeepsEqualKeysInArrivalOrder) {
  AreaRecord* a = AllocAreas(1);
  std::vector<LineSegment*> made;
  for (Box b : {Box{0, 10, 5, 15}, Box{0, 5, 5, 8}, Box{0, 10, 9, 15}, Box{0, 30, 5, 40}}) {
    made.push_back(NewSegmentFromNode(MakeNode(b.l, b.t, b.r, b.b)));
    InsertSegmentByTop(a, made.back());
  }
  std::vector<LineSegment*> order;
  for (LineSegment* s = a->firstSegment; s; s = s->next) order.push_back(s);
  EXPECT_EQ(order, (std::vector<LineSegment*>{made[1], made[0], made[2], made[3]}));
  EXPECT_EQ(a->segmentCount, 4);

  AreaRecord* v = AllocAreas(1);
  made.clear();
  for (Box b : {Box{50, 0, 60, 5}, Box{10, 0, 20, 5}, Box{40, 0, 60, 5}, Box{70, 0, 80, 5}}) {
    made.push_back(NewSegmentFromNode(MakeNode(b.l, b.t, b.r, b.b)));
    InsertSegmentByRightDesc(v, made.back());
  }
  order.clear();
  for (LineSegment* s = v->firstSegment; s; s = s->next) order.push_back(s);
  EXPECT_EQ(order, (std::vector<LineSegment*>{made[3], made[0], made[2], made[1]}));
  EXPECT_EQ(v->lastSegment, made[1]);
}

TEST_F(LineBuildingTest, RemovingComponentsShrinksTheSegment) {
  AreaRecord* a = AreaOf({{10, 10, 19, 23}, {23, 5, 32, 23}, {36, 10, 45, 30}}, kDirectionHorizontal);
  BuildLineSegmentsH(a, 30);
  ASSERT_EQ(a->segmentCount, 1);
  LineSegment* s = a->firstSegment;
  ComponentNode* first = s->first;
  ComponentNode* middle = first->next;
  ComponentNode* last = s->last;
  RemoveComponentFromSegment(middle, s);
  EXPECT_EQ(s->top, 10);
  EXPECT_EQ(first->next, last);
  RemoveComponentFromSegment(last, s);
  EXPECT_EQ(s->right, 19);
  EXPECT_EQ(s->bottom, 23);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->last, first);
  RemoveComponentFromSegment(first, s);
  EXPECT_EQ(s->first, nullptr);
  EXPECT_EQ(s->last, nullptr);
}

TEST_F(LineBuildingTest, TrendFollowsTheCentresOfTheLastTwoComponents) {
  AreaRecord* a = AreaOf({{0, 10, 9, 19}}, kDirectionHorizontal);
  BuildLineSegmentsH(a, 20);
  LineSegment* s = a->firstSegment;
  UpdateSegmentTrendH(s);
  EXPECT_EQ(s->trend, 0);  // one component
  ComponentNode* up = MakeNode(12, 6, 20, 15);
  s->last->next = up;
  up->prev = s->last;
  s->last = up;
  UpdateSegmentTrendH(s);
  EXPECT_EQ(s->trend, 1);
  UndoSegmentTrendH(s);
  EXPECT_EQ(s->trend, 0);
  UpdateSegmentTrendV(s);
  EXPECT_EQ(s->trend, 1);  // further right
}

// Option 0x20000: segments at most h0 high go when a taller one stays.
TEST_F(LineBuildingTest, ThinSegmentsAreDroppedButOneAlwaysStays) {
  AreaRecord* a = AreaOf({{10, 10, 40, 11}, {10, 30, 40, 45}, {10, 60, 40, 61}}, kDirectionHorizontal);
  BuildLineSegmentsH(a, 5);
  ASSERT_EQ(a->segmentCount, 3);
  EXPECT_EQ(DropThinSegments(a), 2);
  EXPECT_EQ(a->segmentCount, 1);
  EXPECT_EQ(a->firstSegment->top, 30);

  AreaRecord* thin = AreaOf({{10, 10, 40, 11}, {10, 30, 40, 31}}, kDirectionHorizontal);
  BuildLineSegmentsH(thin, 5);
  EXPECT_EQ(DropThinSegments(thin), 0);
  EXPECT_EQ(thin->segmentCount, 2);
}

}  // namespace
}  // namespace layouttest
