#include "stroke_figures.h"

#include <gtest/gtest.h>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, so strokes are thin up to W2 = 8 pixels.
class StrokeFiguresTest : public TracingFixture {
 protected:
  // A text block whose first sub node is the page's only component.
  ComponentNode* BlockAround(const Canvas& c) {
    Load(c.Page());
    ComponentNode* page = LabelPage().page;
    ComponentNode* n = page->childHead;
    EXPECT_EQ(n, page->childTail);
    UnlinkChildNode(n, page);
    ComponentNode* block = MakeNode(n->left, n->top, n->right, n->bottom);
    block->type = kTypeTextRegion;
    InsertNodeSorted(2, n, block);
    return block;
  }
};

// Ink runs of a rectangle outline (the white inside is not part of any run).
std::vector<std::vector<int>> BoxRuns(int left, int right, int rows, int t) {
  std::vector<std::vector<int>> out;
  for (int r = 0; r < rows; ++r) {
    if (r < t || r >= rows - t) {
      out.push_back({left, right});
    } else {
      out.push_back({left, left + t - 1, right - t + 1, right});
    }
  }
  return out;
}

TEST_F(StrokeFiguresTest, BoxAroundAWordTakesTheWordAsItsCell) {
  ComponentNode* block = MakeNode(10, 10, 69, 49);
  block->type = kTypeTextRegion;
  ComponentNode* box = MakeNode(10, 10, 69, 49);
  SetRuns(box, BoxRuns(10, 69, 40, 2));
  box->flags = kNodeRunsNormalised;
  InsertNodeSorted(2, box, block);
  ComponentNode* a = MakeNode(20, 20, 29, 34);
  ComponentNode* b = MakeNode(32, 20, 41, 34);
  InsertNodeSorted(1, a, block);
  InsertNodeSorted(1, b, block);
  const auto before = RunsOf(box);

  EraseThinStrokeRuns(block);
  EXPECT_TRUE(box->flags & kNodeNoBorderPieces);
  EXPECT_EQ(block->childHead, nullptr);
  EXPECT_EQ(ChildrenOf(box), (std::vector<ComponentNode*>{a, b}));
  EXPECT_EQ(a->cellNo, 1);
  EXPECT_EQ(b->cellNo, 1);
  EXPECT_EQ(box->cellCount, 1);
  ASSERT_NE(box->memberHead, nullptr);
  const InnerRegion* cell = box->memberHead;
  EXPECT_EQ(cell->next, nullptr);
  EXPECT_EQ(cell->regionNo, 1);
  EXPECT_EQ(cell->left, 11);
  EXPECT_EQ(cell->right, 68);
  EXPECT_EQ(cell->top, 11);
  EXPECT_EQ(cell->height, 38);
  EXPECT_EQ(cell->runStarts[5][0], 1);
  EXPECT_EQ(cell->runStarts[5][1], 11);
  EXPECT_EQ(cell->runEnds[5][1], 68);
  EXPECT_EQ(RunsOf(box), before);  // no run mark is left behind
  ExpectChildListSorted(box);
}

TEST_F(StrokeFiguresTest, OpenShapesOfStrokesAreFigures) {
  Canvas gate(60, 50);  // two legs under a bar
  gate.Fill(5, 5, 44, 6).Fill(5, 7, 6, 35).Fill(43, 7, 44, 35);
  Canvas corner(60, 50);  // a stroke standing on a bar
  corner.Fill(5, 5, 6, 30).Fill(5, 31, 40, 32);
  Canvas ibeam(60, 50);
  ibeam.Fill(5, 5, 30, 6).Fill(17, 7, 18, 30).Fill(5, 31, 30, 32);
  Canvas splitH(80, 60);  // two columns of two strokes joined by a bar in the middle
  splitH.Fill(5, 5, 6, 24).Fill(5, 27, 6, 46).Fill(40, 5, 41, 24).Fill(40, 27, 41, 46).Fill(7, 25, 39, 26);
  for (const Canvas* c : {&gate, &corner, &ibeam}) {
    ComponentNode* block = BlockAround(*c);
    NormalizeRuns(block->subHead);
    const auto before = RunsOf(block->subHead);
    EraseThinStrokeRuns(block);
    EXPECT_TRUE(block->subHead->flags & kNodeNoBorderPieces);
    EXPECT_EQ(block->subHead->memberHead, nullptr);  // only boxes take cells
    EXPECT_EQ(RunsOf(block->subHead), before);
  }
  // The split H is several components; as one element its runs are its ink.
  ComponentNode* block = MakeNode(0, 0, 79, 59);
  ComponentNode* h = NodeFromArt(splitH.art, 0, 0);
  InsertNodeSorted(2, h, block);
  EraseThinStrokeRuns(block);
  EXPECT_TRUE(h->flags & kNodeNoBorderPieces);
}

TEST_F(StrokeFiguresTest, StrokeLengthThreshold) {
  // A corner whose stroke spans rows r .. r + n - 1 above the bar.
  auto corner = [](int n) {
    Canvas c(60, 50);
    c.Fill(5, 5, 6, 5 + n - 1).Fill(5, 5 + n, 40, 5 + n + 1);
    return c;
  };
  ComponentNode* shortOne = BlockAround(corner(9));  // last row 8 = W2 rows below the first
  EraseThinStrokeRuns(shortOne);
  EXPECT_FALSE(shortOne->subHead->flags & kNodeNoBorderPieces);
  ComponentNode* longOne = BlockAround(corner(10));
  EraseThinStrokeRuns(longOne);
  EXPECT_TRUE(longOne->subHead->flags & kNodeNoBorderPieces);
}

TEST_F(StrokeFiguresTest, BlobsAndTooManyPiecesRuleOutEveryShape) {
  Canvas blob(60, 50);  // a gate with a filled block hanging on its bar
  blob.Fill(5, 5, 44, 6).Fill(5, 7, 6, 35).Fill(43, 7, 44, 35).Fill(20, 7, 29, 16);
  Canvas comb(80, 50);  // five teeth on one bar
  comb.Fill(5, 5, 70, 6);
  for (int x = 5; x <= 69; x += 16) comb.Fill(x, 7, x + 1, 30);
  for (const Canvas* c : {&blob, &comb}) {
    ComponentNode* block = BlockAround(*c);
    EraseThinStrokeRuns(block);
    EXPECT_FALSE(block->subHead->flags & kNodeNoBorderPieces);
  }
}

TEST_F(StrokeFiguresTest, ErasedRunsStayErased) {
  ComponentNode* block = MakeNode(10, 10, 69, 49);
  ComponentNode* box = MakeNode(10, 10, 69, 49);
  auto runs = BoxRuns(10, 69, 40, 2);
  runs[20] = {10, 11, 40, 40, 68, 69};  // a speck inside the box, erased below
  SetRuns(box, runs);
  box->runStarts[20][2] = static_cast<int16_t>(kRunErased | 40);
  box->flags = kNodeRunsNormalised;
  InsertNodeSorted(2, box, block);
  EraseThinStrokeRuns(block);
  EXPECT_EQ(box->runStarts[20][2], static_cast<int16_t>(kRunErased | 40));
}

}  // namespace
