/*
 * Builds a two-cell table by hand and checks that a cell block without contents shrinks to the box
 * of its own member, not to the enclosing white region. The blocks hang in the table's sub list,
 * the table in the page's, and ExtractTableContents works down from the page.
 */
#include <gtest/gtest.h>

#include "canvas.h"
#include "table_contents.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L12 8, L1 100.
class CellContentsTest : public TracingFixture {};

TEST_F(CellContentsTest, EmptyCellTakesItsOwnMemberBox) {
  Canvas c(160, 70);
  c.Frame(5, 5, 134, 54, 2).Fill(69, 5, 70, 54);
  Load(c.Page());
  ComponentNode* t = LabelPage().page->childHead;
  int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
  ComputeInkStatistics(t, &table, image, &ink, &fill, &lr, &run, &gap, edges);
  t->type = kTypeTable;
  std::vector<ComponentNode*> blocks;
  for (InnerRegion* r = t->memberHead; r; r = r->next) {
    ComponentNode* b = MakeNode(r->left, r->top - 3, r->right, r->bottom);  // reaches into the top rule
    b->type = kTypeUndetermined;
    // The cell's own member: the second box of a merged region, narrower than the region.
    InnerRegion* own = LayoutAllocTopArray<InnerRegion>(1);
    // The inset of 5 columns and 2 rows makes the two candidate boxes differ on each side, so
    // taking the region's box by mistake fails the checks below.
    own->left = static_cast<int16_t>(r->left + 5);
    own->right = static_cast<int16_t>(r->right - 5);
    own->top = static_cast<int16_t>(r->top + 2);
    own->bottom = static_cast<int16_t>(r->bottom - 2);
    own->width = static_cast<int16_t>(own->right - own->left + 1);
    own->height = static_cast<int16_t>(own->bottom - own->top + 1);
    b->memberHead = b->memberTail = own;
    // Both regions start on the same row, so appending by hand keeps the sub list in order of top.
    b->prev = t->subTail;
    if (t->subTail) {
      t->subTail->next = b;
    } else {
      t->subHead = b;
    }
    t->subTail = b;
    blocks.push_back(b);
  }
  ASSERT_EQ(blocks.size(), 2u);
  ComponentNode* page = MakeNode(0, 0, 199, 99);
  InsertNodeSorted(2, t, page);
  ExtractTableContents(page, image);
  for (ComponentNode* b : blocks) {
    EXPECT_EQ(b->type, kTypeCell);
    EXPECT_EQ(b->childHead, nullptr);
    EXPECT_EQ(b->left, b->memberHead->left);
    EXPECT_EQ(b->right, b->memberHead->right);
    // The top has to move down 5 rows: from 3 above the region to 2 below its start.
    EXPECT_EQ(b->top, b->memberHead->top);
    EXPECT_EQ(b->bottom, b->memberHead->bottom);
    // The width must be recomputed with the box, as the block was 10 columns wider before.
    EXPECT_EQ(b->width, b->right - b->left + 1);
  }
}

}  // namespace
