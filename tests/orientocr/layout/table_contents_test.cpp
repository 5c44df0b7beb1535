#include "table_contents.h"

#include <gtest/gtest.h>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L12 8, L1 100.
class TableContentsTest : public TracingFixture {
 protected:
  // A 2 x 1 grid traced, with its regions as members and one cell block per region.
  ComponentNode* Table(const Canvas& c) {
    Load(c.Page());
    ComponentNode* page = LabelPage().page;
    ComponentNode* t = page->childHead;
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(t, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    t->type = kTypeTable;
    for (InnerRegion* r = t->memberHead; r; r = r->next) {
      ComponentNode* b = MakeNode(r->left, r->top - 3, r->right, r->bottom);  // reaches into the top rule
      b->type = kTypeUndetermined;
      b->memberHead = b->memberTail = r;
      b->prev = t->subTail;
      if (t->subTail) {
        t->subTail->next = b;
      } else {
        t->subHead = b;
      }
      t->subTail = b;
    }
    return t;
  }
};

Canvas Grid2x1() {
  Canvas c(160, 70);
  c.Frame(5, 5, 134, 54, 2).Fill(69, 5, 70, 54);
  return c;
}

TEST_F(TableContentsTest, RulingAroundACellBecomesNoContent) {
  ComponentNode* t = Table(Grid2x1());
  ComponentNode* cell1 = t->subHead;
  ComponentNode* cell2 = cell1->next;
  ComponentNode* word = MakeNode(30, 25, 39, 37);
  InsertNodeSorted(1, word, cell1);
  ComponentNode* page = MakeNode(0, 0, 199, 99);
  InsertNodeSorted(2, t, page);
  ExtractTableContents(page, image);
  EXPECT_EQ(CellCharHeight, 12);  // the first height whose band of three holds the child's 13
  EXPECT_EQ(ChildrenOf(cell1), std::vector<ComponentNode*>{word});
  EXPECT_EQ(cell1->left, 30);
  EXPECT_EQ(cell1->bottom, 37);
  EXPECT_EQ(cell1->type, kTypeUndetermined);
  // Nothing but ruling in the second block: an empty cell with its region's box.
  EXPECT_EQ(cell2->childHead, nullptr);
  EXPECT_EQ(cell2->type, kTypeCell);
  EXPECT_EQ(cell2->left, t->memberHead->next->left);
  EXPECT_EQ(cell2->right, t->memberHead->next->right);
  EXPECT_EQ(t->type, kTypeTable);
}

TEST_F(TableContentsTest, LongThinRulingIsRemovedBeforeThePieces) {
  // The rule across the top is longer than 3 x CellCharHeight (3 x L24 here) and
  // at most L24 thick in every column: it leaves no piece, not even a border piece.
  LayoutOptions = kOptExtraRegionTests;
  ComponentNode* t = Table(Grid2x1());
  ComponentNode* cell2 = t->subHead->next;
  ExtractTableCellContents(t, image);
  EXPECT_EQ(CellCharHeight, Params().L24);
  EXPECT_EQ(cell2->borderHead, nullptr);
  EXPECT_EQ(cell2->childHead, nullptr);
  EXPECT_EQ(cell2->type, kTypeCell);
  LayoutOptions = 0;
}

TEST_F(TableContentsTest, TableLosingItsLastRegionToARuledBandIsText) {
  ComponentNode* page = MakeNode(0, 0, 299, 299);
  ComponentNode* t = MakeNode(10, 10, 209, 39);  // outline rows are full width: ink 100 per row
  std::vector<std::vector<int>> rows(30, std::vector<int>{10, 209});
  SetRuns(t, rows);
  t->flags = kNodeRunsNormalised;
  t->type = kTypeTable;
  InnerRegion* r = LayoutAllocTopArray<InnerRegion>(1);
  r->left = 20;
  r->right = 69;
  r->top = 12;
  r->bottom = 37;
  r->width = 50;
  r->height = 26;
  t->memberHead = t->memberTail = r;
  ComponentNode* b = MakeNode(20, 12, 69, 37);
  b->memberHead = b->memberTail = r;
  t->subHead = t->subTail = b;
  InsertNodeSorted(2, t, page);
  ExtractTableContents(page, image);
  EXPECT_EQ(t->memberHead, nullptr);
  EXPECT_EQ(t->subHead, nullptr);
  EXPECT_EQ(t->type, kTypeTextRegion);
}

TEST_F(TableContentsTest, CharacterHeightIsTheDensestHeightBand) {
  ComponentNode* t = MakeNode(0, 0, 199, 99);
  EXPECT_EQ(TableCharHeight(t), Params().L24);  // no children at all
  ComponentNode* cell = MakeNode(0, 0, 99, 99);
  t->subHead = t->subTail = cell;
  for (int h : {12, 13, 13, 14, 30}) InsertNodeSorted(1, MakeNode(0, 0, 5, h - 1), cell);
  EXPECT_EQ(TableCharHeight(t), 13);
}

TEST_F(TableContentsTest, PiecesAreEightConnected) {
  ComponentNode* b = MakeNode(0, 0, 20, 3);
  SetRuns(b, {{0, 2, 10, 12}, {3, 4}, {}, {10, 11}});
  b->flags = kNodeRunsNormalised;
  auto pieces = SplitRunsIntoPieces(b);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(RunsOf(pieces[0]), (std::vector<std::vector<int>>{{0, 2}, {3, 4}}));  // diagonal touch
  EXPECT_EQ(pieces[1]->left, 10);
  EXPECT_EQ(pieces[1]->height, 1);
  EXPECT_EQ(pieces[2]->top, 3);
  EXPECT_EQ(b->runStarts, nullptr);
}

}  // namespace
