/*
 * Turns a rectangle of a 1-bit page into a working image of one byte per pixel and carries results
 * found there back to page coordinates. SetLayoutParameters picks a factor of 1, 2 or 4; the
 * matching copy or reduction then builds the image and, through BuildCoordinateMaps, the column
 * and row maps. The two Map functions rewrite a node with those maps, while ExtractNodeImage
 * fetches its ink again at page resolution. The steps share CurrentRun: its rect must be set
 * first, and the image being filled must be CurrentRun.image, because the maps take their size
 * from it.
 */
#include "layout_params.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Decides whether a 4x4 cell becomes black. Bit 15 is the top left pixel and the bits run row by
// row. Three ink pixels in one row or column suffice, even with a gap: 0xD000 (1101 in the top
// row) passes.
bool ComputeCellRule(uint16_t p) {
  auto ink = [p](int r, int c) { return (p >> (15 - (r * 4 + c))) & 1; };
  for (int r = 0; r < 4; ++r) {
    if (ink(r, 0) + ink(r, 1) + ink(r, 2) + ink(r, 3) >= 3) return true;
  }
  for (int c = 0; c < 4; ++c) {
    if (ink(0, c) + ink(1, c) + ink(2, c) + ink(3, c) >= 3) return true;
  }
  // Otherwise an 8-connected group must span three rows or columns. The diagonal 0x8420 passes;
  // the 2x2 speck 0x0660 spans only two each way and is dropped.
  int label[4][4] = {};
  int next = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!ink(r, c) || label[r][c]) continue;
      ++next;
      int stack[16][2], sp = 0, r0 = r, r1 = r, c0 = c, c1 = c;
      stack[sp][0] = r;
      stack[sp][1] = c;
      ++sp;
      // Labelling a pixel when it is pushed, not when it is popped, keeps it from entering twice,
      // so 16 stack entries are enough.
      label[r][c] = next;
      while (sp > 0) {
        --sp;
        const int y = stack[sp][0], x = stack[sp][1];
        r0 = std::min(r0, y);
        r1 = std::max(r1, y);
        c0 = std::min(c0, x);
        c1 = std::max(c1, x);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int ny = y + dy, nx = x + dx;
            if (ny < 0 || ny > 3 || nx < 0 || nx > 3 || !ink(ny, nx) || label[ny][nx]) continue;
            label[ny][nx] = next;
            stack[sp][0] = ny;
            stack[sp][1] = nx;
            ++sp;
          }
        }
      }
      if (r1 - r0 >= 2 || c1 - c0 >= 2) return true;
    }
  }
  return false;
}

// One bit for each of the 65536 patterns, packed into 8192 bytes and computed once on first use.
const std::array<uint8_t, 8192>& CellTable() {
  static const std::array<uint8_t, 8192> table = [] {
    std::array<uint8_t, 8192> t{};
    for (uint32_t p = 0; p < 65536; ++p) {
      if (ComputeCellRule(static_cast<uint16_t>(p))) t[p >> 3] |= static_cast<uint8_t>(1u << (p & 7));
    }
    return t;
  }();
  return table;
}

inline bool Cell(uint16_t p) { return (CellTable()[p >> 3] >> (p & 7)) & 1; }

int16_t Clamp(int v, int lo, int hi) {
  if (v < lo) return static_cast<int16_t>(lo);
  if (v >= hi) return static_cast<int16_t>(hi);
  return static_cast<int16_t>(v);
}

// Byte range and masks of the rectangle's columns.
struct ByteSpan {
  int first;  // index of the first byte the rectangle touches
  int count;  // nbytes
  uint8_t firstMask;
  uint8_t lastMask;
};

// Needs a non-negative x and a width of at least 1. For x = 5 and width = 10 the columns 5 to 14
// touch two bytes, with masks 0x07 and 0xFE. With a single byte both masks apply to it.
ByteSpan SpanOf(const LayoutRect& rect) {
  const int x0 = rect.x, x1 = rect.x + rect.width - 1;
  ByteSpan s;
  s.first = x0 / 8;
  s.count = x1 / 8 - x0 / 8 + 1;
  s.firstMask = static_cast<uint8_t>(0xFF >> (x0 % 8));
  s.lastMask = static_cast<uint8_t>(0xFF << (7 - x1 % 8));
  return s;
}

