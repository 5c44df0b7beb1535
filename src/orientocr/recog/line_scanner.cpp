// Line scanners. Positions across the line are kept as a depth from the edge
// where the scan begins: rows below the box top on a horizontal line,
// columns left of the box's last column on a vertical one (read right to
// left). In depth terms both directions scan the same way.
#include <cstring>

#include "segmenter.h"

namespace orientocr {
namespace {

bool Vertical(const SegmenterContext* c) { return c->options.direction == 1; }
int AcrossLength(const SegmenterContext* c) { return Vertical(c) ? c->box.width : c->box.height; }
int LastColumn(const SegmenterContext* c) { return c->box.left + c->box.width - 1; }
// Page row (horizontal) or column (vertical) of a depth.
int AcrossAt(const SegmenterContext* c, int d) { return Vertical(c) ? LastColumn(c) - d : c->box.top + d; }

bool Pixel(const OcrImageDescriptor& im, int x, int y) {
  if (x < 0 || y < 0 || x >= im.bytesPerLine * 8 || y >= im.height) return false;
  return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

bool InkAt(const SegmenterContext* c, int along, int d) {
  int across = AcrossAt(c, d);
  return Vertical(c) ? Pixel(c->image, across, along) : Pixel(c->image, along, across);
}

// The buffer that scanning ORs ink into: one piece per band in bandRows, or the work row itself
// with the single scanner. Other scanners keep none, and the scan then only tests for ink.
uint8_t* Projection(SegmenterContext* c) {
  if (c->scanner == ScannerKind::Bands) return c->bandRows;
  if (c->scanner == ScannerKind::Single) return c->workRow;
  return nullptr;
}

// Horizontal pieces are sized by the page bytes they span, so start 5 and end 20 need 3 bytes for
// 15 pixels; vertical pieces are sized by pixel count and need 2.
int PieceBytes(const SegmenterContext* c, const ScanBand& b) {
  return Vertical(c) ? (b.end - b.start + 7) / 8 : (b.end - 1) / 8 - b.start / 8 + 1;
}

void ClearPiece(SegmenterContext* c, const ScanBand& b) {
  uint8_t* p = Projection(c);
  if (p) std::memset(p + b.projectionOffset, 0, static_cast<size_t>(PieceBytes(c, b)));
}

// Tests one scan line of a band at depth d, OR-ing it into the band's piece.
bool TestScanLine(SegmenterContext* c, const ScanBand& b, int d) {
  uint8_t* p = Projection(c);
  const OcrImageDescriptor& im = c->image;
  int across = AcrossAt(c, d);
  if (!Vertical(c)) {
    if (across < 0 || across >= im.height) return false;
    if (p) return TestRowOrInto(im, b.start, b.end - 1, across, p + b.projectionOffset) != 0;
    return RowHasInk(im, b.start, b.end - 1, across) != 0;
  }
  if (across < 0 || across >= im.bytesPerLine * 8) return false;
  if (p) {
    return TestColumnOrInto(im, b.start, b.end - 1, across, p + b.projectionOffset,
                            *c->cache) != 0;
  }
  return ColumnHasInk(im, b.start, b.end - 1, across, *c->cache) != 0;
}

// Only the band scanner has a separate piece to bring into the work row. A piece not marked as
// copied is first rebuilt from the scan lines of the run.
void CopyBandProjection(SegmenterContext* c, int k) {
  if (c->scanner != ScannerKind::Bands) return;
  ScanBand& b = c->bands[k];
  if (!b.copied) {
    ClearPiece(c, b);
    for (int d = b.runStart; d < b.runEnd; ++d) TestScanLine(c, b, d);
    b.copied = 1;
  }
  std::memcpy(c->workRow + b.projectionOffset, c->bandRows + b.projectionOffset,
              static_cast<size_t>(PieceBytes(c, b)));
}

bool PassesBar(const SegmenterContext* c, const ScanBand& b, int runStart, int n) {
  const OcrImageDescriptor& im = c->image;
  if (Vertical(c)) {
    // Depth grows to the left on a vertical line, so the deepest scan line gives the left edge of
    // the rectangle.
    int leftmost = AcrossAt(c, runStart + n - 1);
    return PassesBarTest(im, leftmost, b.start, n, b.end - b.start, c->lengths.L[4]) != 0;
  }
  return PassesBarTest(im, b.start, AcrossAt(c, runStart), b.end - b.start, n,
                       c->lengths.L[4]) != 0;
}

// Runs need at least L[0] scan lines and at most L[1]. In a small box, one under L[2] along or
// L[3] across, a run of one or two lines also has to pass the bar test, and that needs at least
// two bands.
bool AcceptRun(const SegmenterContext* c, const ScanBand& b, int runStart, int n, bool tooLong) {
  const int32_t* L = c->lengths.L;
  if (tooLong || n < L[0]) return false;
  int alongLen = Vertical(c) ? c->box.height : c->box.width;
  bool small = alongLen < L[2] || AcrossLength(c) < L[3];
  if (!small || n >= 3) return true;
  return c->bandCount >= 2 && PassesBar(c, b, runStart, n);
}

// Finds the next accepted run from scanPosition and leaves it as [runStart, runEnd) with its ink
// in the piece. Ink at depths 4 to 9 with a blank line at 10 gives runStart 4, runEnd 10 and
// scanPosition 10. Without a run, runStart stays kNoRun and scanPosition ends at the limit, so
// later calls return at once.
void SearchRun(SegmenterContext* c, ScanBand& b) {
  b.runStart = kNoRun;
  int limit = AcrossLength(c);
  if (b.scanPosition >= limit) return;
  b.state = 0;
  ClearPiece(c, b);
  if (c->scanner == ScannerKind::Bands) b.copied = 1;
  int n = 0;
  int start = 0;
  bool tooLong = false;
  int d = b.scanPosition;
  for (; d < limit; ++d) {
    if (TestScanLine(c, b, d)) {
      if (n == 0) start = d;
      ++n;
      // An overlong run is still followed to its blank end, so its remainder cannot pass as a new
      // run.
      if (n > c->lengths.L[1]) tooLong = true;
      continue;
    }
    if (n == 0) continue;
    if (AcceptRun(c, b, start, n, tooLong)) {
      b.runStart = start;
      b.runEnd = d;
      b.scanPosition = d;
      return;
    }
    n = 0;
    tooLong = false;
    // Ink of the rejected run must not leak into the projection of the next one.
    ClearPiece(c, b);
  }
  if (n > 0 && AcceptRun(c, b, start, n, tooLong)) {
    b.runStart = start;
    b.runEnd = limit;
  } else {
    ClearPiece(c, b);
  }
  b.scanPosition = limit;
}

void SetBlockBoxFromBands(SegmenterContext* c, CharacterBlock* block) {
  // kNoRun doubles as the start value for the minimum, so it has to be larger than any depth.
  int minS = kNoRun, maxE = -1, minStart = 0x7FFFFFFF, maxEnd = -0x7FFFFFFF;
  for (int i = 0; i < c->bandCount; ++i) {
    const ScanBand& b = c->bands[i];
    if (b.state != 1) {
      block->bandFirst[i] = block->bandLast[i] = -1;
      continue;
    }
    if (b.runStart < minS) minS = b.runStart;
    if (b.runEnd > maxE) maxE = b.runEnd;
    if (b.start < minStart) minStart = b.start;
    if (b.end > maxEnd) maxEnd = b.end;
    block->bandFirst[i] = static_cast<int16_t>(AcrossAt(c, b.runStart));
    block->bandLast[i] = static_cast<int16_t>(AcrossAt(c, b.runEnd - 1));
  }
  // Depth turned back into a page line: the top row, or on a vertical line the rightmost column,
  // from which runExtent counts leftwards.
  block->runOrigin = static_cast<int16_t>(AcrossAt(c, minS));
  block->runExtent = static_cast<int16_t>(maxE - minS);
  block->alongStart = static_cast<int16_t>(minStart);
  block->alongLast = static_cast<int16_t>(maxEnd - 1);
}

int Emit(SegmenterContext* c) {
  CharacterBlock* block = NewBlockAtEnd(c);
  if (block == nullptr) {
    c->lastBlock = nullptr;
    return SegNoRoom;
  }
  SetBlockBoxFromBands(c, block);
  c->lastBlock = c->workRow ? block : nullptr;
  return 0;
}

bool HasRun(const ScanBand& b) { return b.runStart != kNoRun; }

void Join(SegmenterContext* c, int k) {
  c->bands[k].state = 1;
  CopyBandProjection(c, k);
}

// Depth-space ink test at a band boundary: do the two runs' ink connect?
int InkMeetsAtBoundaryDepth(const SegmenterContext* c, int d0, int d1, int x) {
  // The search reaches as far to each side as the shared depth range is tall: depths 10 to 19 give
  // ten positions on either side of x, less where the image ends.
  int h = d1 - d0;
  int alongLimit = Vertical(c) ? c->image.height - 1 : c->image.width - 1;
  int leftStart = x - h - 1 < 0 ? 0 : x - h - 1;
  int rightEnd = x + h > alongLimit ? alongLimit : x + h;
  auto lineHasInk = [&](int along) {
    for (int d = d0; d <= d1; ++d) {
      if (InkAt(c, along, d)) return true;
    }
    return false;
  };
  int P = -1;
  for (int a = x - 1; a >= leftStart; --a) {
    if (lineHasInk(a)) {
      P = a;
      break;
    }
  }
  if (P < 0) return -1;
  int Q = -1;
  for (int a = x; a <= rightEnd; ++a) {
    if (lineHasInk(a)) {
      Q = a;
      break;
    }
  }
  if (Q < 0) return -1;
  // Ink in both positions beside the boundary counts as meeting, whatever its depths; otherwise
  // the depth ranges of the ink on the two sides have to overlap.
  if (P + 1 == Q) return 0;
  auto extent = [&](int a0, int a1, int* first, int* last) {
    *first = -1;
    *last = -1;
    for (int d = d0; d <= d1; ++d) {
      for (int a = a0; a <= a1; ++a) {
        if (InkAt(c, a, d)) {
          if (*first < 0) *first = d;
          *last = d;
          break;
        }
      }
    }
  };
  int f1, l1, f2, l2;
  extent(leftStart, P, &f1, &l1);
  extent(Q, rightEnd, &f2, &l2);
  if (f1 < 0 || f2 < 0) return -1;
  return (l1 >= f2 && l2 >= f1) ? 0 : -1;
}

void ExtendBandRun(SegmenterContext* c, int k, int target) {
  ScanBand& b = c->bands[k];
  int limit = AcrossLength(c);
  int stop = target < limit ? target : limit;
  int d = b.scanPosition;
  bool lastInk = false;
  for (; d < stop; ++d) lastInk = TestScanLine(c, b, d);
  // If the target falls inside ink, the run goes on to the next blank line rather than cutting a
  // stroke.
  if (lastInk) {
    while (d < limit && TestScanLine(c, b, d)) ++d;
  }
  if (c->scanner == ScannerKind::Bands) {
    // The piece already holds the extension; bring it into the work row.
    b.copied = 1;
    CopyBandProjection(c, k);
  }
  b.runEnd = d;
  b.scanPosition = d;
}

void DropBandRun(SegmenterContext* c, int k) {
  // State 2 takes the band out of the block and makes ScanLine search on from scanPosition, so
  // this run is given up.
  c->bands[k].state = 2;
  ClearPiece(c, c->bands[k]);
}

// Depth difference expected over a distance along the line; slope 22 over 250 pixels gives 5500 /
// 1138 = 4.
int SlopeShift(const SegmenterContext* c, int distance) { return distance * c->slope / 1138; }

}  // namespace

// Bounds are inclusive; -1 stands for no ink as well as for a range outside the image.
int FirstInkRow(const OcrImageDescriptor& im, int x0, int x1, int y0, int y1) {
  if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= im.bytesPerLine * 8 || y1 >= im.height) return -1;
  for (int y = y0; y <= y1; ++y) {
    if (RowHasInk(im, x0, x1, y)) return y;
  }
  return -1;
}

// yFrom and yTo may come in either order, the columns may not.
int LastInkRow(const OcrImageDescriptor& im, int x0, int x1, int yFrom, int yTo) {
  int lo = yFrom < yTo ? yFrom : yTo;
  int hi = yFrom < yTo ? yTo : yFrom;
  if (x0 < 0 || lo < 0 || x1 < x0 || x1 >= im.bytesPerLine * 8 || hi >= im.height) return -1;
  for (int y = hi; y >= lo; --y) {
    if (RowHasInk(im, x0, x1, y)) return y;
  }
  return -1;
}

int FirstInkColumn(const OcrImageDescriptor& im, int y0, int y1, int x0, int x1) {
  if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= im.bytesPerLine * 8 || y1 >= im.height) return -1;
  for (int x = x0; x <= x1; ++x) {
    for (int y = y0; y <= y1; ++y) {
      if (Pixel(im, x, y)) return x;
    }
  }
  return -1;
}

