// Block tests: line count, text-likeness, projections, specks and
// neighbours. "Not text" outcomes leave mark 4 on the block.
#include "block_tests.h"

#include <algorithm>
#include <vector>

#include "area_relations.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// The second value OverlapRatioMax writes is dropped; callers here only compare the returned ratio
// with 5000.
int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

// Both ends are inclusive: 0..5 and 5..9 overlap, 0..4 and 5..9 do not.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

int SegHeight(const LineSegment* s) { return s->bottom - s->top + 1; }

// Returns 0 so that a test can mark the block and reject it in one statement. The mark outlasts
// the call and is read again by IsNearLineCandidate.
int NotText(AreaRecord* block) {
  block->stepFlags = static_cast<uint8_t>(block->stepFlags | kBlockNotText);
  return 0;
}

// Binary runs of a 0/1 profile.
struct RunCensus {
  int longOnes = 0;   // total length of 1-runs longer than `lim`
  int ones = 0;       // total length of all 1-runs
  int longZeros = 0;  // total length of 0-runs longer than `lim`
  // Flips between neighbouring runs, one less than the number of runs.
  int changes = 0;
};

// Walks the profile run by run. For 1,1,1,0,0,1 with lim 2 the result is ones 4, longOnes 3,
// longZeros 0 (a run of exactly lim is not long) and changes 2.
RunCensus CensusOf(const std::vector<int>& v, int lim) {
  RunCensus c;
  size_t i = 0;
  while (i < v.size()) {
    size_t j = i;
    while (j < v.size() && v[j] == v[i]) ++j;
    const int len = static_cast<int>(j - i);
    if (v[i]) {
      c.ones += len;
      if (len > lim) c.longOnes += len;
    } else if (len > lim) {
      c.longZeros += len;
    }
    if (j < v.size()) ++c.changes;
    i = j;
  }
  return c;
}

}  // namespace

// Zero or one segment counts as one line. With more, only segments taller than L24 count, so a
// block made of low segments yields 0.
int16_t CountTextLines(AreaRecord* block) {
  const LayoutParams& p = Params();
  int segs = 0;
  for (const LineSegment* s = block->firstSegment; s; s = s->next) ++segs;
  if (segs <= 1) return 1;
  int n = 0, h1 = 0, h2 = 0;
  for (const LineSegment* s = block->firstSegment; s; s = s->next) {
    if (SegHeight(s) > p.L24) {
      if (n == 0) h1 = SegHeight(s);
      if (n == 1) h2 = SegHeight(s);
      ++n;
    }
  }
  // Two tall segments are two lines only if neither is at least twice as high as the other: 25 and
  // 45 give 2, 20 and 45 give 1.
  if (n == 2) return (2 * h1 > h2 && 2 * h2 > h1) ? 2 : 1;
  return static_cast<int16_t>(n);
}

// Leaves exactly one of the two size marks set. It also overwrites segmentCount with the line
// count, which can be lower than the length of the segment list.
void ClassifyBlockSize(AreaRecord* block) {
  const LayoutParams& p = Params();
  block->stepFlags = static_cast<uint8_t>(block->stepFlags & ~(kBlockLineStructured | kBlockSmallSingleLine));
  block->segmentCount = CountTextLines(block);
  if ((block->segmentCount < 2 || block->direction == kDirectionUndetermined) && block->height < p.L2 &&
      block->width < p.L2) {
    block->stepFlags = static_cast<uint8_t>(block->stepFlags | kBlockSmallSingleLine);
  } else {
    block->stepFlags = static_cast<uint8_t>(block->stepFlags | kBlockLineStructured);
  }
}

