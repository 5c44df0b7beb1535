/*
 * Checks how horizontal projection cuts gather one-line blocks into column ranges and merge the
 * lines inside a range. Most tests place LineBlock rows in a region, run ProjectionCutH and
 * inspect the surviving child areas; one calls RefineCutRanges directly on hand-made ranges. The
 * result depends on the global CellLayoutMode as well as the size parameters, so the fixture sets
 * both and restores the mode afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "projection_cuts.h"

namespace orientocr::layout {
// Declared here so that a test can pass in its own ranges. The parameter types must match the
// definition, or the test program does not link.
void RefineCutRanges(int16_t* starts, int16_t* ends, int* k, const int32_t* copy, int minWidth, int mergeGap, int lo,
                     int hi);
}

using namespace layouttest;

namespace {

class ProjectionCutsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize4 = 80;
    // The mode is a global that outlives the fixture, so it is saved before being changed and put
    // back in TearDown; otherwise later tests would run in this mode.
    savedCell = CellLayoutMode;
    CellLayoutMode = 2;
  }
  void TearDown() override {
    CellLayoutMode = savedCell;
    ArenaFixture::TearDown();
  }
  int16_t savedCell = 0;
};

// A horizontal one-line block of characters 18 x 20 on a 20-pixel pitch.
AreaRecord* LineBlock(AreaRecord* region, int left, int top, int right) {
  AreaRecord* a = AppendChildArea(region);
  a->kind = kAreaTextLine;
  a->direction = kDirectionHorizontal;
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  ComponentNode* prev = nullptr;
  // A character is added while its full 18 columns fit. From 100 to 299 that gives ten, starting
  // at 100 to 280, and the block ends at 297 rather than 299. The span must hold at least one
  // character, since the right edge is read from the last one.
  for (int x = left; x + 17 <= right; x += 20) {
    ComponentNode* c = MakeNode(x, top, x + 17, top + 19);
    c->type = kTypeCharacter;
    c->prev = prev;
    if (prev) prev->next = c;
    else s->first = c;
    prev = c;
    s->last = c;
  }
  s->left = static_cast<int16_t>(left);
  s->right = s->last->right;
  s->top = static_cast<int16_t>(top);
  s->bottom = static_cast<int16_t>(top + 19);
  s->width = static_cast<int16_t>(s->right - s->left + 1);
  s->height = 20;
  s->area = a;
  a->firstSegment = a->lastSegment = s;
  a->segmentCount = 1;
  RefreshLineArea(a);
  return a;
}

TEST_F(ProjectionCutsTest, TwoColumnsMergeWithinTheirRangesOnly) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  AreaRecord* a1 = LineBlock(region, 100, 100, 299);
  AreaRecord* b1 = LineBlock(region, 500, 100, 699);
  AreaRecord* a2 = LineBlock(region, 100, 130, 299);
  AreaRecord* b2 = LineBlock(region, 500, 130, 699);
  (void)a2;
  (void)b2;
  // Rows 100-119 and 130-149 merge inside each column, while the gap between columns 297 and 500
  // keeps the two columns apart.
  ProjectionCutH(region);
  ASSERT_EQ(CountAreaList(region->firstChild), 2);
  for (AreaRecord* a = region->firstChild; a; a = a->next) {
    EXPECT_EQ(a->top, 100);
    EXPECT_EQ(a->bottom, 149);
    // The merge keeps the first block of a column and absorbs the later one, so the surviving
    // pointers are a1 and b1.
    EXPECT_TRUE(a == a1 || a == b1);
    EXPECT_LE(a->right - a->left, 200);
  }
}

TEST_F(ProjectionCutsTest, SecondModeOneMakesOneRange) {
  CellLayoutMode = 1;
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  LineBlock(region, 100, 100, 299);
  LineBlock(region, 500, 100, 699);
  ProjectionCutH(region);
  ASSERT_EQ(CountAreaList(region->firstChild), 1);
  EXPECT_EQ(region->firstChild->left, 100);
  // The last character of the right block starts at 500 + 180 and is 18 wide, so the joined range
  // ends at 697.
  EXPECT_EQ(region->firstChild->right, 500 + 180 + 17);
}

TEST_F(ProjectionCutsTest, NarrowWeakRangeJoinsItsNeighbour) {
  // L1 100, L2 50, L3 33, L4 25, L24 4: a 40-wide range 20 before a wide one.
  std::vector<int32_t> copy(400, 0);
  for (int c = 10; c < 50; ++c) copy[static_cast<size_t>(c)] = 100;
  for (int c = 70; c < 300; ++c) copy[static_cast<size_t>(c)] = 100;
  int16_t starts[4] = {10, 70}, ends[4] = {49, 299};
  int k = 2;
  // The first range is 40 wide, under the minimum of 106, and 20 empty columns separate it from
  // the next, under the limit of 25. The ends are inclusive, so columns 10-49 match the loop that
  // stops before 50.
  RefineCutRanges(starts, ends, &k, copy.data(), 106, 33, 0, 399);
  ASSERT_EQ(k, 1);
  EXPECT_EQ(starts[0], 10);
  EXPECT_EQ(ends[0], 299);

  // Far enough apart (L4 or more) it stays.
  int16_t s2[4] = {10, 80}, e2[4] = {49, 299};
  // Now 30 empty columns lie between 49 and 80, which is over the limit of 25, so the narrow range
  // is kept although it is still under the minimum width.
  std::vector<int32_t> copy2(400, 0);
  for (int c = 10; c < 50; ++c) copy2[static_cast<size_t>(c)] = 100;
  for (int c = 80; c < 300; ++c) copy2[static_cast<size_t>(c)] = 100;
  k = 2;
  RefineCutRanges(s2, e2, &k, copy2.data(), 106, 33, 0, 399);
  EXPECT_EQ(k, 2);
}

}  // namespace

namespace {

TEST_F(ProjectionCutsTest, BlockReachingPastTheRegionDoesNotStallTheCut) {
  AreaRecord* region = MakeArea(0, 0, 999, 499);
  AreaRecord* inside = LineBlock(region, 100, 100, 299);
  // Its rows are 490-509 while the region ends at 499. The cut has to finish and leave both blocks
  // in the list.
  AreaRecord* past = LineBlock(region, 100, 490, 299);  // ends below the region
  ProjectionCutH(region);
  EXPECT_EQ(CountAreaList(region->firstChild), 2);
  EXPECT_EQ(inside->bottom, 119);
  EXPECT_EQ(past->top, 490);
}

}  // namespace
