/*
 * Checks three steps that repair a block layout: breaking up text blocks that overlap, deciding
 * whether a border piece stands between two blocks, and turning a lone vertical line to
 * horizontal. The tests build a small area tree by hand, run one layout function on its region and
 * read the changed records back. Lines builds a stack of one-component rows and VerticalLine
 * strings components down a single column. Neither builder sets the block's own box; both link the
 * segments first and then leave the box to RefreshLineArea.
 */
#include <gtest/gtest.h>

#include <utility>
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
    // The character size equals the 20-pixel row height used by Lines, and the next two values are
    // 1.5 and 2 times it. Change them together, or the expected splits no longer rest on
    // consistent sizes.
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
  // Rows are linked at the tail, so the segment list runs from top to bottom. With top 100, pitch
  // 30 and three rows the segments cover rows 100-119, 130-149 and 160-179.
  for (int r = 0; r < rows; ++r) {
    ComponentNode* c = MakeNode(left, top + r * pitch, left + 99, top + r * pitch + 19);
    // The next link is not set for the last row, so the list relies on the zeroed allocation to
    // end in null.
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

// The big block spans rows 100-179 and columns 100-199, the other one rows 150-169 and columns
// 150-249, so their boxes cross although one block has a line per row and the other a single line.
TEST_F(OverlapResolutionTest, OverlappingMultiLineBlockLeavesAsLines) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  AreaRecord* big = Lines(region, 100, 100, 3, 30);
  AreaRecord* other = Lines(region, 150, 150, 1, 30);
  SplitIntersectingBlocks(region);
  EXPECT_EQ(CountAreaList(region->firstChild), 4);
  // The original record survives and keeps its first line, rows 100-119; the other two lines move
  // to new records.
  EXPECT_EQ(big->segmentCount, 1);
  EXPECT_EQ(big->bottom, 119);
  EXPECT_EQ(other->segmentCount, 1);
  std::vector<int> tops;
  for (AreaRecord* a = region->firstChild; a; a = a->next) {
    EXPECT_EQ(a->segmentCount, 1);
    EXPECT_EQ(a->direction, kDirectionHorizontal);
    tops.push_back(a->top);
  }
  // The list order matters here: the two old blocks stay in front, then the split-off lines at 130
  // and 160 follow, so the tops are not sorted.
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
  // Without a border piece on the region's component there is nothing to separate the blocks.
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region), 0);
  // The piece lies in the gap between columns 199 and 300, and its rows 90-230 take in both
  // blocks, which together span rows 100-219.
  AppendBorderPiece(250, 251, 90, 230, kPieceVertical, node);
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region), 1);
  EXPECT_EQ(BorderPieceSeparates(1, b, a, region), 1);
  // With 0 the question is about blocks above and below one another, which a vertical piece does
  // not answer.
  EXPECT_EQ(BorderPieceSeparates(0, a, b, region), 0);
  // A piece too short to cover both blocks' rows does not separate.
  AreaRecord* region2 = MakeArea(0, 0, 999, 999);
  ComponentNode* node2 = MakeNode(0, 0, 999, 999);
  region2->firstComponent = region2->lastComponent = node2;
  // Starting at row 110 it misses the first ten rows of block a, which begins at 100.
  AppendBorderPiece(250, 251, 110, 230, kPieceVertical, node2);
  EXPECT_EQ(BorderPieceSeparates(1, a, b, region2), 0);
  // Horizontal twin.
  AreaRecord* c = MakeArea(100, 300, 199, 399);
  AppendBorderPiece(90, 210, 250, 251, kPieceHorizontal, node2);
  EXPECT_EQ(BorderPieceSeparates(0, a, c, region2), 1);
}

}  // namespace

namespace {

// A vertical block of one segment whose components are the given row spans,
// each 5 pixels wide at column `left`.
AreaRecord* VerticalLine(AreaRecord* region, int left, const std::vector<std::pair<int, int>>& rows) {
  AreaRecord* a = AppendChildArea(region);
  a->kind = kAreaTextLine;
  a->direction = kDirectionVertical;
  a->sequence = 1;
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  ComponentNode* prev = nullptr;
  for (const auto& [top, bottom] : rows) {
    ComponentNode* c = MakeNode(left, top, left + 4, bottom);
    c->prev = prev;
    if (prev) prev->next = c;
    else s->first = c;
    prev = c;
  }
  s->last = prev;
  s->left = static_cast<int16_t>(left);
  s->right = static_cast<int16_t>(left + 4);
  s->top = s->first->top;
  s->bottom = s->last->bottom;
  s->width = 5;
  s->height = static_cast<int16_t>(s->bottom - s->top + 1);
  s->area = a;
  a->firstSegment = a->lastSegment = s;
  a->segmentCount = 1;
  a->componentCount = static_cast<int16_t>(rows.size());
  RefreshLineArea(a);
  return a;
}

TEST_F(OverlapResolutionTest, LoneVerticalLineBesideHorizontalLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> chars;  // beside lines at rows 100-119, 130-149, 160-179
    int column;
    bool horizontal;
  };
  // The horizontal lines start at column 200. A line at column 150 ends at 154, close beside them;
  // one at column 420 starts 121 pixels past their right edge at 299.
  const Case cases[] = {
      {"one character beside each line", {{100, 119}, {130, 149}, {160, 179}}, 150, true},
      {"close gaps on a short line", {{100, 119}, {125, 135}}, 150, false},
      {"more than an inch away", {{100, 119}, {130, 149}, {160, 179}}, 420, false},
      // The second character starts on the first line's last row: it is the
      // next one to line up, and it is too tall for the second line.
      {"next character starts on the line's last row", {{100, 119}, {119, 170}}, 150, false},
      {"a tall last character is compared too", {{100, 119}, {120, 170}}, 150, false},
  };
  for (const Case& k : cases) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    Lines(region, 200, 100, 3, 30);
    AreaRecord* a = VerticalLine(region, k.column, k.chars);
    ReviseLoneVerticalLines(region);
    EXPECT_EQ(a->direction, k.horizontal ? kDirectionHorizontal : kDirectionVertical) << k.name;
    // Turning the block rebuilds its segments, so the test asks for at least one rather than a
    // fixed number.
    if (k.horizontal) { EXPECT_GE(a->segmentCount, 1) << k.name; }
  }
}

}  // namespace