// Returns 0 when a profile across a possible line direction is well filled by short runs with few
// changes, else 1. An undetermined block is tried both ways, and one hit is enough for 0.
// IsTextLikeArea takes 1 as support for text.
int TestLineProjections(AreaRecord* block) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  const int w = block->width;
  const int h = block->height;
  if (w <= 0 || h <= 0) return 1;
  std::vector<int> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
  ForEachBlockComponent(block, [&](const ComponentNode* c, bool) {
    // Components may reach past the block, so the span is clipped to keep the index inside the
    // profile. Each column gets the full box height of the component, not its ink.
    for (int x = std::max<int>(c->left, block->left); x <= std::min<int>(c->right, block->right); ++x)
      cols[static_cast<size_t>(x - block->left)] += c->height;
    for (int y = std::max<int>(c->top, block->top); y <= std::min<int>(c->bottom, block->bottom); ++y)
      rows[static_cast<size_t>(y - block->top)] += c->width;
  });
  for (int& v : cols) v = v > t ? 1 : 0;
  for (int& v : rows) v = v > t ? 1 : 0;
  // Used as a divisor below, hence at least 1.
  const int t15 = std::max<int>(p.StdCharSize15, 1);
  if (block->direction != kDirectionHorizontal) {
    const RunCensus c = CensusOf(cols, 2 * t);
    // The filled part must exceed half of what the long gaps leave, and a third of the width. With
    // w = 300 and longZeros = 60 that is max(120, 100) = 120.
    const int v = std::max((w - c.longZeros) / 2, w / 3);
    if (c.longOnes < w / 2 && v < c.ones && c.longZeros < w / 2 && c.changes <= 2 * w / t15 + 2) return 0;
  }
  if (block->direction != kDirectionVertical) {
    const RunCensus c = CensusOf(rows, 2 * t);
    const int v = std::max((h - c.longZeros) / 2, h / 3);
    if (c.longOnes >= h / 2 || v >= c.ones || c.longZeros >= h / 2) return 1;
    if (c.changes <= 2 * h / t15 + 2) return 0;
  }
  return 1;
}

