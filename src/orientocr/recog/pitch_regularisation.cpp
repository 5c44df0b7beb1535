// Written along the line: `a` is the start of a cell along the line and
// `len` its extent; `t` is its top across the line (a depth that grows
// downwards on a horizontal line and leftwards on a vertical one) and `th`
// its extent across.
#include "pitch_regularisation.h"

#include <algorithm>

namespace orientocr {
namespace {

// Ends are exclusive: a = 10 with len = 5 covers 10 to 14 and End() is 15.
struct Geo {
  int a, len, t, th;
  int End() const { return a + len; }
  int Bottom() const { return t + th; }
};

bool VerticalOf(const void* node) {
  SegmenterContext* c = ContextOfNode(node);
  return c != nullptr && c->options.direction == 1;
}

// Negating the right edge makes t grow leftwards on a vertical line: x = 100 and width = 20 give t
// = -120. SetGeo undoes this with x = -t - th, so the two must change together.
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

Geo Union(const Geo& p, const Geo& q) {
  int a = std::min(p.a, q.a), e = std::max(p.End(), q.End());
  int t = std::min(p.t, q.t), b = std::max(p.Bottom(), q.Bottom());
  return Geo{a, e - a, t, b - t};
}

// Fits the cell's rows (across extent) to its ink; -1 when it has none.
int FitCellRowsToInk(CharacterCell* cell, bool v) {
  SegmenterContext* c = ContextOfNode(cell);
  const OcrImageDescriptor& im = c->image;
  if (v) {
    int x0 = FirstInkColumn(im, cell->y, cell->y + cell->height - 1, cell->x, cell->x + cell->width - 1);
    int x1 = LastInkColumn(im, cell->y, cell->y + cell->height - 1, cell->x + cell->width - 1, cell->x);
    if (x0 < 0 || x1 < 0) return -1;
    SetCellBoxVertical(cell, x0, cell->y, x1 - x0 + 1, cell->height);
  } else {
    int y0 = FirstInkRow(im, cell->x, cell->x + cell->width - 1, cell->y, cell->y + cell->height - 1);
    int y1 = LastInkRow(im, cell->x, cell->x + cell->width - 1, cell->y + cell->height - 1, cell->y);
    if (y0 < 0 || y1 < 0) return -1;
    SetCellBoxHorizontal(cell, cell->x, y0, cell->width, y1 - y0 + 1);
  }
  return 0;
}

void MarkGroup(CharacterCell* first, int n, bool mirror = false) {
  CharacterCell* c = first;
  for (int i = 0; i < n && c; ++i, c = mirror ? PreviousCell(c) : NextCell(c)) {
    c->groupLength = static_cast<uint8_t>(n);
    c->groupMark = 1;
  }
}

// Lengths used by GroupForward: sp is P - S, W the widest extent accepted as one character in most
// cases, q the tolerance around an expected end.
struct Walk {
  CharacterBlock* block;
  bool v;
  int S, P, sp, W, q;
};

// Groups a run of irregular cells after a regular anchor, along the line;
// mirrored, a run before the anchor, walked from the anchor backwards.
int GroupForward(Walk& w, CharacterCell* anchor, CharacterCell* first, CharacterCell* last, bool mirror = false) {
  // Negated positions let the backward walk see ascending coordinates too: a cell from 30 to 50
  // becomes -50 to -30. The local helpers below hide the outer functions of the same name, so page
  // order needs the orientocr:: prefix.
  auto geo = [&](const CharacterCell* c) {
    Geo g = GeoOf(c, w.v);
    if (mirror) g.a = -(g.a + g.len);
    return g;
  };
  auto NextCell = [&](const CharacterCell* c) { return mirror ? orientocr::PreviousCell(c) : orientocr::NextCell(c); };
  auto PreviousCell = [&](const CharacterCell* c) {
    return mirror ? orientocr::NextCell(c) : orientocr::PreviousCell(c);
  };
  auto MarkGroup = [&](CharacterCell* from, int n) { orientocr::MarkGroup(from, n, mirror); };
  // The limit is the cell past the run, not last itself, because splitting last inserts cells that
  // still belong to the run.
  CharacterCell* stop = NextCell(last);
  // d is where the previous group ended, and c counts the cells of the open group up to node. The
  // group is expected to end at d + w.P.
  int d = geo(anchor).End();
  CharacterCell* groupFirst = first;
  int c = 1;
  CharacterCell* node = first;
  auto inRun = [&](CharacterCell* n) { return n != nullptr && n != stop; };
  auto close = [&](CharacterCell* lastMember, int count, int e) {
    MarkGroup(groupFirst, count);
    c = 1;
    d = e;
    groupFirst = NextCell(lastMember);
    node = groupFirst;
  };
  // Leaves the group's first cell on its own and walks the cells after it again. d moves up to one
  // space before the next cell, but never back before the cell's own end.
  auto closeFirstAlone = [&]() {
    CharacterCell* next = NextCell(groupFirst);
    if (groupFirst->cls != 3) groupFirst->cls = 7;
    int e = geo(groupFirst).End();
    if (next) e = std::max(next ? geo(next).a - w.sp : e, e);
    close(groupFirst, 1, e);
  };
  while (inRun(node)) {
    Geo g = geo(node);
    // After a gap of more than one pitch, d restarts one space before the cell, which puts the
    // expected end at g.a + S.
    if (c == 1 && g.a > d + w.P) {
      node->pitchMark = 2;
      d = g.a - w.sp;
    }
    // A class 4 cell ends any open group and stands alone. It is given a full character's extent,
    // up to g.a + S, or less if the next cell starts sooner.
    if (node->cls == 4) {
      if (c > 1) MarkGroup(groupFirst, c - 1);
      CharacterCell* next = NextCell(node);
      int e = w.P + g.a - w.sp;
      if (next) e = std::min(e, geo(next).a - w.sp);
      groupFirst = node;
      close(node, 1, e);
      continue;
    }
    int e = g.End();
    int l = geo(groupFirst).a;
    int h = d + w.P;
    // The group overruns its expected end. If its extent still suits one character, it is closed
    // at its real end, so the drift is not carried into the next pitch.
    if (e > h + w.q) {
      bool tooWide = l < e - w.P - w.q || e - l > w.W || (groupFirst->cls == 3 && 2 * w.q < e - w.P - w.sp - d);
      if (!tooWide) {
        close(node, c, e);
        continue;
      }
      CharacterCell* before = PreviousCell(node);
      // Without node the group may already be complete: node starts near or past the expected end,
      // or the earlier cells fill nine tenths of S. node is then examined again as the start of a
      // new group.
      if (c >= 2 && before && (g.a >= h - w.q || geo(before).End() - l >= 9 * w.S / 10)) {
        close(before, c - 1, geo(before).End());
        continue;
      }
      if (node->cls == 5) {
        CharacterCell* next = NextCell(node);
        bool hasNext = inRun(next) && next->cls != 4;
        int nextEnd = hasNext ? geo(next).End() : 0;
        // Spans are tried in this order. Counting the space before the cell, or the next cell, can
        // give a whole number of pitches where the cell alone does not.
        struct Span {
          int from, to;
          bool valid;
        } spans[4] = {{d, e, true}, {l, e, true}, {d, nextEnd, hasNext}, {l, nextEnd, hasNext}};
        bool split = false;
        int kFit = 0;
        for (const Span& s : spans) {
          if (!s.valid) continue;
          int span = s.to - s.from;
          // v is span / P in rounded tenths, and only values within one tenth of a whole number
          // from 2 up pass. With P = 40, a span of 82 gives v = 21 and k = 2, while 100 gives 25
          // and is refused.
          int v = (w.P + 20 * span) / (2 * w.P);
          int k = (v + 1) / 10;
          if (k < 2 || (v + 1) % 10 > 2) continue;
          int from = s.from;
          // A span one tenth too long starts k pitches before its end instead, or at l if that is
          // earlier.
          if ((v + 1) % 10 == 2) from = (s.to - l > k * w.P) ? l : s.to - k * w.P;
          kFit = k;
          int pieces = k;
          // Mirrored spans run backwards along the page.
          int start = mirror ? -s.to : from;
          int r = SplitCellIntoPitches(start, s.to - from, node, &pieces, w.S);
          if (r != 0) return r;
          split = pieces >= 2;
          if (split && mirror && groupFirst == node) {
            // Walking backwards, the group now begins at the last piece.
            for (int i = 1; i < pieces; ++i) groupFirst = orientocr::NextCell(groupFirst);
          }
          break;
        }
        if (split) {
          node = groupFirst;
          c = 1;
          continue;
        }
        // An uncut cell advances d by whole pitches to keep the rhythm. Its pointer is saved first
        // because close moves node on.
        if (c == 1) {
          int k = kFit > 0 ? kFit : std::max(1, (e - d + w.P / 2) / w.P);
          CharacterCell* alone = node;
          close(node, 1, d + k * w.P);
          alone->groupMark = 0;
          continue;
        }
        closeFirstAlone();
        continue;
      }
      if (e - l > w.W) {
        closeFirstAlone();
        continue;
      }
      close(node, c, e);
      continue;
    }
    if (e < h - w.q) {
      // A short group takes in the next cell if that starts by the expected end. Otherwise d is
      // set midway between the real end and l + S, but not past h: l = 100, e = 120 and S = 40
      // give 130.
      CharacterCell* next = NextCell(node);
      if (inRun(next) && geo(next).a <= h) {
        ++c;
        node = next;
        continue;
      }
      int m = (e + w.S + l) / 2;
      if (m > h) {
        e = h;
      } else if (e - l < w.S) {
        e = m;
      }
    }
    close(node, c, e);
  }
  if (c > 1 && groupFirst) MarkGroup(groupFirst, c - 1);
  return 0;
}

}  // namespace

// cls keeps its old value, so RegularisePitch classifies the cell again after each merge.
void MergeWithNextCell(CharacterCell* cell) {
  CharacterCell* next = NextCell(cell);
  if (next == nullptr) return;
  bool v = VerticalOf(cell);
  Geo u = Union(GeoOf(cell, v), GeoOf(next, v));
  RemoveNode(next);
  SetGeo(cell, v, u);
  RestepNextCell(cell, v);
}

// p is a position along the line, so a row on a vertical one. It must lie inside the cell and
// becomes the first position of the right part.
int SplitCellAtColumn(CharacterCell* cell, int p) {
  bool v = VerticalOf(cell);
  SegmenterContext* ctx = ContextOfNode(cell);
  const OcrImageDescriptor& im = ctx->image;
  Geo g = GeoOf(cell, v);
  int lo, hi;
  if (v) {
    lo = FirstInkColumn(im, g.a, p - 1, cell->x, cell->x + cell->width - 1);
    hi = LastInkColumn(im, g.a, p - 1, cell->x + cell->width - 1, cell->x);
  } else {
    lo = FirstInkRow(im, g.a, p - 1, cell->y, cell->y + cell->height - 1);
    hi = LastInkRow(im, g.a, p - 1, cell->y + cell->height - 1, cell->y);
  }
  // Tested before the insertion, so a blank left part leaves both the list and the cell unchanged.
  if (lo < 0 || hi < 0) return kNoInkLeftOfCut;
  CharacterCell* right = InsertCellAfter(cell);
  if (right == nullptr) return kNoRoomPitchSplit;
  if (v) {
    SetCellBoxVertical(cell, lo, g.a, hi - lo + 1, p - g.a);
    SetCellBoxVertical(right, cell->x, p, cell->width, g.End() - p);
  } else {
    SetCellBoxHorizontal(cell, g.a, lo, p - g.a, hi - lo + 1);
    SetCellBoxHorizontal(right, p, g.t, g.End() - p, g.th);
  }
  // The right part keeps the cell's full rows until it is fitted.
  if (v) {
    // g still holds the box from before the cut, while cell has already been narrowed to its ink.
    SetCellBoxVertical(right, -g.t - g.th, p, g.th, g.End() - p);
  }
  right->gapBefore = 0;
  RestepNextCell(right, v);
  return 0;
}

// Cuts fall at a + j * L / n: a = 100, L = 120 and n = 3 give 140 and 180. The span may reach
// beyond the cell. k brings in the wanted number of pieces and returns the number made, which can
// be 1.
int SplitCellIntoPitches(int a, int L, CharacterCell* cell, int* k, int S) {
  bool v = VerticalOf(cell);
  int m = std::max(8, S / 10);
  int n = *k;
  int pieces = 1;
  CharacterCell* piece = cell;
  for (int j = 1; j < n; ++j) {
    int p = a + j * L / n;
    Geo g = GeoOf(piece, v);
    if (p >= g.End()) break;
    // A cut that would leave a sliver is skipped, and so is one with no ink before it; the piece
    // then waits whole for the next cut.
    if (p - g.a < m || g.End() - p <= m) continue;
    int r = SplitCellAtColumn(piece, p);
    if (r == kNoInkLeftOfCut) continue;
    if (r != 0) return r;
    piece = NextCell(piece);
    ++pieces;
  }
  // Each cut fits its left part only, so the last piece still has the full rows. It is dropped if
  // it has no ink.
  if (pieces > 1 && FitCellRowsToInk(piece, v) != 0) {
    RemoveNode(piece);
    --pieces;
  }
  CharacterCell* c = cell;
  // This also runs when nothing was cut. The cell thereby loses class 5, and GroupForward does not
  // try to split it again.
  for (int i = 0; i < pieces && c; ++i, c = NextCell(c)) c->cls = GeoOf(c, v).len > S ? 1 : 2;
  *k = pieces;
  return 0;
}

// Classifies cells by their size relative to S, merging fragments on the way, then groups
// irregular runs outwards from regular cells and finally pairs leftovers. An S or P that is not
// positive leaves the block unchanged. On an error, the changes made so far remain.
int RegularisePitch(CharacterBlock* block) {
  bool v = VerticalOf(block);
  int S = block->S, P = block->P;
  if (S <= 0 || P <= 0) return 0;
  int sp = P - S;
  int t = std::max(3, S / 10);
  int threshold = 0;
  // S = 40 and P = 48 give sp = 8, above the limit of 3, so mode 1 applies with threshold 4. In
  // mode 2 the threshold stays 0 and only negative gaps are marked as narrow.
  if (sp > (7 * S + 50) / 100) {
    block->spacingMode = 1;
    threshold = std::min((sp + 1) / 2, S / 4);
  } else {
    block->spacingMode = 2;
  }
  auto geo = [&](const CharacterCell* c) { return GeoOf(c, v); };
  CharacterCell* cell = FirstCell(block);
  while (cell) {
    CharacterCell* prev = PreviousCell(cell);
    CharacterCell* next = NextCell(cell);
    Geo g = geo(cell);
    cell->gapMark = 0;
    if (cell->gapBefore < threshold) {
      cell->gapMark = 1;
      if (prev && prev->cls == 4) prev->cls = 3;
    } else if (cell->gapBefore > P) {
      cell->gapMark = 2;
    }
    int w = g.len, h = g.th;
    // With S = 40, widths above 48 are class 5, 45 to 48 class 1, and 36 to 44 class 0, the
    // anchors of the grouping. Below that, height counts too.
    if (w * 10 > 12 * S) {
      cell->cls = 5;
    } else if (w * 10 > 11 * S) {
      cell->cls = 1;
    } else if (w * 10 >= 9 * S) {
      cell->cls = 0;
      cell->groupLength = 1;
      cell->groupMark = 1;
    } else if (w > S / 2 || h > S / 2) {
      cell->cls = 2;
    } else {
      Geo pg = prev ? geo(prev) : Geo{};
      if (prev && prev->cls != 3 && prev->cls != 4 && g.t >= pg.t + pg.th / 2 && pg.Bottom() < g.t + 2 * h) {
        cell->cls = 4;
      } else if (prev && prev->cls == 3 && g.End() - pg.a <= S / 2 && Union(pg, g).th <= S / 2) {
        MergeWithNextCell(prev);
        cell = prev;
        continue;
      } else {
        cell->cls = 3;
      }
    }
    if (cell->cls == 2 || cell->cls == 3) {
      int ownGap = cell->gapBefore;
      int nextGap = next ? next->gapBefore : kNoGap;
      // This branch merges small cells forwards only. Tall thin cells instead join the nearer
      // neighbour, the previous one on a tie; with S = 40, the gap may be at most 4 and the joint
      // extent at most 32.
      if (w > (S + 4) / 5 || h <= 2 * w) {
        if (cell->cls == 3 && next && (nextGap < ownGap || prev == nullptr) && nextGap <= S / 10 &&
            geo(next).End() - g.a <= S / 3) {
          MergeWithNextCell(cell);
          continue;
        }
      } else if (prev && ownGap <= nextGap && ownGap <= t && g.End() - geo(prev).a <= 4 * S / 5) {
        MergeWithNextCell(prev);
        cell = prev;
        continue;
      } else if (next && nextGap <= t && (!prev || nextGap <= ownGap) && geo(next).End() - g.a <= 4 * S / 5) {
        MergeWithNextCell(cell);
        continue;
      }
    }
    cell = next;
  }
  Walk walk{block, v, S, P, sp, block->spacingMode == 1 ? (S + 2 * P) / 3 : (110 * S + 50) / 100, 1};
  // S = 40 and P = 48 in mode 1 give W = 45 and q = 2; P = 42 in mode 2 gives W = 44 and q = 1.
  walk.q = std::max(1, block->spacingMode == 1 ? (sp + 2) / 4 : (walk.W - P + 1) / 2);
  CharacterCell* firstRegular = nullptr;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    if (c->cls == 0) {
      firstRegular = c;
      break;
    }
  }
  // Without a class 0 cell there is no anchor and no walk. Each later run starts from its own
  // regular cell, so position errors do not pass from one run to the next.
  if (firstRegular) {
    if (CharacterCell* before = PreviousCell(firstRegular)) {
      int r = GroupForward(walk, firstRegular, before, FirstCell(block), true);
      if (r != 0) return r;
    }
    CharacterCell* anchor = firstRegular;
    while (anchor) {
      CharacterCell* runFirst = NextCell(anchor);
      CharacterCell* runLast = nullptr;
      CharacterCell* c = runFirst;
      while (c && c->cls != 0) {
        runLast = c;
        c = NextCell(c);
      }
      if (runLast) {
        int r = GroupForward(walk, anchor, runFirst, runLast);
        if (r != 0) return r;
        // The run may have been split into more cells: find the next regular cell again.
        c = NextCell(anchor);
        while (c && c->cls != 0) c = NextCell(c);
      }
      anchor = c;
    }
  }
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    CharacterCell* prev = PreviousCell(c);
    CharacterCell* next = NextCell(c);
    // The narrow gap must be isolated, with none directly before or after it. The group length of
    // 2 set here keeps both cells out of another pair.
    if (block->spacingMode == 1 && prev && c->gapMark == 1 && prev->gapMark != 1 && c->groupLength < 2 &&
        prev->groupLength < 2 && c->cls != 4 && prev->cls != 4 && !(next && next->gapMark == 1) &&
        geo(c).End() - geo(prev).a < 11 * P / 10) {
      MarkGroup(prev, 2);
    }
    if (c->cls == 3 && c->groupLength < 2 && next && next->groupLength < 2 && next->gapBefore <= c->gapBefore &&
        geo(next).End() - geo(c).a <= 120 * S / 100) {
      MarkGroup(c, 2);
    }
  }
  return 0;
}

