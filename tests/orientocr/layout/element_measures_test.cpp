#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_measures.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class ElementMeasuresTest : public TracingFixture {};

std::vector<std::string> Ring(int w, int h, int t) {
  std::vector<std::string> art;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) row += (y < t || y >= h - t || x < t || x >= w - t) ? '#' : '.';
    art.push_back(row);
  }
  return art;
}

TEST_F(ElementMeasuresTest, RingProfilesComeFromTheOuterBoundary) {
  Load(Draw(Ring(8, 6, 1)));
  ComponentNode* ring = LabelPage().page->childHead;
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ComputeElementProfiles(ring), 6);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(ring->topProfile[c], 2);
    EXPECT_EQ(ring->bottomProfile[c], 7);
  }
  EXPECT_EQ(ComputeMaxRowSpan(ring), 8);
  // Cached: a second call does not look at the runs again.
  ring->runStarts[0][0] = 0;
  ring->runStarts[5][0] = 0;
  EXPECT_EQ(ComputeElementProfiles(ring), 6);
  EXPECT_EQ(ComputeMaxRowSpan(ring), 8);
}

TEST_F(ElementMeasuresTest, UncoveredColumnsFollowAStraightLine) {
  // Columns 10..19; rows 0..9. Columns 12..15 and 18..19 are covered by no run; 10 neither.
  ComponentNode* n = MakeNode(10, 0, 19, 9);
  SetRuns(n, {{11, 11}, {}, {16, 17}, {}, {}, {}, {}, {}, {}, {16, 16}});
  n->flags = kNodeRunsNormalised;
  EXPECT_EQ(ComputeElementProfiles(n), 8);  // column 16: rows 2..9
  const int16_t* t = n->topProfile;
  const int16_t* b = n->bottomProfile;
  EXPECT_EQ(t[0], 0);  // leading uncovered column: the first covered column's values
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(t[1], 0);
  // Stretch 12..15: column 12 takes top(11) = 0, then a line to bottom(16) = 9 at column 15.
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 3);
  EXPECT_EQ(b[4], 6);
  EXPECT_EQ(t[5], 9);
  // Trailing stretch 18..19: from top(17) = 2 to bottom(17) = 2.
  EXPECT_EQ(t[8], 2);
  EXPECT_EQ(b[9], 2);
}

TEST_F(ElementMeasuresTest, InkPercentCountsOnceAndCaches) {
  Load(Draw({"#####", "#...#", "#####"}));
  ComponentNode* ring = LabelPage().page->childHead;
  // The tracer counted the 12 contour pixels; the three hole pixels are white.
  EXPECT_EQ(ring->inkCount, 12);
  EXPECT_EQ(ComputeInkPercent(image, ring), 12 * 100 / 15);
  EXPECT_EQ(ComputeInkPercent(image, ring), 80);

  ComponentNode* bare = MakeNode(2, 2, 6, 4);  // no contour count: every pixel looked at
  SetRuns(bare, {{2, 6}, {2, 6}, {2, 6}});
  EXPECT_EQ(ComputeInkPercent(image, bare), 80);
  EXPECT_EQ(bare->inkCount, 12);
}

TEST_F(ElementMeasuresTest, RingAndMarginTestsStayInsideTheImage) {
  Load(Draw({"##......", "##......", "........", "....#...", "........"}), 0);
  ComponentNode* corner = MakeNode(0, 0, 1, 1);
  EXPECT_EQ(BoxRingIsEmpty(image, corner), 1);
  EXPECT_EQ(FewInkInMargin(image, corner, 3), 1);
  ComponentNode* near = MakeNode(2, 2, 3, 3);
  EXPECT_EQ(BoxRingIsEmpty(image, near), 0);  // the corner block and the dot touch its ring
  EXPECT_EQ(FewInkInMargin(image, near, 1), 0);  // two ink pixels in a margin of 1: not fewer than 2
  ComponentNode* edge = MakeNode(6, 3, 7, 4);
  EXPECT_EQ(FewInkInMargin(image, edge, 4), 1);
}

TEST_F(ElementMeasuresTest, NearlySquare) {
  const int cases[][3] = {{10, 10, 1}, {10, 13, 1}, {10, 14, 0}, {13, 10, 1}, {1, 1, 1}, {3, 4, 0}, {4, 5, 1}};
  for (const auto& c : cases) EXPECT_EQ(IsNearlySquare(MakeNode(0, 0, c[0] - 1, c[1] - 1)), c[2]) << c[0] << "x" << c[1];
}

