// Depths across the line as in the touching split: rows on a horizontal
// line, -(column + 1) on a vertical one.
#include "height_split.h"

#include <algorithm>
#include <vector>

#include "block_metrics.h"
#include "segmenter_primitives.h"
#include "touching_split.h"

namespace orientocr {
namespace {

// A cell in line coordinates: a and len run along the line, t and th across it. End() and Bottom()
// lie one past the last position.
struct Geo {
  int a, len, t, th;
  int End() const { return a + len; }
  int Bottom() const { return t + th; }
};

// On a vertical line the rightmost column comes first: x = 10 and width = 4 cover columns 10 to
// 13, giving t = -14 and Bottom() = -10. SetGeo turns this back with x = -t - th = 10.
Geo GeoOf(const CharacterCell* c, bool v) {
  return v ? Geo{c->y, c->height, -(c->x + c->width), c->width} : Geo{c->x, c->width, c->y, c->height};
}

void SetGeo(CharacterCell* c, bool v, const Geo& g) {
  if (v) {
    SetCellBoxVertical(c, -g.t - g.th, g.a, g.th, g.len);
  } else {
    SetCellBoxHorizontal(c, g.a, g.t, g.len, g.th);
  }
}

struct Ink {
  const OcrImageDescriptor& im;
  bool v;
  bool At(int a, int d) const {
    int x = v ? -d - 1 : a, y = v ? a : d;
    // Positions off the page read as blank. The bound is the full row of bytes, not the page
    // width.
    if (x < 0 || y < 0 || x >= im.bytesPerLine * 8 || y >= im.height) return false;
    return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
  }
  bool Line(int a0, int a1, int d) const {
    for (int a = a0; a <= a1; ++a) {
      if (At(a, d)) return true;
    }
    return false;
  }
};

int LargestBottom(const CharacterCell* cell, bool v) {
  int B = GeoOf(cell, v).Bottom();
  if (const CharacterCell* p = PreviousCell(cell)) B = std::max(B, GeoOf(p, v).Bottom());
  if (const CharacterCell* n = NextCell(cell)) B = std::max(B, GeoOf(n, v).Bottom());
  return B;
}

void SetBoxFromCells(CharacterBlock* block, bool v) {
  SetBlockBoxFromCells(block);
  int lo = 0x7FFF, hi = -0x7FFF;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    Geo g = GeoOf(c, v);
    lo = std::min(lo, g.a);
    hi = std::max(hi, g.End());
  }
  if (FirstCell(block)) {
    block->alongStart = static_cast<int16_t>(lo);
    block->alongLast = static_cast<int16_t>(hi - 1);
  }
}

}  // namespace

