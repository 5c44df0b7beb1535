#include "large_components.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "area_merging.h"
#include "area_separators.h"
#include "block_tests.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "ruled_lines.h"

namespace orientocr::layout {

int16_t LargeAreaRowGap = 0;
int16_t LargeAreaColumnGap = 0;
int16_t LargeAreaGapNarrowed = 0;

namespace {

bool Meet(int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; }

template <class A, class B>
int VGap(const A* a, const B* b) { return AxisGap(a->top, a->bottom, b->top, b->bottom); }
template <class A, class B>
int HGap(const A* a, const B* b) { return AxisGap(a->left, a->right, b->left, b->right); }

int R8() {
  const LayoutParams& p = Params();
  return p.dpi / (8 * std::max<int>(p.factor, 1));
}

// A component given back to the region: characters to its child list and
// both arrays, anything else to its sub list.
void GiveBack(ComponentNode* c, ComponentNode* region, ComponentNode** list, ComponentNode** byLeft) {
  c->next = c->prev = nullptr;
  if (c->type == kTypeCharacter) {
    InsertNodeSorted(1, c, region);
    list[c->listIndex] = c;
    byLeft[c->passMark] = c;
  } else {
    InsertNodeSorted(0, c, region);
  }
}

void GiveBackToChildren(ComponentNode* c, ComponentNode* region, ComponentNode** list, ComponentNode** byLeft) {
  c->next = c->prev = nullptr;
  InsertNodeSorted(1, c, region);
  list[c->listIndex] = c;
  byLeft[c->passMark] = c;
}

// Everything after the area's first component leaves it.
void ReturnAllButFirst(AreaRecord* a, ComponentNode* region, ComponentNode** list, ComponentNode** byLeft,
                       bool subListOnly) {
  ComponentNode* f = a->firstComponent;
  ComponentNode* c = f->next;
  f->next = nullptr;
  a->lastComponent = f;
  a->componentCount = 1;
  while (c) {
    ComponentNode* next = c->next;
    if (subListOnly) {
      c->next = c->prev = nullptr;
      InsertNodeSorted(0, c, region);
    } else {
      GiveBack(c, region, list, byLeft);
    }
    c = next;
  }
}

void NarrowRowGap(int distance) {
  LargeAreaRowGap = static_cast<int16_t>(std::max<int>(Params().L64, (LargeAreaRowGap + distance) / 2));
  LargeAreaGapNarrowed = 1;
}

// Row or column labels of the neighbourhood of a large component.
struct Labels {
  int lo = 0, n = 0;
  std::vector<int16_t> label, count;
  void Init(int from, int size) {
    lo = from;
    n = std::max(size, 0);
    label.assign(static_cast<size_t>(n), 0);
    count.assign(static_cast<size_t>(n), 0);
  }
  bool In(int v) const { return v >= lo && v < lo + n; }
  int16_t& At(int v) { return label[static_cast<size_t>(v - lo)]; }
  int Count(int v) const { return count[static_cast<size_t>(v - lo)]; }
  void Write(int a, int b, int value, bool counted = true) {
    for (int v = std::max(a, lo); v <= std::min(b, lo + n - 1); ++v) {
      label[static_cast<size_t>(v - lo)] = static_cast<int16_t>(value);
      if (counted) ++count[static_cast<size_t>(v - lo)];
    }
  }
};

struct Walk {
  int far;
  int nearest;  // distance to the nearest line of the chain, or the start value
  int minFree;  // smallest free stretch crossed or met
  bool lineLike = false;
};

// One walk outward from `start` in steps of `step` over the labels;
// `crossed` decides whether a free stretch of length len ending before
// labelled line y is crossed.
template <class Crossed>
void WalkLabels(Labels& l, int edge, int start, int step, Walk* w, Crossed crossed) {
  int v = start;
  while (l.In(v)) {
    if (l.At(v) != 0) {
      if (l.Count(v) > 3) return;
      w->far = v;
      w->nearest = std::min(w->nearest, std::abs(v - edge));
      if (l.At(v) > 2) w->lineLike = true;
      v += step;
      continue;
    }
    int y = v;
    while (l.In(y) && l.At(y) == 0) y += step;
    if (!l.In(y)) return;
    const int len = std::abs(y - v);
    w->minFree = std::min(w->minFree, len);
    if (!crossed(len, y)) return;
    w->far = y;
    v = y + step;
  }
}

}  // namespace

int16_t LargeAreaDirection(AreaRecord* a, AreaRecord* regionArea, ComponentNode* region, ComponentNode** list,
                           ComponentNode** byLeft, int count) {
  const LayoutParams& p = Params();
  const ComponentNode* f = a->firstComponent;
  const int S = p.StdCharSize, S2 = p.StdCharSize2;
  const int T = SizeRatio(f->height, f->width) > 13 ? p.L6 : std::min<int>(std::max(f->height, f->width) / 2, p.L6);
  const int M = 64 * p.L1 / 100;
  if (f->height < p.L1 && f->width > p.L1 && 3 * f->height < f->width) {
    a->direction = kDirectionHorizontal;
    return 0;
  }
  if (f->width < p.L1 && f->height > p.L1 && 3 * f->width < f->height) {
    a->direction = kDirectionVertical;
    return 0;
  }
  Labels rows, cols;
  rows.Init(region->top, region->height);
  cols.Init(region->left, region->width);
  int16_t other = 0;
  for (const ComponentNode* x = region->subHead; x; x = x->next) {
    if (x->type != kTypeUndetermined) continue;
    if (x->width <= 3 * f->width && OverlapRatioMax(x->left, x->right, f->left, f->right, &other) > 3000)
      rows.Write(x->top, x->bottom, (3 * x->width < x->height && x->height > M) ? 3 : 2);
    if (x->height <= 3 * f->height && OverlapRatioMax(x->top, x->bottom, f->top, f->bottom, &other) > 3000)
      cols.Write(x->left, x->right, (3 * x->height < x->width && x->width > M) ? 3 : 2);
  }
  for (const AreaRecord* s = regionArea->firstSub; s; s = s->next) {
    if (s == a || s->kind < 128) continue;
    if (s->direction == kDirectionHorizontal && Meet(s->top, s->bottom, f->top, f->bottom))
      cols.Write(s->left, s->right, 3);
    else if (s->direction == kDirectionVertical && Meet(s->left, s->right, f->left, f->right))
      rows.Write(s->top, s->bottom, 3);
  }
  const int hLimit = 3 * std::max<int>(S2, f->height) / 2, wLimit = 3 * std::max<int>(S2, f->width) / 2;
  for (int i = 0; i < count; ++i) {
    const ComponentNode* q = list[i];
    if (!q || !Meet(q->top, q->bottom, f->top, f->bottom) || q->height > hLimit) continue;
    cols.Write(q->left, q->right, (3 * q->height < q->width && q->width > M) ? 3 : 1);
  }
  for (int i = 0; i < count; ++i) {
    const ComponentNode* q = byLeft[i];
    if (!q || !Meet(q->left, q->right, f->left, f->right)) continue;
    if ((q->flags & kNodeMostlyTiny) && q->width > a->width) {
      rows.Write(q->top, q->bottom, 4, false);
    } else if ((q->flags & kNodeMostlyTiny) || q->width <= wLimit) {
      const int v = (3 * q->width < q->height && q->height > M) ? 3 : (q->height > S2 && q->width > S2 ? 2 : 1);
      rows.Write(q->top, q->bottom, v);
    }
  }
  for (int y = f->top - 1; rows.In(y); --y) {
    if (rows.At(y) == 4) {
      for (int z = y; rows.In(z); --z) rows.At(z) = 0;
      break;
    }
  }
  for (int y = f->bottom + 1; rows.In(y); ++y) {
    if (rows.At(y) == 4) {
      for (int z = y; rows.In(z); ++z) rows.At(z) = 0;
      break;
    }
  }

  Walk left{f->left, region->width, region->width}, right{f->right, region->width, region->width};
  Walk up{f->top, region->height, region->height}, down{f->bottom, region->height, region->height};
  auto colCrossed = [&](int len, int y) { return len <= T || (len <= p.L4 && cols.At(y) >= 2); };
  WalkLabels(cols, f->left, f->left - 1, -1, &left, colCrossed);
  right.minFree = left.minFree;
  WalkLabels(cols, f->right, f->right + 1, 1, &right, colCrossed);
  const int shortRow = 64 * std::min<int>(p.L3, S2) / 100;
  const int rowLimit = (p.L3 + S2) / 2;
  auto rowCrossed = [&](int step) {
    return [&, step](int len, int y) {
      if (len < shortRow) return true;
      bool strong = false;
      for (int z = y; rows.In(z) && rows.At(z) != 0 && std::abs(z - y) <= p.L3; z += step)
        if (rows.At(z) >= 2) strong = true;
      return strong && (step < 0 ? len <= rowLimit : len < rowLimit);
    };
  };
  WalkLabels(rows, f->top, f->top - 1, -1, &up, rowCrossed(-1));
  down.minFree = up.minFree;
  WalkLabels(rows, f->bottom, f->bottom + 1, 1, &down, rowCrossed(1));
  const int D = std::min(left.nearest, right.nearest);
  const int C = std::min(up.nearest, down.nearest);
  const int minH = std::min(left.minFree, right.minFree);
  const int minV = std::min(up.minFree, down.minFree);
  const int Y = right.far - left.far + 1;
  const int V = down.far - up.far + 1;
  const bool colLine = left.lineLike || right.lineLike, rowLine = up.lineLike || down.lineLike;

  int dir = kDirectionUndetermined;
  if (V > p.L1 && ((2 * Y < V && (Y < p.L1 || D >= C)) || (Y < V && (p.L24 >= C || D >= C))) &&
      (Y < p.L1 || minV < minH)) {
    dir = kDirectionVertical;
  } else if (Y > p.L1 && ((3 * V < 2 * Y && (V < p.L1 || C >= D)) || (V < Y && (p.L24 >= D || C >= D))) &&
             (V < p.L1 || minV >= minH)) {
    dir = kDirectionHorizontal;
  } else if (Y > p.L1 && (colLine || D == 1) && !rowLine) {
    dir = kDirectionHorizontal;
  } else if (V > p.L1 && (rowLine || C == 1) && !colLine) {
    dir = kDirectionVertical;
  } else if (V > p.L1 && (3 * f->width < f->height || (C < S && S < D))) {
    dir = kDirectionVertical;
  } else if (Y > p.L1 && (3 * f->height < f->width || (D < S && S < C))) {
    dir = kDirectionHorizontal;
  }
  a->direction = static_cast<uint8_t>(dir);
  if (dir == kDirectionUndetermined) return 0;
  Labels& l = dir == kDirectionVertical ? rows : cols;
  const int lo = dir == kDirectionVertical ? a->top : a->left;
  const int hi = dir == kDirectionVertical ? a->bottom : a->right;
  const int none = dir == kDirectionVertical ? region->height : region->width;
  int before = none, after = none;
  bool any = false;
  for (int v = lo - 1; l.In(v); --v)
    if (l.At(v) != 0) {
      before = lo - v;
      any = true;
      break;
    }
  for (int v = hi + 1; l.In(v); ++v)
    if (l.At(v) != 0) {
      after = v - hi;
      any = true;
      break;
    }
  return any ? static_cast<int16_t>(std::min(before, after)) : int16_t{0};
}

void NearestNeighbourGaps(AreaRecord* area, ComponentNode* region, ComponentNode** list, int count, int16_t* rowGap,
                          int16_t* columnGap, int16_t* columnKind, int16_t* rowKind) {
  const LayoutParams& p = Params();
  const ComponentNode* f = area->firstComponent;
  int r = region->height, c = region->width;
  *rowKind = *columnKind = kNeighbourNone;
  for (ComponentNode* x = region->subHead; x; x = x->next) {
    if (x->type != kTypeUndetermined) continue;
    if (x->bottom < f->top - p.L3 || x->top > f->bottom + p.L3) continue;
    const int fr = OverlapRatio(x->left, x->right, f->left, f->right);
    const int gr = OverlapRatio(x->top, x->bottom, f->top, f->bottom);
    if (fr > 0 && gr < fr) {
      const int d = Meet(x->top, x->bottom, f->top, f->bottom) ? 0 : VGap(x, f);
      if (d < r && !RegionLiesBetween(area, x, region)) {
        r = d;
        *rowKind = kNeighbourBlock;
      }
    }
    if (gr > 0 && fr < gr) {
      const int d = Meet(x->left, x->right, f->left, f->right) ? 0 : HGap(x, f);
      if (d < c && !RegionLiesBetween(area, x, region)) {
        c = d;
        *columnKind = kNeighbourBlock;
      }
    }
  }
  const bool extra = HasOption(kOptExtraTextSteps);
  for (int i = 0; i < count; ++i) {
    ComponentNode* q = list[i];
    if (!q || q->bottom < f->top - p.L3 || q->top > f->bottom + p.L3) continue;
    const int fr = OverlapRatio(q->left, q->right, f->left, f->right);
    const int gr = OverlapRatio(q->top, q->bottom, f->top, f->bottom);
    if (fr > 0 && gr < fr && !(extra && (q->width <= p.L24 || q->height <= p.L24 / 2))) {
      int d = Meet(q->top, q->bottom, f->top, f->bottom) ? 0 : VGap(q, f);
      bool counts = true;
      if ((q->flags & kNodeMostlyTiny) || RegionLiesBetween(area, q, region)) {
        counts = (q->flags & kNodeMostlyTiny) && q->width > f->width;
        d = region->height;
      }
      if (counts && d < r) {
        r = d;
        *rowKind = kNeighbourCharacter;
      }
    }
    if (gr > 0 && fr < gr && !(extra && !(q->width > p.L24 / 2 && q->height > p.L24))) {
      const int d = Meet(q->left, q->right, f->left, f->right) ? 0 : HGap(q, f);
      if (d < c && !RegionLiesBetween(area, q, region)) {
        c = d;
        *columnKind = kNeighbourCharacter;
      }
    }
  }
  *rowGap = static_cast<int16_t>(r);
  *columnGap = static_cast<int16_t>(c);
}

int GrowLargeAreaByComponents(ComponentNode* region, AreaRecord* area, ComponentNode** list, ComponentNode** byLeft,
                              int count) {
  const LayoutParams& p = Params();
  const int16_t before = LargeAreaRowGap;
  bool widened = false, narrowed = false;
  int added = 0;
  for (int i = 0; i < count; ++i) {
    ComponentNode* q = list[i];
    if (!q) continue;
    int b = LargeAreaRowGap;
    const int c = LargeAreaColumnGap;
    if (!widened && b != 0 && q->top - b > area->bottom) {
      widened = true;
      const ComponentNode* last = area->lastComponent;
      const ComponentNode* first = area->firstComponent;
      bool lowest = last && last != first;
      for (const ComponentNode* e = first; lowest && e && e != last; e = e->next)
        if (e->bottom > last->top) lowest = false;
      if (lowest && last->type == kTypeCharacter && last->top > first->bottom &&
          last->left > (area->left + area->right) / 2 && last->height < p.StdCharSize &&
          last->width < p.StdCharSize && last->height >= p.L24 && last->width >= p.L24) {
        LargeAreaRowGap = static_cast<int16_t>(std::min<int>(b + p.StdCharSize, p.StdCharSize2));
        b = LargeAreaRowGap;
      }
    }
    if (q->top - b > area->bottom) break;
    if (q->bottom + b < area->top || q->left - c > area->right || q->right + c < area->left) continue;
    bool near = false;
    for (const ComponentNode* k = area->lastComponent; k; k = k->prev) {
      if (VGap(k, q) <= b && HGap(k, q) <= c && !RegionLiesBetween(area, q, region)) {
        near = true;
        break;
      }
    }
    if (!near) continue;
    if (area->direction == kDirectionVertical) {
      const int h = Meet(q->top, q->bottom, area->top, area->bottom) ? 0 : VGap(q, area);
      if (h < b / 2) {
        NarrowRowGap(h);
        narrowed = true;
      }
    }
    bool accept = true;
    if (HasOption(kOptExtraTextSteps)) {
      const bool big = (q->height > p.L6 || q->width > p.L24) && (q->width > p.L6 || q->height > p.L24);
      accept = big || (HGap(q, area) <= 1 && VGap(q, area) < 2);
    }
    if (!accept) continue;
    MoveChildToAreaWithEnvelope(q, region, area);
    q->type = kTypeCharacter;
    list[i] = nullptr;
    byLeft[q->passMark] = nullptr;
    added = 1;
  }
  // The widening holds for this call only; a narrowing stays.
  if (widened && !narrowed) LargeAreaRowGap = before;
  return added;
}

int GrowLargeAreaByBlocks(ComponentNode* region, AreaRecord* area) {
  int vlim, hlim;
  if (area->direction == kDirectionVertical) {
    vlim = LargeAreaGapNarrowed ? LargeAreaRowGap : std::max<int>(area->width, 2 * LargeAreaRowGap);
    hlim = 2 * LargeAreaColumnGap;
  } else {
    vlim = 2 * LargeAreaRowGap;
    hlim = std::max<int>(area->height, LargeAreaColumnGap);
  }
  int added = 0;
  ComponentNode* x = region->subHead;
  while (x) {
    ComponentNode* next = x->next;
    if (x->type == kTypeUndetermined && VGap(x, area) <= vlim && HGap(x, area) <= hlim) {
      bool near = false;
      for (const ComponentNode* k = area->lastComponent; k && !near; k = k->prev)
        near = VGap(k, x) <= vlim && HGap(k, x) <= hlim;
      if (near && !RegionLiesBetween(area, x, region)) {
        const int below = x->top - area->bottom;
        ComponentNode* prev = x->prev;
        MoveSubNodeToAreaWithEnvelope(x, region, area);
        if (area->direction == kDirectionVertical && below > 0 && below < LargeAreaRowGap / 2) NarrowRowGap(below);
        added = 1;
        next = prev ? prev->next : region->subHead;
      }
    }
    x = next;
  }
  return added;
}

void GrowLargeArea(ComponentNode* region, AreaRecord* regionArea, AreaRecord* area, ComponentNode** list,
                   ComponentNode** byLeft, int count) {
  const LayoutParams& p = Params();
  if (WritingDirectionMode == kWritingHorizontal || WritingDirectionMode == kWritingVertical)
    area->direction = static_cast<uint8_t>(WritingDirectionMode);
  int g = 0;
  if (area->direction == kDirectionUndetermined) g = LargeAreaDirection(area, regionArea, region, list, byLeft, count);
  if (area->direction == kDirectionUndetermined) {
    int16_t r = 0, c = 0, ck = 0, rk = 0;
    NearestNeighbourGaps(area, region, list, count, &r, &c, &ck, &rk);
    if (r < c || (r == c && ck == kNeighbourCharacter && rk == kNeighbourBlock)) {
      if (r > p.L6) return;
      area->direction = kDirectionVertical;
    } else {
      if (c > R8()) return;
      area->direction = kDirectionHorizontal;
    }
  }
  const int limit = std::max<int>(g, p.L6);
  if (area->direction == kDirectionVertical) {
    LargeAreaRowGap = static_cast<int16_t>(limit);
    LargeAreaColumnGap = 0;
  } else {
    LargeAreaColumnGap = static_cast<int16_t>(limit);
    LargeAreaRowGap = 0;
  }
  LargeAreaGapNarrowed = 0;
  int lastComponents = 1;
  for (;;) {
    const int16_t saved = LargeAreaRowGap;
    if (LargeAreaRowGap != 0 && lastComponents && LargeAreaRowGap < limit)
      LargeAreaRowGap = static_cast<int16_t>(std::max<int>(p.StdCharSize2, LargeAreaRowGap));
    const int blocks = GrowLargeAreaByBlocks(region, area);
    if (!blocks) {
      LargeAreaRowGap = saved;
      if (!lastComponents) break;
    }
    lastComponents = GrowLargeAreaByComponents(region, area, list, byLeft, count);
    if (!blocks && !lastComponents) break;
  }
}

int ClassifyLargeComponent(AreaRecord* a, ComponentNode* region, AreaRecord* regionArea, ComponentNode** list,
                           ComponentNode** byLeft) {
  const LayoutParams& p = Params();
  ComponentNode* f = a->firstComponent;
  const bool vertical = a->direction == kDirectionVertical;
  if (StackedComponents(a) || MostlyTinyComponents(a)) {
    int u = 0;
    const ComponentNode* single = nullptr;
    for (const ComponentNode* c = f; c && u <= 1; c = c->next)
      if (c->type == kTypeUndetermined) {
        ++u;
        single = c;
      }
    if (u == 1 && single && (vertical ? single->width <= a->width / 2 : single->height <= a->height / 2)) u = 2;
    ReturnAllButFirst(a, region, list, byLeft, false);
    if (u == 1) {
      if (f->height < p.StdCharSize3 && f->width < p.StdCharSize3) return 1;
      a->kind = LongRunPercentage(f) < 61 ? kAreaTextRegion : kAreaRegion;
      return 0;
    }
    a->kind = kAreaFigure;
    a->direction = kDirectionUndetermined;
    InitAreaEnvelopeFromNode(f, a);
    return 0;
  }

  // Envelope of the undetermined components and the others around it.
  AreaRecord* e = AllocAreas(1);
  int eCount = 0;
  for (ComponentNode* c = f; c; c = c->next) {
    if (c->type != kTypeUndetermined) continue;
    if (eCount++ == 0) {
      SetAreaBoxFromNode(c, e);
      InitAreaEnvelope(c, e);
    } else {
      WidenEnvelopeByNode(c, e);
    }
  }
  int k = 0, o = 0, largest = 0;
  int ol = 0x7fff, orr = -0x7fff, ot = 0x7fff, ob = -0x7fff;
  for (const ComponentNode* c = f; c; c = c->next) {
    if (c->type == kTypeUndetermined) continue;
    ++k;
    largest = std::max<int>(largest, vertical ? c->width : c->height);
    if (eCount == 0 || c->right < e->left || c->left > e->right || c->bottom < e->top || c->top > e->bottom) {
      ++o;
      ol = std::min<int>(ol, c->left);
      orr = std::max<int>(orr, c->right);
      ot = std::min<int>(ot, c->top);
      ob = std::max<int>(ob, c->bottom);
    }
  }

  if (a->componentCount == 2 && f->next) {
    ComponentNode* s = f->next;
    if (OverlapRatio(f->left, f->right, s->left, s->right) > 5000 &&
        OverlapRatio(f->top, f->bottom, s->top, s->bottom) > 5000) {
      RemoveComponentFromArea(s, a);
      GiveBack(s, region, list, byLeft);
      a->kind = kAreaRegion;
      return 0;
    }
  }

  int result = 1;
  // Whether the few characters beside the envelope are a caption.
  auto outsideUnionSmall = [&] {
    if (eCount != 1 || o <= 0) return false;
    return vertical ? (ob - ot + 1 <= p.StdCharSize && e->height > p.L15 / 2)
                    : (orr - ol + 1 <= p.StdCharSize && e->width > p.L15 / 2);
  };
  bool linesStep = false;
  if (k != 0 && a->direction != kDirectionUndetermined && eCount > 0) {
    if (vertical ? ComponentsOneSideV(e, a) == 1 : ComponentsOneSideH(e, a) == 1) {
      linesStep = true;
    } else {
      const int eSize = vertical ? e->width : e->height;
      if (eSize >= 2 * largest || outsideUnionSmall()) {
        if (k > eCount) {
          bool figure = true;
          for (const ComponentNode* c = f; c && figure; c = c->next) {
            if (c->type == kTypeCharacter) continue;
            figure = c->height > p.L3 && c->width > p.L3 && IsolatedInArea(c, a) &&
                     IsRectangularFrame(const_cast<ComponentNode*>(c), 0, nullptr) == 1 && IsNearlySquare(c);
          }
          if (!figure) figure = eCount == 1 && (eSize > 4 * largest || outsideUnionSmall());
          if (figure) {
            for (ComponentNode* c = f->next; c;) {
              ComponentNode* next = c->next;
              if (c->type != kTypeUndetermined) {
                RemoveComponentFromArea(c, a);
                GiveBackToChildren(c, region, list, byLeft);
              }
              c = next;
            }
            a->kind = kAreaRegion;
            ReturnAllButFirst(a, region, list, byLeft, true);
            result = 0;
          }
        }
      }
    }
  }

  if (linesStep) {
    AreaRecord* line = AppendChildArea(regionArea);
    line->direction = a->direction;
    int moved = 0;
    for (ComponentNode* c = f; c;) {
      ComponentNode* next = c->next;
      if (c->type == kTypeCharacter) {
        RemoveComponentFromArea(c, a);
        AppendComponentToAreaWithBox(c, line);
        ++moved;
      }
      c = next;
    }
    int16_t tol = 0;
    AreaSizeTolerance(line, &tol);
    if (vertical) {
      BuildLineSegmentsV(line, tol);
      MergeAreaSegmentsV(line);
    } else {
      BuildLineSegmentsH(line, tol);
      MergeAreaSegmentsH(line);
    }
    int n = 0;
    for (const LineSegment* s = line->firstSegment; s; s = s->next) ++n;
    const LineSegment* s0 = line->firstSegment;
    const int segSize = s0 ? (vertical ? s0->width : s0->height) : 0;
    const int eSize = vertical ? e->width : e->height;
    const int lineSize = vertical ? line->height : line->width;
    const bool text = (n == 1 && 2 * segSize < eSize && lineSize >= p.StdCharSize2) || n > 3 ||
                      ((n == 2 || n == 3) && moved != n);
    for (LineSegment* s = line->firstSegment; s; s = s->next) {
      for (ComponentNode* c = s->first; c;) {
        ComponentNode* next = c == s->last ? nullptr : c->next;
        c->next = c->prev = nullptr;
        if (text) GiveBackToChildren(c, region, list, byLeft);
        else AppendComponentToArea(c, a);
        c = next;
      }
    }
    if (text && a->componentCount == 1 &&
        (vertical ? VGap(f, line) > 1 : HGap(f, line) > 1) && IsRectangularFrame(f, 0, nullptr) == 1 &&
        IsNearlySquare(f)) {
      a->kind = kAreaRegion;
      result = 0;
    }
    line->firstSegment = line->lastSegment = nullptr;
    line->segmentCount = 0;
    line->firstComponent = line->lastComponent = nullptr;
    UnlinkAreaFromList(&regionArea->firstChild, &regionArea->lastChild, line);
  }

  if (k >= 100) {
    if (a->componentCount > 1) return 0;
    a->kind = kAreaTextRegion;
    a->stepFlags = 0x10;
    return 0;
  }
  return result;
}

void ClassifyLargeComponents(ComponentNode* region, AreaRecord* regionArea, ComponentNode** list,
                             ComponentNode** byLeft, int count) {
  ComponentNode* b = region->subHead;
  while (b) {
    if (b->type != kTypeUndetermined) {
      b = b->next;
      continue;
    }
    ComponentNode* prev = b->prev;
    AreaRecord* a = AppendSubArea(regionArea);
    InitAreaEnvelopeFromNode(b, a);
    MoveSubNodeToArea(b, region, a);
    a->direction = kDirectionUndetermined;
    GrowLargeArea(region, regionArea, a, list, byLeft, count);
    if (a->componentCount > 1) {
      const int r = ClassifyLargeComponent(a, region, regionArea, list, byLeft);
      if (r == 1) {
        if (a->componentCount > 1) {
          a->kind = kAreaTextInFigure;
        } else {
          a->kind = kAreaFigure;
          a->direction = kDirectionUndetermined;
        }
      } else if (!(a->kind & (kAreaTextRegion | kAreaRegion))) {
        a->kind = kAreaTextLine;
        UnlinkAreaFromList(&regionArea->firstSub, &regionArea->lastSub, a);
        AppendAreaToList(&regionArea->firstChild, &regionArea->lastChild, a);
      }
      // Exact kinds: a figure (16387) shares bit 2 with a text region. The
      // envelope follows the box it indexes.
      if (a->kind == kAreaTextRegion || a->kind == kAreaRegion) {
        InitAreaEnvelope(a->firstComponent, a);
      } else {
        UpdateAreaBounds(a);
        RebuildAreaEnvelope(a);
      }
    } else {
      a->kind = kAreaFigure;
      a->direction = kDirectionUndetermined;
    }
    a->width = static_cast<int16_t>(a->right - a->left + 1);
    a->height = static_cast<int16_t>(a->bottom - a->top + 1);
    b = prev ? prev->next : region->subHead;
  }
}

}  // namespace orientocr::layout
