/*
 * Looks for circles in the edge profiles of the page tree's elements and adds a node for each one
 * that enough outline points support. Control runs from DetectRoundMarks, which fills the shared
 * Scan state, through the recursive ScanRoundMarks to the outer and inner searches. Both turn
 * edges into point lists, cut these into arcs, and hand arcs and outline to MarksFromOutline,
 * which groups arcs by circle centre and lets FitCircle accept or reject each group. Scan has to
 * be set first, because FitCircle checks centres against its size and scales by its factor.
 */
#include "round_marks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "element_measures.h"
#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

// Stays zero until DetectRoundMarks runs; with a width of 0 FitCircle turns down every centre, so
// ScanRoundMarks called on its own adds nothing. One shared object means one scan at a time.
struct RoundMarkRun {
  uint8_t** image;
  int width, height, factor;
} Scan{};

struct Point {
  double x, y;
};

// A piece of an edge profile with the circle through its two ends and its middle sample.
struct Arc {
  Point a, b, mid;
  int side;
  // Set by MarksFromOutline for arcs much shorter than the longest one.
  bool ignore;
  double cx, cy, r;
  // Counted in profile samples, both ends included, not in distance along the curve.
  int length;
};

// Solves for the point equally far from all three. For (0,0), (2,2), (4,0) d is -16, which gives
// the centre (2,0) and r = 2.
bool CircleThrough(const Point& p1, const Point& p2, const Point& p3, double* cx, double* cy, double* r) {
  const double d = 2 * (p1.x * (p2.y - p3.y) + p2.x * (p3.y - p1.y) + p3.x * (p1.y - p2.y));
  // d vanishes when the points lie on one line or coincide; the outputs are then left unwritten.
  if (std::fabs(d) < 1e-9) return false;
  const double s1 = p1.x * p1.x + p1.y * p1.y, s2 = p2.x * p2.x + p2.y * p2.y, s3 = p3.x * p3.x + p3.y * p3.y;
  *cx = (s1 * (p2.y - p3.y) + s2 * (p3.y - p1.y) + s3 * (p1.y - p2.y)) / d;
  *cy = (s1 * (p3.x - p2.x) + s2 * (p1.x - p3.x) + s3 * (p2.x - p1.x)) / d;
  *r = std::hypot(p1.x - *cx, p1.y - *cy);
  return true;
}

// Adds the arc over samples a to b, both included. A straight piece has no circle and is dropped,
// and once 16 arcs are held further ones are dropped too.
void AddArc(const std::vector<Point>& pts, int a, int b, int side, std::vector<Arc>& arcs) {
  if (arcs.size() >= 16) return;
  Arc arc{};
  arc.a = pts[static_cast<size_t>(a)];
  arc.b = pts[static_cast<size_t>(b)];
  arc.mid = pts[static_cast<size_t>((a + b) / 2)];
  arc.side = side;
  arc.length = b - a + 1;
  if (CircleThrough(arc.a, arc.mid, arc.b, &arc.cx, &arc.cy, &arc.r)) arcs.push_back(arc);
}