// The rectangle's bytes of one page row, masked; a row outside it is white.
void LoadRow(const uint8_t* data, int32_t bytesPerLine, const LayoutRect& rect, const ByteSpan& s, int y,
             uint8_t* out) {
  if (y < rect.y || y > rect.y + rect.height - 1) {
    std::memset(out, 0, static_cast<size_t>(s.count) + 1);
    return;
  }
  const uint8_t* src = data + static_cast<size_t>(y) * static_cast<size_t>(bytesPerLine) + s.first;
  std::memcpy(out, src, static_cast<size_t>(s.count));
  out[0] &= s.firstMask;
  out[s.count - 1] &= s.lastMask;
  out[s.count] = 0;  // a white byte after the last keeps lookups inside the buffer
}

// Page pixels start at working column 2 and row 1, which leaves a margin on every side for
// neighbour lookups. The x origin is rounded down to a byte boundary, the y origin is not.
void SetupImage(WorkingImage* image, const LayoutRect& rect, const ByteSpan& s, int k) {
  image->originX = static_cast<int16_t>(s.first * 8);
  image->originY = static_cast<int16_t>(rect.y);
  image->width = static_cast<int16_t>(8 * s.count / k + 3);
  // Rounds up so that a last partial group keeps its row: height 10 at k = 4 gives 3 rows plus 2
  // margin rows.
  image->height = static_cast<int16_t>((rect.height + k - 1) / k + 2);
  image->rows = AllocImageRows(static_cast<size_t>(image->height), static_cast<size_t>(image->width) + 1);
}

// Scratch rows for the reductions, from the top stack. Release gives them
// back before the coordinate maps are taken above them; an out-of-order free
// fails the run. On a failure the entry drops the arena whole, so nothing
// frees them while unwinding.
struct RowBuffers {
  uint8_t** rows;
  size_t n, bytes;
  RowBuffers(size_t count, size_t rowBytes) : rows(LayoutAllocRowTable(count, rowBytes)), n(count), bytes(rowBytes) {}
  void Release() {
    LayoutFreeRowTable(rows, n, bytes);
    rows = nullptr;
  }
  RowBuffers(const RowBuffers&) = delete;
  RowBuffers& operator=(const RowBuffers&) = delete;
};

}  // namespace

bool CellRule4x4(uint16_t pattern) { return Cell(pattern); }

// Halves dpi / 75 until it drops below 2 to find the factor: below 150 dpi it is 1, from 150 it is
// 2, from 300 it is 4. Reads CurrentRun.rect.
void SetLayoutParameters(int dpi) {
  LayoutParams& p = CurrentRun.params;
  int c = dpi / 75, d = 0;
  while (c >= 2) {
    c /= 2;
    ++d;
  }
  int k = d >= 2 ? 4 : (d == 1 ? 2 : 1);
  // A side still above 5400 pixels after reduction forces a larger factor; beyond 4 there is no
  // reduction, so the run fails.
  while (CurrentRun.rect.height / k > 5400 || CurrentRun.rect.width / k > 5400) {
    if (k == 4) LayoutFail(kLayoutBadResolution);
    k *= 2;
  }
  p.factor = static_cast<int16_t>(k);
  p.dpi = static_cast<int16_t>(dpi);
  p.L1 = static_cast<int16_t>(dpi / k);
  p.L15 = static_cast<int16_t>(p.L1 * 3 / 2);
  // The fields ending in t hold tenths of a working pixel, rounded from hundredths. At 300 dpi and
  // k = 4, L24t is 31 and L24 is 3, L6t is 125 and L6 is 12.
  p.L24t = static_cast<int16_t>((dpi * 100 / (24 * k) + 5) / 10);
  p.L24 = static_cast<int16_t>(p.L24t / 10);
  p.L6t = static_cast<int16_t>((dpi * 100 / (6 * k) + 5) / 10);
  p.L6 = static_cast<int16_t>(dpi / (6 * k));
  p.L12 = static_cast<int16_t>(dpi / (12 * k));
  p.L4 = static_cast<int16_t>(dpi / (4 * k));
  p.L3 = static_cast<int16_t>(dpi / (3 * k));
  p.L2 = static_cast<int16_t>(dpi / (2 * k));
  p.L64 = static_cast<int16_t>(dpi * 64 / (600 * k));
}

