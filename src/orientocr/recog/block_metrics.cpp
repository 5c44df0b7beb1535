/*
 * Works out the character size S and pitch P of a block from its cells and cuts cells that are too
 * long for one character. EstimateBlockMetrics runs the sequence: S from the cell lengths relative
 * to H, P from S and the spacing, then the cuts, then S and P again from the pieces. H and the
 * cells must be in place first, and a previous block with cells can lend its values when this one
 * tells too little. Cuts are made at gaps in a three-slice projection, with a slanted cut between
 * bars as the fallback.
 */
#include "block_metrics.h"

#include "slanted_cut.h"

#include <cstdlib>
#include <vector>

#include "checked_reads.h"

namespace orientocr {
namespace {

bool IsVertical(const CharacterBlock* block) {
  SegmenterContext* c = ContextOfNode(block);
  return c != nullptr && c->options.direction == 1;
}

int MinCountedExtent(const CharacterBlock* block) {
  SegmenterContext* c = ContextOfNode(block);
  return c ? c->lengths.L[6] : 0;
}

// The previous block when it has at least one cell.
const CharacterBlock* PreviousWithCells(const CharacterBlock* block) {
  const void* p = block->previous;
  if (p == nullptr || *static_cast<const uint8_t*>(p) != kNodeBlock) return nullptr;
  auto* prev = static_cast<const CharacterBlock*>(p);
  return prev->cellCount >= 1 ? prev : nullptr;
}

// With S 40 a length of 34 gives 85 and passes, while 48 gives 120 and fails. The test on S also
// prevents a division by zero.
bool Regular(const CharacterCell* cell, int S) {
  if (S <= 0) return false;
  int r = cell->extent * 100 / S;
  return r >= 85 && r <= 119;
}

bool Within(int v, int ref) { return v >= ref * 8 / 10 && v <= ref * 12 / 10; }

// A piece of a wide cell fitted to its ink across the line.
bool FitPiece(const OcrImageDescriptor& im, bool vertical, int a0, int a1, int c0, int c1, int* lo, int* hi) {
  if (vertical) {
    *lo = FirstInkColumn(im, a0, a1, c0, c1);
    *hi = LastInkColumn(im, a0, a1, c1, c0);
  } else {
    *lo = FirstInkRow(im, a0, a1, c0, c1);
    *hi = LastInkRow(im, a0, a1, c1, c0);
  }
  return *lo >= 0 && *hi >= 0;
}

void SetBox(CharacterCell* cell, bool vertical, int a0, int a1, int lo, int hi) {
  if (vertical) {
    SetCellBoxVertical(cell, lo, a0, hi - lo + 1, a1 - a0 + 1);
  } else {
    SetCellBoxHorizontal(cell, a0, lo, a1 - a0 + 1, hi - lo + 1);
  }
}

// Set when SlantedSplit removes the first piece, which is the very cell SplitWideCells is standing
// on. RemoveNode has zeroed it, so the walk must stop instead of reading its next link.
bool g_walkEnded = false;

// Cells joined by a bar: cut along the slant between the bars. `topOne` and
// `bottomOne` tell whether the top and bottom slices hold exactly one run.
int SlantedSplit(CharacterBlock* block, CharacterCell* cell, bool topOne, bool bottomOne) {
  int w = cell->width, h = cell->height;
  if (IsVertical(block)) {
    w = cell->height;
    h = cell->width;
  }
  BarSearch search{-1, -1, 0};
  // With neither outer slice in one run, a cell over eight times as long as thick still goes to
  // the bar search, with 0 and 0. A shorter one gets -1 and -1 and is left alone, and one at most
  // twice as long as thick is not tried.
  if (w > 8 * h) {
    search.top = topOne ? 1 : 0;
    search.bottom = bottomOne ? 1 : 0;
    if (bottomOne && !topOne) search.top = -1;
    if (topOne && !bottomOne) search.bottom = -1;
  } else if (w > 2 * h) {
    search.top = topOne ? 1 : -1;
    search.bottom = bottomOne ? 1 : -1;
  } else {
    return 0;
  }
  if (search.top == -1 && search.bottom == -1) return 0;
  if (FindBarsAndSlant(cell, &search) != 0) return 0;
  int topBar = std::max(search.top, 0), bottomBar = std::max(search.bottom, 0);
  int n = 0;
  int r = CutCellAlongSlant(cell, search.slant, bottomBar, topBar, &n);
  if (r != 0) return r;
  if (n < 1) return 0;
  int slant = std::abs(search.slant);
  // End pieces that are thin and reach nearly from bar to bar are dropped. For w 400, h 60, bars 4
  // and 3 and slant 20, the width limit is 5 + 3 + 1 = 9 and the least height ((60 - 40 - 7) * 9 -
  // 9) / 10 = 10. Slant must not be zero because both limits divide by it.
  if (topBar > 0 && bottomBar > 0 && n > 2 && slant > 0) {
    CharacterCell* first = cell;
    CharacterCell* last = cell;
    for (int i = 1; i < n && last->next; ++i) last = last->next;
    int widthLimit = (11 * std::max(topBar, bottomBar) + 12) / 10 + h / slant + 1;
    int heightMin = ((h - 2 * w / slant - topBar - bottomBar) * 9 - 9) / 10;
    // Along the line and across it: width and height of a horizontal line.
    const bool vertical = IsVertical(block);
    auto along = [vertical](const CharacterCell* k) { return vertical ? k->height : k->width; };
    auto across = [vertical](const CharacterCell* k) { return vertical ? k->width : k->height; };
    if (along(first) <= widthLimit && along(last) <= widthLimit && across(first) >= heightMin &&
        across(last) >= heightMin) {
      CharacterCell* second = first->next;
      RemoveNode(last);
      RemoveNode(first);
      if (second) {
        second->gapBefore = kNoGap;
        second->centreStep = 0;
      }
      g_walkEnded = true;
      n -= 2;
    }
  }
  // One piece is the cell again: not a split (walking it again would loop).
  if (n <= 1) return 0;
  // The n pieces come from n - 1 cuts, so up to three pieces count as kCellsSplit and more as
  // kCellsSplitMany, which makes EstimateBlockMetrics go round again.
  return n - 1 <= 2 ? kCellsSplit : kCellsSplitMany;
}

}  // namespace

// Counts cell lengths as a percentage of H, in one-percent bins from 50 to 149 and in five classes
// of twenty; longer cells are left out. The result is 0 when neither the narrow cells nor a class
// decides, and it is stored in S even then.
int EstimateCharSize(CharacterBlock* block) {
  int H = block->H;
  int S = 0;
  if (H > 0) {
    int fine[100] = {};
    int coarse[5] = {};
    int negative = 0, narrow = 0;
    int L6 = MinCountedExtent(block);
    for (CharacterCell* cell = block->firstCell; cell; cell = cell->next) {
      if (cell->extent <= L6) continue;
      int r = cell->extent * 100 / H - 50;
      if (r < 0) {
        negative += r;
        ++narrow;
      } else if (r < 100) {
        ++fine[r];
        ++coarse[r / 20];
      }
    }
    // When at least 80 percent of the cells are below half of H, their mean decides: a mean r of
    // -20 with H 40 gives 30 percent, so 12.
    if (narrow > 0 && narrow >= block->cellCount * 8 / 10) {
      S = (negative / narrow + 50) * H / 100;
    } else {
      // Class 2, which is 90 to 109 percent of H, wins ties because another class must hold
      // strictly more cells.
      int best = 2;
      for (int b : {1, 0, 3, 4}) {
        if (coarse[b] > coarse[best]) best = b;
      }
      if (coarse[best] > 0) {
        int e = 0;
        auto weightedMean = [&](int from, int to) {
          int sum = 0, n = 0;
          for (int i = from; i <= to; ++i) {
            sum += i * fine[i];
            n += fine[i];
          }
          return n ? sum / n : from;
        };
        if (best >= 2) {
          e = weightedMean(20 * best, 20 * best + 19);
        } else {
          // For the two lower classes S comes from the upper end: the range extends through filled
          // classes up to class 2, and e walks down past about a fifth of the cells. With 6 cells
          // in class 1 and 4 in class 2, k is 24 / 10 = 2 and the walk starts at 50, which is H
          // itself.
          int total = coarse[best];
          int reached = best;
          while (reached + 1 <= 2 && coarse[reached + 1] != 0) {
            ++reached;
            total += coarse[reached];
          }
          e = reached == 2 ? 50 : 20 * reached + 19;
          int k = (2 * total + 4) / 10;
          if (k == 0) {
            while (e > 0 && fine[e] == 0) --e;
          } else {
            while (e > 0) {
              k -= fine[e];
              if (k <= 0) break;
              --e;
            }
          }
        }
        S = (e + 50) * H / 100;
      }
    }
  }
  block->S = static_cast<int16_t>(S);
  return S;
}

int EstimateBlockCharSize(CharacterBlock* block) {
  if (block == nullptr || block->kind != kNodeBlock) return 501;
  const CharacterBlock* prev = PreviousWithCells(block);
  int S = EstimateCharSize(block);
  // The previous size is borrowed if the heights agree within a fifth; otherwise H counts as 90
  // percent of a character, so H 45 gives S 50.
  if (S == 0) {
    if (prev && prev->S != 0 && Within(block->H, prev->H)) {
      S = prev->S;
    } else {
      S = block->H * 100 / 90;
    }
  }
  // A size under half the previous block's is replaced by the previous S when the block is short,
  // about as thick as the one before, and has a cell more than twice as long as the new S.
  if (prev && S < prev->S * 5 / 10) {
    const CharacterCell* cell = block->firstCell;
    int sum = cell ? cell->extent : 0;
    for (cell = cell ? cell->next : nullptr; cell && sum < 3 * prev->P; cell = cell->next) {
      sum += cell->gapBefore + cell->extent;
    }
    bool shortBlock = sum < 3 * prev->P;
    if (shortBlock || (block->cellCount < 4 && prev->cellCount > 6)) {
      bool wideCell = false;
      for (cell = block->firstCell; cell; cell = cell->next) {
        if (cell->extent > 2 * S) wideCell = true;
      }
      if (block->runExtent > prev->runExtent * 8 / 10 && block->runExtent < prev->runExtent * 11 / 10 && wideCell) {
        S = prev->S;
      }
    }
  }
  block->S = static_cast<int16_t>(S);
  return 0;
}

int PitchFromRegularCells(CharacterBlock* block) {
  int S = block->S;
  int sum = 0, n = 0;
  for (CharacterCell* cell = block->firstCell; cell && cell->next; cell = cell->next) {
    CharacterCell* next = cell->next;
    if (Regular(next, S) && Regular(cell, S) && next->gapBefore < S / 2) {
      sum += next->centreStep;
      ++n;
    }
  }
  return n ? sum / n : 0;
}

int PitchFromGaps(CharacterBlock* block) {
  int S = block->S;
  if (S <= 0) return 0;
  int tightSum = 0, nA = 0, looseSum = 0, nB = 0;
  for (CharacterCell* cell = block->firstCell ? block->firstCell->next : nullptr; cell; cell = cell->next) {
    CharacterCell* prev = PreviousCell(cell);
    int ratio = cell->extent * 100 / S;
    if (!(S < 4 * prev->extent && ratio > 84 && ratio < 120)) continue;
    int g = cell->gapBefore;
    if (g < S / 2) {
      // Parts before the gap are joined while they fit into S, and half of the missing width is
      // taken off the gap, as if the character stood centred in a box of S. With S 40, lengths 10
      // and 20 and 2 between them, total is 32, so a gap of 10 counts as 6.
      if (prev->extent <= S) {
        int total = prev->extent;
        for (CharacterCell* back = PreviousCell(prev); back; back = PreviousCell(back)) {
          CharacterCell* after = back->next;
          int add = back->extent + after->gapBefore;
          if (total + add > S) break;
          total += add;
        }
        g -= (S - total) / 2;
      }
      tightSum += g;
      ++nA;
    } else if (cell->next != nullptr) {
      int g2 = cell->next->gapBefore;
      if (std::abs(g - g2) <= S * 5 / 10) {
        looseSum += g;
        ++nB;
      }
    }
  }
  // Two tight gaps are enough for a pitch, unless wide ones are more than twice as many and
  // average under 1.5 S: with nA 2 and nB 5 the wide mean is used.
  if (nA >= 2) {
    int tightMean = tightSum / nA;
    if (nB > 0 && 2 * nA < nB && looseSum / nB < S * 15 / 10) return S + looseSum / nB;
    return S + tightMean;
  }
  if (nB < 2) return 0;
  int m = looseSum / nB;
  // So wide a mean needs support from the centre steps: with S 40 and m 70, steps of 90 to 130
  // count, and at least nB / 2 of them are needed.
  if (m >= S * 15 / 10) {
    int within = 0;
    for (CharacterCell* cell = block->firstCell ? block->firstCell->next : nullptr; cell; cell = cell->next) {
      if (cell->centreStep >= S / 2 + m && cell->centreStep <= S * 3 / 2 + m) ++within;
    }
    if (within < nB / 2) return 0;
  }
  return S + m;
}

int PitchFromGapHistogram(CharacterBlock* block) {
  int H = block->H;
  if (H <= 0) return 0;
  int fine[100] = {};
  int coarse[5] = {};
  int L6 = MinCountedExtent(block);
  for (CharacterCell* cell = block->firstCell; cell; cell = cell->next) {
    if (cell->extent <= L6 || cell->gapBefore <= 0 || cell->gapBefore == kNoGap) continue;
    int r = cell->gapBefore * 100 / H;
    if (r < 100) {
      ++fine[r];
      ++coarse[r / 20];
    }
  }
  int b = 0;
  for (int i = 1; i < 5; ++i) {
    if (coarse[i] > coarse[b]) b = i;
  }
  if (coarse[b] == 0) return 0;
  // The window reaches ten percent past the class where there is room: class 1 averages 10 to 49,
  // class 0 uses 0 to 29 and class 4 uses 70 to 99.
  int from = b < 4 ? (b == 0 ? 0 : 20 * b - 10) : 70;
  int to = b < 4 ? 20 * b + 29 : 99;
  int sum = 0, n = 0;
  for (int i = from; i <= to; ++i) {
    sum += i * fine[i];
    n += fine[i];
  }
  if (n < 2) return 0;
  int m = (sum + n - 1) / n;
  return m * H / 100 + block->S + 1;
}

// S must be set before this runs, as the tests and fallbacks use it. When regular cells give no
// pitch, a block of under eight cells after a similar longer one skips PitchFromGaps and takes the
// previous P if its histogram gives none.
int EstimateBlockPitch(CharacterBlock* block) {
  if (block == nullptr || block->kind != kNodeBlock) return 502;
  const CharacterBlock* prev = PreviousWithCells(block);
  bool similar = prev && prev->cellCount > 7 && prev->P != 0 && Within(block->H, prev->H) && Within(block->S, prev->S);
  int P = PitchFromRegularCells(block);
  if (P == 0) {
    if (block->cellCount < 8 && similar) {
      P = PitchFromGapHistogram(block);
      if (P == 0) P = prev->P;
    } else {
      P = PitchFromGaps(block);
      if (P == 0) P = PitchFromGapHistogram(block);
      if (P == 0) P = similar ? prev->P : block->S * 120 / 100;
    }
  }
  if (P < block->S) P = block->S;
  block->P = static_cast<int16_t>(P);
  return 0;
}

void SetBlockBoxFromCells(CharacterBlock* block) {
  bool vertical = IsVertical(block);
  int lo = 0x7FFF, hi = -0x7FFF, tallest = 0;
  for (CharacterCell* cell = block->firstCell; cell; cell = cell->next) {
    int start = vertical ? cell->x : cell->y;
    int size = vertical ? cell->width : cell->height;
    if (start < lo) lo = start;
    if (start + size > hi) hi = start + size;
    if (size > tallest) tallest = size;
  }
  if (block->firstCell == nullptr) return;
  block->runExtent = static_cast<int16_t>(hi - lo);
  // Vertical lines take their rightmost column as origin, horizontal ones their top row.
  block->runOrigin = static_cast<int16_t>(vertical ? hi - 1 : lo);
  block->H = static_cast<int16_t>(tallest);
}

int SplitWideCell(CharacterBlock* block, CharacterCell* cell) {
  SegmenterContext* c = ContextOfNode(block);
  if (c == nullptr) return 0;
  bool vertical = c->options.direction == 1;
  const OcrImageDescriptor& im = c->image;
  // Along the line a0..a0+len-1, across c0..c0+thick-1.
  int a0 = vertical ? cell->y : cell->x;
  int len = vertical ? cell->height : cell->width;
  int c0 = vertical ? cell->x : cell->y;
  int thick = vertical ? cell->width : cell->height;
  if (thick < 3) return 0;
  if (vertical) {
    layout::CheckImageRead("SplitWideCell", c0, a0, c0 + thick - 1, a0 + len - 1, im.bytesPerLine, im.height);
  } else {
    layout::CheckImageRead("SplitWideCell", a0, c0, a0 + len - 1, c0 + thick - 1, im.bytesPerLine, im.height);
  }
  // With thick 20 the slices take 6, 7 and 7 rows. They are projected separately so that
  // SlantedSplit can be told whether the outer ones hold one unbroken run.
  int third = thick / 3, twoThirds = 2 * thick / 3;
  int sliceStart[3] = {c0, c0 + third, c0 + twoThirds};
  int sliceEnd[3] = {c0 + third - 1, c0 + twoThirds - 1, c0 + thick - 1};
  std::vector<BitRun> runs[3];
  size_t rowBytes = static_cast<size_t>(len + 7) / 8 + 1;
  for (int s = 0; s < 3; ++s) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int a = 0; a < len; ++a) {
      bool ink = false;
      for (int k = sliceStart[s]; k <= sliceEnd[s] && !ink; ++k) {
        int x = vertical ? k : a0 + a;
        int y = vertical ? a0 + a : k;
        ink = (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
      }
      if (ink) row[static_cast<size_t>(a) / 8] |= static_cast<uint8_t>(0x80 >> (a & 7));
    }
    BitRun found[16];
    int from = a0;
    int n = ExtractRuns(row.data(), &from, a0 + len - 1, a0, found, 16);
    runs[s].assign(found, found + n);
  }
  if (runs[0].empty() && runs[1].empty() && runs[2].empty()) return 0;