// Works in two passes. The first only looks for a blank line through each tall cell and can give
// up with the block untouched. The second copies the parts above the cuts into a new block and
// marks the old cells in cls: 1 for shortened and to be recut, 2 for to be removed. Marked cells
// stay linked until the end, because later cells are still compared with their neighbours.
int SplitBlockAtCutLines(CharacterBlock* block, int lo, int hi) {
  SegmenterContext* ctx = ContextOfNode(block);
  bool v = ctx->options.direction == 1;
  Ink ink{ctx->image, v};
  const int32_t* L = ctx->lengths.L;
  int S = block->S;
  // Cut lines: blank lines between the two heights.
  std::vector<int> cut;
  std::vector<CharacterCell*> cells;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) cells.push_back(c);
  cut.assign(cells.size(), 0x7FFF);
  for (size_t i = 0; i < cells.size(); ++i) {
    Geo g = GeoOf(cells[i], v);
    int B = LargestBottom(cells[i], v);
    // With B = 100, lo = 25 and hi = 18, a cell must start at depth 75 or above and reach depth
    // 83; the blank line is then sought from 82 up to 76.
    if (!(B - g.t >= lo && g.Bottom() > B - hi + 1)) continue;
    for (int r = B - hi; r > B - lo && r >= g.t; --r) {
      if (!ink.Line(g.a, g.End() - 1, r)) {
        cut[i] = r;
        break;
      }
    }
    // One cell of ordinary length without a blank line calls off the whole split; a longer one is
    // merely left uncut.
    if (cut[i] == 0x7FFF && g.len * 10 <= 8 * S) return kNotSplitByHeight;
  }
  CharacterBlock* upper = InsertBlockAfter(block);
  if (upper == nullptr) return kNoRoomHeightBlock;
  for (size_t i = 0; i < cells.size(); ++i) {
    CharacterCell* cell = cells[i];
    Geo g = GeoOf(cell, v);
    int B = LargestBottom(cell, v);
    CharacterCell* prev = PreviousCell(cell);
    if (cut[i] == 0x7FFF) {
      // prev has already been through this loop, so its top may be that of its shortened box. A
      // cell ending above that top goes to the upper block whole.
      if (B - g.t >= lo && prev && g.Bottom() < GeoOf(prev, v).t) {
        CharacterCell* copy = AppendCell(upper);
        if (copy == nullptr) {
          RemoveNode(upper);
          return kNoRoomHeightPiece;
        }
        SetGeo(copy, v, g);
        cell->cls = 2;
      }
      continue;
    }
    int r = cut[i];
    int above = -0x7FFF, below = -0x7FFF;
    for (int d = r - 1; d >= g.t; --d) {
      if (ink.Line(g.a, g.End() - 1, d)) {
        above = d;
        break;
      }
    }
    for (int d = r + 1; d < g.Bottom(); ++d) {
      if (ink.Line(g.a, g.End() - 1, d)) {
        below = d;
        break;
      }
    }
    if (above == -0x7FFF || below == -0x7FFF) continue;
    int u = above - g.t + 1;
    bool upperAbovePrev = prev == nullptr || above < GeoOf(prev, v).t;
    // The upper part may take at most two thirds of the depth below it and 8/10 of the lower part.
    // With t = 55, above = 70, below = 75 and B = 100, u = 16 stays within the limits of 19 and
    // 20.
    if (!(u <= ((B - above) * 2 - 2) / 3 && u <= (B - below) * 8 / 10 && upperAbovePrev)) continue;
    // The upper part, cut into runs along the line.
    std::vector<CharacterCell*> pieces;
    bool undo = false;
    int a = g.a;
    while (a < g.End()) {
      bool col = false;
      for (int d = g.t; d <= above && !col; ++d) col = ink.At(a, d);
      if (!col) {
        ++a;
        continue;
      }
      int a0 = a;
      while (a + 1 < g.End()) {
        bool next = false;
        for (int d = g.t; d <= above && !next; ++d) next = ink.At(a + 1, d);
        if (!next) break;
        ++a;
      }
      int a1 = a++;
      int d0 = -0x7FFF, d1 = -0x7FFF;
      for (int d = g.t; d <= above; ++d) {
        if (ink.Line(a0, a1, d)) {
          if (d0 == -0x7FFF) d0 = d;
          d1 = d;
        }
      }
      if (d0 == -0x7FFF) {
        undo = true;
        break;
      }
      int along = a1 - a0 + 1, across = d1 - d0 + 1;
      // A run that is small both ways, or longer than L[1], gets a second chance from the bar
      // test, which takes page coordinates. Failing both, it enters neither block.
      bool sized = (along > L[5] || across > L[5]) && along <= L[1];
      if (!sized) {
        int px = v ? -d1 - 1 : a0, py = v ? a0 : d0;
        int pw = v ? across : along, ph = v ? along : across;
        sized = PassesBarTest(ctx->image, px, py, pw, ph, L[4]) != 0;
      }
      if (!sized) continue;
      CharacterCell* piece = AppendCell(upper);
      if (piece == nullptr) {
        for (CharacterCell* p : pieces) RemoveNode(p);
        RemoveNode(upper);
        return kNoRoomHeightPiece;
      }
      SetGeo(piece, v, Geo{a0, along, d0, across});
      pieces.push_back(piece);
    }
    if (undo) {
      for (CharacterCell* p : pieces) RemoveNode(p);
      continue;
    }
    SetGeo(cell, v, Geo{g.a, g.len, below, g.Bottom() - below});
    RestepNextCell(cell, v);
    cell->cls = 1;
  }
  if (upper->cellCount == 0) {
    RemoveNode(upper);
    return kNotSplitByHeight;
  }
  ExchangeBlocks(block, upper);
  // `block` now holds the upper parts, `upper` the rest of the line.
  block->splitMark = 1;
  SetBoxFromCells(block, v);
  CharacterBlock* lower = upper;
  CharacterCell* cell = FirstCell(lower);
  while (cell) {
    // Fetched first, since the cell may be unlinked below.
    CharacterCell* next = NextCell(cell);
    if (cell->cls == 2) {
      RemoveNode(cell);
    } else if (cell->cls == 1) {
      cell->cls = 0;
      int count = 0;
      int r = RecutCell(cell, &count, v);
      if (r != 0) return r;
      if (count > 0) RemoveNode(cell);
    }
    cell = next;
  }
  SetBlockBoxFromCells(lower);
  return kSplitByHeight;
}

int SplitBlockByHeight(CharacterBlock* block) {
  bool v = ContextOfNode(block)->options.direction == 1;
  int U = block->S;
  if (U <= 0) return 0;
  int bins[15] = {};
  int n = 0;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    Geo g = GeoOf(c, v);
    if (g.len <= U / 2) continue;
    // Rounds the height to tenths of U: U = 20 and th = 20 give 420 / 40 = 10, hence bin 5. The
    // end bins also take the heights beyond them.
    int b = (U + 20 * g.th) / (2 * U) - 5;
    ++bins[std::clamp(b, 0, 14)];
    ++n;
  }
  if (n < 4) return 0;
  int m = 1;
  auto around = [&](int b) { return bins[b - 1] + bins[b] + bins[b + 1]; };
  for (int b = 2; b <= 13; ++b) {
    // On equal counts the taller bin wins if its neighbourhood is at least as full.
    if (bins[b] > bins[m] || (bins[b] == bins[m] && around(b) >= around(m))) m = b;
  }
  if (m + 1 > 13) return 0;
  // A split needs an empty bin above the commonest height and a filled one beyond it; one
  // continuous spread of heights has no such gap.
  int j = m + 1;
  while (j < 14 && bins[j] != 0) ++j;
  if (j >= 14) return 0;
  int k = j + 1;
  while (k <= 14 && bins[k] == 0) ++k;
  if (k > 14) return 0;
  // With U = 20, m = 5 and j = 7 the limits are 25, the upper edge of the empty bin, and 18, one
  // bin below the commonest height.
  int r = SplitBlockAtCutLines(block, (2 * j + 11) * U / 20, (m + 4) * U / 10);
  // Both outcomes become 0; RunCutSteps recognises a split by block->next.
  return r == kNotSplitByHeight || r == kSplitByHeight ? 0 : r;
}

}  // namespace orientocr
