// Area relations. All are queries: apart from sorting run tables and
// caching profiles of nodes, nothing in the tree changes.
#include "area_relations.h"

#include <algorithm>

#include "block_tests.h"
#include "element_measures.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// Keeps only the returned ratio; the extra output of OverlapRatioMax goes to a local and is
// dropped.
int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

// Both ranges are inclusive, so a shared end value is an overlap: 3..5 and 5..9 overlap, 3..5 and
// 6..9 do not.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

template <class A, class B>
bool BoxesMeet(const A* a, const B* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

// Narrows a gap to the int16_t results used here: a negative value becomes 0, and 40000 becomes
// 32767 instead of wrapping.
int16_t Sat(int v) { return static_cast<int16_t>(std::clamp(v, 0, 0x7fff)); }

// Column extent of an area at x (its box when it has no column envelope).
void ColumnExtent(const AreaRecord* a, int x, int* top, int* bottom) {
  // Envelope arrays are indexed from the area's left edge, so with an envelope x must lie within
  // left..right. colBottom is read on the strength of colTop alone, so the two must be set
  // together.
  if (a->colTop) {
    *top = a->colTop[x - a->left];
    *bottom = a->colBottom[x - a->left];
  } else {
    *top = a->top;
    *bottom = a->bottom;
  }
}

// Row counterpart of ColumnExtent: y must lie within top..bottom, and for an area with top 100, y
// 103 reads entry 3. The row arrays are tested apart from the column arrays.
void RowExtent(const AreaRecord* a, int y, int* left, int* right) {
  if (a->rowLeft) {
    *left = a->rowLeft[y - a->top];
    *right = a->rowRight[y - a->top];
  } else {
    *left = a->left;
    *right = a->right;
  }
}

// The first sub-node stands in only when the node has no run table. That sub-node may have none
// either, so the caller still has to test runStarts. A null node comes back as null.
ComponentNode* NodeWithRuns(ComponentNode* n) {
  if (n && !n->runStarts && n->subHead) return n->subHead;
  return n;
}

struct Box {
  int left, right, top, bottom;
};

// The union also covers the space between the two areas, which is where a blocker is looked for.
Box UnionBox(const AreaRecord* a, const AreaRecord* b) {
  return {std::min(a->left, b->left), std::max(a->right, b->right), std::min(a->top, b->top),
          std::max(a->bottom, b->bottom)};
}

bool MeetsBox(const AreaRecord* a, const Box& u) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, u.left, u.right, u.top, u.bottom) != 0;
}

// Shared walk of the blocker searches: the parent's children are tried first, then its subs, and
// the first hit in list order is returned, not the nearest one. The areas a and b never block
// themselves. Each test gets the union box, and null means that nothing blocks.
template <class ChildTest, class SubTest>
AreaRecord* SearchBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent, ChildTest childTest, SubTest subTest) {
  const Box u = UnionBox(a, b);
  for (AreaRecord* c = parent->firstChild; c; c = c->next) {
    if (c == a || c == b) continue;
    if (childTest(c, u)) return c;
  }
  for (AreaRecord* s = parent->firstSub; s; s = s->next) {
    // Subs of other kinds are passed over before subTest is asked, so the tests need not check for
    // them.
    if (s == a || s == b || s->kind != kAreaTextInFigure) continue;
    if (subTest(s, u)) return s;
  }
  return nullptr;
}

}  // namespace

// A search that finds nothing to measure returns this start value, so absent ink reads as a large
// distance and not as contact.
int16_t GapSearchStart() { return std::max(CurrentRun.image.width, CurrentRun.image.height); }

// Each gap is the difference of the facing edges, or 0 where the ranges overlap or touch. With a
// ending at row 50, b starting at row 60 and shared columns, vgap is 10, hgap is 0 and the result
// is 10, the larger of the two.
int16_t AreaBoxGaps(const AreaRecord* a, const AreaRecord* b, int16_t* hgap, int16_t* vgap) {
  int v = 0, h = 0;
  if (b->top >= a->bottom) {
    v = b->top - a->bottom;
  } else if (a->top >= b->bottom) {
    v = a->top - b->bottom;
  }
  if (b->left >= a->right) {
    h = b->left - a->right;
  } else if (a->left >= b->right) {
    h = a->left - b->right;
  }
  *hgap = Sat(h);
  *vgap = Sat(v);
  return std::max(*hgap, *vgap);
}

// When the areas share columns and at least one has a column envelope, the result is the smallest
// vertical gap over those columns. An area without an envelope takes part with its box.
int16_t ColumnEnvelopeGap(const AreaRecord* a, const AreaRecord* b) {
  const int c0 = std::max(a->left, b->left), c1 = std::min(a->right, b->right);
  if (c0 > c1 || (!a->colTop && !b->colTop)) return Sat(std::abs(b->top - a->top));
  int best = 0x7fff;
  // The clamped result cannot go below 0, so the walk ends at the first column in contact.
  for (int x = c0; x <= c1 && best > 0; ++x) {
    int at, ab, bt, bb;
    ColumnExtent(a, x, &at, &ab);
    ColumnExtent(b, x, &bt, &bb);
    best = std::min(best, AxisGap(at, ab, bt, bb));
  }
  return Sat(best);
}