// Clears the mark, then runs the tests in order; the first that decides ends the call. Later steps
// rely on what earlier ones ruled out, so their order matters. A rejection goes through NotText
// and sets the mark, except in the size test, which can return 0 and leave the block unmarked.
int IsTextLikeArea(AreaRecord* block) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  block->stepFlags = static_cast<uint8_t>(block->stepFlags & ~kBlockNotText);
  // 1. Real lines.
  const int lim = std::min(5 * p.L6 / 6, t) - 1;
  int lines = 0;
  for (const LineSegment* s = block->firstSegment; s; s = s->next) {
    if (block->direction == kDirectionHorizontal) {
      // A segment that overlaps its successor is skipped, so pieces of one line count once,
      // through the last piece. Rows 10..30, 12..31 and 50..70 give 2 lines.
      if (SegHeight(s) > lim && !(s->next && Overlap(s->top, s->bottom, s->next->top, s->next->bottom))) ++lines;
    } else if (block->direction == kDirectionVertical) {
      if (s->right - s->left + 1 > lim && !(s->next && Overlap(s->left, s->right, s->next->left, s->next->right)))
        ++lines;
    }
  }
  // Stays false for an undetermined direction, since neither branch above counts its segments.
  const bool M = lines >= 2;
  // 2. Census.
  const int half = std::max<int>(t / 2, p.L24);
  const int mid = (p.L24 + p.L12) / 2;
  int N = 0, S = 0, D = 0;
  ForEachBlockComponent(block, [&](const ComponentNode* c, bool seg) {
    ++N;
    // Small also covers hairlines, and long thin strokes, but the latter only among segment
    // components. D counts a subset of S: pieces of at most 2 by 2.
    const bool small = (c->height <= half && c->width <= half) || c->height <= 2 || c->width <= 2 ||
                       (seg && ((c->width < mid && c->height > 2 * t) || (c->height < mid && c->width > 2 * t)));
    if (small) {
      ++S;
      if (c->height <= 2 && c->width <= 2) ++D;
    }
  });
  const int h = block->height, w = block->width;
  // 3.
  if (!M && N >= 10 && D > N / 2) return (block->flags & kAreaRuleLike) ? 1 : NotText(block);
  // 4.
  if (M && ((block->direction == kDirectionHorizontal && w >= p.L15) ||
            (block->direction == kDirectionVertical && h >= p.L15) || S < N / 2 || (block->flags & kAreaRuleLike) ||
            (h > 2 * t && w > 2 * t && TestLineProjections(block) == 1)))
    return 1;
  // 5.
  if (block->kind != kAreaTextLine && N == 1) return NotText(block);
  // 6.
  if (N >= 10 && (D >= N / 2 || S >= 2 * N / 3 || (!M && S > 10 && S > N / 2 && h < p.L15 && w < p.L15)))
    return NotText(block);
  if (N > 10) {
    if (block->kind != kAreaTextLine) return 1;
    // 9. Size test over the segment components larger than L24.
    int64_t n = 0, s = 0, q = 0;
    ForEachBlockComponent(block, [&](const ComponentNode* c, bool seg) {
      if (!seg || c->width <= p.L24 || c->height <= p.L24) return;
      // The size across the line direction, as this is what stays even along a line of text.
      const int64_t v = block->direction == kDirectionVertical ? c->width : c->height;
      ++n;
      s += v;
      q += v * v;
    });
    // With no component above L24 there is no size to judge, and the block passes.
    if (n == 0) return 1;
    // m is ten times the mean, A is 25 mean², V is 100 times the variance, so A > V means a
    // deviation below half the mean. Sizes 20 and 40 give A = 22500, V = 10000 and pass; 10 and 50
    // give V = 40000 and fail.
    const int64_t m = 10 * s / n;
    const int64_t A = m * m / 4;
    const int64_t V = (10 * q / n - 10 * s * s / (n * n)) * 10;
    return A > V ? 1 : 0;
  }
  // 8. Few components.
  if (block->kind != kAreaTextLine) return 1;
  if (N >= 3 && (D > N / 2 || S >= 2 * N / 3)) return NotText(block);
  if (N > 5 && S > N / 2) return NotText(block);
  if (h <= p.L24 && w <= p.L24) return NotText(block);
  // A strip about one character thick passes when longer than two characters, given three
  // components. With fewer pieces it must be longer than four.
  if (N >= 3 && t / 2 < h && h < 2 * t && w > 2 * t) return 1;
  if (N >= 3 && t / 2 < w && w < 2 * t && h > 2 * t) return 1;
  if (t / 2 < h && h < 2 * t && w > 4 * t) return 1;
  if (t / 2 < w && w < 2 * t && h > 4 * t) return 1;
  // A neighbour supports the block when it lines up with it on one axis and lies within three
  // characters on the other.
  auto evidence = [&](const AreaRecord* P) {
    if (OvMax(block->top, block->bottom, P->top, P->bottom) > 5000 && P->right >= block->left - 3 * t &&
        block->right + 3 * t >= P->left)
      return true;
    return OvMax(block->left, block->right, P->left, P->right) > 5000 && P->bottom >= block->top - 3 * t &&
           block->bottom + 3 * t >= P->top;
  };
  // The block must still be linked in its list here, because the search follows its own prev and
  // next.
  for (const AreaRecord* P = block->prev; P; P = P->prev)
    if (evidence(P)) return 1;
  for (const AreaRecord* P = block->next; P; P = P->next)
    if (evidence(P)) return 1;
  return NotText(block);
}

// Sums coverage minus continuation over narrow busy bands, first by rows, then by columns. The
// arrays are indexed by the same coordinates as the block's box, not from its corner.
int CountAlignedStarts(AreaRecord* block, const int16_t* rowCoverage, const int16_t* colCoverage,
                       const int16_t* rowContinuation, const int16_t* colContinuation) {
  const LayoutParams& p = Params();
  int count = 0;
  auto scan = [&](const int16_t* cov, const int16_t* cont, int from, int to) {
    int peak = 0;
    for (int i = from; i <= to; ++i) peak = std::max<int>(peak, cov[i]);
    // The floor of 12 keeps weak profiles from counting: a peak of 8 gives a threshold of 6, a
    // peak of 30 gives 15.
    const int busy = std::max(12, peak) / 2;
    int runLen = 0, runCount = 0;
    // The extra step past the end closes a band that reaches the block's edge; b is false there,
    // so cov is not read.
    for (int i = from; i <= to + 1; ++i) {
      const bool b = i <= to && cov[i] > busy;
      if (b) {
        // The position just before the band is counted too, unless the band starts at the edge of
        // the range.
        if (runLen == 0 && i > from) runCount += cov[i - 1] - cont[i - 1];
        runCount += cov[i] - cont[i];
        ++runLen;
      } else if (runLen > 0) {
        if (runLen <= p.L24 + 2) count += runCount;
        runLen = 0;
        runCount = 0;
      }
    }
  };
  scan(rowCoverage, rowContinuation, block->top, block->bottom);
  scan(colCoverage, colContinuation, block->left, block->right);
  return count;
}

