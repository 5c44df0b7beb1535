// Pixel and projection primitives of the character segmenter: ink tests of
// row and column segments, projections of rectangles, run extraction, the
// column cache of vertical lines and the solid-bar test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <vector>

#include "orientocr_entry.h"

namespace orientocr {

// Eight columns of one byte column, transposed to one bit per row.
struct ColumnCache {
  int byteColumn = -1;
  int firstRow = 0;
  int rowCount = 0;
  int bytesPerBitRow = 0;
  uint8_t orAll = 0;
  int valid = 0;  // 0 invalid, 1 transposed, 2 presence only
  std::vector<uint8_t> bitRows;  // 8 bit-rows of bytesPerBitRow bytes

  const uint8_t* BitRow(int column) const { return bitRows.data() + static_cast<size_t>(column & 7) * bytesPerBitRow; }
};

// The readers take the page itself: checked builds stop one whose box leaves
// the page, naming it and its caller (checked_reads.h).
using Where = std::source_location;
int TestRowOrInto(const OcrImageDescriptor& im, int x0, int x1, int row, uint8_t* out,
                  const Where& where = Where::current());
int TestColumnOrInto(const OcrImageDescriptor& im, int y0, int y1, int column, uint8_t* out, ColumnCache& cache,
                     const Where& where = Where::current());
int RowHasInk(const OcrImageDescriptor& im, int x0, int x1, int row, const Where& where = Where::current());
int ColumnHasInk(const OcrImageDescriptor& im, int y0, int y1, int column, ColumnCache& cache,
                 const Where& where = Where::current());
void OrRowsInto(const OcrImageDescriptor& im, int x0, int x1, int firstRow, int count, uint8_t* out,
                const Where& where = Where::current());
void OrColumnsInto(const OcrImageDescriptor& im, int y0, int y1, int firstColumn, int count, uint8_t* out,
                   ColumnCache& cache, const Where& where = Where::current());
void FillColumnCache(const OcrImageDescriptor& im, int x, int y0, int y1, ColumnCache& cache,
                     const Where& where = Where::current());

struct BitRun {
  int start;
  int end;
};

// Runs of set bits of `projection` (bit 7 of byte 0 stands for `origin`)
// between *from and to; answers the number written.
int ExtractRuns(const uint8_t* projection, int* from, int to, int origin, BitRun* runs, int maxRuns);

int PassesBarTest(const OcrImageDescriptor& im, int x, int y, int width, int height, int limit,
                  const Where& where = Where::current());

}  // namespace orientocr