// Row counterpart of ColumnEnvelopeGap: the smallest horizontal gap over the shared rows.
int16_t RowEnvelopeGap(const AreaRecord* a, const AreaRecord* b) {
  const int r0 = std::max(a->top, b->top), r1 = std::min(a->bottom, b->bottom);
  // Without a common row there is nothing to walk, and with two plain boxes every row would give
  // the same answer, so the column ranges of the boxes are compared once.
  if (r0 > r1 || (!a->rowLeft && !b->rowLeft)) return Sat(AxisGap(a->left, a->right, b->left, b->right));
  int best = 0x7fff;
  for (int y = r0; y <= r1 && best > 0; ++y) {
    int al, ar, bl, br;
    RowExtent(a, y, &al, &ar);
    RowExtent(b, y, &bl, &br);
    best = std::min(best, AxisGap(al, ar, bl, br));
  }
  return Sat(best);
}

// For separate boxes the larger gap counts, since being close on one axis does not make two areas
// near. Where the boxes meet, the smaller one counts. Gaps of 3 and 40 thus give 40 for separate
// boxes and 3 for meeting ones.
int16_t AreaEnvelopeDistance(const AreaRecord* a, const AreaRecord* b) {
  const int16_t c = ColumnEnvelopeGap(a, b);
  const int16_t r = RowEnvelopeGap(a, b);
  return BoxesMeet(a, b) ? std::min(c, r) : std::max(c, r);
}

int EnvelopeInside(const AreaRecord* a, const AreaRecord* b) {
  // This test has to come first: it keeps every x and y of a within b's ranges, so the loops below
  // can index b's envelope arrays. Equal edges still count as inside.
  if (a->left < b->left || a->right > b->right || a->top < b->top || a->bottom > b->bottom) return 0;
  for (int x = a->left; x <= a->right; ++x) {
    int at, ab, bt, bb;
    ColumnExtent(a, x, &at, &ab);
    ColumnExtent(b, x, &bt, &bb);
    if (at < bt || ab > bb) return 0;
  }
  // The rows need their own pass, because the column envelope records only the outermost top and
  // bottom and cannot show an indentation in b's sides.
  for (int y = a->top; y <= a->bottom; ++y) {
    int al, ar, bl, br;
    RowExtent(a, y, &al, &ar);
    RowExtent(b, y, &bl, &br);
    if (al < bl || ar > br) return 0;
  }
  return 1;
}

namespace {

// Ink of a node against an area, rows first, then columns by the node's
// profiles; `envelope` measures against the area's envelope.
int16_t GapToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit, bool envelope) {
  // From here r only shrinks. Once it is at or below limit the scans stop, so such a result shows
  // nearness but need not be the smallest gap; a result above limit means the scans ran to their
  // end.
  int r = GapSearchStart();
  node = NodeWithRuns(node);
  if (!node) return Sat(r);
  const bool rows = Overlap(area->top, area->bottom, node->top, node->bottom);
  const bool cols = Overlap(area->left, area->right, node->left, node->right);
  // With neither a row nor a column in common, no scan line crosses both, so the larger of the two
  // box gaps is the distance.
  if (!rows && !cols) {
    return Sat(std::max(AxisGap(area->top, area->bottom, node->top, node->bottom),
                        AxisGap(area->left, area->right, node->left, node->right)));
  }
  // The sub-node may lack runs as well; its box then stands for its ink.
  if (!node->runStarts) {
    return Sat(std::max(AxisGap(area->top, area->bottom, node->top, node->bottom),
                        AxisGap(area->left, area->right, node->left, node->right)));
  }
  // Has to run before the run tables are read below.
  NormalizeRuns(node);
  if (rows) {
    const int y0 = std::max(area->top, node->top), y1 = std::min(area->bottom, node->bottom);
    for (int y = y0; y <= y1 && r > limit; ++y) {
      int el = area->left, er = area->right;
      if (envelope) RowExtent(area, y, &el, &er);
      // Rows are counted from the node's top. Entry 0 of a row holds the number of runs, and the
      // runs follow from index 1 with inclusive ends: starts {2, 10, 30} with ends 15 and 40 mean
      // ink at 10..15 and 30..40.
      const int16_t* s = node->runStarts[y - node->top];
      const int16_t* e = node->runEnds[y - node->top];
      for (int j = 1; j <= s[0] && r > limit; ++j) {
        int d;
        if (envelope) {
          // Against an envelope the gap is the edge difference plus one, or 0 where the run meets
          // the extent: a run ending at 20 counts as 6 from el 25.
          d = e[j] < el ? el - e[j] + 1 : (s[j] > er ? s[j] - er + 1 : 0);
        } else {
          d = AxisGap(s[j], e[j], el, er);
        }
        r = std::min(r, d);
      }
    }
  }
  // Ink above or below the area is seen only along columns. This pass is skipped when the rows
  // already gave a gap within limit, which also saves computing the profiles.
  if (r > limit && cols) {
    ComputeElementProfiles(node);
    const int x0 = std::max(area->left, node->left), x1 = std::min(area->right, node->right);
    // The profile pointer is tested because the node may still have none after the call above.
    for (int x = x0; x <= x1 && r > limit && node->topProfile; ++x) {
      const int nt = node->topProfile[x - node->left];
      const int nb = node->bottomProfile[x - node->left];
      // A negative entry is not an image row, so this column has no ink extent to measure.
      if (nt < 0) continue;
      int et = area->top, eb = area->bottom;
      if (envelope) ColumnExtent(area, x, &et, &eb);
      r = std::min(r, AxisGap(nt, nb, et, eb));
    }
  }
  return Sat(r);
}