// Arcs of one edge profile. Steps of at most 3 are flat; a change of the
// direction of the larger steps breaks the profile into stretches. A stretch
// longer than 16 is cut into monotone pieces (up to two reversals of at most
// 2 pass); a piece longer than 8 rising at least 20 per 100 is an arc, and a
// long one gives two overlapping arcs.
void ArcsOfProfile(const std::vector<Point>& pts, int side, bool alongX, std::vector<Arc>& arcs) {
  const int n = static_cast<int>(pts.size());
  // The coordinate that varies across the profile: y along a top or bottom edge, x along a left or
  // right one.
  auto value = [&](int i) { return alongX ? pts[static_cast<size_t>(i)].y : pts[static_cast<size_t>(i)].x; };
  auto sign = [](double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); };
  std::vector<int> breaks{0};
  for (int i = 1, dir = 0; i < n; ++i) {
    const double step = value(i) - value(i - 1);
    if (std::fabs(step) <= 3) continue;
    // The sample before the reversing step ends one stretch and starts the next.
    if (dir != 0 && sign(step) != dir) breaks.push_back(i - 1);
    dir = sign(step);
  }
  // An empty profile gives the breaks 0 and -1, a stretch of length 0 that the length test below
  // skips.
  breaks.push_back(n - 1);
  for (size_t k = 0; k + 1 < breaks.size() && arcs.size() < 16; ++k) {
    const int from = breaks[k], to = breaks[k + 1];
    if (to - from + 1 <= 16) continue;
    for (int start = from; start < to && arcs.size() < 16;) {
      int dir = 0, end = start, reversals = 0;
      for (int i = start + 1; i <= to; ++i) {
        const double step = value(i) - value(i - 1);
        const int s = sign(step);
        if (s != 0 && dir != 0 && s != dir) {
          // Only small steps use up the allowance; a tolerated reversal leaves dir as it was, so
          // the piece keeps its main direction.
          if (std::fabs(step) <= 2 && ++reversals <= 2) {
            end = i;
            continue;
          }
          break;
        }
        if (s != 0) dir = s;
        end = i;
      }
      const int len = end - start + 1;
      const double rise = std::fabs(value(end) - value(start));
      if (len > 8 && rise * 100 >= 20.0 * len) {
        // From 16 samples on, and with room for two more arcs, the piece is covered twice. With
        // start 0 and len 30 the arcs are 0 to 20 and 10 to 29; their circles agree on a true
        // round edge, which gives the clustering a pair to find.
        if (len + 9 > 24 && arcs.size() < 14) {
          AddArc(pts, start, start + (len * 2) / 3, side, arcs);
          AddArc(pts, start + len / 3, end, side, arcs);
        } else {
          AddArc(pts, start, end, side, arcs);
        }
      }
      // The next piece shares the end sample; start + 1 guarantees progress when the piece did not
      // grow.
      start = std::max(end, start + 1);
    }
  }
}

// Algebraic circle fit to the outline points near (cx, cy, r); false when it
// does not hold.
bool RefineCircle(const std::vector<Point>& outline, double* pcx, double* pcy, double* pr) {
  double cx = *pcx, cy = *pcy, r = *pr;
  bool fitted = false;
  // Each pass selects the points again around the circle just found, so a rough start can settle.
  // If a later pass fails, the last good circle is kept.
  for (int pass = 0; pass < 3; ++pass) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sz = 0, sxz = 0, syz = 0;
    int m = 0;
    for (const Point& p : outline) {
      // Points further from the current circle than 35 percent of its radius, such as a digit
      // inside the ring, do not pull on the fit.
      if (std::fabs(std::hypot(p.x - cx, p.y - cy) - r) > 0.35 * r) continue;
      const double z = p.x * p.x + p.y * p.y;
      sx += p.x;
      sy += p.y;
      sxx += p.x * p.x;
      syy += p.y * p.y;
      sxy += p.x * p.y;
      sz += z;
      sxz += p.x * z;
      syz += p.y * z;
      ++m;
    }
    if (m < 5) break;
    // Normal equations of x^2 + y^2 + D x + E y + F = 0.
    double g[3][4] = {{sxx, sxy, sx, -sxz}, {sxy, syy, sy, -syz}, {sx, sy, static_cast<double>(m), -sz}};
    bool ok = true;
    // Gauss-Jordan elimination with row pivoting. Clearing the column above and below the pivot
    // leaves a diagonal matrix, so each unknown is one division afterwards.
    for (int col = 0; col < 3 && ok; ++col) {
      int piv = col;
      for (int row = col + 1; row < 3; ++row)
        if (std::fabs(g[row][col]) > std::fabs(g[piv][col])) piv = row;
      if (std::fabs(g[piv][col]) < 1e-9) {
        ok = false;
        break;
      }
      for (int k = 0; k < 4; ++k) std::swap(g[col][k], g[piv][k]);
      for (int row = 0; row < 3; ++row) {
        if (row == col) continue;
        const double f = g[row][col] / g[col][col];
        for (int k = col; k < 4; ++k) g[row][k] -= f * g[col][k];
      }
    }
    if (!ok) break;
    const double D = g[0][3] / g[0][0], E = g[1][3] / g[1][1], F = g[2][3] / g[2][2];
    // Completing the square gives the centre (-D/2, -E/2). D = -20, E = -40, F = 400 yield the
    // centre (10, 20) and rr = 100 + 400 - 400 = 100, so r is 10.
    const double nx = -D / 2, ny = -E / 2, rr = nx * nx + ny * ny - F;
    if (rr <= 0) break;
    cx = nx;
    cy = ny;
    r = std::sqrt(rr);
    fitted = true;
  }
  if (!fitted) return false;
  *pcx = cx;
  *pcy = cy;
  *pr = r;
  return true;
}

