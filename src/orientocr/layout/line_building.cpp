// Segment records and the two line builders. The builders take the area's
// components in reading order and either append each to the nearest fitting
// line, grow that line's last component by it, or start a new line.
#include "line_building.h"

#include <algorithm>
#include <vector>

#include "geometry.h"
#include "layout_types.h"
#include "loose_members.h"
#include "work_arena.h"

namespace orientocr::layout {

// Nonzero makes BuildLineSegmentsH bridge gaps up to CentreGapLimit instead of L3;
// BuildLineSegmentsV keeps to L3.
int16_t CentreAlignedFlag = 0;
int16_t CentreGapLimit = 0;

int AxisGap(int a0, int a1, int b0, int b1) { return std::max({0, b0 - a1, a0 - b1}); }

namespace {

int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

void SetSegmentSize(LineSegment* s) {
  s->width = static_cast<int16_t>(s->right - s->left + 1);
  s->height = static_cast<int16_t>(s->bottom - s->top + 1);
}

void WidenSegmentByNode(LineSegment* s, const ComponentNode* c) {
  s->left = std::min(s->left, c->left);
  s->right = std::max(s->right, c->right);
  s->top = std::min(s->top, c->top);
  s->bottom = std::max(s->bottom, c->bottom);
}

// Takes the area's components into a plain array; the arena copy is given
// back at once because segments are taken from the same stack meanwhile.
std::vector<ComponentNode*> SortedComponents(AreaRecord* area, bool byLeft) {
  int n = 0;
  ComponentNode** arr =
      byLeft ? SortedNodesByLeft(area->firstComponent, &n) : SortedNodesByTop(area->firstComponent, &n);
  std::vector<ComponentNode*> out(arr, arr + n);
  if (arr) LayoutFreeTopArray(arr, static_cast<size_t>(n));
  return out;
}

bool IsSmallSingle(const ComponentNode* c) {
  const LayoutParams& p = Params();
  return (c->height <= p.L24 && c->width < p.StdCharSize) || (c->height < p.StdCharSize && c->width <= p.L24);
}

// Grows the last component of the segment by c, making it a group first.
void MergeIntoLast(LineSegment* s, ComponentNode* c, bool vertical) {
  ComponentNode* L = s->last;
  // The last trend step was computed from L's old box, so it has to be taken out before the box
  // grows; the new step is added at the end.
  if (vertical) {
    UndoSegmentTrendV(s);
  } else {
    UndoSegmentTrendH(s);
  }
  L->flags = static_cast<uint16_t>(L->flags & ~kNodeHasSubBlocks);
  PushNodeIntoChild(L);
  auto appendChild = [L](ComponentNode* x) {
    x->next = nullptr;
    x->prev = L->childTail;
    if (L->childTail) {
      L->childTail->next = x;
    } else {
      L->childHead = x;
    }
    L->childTail = x;
    if (L->childCount < 0x7fff) ++L->childCount;
  };
  // A group hands over its children one by one instead of being nested as a whole; a plain
  // component becomes a child itself.
  if (c->childHead) {
    ComponentNode* x = c->childHead;
    while (x) {
      ComponentNode* nx = x->next;
      appendChild(x);
      x = nx;
    }
    c->childHead = nullptr;
    c->childTail = nullptr;
  } else {
    appendChild(c);
  }
  L->flags = static_cast<uint16_t>(L->flags | kNodeHasSubBlocks);
  UniteNodeBoxes(c, L);
  // A group that was already one (a wrapped area) keeps its own row envelope:
  // it must cover the grown box, one row per box row.
  if (L->runStarts) BuildGroupRowEnvelope(L);
  if (vertical) {
    UpdateSegmentTrendV(s);
  } else {
    UpdateSegmentTrendH(s);
  }
}

// Needs a line with at least one component. The trend is updated last because it compares the new
// last component with the one before it.
void AppendToSegment(LineSegment* s, ComponentNode* c, bool vertical) {
  c->prev = s->last;
  c->next = nullptr;
  s->last->next = c;
  s->last = c;
  if (vertical) {
    UpdateSegmentTrendV(s);
  } else {
    UpdateSegmentTrendH(s);
  }
}

enum Decision { kNone, kAppend, kMerge };

}  // namespace

LineSegment* NewSegmentFromNode(ComponentNode* node) {
  auto* s = static_cast<LineSegment*>(LayoutAllocTopZeroed(sizeof(LineSegment)));
  s->first = node;
  s->last = node;
  s->top = node->top;
  s->bottom = node->bottom;
  s->left = node->left;
  s->right = node->right;
  SetSegmentSize(s);
  node->next = nullptr;
  node->prev = nullptr;
  return s;
}

namespace {
template <class Before>
void InsertSegmentAfterLast(AreaRecord* area, LineSegment* seg, Before before) {
  // Searches from the tail. With tops 10, 20, 30 a new 20 goes behind the existing 20; when no
  // line qualifies, the new one becomes the head.
  LineSegment* after = area->lastSegment;
  while (after && !before(after)) after = after->prev;
  seg->prev = after;
  if (after) {
    seg->next = after->next;
    after->next = seg;
  } else {
    seg->next = area->firstSegment;
    area->firstSegment = seg;
  }
  if (seg->next) {
    seg->next->prev = seg;
  } else {
    area->lastSegment = seg;
  }
  ++area->segmentCount;
}
}  // namespace

void InsertSegmentByTop(AreaRecord* area, LineSegment* seg) {
  InsertSegmentAfterLast(area, seg, [seg](const LineSegment* s) { return s->top <= seg->top; });
}

void InsertSegmentByRightDesc(AreaRecord* area, LineSegment* seg) {
  InsertSegmentAfterLast(area, seg, [seg](const LineSegment* s) { return s->right >= seg->right; });
}

// Neither frees the node nor hands it to another list. The box is rebuilt because the node may
// have set an edge; the trend is not recomputed.
void RemoveComponentFromSegment(ComponentNode* node, LineSegment* seg) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    seg->first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    seg->last = node->prev;
  }
  node->next = nullptr;
  node->prev = nullptr;
  if (!seg->first) {
    seg->last = nullptr;
    return;
  }
  const ComponentNode* c = seg->first;
  seg->left = c->left;
  seg->right = c->right;
  seg->top = c->top;
  seg->bottom = c->bottom;
  for (c = c->next; c; c = c->next) WidenSegmentByNode(seg, c);
  SetSegmentSize(seg);
}