// Distance of a value range to a set of runs in one row: per the gaps
// between consecutive runs.
int RowRunsGap(const int16_t* as, const int16_t* ae, int lo, int hi) {
  const int n = as[0];
  // An empty row returns the largest value, so it cannot lower a minimum taken by the caller.
  if (n == 0) return 0x7fff;
  for (int i = 1; i < n; ++i) {
    // The range fits between two neighbouring runs, and the nearer one decides: with a run ending
    // at 10, the next starting at 40 and a range of 15..30, the result is min(5, 10) = 5.
    if (ae[i] <= lo && hi <= as[i + 1]) return std::min(lo - ae[i], as[i + 1] - hi);
  }
  // The range lies in no gap between runs, so the row's whole span, from first start to last end,
  // is compared.
  return AxisGap(as[1], ae[n], lo, hi);
}

}  // namespace

int16_t GapBoxToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit) {
  return GapToNodeRuns(area, node, limit, false);
}

int16_t GapEnvelopeToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit) {
  return GapToNodeRuns(area, node, limit, true);
}

// The presence of colTop alone picks the envelope variant, for rows as well as columns.
int16_t GapAreaToNodeRuns(const AreaRecord* area, ComponentNode* node, int16_t limit) {
  return area->colTop ? GapEnvelopeToNodeRuns(area, node, limit) : GapBoxToNodeRuns(area, node, limit);
}