// Radius from which an estimate is refined by a fit to the outline.
constexpr double kLargeRadius = 10;

// Returns the score of the mark it inserted under parent, or 0 when the group is rejected and the
// tree stays unchanged.
int FitCircle(ComponentNode* parent, const std::vector<Arc>& arcs, const std::vector<int>& members,
              const std::vector<Point>& outline) {
  std::vector<int> live;
  for (int i : members)
    if (!arcs[static_cast<size_t>(i)].ignore) live.push_back(i);
  // Also ensures at least one cluster below, so that counts is not empty when its largest entry is
  // read.
  if (live.empty()) return 0;
  double cx = 0, cy = 0, r = 0;
  bool estimated = false;
  // The arcs' own circles, clustered again more tightly: the largest group of
  // at least two agreeing arcs gives the estimate.
  {
    std::vector<double> xs, ys;
    for (int i : live) {
      xs.push_back(arcs[static_cast<size_t>(i)].cx);
      ys.push_back(arcs[static_cast<size_t>(i)].cy);
    }
    std::vector<int> membership(live.size());
    // The limit is a squared distance: centres have to lie less than 11 pixels from a cluster's
    // mean, against about 19 in MarksFromOutline.
    const int nc = ClusterPoints(xs.data(), ys.data(), static_cast<int>(live.size()), 121, membership.data());
    std::vector<int> counts(static_cast<size_t>(nc), 0);
    for (int m : membership) ++counts[static_cast<size_t>(m)];
    const int pick = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    if (counts[static_cast<size_t>(pick)] >= 2) {
      int n = 0;
      for (size_t k = 0; k < live.size(); ++k) {
        if (membership[k] != pick) continue;
        const Arc& a = arcs[static_cast<size_t>(live[k])];
        cx += a.cx;
        cy += a.cy;
        r += a.r;
        ++n;
      }
      cx /= n;
      cy /= n;
      r /= n;
      estimated = true;
    }
  }
  if (estimated && r > kLargeRadius) estimated = RefineCircle(outline, &cx, &cy, &r);
  // Reached when no two arcs agree closely or the refinement fails; the plain mean over all live
  // arcs then stands in and still has to pass the checks below.
  if (!estimated) {
    cx = cy = r = 0;
    for (int i : live) {
      const Arc& a = arcs[static_cast<size_t>(i)];
      cx += a.cx;
      cy += a.cy;
      r += a.r;
    }
    const double n = static_cast<double>(live.size());
    cx /= n;
    cy /= n;
    r /= n;
  }
  // Keeps icx and icy inside the scan, which the coordinate map lookups further down depend on.
  if (cx < 0 || cy < 0 || cx >= Scan.width || cy >= Scan.height) return 0;
  if (!(r > 7.5 && r < 75)) return 0;
  int covered = 0;
  for (const Point& p : outline)
    if (std::fabs(std::hypot(p.x - cx, p.y - cy) - r) <= 1.5) ++covered;
  // Outline points within 1.5 pixels of the circle, per 100 of radius. For r = 20, 19 points score
  // 95 and fail while 20 score 100 and pass; a complete ring, seen by all four profiles, comes to
  // about 800.
  const int score = static_cast<int>(covered * 100 / r);
  if (score < 100) return 0;
  const int k = std::max(1, Scan.factor);
  const int icx = static_cast<int>(cx), icy = static_cast<int>(cy);
  const CoordinateMaps& m = CurrentRun.maps;
  ComponentNode* node = AllocComponentNodes(1);
  node->left = static_cast<int16_t>(std::max(0.0, cx - r));
  node->right = static_cast<int16_t>(std::min<double>(Scan.width - 1, cx + r));
  node->top = static_cast<int16_t>(std::max(0.0, cy - r));
  node->bottom = static_cast<int16_t>(std::min<double>(Scan.height - 1, cy + r));
  // The mark stays inside its parent's box: inserting it must not grow a
  // parent whose run tables cover that box's rows and no more.
  if (parent->left <= parent->right && parent->top <= parent->bottom) {
    // The enclosing test on the parent's box matters because std::clamp needs its lower bound not
    // to exceed the upper. The clamp comes before SetWidthHeight so the measures follow the final
    // box.
    node->left = std::clamp(node->left, parent->left, parent->right);
    node->right = std::clamp(node->right, parent->left, parent->right);
    node->top = std::clamp(node->top, parent->top, parent->bottom);
    node->bottom = std::clamp(node->bottom, parent->top, parent->bottom);
  }
  SetWidthHeight(node);
  // Maps the centre back to coordinates before reduction: the middle of the source columns if maps
  // exist, else the middle of the k-wide cell. With k = 3, column 10 becomes 31.
  node->startX = m.colFirst ? static_cast<int16_t>((m.colFirst[icx] + m.colLast[icx]) / 2)
                            : static_cast<int16_t>(icx * k + k / 2);
  node->startY = m.rowFirst ? static_cast<int16_t>((m.rowFirst[icy] + m.rowLast[icy]) / 2)
                            : static_cast<int16_t>(icy * k + k / 2);
  // On a round mark listIndex carries the score, capped to fit 16 bits, and passMark below carries
  // the scaled radius: r = 12.7 with k = 2 gives 25.
  node->listIndex = static_cast<int16_t>(std::min(score, 32767));
  node->passMark = static_cast<int16_t>(static_cast<int>(r) * k + k / 2);
  node->flags |= kNodeRoundMark;
  // Inserted in order, not appended: every later reader relies on the sorted child list.
  InsertNodeSorted(1, node, parent);
  return score;
}

