// Horizontal lines; on a vertical line no bar is searched.
#include "slanted_cut.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orientocr {
namespace {

bool Pixel(const OcrImageDescriptor& im, int x, int y) {
  if (x < 0 || y < 0 || x >= im.bytesPerLine * 8 || y >= im.height) return false;
  return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

// Row of the slanted line that starts at `row` on the left, `p` pixels in.
int SlantedRow(int row, int p, int v) { return v > 0 ? row + p / v : row - p / -v; }

struct LineInk {
  int count;
  int runs;
};

LineInk CountSlantedLine(const OcrImageDescriptor& im, int x0, int pixels, int row, int v) {
  LineInk out{0, 0};
  bool inRun = false;
  for (int p = 0; p < pixels; ++p) {
    bool ink = Pixel(im, x0 + p, SlantedRow(row, p, v));
    if (ink) {
      ++out.count;
      if (!inRun) ++out.runs;
    }
    inRun = ink;
  }
  return out;
}

// Walks slanted lines from `start` by `step` rows looking for a bar.
int FindBar(const OcrImageDescriptor& im, int x0, int pixels, int start, int step, int lines, int v, int w, int h) {
  int thickness = 0;
  bool inBar = false;
  int bestCount = -1, bestRuns = 0;
  for (int j = 0; j < lines; ++j) {
    LineInk li = CountSlantedLine(im, x0, pixels, start + j * step, v);
    if (!inBar) {
      if (li.count * 100 > 75 * pixels) {
        if (j >= (h + 12) / 10) return 0;
        inBar = true;
      } else {
        continue;
      }
    } else if (li.count * 100 < 50 * pixels) {
      break;
    }
    ++thickness;
    if (li.count > bestCount) {
      bestCount = li.count;
      bestRuns = li.runs;
    }
  }
  if (thickness > 0 && bestRuns > w / (10 * h) + 1) return 0;
  return thickness;
}

}  // namespace

int FindBarsAndSlant(CharacterCell* cell, BarSearch* s) {
  SegmenterContext* c = ContextOfNode(cell);
  if (c == nullptr || c->options.direction == 1) return -1;
  const OcrImageDescriptor& im = c->image;
  int L4 = c->lengths.L[4];
  int x = cell->x, y = cell->y, w = cell->width, h = cell->height;
  if (w <= L4 || h <= L4) return -1;
  int d = (x + 7) / 8, e = (x + w) / 8 - 1;
  if (e < d) return -1;
  int n = e - d + 1;
  double slope = 0;
  if ((e - d) / 4 > 0) {
    int inset = (e - d + 4) / 8;
    int k = std::min(4, (e - d + 1) / 4);
    int dl = d + inset;
    int er = e - inset - (k - 1);
    int m = (er - dl) * 8;
    bool fromTop = s->bottom == -1;
    auto firstInk = [&](int byte) {
      for (int i = 0; i < h; ++i) {
        int row = fromTop ? y + i : y + h - 1 - i;
        for (int px = byte * 8; px < (byte + k) * 8; ++px) {
          if (Pixel(im, px, row)) return i;
        }
      }
      return -1;
    };
    int left = firstInk(dl), right = firstInk(er);
    if (left < 0 || right < 0) return -1;
    if (std::abs(right - left) > 1 && m > 0) {
      slope = fromTop ? static_cast<double>(right - left) / m : static_cast<double>(left - right) / m;
    }
  }
  double v = slope == 0 ? 2.0 * w : 1.0 / slope;
  if (v > -8 && v < 8) v = v < 0 ? -8 : 8;
  int slant = static_cast<int>(v);
  s->slant = slant;
  int A = (8 * n - 7) / slant;
  int third = (h + 2) / 3;
  if (A <= 0 ? A + h < third : h - A < third) return -1;
  int pixels = 8 * n;
  int x0 = d * 8;
  if (s->bottom != -1) {
    int start = y + h - 1 - (A > 0 ? A : 0);
    s->bottom = FindBar(im, x0, pixels, start, -1, third, slant, w, h);
  }
  if (s->top != -1) {
    int start = y + (A < 0 ? -A : 0);
    s->top = FindBar(im, x0, pixels, start, 1, third, slant, w, h);
  }
  return (s->bottom > 0 || s->top > 0) ? 0 : -1;
}

void ProjectAlongSlant(const OcrImageDescriptor& im, int x, int y, int w, int h, int bottomBar, int topBar,
                       int v, uint8_t* row) {
  int n = (x + w) / 8 - (x + 7) / 8;
  int A = std::abs((8 * n - 7) / (v == 0 ? 1 : v));
  int first = y + std::max(topBar, 0) + (v < 0 ? A : 0);
  int lines = h - A - std::max(topBar, 0) - std::max(bottomBar, 0);
  for (int j = 0; j < lines; ++j) {
    for (int p = 0; p < w; ++p) {
      if (Pixel(im, x + p, SlantedRow(first + j, p, v))) row[p / 8] |= static_cast<uint8_t>(0x80 >> (p & 7));
    }
  }
}

int CutCellAlongSlant(CharacterCell* cell, int v, int bottomBar, int topBar, int* count) {
  *count = 0;
  SegmenterContext* c = ContextOfNode(cell);
  const OcrImageDescriptor& im = c->image;
  const int32_t* L = c->lengths.L;
  int x = cell->x, y = cell->y, w = cell->width, h = cell->height;
  std::vector<uint8_t> row(static_cast<size_t>(w + 7) / 8 + 1, 0);
  ProjectAlongSlant(im, x, y, w, h, bottomBar, topBar, v, row.data());
  CharacterCell saved = *cell;
  std::vector<CharacterCell*> made;
  auto undo = [&]() {
    for (CharacterCell* m : made) RemoveNode(m);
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
      if (v > 0) {
        if (topBar > 0) top += (x1 - x + 1) / v + topBar;
        if (bottomBar > 0) bottom -= (x + w - x0) / v + bottomBar;
      } else {
        if (topBar > 0) top += topBar - (x + w - x0) / v;
        if (bottomBar > 0) bottom += (x1 - x + 1) / v - bottomBar;
      }
      top = std::max(top, y);
      bottom = std::min(bottom, y + h - 1);
      int y0 = FirstInkRow(im, x0, x1, top, bottom);
      int y1 = LastInkRow(im, x0, x1, bottom, top);
      if (y0 < 0 || y1 < 0) {
        undo();
        return 0;
      }
      int pw = x1 - x0 + 1, ph = y1 - y0 + 1;
      bool ok = ((pw > L[5] || ph > L[5]) && pw <= L[1]) ||
                PassesBarTest(im.data, im.bytesPerLine, x0, y0, pw, ph, L[4]) != 0;
      if (!ok) continue;
      CharacterCell* piece = at == nullptr ? cell : InsertCellAfter(at);
      if (piece == nullptr) {
        undo();
        return kNoRoomSlantedCut;
      }
      if (piece != cell) made.push_back(piece);
      SetCellBoxHorizontal(piece, x0, y0, pw, ph);
      at = piece;
      ++*count;
    }
    if (n < 16) break;
  }
  if (at != nullptr) RestepNextCell(at, 0);
  return 0;
}

}  // namespace orientocr