// Finds the later line whose last component is vertically nearest to c, the earlier one on equal
// gaps. If none is nearer than the area height, the answer is null and the gap is that height.
LineSegment* NearestSegmentBelow(AreaRecord* area, LineSegment* seg, const ComponentNode* c, int16_t* gap) {
  int best = area->height;
  LineSegment* found = nullptr;
  // A last component starts no higher than its line's box, so this difference is a lower bound of
  // the gap. With c->bottom 50 and best 8, a line with top 60 ends the search.
  for (LineSegment* s = seg->next; s && s->top - c->bottom <= best; s = s->next) {
    const int g = AxisGap(c->top, c->bottom, s->last->top, s->last->bottom);
    if (g < best) {
      best = g;
      found = s;
    }
  }
  *gap = static_cast<int16_t>(best);
  return found;
}

LineSegment* NearestSegmentLeft(AreaRecord* area, LineSegment* seg, const ComponentNode* c, int16_t* gap) {
  int best = area->width;
  LineSegment* found = nullptr;
  for (LineSegment* s = seg->next; s && c->left - s->right <= best; s = s->next) {
    const int g = AxisGap(c->left, c->right, s->last->left, s->last->right);
    if (g < best) {
      best = g;
      found = s;
    }
  }
  *gap = static_cast<int16_t>(best);
  return found;
}