// Measures ink to ink in two stages: side by side on the common rows, then, if that stays above
// limit and columns are shared, up and down past the common rows. The result has the same
// early-stop meaning for limit as the area searches.
int16_t GapNodeToNodeRuns(ComponentNode* a, ComponentNode* b, int16_t limit) {
  int r = GapSearchStart();
  // Common ranges and box gaps come from the nodes as passed in, before a sub-node may replace
  // either of them. A replacement can cover fewer rows, which is why rowOf and extent check y
  // against the node they are given.
  const int r0 = std::max(a->top, b->top), r1 = std::min(a->bottom, b->bottom);
  const int c0 = std::max(a->left, b->left), c1 = std::min(a->right, b->right);
  const bool rows = r0 <= r1, cols = c0 <= c1;
  const int vgap = AxisGap(a->top, a->bottom, b->top, b->bottom);
  const int hgap = AxisGap(a->left, a->right, b->left, b->right);
  if (!a->runStarts) {
    a = a->subHead ? a->subHead : a;
    b = b->subHead ? b->subHead : b;
  }
  const bool ra = a->runStarts != nullptr, rb = b->runStarts != nullptr;
  // Boxes decide alone when no scan line crosses both nodes or when neither has runs.
  if ((!rows && !cols) || (!ra && !rb)) return Sat(std::max(vgap, hgap));
  // The nodes share columns but no row, so one lies above the other and the vertical box gap is
  // returned without looking at runs.
  if (!rows) return Sat(vgap);
  // Needed before the rows are read: extent takes the first start and the last end as the outer
  // edges, which holds only for runs in order.
  if (ra) NormalizeRuns(a);
  if (rb) NormalizeRuns(b);
  auto rowOf = [](ComponentNode* n, int y, const int16_t** s, const int16_t** e) {
    if (y < n->top || y > n->bottom) return false;
    *s = n->runStarts[y - n->top];
    *e = n->runEnds[y - n->top];
    // An empty row is reported as missing, so no caller reads run 1 of a row that has none.
    return (*s)[0] > 0;
  };
  // Ink extent of a node on a row: its runs, or its box columns without runs.
  auto extent = [&](ComponentNode* n, int y, int* lo, int* hi) {
    if (!n->runStarts) {
      *lo = n->left;
      *hi = n->right;
      return y >= n->top && y <= n->bottom;
    }
    const int16_t *s, *e;
    if (!rowOf(n, y, &s, &e)) return false;
    *lo = s[1];
    *hi = e[s[0]];
    return true;
  };
  // A node holding exactly one run on every row is measured run against runs.
  auto singleRun = [](const ComponentNode* n) {
    // A node without runs, or with a null or empty row, does not qualify.
    if (!n->runStarts) return false;
    for (int y = 0; y < n->height; ++y)
      if (!n->runStarts[y] || n->runStarts[y][0] != 1) return false;
    return true;
  };
  ComponentNode* single = nullptr;
  if (ra && rb) {
    // The node a is picked only when it is the shorter one and holds single runs; otherwise b gets
    // the check. If b fails it too, single stays null and the general row comparison is used.
    if (a->height < b->height && singleRun(a)) single = a;
    else if (singleRun(b)) single = b;
  }
  for (int y = r0; y <= r1 && r > limit; ++y) {
    int alo, ahi, blo, bhi;
    // A row where either node has no ink says nothing about their distance.
    if (!extent(a, y, &alo, &ahi) || !extent(b, y, &blo, &bhi)) continue;
    int v;
    const int16_t *as, *ae, *bs, *be;
    if (single) {
      ComponentNode* other = single == a ? b : a;
      const int16_t *ss, *se, *os, *oe;
      if (!rowOf(single, y, &ss, &se) || !rowOf(other, y, &os, &oe)) continue;
      const int n = os[0];
      int i = 1;
      while (i <= n && os[i] <= se[1]) ++i;
      // i is the first run that starts after the single run ends, which relies on the runs being
      // in order. With a single run 20..25 and other runs 5..10, 15..18 and 40..50, i is 3, so
      // runs 3 and 2 are measured as the neighbours on both sides.
      if (i == 1) v = AxisGap(ss[1], se[1], os[1], oe[1]);
      else if (i > n) v = AxisGap(ss[1], se[1], os[n], oe[n]);
      else v = std::min(AxisGap(ss[1], se[1], os[i], oe[i]), AxisGap(ss[1], se[1], os[i - 1], oe[i - 1]));
    } else if (ra && rowOf(a, y, &as, &ae) && as[0] > 1 && [&] {
          // True when b's whole extent on this row fits between two consecutive runs of a.
          // Comparing outer extents would then report an overlap although no ink touches.
          for (int i = 1; i < as[0]; ++i)
            if (ae[i] <= blo && bhi <= as[i + 1]) return true;
          return false;
        }()) {
      v = RowRunsGap(as, ae, blo, bhi);
    } else if (rb && rowOf(b, y, &bs, &be) && bs[0] > 1 && [&] {
                 // Same test with the roles exchanged: a sits in a gap between runs of b.
                 for (int i = 1; i < bs[0]; ++i)
                   if (be[i] <= alo && ahi <= bs[i + 1]) return true;
                 return false;
               }()) {
      v = RowRunsGap(bs, be, alo, ahi);
    } else {
      // Neither node sits in a gap of the other, so their outer extents are compared.
      v = AxisGap(alo, ahi, blo, bhi);
    }
    r = std::min(r, v);
  }
  if (r > limit && cols) {
    // Rows beyond the common ones: the upper node upward from r0, the lower
    // node downward from r1, for ink over the other's extent.
    ComponentNode* upper = a->top < b->top ? a : b;
    ComponentNode* other = upper == a ? b : a;
    int olo, ohi;
    // The ink columns of the other node on the first common row are what the upward search looks
    // for. If that row is empty, the search is skipped.
    if (extent(other, r0, &olo, &ohi)) {
      // Rows are visited nearest first, so the first hit is the closest and ends the loop: with r0
      // at 100, ink found on row 96 gives 4.
      for (int y = r0 - 1; y >= upper->top && r > limit; --y) {
        // Without runs the box counts as ink on every row, so the row next to r0 settles the
        // matter, with a distance of 1.
        if (!upper->runStarts) {
          if (Overlap(upper->left, upper->right, olo, ohi)) r = std::min(r, r0 - y);
          break;
        }
        const int16_t *s, *e;
        if (!rowOf(upper, y, &s, &e)) continue;
        bool hit = false;
        for (int j = 1; j <= s[0] && !hit; ++j) hit = Overlap(s[j], e[j], olo, ohi);
        if (hit) {
          r = std::min(r, r0 - y);
          break;
        }
      }
    }
    // Mirror of the upward search, going down from the last common row. The other node is chosen
    // anew, because a node that encloses its partner is both the upper and the lower one.
    ComponentNode* lower = a->bottom > b->bottom ? a : b;
    other = lower == a ? b : a;
    if (r > limit && extent(other, r1, &olo, &ohi)) {
      for (int y = r1 + 1; y <= lower->bottom && r > limit; ++y) {
        if (!lower->runStarts) {
          if (Overlap(lower->left, lower->right, olo, ohi)) r = std::min(r, y - r1);
          break;
        }
        const int16_t *s, *e;
        if (!rowOf(lower, y, &s, &e)) continue;
        bool hit = false;
        for (int j = 1; j <= s[0] && !hit; ++j) hit = Overlap(s[j], e[j], olo, ohi);
        if (hit) {
          r = std::min(r, y - r1);
          break;
        }
      }
    }
  }
  return Sat(r);
}

