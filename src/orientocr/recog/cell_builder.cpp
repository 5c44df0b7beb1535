// Cutting a block into cells: one cell per run of ink along the line.
#include <vector>

#include "segmenter.h"

namespace orientocr {
namespace {

// Pixels outside the image count as blank, so callers need no clipping; the leftmost pixel of a
// byte is its top bit.
bool Pixel(const OcrImageDescriptor& im, int x, int y) {
  if (x < 0 || y < 0 || x >= im.bytesPerLine * 8 || y >= im.height) return false;
  return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

int BandOf(const SegmenterContext* c, int along) {
  for (int i = 0; i < c->bandCount; ++i) {
    if (along >= c->bands[i].start && along < c->bands[i].end) return i;
  }
  return -1;
}

// Across range (page coordinates, ascending) of the block's run in a band.
bool BandAcross(const CharacterBlock* block, int band, bool vertical, int* lo, int* hi) {
  if (band < 0 || block->bandFirst[band] < 0) return false;
  // Vertical runs are stored from right to left, so the ends are swapped to give an ascending
  // range.
  int a = block->bandFirst[band];
  int b = block->bandLast[band];
  *lo = vertical ? b : a;
  *hi = vertical ? a : b;
  return true;
}

// The block's projection along the line: from the work row when it still
// holds it, else rebuilt from the image inside the block's band runs.
std::vector<uint8_t> BlockProjection(const SegmenterContext* c, const CharacterBlock* block, int origin, int end,
                                     bool vertical) {
  size_t bytes = static_cast<size_t>((end - origin + 7) / 8 + 1);
  std::vector<uint8_t> row(bytes, 0);
  if (c->lastBlock == block && c->workRow != nullptr) {
    // A horizontal row starts at the byte that holds box.left, which is why BuildCells rounds
    // origin down to a multiple of 8: left 13 and width 20 cover bytes 1 to 4, four in all.
    size_t have = vertical ? (static_cast<size_t>(c->box.height) + 7) / 8
                           : static_cast<size_t>((c->box.left + c->box.width - 1) / 8 - c->box.left / 8 + 1);
    for (size_t i = 0; i < have && i < bytes; ++i) row[i] = c->workRow[i];
    return row;
  }
  const OcrImageDescriptor& im = c->image;
  for (int k = 0; k < c->bandCount; ++k) {
    int lo, hi;
    if (!BandAcross(block, k, vertical, &lo, &hi)) continue;
    for (int a = c->bands[k].start; a < c->bands[k].end; ++a) {
      bool ink = false;
      for (int x = lo; x <= hi && !ink; ++x) ink = vertical ? Pixel(im, x, a) : Pixel(im, a, x);
      if (ink) row[static_cast<size_t>(a - origin) / 8] |= static_cast<uint8_t>(0x80 >> ((a - origin) & 7));
    }
  }
  return row;
}

int BuildCells(SegmenterContext* c, CharacterBlock* block, bool plain) {
  bool vertical = c->options.direction == 1;
  const OcrImageDescriptor& im = c->image;
  const int32_t* L = c->lengths.L;
  int origin = vertical ? c->box.top : c->box.left / 8 * 8;
  int lineEnd = c->bands[c->bandCount - 1].end - 1;
  CharacterCell* last = LastCell(block);
  // Cells already present are kept and the search goes on behind the last one, so a block that has
  // grown can be cut further.
  int from = last ? (vertical ? last->y + last->height : last->x + last->width) : c->bands[0].start;
  // Without cells the ends start swapped, so the block shrinks to its cells: for a block from 10
  // to 90 and a run from 20 to 80, newLeft goes from 90 to 20 and newRight from 10 to 80. With
  // cells the range can only grow.
  int newLeft = last ? block->alongStart : block->alongLast;
  int newRight = last ? block->alongLast : block->alongStart;
  int tallest = last ? block->H : 0;
  bool tried = false;
  bool made = false;
  std::vector<uint8_t> projection = BlockProjection(c, block, origin, lineEnd + 1, vertical);
  BitRun runs[16];
  int position = from;
  while (position <= lineEnd) {
    int n = ExtractRuns(projection.data(), &position, lineEnd, origin, runs, 16);
    for (int r = 0; r < n; ++r) {
      int a0 = runs[r].start, a1 = runs[r].end;
      int lo0, hi0, lo1, hi1;
      // A run may start in one band and end in another; its box then spans the across ranges of
      // both. A band without a run of this block borrows the other's range.
      bool has0 = BandAcross(block, BandOf(c, a0), vertical, &lo0, &hi0);
      bool has1 = BandAcross(block, BandOf(c, a1), vertical, &lo1, &hi1);
      if (!has0 && !has1) continue;
      if (!has0) lo0 = lo1, hi0 = hi1;
      if (!has1) lo1 = lo0, hi1 = hi0;
      int lo = lo0 < lo1 ? lo0 : lo1;
      int hi = hi0 > hi1 ? hi0 : hi1;
      int x, y, w, h;
      if (plain) {
        if (vertical) {
          x = lo, y = a0, w = hi - lo + 1, h = a1 - a0 + 1;
        } else {
          x = a0, y = lo, w = a1 - a0 + 1, h = hi - lo + 1;
        }
      } else {
        int c0, c1;
        if (vertical) {
          c0 = FirstInkColumn(im, a0, a1, lo, hi);
          c1 = LastInkColumn(im, a0, a1, hi, lo);
        } else {
          c0 = FirstInkRow(im, a0, a1, lo, hi);
          c1 = LastInkRow(im, a0, a1, hi, lo);
        }
        if (c0 < 0 || c1 < 0) continue;
        // Tells the two empty results apart: ink was found but no run passed the size tests, or
        // there was no ink.
        tried = true;
        if (vertical) {
          x = c0, y = a0, w = c1 - c0 + 1, h = a1 - a0 + 1;
        } else {
          x = a0, y = c0, w = a1 - a0 + 1, h = c1 - c0 + 1;
        }
        int along = vertical ? h : w;
        // A run longer than L[1], or no larger than L[5] in either direction, can still pass as a
        // bar.
        bool ok = (w > L[5] || h > L[5]) && along <= L[1];
        if (!ok) ok = PassesBarTest(im, x, y, w, h, L[4]) != 0;
        if (!ok) continue;
        int across = vertical ? w : h;
        if (across > tallest) tallest = across;
      }
      CharacterCell* cell = AppendCell(block);
      if (cell == nullptr) {
        // The node area is full; the cells made so far stay, so the block's ends and H are written
        // to match them before leaving.
        if (made) {
          block->alongStart = static_cast<int16_t>(newLeft);
          block->alongLast = static_cast<int16_t>(newRight);
        }
        if (tallest != 0 && !plain) block->H = static_cast<int16_t>(tallest);
        return SegNoRoom;
      }
      if (vertical) {
        SetCellBoxVertical(cell, x, y, w, h);
      } else {
        SetCellBoxHorizontal(cell, x, y, w, h);
      }
      cell->looseBox = plain ? 1 : 0;
      made = true;
      if (a0 < newLeft) newLeft = a0;
      if (a1 > newRight) newRight = a1;
    }
    if (n < 16) break;
  }
  if (!made) return tried ? SegNoRunPassed : SegNoInk;
  if (!plain && tallest != 0) block->H = static_cast<int16_t>(tallest);
  block->alongStart = static_cast<int16_t>(newLeft);
  block->alongLast = static_cast<int16_t>(newRight);
  return 0;
}

}  // namespace

// With flag 1 the cells keep the full across range of the block's runs, are marked looseBox and
// leave H as it was. When cutting fails the return is null and the reason is in the context's
// result.
CharacterCell* CutBlockIntoCells(CharacterBlock* block, int flag) {
  if (block == nullptr || block->kind != kNodeBlock) return nullptr;
  SegmenterContext* c = ContextOfNode(block);
  if (c == nullptr || c->lineState != 2) return nullptr;
  c->result = 0;
  int r = BuildCells(c, block, flag == 1);
  if (r == 0) return block->firstCell;
  if (c->result == 0) c->result = r;
  return nullptr;
}

}  // namespace orientocr