namespace {
// A falling coordinate gives 1, so a horizontal line that climbs counts up: row centres 40, 38,
// 38, 36 add 1, 0 and 1, a trend of 2.
int TrendStep(int prevCentre, int lastCentre) {
  if (lastCentre < prevCentre) return 1;
  if (lastCentre > prevCentre) return -1;
  return 0;
}
int TrendH(const LineSegment* s) {
  if (!s->last || !s->last->prev || s->first == s->last) return 0;
  const ComponentNode* l = s->last;
  const ComponentNode* p = l->prev;
  return TrendStep((p->top + p->bottom) / 2, (l->top + l->bottom) / 2);
}
int TrendV(const LineSegment* s) {
  if (!s->last || !s->last->prev || s->first == s->last) return 0;
  const ComponentNode* l = s->last;
  const ComponentNode* p = l->prev;
  // Further right adds 1.
  return -TrendStep((p->left + p->right) / 2, (l->left + l->right) / 2);
}
}  // namespace

void UpdateSegmentTrendH(LineSegment* seg) { seg->trend = static_cast<int16_t>(seg->trend + TrendH(seg)); }
// Reverses the update only while the last component, its predecessor and their boxes are the same
// as at that update.
void UndoSegmentTrendH(LineSegment* seg) { seg->trend = static_cast<int16_t>(seg->trend - TrendH(seg)); }
void UpdateSegmentTrendV(LineSegment* seg) { seg->trend = static_cast<int16_t>(seg->trend + TrendV(seg)); }
void UndoSegmentTrendV(LineSegment* seg) { seg->trend = static_cast<int16_t>(seg->trend - TrendV(seg)); }

// Takes one and a half times the mean size of the components larger than L24 both ways, capped by
// the largest size. Heights 20, 20 and 50 have a mean of 30, held as 300 tenths; (450 + 5) / 10
// gives 45, under the cap of 50.
int16_t AreaSizeTolerance(AreaRecord* area, int16_t* tol) {
  const LayoutParams& p = Params();
  int32_t hmax = 0, wmax = 0, n = 0, sumH = 0, sumW = 0;
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    hmax = std::max<int32_t>(hmax, c->height);
    wmax = std::max<int32_t>(wmax, c->width);
    if (c->height > p.L24 && c->width > p.L24) {
      ++n;
      sumH += c->height;
      sumW += c->width;
    }
  }
  int32_t meanH10, meanW10;
  if (n >= 2) {
    meanH10 = sumH * 10 / n;
    meanW10 = sumW * 10 / n;
  } else {
    meanH10 = std::max<int32_t>(sumH, p.L64) * 10;
    meanW10 = std::max<int32_t>(sumW, p.L64) * 10;
    hmax = sumH;
    wmax = sumW;
  }
  int32_t t;
  if (area->direction == kDirectionVertical) {
    t = std::min((meanW10 * 3 / 2 + 5) / 10, wmax);
  } else {
    t = std::min((meanH10 * 3 / 2 + 5) / 10, hmax);
  }
  *tol = static_cast<int16_t>(t);
  return *tol;
}