TEST_F(ElementMeasuresTest, UndeterminedContents) {
  ComponentNode* parent = MakeNode(0, 0, 499, 499);
  ComponentNode* node = MakeNode(100, 100, 139, 139);  // 40 x 40: within 1/2 inch
  SetRuns(node, std::vector<std::vector<int>>(40, {100, 139}));
  node->flags = kNodeRunsNormalised;
  InsertNodeSorted(2, node, parent);
  EXPECT_EQ(ClassifyUndeterminedContents(node, parent, 0x8001, image), 0);  // nothing inside

  for (int i = 0; i < 8; ++i) InsertNodeSorted(1, MakeNode(105 + 4 * i, 110, 107 + 4 * i, 112), parent);
  EXPECT_EQ(ClassifyUndeterminedContents(node, parent, 0x8001, image), 3);  // many small marks

  ComponentNode* big = MakeNode(200, 200, 269, 269);  // larger than 1/2 inch
  SetRuns(big, std::vector<std::vector<int>>(70, {200, 269}));
  big->flags = kNodeRunsNormalised;
  InsertNodeSorted(2, big, parent);
  for (int i = 0; i < 8; ++i) InsertNodeSorted(1, MakeNode(205 + 4 * i, 210, 207 + 4 * i, 212), parent);
  EXPECT_EQ(ClassifyUndeterminedContents(big, parent, 0x8001, image), 1);

  // Three blocks of a masked type lying over the node: 1 at once.
  ComponentNode* lone = MakeNode(300, 300, 339, 339);
  InsertNodeSorted(2, lone, parent);
  for (int i = 0; i < 3; ++i) {
    ComponentNode* b = MakeNode(300, 300 + i, 339, 339);
    b->type = kTypeTextRegion;
    InsertNodeSorted(2, b, parent);
  }
  EXPECT_EQ(ClassifyUndeterminedContents(lone, parent, 0x8003, image), 1);
  EXPECT_EQ(ClassifyUndeterminedContents(lone, parent, 0x8001, image), 0);
}

TEST_F(ElementMeasuresTest, NeighbourBorderPiecesAlongWhiteSides) {
  std::vector<std::string> art(30, std::string(40, '.'));
  for (int y = 5; y <= 9; ++y)
    for (int x = 10; x <= 19; ++x) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
  art[20][9] = '#';  // stops the left column's white run below the block
  Load(Draw(art), 0);
  ComponentNode* group = MakeNode(0, 0, 39, 29);
  ComponentNode* block = MakeNode(10, 5, 19, 9);
  block->type = kTypeTextRegion;
  InsertNodeSorted(2, block, group);
  AddNeighbourBorderPieces(group, image);
  std::vector<std::vector<int>> got;
  for (BorderPiece* p = group->borderHead; p; p = p->next) got.push_back({p->kind, p->x1, p->x2, p->y1, p->y2});
  EXPECT_EQ(got, (std::vector<std::vector<int>>{
                     {1, 9, 9, 5, 19},    // left: down to the row above the ink at row 20
                     {1, 20, 20, 5, 29},  // right: down to the group's bottom
                     {0, 10, 39, 4, 4},   // above: right to the group's edge
                     {0, 10, 39, 10, 10},
                 }));

  ComponentNode* skip = MakeNode(0, 0, 39, 29);
  ComponentNode* marked = MakeNode(10, 5, 19, 9);
  marked->type = kTypeTextRegion;
  marked->flags = kNodeNoBorderPieces;
  InsertNodeSorted(2, marked, skip);
  AddNeighbourBorderPieces(skip, image);
  EXPECT_EQ(skip->borderHead, nullptr);
  MergeBorderPieces(skip);
  EXPECT_EQ(skip->borderHead, nullptr);
}

TEST_F(ElementMeasuresTest, StrokeBorderPieces) {
  // A vertical stroke 3 wide and 60 tall (L1 / 2 = 50) and a long row of 60.
  ComponentNode* block = MakeNode(0, 0, 59, 60);
  std::vector<std::vector<int>> rows;
  for (int r = 0; r < 60; ++r) rows.push_back({20, 22});
  rows.push_back({0, 59});
  SetRuns(block, rows);
  block->flags = kNodeRunsNormalised;
  ComponentNode* group = MakeNode(0, 0, 59, 60);
  AddStrokeBorderPieces(group, block);
  std::vector<std::vector<int>> got;
  for (BorderPiece* p = group->borderHead; p; p = p->next) got.push_back({p->kind, p->x1, p->x2, p->y1, p->y2});
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{1, 21, 21, 0, 60}, {0, 0, 59, 60, 60}}));
  for (int r = 0; r <= 60; ++r) EXPECT_GE(block->runStarts[r][1], 0);  // no mark left behind
}

struct PieceCase {
  std::vector<std::vector<int>> in;   // kind, x1, x2, y1, y2
  std::vector<std::vector<int>> out;
};