// Returns the number of marks inserted. *best is only raised, so the caller must initialise it.
int MarksFromOutline(ComponentNode* parent, std::vector<Arc>& arcs, const std::vector<Point>& outline, int* best) {
  if (arcs.empty()) return 0;
  int longest = 0, sum = 0;
  for (const Arc& a : arcs) {
    longest = std::max(longest, a.length);
    sum += a.length;
  }
  const int mean = sum / static_cast<int>(arcs.size());
  // With a longest arc of 40, arcs under 10 samples are left out. The longest arc itself remains,
  // so kept cannot end up empty.
  if (arcs.size() > 2 && mean < longest)
    for (Arc& a : arcs) a.ignore = a.length < longest / 4;
  // Only the arcs kept take part in the clustering.
  std::vector<int> kept;
  std::vector<double> xs, ys;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (arcs[i].ignore) continue;
    kept.push_back(static_cast<int>(i));
    xs.push_back(arcs[i].cx);
    ys.push_back(arcs[i].cy);
  }
  std::vector<int> membership(kept.size());
  const int nc = ClusterPoints(xs.data(), ys.data(), static_cast<int>(kept.size()), 360, membership.data());
  std::vector<std::vector<int>> clusters(static_cast<size_t>(nc));
  for (size_t i = 0; i < kept.size(); ++i) clusters[static_cast<size_t>(membership[i])].push_back(kept[i]);
  bool allSingle = true;
  for (const auto& c : clusters) allSingle = allSingle && c.size() <= 1;
  // Once any two arcs agree, lone arcs count as noise; if none agree, each arc may try alone.
  // Cluster sizes 3, 1, 2 try the 3 and then the 2, while sizes 1, 1 try both.
  const size_t need = allSingle ? 1 : 2;
  int found = 0;
  for (;;) {
    size_t pick = clusters.size();
    for (size_t i = 0; i < clusters.size(); ++i)
      if (clusters[i].size() >= need && (pick == clusters.size() || clusters[i].size() > clusters[pick].size())) pick = i;
    if (pick == clusters.size()) break;
    const int score = FitCircle(parent, arcs, clusters[pick], outline);
    if (score > 0) {
      ++found;
      *best = std::max(*best, score);
    }
    // Emptied whether or not a mark resulted; otherwise the same cluster would be picked for ever.
    clusters[pick].clear();
  }
  return found;
}

}  // namespace