// Takes components from left to right and offers each to the lines in list order. The first line
// that decides to append or merge takes it; if none does, it starts a line of its own.
void BuildLineSegmentsH(AreaRecord* area, int16_t tol) {
  const LayoutParams& p = Params();
  const std::vector<ComponentNode*> comps = SortedComponents(area, true);
  // The nodes' links are reused for the lines, so the area gives up its component list; comps
  // keeps the order.
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  for (ComponentNode* c : comps) {
    LineSegment* taker = nullptr;
    for (LineSegment* s = area->firstSegment; s; s = s->next) {
      if (c->bottom + tol < s->top) break;
      // A rule does not join a line that starts below it, and a line headed by a rule takes
      // nothing that starts below the line's top.
      if ((c->type & kTypeHorizontalRule) && c->top < s->top) break;
      if ((s->first->type & kTypeHorizontalRule) && c->top > s->top) continue;
      ComponentNode* L = s->last;
      const int ov1 = OvMax(s->top, s->bottom, c->top, c->bottom);
      const int ov2 = OvMax(L->top, L->bottom, c->top, c->bottom);
      Decision d = kNone;
      const int gy = AxisGap(c->top, c->bottom, L->top, L->bottom);
      const int dx = c->left - L->right;
      int16_t g2 = 0;
      if (ov1 == 0) {
        // c shares no rows with this line, so a later line that starts above c or lies nearer to
        // it is preferred.
        if (s->next && s->next->top < c->top) continue;
        LineSegment* s2 = NearestSegmentBelow(area, s, c, &g2);
        if (s2 && AxisGap(c->top, c->bottom, s2->top, s2->bottom) < AxisGap(c->top, c->bottom, s->top, s->bottom))
          continue;
        // Without shared rows c joins only at close range. Starting before the last component's
        // right edge, it is merged if the combined height fits tol; just to the right, it is
        // appended if it sits slightly above or is a low mark.
        if (dx < 0) {
          if (std::max(L->bottom, c->bottom) - std::min(L->top, c->top) <= tol && gy <= p.L12) d = kMerge;
        } else if (dx <= p.L12) {
          if ((c->bottom <= L->top && L->top - p.L24 <= c->bottom) || (c->height <= p.L24 && c->top <= L->bottom + 1))
            d = kAppend;
        }
      } else {
        LineSegment* s2 = NearestSegmentBelow(area, s, c, &g2);
        int ov3 = 0, ov4 = 0, dx2 = 0;
        if (s2) {
          ov3 = OvMax(s2->top, s2->bottom, c->top, c->bottom);
          ov4 = OvMax(s2->last->top, s2->last->bottom, c->top, c->bottom);
          dx2 = c->left - s2->last->right;
        }
        // c overlaps this line by less than 5000 and the later one by at least 5000, so it is left
        // for that one, unless either line has a negative trend, which means it runs downwards.
        if (s2 && ov1 < 5000 && ov3 >= 5000 && s->trend >= 0 && s2->trend >= 0) continue;
        const int t2 = s2 ? s2->trend : 0;
        // The later line's last component overlaps c at least as much as this one's, so distances
        // and trends decide whether c is passed on. It stays if it closely follows this line while
        // the other reaches past its left edge, or if it starts within reach of both and this one
        // is nearer.
        if (ov3 != 0 && ov2 <= ov4 &&
            (dx < 1 || dx2 < 1 || (dx > p.L6 && dx2 <= dx) ||
             ((ov2 < 1 || s->trend > 0 || t2 > 0) && (ov2 != 0 || ov4 != 0 || g2 <= gy)))) {
          const bool main = (dx >= 0 && dx <= p.L6 && ov2 > 0 && dx2 < 0) || (dx <= 0 && dx2 <= 0 && gy < g2);
          if (!main) continue;
        }
        if (L->right < c->left) {
          int limit = p.L3;
          if (CentreAlignedFlag) {
            limit = CentreGapLimit;
            // When the whole line is one small component, four standard character sizes, or L3 if
            // larger, replace CentreGapLimit.
            if (s->first == s->last && IsSmallSingle(L)) limit = std::max<int>(p.L3, 4 * p.StdCharSize);
          }
          // With limit 30 and a last component ending at column 100, c may start at column 130 at
          // most.
          if (c->left - limit <= L->right && (ov3 > 0 || ov2 > 0 || !s2 || gy < g2)) d = kAppend;
        } else {
          // c starts within the last component's columns or before them. If neither the combined
          // height nor a strong overlap with the line makes them one, c is appended when it sticks
          // out sideways and merged when it does not: against columns 10..40, 20..50 is appended
          // and 20..35 merged.
          const int hi = std::max(c->bottom, L->bottom);
          const int lo = std::min(c->top, L->top);
          if (hi - lo <= tol || ov1 >= 8000) {
            d = kMerge;
          } else if (ov2 > 5000 || (gy <= p.L24 && c->height <= p.L24)) {
            d = (c->left < L->left || c->right > L->right) ? kAppend : kMerge;
          }
        }
      }
      if (d == kAppend) {
        AppendToSegment(s, c, false);
      } else if (d == kMerge) {
        MergeIntoLast(s, c, false);
      } else {
        continue;
      }
      taker = s;
      break;
    }
    if (taker) {
      // After an append the last component is c, after a merge it is the grown one, so one call
      // covers both; c itself may be a child by then.
      WidenSegmentByNode(taker, taker->last);
    } else {
      InsertSegmentByTop(area, NewSegmentFromNode(c));
    }
  }
}