namespace {

// The nodes of a region that carry its ink: the node itself when it has run
// tables, else its non-frame sub-nodes and its children with run tables.
template <class F>
void ForEachInkNode(ComponentNode* n, F f) {
  // Callers pass firstComponent untested, so an area without components simply yields nothing.
  if (!n) return;
  if (n->runStarts) {
    f(n);
    // The node's own runs take precedence; its sub-nodes and children are then not visited.
    return;
  }
  for (ComponentNode* s = n->subHead; s; s = s->next)
    if (s->type != kTypeCell && s->runStarts) f(s);
  for (ComponentNode* c = n->childHead; c; c = c->next)
    if (c->runStarts) f(c);
}

}  // namespace

// Smallest gap between the region's ink nodes and the area. A group is measured through its
// members, any other region through its first component.
int16_t InkGapRegionToArea(AreaRecord* region, AreaRecord* area, int16_t limit) {
  int r = GapSearchStart();
  auto take = [&](ComponentNode* n) {
    // ForEachInkNode cannot be stopped, so this check makes the remaining nodes cheap once the gap
    // is within limit.
    if (r > limit) r = std::min<int>(r, GapAreaToNodeRuns(area, n, limit));
  };
  if (region->flags & kAreaGroup) {
    for (AreaRecord* m = region->firstSub; m && r > limit; m = m->next) {
      if (m->firstComponent) {
        ForEachInkNode(m->firstComponent, take);
      } else if (m->firstSegment) {
        // A member that holds only lines has no ink node to offer, so its envelope or box stands
        // in for it.
        r = std::min<int>(r, AreaEnvelopeDistance(m, area));
      }
    }
  } else {
    ForEachInkNode(region->firstComponent, take);
  }
  return Sat(r);
}

// Same walk as InkGapRegionToArea, but against one node. Members with components are compared run
// by run, and members with only lines are treated as the area side of GapAreaToNodeRuns.
int16_t InkGapRegionToNode(AreaRecord* region, ComponentNode* node, int16_t limit) {
  int r = GapSearchStart();
  auto take = [&](ComponentNode* n) {
    if (r > limit) r = std::min<int>(r, GapNodeToNodeRuns(n, node, limit));
  };
  if (region->flags & kAreaGroup) {
    for (AreaRecord* m = region->firstSub; m && r > limit; m = m->next) {
      if (m->firstComponent) {
        ForEachInkNode(m->firstComponent, take);
      } else if (m->firstSegment) {
        r = std::min<int>(r, GapAreaToNodeRuns(m, node, limit));
      }
    }
  } else {
    ForEachInkNode(region->firstComponent, take);
  }
  return Sat(r);
}

// Measures every ink node of a against the whole of b, so the cost grows with the product of both.
// Passing limit down lets the inner searches stop early too.
int16_t InkGapBetweenRegions(AreaRecord* a, AreaRecord* b, int16_t limit) {
  int r = GapSearchStart();
  auto take = [&](ComponentNode* n) {
    if (r > limit) r = std::min<int>(r, InkGapRegionToNode(b, n, limit));
  };
  if (a->flags & kAreaGroup) {
    for (AreaRecord* m = a->firstSub; m && r > limit; m = m->next) {
      if (m->firstComponent) {
        ForEachInkNode(m->firstComponent, take);
      } else if (m->firstSegment && m->colTop) {
        // A member with lines but no components takes part only when it has a column envelope. It
        // becomes the area side, so b is walked as the region.
        r = std::min<int>(r, InkGapRegionToArea(b, m, limit));
      }
    }
  } else {
    ForEachInkNode(a->firstComponent, take);
  }
  return Sat(r);
}

// The loosest of the blocker searches: meeting the union box is enough, for children and
// text-in-figure subs alike.
AreaRecord* FindBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  auto meets = [](AreaRecord* c, const Box& u) { return MeetsBox(c, u); };
  return SearchBlocker(a, b, parent, meets, meets);
}

// Children whose direction is still undetermined do not block. Subs are not filtered by direction.
AreaRecord* FindDecidedBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  return SearchBlocker(
      a, b, parent, [](AreaRecord* c, const Box& u) { return c->direction != kDirectionUndetermined && MeetsBox(c, u); },
      [](AreaRecord* s, const Box& u) { return MeetsBox(s, u); });
}

AreaRecord* FindLineBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  return SearchBlocker(
      a, b, parent,
      [](AreaRecord* c, const Box& u) {
        // Called before stepFlags is read, and for every child tried, whether or not its box meets
        // the union.
        ClassifyBlockSize(c);
        return (c->stepFlags & kBlockLineStructured) && MeetsBox(c, u);
      },
      [](AreaRecord* s, const Box& u) { return (s->kind & 0x80) && MeetsBox(s, u); });
}

