/*
 * Builds small ruled tables by hand in arena memory and checks the grid that the table analysis
 * derives from them. Each content area carries the white box of its cell apart from the box of its
 * ink; inner grid positions come from the white boxes, and a cell record is then hung over the
 * contents. The tests read the results from the table's own fields, its list of cells and its list
 * of children. SortRuledLines runs after the analysis, on the rows and cells it has set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "table_contents.h"
#include "table_structure.h"

namespace orientocr::layout {
// The parameter type has to match the definition, since C++ linkage resolves the function by its
// signature.
void DropTinySegmentsFromCells(AreaRecord* table);
}

using namespace layouttest;

namespace {

class TableStructureTest : public ArenaFixture {};

// A content area of a ruled table: its cell's white box as the cell-content
// record and one line of one component.
AreaRecord* Content(AreaRecord* table, int l, int t, int r, int b, std::vector<int> ink) {
  // Appending makes the order of the calls the order of the child list, which lets the grid test
  // start from an unsorted table. The vector holds left, top, right and bottom and must have all
  // four.
  AreaRecord* a = AppendChildArea(table);
  a->kind = kAreaTextLine;
  auto* rec = static_cast<InnerRegion*>(LayoutAllocBottomZeroed(sizeof(InnerRegion)));
  rec->left = static_cast<int16_t>(l), rec->top = static_cast<int16_t>(t);
  rec->right = static_cast<int16_t>(r), rec->bottom = static_cast<int16_t>(b);
  rec->right2 = rec->right;
  rec->width = static_cast<int16_t>(r - l + 1), rec->height = static_cast<int16_t>(b - t + 1);
  a->cellRuns = rec;
  ComponentNode* c = MakeNode(ink[0], ink[1], ink[2], ink[3]);
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  s->first = s->last = c;
  s->left = c->left, s->right = c->right, s->top = c->top, s->bottom = c->bottom;
  s->width = c->width, s->height = c->height;
  s->area = a;
  a->firstSegment = a->lastSegment = s;
  a->segmentCount = 1;
  // The area's own box is that of the ink; the white box of the cell is kept only in cellRuns. The
  // dots test sees the area fall back from the one to the other.
  a->left = c->left, a->right = c->right, a->top = c->top, a->bottom = c->bottom;
  a->width = c->width, a->height = c->height;
  return a;
}

TEST_F(TableStructureTest, GridAndCellsOfATwoByTwoRuledTable) {
  CellCharHeight = 20;
  AreaRecord* table = MakeArea(0, 0, 299, 199);
  table->kind = kAreaTable;
  // Listed column-major on purpose.
  AreaRecord* a = Content(table, 1, 1, 149, 99, {20, 40, 80, 59});
  AreaRecord* c = Content(table, 1, 101, 149, 198, {20, 140, 80, 159});
  AreaRecord* b = Content(table, 151, 1, 298, 99, {170, 40, 230, 59});
  AreaRecord* d = Content(table, 151, 101, 298, 198, {170, 140, 230, 159});
  AnalyzeTableStructure(table);
  // meanSize holds the number of columns here and segmentCount the number of rows; the one-row
  // table further down, with 2 and 1, tells them apart.
  ASSERT_EQ(table->meanSize, 2);
  ASSERT_EQ(table->segmentCount, 2);
  // rowLeft holds x positions and colTop y positions. The outer entries are the table's edges, and
  // an inner one lies between neighbouring white boxes: 149 and 151 give 150, 99 and 101 give 100.
  EXPECT_EQ(table->rowLeft[0], 0);
  EXPECT_EQ(table->rowLeft[1], 150);
  EXPECT_EQ(table->rowLeft[2], 299);
  EXPECT_EQ(table->colTop[1], 100);
  EXPECT_EQ(table->colTop[2], 199);
  struct Expect {
    AreaRecord* area;
    int row, col;
  } expect[] = {{a, 1, 1}, {b, 1, 2}, {c, 2, 1}, {d, 2, 2}};
  for (const auto& e : expect) {
    ASSERT_NE(e.area->cells, nullptr);
    EXPECT_EQ(e.area->firstRow, e.row);
    EXPECT_EQ(e.area->firstColumn, e.col);
    const AreaRecord* cell = e.area->cells;
    EXPECT_EQ(cell->kind, kAreaCell);
    EXPECT_EQ(cell->skewOrBorders, 15);
    EXPECT_EQ(cell->firstRow, e.row);
    EXPECT_EQ(cell->lastColumn, e.col);
    // The white box moves from the content to its cell, so after the analysis it has to be reached
    // through cells.
    EXPECT_NE(cell->cellRuns, nullptr);
    EXPECT_EQ(e.area->cellRuns, nullptr);
    EXPECT_EQ(cell->firstChild, e.area);
  }
  // Every component is 20 high: the first height whose three bins hold them all.
  EXPECT_EQ(CellCharHeight, 19);

  SortRuledLines(table);
  std::vector<AreaRecord*> order;
  for (AreaRecord* x = table->firstChild; x; x = x->next) order.push_back(x);
  // The children were appended as a, c, b, d; sorting puts them row by row, and d becomes the
  // fourth.
  EXPECT_EQ(order, (std::vector<AreaRecord*>{a, b, c, d}));
  EXPECT_EQ(d->sequence, 4);
  int cells = 0;
  for (AreaRecord* x = table->cells; x; x = x->next) ++cells;
  EXPECT_EQ(cells, 4);
  EXPECT_EQ(table->cells->firstChild, a);
}

TEST_F(TableStructureTest, DotsOnlyContentBecomesAnEmptyCell) {
  AreaRecord* table = MakeArea(0, 0, 299, 199);
  table->kind = kAreaTable;
  AreaRecord* a = Content(table, 1, 1, 149, 99, {20, 40, 21, 41});  // 2 x 2 dot
  // No cell record and no segments: this one gets kAreaRuledLine, while an area with a cell record
  // but no segments gets kAreaMergedCell.
  AreaRecord* none = AppendChildArea(table);
  none->kind = kAreaTextLine;
  AreaRecord* bare = Content(table, 151, 1, 298, 99, {170, 40, 230, 59});
  bare->firstSegment = bare->lastSegment = nullptr;
  bare->segmentCount = 0;
  DropTinySegmentsFromCells(table);
  EXPECT_EQ(a->firstSegment, nullptr);
  EXPECT_TRUE(a->flags & kAreaMergedCell);
  EXPECT_EQ(a->left, 1);
  EXPECT_EQ(a->bottom, 99);
  EXPECT_TRUE(none->flags & kAreaRuledLine);
  EXPECT_TRUE(bare->flags & kAreaMergedCell);
}

TEST_F(TableStructureTest, ContentsOfOneGridCellShareOneCell) {
  CellCharHeight = 20;
  AreaRecord* table = MakeArea(0, 0, 299, 99);
  table->kind = kAreaTable;
  AreaRecord* a = Content(table, 1, 1, 149, 98, {20, 40, 50, 59});
  // Its white box equals that of a, so both fall into the same grid cell. The first area takes in
  // the second: its right edge grows from 50 to 100, and b becomes its next sibling.
  AreaRecord* a2 = Content(table, 1, 1, 149, 98, {60, 40, 100, 59});
  AreaRecord* b = Content(table, 151, 1, 298, 98, {170, 40, 230, 59});
  AnalyzeTableStructure(table);
  EXPECT_EQ(table->meanSize, 2);
  EXPECT_EQ(table->segmentCount, 1);
  int cells = 0;
  for (AreaRecord* x = table->cells; x; x = x->next) ++cells;
  EXPECT_EQ(cells, 2);
  EXPECT_EQ(table->firstChild, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->right, 100);
  EXPECT_NE(a2, nullptr);
}

}  // namespace