// Adds to the caller's counters and does not reset them, so several lists can be summed. Groups
// are entered to any depth, while one marked kNodeMostlyTiny counts as a single component.
void CountSmallComponents(const ComponentNode* first, int heightLimit, int widthLimit, int16_t* count,
                          int16_t* small) {
  for (const ComponentNode* c = first; c; c = c->next) {
    if ((c->flags & kNodeGroup) && !(c->flags & kNodeMostlyTiny) && c->childHead) {
      CountSmallComponents(c->childHead, heightLimit, widthLimit, count, small);
      continue;
    }
    ++*count;
    if (c->height <= heightLimit && c->width <= widthLimit) ++*small;
  }
}

// Writes the component count before any return. Blocks with one large component, or one large and
// one small, are judged by region and shape; the rest by their share of small pieces.
int IsSpeckBlock(AreaRecord* block, int16_t* count, AreaRecord* region, int16_t gap) {
  const LayoutParams& p = Params();
  const int lim = std::max<int>(p.L24, p.StdCharSize / 2);
  int16_t N = 0, m = 0;
  for (const LineSegment* s = block->firstSegment; s; s = s->next) {
    for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) {
      if ((c->flags & kNodeGroup) && !(c->flags & kNodeMostlyTiny) && c->childHead) {
        CountSmallComponents(c->childHead, lim, lim, &N, &m);
      } else {
        ++N;
        if (c->height <= lim && c->width <= lim) ++m;
      }
    }
  }
  CountSmallComponents(block->firstComponent, lim, lim, &N, &m);
  *count = N;
  // From three components on, at least half must be small: 3 of 5, 2 of 4. Without a region, the
  // one- and two-component cases give 0 here.
  if (!((N == 1 && m == 0) || (N == 2 && m == 1)) || !region) return (N >= 3 && m >= (N + 1) / 2) ? 1 : 0;
  if (gap != 0) return 0;
  if (region->kind != kAreaRegion) return region->kind == kAreaNonText ? 1 : 0;
  if (block->kind != kAreaTextLine) return (block->kind == kAreaTextInFigure || block->kind == kAreaFigure) ? 1 : 0;
  const int t15 = p.StdCharSize15;
  if (InkGapRegionToArea(region, block, static_cast<int16_t>(t15 / 2)) > t15 / 2) return 0;
  const int h = block->height, w = block->width;
  if (block->direction == kDirectionUndetermined && h < t15 && w < t15 && h < 2 * w && w < 2 * h) return 1;
  // A block at most a third of t15 high or wide is a speck: 15 pixels when t15 is 45.
  if (h <= t15 / 3) return 1;
  return w > t15 / 3 ? 0 : 1;
}

// Looks left and right of a vertical block, above and below a horizontal one. The list must be
// sorted by top, because the forward walks stop at the first area that starts too low.
int HasLinesOnBothSides(AreaRecord* block, AreaRecord* region) {
  const int t = Params().StdCharSize;
  if (block->direction == kDirectionVertical) {
    bool left = false, right = false;
    auto consider = [&](const AreaRecord* P) {
      if (P->direction != kDirectionVertical || P->bottom <= block->top) return;
      if (!(P->left < block->right + t && P->right > block->left - t)) return;
      if (OvMax(block->top, block->bottom, P->top, P->bottom) < 5000) return;
      if (P->left < block->left) {
        left = true;
      } else {
        right = true;
      }
    };
    for (const AreaRecord* P = block->prev; P; P = P->prev) consider(P);
    for (const AreaRecord* P = block->next; P && P->top < block->bottom; P = P->next) consider(P);
    return (left && right) ? 1 : 0;
  }
  if (block->direction != kDirectionHorizontal) return 0;
  const AreaRecord* above = nullptr;
  int refTop = region ? region->top : block->top;
  for (const AreaRecord* P = block->prev; P; P = P->prev) {
    if (P->direction != kDirectionHorizontal) continue;
    if (!(P->bottom > block->top - t) || !Overlap(P->left, P->right, block->left, block->right)) continue;
    if (P->bottom < refTop) break;
    // A line that overlaps sideways but too little still moves the reference up; the search ends
    // at a line lying wholly above it.
    refTop = P->top;
    if (OvMax(block->left, block->right, P->left, P->right) >= 5000) {
      above = P;
      break;
    }
  }
  if (!above) return 0;
  for (const AreaRecord* P = block->next; P && P->top < block->bottom + t; P = P->next) {
    if (P->direction != kDirectionHorizontal) continue;
    if (OvMax(block->left, block->right, P->left, P->right) >= 5000) return 1;
  }
  return 0;
}

