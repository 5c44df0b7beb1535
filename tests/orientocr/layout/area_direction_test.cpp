#include <gtest/gtest.h>

#include <vector>

#include "area_direction_vote.h"
#include "layout_test_kit.h"
#include "line_building.h"

using namespace layouttest;

namespace {

class AreaDirectionTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
    p.StdCharSize4 = 80;
    savedMode = WritingDirectionMode;
    WritingDirectionMode = kWritingAutomatic;
    CentreAlignedFlag = 0;
  }
  void TearDown() override {
    WritingDirectionMode = savedMode;
    ArenaFixture::TearDown();
  }
  int16_t savedMode = 0;
};

AreaRecord* AreaOf(const std::vector<std::vector<int>>& boxes) {
  AreaRecord* a = AllocAreas(1);
  for (const auto& b : boxes) AppendComponentToAreaWithBox(MakeNode(b[0], b[1], b[2], b[3]), a);
  return a;
}

// n characters of 18 x 20 pixels in a row (dx) or a column (dy).
AreaRecord* Characters(int n, int dx, int dy) {
  std::vector<std::vector<int>> boxes;
  for (int i = 0; i < n; ++i) boxes.push_back({100 + i * dx, 100 + i * dy, 117 + i * dx, 119 + i * dy});
  return AreaOf(boxes);
}

TEST_F(AreaDirectionTest, SingleComponentFollowsItsShapeAndTheMode) {
  struct Case {
    int mode, w, h, expected;
  } cases[] = {
      {0, 60, 10, 0}, {1, 60, 10, 0}, {2, 60, 10, 0},  // wider than half an inch: horizontal in every mode
      {0, 40, 10, 0}, {2, 40, 10, 2}, {1, 40, 10, 2},  // narrow: only mode 0 makes it horizontal
      {1, 10, 40, 1}, {2, 10, 60, 1}, {2, 20, 20, 2},
  };
  for (const auto& c : cases) {
    WritingDirectionMode = static_cast<int16_t>(c.mode);
    AreaRecord* a = AreaOf({{0, 0, c.w - 1, c.h - 1}});
    int16_t tol = 5;
    VoteAreaDirection(a, &tol);
    EXPECT_EQ(a->direction, c.expected) << c.mode << " " << c.w << "x" << c.h;
    EXPECT_EQ(tol, 0);
    EXPECT_EQ(a->firstComponent, nullptr);
    ASSERT_NE(a->firstSegment, nullptr);
    EXPECT_EQ(a->firstSegment->first->width, c.w);
  }
}

TEST_F(AreaDirectionTest, FixedModesDecideEveryArea) {
  WritingDirectionMode = kWritingVertical;
  AreaRecord* a = Characters(6, 24, 0);
  int16_t tol = 0;
  VoteAreaDirection(a, &tol);
  EXPECT_EQ(a->direction, kDirectionVertical);
  AreaRecord* b = Characters(6, 24, 0);
  b->direction = kDirectionVertical;
  int16_t expected = 0;
  AreaSizeTolerance(b, &expected);
  EXPECT_EQ(tol, expected);
}

TEST_F(AreaDirectionTest, RowsAndColumnsOfCharacters) {
  for (int n : {3, 6, 12}) {
    AreaRecord* row = Characters(n, 24, 0);
    int16_t tol = 0;
    VoteAreaDirection(row, &tol);
    EXPECT_EQ(row->direction, kDirectionHorizontal) << n;
    EXPECT_EQ(tol, 20) << n;  // 1.5 x the mean height, at most the tallest

    AreaRecord* col = Characters(n, 0, 26);
    tol = 0;
    VoteAreaDirection(col, &tol);
    EXPECT_EQ(col->direction, kDirectionVertical) << n;
    EXPECT_EQ(tol, 18) << n;  // 1.5 x the mean width, at most the widest
  }
}

TEST_F(AreaDirectionTest, SingleRowAndColumnTests) {
  AreaRecord* row = Characters(5, 24, 0);
  EXPECT_EQ(IsSingleRow(row), 1);
  EXPECT_EQ(IsSingleColumn(row), 0);
  AreaRecord* col = Characters(5, 0, 26);
  EXPECT_EQ(IsSingleColumn(col), 1);
  EXPECT_EQ(IsSingleRow(col), 0);
  // Two components one above the other in the same columns are no row.
  EXPECT_EQ(IsSingleRow(AreaOf({{0, 0, 17, 19}, {0, 40, 17, 59}})), 0);
  // Two side by side on the same rows are no column.
  EXPECT_EQ(IsSingleColumn(AreaOf({{0, 0, 17, 19}, {40, 0, 57, 19}})), 0);
}

TEST_F(AreaDirectionTest, NeighbourGapsVote) {
  // Wide gaps across, tight ones down: a column.
  std::vector<std::vector<int>> boxes;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) boxes.push_back({j * 80, i * 22, j * 80 + 17, i * 22 + 19});
  AreaRecord* a = AreaOf(boxes);
  a->direction = kDirectionUndetermined;
  VoteByNeighbourGaps(a);
  EXPECT_EQ(a->direction, kDirectionVertical);
  EXPECT_EQ(a->firstComponent->maxColumnSpan, 3);
  EXPECT_EQ(a->firstComponent->maxRowSpan, 63);
}

TEST_F(AreaDirectionTest, PageDecisionNeedsEnoughComponents) {
  ComponentNode* page = MakeNode(0, 0, 999, 999);
  for (int i = 0; i < 5; ++i) {
    ComponentNode* c = AppendChildNode(page);
    c->left = static_cast<int16_t>(10 + 30 * i);
    c->right = static_cast<int16_t>(c->left + 59);
    c->top = 10;
    c->bottom = 24;
    c->width = 60;
    c->height = 15;
  }
  WritingDirectionMode = kWritingDecidedForPage;
  // 5 children of 100 components, no sub nodes: undecided, mode untouched.
  EXPECT_EQ(DecidePageDirection(page, 100), kPageDirectionUndecided);
  EXPECT_EQ(WritingDirectionMode, kWritingDecidedForPage);
  // 5 of 10: wide components decide horizontal.
  EXPECT_EQ(DecidePageDirection(page, 10), 0);
  EXPECT_EQ(WritingDirectionMode, kWritingHorizontal);
}

}  // namespace
