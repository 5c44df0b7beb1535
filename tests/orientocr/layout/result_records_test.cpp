/*
 * Checks that an area tree is flattened into a single array of linked result records, and that a
 * result rectangle is validated against its image. The tree tests build areas by hand with Line
 * and Sub, then let Flatten size the array with CountResultRecords and fill it with
 * FlattenAreaTree. Chain turns a list of sibling records into a list of type codes that can be
 * compared with a literal. The records link to one another by address, so their vector has to
 * outlive any pointer taken from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "result_records.h"

using namespace layouttest;

namespace {

class ResultRecordsTest : public ArenaFixture {};

// Edges are inclusive, so l = 0 and r = 100 give a width of 101. The area starts as a plain text
// line; tests that need another kind or a flag set it on the returned pointer.
AreaRecord* Line(AreaRecord* parent, int l, int t, int r, int b, int order = 0) {
  AreaRecord* a = AppendChildArea(parent);
  a->kind = kAreaTextLine;
  a->left = static_cast<int16_t>(l);
  a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r);
  a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1);
  a->height = static_cast<int16_t>(b - t + 1);
  a->order = static_cast<int16_t>(order);
  return a;
}

// Goes through AppendSubArea instead of AppendChildArea, because a parent keeps its text lines and
// its other areas in separate lists. The kind is an int so that a combination of rule bits can be
// passed.
AreaRecord* Sub(AreaRecord* parent, int kind, int l, int t, int r, int b) {
  AreaRecord* a = AppendSubArea(parent);
  a->kind = static_cast<uint16_t>(kind);
  a->left = static_cast<int16_t>(l);
  a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r);
  a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1);
  a->height = static_cast<int16_t>(b - t + 1);
  return a;
}

std::vector<LayoutResultRecord> Flatten(AreaRecord* root, int* code, int* count, LayoutRect rect = {0, 0, 1000, 1000}) {
  // The count is an upper bound: a duplicate aligned region is counted but gets no record, so the
  // number really written comes back separately through count.
  const int n = CountResultRecords(root);
  // The elements are value-initialised, so a slot that is never written can be recognised by its
  // null area.
  std::vector<LayoutResultRecord> records(static_cast<size_t>(n));
  *code = FlattenAreaTree(root, records.data(), n, count, &rect);
  // The records point at each other inside this buffer. Returning the local vector hands over the
  // same buffer, so the links stay valid; a copy would still point into the old one.
  return records;
}

// A null first gives an empty list, so a missing chain compares as unequal instead of crashing the
// test.
std::vector<int> Chain(const LayoutResultRecord* first) {
  std::vector<int> types;
  for (const LayoutResultRecord* r = first; r; r = r->nextSibling) types.push_back(r->type);
  return types;
}

TEST_F(ResultRecordsTest, RectangleChecksInOrder) {
  LayoutImageRecord image{nullptr, 100, 800, 600, 300};
  struct Case {
    LayoutImageRecord image;
    LayoutRect rect;
    int expected;
  } cases[] = {
      {image, {0, 0, 800, 600}, 7},  // y + height - 1 = 599 is fine, x edge 799 fine: rows 600 > height? no
      {image, {0, 0, 801, 600}, 0},
      {{nullptr, -1, 800, 600, 300}, {0, 0, 10, 10}, 1},
      {image, {-1, 0, 10, 10}, 2},
      {image, {0, 0, 0, -5}, 3},
      {image, {801, 0, 1, 1}, 4},
      {image, {0, 601, 1, 1}, 5},
      {image, {800, 0, 2, 1}, 6},
      {image, {800, 0, 1, 1}, 0},
      {image, {0, 0, 1, 602}, 7},
      {{nullptr, 100, 800, 600, 0}, {0, 0, 10, 10}, 8},
  };
  // The far edge is start + size - 1 and may equal the image size. 602 rows from 0 end at 601,
  // past 600, and give 7; 801 by 601 ends at 800 and 600 and passes.
  cases[0].rect = {0, 0, 800, 602};
  cases[1].rect = {0, 0, 801, 601};
  for (const auto& c : cases)
    EXPECT_EQ(CheckResultRect(&c.image, &c.rect), c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width;
}

TEST_F(ResultRecordsTest, OneRuleGivesTheRootAndARuleBlock) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  root->order = 3;
  Sub(root, kAreaHorizontalRule, 10, 10, 500, 12);
  int code = -1, count = 0;
  // The root record takes its box from this rectangle and not from the root area: right is 5 + 900
  // - 1 = 904 and bottom is 6 + 800 - 1 = 805. The order value does come from the root area.
  auto records = Flatten(root, &code, &count, {5, 6, 900, 800});
  ASSERT_EQ(code, 0);
  ASSERT_EQ(count, 2);
  const LayoutResultRecord& r0 = records[0];
  EXPECT_EQ(r0.type, kResultRoot);
  EXPECT_EQ(r0.left, 5);
  EXPECT_EQ(r0.right, 904);
  EXPECT_EQ(r0.bottom, 805);
  EXPECT_EQ(r0.order, 3);
  // next follows the array and firstBlock starts the chain of blocks below the root. They meet
  // here because the rule is the sole record after the root.
  EXPECT_EQ(r0.next, &records[1]);
  EXPECT_EQ(r0.firstBlock, &records[1]);
  EXPECT_EQ(r0.firstLine, nullptr);
  EXPECT_EQ(records[1].type, kResultHorizontalRule);
  EXPECT_EQ(records[1].parent, &records[0]);
  EXPECT_EQ(records[1].serial, 1);
  EXPECT_EQ(records[1].next, nullptr);

  AreaRecord* root2 = MakeArea(0, 0, 999, 999);
  // With both rule bits set, the vertical one decides the type.
  Sub(root2, kAreaVerticalRule | kAreaHorizontalRule, 10, 10, 12, 500);
  records = Flatten(root2, &code, &count);
  EXPECT_EQ(records[1].type, kResultVerticalRule);
}

TEST_F(ResultRecordsTest, TableLinesChainUnderTheTableAndItsSubAreasAreLeftOut) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  Line(root, 0, 0, 100, 10);
  AreaRecord* table = Sub(root, kAreaTable, 0, 100, 500, 400);
  Line(table, 10, 110, 50, 120)->flags = kAreaRuledLine;
  Line(table, 60, 110, 90, 120)->flags = kAreaMergedCell;
  Line(table, 60, 130, 90, 140)->kind = kAreaTextInFigure;
  Sub(table, kAreaCell, 10, 110, 200, 200);
  Sub(root, kAreaNonText, 600, 600, 700, 700);
  Sub(root, kAreaTextInFigure, 600, 800, 700, 900);  // no record, nothing below it

  // Root, its line, the table, the three table lines and the non-text area make 7. The cell inside
  // the table and the text-in-figure sub-area of the root add nothing.
  EXPECT_EQ(CountResultRecords(root), 7);
  int code = -1, count = 0;
  auto records = Flatten(root, &code, &count);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(count, 7);
  EXPECT_EQ(Chain(records[0].firstLine), (std::vector<int>{1}));
  EXPECT_EQ(Chain(records[0].firstBlock), (std::vector<int>{41, 22}));
  const LayoutResultRecord* t = records[0].firstBlock;
  // In the order of insertion, the ruled-line flag gives 82, the merged-cell flag 43 and the
  // text-in-figure kind 81. That kind does yield a record here, as a line of a table.
  EXPECT_EQ(Chain(t->firstLine), (std::vector<int>{82, 43, 81}));
  EXPECT_EQ(t->firstBlock, nullptr);
  EXPECT_EQ(t->firstLine->parent, t);
  EXPECT_EQ(t->firstLine->nextSibling->prevSibling, t->firstLine);
  // Array order is depth first, serials count up.
  for (int i = 0; i < count; ++i) EXPECT_EQ(records[static_cast<size_t>(i)].serial, i);
}

TEST_F(ResultRecordsTest, CellContentsContinueTheContainersChains) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  AreaRecord* group = Sub(root, kAreaCellGroup, 0, 0, 500, 500);
  Line(group, 0, 0, 10, 10);
  Line(group, 0, 20, 10, 30);
  AreaRecord* cell = Sub(group, kAreaCell, 100, 100, 200, 200);
  Line(cell, 100, 100, 150, 110);
  Sub(cell, kAreaHorizontalRule, 100, 150, 200, 152);

  int code = -1, count = 0;
  auto records = Flatten(root, &code, &count);
  ASSERT_EQ(code, 0);
  // Root, group, the group's two lines, the cell's line and the cell's rule. The cell itself gets
  // no record, so its contents have to hang on the group.
  EXPECT_EQ(count, 6);
  const LayoutResultRecord* g = records[0].firstBlock;
  ASSERT_EQ(g->type, kResultCellGroup);
  // The cell's line follows the group's lines; its rule continues the
  // group's block chain (empty so far).
  EXPECT_EQ(Chain(g->firstLine), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Chain(g->firstBlock), (std::vector<int>{32}));
  // Sub-areas of a group continue its line chain.
  AreaRecord* root2 = MakeArea(0, 0, 999, 999);
  AreaRecord* group2 = Sub(root2, kAreaCellGroup, 0, 0, 500, 500);
  Line(group2, 0, 0, 10, 10);
  // Placed directly in the group, a rule joins the line chain, whereas the rule inside the cell
  // above went to the block chain.
  Sub(group2, kAreaHorizontalRule, 100, 150, 200, 152);
  Sub(group2, kAreaVerticalRule, 100, 150, 102, 200);
  records = Flatten(root2, &code, &count);
  EXPECT_EQ(Chain(records[0].firstBlock->firstLine), (std::vector<int>{1, 32, 31}));
}

TEST_F(ResultRecordsTest, DuplicateAlignedRegionAddsNoRecordAndKeepsTheChains) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  AreaRecord* outer = Sub(root, kAreaTextRegion, 0, 0, 500, 500);
  outer->flags = kAreaAlignedText;
  Line(outer, 0, 0, 100, 10);
  AreaRecord* inner = Sub(outer, kAreaTextRegion, 0, 0, 500, 500);
  inner->flags = kAreaAlignedText;
  // The inner region's box equals the record written last only when the
  // outer region is last; here the outer's line was written after it.
  int code = -1, count = 0;
  auto records = Flatten(root, &code, &count);
  // Root, outer region, its line and the inner region: the line's record lies between the two
  // equal boxes, so the inner region is not dropped.
  EXPECT_EQ(count, 4);

  AreaRecord* root2 = MakeArea(0, 0, 999, 999);
  AreaRecord* outer2 = Sub(root2, kAreaTextRegion, 0, 0, 500, 500);
  outer2->flags = kAreaAlignedText;
  AreaRecord* inner2 = Sub(outer2, kAreaTextRegion, 0, 0, 500, 500);
  inner2->flags = kAreaAlignedText;
  Line(inner2, 0, 0, 100, 10);
  Line(inner2, 0, 20, 100, 30);
  // Counting does not look for duplicates: root, two regions and two lines make 5, while
  // flattening writes 4.
  EXPECT_EQ(CountResultRecords(root2), 5);
  records = Flatten(root2, &code, &count);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(count, 4);
  const LayoutResultRecord* o = records[0].firstBlock;
  EXPECT_EQ(o->type, kResultAlignedRegion);
  // The lines of the dropped inner region are chained under the outer one, so no text is lost with
  // the duplicate.
  EXPECT_EQ(Chain(o->firstLine), (std::vector<int>{1, 1}));
  EXPECT_EQ(records[4].area, nullptr);  // the counted slot that stays empty
  EXPECT_EQ(records[3].next, nullptr);
}

TEST_F(ResultRecordsTest, SmallLinesInFiguresAndNestedFigureCodes) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  AreaRecord* fig = Sub(root, kAreaRegion, 0, 0, 199, 199);  // 200 x 200 < 3WH/10
  Line(fig, 0, 0, 9, 9)->flags = kAreaInside;                // 100 < 12000
  // 200 x 180 is 36000, above the limit of 12000, so the flag alone does not make it type 24.
  Line(fig, 0, 20, 199, 199)->flags = kAreaInside;           // too big
  Line(fig, 0, 0, 9, 9);                                     // no flag, parent not a cell
  AreaRecord* cell = Sub(fig, kAreaCell, 0, 0, 49, 49);      // P 2500 < WH/100: 7P/10 = 1750
  Line(cell, 0, 0, 9, 9);
  // 50 x 40 is 2000, above 1750, so it stays type 1. The 100-pixel line before it becomes 24
  // without any flag, because its parent is a cell.
  Line(cell, 0, 0, 49, 39);
  // Nesting changes the code: below a figure, a region becomes 54 and a text region 53, while a
  // text region directly under the root is kResultTextRegion.
  Sub(fig, kAreaRegion, 10, 10, 20, 20);
  Sub(fig, kAreaTextRegion, 30, 30, 40, 40);
  Sub(root, kAreaTextRegion, 300, 300, 400, 400);

  int code = -1, count = 0;
  auto records = Flatten(root, &code, &count);
  ASSERT_EQ(code, 0);
  const LayoutResultRecord* f = records[0].firstBlock;
  EXPECT_EQ(f->type, kResultFigure);
  EXPECT_EQ(Chain(f->firstLine), (std::vector<int>{24, 1, 1, 24, 1}));
  EXPECT_EQ(Chain(f->firstBlock), (std::vector<int>{54, 53}));
  EXPECT_EQ(f->nextSibling->type, kResultTextRegion);
}

TEST_F(ResultRecordsTest, FullArrayAndEmptyTree) {
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  Line(root, 0, 0, 10, 10);
  Line(root, 0, 20, 10, 30);
  // The tree needs three records, the root and two lines, so two slots force the array-full code.
  std::vector<LayoutResultRecord> records(2);
  LayoutRect rect{0, 0, 100, 100};
  int count = 9;
  EXPECT_EQ(FlattenAreaTree(root, records.data(), 2, &count, &rect), kResultArrayFull);

  AreaRecord* empty = MakeArea(0, 0, 999, 999);
  // This kind yields no record under the root. The count is then 1 for the root alone, which
  // flattening reports as nothing flattened.
  Sub(empty, kAreaTextInFigure, 0, 0, 10, 10);
  EXPECT_EQ(CountResultRecords(empty), 1);
  EXPECT_EQ(FlattenAreaTree(empty, records.data(), 2, &count, &rect), kResultNothingFlattened);
}

}  // namespace