int LastInkColumn(const OcrImageDescriptor& im, int y0, int y1, int xFrom, int xTo) {
  int lo = xFrom < xTo ? xFrom : xTo;
  int hi = xFrom < xTo ? xTo : xFrom;
  if (lo < 0 || y0 < 0 || y1 < y0 || hi >= im.bytesPerLine * 8 || y1 >= im.height) return -1;
  for (int x = hi; x >= lo; --x) {
    for (int y = y0; y <= y1; ++y) {
      if (Pixel(im, x, y)) return x;
    }
  }
  return -1;
}

// Returns 0 when the runs belong together, 1 when b starts at a smaller depth than a, and -1
// otherwise. The right band's run is first brought to the left band's level by the slope. Runs
// 10-40 and 15-50 share 25 of the shorter 30, or 83 percent, and match; 10-40 and 25-60 share only
// 50 percent, and neighbouring bands then need ink that meets at their boundary.
int CompareBandRuns(const SegmenterContext* c, int a, int b, int slope) {
  const ScanBand& A = c->bands[a];
  const ScanBand& B = c->bands[b];
  bool aLeft = A.start <= B.start;
  const ScanBand& left = aLeft ? A : B;
  const ScanBand& right = aLeft ? B : A;
  int s = (right.start - left.start) * slope / 1138;
  int ls = left.runStart, le = left.runEnd;
  int rs = right.runStart + s, re = right.runEnd + s;
  int m = (le - ls) < (re - rs) ? (le - ls) : (re - rs);
  if (m == 0) return 0;
  int overlap = (le < re ? le : re) - (ls > rs ? ls : rs);
  if (overlap * 100 / m > 70) return 0;
  int leftIndex = aLeft ? a : b;
  int rightIndex = aLeft ? b : a;
  if (rightIndex == leftIndex + 1 && overlap > 0) {
    int d0 = ls > rs ? ls : rs;
    int d1 = (le < re ? le : re) - 1;
    if (InkMeetsAtBoundaryDepth(c, d0, d1, right.start) == 0) return 0;
  }
  int aStart = aLeft ? ls : rs;
  int bStart = aLeft ? rs : ls;
  return bStart < aStart ? 1 : -1;
}