void CopyImageRows(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data) {
  const ByteSpan s = SpanOf(rect);
  SetupImage(image, rect, s, 1);
  RowBuffers buf(1, static_cast<size_t>(s.count) + 1);
  uint8_t* src = buf.rows[0];
  for (int j = 1; j <= image->height - 2; ++j) {
    LoadRow(data, bytesPerLine, rect, s, rect.y + j - 1, src);
    uint8_t* out = image->rows[j] + 2;
    for (int b = 0; b < s.count; ++b) {
      const uint8_t v = src[b];
      // Blank bytes are skipped, which relies on the image rows starting out white.
      if (!v) continue;
      for (int bit = 0; bit < 8; ++bit) out[b * 8 + bit] = (v >> (7 - bit)) & 1;
    }
  }
  buf.Release();
  BuildCoordinateMaps(1, 1);
}

// A working pixel is black when its 2x2 page block holds any ink, so thin strokes survive.
void ReduceImageBy2(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data) {
  const ByteSpan s = SpanOf(rect);
  SetupImage(image, rect, s, 2);
  RowBuffers buf(2, static_cast<size_t>(s.count) + 1);
  uint8_t* up = buf.rows[0];
  uint8_t* lo = buf.rows[1];
  const int W = image->width, H = image->height;
  for (int j = 1; j <= H - 2; ++j) {
    const int y = rect.y + 2 * (j - 1);
    LoadRow(data, bytesPerLine, rect, s, y, up);
    LoadRow(data, bytesPerLine, rect, s, y + 1, lo);
    uint8_t* out = image->rows[j] + 2;
    for (int b = 0; b < s.count; ++b) {
      const uint8_t v = static_cast<uint8_t>(up[b] | lo[b]);
      if (v) {
        // OR rather than assignment, because the boundary step for the previous byte may already
        // have set this pixel.
        out[4 * b + 0] |= (v & 0xC0) ? 1 : 0;
        out[4 * b + 1] |= (v & 0x30) ? 1 : 0;
        out[4 * b + 2] |= (v & 0x0C) ? 1 : 0;
        out[4 * b + 3] |= (v & 0x03) ? 1 : 0;
      }
      // A diagonal stroke across the byte boundary keeps its connection.
      if (b + 1 < s.count && (up[b] & 0x01) && (lo[b + 1] & 0x10)) out[4 * (b + 1)] = 1;
    }
  }
  // From 100 working dpi on, one-pixel gaps are closed (1 0 1 becomes 1 1 1). A 200 dpi page at
  // factor 2 qualifies, a 150 dpi page does not.
  if (CurrentRun.params.factor > 0 && CurrentRun.params.dpi / CurrentRun.params.factor >= 100) {
    uint8_t** r = image->rows;
    if (WritingDirectionMode != kWritingVertical) {
      for (int j = 1; j <= H - 2; ++j) {
        for (int c = 2; c < W - 2; ++c) {
          if (r[j][c] == 0 && r[j][c - 1] == 1 && r[j][c + 1] == 1) r[j][c] = 1;
        }
      }
    }
    // Runs second, so pixels filled along the rows count as neighbours here. A mode that is
    // neither horizontal nor vertical gets both passes.
    if (WritingDirectionMode != kWritingHorizontal) {
      for (int c = 2; c < W - 1; ++c) {
        for (int j = 1; j < H - 2; ++j) {
          if (r[j][c] == 0 && r[j - 1][c] == 1 && r[j + 1][c] == 1) r[j][c] = 1;
        }
      }
    }
  }
  buf.Release();
  BuildCoordinateMaps(2, 2);
}

