/*
 * Votes on the reading direction of a page by classifying characters from a few lines and adding
 * up how clearly one orientation beats its half turn. A line is segmented into blocks and cells;
 * cells near the middle of a block are classified at once, while the others and the wide ones wait
 * in a pool. Scores reach module-level accumulators through a callback, and VoteLinesAlnum
 * collects them after each line. Cells left over from lines that stopped at their character limit
 * can be classified in a second pass over the page. The module-level state rules out concurrent
 * use.
 */
#include "alnum_voting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alnum_classifier.h"

namespace orientocr {
namespace {

// One sum per direction: 0 and 2 come from horizontal lines, 1 and 3 from vertical ones. The score
// callback gets no context argument, so the sums live here and must be cleared before each run.
int32_t g_accumulators[4];

// Ink runs past this number in one pixel row are ignored by the labelling.
constexpr int kMaxRunsPerRow = 99;

// Size and orientation go into the record because the pool passes run after the line state has
// moved on to other blocks, or even other lines.
AlnumPoolRecord RecordOf(const CharacterCell& cell, int size, int vertical) {
  AlnumPoolRecord r{};
  r.kind = cell.kind;
  r.looseBox = cell.looseBox;
  r.cls = cell.cls;
  r.pitchMark = cell.pitchMark;
  r.gapMark = cell.gapMark;
  r.x = cell.x;
  r.y = cell.y;
  r.width = cell.width;
  r.height = cell.height;
  r.recog[0] = cell.recog[0];
  r.recog[1] = cell.recog[1];
  r.size = static_cast<int16_t>(size);
  r.vertical = static_cast<int16_t>(vertical);
  return r;
}

struct Box {
  int x, y, w, h;
};

int Along(const AlnumLineState& s, const Box& b) { return s.vertical ? b.h : b.w; }
int Across(const AlnumLineState& s, const Box& b) { return s.vertical ? b.w : b.h; }

// SetCharSize keeps just the derived limits, so the size itself is remembered here for PoolCell to
// stamp on records. Change sizes through SetSize, or pooled cells carry a stale one.
int g_currentSize = 0;

void SetSize(AlnumLineState& s, int size) {
  g_currentSize = size;
  SetCharSize(s, size);
}

// Tightens a cell across the line, classifies it and marks it classified.
int ClassifyCellBox(AlnumLineState& s, Box b, int16_t& typeWord) {
  const OcrImageDescriptor& im = *s.image;
  if (s.vertical) {
    int x0 = FirstInkColumn(im, b.y, b.y + b.h - 1, b.x, b.x + b.w - 1);
    int x1 = LastInkColumn(im, b.y, b.y + b.h - 1, b.x + b.w - 1, b.x);
    // When the search finds no ink the box stays as it was.
    if (x0 >= 0 && x1 >= x0) b = Box{x0, b.y, x1 - x0 + 1, b.h};
  } else {
    int y0 = FirstInkRow(im, b.x, b.x + b.w - 1, b.y, b.y + b.h - 1);
    int y1 = LastInkRow(im, b.x, b.x + b.w - 1, b.y + b.h - 1, b.y);
    if (y0 >= 0 && y1 >= y0) b = Box{b.x, y0, b.w, y1 - y0 + 1};
  }
  int cls = ShapeClass(s, Along(s, b), Across(s, b));
  // Marked before the checks below, so a rejected cell is not pooled or tried again.
  typeWord = kCellClassified;
  // Classes 3 to 6 are too narrow, slim, thin or long to be taken for a single character.
  if (cls >= 3) return 0;
  if (b.x < 0 || b.y < 0 || b.x + b.w > im.bytesPerLine * 8 || b.y + b.h > im.height) return 0;
  const uint8_t* rows = im.data + static_cast<size_t>(b.y) * im.bytesPerLine;
  if (ExtractAlnumFeatures(rows, im.bytesPerLine, b.h, b.x, b.w, &s.features) != 0) return 0;
  ClassifyCharacterAlnum(s);
  ++s.count;
  ++s.blockCount;
  // 1 tells the caller that the character limit is reached and the remaining cells should be left
  // alone.
  return s.count >= s.maxChars ? 1 : 0;
}

// Splits a wide box, which may hold several touching cells, into connected components and
// classifies them one by one. The box counts as classified even if labelling fails.
int ClassifyWideBox(AlnumLineState& s, Box b, int16_t& typeWord) {
  typeWord = kCellClassified;
  int n = LabelBlockComponents(s, b.x, b.y, b.w, b.h);
  if (n < 0) return 0;
  for (int j = 0; j < n; ++j) {
    const AlnumLabel& c = s.components[j];
    int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    Box cb{c.left, c.top, w, h};
    // Class 3, narrow, is accepted here, unlike in ClassifyCellBox.
    if (ShapeClass(s, Along(s, cb), Across(s, cb)) > 3) continue;
    // The grid still holds the labels given while scanning, and several of them can belong to one
    // component. The table picks out the labels of component j; labelOf counts components from 1,
    // with 0 for none.
    uint8_t table[256] = {};
    for (int l = 1; l <= kMaxLabels; ++l) {
      if (s.labelOf[l] == j + 1) table[l] = 1;
    }
    // The grid has an empty border one cell wide, hence the added 1.
    int gridRow = c.top - b.y + 1, gridColumn = c.left - b.x + 1;
    if (ExtractAlnumComponentFeatures(s.grid, s.gridWidth, s.gridHeight, gridRow, gridColumn, w, h, table,
                                      &s.features) != 0) {
      continue;
    }
    ClassifyCharacterAlnum(s);
    ++s.count;
    if (s.count > s.maxChars) return 1;
  }
  return 0;
}

// When the pool is full the cell is silently dropped.
void PoolCell(AlnumLineState& s, const CharacterCell& cell, bool wide) {
  AlnumPoolRecord r = RecordOf(cell, g_currentSize, s.vertical);
  if (wide) {
    s.pool->AddWide(r);
  } else {
    s.pool->AddNormal(r);
  }
}

Box BoxOf(const CharacterCell& c) { return Box{c.x, c.y, c.width, c.height}; }

// Skips tiny and already classified cells and pools wide ones. Others are classified directly
// while blockCount is at most immediate: with immediate 6, counts 0 to 6 pass, so up to seven
// successes per block. Rejected cells do not use up this allowance.
int HandleCell(AlnumLineState& s, CharacterCell* cell) {
  int16_t type = cell->recog[1];
  if (type == 9 || type == kCellClassified) return 0;
  if (type == 8) {
    PoolCell(s, *cell, true);
    return 0;
  }
  if (s.blockCount <= s.immediate) return ClassifyCellBox(s, BoxOf(*cell), cell->recog[1]);
  PoolCell(s, *cell, false);
  return 0;
}

// After an early stop this saves the cells not yet visited on one side, so that the page's second
// pass can still use them.
void PoolRemaining(AlnumLineState& s, CharacterCell* from, bool backwards) {
  for (CharacterCell* c = from; c; c = backwards ? PreviousCell(c) : NextCell(c)) {
    int16_t type = c->recog[1];
    if (type == 9 || type == kCellClassified) continue;
    PoolCell(s, *c, type == 8);
  }
}

// Walks outward from the middle cell, one step left and one step right in turn, until both sides
// run out or HandleCell reports the limit. At that point both unvisited sides are pooled.
int RecognizeFromMiddle(AlnumLineState& s) {
  CharacterCell* left = s.middleCell;
  CharacterCell* right = s.middleCell ? NextCell(s.middleCell) : nullptr;
  while (left || right) {
    if (left) {
      CharacterCell* next = PreviousCell(left);
      if (HandleCell(s, left) == 1) {
        PoolRemaining(s, next, true);
        PoolRemaining(s, right, false);
        return 1;
      }
      left = next;
    }
    if (right) {
      CharacterCell* next = NextCell(right);
      if (HandleCell(s, right) == 1) {
        PoolRemaining(s, left, true);
        PoolRemaining(s, next, false);
        return 1;
      }
      right = next;
    }
  }
  return 0;
}

// Stores each cell's type in recog[1], picks the middle cell and computes which percentage of the
// block's span is wide cells: 140 wide pixels in a span of 200 give 70. Returns the number of
// cells that are not tiny. SetBlockCharSize must run first, since the types depend on its limits.
int TypeCells(AlnumLineState& s, CharacterBlock* block) {
  int nonTiny = 0, spanStart = 0, spanEnd = 0, wideSum = 0;
  s.middleCell = nullptr;
  CharacterCell* lastNonTiny = nullptr;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    int type = CellType(s, c->extent);
    c->recog[1] = static_cast<int16_t>(type);
    if (type == 9) continue;
    int start = s.vertical ? c->y : c->x;
    if (nonTiny == 0) spanStart = start;
    spanEnd = start + c->extent;
    if (type == 8) wideSum += c->extent;
    if (nonTiny == block->cellCount / 2) s.middleCell = c;
    lastNonTiny = c;
    ++nonTiny;
  }
  // Tiny cells are not counted on the way to the middle, so the index may never be reached: with a
  // cellCount of 10 and four usable cells, index 5 does not occur and the last usable cell serves.
  if (s.middleCell == nullptr) s.middleCell = lastNonTiny;
  s.coverage = spanEnd > spanStart ? wideSum * 100 / (spanEnd - spanStart) : 0;
  return nonTiny;
}

// Estimates how far a slanted line shifts across its direction over the block. t and u are the
// shifts of the near and far edges between first and last cell, and count only if both go the same
// way. Their mean is stretched from a band steps to a + 1 bands: t 4, u 6 and a 2 give 10 * 3 / 4
// = 7.
int EstimateDrift(const AlnumLineState& s, const CharacterBlock* block) {
  SegmenterContext* c = ContextOfNode(block);
  int b = c ? c->bandCount : 1;
  if (b <= 1) return 0;
  int length = s.vertical ? c->box.height : c->box.width;
  int origin = s.vertical ? c->box.top : c->box.left;
  int bandLength = length / b;
  const CharacterCell* first = FirstCell(block);
  const CharacterCell* last = LastCell(block);
  if (!first || !last || bandLength <= 0) return 0;
  int t, u;
  if (s.vertical) {
    t = last->x - first->x;
    u = (last->x + last->width) - (first->x + first->width);
  } else {
    t = last->y - first->y;
    u = (last->y + last->height) - (first->y + first->height);
  }
  int firstBand = ((s.vertical ? first->y : first->x) - origin) / bandLength;
  int lastBand = ((s.vertical ? last->y : last->x) - origin) / bandLength;
  int a = lastBand - firstBand;
  if (t * u > 0 && a > 0) return std::abs((t + u) * (a + 1) / (2 * a));
  return 0;
}

// Also restarts blockCount, which makes the immediate allowance apply to each block. False means
// the drift used up the whole extent and the block has no usable size.
bool SetBlockCharSize(AlnumLineState& s, CharacterBlock* block) {
  s.blockCount = 0;
  int drift = EstimateDrift(s, block);
  int size = block->runExtent - drift;
  if (size <= 0) return false;
  SetSize(s, size);
  return true;
}

// Records may come from different lines, so orientation and size are restored before each one.
// Passing recog[1] by reference marks the record itself, and a later pass over the same pool skips
// it.
int ProcessNormalPool(AlnumLineState& s, AlnumCandidatePool& pool) {
  if (s.count >= s.maxChars) return 1;
  for (int i = 0; i < pool.normalEnd; ++i) {
    AlnumPoolRecord& r = pool.slots[i];
    if (r.recog[1] == kCellClassified) continue;
    s.vertical = r.vertical;
    SetSize(s, r.size);
    if (ClassifyCellBox(s, Box{r.x, r.y, r.width, r.height}, r.recog[1]) == 1) return 1;
  }
  return 0;
}

int ProcessWidePool(AlnumLineState& s, AlnumCandidatePool& pool) {
  if (s.count >= s.maxChars) return 1;
  // Wide records fill the array from its end downwards, so this visits the latest one first.
  for (int i = pool.wideStart; i < kAlnumPoolSlots; ++i) {
    AlnumPoolRecord& r = pool.slots[i];
    if (r.recog[1] == kCellClassified) continue;
    s.vertical = r.vertical;
    SetSize(s, r.size);
    if (ClassifyWideBox(s, Box{r.x, r.y, r.width, r.height}, r.recog[1]) == 1) return 1;
  }
  return 0;
}

int Find(AlnumLabel* labels, int l) {
  int root = l;
  while (labels[root].root != root) root = labels[root].root;
  // Points every label on the path straight at the root to keep later lookups short.
  while (labels[l].root != root) {
    int next = labels[l].root;
    labels[l].root = root;
    l = next;
  }
  return root;
}

// Joins the boxes only; linking the roots is up to the caller.
void Unite(AlnumLabel& into, const AlnumLabel& from) {
  into.left = std::min(into.left, from.left);
  into.right = std::max(into.right, from.right);
  into.top = std::min(into.top, from.top);
  into.bottom = std::max(into.bottom, from.bottom);
}

}  // namespace

