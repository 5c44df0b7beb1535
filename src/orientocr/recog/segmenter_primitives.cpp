/*
 * Answers ink questions about a page whose set bits are ink, leftmost pixel in the highest bit.
 * Rows are read straight from the page, while columns go through a cache that turns one byte
 * column into eight bit-rows, so neighbouring columns cost one pass. Projections are ORed into the
 * caller's bytes, which must be cleared beforehand, and ExtractRuns then turns them into
 * intervals.
 */
#include "segmenter_primitives.h"

#include "checked_reads.h"

namespace orientocr {
namespace {

// Both masks keep the end pixels. For columns 10 to 12 they are 0x3F and 0xF8, which together
// leave 0x38.
uint8_t FirstMask(int x0) { return static_cast<uint8_t>(0xFF >> (x0 & 7)); }
uint8_t LastMask(int x1) { return static_cast<uint8_t>(0xFF << (7 - (x1 & 7))); }

int PixelAt(const OcrImageDescriptor& im, int x, int y) {
  return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

void CheckRead(const char* reader, int left, int top, int right, int bottom, const OcrImageDescriptor& im,
               const Where& where) {
  layout::CheckImageRead(reader, left, top, right, bottom, im.bytesPerLine, im.height, where);
}

bool SameWindow(const ColumnCache& cache, int x, int y0, int y1) {
  return cache.byteColumn == x / 8 && cache.firstRow == y0 && cache.rowCount == y1 - y0 + 1;
}

}  // namespace

// `out` keeps the page's bit alignment: bit 7 of its first byte stands for column x0 / 8 * 8, not
// x0. The result tells whether this row has ink, whatever `out` held before.
int TestRowOrInto(const OcrImageDescriptor& im, int x0, int x1, int row, uint8_t* out, const Where& where) {
  if (x1 < x0) return 0;
  CheckRead("TestRowOrInto", x0, row, x1, row, im, where);
  const uint8_t* p = im.data + static_cast<size_t>(row) * im.bytesPerLine;
  int b0 = x0 / 8;
  int b1 = x1 / 8;
  uint8_t any = 0;
  for (int b = b0; b <= b1; ++b) {
    uint8_t mask = 0xFF;
    if (b == b0) mask &= FirstMask(x0);
    if (b == b1) mask &= LastMask(x1);
    uint8_t v = p[b] & mask;
    out[b - b0] |= v;
    any |= v;
  }
  return any != 0 ? 1 : 0;
}

// Ink is reported as any nonzero value, not necessarily 1. A segment inside one byte needs both
// masks at once.
int RowHasInk(const OcrImageDescriptor& im, int x0, int x1, int row, const Where& where) {
  if (x1 < x0) return 0;
  CheckRead("RowHasInk", x0, row, x1, row, im, where);
  const uint8_t* p = im.data + static_cast<size_t>(row) * im.bytesPerLine;
  int b0 = x0 / 8;
  int b1 = x1 / 8;
  if (b0 == b1) return p[b0] & FirstMask(x0) & LastMask(x1);
  if (p[b0] & FirstMask(x0)) return 1;
  for (int b = b0 + 1; b < b1; ++b) {
    if (p[b]) return 1;
  }
  return p[b1] & LastMask(x1);
}

void OrRowsInto(const OcrImageDescriptor& im, int x0, int x1, int firstRow, int count, uint8_t* out,
                const Where& where) {
  for (int i = 0; i < count; ++i) TestRowOrInto(im, x0, x1, firstRow + i, out, where);
}

void FillColumnCache(const OcrImageDescriptor& im, int x, int y0, int y1, ColumnCache& cache, const Where& where) {
  // An entry with valid == 2 has no bit-rows for its window, so it does not count as a hit here.
  if (cache.valid == 1 && SameWindow(cache, x, y0, y1)) return;
  CheckRead("FillColumnCache", x / 8 * 8, y0, x / 8 * 8 + 7, y1, im, where);
  int rows = y1 - y0 + 1;
  if (rows < 0) rows = 0;
  cache.byteColumn = x / 8;
  cache.firstRow = y0;
  cache.rowCount = rows;
  // Multiples of 4 bytes with at least one spare bit: 31 rows take 4 bytes, 32 rows take 8.
  cache.bytesPerBitRow = (rows + 32) / 32 * 4;
  cache.bitRows.assign(static_cast<size_t>(cache.bytesPerBitRow) * 8, 0);
  uint8_t all = 0;
  for (int i = 0; i < rows; ++i) {
    uint8_t v = im.data[static_cast<size_t>(y0 + i) * im.bytesPerLine + cache.byteColumn];
    all |= v;
    if (v == 0) continue;
    for (int c = 0; c < 8; ++c) {
      // A byte 0x20 in row 9 of the window sets bit 0x40 in byte 1 of bit-row 2.
      if (v & (0x80 >> c)) cache.bitRows[static_cast<size_t>(c) * cache.bytesPerBitRow + i / 8] |= static_cast<uint8_t>(0x80 >> (i & 7));
    }
  }
  cache.orAll = all;
  cache.valid = 1;
}

// Needs only the OR of the byte column, so it skips the transposition and marks the entry 2. A
// transposed entry for the same window serves as well.
int ColumnHasInk(const OcrImageDescriptor& im, int y0, int y1, int column, ColumnCache& cache, const Where& where) {
  if (cache.valid == 0 || !SameWindow(cache, column, y0, y1)) {
    CheckRead("ColumnHasInk", column / 8 * 8, y0, column / 8 * 8 + 7, y1, im, where);
    uint8_t all = 0;
    for (int y = y0; y <= y1; ++y) all |= im.data[static_cast<size_t>(y) * im.bytesPerLine + column / 8];
    cache.byteColumn = column / 8;
    cache.firstRow = y0;
    cache.rowCount = y1 - y0 + 1;
    cache.orAll = all;
    cache.valid = 2;
  }
  return cache.orAll & (0x80 >> (column & 7));
}

int TestColumnOrInto(const OcrImageDescriptor& im, int y0, int y1, int column, uint8_t* out, ColumnCache& cache,
                     const Where& where) {
  FillColumnCache(im, column, y0, y1, cache, where);
  if ((cache.orAll & (0x80 >> (column & 7))) == 0) return 0;
  if (y1 >= y0) {
    const uint8_t* bits = cache.BitRow(column);
    int n = (y1 - y0 + 8) / 8;
    for (int i = 0; i < n; ++i) out[i] |= bits[i];
  }
  return 1;
}

void OrColumnsInto(const OcrImageDescriptor& im, int y0, int y1, int firstColumn, int count, uint8_t* out,
                   ColumnCache& cache, const Where& where) {
  for (int i = 0; i < count; ++i) TestColumnOrInto(im, y0, y1, firstColumn + i, out, cache, where);
}

// When `runs` fills up, *from is left just behind the last run, so calling again continues from
// there. Fewer than maxRuns runs means the range is exhausted. A run reaching `to` is cut off
// there.
int ExtractRuns(const uint8_t* projection, int* from, int to, int origin, BitRun* runs, int maxRuns) {
  auto bit = [&](int pos) {
    int i = pos - origin;
    return (projection[i / 8] >> (7 - (i & 7))) & 1;
  };
  if (maxRuns <= 0) return 0;
  int n = 0;
  int pos = *from;
  while (pos <= to) {
    if (!bit(pos)) {
      ++pos;
      continue;
    }
    int start = pos;
    while (pos + 1 <= to && bit(pos + 1)) ++pos;
    runs[n++] = BitRun{start, pos};
    ++pos;
    if (n == maxRuns) {
      *from = pos;
      return n;
    }
  }
  // Moves on to the next byte boundary behind `to`, counted from `origin`: with origin 0 and to
  // 20, *from becomes 24.
  int next = to + 1 - origin;
  *from = origin + (next + 7) / 8 * 8;
  return n;
}

// Answers 1 for a box that is thick enough and not a solid bar. Only the centre line along the
// longer side is sampled: at width 40, 36 ink pixels pass and 37 do not. If that side lies within
// one group of eight pixels, nothing is sampled and the box passes.
int PassesBarTest(const OcrImageDescriptor& im, int x, int y, int width, int height, int limit, const Where& where) {
  if ((width < height ? width : height) < limit) return 0;
  if (width > height) {
    if (x / 8 != (x + width - 1) / 8) {
      int row = y + height / 2;
      CheckRead("PassesBarTest", x, row, x + width - 1, row, im, where);
      int ink = 0;
      for (int i = 0; i < width; ++i) ink += PixelAt(im, x + i, row);
      if (ink * 100 > width * 90) return 0;
    }
  } else if (y / 8 != (y + height - 1) / 8) {
    int column = x + width / 2;
    CheckRead("PassesBarTest", column, y, column, y + height - 1, im, where);
    int ink = 0;
    for (int i = 0; i < height; ++i) ink += PixelAt(im, column, y + i);
    if (ink * 100 > height * 90) return 0;
  }
  return 1;
}

}  // namespace orientocr