// A blocker must meet the union and also stick out of it by more than L24 above or below. If L24
// were 20 and the union began at row 100, a top of 79 would block and a top of 80 would not.
AreaRecord* FindTallBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  const int l24 = Params().L24;
  auto test = [l24](AreaRecord* c, const Box& u) {
    return MeetsBox(c, u) && (c->top < u.top - l24 || c->bottom > u.bottom + l24);
  };
  return SearchBlocker(a, b, parent, test, test);
}

// Column counterpart of FindTallBlocker: the area must stick out by more than L24 to the left or
// right.
AreaRecord* FindWideBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  const int l24 = Params().L24;
  auto test = [l24](AreaRecord* c, const Box& u) {
    return MeetsBox(c, u) && (c->left < u.left - l24 || c->right > u.right + l24);
  };
  return SearchBlocker(a, b, parent, test, test);
}

AreaRecord* FindCrossingBlocker(AreaRecord* a, AreaRecord* b, AreaRecord* parent) {
  const int l24 = Params().L24;
  if (a->direction == kDirectionUndetermined && b->direction == kDirectionUndetermined) {
    // Only text-in-figure areas can still block two undetermined areas.
    return SearchBlocker(
        a, b, parent, [](AreaRecord*, const Box&) { return false; },
        [](AreaRecord* s, const Box& u) { return MeetsBox(s, u); });
  }
  // One horizontal area is enough to select the row-based test, even when the other is vertical or
  // undetermined.
  const bool anyHorizontal = a->direction == kDirectionHorizontal || b->direction == kDirectionHorizontal;
  auto child = [&](AreaRecord* c, const Box& u) {
    if (!anyHorizontal) {
      int16_t cs, ce;
      const bool rows = Overlap(c->top, c->bottom, u.top, u.bottom);
      // Both ends are included, hence the +1: shared columns 10..14 count as 5.
      const int colOv = IntersectRange(c->left, c->right, u.left, u.right, &cs, &ce) ? ce - cs + 1 : 0;
      if (rows && colOv > l24) return true;
      if (c->left >= u.left && c->right <= u.right) return true;
      return colOv > 0 &&
             (c->top > a->bottom || c->bottom < a->top || c->bottom < b->top || c->top > b->bottom);
    }
    // The same tests as above with rows and columns exchanged.
    int16_t rs, re;
    const bool cols = Overlap(c->left, c->right, u.left, u.right);
    const int rowOv = IntersectRange(c->top, c->bottom, u.top, u.bottom, &rs, &re) ? re - rs + 1 : 0;
    if (cols && rowOv > l24) return true;
    if (c->top >= u.top && c->bottom <= u.bottom) return true;
    return rowOv > 0 && (c->left > a->right || c->right < a->left || c->right < b->left || c->left > b->right);
  };
  return SearchBlocker(a, b, parent, child, [](AreaRecord* s, const Box& u) { return MeetsBox(s, u); });
}

// Looks for a region over the union of a and b. A hard hit returns at once with hard set to 1; a
// soft one is remembered and returned with hard 0 only if no hard hit follows. Null with hard 0
// means no region counts.
AreaRecord* FindOverlappingRegion(AreaRecord* a, AreaRecord* b, AreaRecord* parent, int16_t* hard) {
  const Box u = UnionBox(a, b);
  AreaRecord* soft = nullptr;
  *hard = 0;
  for (AreaRecord* r = parent->firstSub; r; r = r->next) {
    if (r == a || r == b) continue;
    const int oc = OverlapRatio(u.left, u.right, r->left, r->right);
    const int orow = OverlapRatio(u.top, u.bottom, r->top, r->bottom);
    if (oc <= 0 || orow <= 0) continue;
    // A region that is not text is a hard hit by its box alone. A text region is hard only when
    // its ink reaches into the union.
    const bool textKind = r->kind == kAreaTextRegion || (r->kind & 4);
    if (!textKind || RegionInkInBox(r, u.left, u.top, u.right, u.bottom)) {
      *hard = 1;
      return r;
    }
    // Only the first soft region is kept, and one rated 10000 on both axes is not recorded.
    if (!soft && !(oc == 10000 && orow == 10000)) soft = r;
  }
  return soft;
}

// Stops at the first run that touches the box, edges included. A node that is null or has no run
// table gives 0; its box is not used instead.
int NodeRunsInBox(ComponentNode* node, int left, int right, int top, int bottom) {
  if (!node || !node->runStarts) return 0;
  NormalizeRuns(node);
  // Clipping to the node's rows keeps the table index in range, and a box wholly above or below
  // leaves the loop empty.
  const int y0 = std::max<int>(top, node->top), y1 = std::min<int>(bottom, node->bottom);
  for (int y = y0; y <= y1; ++y) {
    const int16_t* s = node->runStarts[y - node->top];
    const int16_t* e = node->runEnds[y - node->top];
    for (int j = 1; j <= s[0]; ++j)
      if (s[j] <= right && e[j] >= left) return 1;
  }
  return 0;
}