// Works like BuildLineSegmentsH with the axes exchanged: components come from top to bottom, lines
// are listed from right to left, and dx is the distance down the column. It has no tests for
// horizontal rules.
void BuildLineSegmentsV(AreaRecord* area, int16_t tol) {
  const LayoutParams& p = Params();
  const std::vector<ComponentNode*> comps = SortedComponents(area, false);
  area->firstComponent = nullptr;
  area->lastComponent = nullptr;
  for (ComponentNode* c : comps) {
    LineSegment* taker = nullptr;
    for (LineSegment* s = area->firstSegment; s; s = s->next) {
      if (s->right < c->left - tol) break;
      ComponentNode* L = s->last;
      const int ov1 = OvMax(s->left, s->right, c->left, c->right);
      const int ov2 = OvMax(L->left, L->right, c->left, c->right);
      Decision d = kNone;
      const int gy = AxisGap(c->left, c->right, L->left, L->right);
      const int dx = c->top - L->bottom;
      int16_t g2 = 0;
      if (ov1 == 0) {
        if (s->next && c->left < s->next->right) continue;
        LineSegment* s2 = NearestSegmentLeft(area, s, c, &g2);
        if (s2 && AxisGap(c->left, c->right, s2->left, s2->right) < AxisGap(c->left, c->right, s->left, s->right))
          continue;
        if (dx < 0) {
          if (std::max(L->right, c->right) - std::min(L->left, c->left) <= tol) d = kMerge;
        } else if (dx <= p.L12) {
          if (L->right <= c->left && c->left <= L->right + p.L24) d = kAppend;
        }
      } else {
        LineSegment* s2 = NearestSegmentLeft(area, s, c, &g2);
        int ov3 = 0, ov4 = 0, dx2 = 0;
        if (s2) {
          ov3 = OvMax(s2->left, s2->right, c->left, c->right);
          ov4 = OvMax(s2->last->left, s2->last->right, c->left, c->right);
          dx2 = c->top - s2->last->bottom;
        }
        if (s2 && ov1 < 5000 && ov3 >= 5000 && s->trend >= 0 && s2->trend >= 0) continue;
        const int tn = s->next ? s->next->trend : 0;
        if (ov3 != 0 && ov2 <= ov4 &&
            (dx < 1 || dx2 < 1 || (dx > p.L6 && dx2 <= dx) ||
             ((ov2 < 1 || s->trend > 0 || tn > 0) && (ov2 != 0 || ov4 != 0 || g2 <= gy)))) {
          const bool main = (dx >= 0 && dx <= p.L6 && ov2 > 0 && dx2 < 0) || (dx < 0 && dx2 < 0 && gy < g2);
          if (!main) continue;
        }
        if (L->bottom < c->top) {
          // Equal gaps to both lines still append here, while the horizontal builder needs this
          // line to be strictly nearer.
          if (c->top - p.L3 <= L->bottom && (ov3 > 0 || ov2 > 0 || !s2 || gy <= g2)) d = kAppend;
        } else {
          const int hi = std::max(c->right, L->right);
          const int lo = std::min(c->left, L->left);
          if (hi - lo <= tol) {
            d = kMerge;
          } else if (ov2 > 5000) {
            d = (c->top < L->top || c->bottom > L->bottom) ? kAppend : kMerge;
          }
        }
      }
      if (d == kAppend) {
        AppendToSegment(s, c, true);
      } else if (d == kMerge) {
        MergeIntoLast(s, c, true);
      } else {
        continue;
      }
      taker = s;
      break;
    }
    if (taker) {
      WidenSegmentByNode(taker, taker->last);
    } else {
      InsertSegmentByRightDesc(area, NewSegmentFromNode(c));
    }
  }
}

