#include <gtest/gtest.h>

#include "canvas.h"
#include "table_cells.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4.
class TableClusterTest : public TracingFixture {
 protected:
  ComponentNode* Table(const Canvas& c) {
    Load(c.Page());
    page = LabelPage().page;
    RebuildNodeBuckets(page);
    ComponentNode* t = page->childHead;
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(t, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    t->cellCount = static_cast<int16_t>(CountRegionList(t->memberHead));
    t->type = kTypeTable;
    t->flags |= kNodeGridMark;
    MoveNodeBetweenLists(1, 2, t, page, page);
    return t;
  }
  ComponentNode* page = nullptr;
};

TEST_F(TableClusterTest, OnlyTheTablesOwnRulesKeepLooseWordsApart) {
  // Two cells; in the left one a mark lies between two loose words. It is
  // not the table's ink, so the words still form one cluster; the word in
  // the right cell lies beyond the table's middle rule.
  Canvas c(140, 60);
  c.Frame(5, 5, 124, 44, 2).Fill(64, 5, 65, 44);
  c.Fill(20, 20, 27, 31).Fill(31, 24, 34, 27).Fill(40, 20, 49, 31).Fill(80, 20, 89, 31);
  ComponentNode* t = Table(c);
  ASSERT_EQ(t->cellCount, 2);
  for (int x : {20, 40, 80}) InsertNodeSorted(1, MakeNode(x + 2, 22, x + 11, 33), page);
  RemoveMembersInsideFrame(page, nullptr, t, image);
  auto subs = SubsOf(t);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(ChildrenOf(subs[0]).size(), 2u);
  EXPECT_EQ(subs[0]->left, 22);
  EXPECT_EQ(subs[0]->right, 51);
  EXPECT_EQ(ChildrenOf(subs[1]).size(), 1u);
  EXPECT_EQ(subs[1]->left, 82);
}

}  // namespace