// Normal records grow up from the start and wide ones down from the end of the same array, so
// either kind may use the free space until the two meet.
bool AlnumCandidatePool::AddNormal(const AlnumPoolRecord& r) {
  if (normalEnd >= wideStart) return false;
  slots[normalEnd++] = r;
  return true;
}

bool AlnumCandidatePool::AddWide(const AlnumPoolRecord& r) {
  if (wideStart - 1 < normalEnd) return false;
  slots[--wideStart] = r;
  return true;
}

void AddDirectionScore(int32_t score, int direction) { g_accumulators[direction & 3] += score; }
int32_t* DirectionAccumulators() { return g_accumulators; }

void InitAlnumLineState(AlnumLineState& s, const OcrImageDescriptor* image, int vertical) {
  int dpi = image->dpi;
  if (dpi < 75 || dpi > 1200) dpi = 300;
  s.vertical = vertical;
  // Lengths are scaled to hundredths of a pixel at 300 dpi: the factor is 100 at 300 dpi and 50 at
  // 600. This lets the fixed caps in SetCharSize hold for any resolution.
  s.scaleAlong = s.scaleAcross = 30000 / dpi;
  s.image = image;
  s.count = 0;
  s.blockCount = 0;
}

// Derives the limits from the character size. Size 40 at 300 dpi gives s = 4000, so wide is 3333,
// tiny 400, thinAcross 1200, narrow 1000, shortLimit 2285, longLimit 2857, tall 4800 and
// fullAcross 3600.
void SetCharSize(AlnumLineState& st, int size) {
  int s = size * st.scaleAcross;
  st.wide = s * 100 / 120;
  st.tiny = std::min(s / 4, 400);
  st.thinAcross = std::min(s / 3, 1200);
  st.slim = std::min(s / 6, 400);
  st.narrow = s / 4;
  st.shortLimit = s * 100 / 175;
  st.longLimit = s * 100 / 140;
  st.tall = s * 120 / 100;
  st.fullAcross = s * 90 / 100;
}