namespace {
// Picks which runs stand for the component. With a first sub-node that is not a cell, the children
// and that sub-node are tested in place of the component itself. Outside a group a table is
// excepted and tested through its own runs.
int ComponentHitsBox(ComponentNode* c, int left, int right, int top, int bottom, bool inGroup) {
  if (c->subHead && c->subHead->type != kTypeCell && (inGroup || !(c->type & kTypeTable))) {
    for (ComponentNode* k = c->childHead; k; k = k->next)
      if (NodeRunsInBox(k, left, right, top, bottom)) return 1;
    return NodeRunsInBox(c->subHead, left, right, top, bottom);
  }
  return NodeRunsInBox(c, left, right, top, bottom);
}
}  // namespace

// A group is searched through the component lists of its members, any other region through its own
// list. The order of the box arguments is left, right, top, bottom.
int RegionRunsHitBox(int left, int right, int top, int bottom, AreaRecord* region) {
  if (region->flags & kAreaGroup) {
    for (AreaRecord* m = region->firstSub; m; m = m->next)
      for (ComponentNode* c = m->firstComponent; c; c = c->next)
        if (ComponentHitsBox(c, left, right, top, bottom, true)) return 1;
    return 0;
  }
  for (ComponentNode* c = region->firstComponent; c; c = c->next)
    if (ComponentHitsBox(c, left, right, top, bottom, false)) return 1;
  return 0;
}

// Takes the box as left, top, right, bottom and reorders it for RegionRunsHitBox; all are int, so
// a mix-up would compile. The row check spares regions above or below the box a walk over their
// components.
int RegionInkInBox(AreaRecord* region, int left, int top, int right, int bottom) {
  if (!Overlap(region->top, region->bottom, top, bottom)) return 0;
  return RegionRunsHitBox(left, right, top, bottom, region);
}

namespace {
// Sub-regions replace the region's own runs: when there are any, only they are searched,
// recursively, and null entries are skipped.
int InnerRunsCross(const InnerRegion* g, int left, int right, int top, int bottom) {
  if (g->subCount > 0 && g->subRegions) {
    for (int i = 0; i < g->subCount; ++i)
      if (g->subRegions[i] && InnerRunsCross(g->subRegions[i], left, right, top, bottom)) return 1;
    return 0;
  }
  if (!g->runStarts) return 0;
  const int y0 = std::max<int>(top, g->top), y1 = std::min<int>(bottom, g->bottom);
  for (int y = y0; y <= y1; ++y) {
    const int16_t* s = g->runStarts[y - g->top];
    const int16_t* e = g->runEnds[y - g->top];
    for (int j = 1; j <= s[0]; ++j) {
      // A run that spans the box from side to side does not count, as the box then lies within it
      // on that row. For a box of 10..20, a run 5..30 is ignored while 15..30 and 12..18 count.
      if (s[j] <= right && e[j] >= left && !(s[j] <= left && e[j] >= right)) return 1;
    }
  }
  return 0;
}
}  // namespace

// Only the member list of the frame's first component is searched; a frame without components
// gives 0.
int FrameRunsCrossBox(int left, int right, int top, int bottom, const AreaRecord* frame) {
  if (!frame->firstComponent) return 0;
  for (const InnerRegion* g = frame->firstComponent->memberHead; g; g = g->next)
    if (InnerRunsCross(g, left, right, top, bottom)) return 1;
  return 0;
}

// The area may itself be a child of the parent, so it is left out of the test.
int AnyChildIntersects(const AreaRecord* area, const AreaRecord* parent) {
  for (const AreaRecord* c = parent->firstChild; c; c = c->next)
    if (c != area && BoxesMeet(c, area)) return 1;
  return 0;
}

// A child that starts exactly on the area's bottom row already counts as below. A parent without
// other children gives 1.
int NoChildBelow(const AreaRecord* area, const AreaRecord* parent) {
  for (const AreaRecord* c = parent->firstChild; c; c = c->next)
    if (c != area && c->top >= area->bottom) return 0;
  return 1;
}

// Returns the position of the first matching line of b, counted from 1, so that 0 can mean none.
int16_t FindSegmentOverRows(const AreaRecord* a, const AreaRecord* b) {
  int16_t k = 0;
  for (const LineSegment* s = b->firstSegment; s; s = s->next) {
    ++k;
    if (OverlapRatio(a->top, a->bottom, s->top, s->bottom) > 8000) return k;
  }
  return 0;
}

// Column counterpart of FindSegmentOverRows, with the same counting from 1.
int16_t FindSegmentOverColumns(const AreaRecord* a, const AreaRecord* b) {
  int16_t k = 0;
  for (const LineSegment* s = b->firstSegment; s; s = s->next) {
    ++k;
    if (OverlapRatio(a->left, a->right, s->left, s->right) > 8000) return k;
  }
  return 0;
}