namespace {
// Requires s to be the direct successor of p. Its components go behind those of p without sorting
// or a new trend, and its record is unlinked but not freed.
void JoinSegmentInto(AreaRecord* area, LineSegment* p, LineSegment* s) {
  if (s->first) {
    if (p->last) {
      p->last->next = s->first;
      s->first->prev = p->last;
    } else {
      p->first = s->first;
    }
    p->last = s->last;
  }
  // Unlink s without touching the count bookkeeping of other callers.
  p->next = s->next;
  if (s->next) {
    s->next->prev = p;
  } else {
    area->lastSegment = p;
  }
  if (area->segmentCount > 0) --area->segmentCount;
  p->left = std::min(p->left, s->left);
  p->right = std::max(p->right, s->right);
  p->top = std::min(p->top, s->top);
  p->bottom = std::max(p->bottom, s->bottom);
  SetSegmentSize(p);
}

// Numbers the lines from 1 and sets the tail and the count from the list itself, whatever they
// held before.
void NumberSegments(AreaRecord* area) {
  int16_t k = 0;
  LineSegment* last = nullptr;
  for (LineSegment* s = area->firstSegment; s; s = s->next) {
    s->number = ++k;
    last = s;
  }
  area->lastSegment = last;
  area->segmentCount = k;
}

template <class Join>
void MergeSegments(AreaRecord* area, Join join) {
  // The builders widen boxes without refreshing width and height, and the horizontal join test
  // reads the height.
  for (LineSegment* s = area->firstSegment; s; s = s->next) SetSegmentSize(s);
  if (area->firstSegment) {
    LineSegment* p = area->firstSegment;
    LineSegment* s = p->next;
    while (s) {
      const int a = OverlapRatio(p->left, p->right, s->left, s->right);
      const int b = OverlapRatio(p->top, p->bottom, s->top, s->bottom);
      const int c = OverlapRatio(s->left, s->right, p->left, p->right);
      const int d = OverlapRatio(s->top, s->bottom, p->top, p->bottom);
      if (join(p, s, a, b, c, d)) {
        JoinSegmentInto(area, p, s);
        // p stays and meets the next line with its enlarged box, so a chain can collapse in one
        // pass; only list neighbours are compared.
        s = p->next;
      } else {
        p = s;
        s = s->next;
      }
    }
  }
  NumberSegments(area);
}
}  // namespace

void MergeAreaSegmentsH(AreaRecord* area) {
  const LayoutParams& pr = Params();
  MergeSegments(area, [&pr](const LineSegment* p, const LineSegment* s, int a, int b, int c, int d) {
    if (a == 0 && b == 0) return false;
    // Lines side by side with less than three standard characters between them are joined when
    // either vertical ratio reaches 5000.
    if (a == 0 && AxisGap(p->left, p->right, s->left, s->right) < 3 * pr.StdCharSize) {
      return b > 4999 || d > 4999;
    }
    // A low line not headed by a rule needs only its horizontal ratio to be full, provided both
    // lines together span at most two standard characters.
    const bool thin = p->height <= pr.L24 && !(p->first && (p->first->type & kTypeHorizontalRule)) &&
                      s->bottom - p->top <= 2 * pr.StdCharSize;
    return (a == 10000 && (b == 10000 || thin)) || (c == 10000 && d == 10000);
  });
}

void MergeAreaSegmentsV(AreaRecord* area) {
  const LayoutParams& pr = Params();
  MergeSegments(area, [&pr](const LineSegment* p, const LineSegment* s, int a, int b, int c, int d) {
    if (a == 0 && b == 0) return false;
    // Joins pieces of a column that share no rows, when they share enough columns and less than
    // three standard characters separate them.
    if ((a >= 5000 || c >= 5000) && b == 0 && AxisGap(p->top, p->bottom, s->top, s->bottom) < 3 * pr.StdCharSize)
      return true;
    return (a == 10000 && b == 10000) || (c == 10000 && d == 10000);
  });
}

// Trimming (layout option 0x20000).

namespace {
// Measures across the reading direction: width in vertical lines, height in horizontal ones.
int AlongSize(const ComponentNode* c, bool vertical) { return vertical ? c->width : c->height; }
}  // namespace