// 8 is wide, 9 tiny and 0 normal. At size 40 and 300 dpi, 34 pixels are wide, 33 normal and 3
// tiny.
int CellType(const AlnumLineState& s, int along) {
  int e = along * s.scaleAlong;
  if (e > s.wide) return 8;
  if (e < s.tiny) return 9;
  return 0;
}

// The order of the tests matters, as the first match wins. At size 40 and 300 dpi, a cell 25 along
// and 30 across is class 2, 25 by 37 is class 1 because it is full across, and 30 by 20 is class
// 6, too long for its depth.
int ShapeClass(const AlnumLineState& s, int along, int across) {
  int e = along * s.scaleAlong;
  int d = across * s.scaleAcross;
  if (d < s.thinAcross) return 5;
  if (e < s.slim && e * 400 < d * 100) return 4;
  if (e < s.narrow) return 3;
  if (e < s.shortLimit || (e < s.tall && d > s.fullAcross)) return 1;
  if ((e > s.longLimit && d * 120 < e * 100) || e > s.wide) return 6;
  return 2;
}

// Judges the code with the smaller distance. Byte 0xFF is ambiguous by itself; otherwise both
// bytes must share the low six bits and differ in the top two: 0x41 against 0x81 is ambiguous,
// 0x41 against 0x41 is not.
bool IsAmbiguousAlnum(uint16_t code0, int a, uint16_t code1, int b) {
  uint16_t w = a < b ? code0 : code1;
  uint16_t o = a < b ? code1 : code0;
  uint8_t tw = AlnumAmbiguityByte(w);
  uint8_t to = AlnumAmbiguityByte(o);
  if (tw == 0xFF) return true;
  return tw != 0 && to != tw && (to & 0x3F) == (tw & 0x3F);
}