// Looks for a line of each area that lie end to end within L3, where a neighbour of one also
// reaches along the other. Opposite directions, or two undetermined ones, give 0; otherwise one
// vertical area makes the test vertical.
int LinesInterleave(const AreaRecord* a, const AreaRecord* b) {
  const int l3 = Params().L3;
  const bool singleA = !a->firstSegment || a->firstSegment == a->lastSegment;
  const bool singleB = !b->firstSegment || b->firstSegment == b->lastSegment;
  // The final test needs a previous or next line, which two single lines do not have. An area
  // without lines counts as single here.
  if (singleA && singleB) return 0;
  if ((a->direction == kDirectionVertical && b->direction == kDirectionHorizontal) ||
      (a->direction == kDirectionHorizontal && b->direction == kDirectionVertical))
    return 0;
  if (a->direction == kDirectionUndetermined && b->direction == kDirectionUndetermined) return 0;
  const bool vertical = a->direction == kDirectionVertical || b->direction == kDirectionVertical;
  for (const LineSegment* s = a->firstSegment; s; s = s->next) {
    for (const LineSegment* u = b->firstSegment; u; u = u->next) {
      if (vertical) {
        // Relies on vertical lines running from right to left: once u lies left of s, the later
        // ones do too.
        if (u->right < s->left) break;
        const int g = AxisGap(s->top, s->bottom, u->top, u->bottom);
        if (g == 0 || g > l3 || OvMax(s->left, s->right, u->left, u->right) < 5000) continue;
        auto rows = [](const LineSegment* x, const LineSegment* y) {
          return x && Overlap(x->top, x->bottom, y->top, y->bottom);
        };
        // The pair is already aligned, so a neighbour that shares rows with the opposite line
        // shows that the two sets of lines run into each other.
        if (rows(s->prev, u) || rows(s->next, u) || rows(u->prev, s) || rows(u->next, s)) return 1;
      } else {
        // Relies on horizontal lines running from top to bottom, so the later lines of b are below
        // s as well.
        if (u->top > s->bottom) break;
        const int g = AxisGap(s->left, s->right, u->left, u->right);
        if (g == 0 || g > l3 || OvMax(s->top, s->bottom, u->top, u->bottom) < 5000) continue;
        auto cols = [](const LineSegment* x, const LineSegment* y) {
          return x && Overlap(x->left, x->right, y->left, y->right);
        };
        if (cols(s->prev, u) || cols(s->next, u) || cols(u->prev, s) || cols(u->next, s)) return 1;
      }
    }
  }
  return 0;
}

namespace {
// Tests whether the components of a fall onto lines of b. The vertical case compares columns where
// the horizontal one compares rows. Components beyond b's range are passed over, but one within it
// that no line covers makes the result 0.
int MatchSegments(const AreaRecord* a, const AreaRecord* b, bool vertical) {
  const LayoutParams& p = Params();
  const int t2 = 2 * p.StdCharSize;
  // The areas must be closer than the mean of L24 and StdCharSize; values of 30 and 20, for
  // example, would give 25, and a gap of 25 already fails.
  const int lim = (p.L24 + p.StdCharSize) / 2;
  if (!vertical) {
    // Area a may reach past b by at most two StdCharSize at either end.
    if (a->top < b->top - t2 || a->bottom > b->bottom + t2) return 0;
    if (AxisGap(a->left, a->right, b->left, b->right) >= lim) return 0;
  } else {
    if (a->left < b->left - t2 || a->right > b->right + t2) return 0;
    if (AxisGap(a->top, a->bottom, b->top, b->bottom) >= lim) return 0;
  }
  const ComponentNode* lastOfA = a->lastSegment ? a->lastSegment->last : nullptr;
  bool lastFound = false;
  for (const LineSegment* s = a->firstSegment; s; s = s->next) {
    // Ends at the line's last component and not at a null next, since the chain may run on into
    // the following line.
    for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) {
      const int c0 = vertical ? c->left : c->top, c1 = vertical ? c->right : c->bottom;
      if (!Overlap(c0, c1, vertical ? b->left : b->top, vertical ? b->right : b->bottom)) continue;
      bool found = false;
      for (const LineSegment* u = b->firstSegment; u && !found; u = u->next) {
        found = OverlapRatio(c0, c1, vertical ? u->left : u->top, vertical ? u->right : u->bottom) > 5000;
      }
      if (!found) return 0;
      if (c == lastOfA) lastFound = true;
    }
  }
  // Because components out of range are skipped, the last component of a has to be matched itself.
  // An area without lines therefore gives 0.
  return lastFound ? 1 : 0;
}
}  // namespace

int ComponentsMatchSegmentsH(const AreaRecord* a, const AreaRecord* b) { return MatchSegments(a, b, false); }
int ComponentsMatchSegmentsV(const AreaRecord* a, const AreaRecord* b) { return MatchSegments(a, b, true); }

}  // namespace orientocr::layout
