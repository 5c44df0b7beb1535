/*
 * Checks how a traced block is judged to be a ruled table or a solid line, and how its white
 * regions are merged and split again. Drawn pages go through loading, labelling and ink
 * statistics, which leave the white regions as members of the block; the decisions then work on
 * those members. Where only the counts matter, the block and its regions are linked by hand
 * instead.
 */
#include "table_test.h"

#include <gtest/gtest.h>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L12 8, L6 16, L3 33.
class TableTestTest : public TracingFixture {
 protected:
  // The page's only component with its white regions traced as members.
  ComponentNode* Block(const Canvas& c) {
    // The order is fixed: labelling yields the component, and the ink statistics trace its white
    // regions into memberHead, so the regions can be counted only afterwards. The statistics come
    // back through out parameters, and the ink share has to be stored in the node here.
    Load(c.Page());
    ComponentNode* page = LabelPage().page;
    ComponentNode* n = page->childHead;
    EXPECT_EQ(n, page->childTail);
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(n, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    n->inkPercent = static_cast<uint8_t>(ink);
    n->cellCount = static_cast<int16_t>(CountRegionList(n->memberHead));
    return n;
  }
};

// Rules are t thick and start every cw or ch pixels from 5. Each one runs through the far corner,
// so the drawing is a single component. With 50, 30 and 2 the first cell is white from x 7 to 54
// and y 7 to 34, which is 48 x 28.
Canvas Grid(int cols, int rows, int cw, int ch, int t) {
  Canvas c(cols * cw + 20, rows * ch + 20);
  for (int i = 0; i <= cols; ++i) c.Fill(5 + i * cw, 5, 5 + i * cw + t - 1, 5 + rows * ch + t - 1);
  for (int j = 0; j <= rows; ++j) c.Fill(5, 5 + j * ch, 5 + cols * cw + t - 1, 5 + j * ch + t - 1);
  return c;
}

TEST_F(TableTestTest, RuledGridIsATable) {
  ComponentNode* b = Block(Grid(3, 3, 50, 30, 2));
  ASSERT_EQ(CountRegionList(b->memberHead), 9);
  EXPECT_GT(MemberInkPercent(b), 60);
  // Starting from another type shows that the decision itself sets kTypeTable.
  b->type = kTypeFrame;
  DecideTableBlock(b);
  EXPECT_EQ(b->type, kTypeTable);
  EXPECT_TRUE(b->flags & kNodeGridMark);
  EXPECT_EQ(CountRegionList(b->memberHead), 9);
}

TEST_F(TableTestTest, EmptyGridPassesTheGridTestAtOnce) {
  ComponentNode* b = Block(Grid(3, 3, 40, 40, 2));
  EXPECT_EQ(CountTableGridLines(b), 1);
  // Counted after the grid test, so the test must leave the nine members as they were.
  EXPECT_EQ(CountRegionList(b->memberHead), 9);
  EXPECT_EQ(OutlineFollowsMembers(b), 1);
}

TEST_F(TableTestTest, MergingKeepsTheAbsorbedRegionAsASubRegion) {
  ComponentNode* b = Block(Grid(2, 1, 40, 30, 2));
  InnerRegion* k = b->memberHead;
  InnerRegion* a = k->next;
  ASSERT_NE(a, nullptr);
  // Saved before the merge, because merging moves the runs of k into its first sub-region and
  // clears its own pointer. The region k stays in the list with the joint box, and expanding
  // brings the count back to two.
  const int16_t** kRuns = const_cast<const int16_t**>(k->runStarts);
  MergeInnerRegions(b, k, a);
  EXPECT_EQ(CountRegionList(b->memberHead), 1);
  EXPECT_EQ(b->memberTail, k);
  EXPECT_EQ(k->subCount, 2);
  EXPECT_EQ(k->subRegions[0]->runStarts, const_cast<int16_t**>(kRuns));
  EXPECT_EQ(k->runStarts, nullptr);
  EXPECT_EQ(k->left, std::min(k->subRegions[0]->left, k->subRegions[1]->left));
  EXPECT_EQ(k->right, std::max(k->subRegions[0]->right, k->subRegions[1]->right));
  EXPECT_EQ(k->width, k->right - k->left + 1);
  ExpandInnerSubRegions(b);
  EXPECT_EQ(CountRegionList(b->memberHead), 2);
}

TEST_F(TableTestTest, ConfirmingAGridTableCountsCellsWithContents) {
  struct Case {
    int bigCells, usedCells, expect;
  } cases[] = {{4, 1, 0}, {5, 2, 1}, {5, 1, 0}};
  // With five cells, one used cell is too few and two are enough; four cells with one used fail as
  // well.
  for (const Case& k : cases) {
    ComponentNode* b = MakeNode(0, 0, 499, 99);
    InnerRegion* prev = nullptr;
    for (int i = 0; i < k.bigCells; ++i) {
      InnerRegion* r = LayoutAllocTopArray<InnerRegion>(1);
      r->width = r->height = 20;
      r->regionNo = static_cast<int16_t>(i + 1);
      r->prev = prev;
      if (prev) {
        prev->next = r;
      } else {
        b->memberHead = r;
      }
      prev = r;
    }
    b->memberTail = prev;
    b->cellCount = static_cast<int16_t>(k.bigCells);
    for (int i = 0; i < k.usedCells; ++i) {
      ComponentNode* c = MakeNode(i * 30, 10, i * 30 + 9, 19);
      // Matches the regionNo given above, which also counts from 1.
      c->cellNo = static_cast<int16_t>(i + 1);
      InsertNodeSorted(1, c, b);
    }
    EXPECT_EQ(ConfirmGridTable(b), k.expect) << k.bigCells << " cells, " << k.usedCells << " used";
  }
}

TEST_F(TableTestTest, SolidLinesAreStraightInkyStrokes) {
  CurrentRun.params.AvgHeightT = 200;
  CurrentRun.params.AvgWidthT = 200;
  Canvas c(200, 40);
  c.Fill(5, 10, 184, 14);
  Load(c.Page());
  ComponentNode* bar = LabelPage().page->childHead;
  // Set by hand, as the ink statistics are not run in this test. The bar is 180 x 5.
  bar->inkPercent = 100;
  ClassifySolidLine(bar);
  EXPECT_EQ(bar->type, kTypeSolidWide);

  Canvas v(40, 200);
  v.Fill(10, 5, 14, 184);
  Load(v.Page());
  ComponentNode* col = LabelPage().page->childHead;
  col->inkPercent = 100;
  ClassifySolidLine(col);
  EXPECT_EQ(col->type, kTypeSolidTall);

  // Reset, so that the last check cannot pass or fail on the type left by the call before.
  col->type = kTypeUndetermined;
  col->inkPercent = 94;  // not examined
  ClassifySolidLine(col);
  EXPECT_EQ(col->type, kTypeUndetermined);
}

TEST_F(TableTestTest, ChordMidpointsWriteEveryInnerIndexOnce) {
  int16_t v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 80};
  int16_t out[9];
  // The values in v are 0 or more, so no midpoint can be -1 and an index that was skipped shows
  // up.
  std::fill(out, out + 9, int16_t{-1});
  ChordMidpoints(v, 0, 8, out);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[8], -1);
  for (int i = 1; i < 8; ++i) EXPECT_NE(out[i], -1) << i;
  // Halfway between the ends, (0 + 80) / 2; v[4] itself is 0.
  EXPECT_EQ(out[4], 40);
}

}  // namespace