// Judges each 4x4 block by the cell rule instead of by any ink, so small specks vanish. Each page
// byte yields two working pixels.
void ReduceImageBy4(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data) {
  const ByteSpan s = SpanOf(rect);
  SetupImage(image, rect, s, 4);
  RowBuffers buf(4, static_cast<size_t>(s.count) + 1);
  uint8_t** in = buf.rows;
  const int H = image->height;
  const int fullGroups = rect.height / 4;
  for (int j = 1; j <= H - 2; ++j) {
    const int y = rect.y + 4 * (j - 1);
    for (int t = 0; t < 4; ++t) LoadRow(data, bytesPerLine, rect, s, y + t, in[t]);
    // Only a group of four real rows may use the stroke shortcuts below; the missing rows of a
    // partial group load as white.
    const bool full = (j - 1) < fullGroups;
    uint8_t* out = image->rows[j] + 2;
    for (int b = 0; b < s.count; ++b) {
      const uint8_t r0 = in[0][b], r1 = in[1][b], r2 = in[2][b], r3 = in[3][b];
      // An empty byte gives nothing unless a stroke on the next byte's edge sets its right pixel.
      if (!(r0 | r1 | r2 | r3) && (!full || b + 1 >= s.count || !(in[0][b + 1] & 0x80))) continue;
      // A stroke wandering between the two middle columns would be split over both cells. Rows
      // 0x10, 0x10, 0x08, 0x08 fail the cell rule on either side, yet together they form a
      // full-height stroke.
      if (full && (r0 & 0x18) && (r1 & 0x18) && (r2 & 0x18) && (r3 & 0x18)) {
        out[2 * b] = 1;
        out[2 * b + 1] = 1;
        continue;
      }
      // The top row goes into the highest nibble, the bit order ComputeCellRule expects.
      const auto leftCell =
          static_cast<uint16_t>(((r0 >> 4) << 12) | ((r1 >> 4) << 8) | ((r2 >> 4) << 4) | (r3 >> 4));
      const auto rightCell =
          static_cast<uint16_t>(((r0 & 15) << 12) | ((r1 & 15) << 8) | ((r2 & 15) << 4) | (r3 & 15));
      out[2 * b] = leftCell && Cell(leftCell) ? 1 : 0;
      bool right = false;
      if (full && b + 1 < s.count) {
        // The same split-stroke test across the byte boundary; it sets only this byte's right
        // pixel.
        auto edge = [&](int t) { return (in[t][b] & 0x01) || (in[t][b + 1] & 0x80); };
        right = edge(0) && edge(1) && edge(2) && edge(3);
      }
      out[2 * b + 1] = right || (rightCell && Cell(rightCell)) ? 1 : 0;
    }
  }
  buf.Release();
  BuildCoordinateMaps(4, 4);
}

// Records the first and last page column or row behind each working one; a and b must be the
// factors the image was built with.
void BuildCoordinateMaps(int a, int b) {
  const WorkingImage& im = CurrentRun.image;
  CoordinateMaps& m = CurrentRun.maps;
  const int W = im.width, H = im.height;
  const int x0 = CurrentRun.rect.x, x1 = CurrentRun.rect.x + CurrentRun.rect.width - 1;
  const int y0 = CurrentRun.rect.y, y1 = CurrentRun.rect.y + CurrentRun.rect.height - 1;
  m.colFirst = LayoutAllocShorts(static_cast<size_t>(W) + 1, 0);
  m.colLast = LayoutAllocShorts(static_cast<size_t>(W) + 1, 0);
  m.rowFirst = LayoutAllocShorts(static_cast<size_t>(H), 0);
  m.rowLast = LayoutAllocShorts(static_cast<size_t>(H), 0);
  m.colFirst[0] = m.colFirst[1] = m.colLast[0] = m.colLast[1] = static_cast<int16_t>(x0);
  for (int i = 2; i <= W; ++i) {
    // Clamping hides the byte alignment: with origin 8, a = 4 and x0 = 10, column 2 maps to 10..11
    // and column 3 to 12..15.
    m.colFirst[i] = Clamp(im.originX + (i - 2) * a, x0, x1);
    m.colLast[i] = Clamp(im.originX + (i - 1) * a - 1, x0, x1);
  }
  m.rowFirst[0] = m.rowLast[0] = static_cast<int16_t>(y0);
  for (int j = 1; j < H; ++j) {
    m.rowFirst[j] = Clamp(y0 + (j - 1) * b, y0, y1);
    m.rowLast[j] = static_cast<int16_t>(std::min(y0 + j * b - 1, y1));
  }
}

namespace {
// The erased mark sits in the sign, so it is stripped for the lookup and put back afterwards.
int16_t MapColumn(const int16_t* map, int16_t v, int limit) {
  const bool erased = v < 0;
  const int c = std::clamp(v & 0x7FFF, 0, limit);
  const int16_t out = map[c];
  return erased ? static_cast<int16_t>(out | kRunErased) : out;
}
}  // namespace