  // Cut candidates: run ends where no slice carries ink across to the next column.
  std::vector<int> candidates;
  size_t idx[3] = {0, 0, 0};
  while (candidates.size() < 16) {
    int a = 0x7FFFFFFF;
    for (int s = 0; s < 3; ++s) {
      if (idx[s] < runs[s].size() && runs[s][idx[s]].end < a) a = runs[s][idx[s]].end;
    }
    if (a == 0x7FFFFFFF) break;
    for (int s = 0; s < 3; ++s) {
      while (idx[s] < runs[s].size() && runs[s][idx[s]].end == a) ++idx[s];
    }
    // Ink of the next runs may reach back one column over the cut.
    bool free = true;
    for (int s = 0; s < 3; ++s) {
      if (idx[s] < runs[s].size() && runs[s][idx[s]].start < a - 1) free = false;
    }
    if (!free) continue;
    candidates.push_back(a);
    int nextStart = 0x7FFFFFFF;
    for (int s = 0; s < 3; ++s) {
      if (idx[s] < runs[s].size() && runs[s][idx[s]].start < nextStart) nextStart = runs[s][idx[s]].start;
    }
    // The cut column belongs to the left piece, so a next run that starts at or before it is moved
    // past it. With a cut at 20, a run from 19 passes the test above and then starts at 21; one
    // from 18 blocks the cut.
    for (int s = 0; s < 3; ++s) {
      if (idx[s] < runs[s].size() && runs[s][idx[s]].start == nextStart && nextStart <= a) {
        runs[s][idx[s]].start = a + 1;
      }
    }
  }
  int m = block->S / 10 > 8 ? block->S / 10 : 8;
  std::vector<int> kept;
  int limit = a0 + len - 1;
  // Going back from the far end, each kept cut becomes the limit for the one before it, and no
  // piece may be shorter than m. The first piece is tested after the loop and joined to its
  // neighbour when too short.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    int cut = *it;
    if (cut >= limit || cut <= a0 || limit - cut < m) continue;
    kept.insert(kept.begin(), cut);
    limit = cut;
  }
  if (!kept.empty() && kept.front() - a0 < m) kept.erase(kept.begin());
  if (kept.empty()) return SlantedSplit(block, cell, runs[0].size() == 1, runs[2].size() == 1);

  // Fit every piece before touching the cell, so a failure changes nothing;
  // a failed split still tries the slanted cut.
  struct Piece {
    int a0, a1, lo, hi;
  };
  std::vector<Piece> pieces;
  int start = a0;
  for (size_t i = 0; i <= kept.size(); ++i) {
    int end = i < kept.size() ? kept[i] : a0 + len - 1;
    Piece p{start, end, 0, 0};
    if (!FitPiece(im, vertical, start, end, c0, c0 + thick - 1, &p.lo, &p.hi)) {
      return SlantedSplit(block, cell, runs[0].size() == 1, runs[2].size() == 1);
    }
    pieces.push_back(p);
    start = end + 1;
  }
  CharacterCell saved = *cell;
  std::vector<CharacterCell*> added;
  CharacterCell* at = cell;
  for (size_t i = 1; i < pieces.size(); ++i) {
    CharacterCell* next = InsertCellAfter(at);
    if (next == nullptr) {
      // No room for another cell. The added ones are taken out first, so that the next link
      // carried over the restore is the old neighbour again.
      for (CharacterCell* n : added) RemoveNode(n);
      CharacterCell* next = cell->next;
      void* prev = cell->previous;
      *cell = saved;
      cell->next = next;
      cell->previous = prev;
      return SlantedSplit(block, cell, runs[0].size() == 1, runs[2].size() == 1);
    }
    added.push_back(next);
    at = next;
  }
  // Boxes are set in line order, since the gap is measured from the previous piece's new box.
  SetBox(cell, vertical, pieces[0].a0, pieces[0].a1, pieces[0].lo, pieces[0].hi);
  at = cell;
  for (size_t i = 1; i < pieces.size(); ++i) {
    at = at->next;
    SetBox(at, vertical, pieces[i].a0, pieces[i].a1, pieces[i].lo, pieces[i].hi);
  }
  // The neighbour's centre step still refers to the uncut cell.
  RestepNextCell(at, vertical);
  return kept.size() <= 2 ? kCellsSplit : kCellsSplitMany;
}