// One greedy pass: each point joins the nearest mean closer than limit, a squared distance, or
// opens a new cluster. The result depends on input order. With limit 121 on a line, 0, 10, 12 form
// one cluster (the mean moves to 5, then 7.33), but 12, 10, 0 form two, since 0 is exactly 11 from
// the mean 11. membership needs room for n entries; n = 0 returns 0.
int ClusterPoints(const double* xs, const double* ys, int n, double limit, int* membership) {
  std::vector<double> mx, my;
  std::vector<int> count;
  for (int i = 0; i < n; ++i) {
    int best = -1;
    double bestD = limit;
    for (size_t c = 0; c < mx.size(); ++c) {
      const double d = (xs[i] - mx[c]) * (xs[i] - mx[c]) + (ys[i] - my[c]) * (ys[i] - my[c]);
      if (d < bestD) {
        bestD = d;
        best = static_cast<int>(c);
      }
    }
    if (best < 0) {
      mx.push_back(xs[i]);
      my.push_back(ys[i]);
      count.push_back(1);
      membership[i] = static_cast<int>(mx.size()) - 1;
    } else {
      const size_t c = static_cast<size_t>(best);
      ++count[c];
      mx[c] += (xs[i] - mx[c]) / count[c];
      my[c] += (ys[i] - my[c]) / count[c];
      membership[i] = best;
    }
  }
  return static_cast<int>(mx.size());
}

// Searches the outer edges of e and inserts any marks under parent, not under e. Returns their
// number and leaves the highest score in *best.
int FindRoundMarks(ComponentNode* e, ComponentNode* parent, int* best) {
  const LayoutParams& p = Params();
  *best = 0;
  if ((e->flags & kNodeFramedMember) &&
      (e->type == kTypeTextRegion || e->type == kTypeTable || e->type == kTypeFrame))
    return 0;
  if (e->type == kTypeFrame && (e->width > p.L1 || e->height > p.L1)) return 0;
  if (!e->runStarts) return 0;
  if (!(e->flags & kNodeRunsNormalised) && e->width <= p.L1 / 4) return 0;
  NormalizeRuns(e);
  ComputeElementProfiles(e);
  std::vector<Point> left, right, top, bottom, outline;
  for (int r = 0; r < e->height; ++r) {
    // Rows without runs have no edge and are left out, so neighbouring samples may come from rows
    // further apart.
    if (RowRunCount(e, r) == 0) continue;
    left.push_back({static_cast<double>(FirstRunStart(e, r)), static_cast<double>(e->top + r)});
    right.push_back({static_cast<double>(LastRunEnd(e, r)), static_cast<double>(e->top + r)});
  }
  // Without a top profile both lists stay empty and simply yield no arcs.
  for (int c = 0; e->topProfile && c < e->width; ++c) {
    top.push_back({static_cast<double>(e->left + c), static_cast<double>(e->topProfile[c])});
    bottom.push_back({static_cast<double>(e->left + c), static_cast<double>(e->bottomProfile[c])});
  }
  std::vector<Arc> arcs;
  // The four sides fill one list of at most 16 arcs, so the order decides which sides are served
  // first.
  ArcsOfProfile(left, 0, false, arcs);
  ArcsOfProfile(top, 1, true, arcs);
  ArcsOfProfile(right, 2, false, arcs);
  ArcsOfProfile(bottom, 3, true, arcs);
  for (const auto* v : {&left, &top, &right, &bottom}) outline.insert(outline.end(), v->begin(), v->end());
  return MarksFromOutline(parent, arcs, outline, best);
}

