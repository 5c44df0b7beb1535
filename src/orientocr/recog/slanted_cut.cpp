// Written along the line: positions `a` along it and depths `d` across it
// (rows on a horizontal line; -(column + 1) on a vertical one, whose top
// reads right). Groups of eight positions along the line stand for bytes.
#include "slanted_cut.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orientocr {
namespace {

// Positions outside the page read as blank, so slanted lines may run past its edge. The horizontal
// limit is the full row of bytes, not the image width.
struct View {
  const OcrImageDescriptor& im;
  bool v;
  bool At(int a, int d) const {
    int x = v ? -d - 1 : a, y = v ? a : d;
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

struct Geo {
  int a, len, t, th;
};

// `t` is the smallest depth in both directions. A vertical cell with x 100 and width 20 gets t =
// -120, and its depths -120 to -101 are columns 119 down to 100. SetGeo is the exact inverse.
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

// Depth of the slanted line that starts at depth `d` on the first side,
// `p` positions along.
int SlantedDepth(int d, int p, int v) { return v > 0 ? d + p / v : d - p / -v; }

struct LineInk {
  int count;
  int runs;
};

// `v` is the number of positions per step of depth, signed by direction: with v = -20, position 45
// lies two rows above the start. Runs are counted so that FindBar can tell a bar from a dense row
// of strokes.
LineInk CountSlantedLine(const View& view, int a0, int positions, int d, int v) {
  LineInk out{0, 0};
  bool inRun = false;
  for (int p = 0; p < positions; ++p) {
    bool ink = view.At(a0 + p, SlantedDepth(d, p, v));
    if (ink) {
      ++out.count;
      if (!inRun) ++out.runs;
    }
    inRun = ink;
  }
  return out;
}

// Walks slanted lines from `start` by `step` looking for a bar; its thickness.
int FindBar(const View& view, int a0, int positions, int start, int step, int lines, int v, int w, int h) {
  int thickness = 0;
  bool inBar = false;
  int bestCount = -1, bestRuns = 0;
  for (int j = 0; j < lines; ++j) {
    LineInk li = CountSlantedLine(view, a0, positions, start + j * step, v);
    if (!inBar) {
      // A bar starts above 75% ink but ends only below 50%, so a ragged edge does not cut it
      // short. It must start near the cell's edge: for h = 40 within the first 5 lines.
      if (li.count * 100 <= 75 * positions) continue;
      if (j >= (h + 12) / 10) return 0;
      inBar = true;
    } else if (li.count * 100 < 50 * positions) {
      break;
    }
    ++thickness;
    if (li.count > bestCount) {
      bestCount = li.count;
      bestRuns = li.runs;
    }
  }
  // The fullest line may be broken only a few times: w = 800 and h = 40 allow 3 runs.
  if (thickness > 0 && bestRuns > w / (10 * h) + 1) return 0;
  return thickness;
}

}  // namespace

// On entry -1 in `top` or `bottom` switches that side off; on success the others hold the bar
// thickness, 0 for none. Returns 0 if at least one bar was found, otherwise -1.
int FindBarsAndSlant(CharacterCell* cell, BarSearch* s) {
  SegmenterContext* c = ContextOfNode(cell);
  if (c == nullptr) return -1;
  View view{c->image, c->options.direction == 1};
  Geo g = GeoOf(cell, view.v);
  int L4 = c->lengths.L[4];
  int w = g.len, h = g.th;
  if (w <= L4 || h <= L4) return -1;
  // Only whole groups of eight are used: start 10 and length 100 give groups 2 to 12, positions 16
  // to 103.
  int d = (g.a + 7) / 8, e = (g.a + w) / 8 - 1;
  if (e < d) return -1;
  int n = e - d + 1;
  double slope = 0;
  // The slope is measured between two windows near the ends, which takes at least five groups.
  // Shorter cells count as level.
  if ((e - d) / 4 > 0) {
    int inset = (e - d + 4) / 8;
    int k = std::min(4, (e - d + 1) / 4);
    int left = d + inset;
    int right = e - inset - (k - 1);
    int m = (right - left) * 8;
    bool fromTop = s->bottom == -1;
    auto firstInk = [&](int byte) {
      for (int i = 0; i < h; ++i) {
        int depth = fromTop ? g.t + i : g.t + h - 1 - i;
        if (view.Line(byte * 8, (byte + k) * 8 - 1, depth)) return i;
      }
      return -1;
    };
    int l = firstInk(left), r = firstInk(right);
    if (l < 0 || r < 0) return -1;
    // A difference of one step is treated as level. Measured from the bottom, a larger distance
    // means less depth, hence the swapped operands.
    if (std::abs(r - l) > 1 && m > 0) {
      slope = fromTop ? static_cast<double>(r - l) / m : static_cast<double>(l - r) / m;
    }
  }
  // A level cell gets 2 * w, longer than the cell, so its lines never change depth. The clamp
  // allows at most one step per eight positions.
  double v = slope == 0 ? 2.0 * w : 1.0 / slope;
  if (v > -8 && v < 8) v = v < 0 ? -8 : 8;
  int slant = static_cast<int>(v);
  s->slant = slant;
  int A = (8 * n - 7) / slant;
  int third = (h + 2) / 3;
  // `A` is the drift over the whole length; at least a third of the height must remain beside it.
  if (A <= 0 ? A + h < third : h - A < third) return -1;
  int positions = 8 * n;
  int a0 = d * 8;
  if (s->bottom != -1) {
    // Starts higher by the drift, so that a descending line ends on the bottom edge rather than
    // below it.
    s->bottom = FindBar(view, a0, positions, g.t + h - 1 - (A > 0 ? A : 0), -1, third, slant, w, h);
  }
  if (s->top != -1) {
    s->top = FindBar(view, a0, positions, g.t + (A < 0 ? -A : 0), 1, third, slant, w, h);
  }
  return (s->bottom > 0 || s->top > 0) ? 0 : -1;
}

// Horizontal lines only. ORs into `row`, which the caller clears and sizes for `w` bits, bit p
// standing for column x + p. Bars of -1 count as absent, and the drift is taken off the line count
// so that the lines stay inside the cell.
void ProjectAlongSlant(const OcrImageDescriptor& image, int x, int y, int w, int h, int bottomBar, int topBar,
                       int v, uint8_t* row) {
  View view{image, false};
  int n = (x + w) / 8 - (x + 7) / 8;
  int A = std::abs((8 * n - 7) / (v == 0 ? 1 : v));
  int first = y + std::max(topBar, 0) + (v < 0 ? A : 0);
  int lines = h - A - std::max(topBar, 0) - std::max(bottomBar, 0);
  for (int j = 0; j < lines; ++j) {
    for (int p = 0; p < w; ++p) {
      if (view.At(x + p, SlantedDepth(first + j, p, v))) row[p / 8] |= static_cast<uint8_t>(0x80 >> (p & 7));
    }
  }
}

// The first accepted run reuses `cell` and later ones are inserted behind it. A *count of 0 with
// result 0 means no cut was made; running out of nodes also undoes everything but returns
// kNoRoomSlantedCut. `v` must not be 0.
int CutCellAlongSlant(CharacterCell* cell, int v, int bottomBar, int topBar, int* count) {
  *count = 0;
  SegmenterContext* c = ContextOfNode(cell);
  View view{c->image, c->options.direction == 1};
  const int32_t* L = c->lengths.L;
  Geo g = GeoOf(cell, view.v);
  int x = g.a, y = g.t, w = g.len, h = g.th;
  // The projection between the bars, one bit per position along the line.
  std::vector<uint8_t> row(static_cast<size_t>(w + 7) / 8 + 1, 0);
  {
    int n = (x + w) / 8 - (x + 7) / 8;
    int A = std::abs((8 * n - 7) / (v == 0 ? 1 : v));
    int first = y + std::max(topBar, 0) + (v < 0 ? A : 0);
    int lines = h - A - std::max(topBar, 0) - std::max(bottomBar, 0);
    for (int j = 0; j < lines; ++j) {
      for (int p = 0; p < w; ++p) {
        if (view.At(x + p, SlantedDepth(first + j, p, v))) row[p / 8] |= static_cast<uint8_t>(0x80 >> (p & 7));
      }
    }
  }
  CharacterCell saved = *cell;
  std::vector<CharacterCell*> made;
  auto undo = [&]() {
    for (CharacterCell* m : made) RemoveNode(m);
    // The links are kept as the removals left them; those in the saved copy could be out of date.
    CharacterCell* next = cell->next;
    void* prev = cell->previous;
    *cell = saved;
    cell->next = next;
    cell->previous = prev;
    *count = 0;
  };
  int from = x;
  BitRun runs[16];
  CharacterCell* at = nullptr;
  for (;;) {
    int n = ExtractRuns(row.data(), &from, x + w - 1, x, runs, 16);
    for (int i = 0; i < n; ++i) {
      int x0 = runs[i].start, x1 = runs[i].end;
      int top = y, bottom = y + h - 1;
      // Trims the bars where they reach furthest into this run. With v = 20, x = 0, w = 100, a top
      // bar of 3 and run 40-59, the top moves down by 60 / 20 + 3 = 6 and the bottom up by 3 plus
      // its bar.
      if (v > 0) {
        if (topBar > 0) top += (x1 - x + 1) / v + topBar;
        if (bottomBar > 0) bottom -= (x + w - x0) / v + bottomBar;
      } else {
        if (topBar > 0) top += topBar - (x + w - x0) / v;
        if (bottomBar > 0) bottom += (x1 - x + 1) / v - bottomBar;
      }
      top = std::max(top, y);
      bottom = std::min(bottom, y + h - 1);
      bool found = false;
      int d0 = 0, d1 = 0;
      for (int dd = top; dd <= bottom; ++dd) {
        if (view.Line(x0, x1, dd)) {
          if (!found) d0 = dd;
          found = true;
          d1 = dd;
        }
      }
      // A run whose ink disappears with the bars gives up the whole cut, not just this piece.
      if (!found) {
        undo();
        return 0;
      }
      int along = x1 - x0 + 1, across = d1 - d0 + 1;
      // A piece must exceed L[5] in one direction and not be longer than L[1]; others get a second
      // chance in the bar test, which needs page coordinates.
      bool ok = (along > L[5] || across > L[5]) && along <= L[1];
      if (!ok) {
        int px = view.v ? -d1 - 1 : x0, py = view.v ? x0 : d0;
        int pw = view.v ? across : along, ph = view.v ? along : across;
        ok = PassesBarTest(c->image, px, py, pw, ph, L[4]) != 0;
      }
      // A rejected run gets no cell, and if all are rejected `cell` keeps its box.
      if (!ok) continue;
      CharacterCell* piece = at == nullptr ? cell : InsertCellAfter(at);
      if (piece == nullptr) {
        undo();
        return kNoRoomSlantedCut;
      }
      if (piece != cell) made.push_back(piece);
      SetGeo(piece, view.v, Geo{x0, along, d0, across});
      at = piece;
      ++*count;
    }
    // A full array may mean more runs; ExtractRuns has already moved `from` behind the last one.
    if (n < 16) break;
  }
  // The cell behind the last piece now follows a different box, so its step is renewed.
  if (at != nullptr) RestepNextCell(at, view.v);
  return 0;
}

}  // namespace orientocr