// Evens out the joined bands before the block is emitted. A run less than half as long as a joined
// neighbour's, such as 12 lines beside 30, is extended towards that neighbour's end; one shorter
// than L[0] without a joined neighbour is dropped. Bands are handled from first to last, so an
// extension already made counts for the next band. Returns -1 when no joined band is left.
int ContinueBands(SegmenterContext* c) {
  int n = c->bandCount;
  ScanBand* b = c->bands;
  int L0 = c->lengths.L[0];
  auto active = [&](int i) { return b[i].state == 1; };
  auto len = [&](int i) { return b[i].runEnd - b[i].runStart; };
  if (n == 1) {
    if (len(0) >= L0) return 0;
    DropBandRun(c, 0);
    return -1;
  }
  if (active(0)) {
    if (active(1) && len(0) < len(1) / 2) {
      int target = b[1].runEnd + SlopeShift(c, b[1].start - b[0].start);
      if (b[0].runEnd < target) ExtendBandRun(c, 0, target);
    } else if (!active(1) && len(0) < L0) {
      DropBandRun(c, 0);
    }
  }
  for (int i = 1; i <= n - 2; ++i) {
    if (!active(i)) continue;
    if (active(i - 1) && len(i) < len(i - 1) / 2) {
      // Between two joined neighbours the target is the mean of their ends, without a slope shift;
      // with only the left one, its end is carried over along the slope.
      int target = active(i + 1) ? (b[i - 1].runEnd + b[i + 1].runEnd) / 2
                                 : b[i - 1].runEnd - SlopeShift(c, b[i].start - b[i - 1].start);
      if (b[i].runEnd < target) ExtendBandRun(c, i, target);
    } else if (active(i + 1) && len(i) < len(i + 1) / 2) {
      int target = b[i + 1].runEnd + SlopeShift(c, b[i + 1].start - b[i].start);
      if (b[i].runEnd < target) ExtendBandRun(c, i, target);
    } else if (!active(i - 1) && !active(i + 1) && len(i) < L0) {
      DropBandRun(c, i);
    }
  }
  int last = n - 1;
  if (active(last)) {
    if (active(last - 1) && len(last) < len(last - 1) / 2) {
      int target = b[last - 1].runEnd - SlopeShift(c, b[last].start - b[last - 1].start);
      if (b[last].runEnd < target) ExtendBandRun(c, last, target);
    } else if (!active(last - 1) && len(last) < L0) {
      DropBandRun(c, last);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (active(i)) return 0;
  }
  return -1;
}

// Groups the pending runs of the bands into the next block. State 0 marks a run that was found but
// not used, so only bands in another state search again and a left-out run stays available for the
// next call.
int ScanLine(SegmenterContext* c) {
  int n = c->bandCount;
  for (int i = n - 1; i >= 0; --i) {
    if (c->bands[i].state != 0) SearchRun(c, c->bands[i]);
  }
  if (n == 1) {
    if (!HasRun(c->bands[0])) {
      c->lastBlock = nullptr;
      return SegNoInk;
    }
    c->bands[0].state = 1;
    return Emit(c);
  }
  int seed = -1;
  for (int i = 0; i < n; ++i) {
    if (HasRun(c->bands[i]) && (seed < 0 || c->bands[i].runStart < c->bands[seed].runStart)) seed = i;
  }
  if (seed < 0) {
    c->lastBlock = nullptr;
    return SegNoInk;
  }
  int attempts = 0;
  bool restart = true;
  while (restart) {
    restart = false;
    if (c->workRow) {
      int rowBytes = 0;
      for (int i = 0; i < n; ++i) rowBytes += PieceBytes(c, c->bands[i]);
      std::memset(c->workRow, 0, static_cast<size_t>(rowBytes));
    }
    // Joins from an abandoned attempt have to be undone, here and in the work row above.
    for (int i = 0; i < n; ++i) c->bands[i].state = 0;
    Join(c, seed);
    for (int dir = -1; dir <= 1 && !restart; dir += 2) {
      int lastJoined = seed;
      bool leftOut = false;
      for (int i = seed + dir; i >= 0 && i < n; i += dir) {
        if (!HasRun(c->bands[i])) {
          leftOut = true;
          continue;
        }
        int r = CompareBandRuns(c, lastJoined, i, c->slope);
        if (r == 0) {
          // A band beyond a skipped one is not joined if it also matches the skipped band's run;
          // it is left with that run for a later block.
          int between = i - dir;
          if (leftOut && between != lastJoined && HasRun(c->bands[between]) &&
              CompareBandRuns(c, i, between, c->slope) == 0) {
            continue;
          }
          Join(c, i);
          lastJoined = i;
          leftOut = false;
        } else if (r == 1 && attempts <= 3) {
          // After slope correction another run can turn out to begin earlier. It becomes the seed
          // and the grouping starts over, at most four times; after that such a band is just left
          // out.
          seed = i;
          ++attempts;
          restart = true;
          break;
        } else {
          leftOut = true;
        }
      }
    }
  }
  if (ContinueBands(c) != 0) {
    c->lastBlock = nullptr;
    return SegNoBlock;
  }
  return Emit(c);
}

}  // namespace orientocr