int SplitWideCells(CharacterBlock* block) {
  bool split = false;
  for (CharacterCell* cell = block->firstCell; cell;) {
    if (cell->extent > block->S * 13 / 10) {
      g_walkEnded = false;
      int r = SplitWideCell(block, cell);
      if (g_walkEnded) return r != 0 ? r : (split ? kCellsSplit : 0);
      if (r == kCellsSplit) {
        split = true;
        // The same cell, now the first piece, is looked at again, as it may still be over 1.3 S.
        continue;
      }
      // kCellsSplitMany leaves at once, so that EstimateBlockMetrics renews S before the remaining
      // cells are judged by it.
      if (r != 0) return r;
    }
    cell = cell->next;
  }
  return split ? kCellsSplit : 0;
}

int EstimateBlockMetrics(CharacterBlock* block) {
  EstimateBlockCharSize(block);
  EstimateBlockPitch(block);
  for (;;) {
    int r = SplitWideCells(block);
    if (r != kCellsSplit && r != kCellsSplitMany) return r;
    // EstimateCharSize overwrites S even with 0, so the old value is kept to fall back on.
    int oldS = block->S;
    int S = EstimateCharSize(block);
    block->S = static_cast<int16_t>(S != 0 ? S : oldS);
    int P = PitchFromRegularCells(block);
    if (P == 0 && block->cellCount >= 8) P = PitchFromGaps(block);
    if (P == 0) P = block->P;
    if (P < block->S) P = block->S;
    block->P = static_cast<int16_t>(P);
    // Fitting the pieces can change H; the next round compares the cell lengths with the new
    // value.
    SetBlockBoxFromCells(block);
    if (r == kCellsSplit) return 0;
  }
}

}  // namespace orientocr
