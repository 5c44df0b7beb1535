// Positions across the line are depths: rows on a horizontal line, and on a
// vertical line -(column + 1), so that "down" always moves away from the
// line's first side.
#include "touching_split.h"

#include <algorithm>
#include <vector>

#include "block_metrics.h"
#include "checked_reads.h"
#include "slanted_cut.h"

namespace orientocr {
namespace {

// A cell box in line terms: a and len run along the line, t and th across it. End and Bottom are
// exclusive.
struct Geo {
  int a, len, t, th;
  int End() const { return a + len; }
  int Bottom() const { return t + th; }
};

Geo GeoOf(const CharacterCell* c, bool v) {
  // A vertical cell at x 10 with width 5 gets t = -15 and Bottom -10: depth -15 is column 14 and
  // depth -11 is column 10.
  return v ? Geo{c->y, c->height, -(c->x + c->width), c->width} : Geo{c->x, c->width, c->y, c->height};
}

void SetGeo(CharacterCell* c, bool v, const Geo& g) {
  if (v) {
    // Exact inverse of GeoOf: t = -15 and th = 5 give x = 10 again.
    SetCellBoxVertical(c, -g.t - g.th, g.a, g.th, g.len);
  } else {
    SetCellBoxHorizontal(c, g.a, g.t, g.len, g.th);
  }
}

struct Ctx {
  SegmenterContext* c;
  bool v;
  const OcrImageDescriptor& im() const { return c->image; }
  // Ink across the line at depth d over along positions a0..a1.
  bool LineInk(int a0, int a1, int d) const {
    if (!v) return d >= 0 && d < im().height && RowHasInk(im(), a0, a1, d);
    // Turns a depth back into a column: -15 becomes 14.
    int x = -d - 1;
    if (x < 0 || x >= im().bytesPerLine * 8) return false;
    layout::CheckImageRead("LineInk", x, a0, x, a1, im().bytesPerLine, im().height);
    for (int y = a0; y <= a1; ++y) {
      // Bit 7 is the leftmost pixel of a byte, so column 14 is read from byte 1 after a shift by
      // 1.
      if ((im().data[static_cast<size_t>(y) * im().bytesPerLine + x / 8] >> (7 - (x & 7))) & 1) return true;
    }
    return false;
  }
  // First / last depth with ink in [d0, d1] over a0..a1; -0x7FFF when none.
  int FirstInk(int a0, int a1, int d0, int d1) const {
    for (int d = d0; d <= d1; ++d) {
      if (LineInk(a0, a1, d)) return d;
    }
    // Depths are negative on vertical lines, so -1 could be a real result and cannot mean "none".
    return -0x7FFF;
  }
  int LastInk(int a0, int a1, int d0, int d1) const {
    for (int d = d1; d >= d0; --d) {
      if (LineInk(a0, a1, d)) return d;
    }
    return -0x7FFF;
  }
  // Along extent of the ink between depths d0..d1 inside a0..a1.
  bool FitAlong(int a0, int a1, int d0, int d1, int* lo, int* hi) const {
    *lo = *hi = -1;
    // Each position along the line is tested alone; the first with ink sets lo and the last one
    // sets hi.
    for (int a = a0; a <= a1; ++a) {
      for (int d = d0; d <= d1; ++d) {
        if (LineInk(a, a, d)) {
          if (*lo < 0) *lo = a;
          *hi = a;
          break;
        }
      }
    }
    return *lo >= 0;
  }
};

struct TrimState {
  bool bottom = false, top = false;
};

// Walks from r to the first blank line (downwards when `down`) and cuts
// there, keeping the part above (keepTop) or below. True when trimmed.
bool TryCut(const Ctx& k, CharacterCell* cell, int r, bool down, bool keepTop) {
  Geo g = GeoOf(cell, k.v);
  int a0 = g.a, a1 = g.End() - 1;
  int blank = -0x7FFF;
  if (down) {
    for (int d = r; d < g.Bottom(); ++d) {
      if (!k.LineInk(a0, a1, d)) {
        blank = d;
        break;
      }
    }
  } else {
    for (int d = r; d >= g.t; --d) {
      if (!k.LineInk(a0, a1, d)) {
        blank = d;
        break;
      }
    }
  }
  if (blank == -0x7FFF) return false;
  // The nearest ink on both sides of the blank line bounds the two parts, so white next to the cut
  // is dropped too.
  int above = k.LastInk(a0, a1, g.t, blank - 1);
  int below = k.FirstInk(a0, a1, blank + 1, g.Bottom() - 1);
  bool hasAbove = above != -0x7FFF, hasBelow = below != -0x7FFF;
  int d0, d1;
  if (keepTop) {
    // The kept part must reach further than the part thrown away; a tie means no cut. In a cell of
    // depths 0 to 39 with ink ending at 29 and resuming at 35, 4 is less than 29, so the top
    // stays.
    if (!hasAbove || (hasBelow && !(g.Bottom() - below - 1 < above - g.t))) return false;
    d0 = g.t;
    d1 = above;
  } else {
    if (!hasBelow || (hasAbove && !(above - g.t < g.Bottom() - below - 1))) return false;
    d0 = below;
    d1 = g.Bottom() - 1;
  }
  int lo, hi;
  if (!k.FitAlong(a0, a1, d0, d1, &lo, &hi)) return false;
  // The box also shrinks along the line to the ink that is left, which is why the following cell's
  // step has to be renewed.
  SetGeo(cell, k.v, Geo{lo, hi - lo + 1, d0, d1 - d0 + 1});
  RestepNextCell(cell, k.v);
  // RecutTrimmedCells finds its work by this mark and clears it.
  cell->trimmed = 1;
  return true;
}

// Groups of cells overlapping along the line become their first cell with
// the union box, when `widthLimit` allows (0: no limit).
void MergeOverlapping(const Ctx& k, CharacterBlock* block, int widthLimit) {
  CharacterCell* cell = FirstCell(block);
  while (cell) {
    Geo u = GeoOf(cell, k.v);
    std::vector<CharacterCell*> members;
    // Each cell is compared with the last member, not with the union so far. End is exclusive, so
    // boxes that merely touch are grouped as well.
    for (CharacterCell* n = NextCell(cell); n && GeoOf(n, k.v).a <= GeoOf(members.empty() ? cell : members.back(), k.v).End();
         n = NextCell(n)) {
      members.push_back(n);
    }
    if (!members.empty()) {
      Geo w = u;
      for (CharacterCell* m : members) {
        Geo g = GeoOf(m, k.v);
        int a = std::min(w.a, g.a), e = std::max(w.End(), g.End());
        int t = std::min(w.t, g.t), b = std::max(w.Bottom(), g.Bottom());
        w = Geo{a, e - a, t, b - t};
      }
      // A union over the limit leaves the group untouched, and the next cell then starts a group
      // of its own.
      if (widthLimit == 0 || w.len <= widthLimit) {
        for (CharacterCell* m : members) RemoveNode(m);
        SetGeo(cell, k.v, w);
        RestepNextCell(cell, k.v);
        if (w.th > block->H) block->H = static_cast<int16_t>(w.th);
      }
    }
    cell = NextCell(cell);
  }
}

}  // namespace

// Inserts one piece per accepted ink run right behind the cell, which itself stays in the list for
// the caller to remove. If the work breaks off, the pieces made so far are taken out and the count
// returns to 0.
int RecutCell(CharacterCell* cell, int* count, int vertical) {
  *count = 0;
  SegmenterContext* c = ContextOfNode(cell);
  if (c == nullptr) return kNoRoomRecutRow;
  Ctx k{c, vertical != 0};
  const int32_t* L = c->lengths.L;
  Geo g = GeoOf(cell, k.v);
  // One bit per position along the line, bit 7 first, set when there is ink anywhere across the
  // cell. Ten positions take 2 bytes plus a spare one.
  std::vector<uint8_t> row(static_cast<size_t>(g.len + 7) / 8 + 1, 0);
  for (int a = 0; a < g.len; ++a) {
    for (int d = g.t; d < g.Bottom(); ++d) {
      if (k.LineInk(g.a + a, g.a + a, d)) {
        row[static_cast<size_t>(a) / 8] |= static_cast<uint8_t>(0x80 >> (a & 7));
        break;
      }
    }
  }
  std::vector<CharacterCell*> made;
  auto undo = [&]() {
    for (CharacterCell* m : made) RemoveNode(m);
    *count = 0;
  };
  int from = g.a;
  BitRun runs[16];
  CharacterCell* at = cell;
  for (;;) {
    int n = ExtractRuns(row.data(), &from, g.End() - 1, g.a, runs, 16);
    for (int i = 0; i < n; ++i) {
      int d0 = k.FirstInk(runs[i].start, runs[i].end, g.t, g.Bottom() - 1);
      int d1 = k.LastInk(runs[i].start, runs[i].end, g.t, g.Bottom() - 1);
      if (d0 == -0x7FFF) {
        undo();
        return 0;
      }
      int along = runs[i].end - runs[i].start + 1, across = d1 - d0 + 1;
      // A run is kept if it exceeds L[5] in one direction and is no longer than L[1]; others get a
      // second chance in the bar test and are dropped if that fails too.
      bool ok = (along > L[5] || across > L[5]) && along <= L[1];
      if (!ok) {
        // Back to image coordinates: the largest depth is the leftmost column on a vertical line.
        int x = k.v ? -d1 - 1 : runs[i].start, y = k.v ? runs[i].start : d0;
        int w = k.v ? across : along, h = k.v ? along : across;
        ok = PassesBarTest(c->image, x, y, w, h, L[4]) != 0;
      }
      if (!ok) continue;
      CharacterCell* piece = InsertCellAfter(at);
      if (piece == nullptr) {
        undo();
        return kNoRoomRecutPiece;
      }
      // Gaps of the first piece come from the cell's own predecessor.
      SetGeo(piece, k.v, Geo{runs[i].start, along, d0, across});
      if (at == cell) {
        piece->gapBefore = cell->gapBefore;
        piece->centreStep = cell->centreStep;
        // kNoGap is a marker, not a distance, so it must not be shifted.
        if (cell->gapBefore != kNoGap) {
          // For a cell at 100 of length 40, a first piece at 110 of length 20 has the same centre,
          // so the shift is 0 while the gap grows by 10.
          int shift = (runs[i].start + along / 2) - (g.a + g.len / 2);
          piece->gapBefore = static_cast<int16_t>(cell->gapBefore + runs[i].start - g.a);
          piece->centreStep = static_cast<int16_t>(cell->centreStep + shift);
        }
      }
      made.push_back(piece);
      at = piece;
      ++*count;
    }
    // A full batch may mean more runs are waiting, so the loop goes on from where `from` was left;
    // a shorter batch was the last.
    if (n < 16) break;
  }
  return 0;
}

int RecutTrimmedCells(CharacterBlock* block) {
  SegmenterContext* c = ContextOfNode(block);
  Ctx k{c, c->options.direction == 1};
  int M = 0;
  CharacterCell* cell = FirstCell(block);
  while (cell) {
    if (!cell->trimmed) {
      cell = NextCell(cell);
      continue;
    }
    // Taken before the recut, because the trimmed cell may be removed; the tallest one sets the
    // merge limit below.
    M = std::max<int>(M, GeoOf(cell, k.v).th);
    cell->trimmed = 0;
    int count = 0;
    int r = RecutCell(cell, &count, k.v);
    if (r != 0) return r;
    if (count > 0) {
      // The pieces stand right behind the cell, so this is the first of them; it must be fetched
      // before the cell is removed.
      CharacterCell* first = NextCell(cell);
      RemoveNode(cell);
      cell = first;
      continue;
    }
    cell = NextCell(cell);
  }
  // Pieces cut too finely are joined again if the union stays within 1.2 times that height: 30
  // allows 36.
  MergeOverlapping(k, block, M * 12 / 10);
  SetBlockBoxFromCells(block);
  return 0;
}

// Cuts off what reaches into a cell from neighbouring lines or bars, walking the block with a
// running centre and height of the line. Returns 0 when nothing was trimmed, kCellsChanged after
// trimming, or the error code of the recut.
int SplitTouching(CharacterBlock* block) {
  SegmenterContext* ctx = ContextOfNode(block);
  Ctx k{ctx, ctx->options.direction == 1};
  int S = block->S;
  if (block->cellCount < 2 || S <= 0) return 0;
  // 1.1 times S rounded up, so 25 gives 28.
  int T1 = (11 * S + 9) / 10;
  int W1 = 2 * S / 3;
  bool anyTrim = false;
  CharacterCell* first = FirstCell(block);
  Geo g = GeoOf(first, k.v);
  CharacterCell* second = NextCell(first);
  if (g.th > S && g.len > W1 && GeoOf(second, k.v).a <= g.End()) {
    int c = g.t + g.th / 2;
    // With S 40 and a cell from 0 to 80 the centre is 40: the walk down starts at 50, and if
    // nothing was cut, the walk up starts at 30. Starting off the centre keeps the middle of the
    // character out of the search.
    int r = c - S / 2 < g.t ? c + S / 2 : (g.t < c - 3 * S / 4 ? c + S / 4 : g.t + S);
    if (g.t <= r && r < g.Bottom() - 1) anyTrim |= TryCut(k, first, r, true, true);
    g = GeoOf(first, k.v);
    int b = g.Bottom();
    r = b < c + S / 2 ? c - S / 2 : (c + 3 * S / 4 < b ? c - S / 4 : b - S);
    if (g.t < r && r < b) anyTrim |= TryCut(k, first, r, false, false);
  } else if (GeoOf(second, k.v).a <= g.End() || first->cls == 5) {
    // Characters joined by a bar: cut above a bottom bar and below a top bar.
    BarSearch bars{0, 0, 0};
    // The slant is a divisor below, so 0 has to be ruled out.
    if (FindBarsAndSlant(first, &bars) == 0 && bars.slant != 0) {
      int s = bars.slant;
      if (bars.bottom > 0) {
        // For a positive slant the middle term is the cell's length over the slant, rounded up,
        // which allows for the bar's drift across the cell. Height 50, length 60, slant 20 and
        // thickness 3 start at 45 - 3 - 3 = 39.
        int r = g.t + 9 * g.th / 10 - (g.len - 1 + s) / s - bars.bottom;
        if (g.t <= r && r < g.Bottom() - 1) anyTrim |= TryCut(k, first, r, true, true);
      }
      g = GeoOf(first, k.v);
      if (bars.top > 0) {
        int r = g.t + g.th / 10 + (g.len - 1 + s) / s + bars.top;
        if (g.t < r && r < g.Bottom()) anyTrim |= TryCut(k, first, r, false, false);
      }
    }
  }
  g = GeoOf(first, k.v);
  int Hl = g.th;
  int c = g.t + Hl / 2;
  bool prevTrimmed = false;
  Geo prevGeo{};
  bool hasPrev = false;
  for (CharacterCell* cell = first; cell; cell = NextCell(cell)) {
    g = GeoOf(cell, k.v);
    int d = Hl / 10;
    bool trimmed = false;
    // Only a cell that is too tall, or that leaves the running band by a tenth of its height, is
    // worth cutting.
    bool examined = g.th > T1 || g.t < c - Hl / 2 - d || g.Bottom() >= c + Hl / 2 + d;
    CharacterCell* next = NextCell(cell);
    bool overlap = !hasPrev || g.a <= prevGeo.End() || prevTrimmed || (next && GeoOf(next, k.v).a <= g.End());
    if (examined && g.len > W1 && overlap) {
      int topStart = c - Hl / 2;
      int bottomStart = c + Hl / 2;
      if (prevTrimmed) {
        // After a trimmed cell its edges guide the start, held between a quarter and a half of the
        // height from the centre. Centre 50, height 40 and a previous top at 35 give 34.
        topStart = std::max(c - Hl / 2, std::min(prevGeo.t - 1, c - Hl / 4));
        bottomStart = std::min(c + Hl / 2, std::max(prevGeo.Bottom(), c + Hl / 4));
      }
      auto topCut = [&]() {
        // The box is read again because the other cut may already have changed it.
        Geo now = GeoOf(cell, k.v);
        if (topStart > now.t && topStart < now.Bottom()) trimmed |= TryCut(k, cell, topStart, false, false);
      };
      auto bottomCut = [&]() {
        Geo now = GeoOf(cell, k.v);
        if (bottomStart >= now.t && bottomStart < now.Bottom() - 1) trimmed |= TryCut(k, cell, bottomStart, true, true);
      };
      // A cell whose middle lies above the centre is cut at the top first, otherwise at the
      // bottom; the opposite side follows only if the cell still sticks out or a trim is involved.
      if (g.t + g.th / 2 < c) {
        topCut();
        Geo now = GeoOf(cell, k.v);
        if (now.th > T1 || now.Bottom() >= c + Hl / 2 + d || trimmed || prevTrimmed) bottomCut();
      } else {
        bottomCut();
        Geo now = GeoOf(cell, k.v);
        if (now.th > T1 || now.t < c - Hl / 2 - d || trimmed || prevTrimmed) topCut();
      }
    }
    g = GeoOf(cell, k.v);
    int y = g.t, h = g.th;
    // A cell over three times the running height replaces the estimate outright instead of being
    // averaged in.
    if (h > 3 * Hl) {
      c = y + h / 2;
      Hl = h;
    } else if (2 * Hl / 5 < h) {
      // An untrimmed cell right after a trimmed one does not influence the estimate.
      if (!prevTrimmed || trimmed) {
        if (h < Hl) {
          c = (y + h / 2 + 3 * c) / 4;
          // Smaller cells weigh a quarter and larger ones a third: from 40, a height of 32 gives
          // 38 and one of 46 gives 42.
          Hl = (3 * Hl + h) / 4;
        } else {
          c = (y + h / 2 + 2 * c) / 3;
          Hl = (h + 2 * Hl) / 3;
        }
      }
    } else if (y < c - Hl / 4) {
      c = (y + Hl / 2 + 2 * c) / 3;
    } else if (y + h < c + Hl / 4) {
      c = (y + h / 2 + 2 * c) / 3;
    } else {
      c = (2 * c + y + h - Hl / 2) / 3;
    }
    anyTrim |= trimmed;
    prevTrimmed = trimmed;
    prevGeo = g;
    hasPrev = true;
  }
  if (!anyTrim) return 0;
  if (int r = RecutTrimmedCells(block)) return r;
  // The merge inside the recut obeys a width limit; this one has none and joins whatever still
  // overlaps or touches.
  MergeOverlapping(k, block, 0);
  return kCellsChanged;
}

}  // namespace orientocr