int ClassifyCharacterAlnum(AlnumLineState& s) {
  if (s.vertical) RotateFeaturesQuarter(&s.features);
  MatchAlnumCharacter(s.features, s.codes, s.distances);
  int a = static_cast<uint16_t>(s.distances[0]);
  int b = static_cast<uint16_t>(s.distances[1]);
  // A distance of -1, meaning no candidate, reads as 65535 here and becomes 10000 like other large
  // values. Both distances end up at least 1, so the divisions below have a nonzero divisor.
  if (a == 0 || a > 9999) a = 10000;
  if (b == 0 || b > 9999) b = 10000;
  int score, direction;
  if (a < b) {
    // The score is the relative gap between the distances: 1000 against 3000 gives 2000 * 10000 /
    // 4000 = 5000, and equal distances give 0.
    score = (b - a) * 10000 / (a + b);
    direction = s.vertical ? 1 : 0;
  } else {
    score = (a - b) * 10000 / (a + b);
    direction = s.vertical ? 3 : 2;
  }
  if (!IsAmbiguousAlnum(s.codes[0], a, s.codes[1], b) && s.score) s.score(score, direction);
  return 1;
}

// Labels connected ink runs row by row, then merges small marks into a neighbour along the line.
// Fills components, labelOf and the bordered grid, and returns the component count, or -1 for an
// empty or oversized box, -2 when labels run out and -3 when there is no ink.
int LabelBlockComponents(AlnumLineState& s, int x, int y, int w, int h) {
  int gw = w + 2, gh = h + 2;
  if (w <= 0 || h <= 0 || static_cast<int64_t>(gw) * gh > kLabelGridLimit) return -1;
  std::memset(s.grid, 0, static_cast<size_t>(gw) * gh);
  s.gridWidth = gw;
  s.gridHeight = gh;
  const OcrImageDescriptor& im = *s.image;
  AlnumLabel labels[kMaxLabels + 1];
  int next = 1;
  struct Run {
    int start, end, label;
  };
  Run prev[kMaxRunsPerRow], cur[kMaxRunsPerRow];
  int nPrev = 0;
  for (int r = 0; r < h; ++r) {
    int nCur = 0;
    int py = y + r;
    for (int c = 0; c < w && nCur < kMaxRunsPerRow; ++c) {
      int px = x + c;
      bool ink = px >= 0 && py >= 0 && px < im.bytesPerLine * 8 && py < im.height &&
                 ((im.data[static_cast<size_t>(py) * im.bytesPerLine + px / 8] >> (7 - (px & 7))) & 1);
      if (!ink) continue;
      int start = c;
      while (c + 1 < w && x + c + 1 < im.bytesPerLine * 8 &&
             ((im.data[static_cast<size_t>(py) * im.bytesPerLine + (x + c + 1) / 8] >> (7 - ((x + c + 1) & 7))) & 1)) {
        ++c;
      }
      int label = 0;
      for (int i = 0; i < nPrev; ++i) {
        // Widening the upper run by one on both sides makes diagonal contact count: a run at 3 to
        // 5 joins one starting at 6, but not one starting at 7.
        if (prev[i].start - 1 <= c && prev[i].end + 1 >= start) {
          int root = Find(labels, prev[i].label);
          if (label == 0) {
            label = root;
          } else if (root != label) {
            // The lower label stays root and takes over the other's box, so links always lead to
            // smaller labels and cannot form a loop.
            int keep = std::min(root, label), drop = std::max(root, label);
            labels[drop].root = keep;
            Unite(labels[keep], labels[drop]);
            label = keep;
          }
        }
      }
      if (label == 0) {
        if (next > kMaxLabels - 1) return -2;
        label = next++;
        labels[label] = AlnumLabel{label, x + start, x + c, py, py};
      } else {
        AlnumLabel run{label, x + start, x + c, py, py};
        Unite(labels[label], run);
      }
      cur[nCur++] = Run{start, c, label};
      // Cells keep this first label even if it is united with another later; labelOf resolves it
      // at the end.
      for (int k = start; k <= c; ++k) s.grid[static_cast<size_t>(r + 1) * gw + k + 1] = static_cast<uint8_t>(label);
    }
    std::memcpy(prev, cur, sizeof(Run) * static_cast<size_t>(nCur));
    nPrev = nCur;
  }
  if (next == 1) return -3;
  // Roots with their united boxes, sorted by their far edge along the line.
  int order[kMaxLabels];
  int n = 0;
  for (int l = 1; l < next; ++l) {
    if (Find(labels, l) == l) order[n++] = l;
  }
  std::stable_sort(order, order + n, [&](int a, int b) {
    return s.vertical ? labels[a].bottom < labels[b].bottom : labels[a].right < labels[b].right;
  });
  // Back to pixels at 300 dpi: a thinAcross of 1200 gives 12. Only pieces no larger than this in
  // both directions are merged.
  int limit = s.thinAcross / 100;
  bool merged[kMaxLabels + 1] = {};
  int into[kMaxLabels + 1];
  for (int l = 0; l <= kMaxLabels; ++l) into[l] = l;
  int acrossMid = s.vertical ? x + w / 2 : y + h / 2;
  for (int i = 0; i < n; ++i) {
    AlnumLabel& L = labels[order[i]];
    int lw = L.right - L.left + 1, lh = L.bottom - L.top + 1;
    if (lw > limit || lh > limit) continue;
    int centre = s.vertical ? (L.top + L.bottom) / 2 : (L.left + L.right) / 2;
    int acrossCentre = s.vertical ? (L.left + L.right) / 2 : (L.top + L.bottom) / 2;
    // A target must span the given position along the line and not be merged away itself, which
    // keeps the into links free of loops.
    auto covers = [&](int j, int at) {
      const AlnumLabel& o = labels[order[j]];
      int lo = s.vertical ? o.top : o.left, hi = s.vertical ? o.bottom : o.right;
      return !merged[order[j]] && j != i && lo <= at && hi >= at;
    };
    int found = -1;
    auto searchBack = [&](int at) {
      for (int j = i - 1; j >= 0 && found < 0; --j) {
        if (covers(j, at)) found = j;
      }
    };
    auto searchForward = [&](int at) {
      for (int j = i + 1; j < n && found < 0; ++j) {
        if (covers(j, at)) found = j;
      }
    };
    // Pieces before the middle across the line first try components that end earlier in the sort
    // order, the others those that end later.
    if (acrossCentre < acrossMid) {
      searchBack(centre);
      searchForward(centre);
    } else {
      searchForward(centre + 1);
      searchBack(centre);
    }
    if (found < 0) continue;
    // The grown box is what later pieces are tested against.
    Unite(labels[order[found]], L);
    merged[order[i]] = true;
    into[order[i]] = order[found];
  }
  s.componentCount = 0;
  std::memset(s.labelOf, 0, sizeof(s.labelOf));
  uint8_t indexOfRoot[kMaxLabels + 1] = {};
  for (int i = 0; i < n; ++i) {
    if (merged[order[i]]) continue;
    s.components[s.componentCount] = labels[order[i]];
    indexOfRoot[order[i]] = static_cast<uint8_t>(++s.componentCount);
  }
  for (int l = 1; l < next; ++l) {
    int root = Find(labels, l);
    while (into[root] != root) root = into[root];
    // Goes from scan label to root, then along merges to the surviving component: if label 5 has
    // root 2 and 2 was merged into 3, label 5 gets the index of 3.
    s.labelOf[l] = indexOfRoot[root];
  }
  return s.componentCount;
}