int DropStrayComponents(LineSegment* seg, AreaRecord* area, int16_t tol) {
  (void)area;
  const LayoutParams& p = Params();
  const int h0 = p.L24 / 2 + 1;
  const bool vertical = area->direction == kDirectionVertical;
  int big = 0, small = 0;
  int lo = vertical ? seg->right : seg->bottom;
  int hi = vertical ? seg->left : seg->top;
  for (const ComponentNode* c = seg->first; c; c = c->next) {
    if (AlongSize(c, vertical) > h0) {
      ++big;
      lo = std::min<int>(lo, vertical ? c->left : c->top);
      hi = std::max<int>(hi, vertical ? c->right : c->bottom);
    } else {
      ++small;
    }
  }
  const int band = hi - lo + 1;
  // Acts only with at least three large components, no more small ones than large, at most eight
  // small ones and a band close to tol: for tol 40 it must be 31 to 41 pixels.
  if (big < 3 || big < small || small > 8 || band > tol + 1 || band <= 3 * tol / 4) return 0;
  int removed = 0;
  for (ComponentNode* c = seg->first; c;) {
    ComponentNode* nx = c->next;
    if (AlongSize(c, vertical) <= h0) {
      const int a0 = vertical ? c->left : c->top;
      const int a1 = vertical ? c->right : c->bottom;
      // One pixel beyond the band is tolerated: with lo 100 a mark ending at 99 stays and one
      // ending at 98 goes.
      if (a1 < lo - 1 || a0 > hi + 1) {
        RemoveComponentFromSegment(c, seg);
        ++removed;
      }
    }
    c = nx;
  }
  return removed;
}

// Answers 1 when the small end component should go. gap is its distance from the large one; zero
// or less keeps it.
int IsStrayEndComponentH(const ComponentNode* small, const ComponentNode* big, const LineSegment* seg, int gap,
                         int tol) {
  const LayoutParams& p = Params();
  if (gap <= 0) return 0;
  // Within tol, or half of it for a single pixel, a component roughly centred on the large one or
  // on the line is kept.
  if (((small->width > 1 || small->height > 1) && gap < tol) || gap < tol / 2) {
    const int cs = (small->top + small->bottom) / 2;
    if (std::abs(cs - (big->top + big->bottom) / 2) <= p.L24 / 2 ||
        std::abs(cs - (seg->top + seg->bottom) / 2) <= p.L24 / 2)
      return 0;
  }
  // Otherwise size or distance is enough: with tol 30 a gap of 11 makes it stray. Nearer small
  // marks go only if both top and bottom miss the large component's by at least m.
  if (small->width >= p.L24 || small->height >= p.L24 || gap > tol / 3) return 1;
  const int m = std::max(2, p.L24 / 2);
  return (std::abs(small->bottom - big->bottom) >= m && std::abs(small->top - big->top) >= m) ? 1 : 0;
}

int IsStrayEndComponentV(const ComponentNode* small, const ComponentNode* big, const LineSegment* seg, int gap,
                         int tol) {
  const LayoutParams& p = Params();
  if (gap <= 0) return 0;
  if (((small->width > 1 || small->height > 1) && gap < tol) || gap < tol / 2) {
    const int cs = (small->left + small->right) / 2;
    if (std::abs(cs - (big->left + big->right) / 2) <= p.L24 / 2 ||
        std::abs(cs - (seg->left + seg->right) / 2) <= p.L24 / 2)
      return 0;
  }
  if (small->width >= p.L24 || small->height >= p.L24 || gap > tol / 3) return 1;
  const int m = std::max(2, p.L24 / 2);
  return (std::abs(small->right - big->right) >= m && std::abs(small->left - big->left) >= m) ? 1 : 0;
}