// Returns 0 when another area starts at least L6 above the block, ends at least L6 below it and
// passes within L6 sideways. The loop ends at the first area that starts too low, so the children
// must be sorted by top.
int IsIsolatedSpeck(AreaRecord* block, AreaRecord* region) {
  const int l6 = Params().L6;
  for (const AreaRecord* a = region->firstChild; a && a->top <= block->top - l6; a = a->next) {
    if (a == block) continue;
    if (a->bottom >= block->bottom + l6 && AxisGap(a->left, a->right, block->left, block->right) <= l6) return 0;
  }
  return 1;
}

namespace {
// Reads marks left by ClassifyBlockSize and IsTextLikeArea, so the neighbours must have been
// through these before the answer means anything.
bool IsNearLineCandidate(const AreaRecord* a, const AreaRecord* block, int t2) {
  if (a == block || a->kind != kAreaTextLine) return false;
  if (!(a->stepFlags & kBlockLineStructured) || (a->stepFlags & kBlockNotText)) return false;
  return RectsIntersect(a->left, a->right, a->top, a->bottom, block->left - t2, block->right + t2, block->top - t2,
                        block->bottom + t2) != 0;
}
}  // namespace

void MarkBlockNearLine(AreaRecord* region, AreaRecord* block) {
  const int t2 = 2 * Params().StdCharSize;
  block->stepFlags = static_cast<uint8_t>(block->stepFlags & ~kBlockNearLine);
  for (const AreaRecord* a = region->firstChild; a; a = a->next) {
    if (IsNearLineCandidate(a, block, t2)) {
      block->stepFlags = static_cast<uint8_t>(block->stepFlags | kBlockNearLine);
      return;
    }
  }
}

// Same result as MarkBlockNearLine, but over an array in ascending order of top, which allows the
// early stop. The scan starts at 0 because a tall area with a much higher top can still reach the
// block.
void MarkBlockNearLineSorted(AreaRecord** sorted, int index, int count) {
  const int t2 = 2 * Params().StdCharSize;
  AreaRecord* block = sorted[index];
  block->stepFlags = static_cast<uint8_t>(block->stepFlags & ~kBlockNearLine);
  for (int i = 0; i < count; ++i) {
    const AreaRecord* a = sorted[i];
    if (a->top > block->bottom + t2) break;
    if (IsNearLineCandidate(a, block, t2)) {
      block->stepFlags = static_cast<uint8_t>(block->stepFlags | kBlockNearLine);
      return;
    }
  }
}

// Share of long runs in percent, rounded down: 1 of 3 gives 33. Without run data it is 0.
// NormalizeRuns works on the node itself before the runs are read.
int LongRunPercentage(ComponentNode* node) {
  if (!node->runStarts) return 0;
  NormalizeRuns(node);
  const int lim = 3 * Params().L24 / 2;
  int total = 0, longRuns = 0;
  for (int r = 0; r < node->height; ++r) {
    const int16_t* s = node->runStarts[r];
    const int16_t* e = node->runEnds[r];
    // Entry 0 of a row holds its number of runs; the runs follow from index 1.
    for (int j = 1; j <= s[0]; ++j) {
      ++total;
      if (e[j] - s[j] > lim) ++longRuns;
    }
  }
  return total ? 100 * longRuns / total : 0;
}

}  // namespace orientocr::layout