// Returns the number of characters classified, or 0 if the line lies outside the image or the
// segmenter fails. Cells left unclassified stay in the pool for the caller.
int RecognizeLineAlnum(SegmenterBuffer* work, SegmenterContext* segmenter, const OcrImageDescriptor* image,
                       const LineBox& line, int vertical, int immediate, int maxChars, AlnumCandidatePool* pool,
                       ScoreRoutine score) {
  if (line.left < 0 || line.top < 0 || line.width <= 0 || line.height <= 0 || line.left + line.width > image->width ||
      line.top + line.height > image->height) {
    return 0;
  }
  SegmenterOptions options{};
  options.direction = static_cast<uint8_t>(vertical);
  // One band per 250 pixels of width, held between 2 and 6: width 1000 gives 4, width 400 gives 2.
  int bands = line.width / 250;
  options.bandMode = static_cast<uint8_t>(bands < 2 ? 2 : bands > 6 ? 6 : bands);
  SegmenterLengths lengths{};
  if (BeginSegmenterLine(segmenter, image, &line, &options, &lengths) != 0) return 0;
  if (AttachSegmenterBuffer(segmenter, work, 1) != 0) return 0;
  auto state = std::make_unique<AlnumLineState>();
  AlnumLineState& s = *state;
  InitAlnumLineState(s, image, vertical);
  s.immediate = immediate;
  s.maxChars = maxChars;
  s.pool = pool;
  s.score = score;
  bool ended = false;
  for (CharacterBlock* block = NextCharacterBlock(segmenter); block && !ended;
       block = NextCharacterBlock(segmenter)) {
    // The order is fixed: cells must exist before the drift is measured, and the size must be set
    // before cells are typed.
    if (CutBlockIntoCells(block, 1) == nullptr || !SetBlockCharSize(s, block) || TypeCells(s, block) < 1) continue;
    if (RecognizeFromMiddle(s) == 1) {
      ended = true;
    } else if (s.coverage >= 60 && s.coverage <= 90 && ProcessWidePool(s, *pool) == 1) {
      ended = true;
    }
  }
  // Without an early stop the waiting cells are worked through, normal ones first; wide ones
  // follow only if the limit is still not reached.
  if (!ended && ProcessNormalPool(s, *pool) != 1) ProcessWidePool(s, *pool);
  if (EndSegmenterLine(segmenter) != 0) return 0;
  return s.count;
}