TEST_F(ElementMeasuresTest, MergeBorderPieces) {
  const PieceCase cases[] = {
      // Same row, touching: joined.
      {{{0, 0, 10, 5, 5}, {0, 11, 20, 5, 5}}, {{0, 0, 20, 5, 5}}},
      // Same row, a gap of two columns: kept apart.
      {{{0, 0, 10, 5, 5}, {0, 13, 20, 5, 5}}, {{0, 0, 10, 5, 5}, {0, 13, 20, 5, 5}}},
      // Next row, nearly the same span: joined, the lower row survives only as y2 (then reset to y1).
      {{{0, 0, 10, 5, 5}, {0, 2, 12, 6, 6}}, {{0, 0, 12, 5, 5}}},
      // Next row, ends too far apart (more than L24 = 4).
      {{{0, 0, 10, 5, 5}, {0, 0, 20, 6, 6}}, {{0, 0, 10, 5, 5}, {0, 0, 20, 6, 6}}},
      // Vertical pieces sorted by column and put after the horizontal ones.
      {{{1, 30, 30, 0, 9}, {0, 0, 9, 3, 3}, {1, 31, 31, 2, 11}, {1, 7, 7, 0, 4}},
       {{0, 0, 9, 3, 3}, {1, 7, 7, 0, 4}, {1, 30, 30, 0, 11}}},
  };
  for (const auto& c : cases) {
    ComponentNode* g = MakeNode(0, 0, 99, 99);
    for (const auto& p : c.in) AppendBorderPiece(p[1], p[2], p[3], p[4], p[0], g);
    MergeBorderPieces(g);
    std::vector<std::vector<int>> got;
    for (BorderPiece* p = g->borderHead; p; p = p->next) got.push_back({p->kind, p->x1, p->x2, p->y1, p->y2});
    EXPECT_EQ(got, c.out);
  }
}

std::vector<std::string> TextLineArt(bool solid) {
  // Six hollow letters 8 x 10, four apart, inside a frame.
  std::vector<std::string> art(150, std::string(220, '.'));
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 220; ++x)
      if (y < 2 || y >= 148 || x < 2 || x >= 218) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
  for (int i = 0; i < 6; ++i)
    for (int y = 70; y < 80; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool edge = y == 70 || y == 79 || x == 0 || x == 7;
        if (solid || edge) art[static_cast<size_t>(y)][static_cast<size_t>(40 + 12 * i + x)] = '#';
      }
  return art;
}

TEST_F(ElementMeasuresTest, TextLikeContentsOfAFrame) {
  for (bool solid : {false, true}) {
    CloseLayoutArena();
    OpenLayoutArena(16, 0, 0);
    Load(Draw(TextLineArt(solid)));
    ComponentNode* frame = LabelPage().page->childHead;
    ASSERT_NE(frame, nullptr);
    int16_t a, b, c, d, e;
    ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
    ASSERT_NE(frame->memberHead, nullptr);
    InnerRegion* region = frame->memberHead;
    LabelRegionComponents(frame, image, region, &table, edges);
    ASSERT_EQ(frame->childCount, 6);
    EXPECT_EQ(TestTextLikeContents(frame->childHead, nullptr, image, frame->height, frame->width, &table, edges),
              solid ? 0 : 1)
        << (solid ? "solid" : "hollow");
  }
}

TEST_F(ElementMeasuresTest, FrameTextCellsMakeATextRegion) {
  Load(Draw(TextLineArt(false)));
  ComponentNode* frame = LabelPage().page->childHead;
  frame->type = kTypeFigureRegion;
  int16_t a, b, c, d, e;
  ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
  InnerRegion* region = frame->memberHead;
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(ExtractFrameTextCells(frame, image, &table, edges), 0);
  EXPECT_EQ(frame->type, kTypeTextRegion);
  EXPECT_TRUE(frame->flags & kNodeHasSubBlocks);
  EXPECT_EQ(frame->cellCount, 1);
  EXPECT_EQ(frame->subHead, nullptr);
  EXPECT_EQ(frame->memberHead, region);
  EXPECT_EQ(region->regionNo, 1);
  ASSERT_EQ(frame->childCount, 6);
  for (ComponentNode* ch = frame->childHead; ch; ch = ch->next) {
    EXPECT_EQ(ch->type, kTypeCharacter);
    EXPECT_EQ(ch->cellNo, 1);
  }
}

TEST_F(ElementMeasuresTest, SolidBlobsInAFrameStayAFigure) {
  Load(Draw(TextLineArt(true)));
  ComponentNode* frame = LabelPage().page->childHead;
  frame->type = kTypeFigureRegion;
  int16_t a, b, c, d, e;
  ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
  ExtractFrameTextCells(frame, image, &table, edges);
  EXPECT_EQ(frame->type, kTypeFigureRegion);
  EXPECT_EQ(frame->memberHead, nullptr);
  EXPECT_EQ(frame->childCount, 0);
}

}  // namespace