// Overwrites the runs in place, so afterwards they hold page columns. Entry 0 of each row is the
// run count and stays unmapped.
void MapNodeRunsToImage(ComponentNode* node) {
  NormalizeRuns(node);
  const CoordinateMaps& m = CurrentRun.maps;
  const int k = std::max<int>(CurrentRun.params.factor, 1);
  node->startY = node->height;
  const int top = std::clamp<int>(node->top, 0, CurrentRun.image.height - 1);
  // Page rows from the node's top to the next group boundary; a top on a boundary gives the full
  // k.
  node->cellCount = static_cast<int16_t>(k - ((m.rowFirst[top] - CurrentRun.rect.y) % k));
  if (!node->runStarts) return;
  for (int r = 0; r < node->height; ++r) {
    int16_t* s = node->runStarts[r];
    int16_t* e = node->runEnds[r];
    for (int j = 1; j <= s[0]; ++j) {
      s[j] = MapColumn(m.colFirst, s[j], CurrentRun.image.width);
      e[j] = MapColumn(m.colLast, e[j], CurrentRun.image.width);
    }
  }
}

// Tops take the first page row and bottoms the last, so the profiles enclose the whole working
// rows.
void MapNodeProfilesToImage(ComponentNode* node) {
  NormalizeRuns(node);
  node->startX = node->width;
  if (!node->topProfile) return;
  const CoordinateMaps& m = CurrentRun.maps;
  const int last = CurrentRun.image.height - 1;
  for (int c = 0; c < node->width; ++c) {
    node->topProfile[c] = m.rowFirst[std::clamp<int>(node->topProfile[c], 0, last)];
    node->bottomProfile[c] = m.rowLast[std::clamp<int>(node->bottomProfile[c], 0, last)];
  }
}

// Takes working columns a..b and rows c..d, with runs still in working coordinates and indexed
// from row c. The caller's buffer must hold the full output, including its one-pixel white frame.
void ExtractNodeImage(int16_t** runStarts, int16_t** runEnds, int a, int b, int c, int d, int16_t* outWidth,
                      int16_t* outHeight, uint8_t** rows) {
  const int k = CurrentRun.params.factor;
  const int ow = (b - a + 1) * k + 2, oh = (d - c + 1) * k + 2;
  *outWidth = static_cast<int16_t>(ow);
  *outHeight = static_cast<int16_t>(oh);
  for (int r = 0; r < oh; ++r) std::memset(rows[r], 0, static_cast<size_t>(ow));
  const int x0 = CurrentRun.rect.x, x1 = CurrentRun.rect.x + CurrentRun.rect.width - 1;
  const int y0 = CurrentRun.rect.y, y1 = CurrentRun.rect.y + CurrentRun.rect.height - 1;
  const int originX = CurrentRun.image.originX;
  // Left unclamped, so output positions stay aligned with column a even when it begins outside the
  // rectangle.
  const int firstCol = originX + k * (a - 2);
  const int firstRow = y0 + (c - 1) * k;
  const PageImage& page = CurrentRun.page;
  for (int r = c; r <= d; ++r) {
    const int rowStart = y0 + (r - 1) * k;
    if (rowStart > y1 || rowStart + k - 1 < y0) continue;
    const int16_t* s = runStarts[r - c];
    const int16_t* e = runEnds[r - c];
    for (int j = 1; j <= s[0]; ++j) {
      if (s[j] < 0) continue;  // erased run
      const int from = Clamp(originX + k * (s[j] - 2), x0, x1);
      const int to = Clamp(originX + k * (e[j] - 1) - 1, x0, x1);
      for (int t = 0; t < k; ++t) {
        const int y = rowStart + t;
        if (y < y0 || y > y1) continue;
        const uint8_t* src = page.data + static_cast<size_t>(y) * static_cast<size_t>(page.bytesPerLine);
        uint8_t* out = rows[y - firstRow + 1];
        for (int x = from; x <= to; ++x) {
          if ((src[x >> 3] >> (7 - (x & 7))) & 1) {
            // The runs are not limited to a..b, so columns falling outside the output are dropped
            // here.
            const int ox = x - firstCol + 1;
            if (ox >= 0 && ox < ow) out[ox] = 1;
          }
        }
      }
    }
  }
}

}  // namespace orientocr::layout
