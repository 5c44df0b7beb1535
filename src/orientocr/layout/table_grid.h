// Refinement of a table's cell grid once one cell per content area exists:
// unused and thin grid lines removed, rows split at shared line gaps, cells
// trimmed, uncovered positions filled, cells split along ruled grid lines,
// borders of the content areas, boxes clipped to the grid, nested cells merged.
#pragma once

#include <cstdint>
#include <vector>

#include "area_record.h"

namespace orientocr::layout {

struct GridInterval {
  int lo, hi;
};
using GridIntervals = std::vector<GridInterval>;

// One table while its grid is refined. The boundaries and counts live in the
// table (rowLeft / meanSize for columns, colTop / segmentCount for rows); the
// intervals follow every change of them. V holds one entry per (row, column
// boundary), H one per (column, row boundary): 1 where a ruled line lies.
struct TableGrid {
  AreaRecord* table;
  GridIntervals rows;
  GridIntervals cols;
  std::vector<int16_t> V;
  std::vector<int16_t> H;
  int16_t& VAt(int row, int boundary) { return V[static_cast<size_t>((row - 1) * (table->meanSize + 1) + boundary)]; }
  int16_t& HAt(int col, int boundary) {
    return H[static_cast<size_t>((col - 1) * (table->segmentCount + 1) + boundary)];
  }
};

// The whole refinement, in its order, on a table whose cells were just made.
void RefineTableCells(TableGrid& grid);

// The steps (each on the table of the grid).
void SplitContentAcrossColumns(TableGrid& grid);
void SplitContentAcrossRows(TableGrid& grid);
void ShrinkCellRowSpan(TableGrid& grid, AreaRecord* cell);
void ShrinkCellColumnSpan(TableGrid& grid, AreaRecord* cell);
void RemoveUnusedColumnBoundaries(TableGrid& grid);
void RemoveUnusedRowBoundaries(TableGrid& grid);
void MergeThinRows(TableGrid& grid);
void MergeThinColumns(TableGrid& grid);
void SplitRowsAtLineGaps(TableGrid& grid);
AreaRecord* FillEmptyGridSlots(TableGrid& grid);
void BuildRuleMaps(TableGrid& grid);
void SplitSpanningCells(TableGrid& grid);
void FillEmptyCellPositions(TableGrid& grid);
void SetLineBorders(TableGrid& grid);
void ClipCellContents(TableGrid& grid);
void MergeNestedCells(TableGrid& grid);

// 1 when every component of every segment of the area is a dot (no segments: 1).
int AllComponentsTiny(const AreaRecord* area);

}  // namespace orientocr::layout