int RescanPooledCandidates(const OcrImageDescriptor* image, AlnumCandidatePool* pool, int limit,
                           ScoreRoutine score) {
  auto state = std::make_unique<AlnumLineState>();
  AlnumLineState& s = *state;
  // The orientation given here is a placeholder, as each record brings its own.
  InitAlnumLineState(s, image, 0);
  s.immediate = s.maxChars = limit;
  s.score = score;
  s.pool = pool;
  if (ProcessNormalPool(s, *pool) != 1) ProcessWidePool(s, *pool);
  return s.count;
}

// Adds scores and character counts of up to maxLines lines to the four directions. Limits of zero
// or less fall back to defaults, while secondPass is both the switch and the character limit of
// the final rescan.
int VoteLinesAlnum(const OcrImageDescriptor* image, SegmenterContext* segmenter, SegmenterBuffer* work,
                   const TextLineRecord* lines, int lineCount, int32_t scoreSum[4], int32_t charCount[4],
                   int immediate, int maxChars, int maxLines, int secondPass) {
  if (image == nullptr || lines == nullptr || work == nullptr || segmenter == nullptr) return 0;
  if (maxChars <= 0) maxChars = 10;
  if (immediate <= 0) immediate = 6;
  if (maxLines <= 0) maxLines = 3;
  if (secondPass <= 0) secondPass = 0;
  auto pagePool = std::make_unique<AlnumCandidatePool>();
  auto linePool = std::make_unique<AlnumCandidatePool>();
  InitAlnumDictionary();
  for (int k = 0; k < 4; ++k) scoreSum[k] = charCount[k] = 0;
  int voted = 0;
  for (int i = 0; i < lineCount && voted < maxLines; ++i) {
    LineBox box{static_cast<uint16_t>(lines[i].left), static_cast<uint16_t>(lines[i].top),
                static_cast<uint16_t>(lines[i].width), static_cast<uint16_t>(lines[i].height)};
    // Lines of zero width do not use up maxLines.
    if (box.width == 0) continue;
    ++voted;
    std::memset(g_accumulators, 0, sizeof(g_accumulators));
    linePool->Reset();
    int n = RecognizeLineAlnum(work, segmenter, image, box, static_cast<int>(lines[i].flags & 1), immediate,
                               maxChars, linePool.get(), AddDirectionScore);
    for (int k = 0; k < 4; ++k) {
      scoreSum[k] += g_accumulators[k];
      charCount[k] += n;
    }
    // Only a line stopped by the limit has cells worth keeping; one that ran to its end below it
    // has already worked through its pool.
    if (n >= maxChars) {
      for (int j = 0; j < linePool->normalEnd; ++j) {
        if (linePool->slots[j].recog[1] != kCellClassified) pagePool->AddNormal(linePool->slots[j]);
      }
      for (int j = linePool->wideStart; j < kAlnumPoolSlots; ++j) {
        if (linePool->slots[j].recog[1] != kCellClassified) pagePool->AddWide(linePool->slots[j]);
      }
    }
  }
  if (secondPass == 0) return 1;
  // Without this the last line's scores would be added a second time.
  std::memset(g_accumulators, 0, sizeof(g_accumulators));
  int n = RescanPooledCandidates(image, pagePool.get(), secondPass, AddDirectionScore);
  for (int k = 0; k < 4; ++k) {
    scoreSum[k] += g_accumulators[k];
    charCount[k] += n;
  }
  return 1;
}

}  // namespace orientocr