// Peels stray marks off both ends but leaves at least one component. Each removal rebuilds the
// box, so the next end is judged against the shortened line.
int TrimSegmentEnds(LineSegment* seg, AreaRecord* area, int16_t tol) {
  const LayoutParams& p = Params();
  const int h0 = p.L24 / 2 + 1;
  const bool vertical = area->direction == kDirectionVertical;
  auto isSmall = [&](const ComponentNode* c) {
    // With L24 8, h0 is 5: in a vertical line a mark is small up to height 5, or up to height 8 if
    // at most 5 wide.
    if (vertical) return c->height <= h0 || (c->height <= p.L24 && c->width <= h0);
    return c->width <= h0 || (c->width <= p.L24 && c->height <= h0);
  };
  auto isBig = [&](const ComponentNode* c) { return c->width > h0 && c->height > h0; };
  int removed = 0;
  // From the front.
  while (seg->first && seg->first != seg->last) {
    ComponentNode* sm = seg->first;
    // The first component in the list need not be the outermost; only one that sets the line's
    // edge is a candidate.
    if ((vertical ? sm->top != seg->top : sm->left != seg->left) || !isSmall(sm)) break;
    const ComponentNode* bg = sm->next;
    while (bg && !isBig(bg)) bg = bg->next;
    if (!bg) break;
    const int gap = vertical ? bg->top - sm->bottom : bg->left - sm->right;
    const int stray = vertical ? IsStrayEndComponentV(sm, bg, seg, gap, tol) : IsStrayEndComponentH(sm, bg, seg, gap, tol);
    if (!stray) break;
    RemoveComponentFromSegment(sm, seg);
    ++removed;
  }
  // From the back.
  while (seg->last && seg->first != seg->last) {
    ComponentNode* sm = seg->last;
    if ((vertical ? sm->bottom < seg->bottom : sm->right < seg->right) || !isSmall(sm)) break;
    const ComponentNode* bg = sm->prev;
    while (bg && !isBig(bg)) bg = bg->prev;
    if (!bg) break;
    const int gap = vertical ? sm->top - bg->bottom : sm->left - bg->right;
    const int stray = vertical ? IsStrayEndComponentV(sm, bg, seg, gap, tol) : IsStrayEndComponentH(sm, bg, seg, gap, tol);
    if (!stray) break;
    RemoveComponentFromSegment(sm, seg);
    ++removed;
  }
  return removed;
}

// Removes lines no thicker than h0, provided the direction is known and the area has several
// lines, at least one of them h0 or thicker.
int DropThinSegments(AreaRecord* area) {
  const LayoutParams& p = Params();
  const int h0 = p.L24 / 2 + 1;
  if (!area->firstSegment || area->firstSegment == area->lastSegment) return 0;
  if (area->direction == kDirectionUndetermined) return 0;
  const bool vertical = area->direction == kDirectionVertical;
  auto size = [vertical](const LineSegment* s) { return vertical ? s->right - s->left + 1 : s->bottom - s->top + 1; };
  bool anyTall = false;
  for (LineSegment* s = area->firstSegment; s; s = s->next) anyTall = anyTall || size(s) >= h0;
  if (!anyTall) return 0;
  int removed = 0;
  for (LineSegment* s = area->firstSegment; s;) {
    LineSegment* nx = s->next;
    // A line of exactly h0 counts as thick above and as thin here, so this check is what keeps one
    // line in the area.
    if (size(s) <= h0 && area->firstSegment != area->lastSegment) {
      RemoveSegmentFromArea(s, area);
      ++removed;
    }
    s = nx;
  }
  return removed;
}

// Strays are dropped first, and only from lines thicker than tol, so the ends are judged against
// the corrected box. Thin lines go last because trimming can make a line thin.
void TrimAreaSegments(AreaRecord* area, int16_t tol) {
  const bool vertical = area->direction == kDirectionVertical;
  int removed = 0;
  for (LineSegment* s = area->firstSegment; s; s = s->next) {
    const int size = vertical ? s->right - s->left + 1 : s->bottom - s->top + 1;
    if (size > tol) removed += DropStrayComponents(s, area, tol);
    removed += TrimSegmentEnds(s, area, tol);
  }
  removed += DropThinSegments(area);
  if (removed) RefreshLineArea(area);
}

}  // namespace orientocr::layout