// Same search along the white regions enclosed by e, which finds the inner edge of a ring. Arcs of
// all regions go into one list, so pieces of a ring split by its content can still be grouped.
int FindInnerRoundMarks(ComponentNode* e, ComponentNode* parent) {
  std::vector<Arc> arcs;
  std::vector<Point> outline;
  const bool all = (e->flags & kNodeNoBorderPieces) != 0;
  auto profiles = [&](InnerRegion* r) {
    if (!r->runStarts) return;
    NormalizeRuns(r);
    // Ink right of the white is the ring's left side, ink left of it the right side.
    std::vector<Point> lp, rp;
    for (int row = 0; row < r->height; ++row) {
      // Entry 0 of a row is its run count; the runs themselves start at index 1.
      const int n = r->runStarts[row][0];
      if (n == 0) continue;
      lp.push_back({static_cast<double>(r->runEnds[row][n] + 1), static_cast<double>(r->top + row)});
      rp.push_back({static_cast<double>(r->runStarts[row][1] - 1), static_cast<double>(r->top + row)});
    }
    ArcsOfProfile(lp, 0, false, arcs);
    ArcsOfProfile(rp, 2, false, arcs);
    outline.insert(outline.end(), lp.begin(), lp.end());
    outline.insert(outline.end(), rp.begin(), rp.end());
  };
  for (InnerRegion* r = e->memberHead; r; r = r->next) {
    if (all) {
      profiles(r);
      continue;
    }
    const int w2 = r->right2 - r->left2 + 1, h2 = r->bottom2 - r->top2 + 1;
    // Unless the flag admits all regions, one has to span at least a quarter of e both ways: for a
    // width of 100, at least 25.
    if (w2 * 4 < e->width || h2 * 4 < e->height) continue;
    if (r->subCount > 0 && r->subRegions) {
      for (int i = 0; i < r->subCount; ++i)
        if (r->subRegions[i]) profiles(r->subRegions[i]);
    } else {
      profiles(r);
    }
  }
  int best = 0;
  return MarksFromOutline(parent, arcs, outline, &best);
}

// Works on copies of both lists because FitCircle inserts new nodes under node during the walk.
// Children are only searched; subs are also descended into.
void ScanRoundMarks(ComponentNode* node) {
  std::vector<ComponentNode*> children, subs;
  for (ComponentNode* c = node->childHead; c; c = c->next) children.push_back(c);
  for (ComponentNode* s = node->subHead; s; s = s->next) subs.push_back(s);
  for (ComponentNode* c : children) {
    if (c->flags & (kNodeHasSubBlocks | kNodeRoundMark)) continue;
    int best = 0;
    FindRoundMarks(c, node, &best);
  }
  for (ComponentNode* s : subs) {
    if (s->flags & kNodeHasSubBlocks) continue;
    int best = 0;
    const int n = FindRoundMarks(s, node, &best);
    // A table gets the inner search only if its outer edges gave no mark or just a weak one.
    if ((s->flags & kNodeCellStats) || (s->type == kTypeTable && (n == 0 || best < 200))) FindInnerRoundMarks(s, node);
    ScanRoundMarks(s);
  }
}

void DetectRoundMarks(ComponentNode* page, uint8_t** image, int width, int height, int factor) {
  Scan = RoundMarkRun{image, width, height, factor};
  ScanRoundMarks(page);
}

}  // namespace orientocr::layout
