#include "table_cells.h"

#include <gtest/gtest.h>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, R24 4, L12 8.
class TableCellsTest : public TracingFixture {
 protected:
  // The drawn grid as a table with its white regions as members.
  ComponentNode* Table(const Canvas& c) {
    Load(c.Page());
    page = LabelPage().page;
    RebuildNodeBuckets(page);
    ComponentNode* t = page->childHead;
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(t, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    int no = 0;
    for (InnerRegion* r = t->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
    t->cellCount = static_cast<int16_t>(no);
    t->type = kTypeTable;
    t->flags |= kNodeGridMark;
    MoveNodeBetweenLists(1, 2, t, page, page);
    return t;
  }
  ComponentNode* page = nullptr;
};

Canvas Grid2x1() {
  Canvas c(140, 60);
  c.Frame(5, 5, 124, 44, 2).Fill(64, 5, 65, 44);
  return c;
}

TEST_F(TableCellsTest, EmptyCellsTakeTheirRegionsBoxes) {
  ComponentNode* t = Table(Grid2x1());
  ASSERT_EQ(t->cellCount, 2);
  BuildTableCellBlocks(t, image);
  auto cells = SubsOf(t);
  ASSERT_EQ(cells.size(), 2u);
  InnerRegion* r = t->memberHead;
  for (size_t i = 0; i < cells.size(); ++i, r = r->next) {
    EXPECT_EQ(cells[i]->type, kTypeCell);
    EXPECT_EQ(cells[i]->seqNo, static_cast<int>(i) + 1);
    EXPECT_EQ(cells[i]->left, r->left);
    EXPECT_EQ(cells[i]->right, r->right);
    EXPECT_EQ(cells[i]->top, r->top);
    EXPECT_EQ(cells[i]->bottom, r->bottom);
    ASSERT_NE(cells[i]->memberHead, nullptr);
    EXPECT_EQ(cells[i]->memberHead->left, r->left);
  }
  EXPECT_EQ(t->childHead, nullptr);
}

TEST_F(TableCellsTest, CharactersGoToTheirCells) {
  Canvas c = Grid2x1();
  c.Fill(20, 20, 29, 31).Fill(80, 20, 89, 31);
  ComponentNode* t = Table(c);
  ComponentNode* a = MakeNode(22, 22, 31, 33);
  a->cellNo = 1;
  ComponentNode* b = MakeNode(82, 22, 91, 33);
  b->cellNo = 2;
  InsertNodeSorted(1, a, t);
  InsertNodeSorted(1, b, t);
  ComponentNode* undetermined = MakeNode(40, 22, 45, 30);
  undetermined->cellNo = 1;
  InsertNodeSorted(2, undetermined, t);
  BuildTableCellBlocks(t, image);
  auto cells = SubsOf(t);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(undetermined->type, kTypeCharacter);  // became a character of the table first
  EXPECT_EQ(ChildrenOf(cells[0]), (std::vector<ComponentNode*>{a, undetermined}));
  EXPECT_EQ(ChildrenOf(cells[1]), std::vector<ComponentNode*>{b});
  EXPECT_EQ(cells[0]->type, kTypeUndetermined);
  EXPECT_EQ(cells[1]->left, 82);
  EXPECT_EQ(cells[1]->right, 91);
  EXPECT_EQ(t->childHead, nullptr);
}

TEST_F(TableCellsTest, LooseWordsClusterUnlessARuleSeparatesThem) {
  Canvas c = Grid2x1();
  c.Fill(20, 20, 29, 31).Fill(40, 20, 49, 31).Fill(80, 20, 89, 31);
  ComponentNode* t = Table(c);
  for (int x : {22, 42, 82}) InsertNodeSorted(1, MakeNode(x, 22, x + 9, 33), page);
  RemoveMembersInsideFrame(page, nullptr, t, image);
  EXPECT_EQ(page->childHead, nullptr);
  auto subs = SubsOf(t);
  ASSERT_EQ(subs.size(), 2u);  // the table had no cells yet: only the clusters
  EXPECT_EQ(ChildrenOf(subs[0]).size(), 2u);
  EXPECT_EQ(subs[0]->left, 22);
  EXPECT_EQ(subs[0]->right, 51);
  EXPECT_EQ(ChildrenOf(subs[1]).size(), 1u);
  for (ComponentNode* cl : subs) {
    EXPECT_EQ(cl->type, kTypeCharacter);
    ASSERT_NE(cl->memberHead, nullptr);
    EXPECT_EQ(cl->memberHead->right2, -1);
  }
}

// Contents gathered from the group and from a wrapper group are moved into
// the table in (top, left) order, so the first cluster is the topmost word
// wherever it came from.
TEST_F(TableCellsTest, GatheredContentsAreMovedInOrder) {
  Canvas c = Grid2x1();
  c.Fill(20, 15, 29, 26).Fill(80, 25, 89, 36);
  ComponentNode* t = Table(c);
  ComponentNode* right = MakeNode(82, 27, 91, 38);
  ComponentNode* left = MakeNode(22, 17, 31, 28);
  InsertNodeSorted(1, right, page);
  ComponentNode* wrapper = MakeNode(20, 15, 35, 30);
  InsertNodeSorted(1, left, wrapper);
  InsertNodeSorted(2, wrapper, page);
  RemoveMembersInsideFrame(page, wrapper, t, image);
  auto subs = SubsOf(t);
  ASSERT_EQ(subs.size(), 2u);  // the rule between them keeps two clusters
  EXPECT_EQ(ChildrenOf(subs[0]), std::vector<ComponentNode*>{left});
  EXPECT_EQ(ChildrenOf(subs[1]), std::vector<ComponentNode*>{right});
}

TEST_F(TableCellsTest, StubOfTheFrameIsDropped) {
  ComponentNode* stub = MakeNode(50, 7, 51, 10);  // crosses the top row, 4 high
  EXPECT_EQ(IsFrameBorderPiece(stub, 7, 126, 7, 46), 1);
  ComponentNode* word = MakeNode(50, 20, 60, 30);
  EXPECT_EQ(IsFrameBorderPiece(word, 7, 126, 7, 46), 0);
  // A tall piece hanging from the top: rows below the first L24 are one narrow stroke.
  ComponentNode* hanging = MakeNode(50, 7, 51, 20);
  std::vector<std::vector<int>> rows(14, std::vector<int>{50, 51});
  SetRuns(hanging, rows);
  hanging->flags = kNodeRunsNormalised;
  EXPECT_EQ(IsFrameBorderPiece(hanging, 7, 126, 7, 46), 1);
}

}  // namespace
