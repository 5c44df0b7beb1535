/*
 * Tests the steps that refine a table grid once its cells are known: dropping or merging
 * boundaries, splitting rows, cells and contents, filling uncovered positions and setting borders.
 * The fixture builds a table by hand from boundary positions, cells and content areas, then a test
 * runs one step and checks the result. Three structures must stay in agreement throughout: the
 * boundary arrays in the table record, the intervals in the grid, and the one-based spans in cells
 * and contents. The content areas of the table form one chain, in which each cell owns a stretch.
 * The last tests run the whole analysis on one table and the whole refinement on random ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "table_contents.h"
#include "table_grid.h"
#include "table_structure.h"

using namespace layouttest;

namespace {

// Left, top, right and bottom edges in pixels, both ends included.
struct Box {
  int l, t, r, b;
};

// A table whose grid is given by its boundaries; cells and their content
// areas are added in chain order. Lengths of 100 dpi: L24 4, L12 8, L6 16.
class GridCellsTest : public ArenaFixture {
 protected:
  AreaRecord* table = nullptr;
  TableGrid grid{};
  // Tail of the cell list being built. A test that builds several tables must set it back to null
  // before each one, or the first new cell is linked to the previous table and the new table has
  // no cell list.
  AreaRecord* lastCell = nullptr;

  // Starts a new table from its boundary positions, outer ones included, so n + 1 positions make n
  // columns or rows. In the table record rowLeft holds the column boundaries and colTop the row
  // boundaries, while meanSize and segmentCount hold the numbers of columns and rows. A test that
  // needs another CellCharHeight must set it after this call.
  void Grid(const std::vector<int>& colB, const std::vector<int>& rowB) {
    CellCharHeight = 10;
    table = MakeArea(colB.front(), rowB.front(), colB.back(), rowB.back());
    table->kind = kAreaTable;
    table->rowLeft = LayoutAllocShorts(colB.size(), 1);
    table->colTop = LayoutAllocShorts(rowB.size(), 1);
    for (size_t i = 0; i < colB.size(); ++i) table->rowLeft[i] = static_cast<int16_t>(colB[i]);
    for (size_t i = 0; i < rowB.size(); ++i) table->colTop[i] = static_cast<int16_t>(rowB[i]);
    table->meanSize = static_cast<int16_t>(colB.size() - 1);
    table->segmentCount = static_cast<int16_t>(rowB.size() - 1);
    grid = TableGrid{table, {}, {}, {}, {}};
    // Intervals leave out the boundary pixels themselves: boundaries 0, 100, 200 give 1..99 and
    // 101..199.
    for (size_t i = 1; i < colB.size(); ++i) grid.cols.push_back(GridInterval{colB[i - 1] + 1, colB[i] - 1});
    for (size_t i = 1; i < rowB.size(); ++i) grid.rows.push_back(GridInterval{rowB[i - 1] + 1, rowB[i] - 1});
  }

  // Rows and columns count from 1 and the last one is included, so a cell in a single position has
  // equal first and last values.
  static void Span(AreaRecord* a, int r0, int r1, int c0, int c1) {
    a->firstRow = static_cast<int16_t>(r0), a->lastRow = static_cast<int16_t>(r1);
    a->firstColumn = static_cast<int16_t>(c0), a->lastColumn = static_cast<int16_t>(c1);
  }

  static void SetBox(AreaRecord* a, Box b) {
    a->left = static_cast<int16_t>(b.l), a->top = static_cast<int16_t>(b.t);
    a->right = static_cast<int16_t>(b.r), a->bottom = static_cast<int16_t>(b.b);
    a->width = static_cast<int16_t>(b.r - b.l + 1), a->height = static_cast<int16_t>(b.b - b.t + 1);
  }

  // Appends a cell with its four border bits set. It has no contents yet; Content attaches them.
  // Passing real as false stores -1 in right2, the same mark that cells made by FillEmptyGridSlots
  // carry.
  AreaRecord* Cell(int r0, int r1, int c0, int c1, Box box, bool real = true) {
    AreaRecord* c = MakeArea(box.l, box.t, box.r, box.b);
    c->kind = kAreaCell;
    c->skewOrBorders = 15;
    c->parent = table;
    Span(c, r0, r1, c0, c1);
    auto* rec = static_cast<InnerRegion*>(LayoutAllocBottomZeroed(sizeof(InnerRegion)));
    rec->left = c->left, rec->right = c->right, rec->top = c->top, rec->bottom = c->bottom;
    rec->right2 = real ? rec->right : static_cast<int16_t>(-1);
    c->cellRuns = rec;
    c->prev = lastCell;
    if (lastCell) lastCell->next = c;
    else table->cells = c;
    lastCell = c;
    return c;
  }

  // A content area of the cell with one segment per line, one component per box.
  AreaRecord* Content(AreaRecord* cell, int r0, int r1, int c0, int c1, const std::vector<std::vector<Box>>& lines,
                      uint8_t flags = 0) {
    // New areas go to the end of the table's chain. Contents must therefore be added cell by cell,
    // in cell order, or a cell's stretch from firstChild to lastChild would take in areas of
    // another cell.
    AreaRecord* a = AppendChildArea(table);
    a->kind = kAreaTextLine;
    a->flags = flags;
    a->direction = kDirectionHorizontal;
    // In a content area this field points back to the owning cell, whereas in the table record it
    // heads the cell list.
    a->cells = cell;
    Span(a, r0, r1, c0, c1);
    bool first = true;
    for (const auto& line : lines) {
      LineSegment* s = nullptr;
      for (const Box& b : line) {
        ComponentNode* n = MakeNode(b.l, b.t, b.r, b.b);
        // The first box of a line creates the segment; later boxes are linked behind it and widen
        // its bounds.
        if (!s) {
          s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
          s->first = s->last = n;
          s->left = n->left, s->right = n->right, s->top = n->top, s->bottom = n->bottom;
        } else {
          s->last->next = n;
          n->prev = s->last;
          s->last = n;
          s->left = std::min(s->left, n->left), s->right = std::max(s->right, n->right);
          s->top = std::min(s->top, n->top), s->bottom = std::max(s->bottom, n->bottom);
        }
      }
      s->width = static_cast<int16_t>(s->right - s->left + 1);
      s->height = static_cast<int16_t>(s->bottom - s->top + 1);
      s->area = a;
      s->prev = a->lastSegment;
      if (a->lastSegment) a->lastSegment->next = s;
      else a->firstSegment = s;
      a->lastSegment = s;
      ++a->segmentCount;
      // The first line sets the area's box and later lines extend it. Starting from the union
      // instead would mix in the zero box of a fresh area.
      if (first) SetBox(a, Box{s->left, s->top, s->right, s->bottom});
      else SetBox(a, Box{std::min<int>(a->left, s->left), std::min<int>(a->top, s->top),
                         std::max<int>(a->right, s->right), std::max<int>(a->bottom, s->bottom)});
      first = false;
    }
    if (!cell->firstChild) cell->firstChild = a;
    cell->lastChild = a;
    return a;
  }

  // An empty content area covering the given box.
  AreaRecord* EmptyContent(AreaRecord* cell, int r0, int r1, int c0, int c1, Box box) {
    // Without lines nothing sets the box, so it is stored afterwards. The flag is what marks the
    // area as empty.
    AreaRecord* a = Content(cell, r0, r1, c0, c1, {}, kAreaMergedCell);
    SetBox(a, box);
    return a;
  }

  std::vector<AreaRecord*> CellList() const {
    std::vector<AreaRecord*> v;
    for (AreaRecord* c = table->cells; c; c = c->next) v.push_back(c);
    return v;
  }
  std::vector<AreaRecord*> Chain() const {
    std::vector<AreaRecord*> v;
    for (AreaRecord* a = table->firstChild; a; a = a->next) v.push_back(a);
    return v;
  }
  std::vector<int> ColBounds() const {
    // There is one more boundary than there are columns, hence the + 1.
    return std::vector<int>(table->rowLeft, table->rowLeft + table->meanSize + 1);
  }
  std::vector<int> RowBounds() const {
    return std::vector<int>(table->colTop, table->colTop + table->segmentCount + 1);
  }

  // Every cell's stretch is a run of the chain, the stretches in cell order
  // cover the chain, and every content area points back to its cell.
  void ExpectStretchesCoverChain() const {
    std::vector<AreaRecord*> joined;
    for (AreaRecord* c : CellList()) {
      // The next links run on into the following cell's areas, so the walk has to stop at
      // lastChild. If lastChild were wrong, the walk would take too many or too few areas and the
      // joined list would differ from the chain.
      for (AreaRecord* a = c->firstChild; a; a = a->next) {
        joined.push_back(a);
        EXPECT_EQ(a->cells, c);
        if (a == c->lastChild) break;
      }
    }
    EXPECT_EQ(joined, Chain());
    const std::vector<AreaRecord*> chain = Chain();
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i]->prev, i ? chain[i - 1] : nullptr);
      EXPECT_EQ(chain[i]->next, i + 1 < chain.size() ? chain[i + 1] : nullptr);
    }
    if (!chain.empty()) {
      EXPECT_EQ(table->lastChild, chain.back());
    }
  }
};

// L24 is 4 here. A top at 48 lies 2 above the boundary at 50 and may move, while 45 lies 5 above
// and stays. The move also needs content that starts below the boundary and a neighbour that still
// covers row 1. A moved cell starts at 51, just below the boundary; one whose top is already at 52
// keeps it and needs no neighbour.
TEST_F(GridCellsTest, CellBarelyInItsFirstRowStartsOneRowLowerWhenNeighboursCoverIt) {
  struct Case {
    const char* name;
    int top;         // the spanning cell's top (boundary below row 1 is 50)
    int contentTop;  // its content's top
    bool neighbour;  // a cell ending in row 1 over the same column
    int firstRow, newTop;
  } cases[] = {
      {"two pixels above, covered", 48, 60, true, 2, 51},
      {"no neighbour above", 48, 60, false, 1, 48},
      {"content reaches the first row", 48, 49, true, 1, 48},
      {"farther than L24 above", 45, 60, true, 1, 45},
      {"top already below the boundary", 52, 60, false, 2, 52},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    lastCell = nullptr;
    Grid({0, 100}, {0, 50, 100});
    if (k.neighbour) {
      AreaRecord* up = Cell(1, 1, 1, 1, Box{1, 1, 99, 47});
      Content(up, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
    }
    AreaRecord* x = Cell(1, 2, 1, 1, Box{1, k.top, 99, 99});
    // The content is always entered in row 2, even when its top is 49. That case still keeps the
    // cell in row 1, so the pixel position decides and not the span.
    Content(x, 2, 2, 1, 1, {{Box{10, k.contentTop, 40, k.contentTop + 10}}});
    ShrinkCellRowSpan(grid, x);
    EXPECT_EQ(x->firstRow, k.firstRow);
    EXPECT_EQ(x->top, k.newTop);
  }
}

TEST_F(GridCellsTest, ColumnBoundaryNoCellNeedsIsRemoved) {
  // One cell and its content span both columns: nothing ends at boundary 1.
  Grid({0, 100, 200}, {0, 50});
  AreaRecord* c = Cell(1, 1, 1, 2, Box{1, 1, 199, 49});
  AreaRecord* a = Content(c, 1, 1, 1, 2, {{Box{10, 10, 180, 20}}});
  RemoveUnusedColumnBoundaries(grid);
  EXPECT_EQ(table->meanSize, 1);
  EXPECT_EQ(ColBounds(), (std::vector<int>{0, 200}));
  ASSERT_EQ(grid.cols.size(), 1u);
  // The two intervals become one, from the start of the first to the end of the second, and column
  // numbers beyond the removed boundary drop by one.
  EXPECT_EQ(grid.cols[0].lo, 1);
  EXPECT_EQ(grid.cols[0].hi, 199);
  EXPECT_EQ(c->lastColumn, 1);
  EXPECT_EQ(a->lastColumn, 1);
}

// Cell a ends at boundary 1, so the boundary has a use. It survives when the next column is 100
// wide and goes when that column is only 10 wide, in which case b shrinks from two columns to one.
TEST_F(GridCellsTest, ColumnBoundaryWhereACellEndsStaysOnlyBeforeAWideColumn) {
  struct Case {
    int nextRight;  // right boundary of column 2
    int columns;
  } cases[] = {{200, 2}, {110, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.nextRight);
    lastCell = nullptr;
    Grid({0, 100, k.nextRight}, {0, 50, 100});
    AreaRecord* a = Cell(1, 1, 1, 1, Box{1, 1, 99, 49});
    Content(a, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
    AreaRecord* b = Cell(2, 2, 1, 2, Box{1, 51, k.nextRight - 1, 99});
    Content(b, 2, 2, 1, 2, {{Box{10, 60, k.nextRight - 5, 70}}});
    RemoveUnusedColumnBoundaries(grid);
    EXPECT_EQ(table->meanSize, k.columns);
    EXPECT_EQ(b->lastColumn, k.columns);
  }
}

TEST_F(GridCellsTest, ThinRowBetweenEndingAndStartingCellsCollapsesAtTheMidpoint) {
  // Row 2 (50..56) is 6 high: A ends there, B starts there, their contents
  // stay clear of it.
  Grid({0, 100}, {0, 50, 56, 100});
  AreaRecord* a = Cell(1, 2, 1, 1, Box{1, 1, 99, 52});
  AreaRecord* ac = Content(a, 1, 1, 1, 1, {{Box{10, 10, 40, 45}}});
  AreaRecord* b = Cell(2, 3, 1, 1, Box{1, 54, 99, 99});
  AreaRecord* bc = Content(b, 3, 3, 1, 1, {{Box{10, 60, 40, 90}}});
  MergeThinRows(grid);
  // The boundaries at 50 and 56 are replaced by their midpoint, 53. The intervals again stop one
  // pixel short of it, at 52 and 54.
  EXPECT_EQ(RowBounds(), (std::vector<int>{0, 53, 100}));
  ASSERT_EQ(grid.rows.size(), 2u);
  EXPECT_EQ(grid.rows[0].hi, 52);
  EXPECT_EQ(grid.rows[1].lo, 54);
  EXPECT_EQ(a->firstRow, 1);
  // A ended in the vanished row and falls back to row 1. B started there and now starts in row 2,
  // which is the former row 3.
  EXPECT_EQ(a->lastRow, 1);
  EXPECT_EQ(b->firstRow, 2);
  EXPECT_EQ(b->lastRow, 2);
  EXPECT_EQ(ac->lastRow, 1);
  EXPECT_EQ(bc->firstRow, 2);
}

TEST_F(GridCellsTest, ThinRowStaysWhenContentsOverlapIt) {
  Grid({0, 100}, {0, 50, 56, 100});
  AreaRecord* a = Cell(1, 2, 1, 1, Box{1, 1, 99, 55});
  // Both contents reach into the thin row, one down to 55 and the other from 51. No line through
  // the row would separate them, so the three rows must remain.
  Content(a, 1, 2, 1, 1, {{Box{10, 10, 40, 55}}});
  AreaRecord* b = Cell(2, 3, 1, 1, Box{1, 51, 99, 99});
  Content(b, 2, 3, 1, 1, {{Box{10, 51, 40, 90}}});
  MergeThinRows(grid);
  EXPECT_EQ(table->segmentCount, 3);
}

TEST_F(GridCellsTest, BlankGapSharedByThreeAreasSplitsTheRow) {
  for (int areas : {2, 3}) {
    SCOPED_TRACE(areas);
    lastCell = nullptr;
    Grid({0, 100, 200, 300}, {0, 200});
    std::vector<AreaRecord*> contents;
    // The first areas columns hold two lines, at 20..30 and 60..70, with a blank gap between them.
    // With areas at 2 the third column holds one solid block from 20 to 70, which closes the gap
    // there, and the row must stay whole.
    for (int i = 0; i < 3; ++i) {
      AreaRecord* c = Cell(1, 1, i + 1, i + 1, Box{100 * i + 1, 1, 100 * i + 99, 199});
      if (i < areas)
        contents.push_back(Content(c, 1, 1, i + 1, i + 1,
                                   {{Box{100 * i + 10, 20, 100 * i + 50, 30}}, {Box{100 * i + 10, 60, 100 * i + 50, 70}}}));
      else
        contents.push_back(Content(c, 1, 1, i + 1, i + 1, {{Box{100 * i + 10, 20, 100 * i + 50, 70}}}));
    }
    SplitRowsAtLineGaps(grid);
    if (areas == 2) {
      EXPECT_EQ(table->segmentCount, 1);
      continue;
    }
    // The new boundary lies one pixel above the lower lines, which start at 60.
    EXPECT_EQ(RowBounds(), (std::vector<int>{0, 59, 200}));
    ASSERT_EQ(grid.rows.size(), 2u);
    // Here the intervals follow the ink, not the boundary: the upper one ends at 30 with the upper
    // lines and the lower one starts at 60.
    EXPECT_EQ(grid.rows[0].hi, 30);
    EXPECT_EQ(grid.rows[1].lo, 60);
    for (AreaRecord* c : CellList()) {
      // The cells keep both rows; only their contents are cut.
      EXPECT_EQ(c->firstRow, 1);
      EXPECT_EQ(c->lastRow, 2);
      // Each two-line content area is cut at the new boundary.
      ASSERT_NE(c->firstChild, c->lastChild);
      EXPECT_EQ(c->firstChild->firstRow, 1);
      EXPECT_EQ(c->firstChild->lastRow, 1);
      EXPECT_EQ(c->firstChild->bottom, 30);
      EXPECT_EQ(c->lastChild->firstRow, 2);
      EXPECT_EQ(c->lastChild->top, 60);
      EXPECT_EQ(c->lastChild->segmentCount, 1);
    }
    ExpectStretchesCoverChain();
  }
}

TEST_F(GridCellsTest, UncoveredPositionGetsAnEmptyCell) {
  Grid({0, 100, 200}, {0, 50, 100});
  AreaRecord* a = Cell(1, 1, 1, 1, Box{1, 1, 99, 49});
  Content(a, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
  AreaRecord* b = Cell(1, 1, 2, 2, Box{101, 1, 199, 49});
  Content(b, 1, 1, 2, 2, {{Box{110, 10, 140, 20}}});
  AreaRecord* c = Cell(2, 2, 1, 1, Box{1, 51, 99, 99});
  Content(c, 2, 2, 1, 1, {{Box{10, 60, 40, 70}}});
  FillEmptyGridSlots(grid);
  const std::vector<AreaRecord*> cells = CellList();
  ASSERT_EQ(cells.size(), 4u);
  AreaRecord* e = cells[3];
  EXPECT_EQ(e->kind, kAreaCell);
  EXPECT_EQ(e->firstRow, 2);
  EXPECT_EQ(e->firstColumn, 2);
  // The box of the new cell comes from the grid lines around the position, one pixel inside each:
  // 100 + 1, 200 - 1, 50 + 1 and 100 - 1.
  EXPECT_EQ(e->left, 101);
  EXPECT_EQ(e->right, 199);
  EXPECT_EQ(e->top, 51);
  EXPECT_EQ(e->bottom, 99);
  EXPECT_EQ(e->skewOrBorders, 15);
  ASSERT_NE(e->cellRuns, nullptr);
  EXPECT_EQ(e->cellRuns->right2, -1);
  ASSERT_NE(e->firstChild, nullptr);
  // The filler cell also gets exactly one content area, flagged as empty. Without it the cell
  // would have no stretch, and code that walks the chain by cells would find nothing for it.
  EXPECT_EQ(e->firstChild, e->lastChild);
  EXPECT_TRUE(e->firstChild->flags & kAreaMergedCell);
  EXPECT_EQ(e->firstChild->cells, e);
  EXPECT_EQ(table->lastChild, e->firstChild);
  ExpectStretchesCoverChain();
}

TEST_F(GridCellsTest, NeighbouringEmptyPositionsJoinUnlessTheFrameSeparatesThem) {
  for (bool ruled : {false, true}) {
    SCOPED_TRACE(ruled);
    lastCell = nullptr;
    Grid({0, 100, 200}, {0, 50, 100});
    AreaRecord* a = Cell(1, 1, 1, 2, Box{1, 1, 199, 49});
    Content(a, 1, 1, 1, 2, {{Box{10, 10, 140, 20}}});
    if (ruled) {
      // The frame: a vertical stroke at x 100 through the whole table.
      ComponentNode* frame = MakeNode(0, 0, 200, 100);
      // The frame covers y 0 to 100 inclusive, so it needs 101 run lists, each with a run one
      // pixel wide at x 100.
      SetRuns(frame, std::vector<std::vector<int>>(101, std::vector<int>{100, 100}));
      table->firstComponent = frame;
    }
    FillEmptyGridSlots(grid);
    const std::vector<AreaRecord*> cells = CellList();
    ASSERT_EQ(cells.size(), ruled ? 3u : 2u);
    EXPECT_EQ(cells[1]->firstRow, 2);
    EXPECT_EQ(cells[1]->firstColumn, 1);
    // Row 2 is empty in both columns. Without a stroke the two positions become one cell over
    // columns 1 and 2; the stroke at their shared boundary keeps them as two cells.
    EXPECT_EQ(cells[1]->lastColumn, ruled ? 1 : 2);
  }
}

// Both cells are 10000 wide, so the shared width reads directly as a ratio. With q starting at
// 1999 they share 1999..9999, which is 8001 pixels and just over four fifths. Starting at 2000
// they share exactly 8000, which is not enough.
TEST_F(GridCellsTest, NestedCellsMergeAboveFourFifthsOverlap) {
  struct Case {
    int qLeft;
    bool merged;
  } cases[] = {{1999, true}, {2000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.qLeft);
    lastCell = nullptr;
    Grid({0, 10000, 20000}, {0, 100});
    AreaRecord* p = Cell(1, 1, 1, 1, Box{0, 1, 9999, 99});
    Content(p, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
    AreaRecord* q = Cell(1, 1, 1, 2, Box{k.qLeft, 1, k.qLeft + 9999, 99});
    q->skewOrBorders = 3;
    AreaRecord* qc = Content(q, 1, 1, 1, 2, {{Box{k.qLeft + 10, 10, k.qLeft + 40, 20}}});
    MergeNestedCells(grid);
    const std::vector<AreaRecord*> cells = CellList();
    ASSERT_EQ(cells.size(), k.merged ? 1u : 2u);
    if (!k.merged) continue;
    // The earlier cell survives. It grows to cover q and takes over q's contents at the end of its
    // own stretch.
    EXPECT_EQ(p->lastColumn, 2);
    EXPECT_EQ(p->right, k.qLeft + 9999);
    EXPECT_EQ(p->skewOrBorders, 3);  // q's span held p's
    EXPECT_EQ(p->lastChild, qc);
    ExpectStretchesCoverChain();
  }
}

TEST_F(GridCellsTest, SpanningCellSplitsAtARuledRowLine) {
  Grid({0, 100, 200}, {0, 50, 100});
  ComponentNode* frame = MakeNode(0, 0, 200, 100);
  table->firstComponent = frame;
  // The ruling lies on the boundary at y 50 but covers only column 1, where the spanning cell is.
  AppendBorderPiece(0, 99, 50, 50, kPieceRulingH, frame);
  AreaRecord* a = Cell(1, 2, 1, 1, Box{1, 1, 99, 99});
  AreaRecord* up = Content(a, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
  AreaRecord* down = Content(a, 2, 2, 1, 1, {{Box{10, 60, 40, 70}}});
  AreaRecord* b = Cell(1, 1, 2, 2, Box{101, 1, 199, 49});
  Content(b, 1, 1, 2, 2, {{Box{110, 10, 140, 20}}});
  AreaRecord* c = Cell(2, 2, 2, 2, Box{101, 51, 199, 99});
  Content(c, 2, 2, 2, 2, {{Box{110, 60, 140, 70}}});
  // The rule maps start empty and must be built from the frame before cells are split, because the
  // split looks for a ruled line there.
  BuildRuleMaps(grid);
  EXPECT_EQ(grid.HAt(1, 1), 1);
  SplitSpanningCells(grid);
  const std::vector<AreaRecord*> cells = CellList();
  ASSERT_EQ(cells.size(), 4u);
  // The lower part is inserted directly behind the upper one, before b. Its content already
  // follows the upper content in the chain, so any later place in the list would break the match
  // between cell order and chain order.
  AreaRecord* lower = cells[1];
  EXPECT_EQ(a->lastRow, 1);
  EXPECT_EQ(a->bottom, 50);
  // Each part loses one border bit: 15 - 1 is 14 for the upper part and 15 - 4 is 11 for the lower
  // one.
  EXPECT_EQ(a->skewOrBorders, 14);
  EXPECT_EQ(lower->kind, kAreaCell);
  EXPECT_EQ(lower->firstRow, 2);
  EXPECT_EQ(lower->top, 51);
  EXPECT_EQ(lower->bottom, 99);
  EXPECT_EQ(lower->skewOrBorders, 11);
  EXPECT_EQ(a->firstChild, up);
  EXPECT_EQ(a->lastChild, up);
  EXPECT_EQ(lower->firstChild, down);
  ExpectStretchesCoverChain();
}

TEST_F(GridCellsTest, ContentRunningAcrossABlankColumnGapIsCut) {
  Grid({0, 100, 200}, {0, 50});
  // Intervals may be narrower than the spacing of the boundaries. These leave x 81..119 blank, and
  // that is the gap at which the content has to be cut.
  grid.cols = {GridInterval{10, 80}, GridInterval{120, 190}};
  CellCharHeight = 12;
  AreaRecord* c = Cell(1, 1, 1, 2, Box{1, 1, 199, 49});
  // The line also has smaller gaps inside each column, such as 31..39. These must not cause a cut.
  AreaRecord* a = Content(c, 1, 1, 1, 2,
                          {{Box{10, 10, 30, 21}, Box{40, 10, 80, 21}, Box{120, 10, 150, 21}, Box{160, 10, 190, 21}}});
  SplitContentAcrossColumns(grid);
  // The original area keeps the right part and a new one for the left part is put before it. The
  // cell's firstChild therefore changes while lastChild stays.
  ASSERT_NE(c->firstChild, a);
  AreaRecord* left = c->firstChild;
  EXPECT_EQ(left->next, a);
  EXPECT_EQ(c->lastChild, a);
  EXPECT_EQ(left->firstColumn, 1);
  EXPECT_EQ(left->lastColumn, 1);
  EXPECT_EQ(left->left, 10);
  EXPECT_EQ(left->right, 80);
  EXPECT_EQ(a->firstColumn, 2);
  EXPECT_EQ(a->lastColumn, 2);
  EXPECT_EQ(a->left, 120);
  ExpectStretchesCoverChain();
}

TEST_F(GridCellsTest, NarrowStrokeInTheColumnGapBecomesAVerticalBorderPiece) {
  Grid({0, 100, 200}, {0, 50});
  grid.cols = {GridInterval{10, 80}, GridInterval{120, 190}};
  CellCharHeight = 12;
  ComponentNode* frame = MakeNode(0, 0, 200, 50);
  table->firstComponent = frame;
  AreaRecord* c = Cell(1, 1, 1, 2, Box{1, 1, 199, 49});
  // The middle component is 3 wide and 36 high and stands at x 98..100, inside the gap between the
  // columns.
  AreaRecord* a = Content(c, 1, 1, 1, 2,
                          {{Box{10, 10, 80, 21}, Box{98, 5, 100, 40}, Box{120, 10, 190, 21}}});
  SplitContentAcrossColumns(grid);
  ASSERT_NE(frame->borderHead, nullptr);
  EXPECT_EQ(frame->borderHead->kind, kPieceVertical);
  EXPECT_EQ(frame->borderHead->x1, 98);
  EXPECT_EQ(frame->borderHead->y2, 40);
  // The stroke ends up in neither text part: the left one stops at 80 and the right one starts at
  // 120. It now belongs to the frame's border pieces.
  EXPECT_EQ(a->left, 120);
  EXPECT_EQ(c->firstChild->right, 80);
}

TEST_F(GridCellsTest, AreaOverTwoRowsIsCutBetweenItsLines) {
  Grid({0, 100}, {0, 50, 100});
  AreaRecord* c = Cell(1, 2, 1, 1, Box{1, 1, 99, 99});
  AreaRecord* a = Content(c, 1, 2, 1, 1, {{Box{10, 10, 40, 20}}, {Box{10, 60, 40, 70}}});
  SplitContentAcrossRows(grid);
  // As with columns, the original area keeps the later part and the new area before it takes the
  // line of row 1.
  ASSERT_NE(c->firstChild, a);
  AreaRecord* upper = c->firstChild;
  EXPECT_EQ(upper->firstRow, 1);
  EXPECT_EQ(upper->lastRow, 1);
  EXPECT_EQ(upper->bottom, 20);
  EXPECT_EQ(a->firstRow, 2);
  EXPECT_EQ(a->lastRow, 2);
  EXPECT_EQ(a->top, 60);
  ExpectStretchesCoverChain();
}

TEST_F(GridCellsTest, ContentBordersFollowTheRuledGridLines) {
  // A cell spanning two columns with one content area per column: the ruled
  // line between them borders both, the cell's outer borders only where the
  // cell has them.
  Grid({0, 100, 200}, {0, 50});
  AreaRecord* c = Cell(1, 1, 1, 2, Box{1, 1, 199, 49});
  // Takes away bit 8, the left border, and keeps the other three.
  c->skewOrBorders = 15 & ~8;
  AreaRecord* l = Content(c, 1, 1, 1, 1, {{Box{10, 10, 40, 20}}});
  AreaRecord* r = Content(c, 1, 1, 2, 2, {{Box{110, 10, 140, 20}}});
  BuildRuleMaps(grid);
  // The table has no frame, so the line between the columns is set by hand. BuildRuleMaps has to
  // run first, since the map behind VAt is empty until then.
  grid.VAt(1, 1) = 1;
  SetLineBorders(grid);
  // The left area lacks bit 8 because the cell lacks it, and its bit 2 comes from the ruled line.
  // The right area gets bit 8 from that same line, although the cell itself does not have it.
  EXPECT_EQ(l->skewOrBorders, 2 | 4 | 1);
  EXPECT_EQ(r->skewOrBorders, 8 | 2 | 4 | 1);
}

// Whole table: three content areas of a 2 x 2 grid; the missing position
// gets an empty cell, and the cell order still reads row by row.
TEST_F(GridCellsTest, TableWithAMissingCellGetsAnEmptyOne) {
  CellCharHeight = 20;
  table = MakeArea(0, 0, 299, 199);
  table->kind = kAreaTable;
  // Adds an area as the analysis receives it: an inner region for the cell's extent and one
  // component for the ink within it. Spans, cells and grid lines are left unset, because the calls
  // below have to produce them.
  auto content = [&](int l, int t, int r, int b, Box ink) {
    AreaRecord* a = AppendChildArea(table);
    a->kind = kAreaTextLine;
    auto* rec = static_cast<InnerRegion*>(LayoutAllocBottomZeroed(sizeof(InnerRegion)));
    rec->left = static_cast<int16_t>(l), rec->top = static_cast<int16_t>(t);
    rec->right = static_cast<int16_t>(r), rec->bottom = static_cast<int16_t>(b);
    rec->right2 = rec->right;
    a->cellRuns = rec;
    ComponentNode* n = MakeNode(ink.l, ink.t, ink.r, ink.b);
    auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
    s->first = s->last = n;
    s->left = n->left, s->right = n->right, s->top = n->top, s->bottom = n->bottom;
    s->width = n->width, s->height = n->height;
    s->area = a;
    a->firstSegment = a->lastSegment = s;
    a->segmentCount = 1;
    SetBox(a, ink);
    return a;
  };
  AreaRecord* a = content(1, 1, 149, 99, Box{20, 40, 80, 59});
  AreaRecord* b = content(151, 1, 298, 99, Box{170, 40, 230, 59});
  AreaRecord* c = content(1, 101, 149, 198, Box{20, 140, 80, 159});
  AnalyzeTableStructure(table);
  SortRuledLines(table);
  ASSERT_EQ(table->meanSize, 2);
  ASSERT_EQ(table->segmentCount, 2);
  const std::vector<AreaRecord*> cells = CellList();
  ASSERT_EQ(cells.size(), 4u);
  AreaRecord* e = cells[3];
  EXPECT_EQ(e->firstRow, 2);
  EXPECT_EQ(e->firstColumn, 2);
  // The expected edges are taken from the boundaries found, since the analysis chooses their exact
  // positions.
  EXPECT_EQ(e->left, table->rowLeft[1] + 1);
  EXPECT_EQ(e->bottom, table->colTop[2] - 1);
  const std::vector<AreaRecord*> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[0], a);
  EXPECT_EQ(chain[1], b);
  EXPECT_EQ(chain[2], c);
  EXPECT_TRUE(chain[3]->flags & kAreaMergedCell);
  // The sequence number is the one-based place in the chain, so the empty area added last gets 4.
  EXPECT_EQ(chain[3]->sequence, 4);
}

// The counterpart of the first-row test. The cell reaches to 53, only 3 past the boundary and
// within L24, but row 2 is given up only if another cell covers it. The bottom then moves to 49,
// just above the boundary.
TEST_F(GridCellsTest, CellBarelyInItsLastRowEndsOneRowHigherWhenNeighboursCoverIt) {
  for (bool neighbour : {true, false}) {
    SCOPED_TRACE(neighbour);
    lastCell = nullptr;
    Grid({0, 100}, {0, 50, 100});
    // Reaches 3 rows into row 2; its content ends in row 1.
    AreaRecord* x = Cell(1, 2, 1, 1, Box{1, 1, 99, 53});
    Content(x, 1, 1, 1, 1, {{Box{10, 10, 40, 30}}});
    if (neighbour) {
      AreaRecord* below = Cell(2, 2, 1, 1, Box{1, 55, 99, 99});
      Content(below, 2, 2, 1, 1, {{Box{10, 60, 40, 70}}});
    }
    ShrinkCellRowSpan(grid, x);
    EXPECT_EQ(x->lastRow, neighbour ? 1 : 2);
    EXPECT_EQ(x->bottom, neighbour ? 49 : 53);
  }
}

TEST_F(GridCellsTest, NarrowColumnBetweenAnEndingAndAStartingCellCollapses) {
  // Column 2 (100..110) is 10 wide, below L6: A ends there, B starts there.
  Grid({0, 100, 110, 200}, {0, 50});
  AreaRecord* a = Cell(1, 1, 1, 2, Box{1, 1, 104, 49});
  Content(a, 1, 1, 1, 1, {{Box{10, 10, 90, 20}}});
  AreaRecord* b = Cell(1, 1, 2, 3, Box{106, 1, 199, 49});
  Content(b, 1, 1, 3, 3, {{Box{120, 10, 190, 20}}});
  MergeThinColumns(grid);
  // The boundaries at 100 and 110 are replaced by their midpoint, 105, and the former column 3
  // becomes column 2. Both contents stay clear of the narrow column, ending at 90 and starting at
  // 120.
  EXPECT_EQ(ColBounds(), (std::vector<int>{0, 105, 200}));
  EXPECT_EQ(a->firstColumn, 1);
  EXPECT_EQ(a->lastColumn, 1);
  EXPECT_EQ(b->firstColumn, 2);
  EXPECT_EQ(b->lastColumn, 2);
  ASSERT_EQ(grid.cols.size(), 2u);
  EXPECT_EQ(grid.cols[0].hi, 104);
  EXPECT_EQ(grid.cols[1].lo, 106);
}

// The content covers only row 1 of a cell that spans two rows and two columns. Each of the two
// uncovered positions gets its own filler area; they are not joined into one, as empty cells would
// be.
TEST_F(GridCellsTest, UncoveredPositionsOfASpanningCellGetFillerAreasClippedToTheGrid) {
  Grid({0, 100, 200}, {0, 50, 100});
  AreaRecord* c = Cell(1, 2, 1, 2, Box{1, 1, 199, 99});
  AreaRecord* a = Content(c, 1, 1, 1, 2, {{Box{10, 10, 190, 20}}});
  FillEmptyCellPositions(grid);
  const std::vector<AreaRecord*> chain = Chain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], a);
  struct Expect {
    int col, l, r;
  } expect[] = {{1, 1, 99}, {2, 101, 199}};
  for (size_t i = 0; i < 2; ++i) {
    AreaRecord* f = chain[i + 1];
    EXPECT_TRUE(f->flags & 0x80);
    EXPECT_EQ(f->firstRow, 2);
    EXPECT_EQ(f->firstColumn, expect[i].col);
    EXPECT_EQ(f->left, expect[i].l);
    EXPECT_EQ(f->right, expect[i].r);
    EXPECT_EQ(f->top, 51);
    EXPECT_EQ(f->bottom, 99);
  }
  ExpectStretchesCoverChain();
  // Clipping keeps empty areas inside their grid lines and the cell around
  // its contents.
  SetBox(chain[1], Box{0, 40, 120, 120});
  c->bottom = 90;
  ClipCellContents(grid);
  EXPECT_EQ(chain[1]->left, 1);
  EXPECT_EQ(chain[1]->right, 99);
  EXPECT_EQ(chain[1]->top, 51);
  EXPECT_EQ(chain[1]->bottom, 99);
  EXPECT_EQ(c->bottom, 99);
}

// Random tables through the whole refinement: spans stay inside the grid,
// the grid lines stay in order and every content area keeps its cell.
TEST_F(GridCellsTest, RandomTablesKeepAConsistentGrid) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(seed);
    if (seed > 1) {  // a fresh arena for every table
      TearDown();
      SetUp();
    }
    // The state depends only on the seed, so a failing table can be rebuilt from the number in the
    // trace.
    uint32_t state = seed * 2654435761u;
    auto rnd = [&state](int n) {
      state = state * 1664525u + 1013904223u;
      // The low bits of such a generator repeat after short periods, so the lowest eight are
      // dropped before the remainder is taken.
      return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    };
    const int nc = 1 + rnd(4), nr = 1 + rnd(4);
    std::vector<int> colB{0}, rowB{0};
    // Columns are 8 to 87 apart and rows 6 to 65, so that some are thin enough for the merging
    // steps and others are not.
    for (int i = 0; i < nc; ++i) colB.push_back(colB.back() + 8 + rnd(80));
    for (int i = 0; i < nr; ++i) rowB.push_back(rowB.back() + 6 + rnd(60));
    lastCell = nullptr;
    Grid(colB, rowB);
    LayoutOptions = rnd(2) ? uint32_t{kOptSkipCellFills} : 0u;
    if (rnd(2)) {
      ComponentNode* frame = MakeNode(0, 0, colB.back(), rowB.back());
      std::vector<std::vector<int>> runs;
      for (int y = 0; y <= rowB.back(); ++y) {
        std::vector<int> row;
        // Each pixel row carries a stroke at a boundary with a chance of two in three, which gives
        // broken vertical lines and not only clean ones.
        for (size_t i = 0; i < colB.size(); ++i)
          if (rnd(3)) row.insert(row.end(), {colB[i], colB[i]});
        runs.push_back(row);
      }
      SetRuns(frame, runs);
      table->firstComponent = frame;
      for (int k = rnd(3); k > 0; --k) {
        const int y = rowB[static_cast<size_t>(rnd(nr + 1))];
        AppendBorderPiece(0, colB.back(), y, y, kPieceRulingH, frame);
      }
    }
    std::vector<uint8_t> used(static_cast<size_t>(nr * nc), 0);
    for (int r = 1; r <= nr; ++r) {
      for (int c = 1; c <= nc; ++c) {
        // Besides positions already taken, one free position in five is skipped, leaving holes for
        // the filling step.
        if (used[static_cast<size_t>((r - 1) * nc + c - 1)] || rnd(5) == 0) continue;
        int c1 = c, r1 = r;
        while (c1 < nc && !used[static_cast<size_t>((r - 1) * nc + c1)] && rnd(3) == 0) ++c1;
        while (r1 < nr && rnd(3) == 0) {
          bool free = true;
          // r1 counts from 1, so r1 * nc is the start of the row below. The cell grows down only
          // if that row is free over its whole width, which keeps cells from overlapping.
          for (int k = c; k <= c1; ++k) free = free && !used[static_cast<size_t>(r1 * nc + k - 1)];
          if (!free) break;
          ++r1;
        }
        for (int rr = r; rr <= r1; ++rr)
          for (int k = c; k <= c1; ++k) used[static_cast<size_t>((rr - 1) * nc + k - 1)] = 1;
        const Box box{colB[static_cast<size_t>(c - 1)] + 1, rowB[static_cast<size_t>(r - 1)] + 1,
                      colB[static_cast<size_t>(c1)] - 1, rowB[static_cast<size_t>(r1)] - 1};
        AreaRecord* cell = Cell(r, r1, c, c1, box, rnd(3) != 0);
        cell->skewOrBorders = static_cast<int16_t>(rnd(16));
        const int contents = rnd(3);
        // A cell without text still needs a content area, or it would have no stretch in the
        // chain.
        if (contents == 0) EmptyContent(cell, r, r1, c, c1, box);
        for (int k = 0; k < contents; ++k) {
          std::vector<std::vector<Box>> lines;
          for (int l = rnd(3) + 1; l > 0; --l) {
            const int w = std::max(box.r - box.l, 1), h = std::max(box.b - box.t, 1);
            // Lines start anywhere in the cell and are clipped at its right and bottom edges. They
            // may overlap or come out of order, so the refinement cannot rely on sorted lines.
            const int x0 = box.l + rnd(w), y0 = box.t + rnd(h);
            lines.push_back({Box{x0, y0, std::min(x0 + 1 + rnd(20), box.r), std::min(y0 + 1 + rnd(12), box.b)}});
          }
          Content(cell, r, r1, c, c1, lines);
        }
      }
    }
    // If every position was skipped there is no cell to refine.
    if (!table->cells) continue;
    ASSERT_EQ(ErrorOf([&] { RefineTableCells(grid); }), 0);
    // The option is set outside the fixture's table, so it is cleared before the checks and the
    // tests that follow.
    LayoutOptions = 0;
    const int rows = table->segmentCount, cols = table->meanSize;
    ASSERT_GE(rows, 1);
    ASSERT_GE(cols, 1);
    EXPECT_EQ(static_cast<int>(grid.rows.size()), rows);
    EXPECT_EQ(static_cast<int>(grid.cols.size()), cols);
    // Boundaries may coincide after merging and splitting, but they must not run backwards.
    for (int i = 1; i <= rows; ++i) EXPECT_LE(table->colTop[i - 1], table->colTop[i]);
    for (int i = 1; i <= cols; ++i) EXPECT_LE(table->rowLeft[i - 1], table->rowLeft[i]);
    for (AreaRecord* c : CellList()) {
      EXPECT_EQ(c->kind, kAreaCell);
      EXPECT_GE(c->firstRow, 1);
      EXPECT_LE(c->firstRow, c->lastRow);
      EXPECT_LE(c->lastRow, rows);
      EXPECT_GE(c->firstColumn, 1);
      EXPECT_LE(c->firstColumn, c->lastColumn);
      EXPECT_LE(c->lastColumn, cols);
    }
    ExpectStretchesCoverChain();
  }
}

}  // namespace
