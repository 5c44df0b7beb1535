/*
 * Checks how InitAreaLines turns the component chain of an area into line segments, picks a
 * direction for the area and, where the lines fall into groups, puts several areas in its place.
 * The fixture fixes the character sizes and the image size, and TextArea builds rows of equal
 * characters whose left edges decide the grouping. The tests then read the result from the child
 * list of the block, because the area passed in may no longer be linked there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

class LineGroupsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    CentreAlignedFlag = 0;
  }
  void TearDown() override {
    // The tests write this global directly, so it goes back to automatic here and no forced
    // direction reaches the next test.
    WritingDirectionMode = kWritingAutomatic;
    ArenaFixture::TearDown();
  }
  // Lines of `n` characters starting at `left`, 24 rows apart.
  static AreaRecord* TextArea(AreaRecord* block, const std::vector<std::pair<int, int>>& lines) {
    AreaRecord* a = AppendChildArea(block);
    a->kind = kAreaTextLine;
    int top = 10;
    for (auto [left, n] : lines) {
      for (int k = 0; k < n; ++k)
        AppendComponentToAreaWithBox(MakeNode(left + 14 * k, top, left + 14 * k + 9, top + 13), a);
      top += 24;
    }
    RebuildAreaEnvelope(a);
    return a;
  }
};

TEST_F(LineGroupsTest, SingleComponentGetsItsDirectionFromTheAspect) {
  WritingDirectionMode = kWritingAutomatic;
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* a = AppendChildArea(block);
  AppendComponentToAreaWithBox(MakeNode(10, 10, 79, 19), a);
  InitAreaLines(a, block);
  EXPECT_EQ(a->segmentCount, 1);
  // The component now hangs on the segment, so the chain of the area itself is empty.
  EXPECT_EQ(a->firstComponent, nullptr);
  EXPECT_EQ(a->direction, kDirectionHorizontal);  // 70 wide > L1/2, 3 x 10 < 70
  AreaRecord* b = AppendChildArea(block);
  AppendComponentToAreaWithBox(MakeNode(10, 10, 39, 19), b);
  InitAreaLines(b, block);
  EXPECT_EQ(b->direction, kDirectionUndetermined);  // 30 wide: not above L1/2
}

TEST_F(LineGroupsTest, IndentedLineStartsANewGroupThatReplacesTheArea) {
  WritingDirectionMode = kWritingHorizontal;
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* before = AppendChildArea(block);
  before->top = 300, before->bottom = 310, before->left = 0, before->right = 5;
  // The first row starts at 10, the other two at 60, so the left edge jumps by 50 columns after
  // one line.
  AreaRecord* a = TextArea(block, {{10, 12}, {60, 9}, {60, 9}});
  AreaRecord* after = AppendChildArea(block);
  a->order = 7;
  InitAreaLines(a, block);
  ASSERT_NE(before->next, a);
  AreaRecord* g1 = before->next;
  ASSERT_NE(g1, nullptr);
  AreaRecord* g2 = g1->next;
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(g2->next, after);
  EXPECT_EQ(after->prev, g2);
  // The first group inherits the order value of the area it replaces.
  EXPECT_EQ(g1->order, 7);
  EXPECT_EQ(g1->segmentCount, 1);
  EXPECT_EQ(g2->segmentCount, 2);
  EXPECT_EQ(g1->left, 10);
  EXPECT_EQ(g2->left, 60);
  // The second row starts 24 rows below the first: 10 + 24 = 34.
  EXPECT_EQ(g2->top, 34);
  EXPECT_EQ(g1->kind, kAreaTextLine);
  EXPECT_EQ(g2->direction, kDirectionHorizontal);
  ExpectEnvelopeConnected(g2);
  ExpectAreaTreeLinked(block);
}

TEST_F(LineGroupsTest, AlignedLinesStayOneArea) {
  WritingDirectionMode = kWritingHorizontal;
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  // The last row ends at 103 instead of 173; a short right end alone must not split the area.
  AreaRecord* a = TextArea(block, {{10, 12}, {10, 12}, {10, 7}});
  InitAreaLines(a, block);
  EXPECT_EQ(block->firstChild, a);
  EXPECT_EQ(block->lastChild, a);
  EXPECT_EQ(a->segmentCount, 3);
  EXPECT_EQ(a->direction, kDirectionHorizontal);
}

TEST_F(LineGroupsTest, MostlyTinyComponentsLeaveTheDirectionUndetermined) {
  WritingDirectionMode = kWritingHorizontal;
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* a = AppendChildArea(block);
  // Five marks of 3 x 3 against one component of 11 x 16: even the forced horizontal mode gives no
  // direction here.
  for (int k = 0; k < 5; ++k) AppendComponentToAreaWithBox(MakeNode(10 + 6 * k, 10, 12 + 6 * k, 12), a);
  AppendComponentToAreaWithBox(MakeNode(50, 5, 60, 20), a);
  RebuildAreaEnvelope(a);
  InitAreaLines(a, block);
  EXPECT_EQ(a->direction, kDirectionUndetermined);
  EXPECT_GE(a->segmentCount, 1);
}

}  // namespace
}  // namespace layouttest