// Relies on the groups marked by RegularisePitch. The pieces stay in the list beside their joint
// cell, so the same ink appears twice and alternativeLink ties the two readings together.
int AddAlternativeCells(CharacterBlock* block) {
  bool v = VerticalOf(block);
  CharacterCell* cell = FirstCell(block);
  while (cell) {
    int n = cell->groupLength;
    if (cell->groupMark != 1 || n < 2 || n > 15) {
      cell = NextCell(cell);
      continue;
    }
    Geo u = GeoOf(cell, v);
    CharacterCell* lastMember = cell;
    bool any1 = false, any5 = false, any2 = false, any3 = false;
    int members = 0;
    for (CharacterCell* c = cell; c && members < n; c = NextCell(c), ++members) {
      u = Union(u, GeoOf(c, v));
      lastMember = c;
      any1 |= c->cls == 1;
      any5 |= c->cls == 5;
      any2 |= c->cls == 2 || c->cls == 0;
      any3 |= c->cls == 3;
    }
    uint8_t cls = cell->cls == 6 ? 6 : any1 ? 1 : any5 ? 5 : any2 ? 2 : any3 ? 3 : cell->cls;
    bool after = cell->gapMark == 1;
    CharacterCell* alt = nullptr;
    if (after) {
      alt = InsertCellAfter(lastMember);
    } else {
      CharacterCell* before = PreviousCell(cell);
      alt = before ? InsertCellAfter(before) : InsertCellAfter(BlockOfCell(cell));
    }
    if (alt == nullptr) return kNoRoomAlternative;
    int16_t gap = cell->gapBefore;
    int16_t step = cell->centreStep;
    int16_t firstLen = cell->extent;
    SetGeo(alt, v, u);
    alt->gapBefore = gap;
    // The joint box's centre lies half the added extent further on: growing from 10 to 40 turns a
    // step of 30 into 45. A step of 0 stays 0.
    alt->centreStep = step != 0 ? static_cast<int16_t>(step + (u.len - firstLen) / 2) : 0;
    alt->pitchMark = cell->pitchMark;
    alt->gapMark = cell->gapMark;
    alt->groupMark = 1;
    alt->groupLength = 1;
    alt->cls = cls;
    if (after) {
      // The high byte counts the cells of the reading that comes first in the list, the low byte
      // those of the second. Three pieces before their joint cell give 769; the opposite order
      // below gives 259.
      cell->alternativeLink = static_cast<uint16_t>(n * 256 + 1);
      cell = NextCell(alt);
    } else {
      alt->alternativeLink = static_cast<uint16_t>(256 + n);
      cell = NextCell(lastMember);
    }
  }
  return 0;
}

}  // namespace orientocr
