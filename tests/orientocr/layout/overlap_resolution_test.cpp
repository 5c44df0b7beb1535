#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "overlap_resolution.h"

using namespace layouttest;

namespace {

class OverlapResolutionTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
  }
};

// A horizontal block of one segment per row, each row one 100 x 20 component.
AreaRecord* Lines(AreaRecord* region, int left, int top, int rows, int pitch) {
  AreaRecord* a = AppendChildArea(region);
  a->kind = kAreaTextLine;
  a->direction = kDirectionHorizontal;
  for (int r = 0; r < rows; ++r) {
    ComponentNode* c = MakeNode(left, top + r * pitch, left + 99, top + r * pitch + 19);
    auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
    s->first = s->last = c;
    s->left = c->left, s->right = c->right, s->top = c->top, s->bottom = c->bottom;
    s->width = c->width, s->height = c->height;
    s->area = a;
    s->prev = a->lastSegment;
    if (a->lastSegment) a->lastSegment->next = s;
    else a->firstSegment = s;
    a->lastSegment = s;
    ++a->segmentCount;
  }
  RefreshLineArea(a);
  return a;
}

TEST_F(OverlapResolutionTest, OverlappingMultiLineBlockLeavesAsLines) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  AreaRecord* big = Lines(region, 100, 100, 3, 30);
  AreaRecord* other = Lines(region, 150, 150, 1, 30);
  SplitIntersectingBlocks(region);
  EXPECT_EQ(CountAreaList(region->firstChild), 4);
  EXPECT_EQ(big->segmentCount, 1);
  EXPECT_EQ(big->bottom, 119);
  EXPECT_EQ(other->segmentCount, 1);
  std::vector<int> tops;
  for (AreaRecord* a = region->firstChild; a; a = a->next) {
    EXPECT_EQ(a->segmentCount, 1);
    EXPECT_EQ(a->direction, kDirectionHorizontal);
    tops.push_back(a->top);
  }
  EXPECT_EQ(tops, (std::vector<int>{100, 150, 130, 160}));
  ExpectAreaTreeLinked(region);

  // Blocks apart are left alone.
  AreaRecord* apart = MakeArea(0, 0, 999, 999);
  Lines(apart, 100, 100, 3, 30);
  Lines(apart, 400, 100, 3, 30);
  SplitIntersectingBlocks(apart);
  EXPECT_EQ(CountAreaList(apart->firstChild), 2);
}

TEST_F(OverlapResolutionTest, BorderPiecesBetweenBlocks) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  ComponentNode* node = MakeNode(0, 0, 999, 999);
  region->firstComponent = region->lastComponent = node;
  AreaRecord* a = MakeArea(100, 100, 199, 199);
  AreaRecord* b = MakeArea(300, 120, 399, 219);
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region), 0);
  AppendBorderPiece(250, 251, 90, 230, kPieceVertical, node);
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region), 1);
  EXPECT_EQ(BorderPieceSeparates(1, b, a, region), 1);
  EXPECT_EQ(BorderPieceSeparates(0, a, b, region), 0);
  // A piece too short to cover both blocks' rows does not separate.
  AreaRecord* region2 = MakeArea(0, 0, 999, 999);
  ComponentNode* node2 = MakeNode(0, 0, 999, 999);
  region2->firstComponent = region2->lastComponent = node2;
  AppendBorderPiece(250, 251, 110, 230, kPieceVertical, node2);
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region2), 0);
  // Horizontal twin.
  AreaRecord* c = MakeArea(100, 300, 199, 399);
  AppendBorderPiece(90, 210, 250, 251, kPieceHorizontal, node2);
  EXPECT_EQ(BorderPieceSeparates(0, a, c, region2), 1);
}

}  // namespace
