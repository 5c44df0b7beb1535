#include "framed_boxes.h"

#include <algorithm>
#include <vector>

#include "pass_helpers.h"
#include "projection_cut.h"
#include "table_test.h"

namespace orientocr::layout {

namespace {

using Cluster = std::vector<InnerRegion*>;

bool ShareColumns(const InnerRegion* a, const InnerRegion* b) { return b->left2 <= a->right2 && a->left2 <= b->right2; }
bool ShareRows(const InnerRegion* a, const InnerRegion* b) { return b->top2 <= a->bottom2 && a->top2 <= b->bottom2; }

// Joins clusters whose first regions pass the pair test; answers 1 when more than one is left.
int ClusterCandidates(std::vector<Cluster>& clusters, int (*test)(const InnerRegion*, const InnerRegion*),
                      const ComponentNode* block) {
  const LayoutParams& p = Params();
  if (HasOption(kOptAlternativeBranches) && block->width < p.L1 / 2 && block->height < p.L1 / 2) return 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < clusters.size(); ++i) {
      for (size_t j = i + 1; j < clusters.size();) {
        InnerRegion* a = clusters[i][0];
        InnerRegion* b = clusters[j][0];
        if (test(a, b)) {
          a->left2 = std::min(a->left2, b->left2);
          a->right2 = std::max(a->right2, b->right2);
          a->top2 = std::min(a->top2, b->top2);
          a->bottom2 = std::max(a->bottom2, b->bottom2);
          clusters[i].insert(clusters[i].end(), clusters[j].begin(), clusters[j].end());
          clusters.erase(clusters.begin() + static_cast<long>(j));
          changed = true;
        } else {
          ++j;
        }
      }
    }
  }
  return clusters.size() > 1 ? 1 : 0;
}

int RequiredMembers() { return HasOption(kOptExtraGridTests | kOptAlternativeBranches) ? 1 : 4; }

ComponentNode* CandidateOf(ComponentNode* B, const Cluster& regions) {
  ComponentNode* c = AllocComponentNodes(1);
  *c = *B;
  c->next = c->prev = nullptr;
  c->childHead = c->childTail = c->subHead = c->subTail = nullptr;
  c->childCount = 0;
  c->buckets = nullptr;
  c->borderHead = c->borderTail = nullptr;
  c->memberHead = c->memberTail = nullptr;
  for (InnerRegion* r : regions) {
    InnerRegion* s = LayoutAllocTopArray<InnerRegion>(1);
    *s = *r;
    s->prev = c->memberTail;
    s->next = nullptr;
    if (c->memberTail) {
      c->memberTail->next = s;
    } else {
      c->memberHead = s;
    }
    c->memberTail = s;
  }
  c->cellCount = static_cast<int16_t>(regions.size());
  return c;
}

void SetSecondBox(InnerRegion* r, const FrameLimit& f) {
  r->left2 = static_cast<int16_t>(f.left);
  r->right2 = static_cast<int16_t>(f.right);
  r->top2 = static_cast<int16_t>(f.top);
  r->bottom2 = static_cast<int16_t>(f.bottom);
}

// Keeps a later cluster's outer limit o off an accepted box, on the side
// of the box away from the cluster's first region r.
void TrimOuterLimit(const ComponentNode* box, const InnerRegion* r, InnerRegion* o) {
  if (box->left <= o->right2 && box->right >= o->left2) {
    if (box->bottom >= o->top2 && box->bottom < r->top2) o->top2 = static_cast<int16_t>(box->bottom + 1);
    if (box->top <= o->bottom2 && box->top > r->bottom2) o->bottom2 = static_cast<int16_t>(box->top - 1);
  }
  if (box->top <= o->bottom2 && box->bottom >= o->top2) {
    if (box->right >= o->left2 && box->right < r->left2) o->left2 = static_cast<int16_t>(box->right + 1);
    if (box->left <= o->right2 && box->left > r->right2) o->right2 = static_cast<int16_t>(box->left - 1);
  }
}

// One side of a frame. Lines across the stroke are rows for the top and
// bottom sides and columns for the left and right ones; positions along the
// side are the other coordinate.
struct Side {
  bool rows;         // lines across the stroke are rows
  int start, step;   // first line of the walk (the frame limit) and its direction
  int limit;         // last line the walk may reach
  int clipLo, clipHi;  // the frame limit's extent along the side, within the block
};

// A straight piece of a side's stroke: first and last position along the
// side, the stroke's outer line and the first line past it (its inner edge).
// A piece whose lines hold no stroke has outer -1.
struct SidePiece {
  int first, last, outer, inner;
};

bool InkAt(const OwnInk& ink, const Side& s, int line, int pos) { return s.rows ? ink(pos, line) : ink(line, pos); }

// Ink share (percent) of one line across the positions [from, to].
int LineShare(const OwnInk& ink, const Side& s, int line, int from, int to) {
  int k = 0;
  for (int t = from; t <= to; ++t) k += InkAt(ink, s, line, t) ? 1 : 0;
  return k * 100 / (to - from + 1);
}

// The stroke over the positions [from, to], walked inwards from line
// `at`: lines before the stroke are passed over (unless `ownStart`: the
// stroke begins at `at`), the first line below 25 % ink is the inner edge;
// a walk that reaches its limit takes the first line below 90 % when that
// lies more than L6 inside the stroke's start, else the limit.
void WalkStroke(const OwnInk& ink, const Side& s, int at, bool ownStart, int from, int to, int* outer,
                int* inner) {
  const int L6 = Params().L6;
  *outer = *inner = -1;
  const auto past = [&](int k) { return s.step > 0 ? k > s.limit : k < s.limit; };
  if (!ownStart)
    while (!past(at) && LineShare(ink, s, at, from, to) < 25) at += s.step;
  if (past(at) || LineShare(ink, s, at, from, to) < 25) return;
  *outer = at;
  int below90 = -1;
  for (; !past(at); at += s.step) {
    const int share = LineShare(ink, s, at, from, to);
    if (share < 25) {
      *inner = at;
      return;
    }
    if (below90 < 0 && share < 90) below90 = at;
  }
  *inner = (below90 >= 0 && std::abs(below90 - *outer) > L6) ? below90 : s.limit;
}

// A piece is measured over its span widened by 2 x L24 at each end, within
// the block, from its own stroke's outer line when it has one. A stroke too
// slight to hold a quarter of that span is no stroke at this scale: the
// walk then starts at the frame limit like that of a piece without stroke.
void ExaminePiece(const OwnInk& ink, const Side& s, SidePiece& piece) {
  const int w = 2 * Params().L24;
  const int from = std::max(piece.first - w, s.clipLo), to = std::min(piece.last + w, s.clipHi);
  if (piece.outer >= 0) {
    int outer = -1, inner = -1;
    WalkStroke(ink, s, piece.outer, true, from, to, &outer, &inner);
    if (outer >= 0) {
      piece.outer = outer;
      piece.inner = inner;
      return;
    }
  }
  WalkStroke(ink, s, s.start, false, from, to, &piece.outer, &piece.inner);
}

bool SamePlace(const SidePiece& a, const SidePiece& b) {
  if (a.outer < 0 || b.outer < 0) return a.outer < 0 && b.outer < 0;
  return std::abs(a.inner - b.inner) <= Params().L24;
}

// The straight pieces of one side over the positions [from, to]. Line by
// line the stroke's inner edge starts a new piece where it moves by more
// than L24 from its neighbour, and is placed by the middle of its lines. A
// piece that lies off the side's line (that of the longest piece) is measured
// over its widened span, so a ruling meeting the side or a short mark on
// it falls back onto the line. One short piece more than L6 off the line
// takes its neighbour's place. Empty when the side is not one straight
// line.
std::vector<SidePiece> SidePieces(const OwnInk& ink, const Side& s, int from, int to) {
  const LayoutParams& p = Params();
  std::vector<SidePiece> pieces;
  if (to < from) return pieces;
  std::vector<int> outers, inners;
  const auto close = [&]() {
    if (outers.empty()) return;
    std::sort(outers.begin(), outers.end());
    std::sort(inners.begin(), inners.end());
    pieces.back().outer = outers[outers.size() / 2];
    pieces.back().inner = inners[inners.size() / 2];
    outers.clear();
    inners.clear();
  };
  SidePiece last{0, 0, -1, -1};
  const int half = p.L24 / 2;
  for (int t = from; t <= to; ++t) {
    SidePiece here{t, t, -1, -1};
    // Each position's ink shares are taken over an L24-wide window around it.
    WalkStroke(ink, s, s.start, false, std::max(t - half, from), std::min(t + half, to), &here.outer, &here.inner);
    if (t > from && SamePlace(last, here)) {
      pieces.back().last = t;
    } else {
      close();
      pieces.push_back(here);
    }
    if (here.outer >= 0) {
      outers.push_back(here.outer);
      inners.push_back(here.inner);
    }
    last = here;
  }
  close();
  size_t main = 0;
  for (size_t i = 1; i < pieces.size(); ++i)
    if (pieces[i].outer >= 0 &&
        (pieces[main].outer < 0 || pieces[i].last - pieces[i].first > pieces[main].last - pieces[main].first))
      main = i;
  if (pieces[main].outer < 0) return {};
  const int line = pieces[main].inner;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == main) continue;
    if (pieces[i].outer >= 0 && std::abs(pieces[i].inner - line) <= p.L24) continue;
    ExaminePiece(ink, s, pieces[i]);
  }
  for (size_t i = 1; i < pieces.size();) {
    if (SamePlace(pieces[i - 1], pieces[i])) {
      const bool keepLater = pieces[i].last - pieces[i].first > pieces[i - 1].last - pieces[i - 1].first;
      pieces[i - 1].last = pieces[i].last;
      if (keepLater) {
        pieces[i - 1].outer = pieces[i].outer;
        pieces[i - 1].inner = pieces[i].inner;
      }
      pieces.erase(pieces.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  std::vector<size_t> outliers;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i].outer >= 0 && pieces[i].last - pieces[i].first + 1 <= p.L6 && std::abs(pieces[i].inner - line) > p.L6)
      outliers.push_back(i);
  if (outliers.size() == 1 && pieces.size() > 1) {
    SidePiece& o = pieces[outliers[0]];
    const SidePiece& nb = pieces[outliers[0] > 0 ? outliers[0] - 1 : outliers[0] + 1];
    if (nb.outer >= 0 && std::abs(o.inner - nb.inner) > p.L6 / 2) {
      o.outer = nb.outer;
      o.inner = nb.inner;
    }
  }
  // Straight: every piece that holds stroke lies on the side's line. Lines
  // without stroke stay uncovered and fail the closing test.
  for (const SidePiece& piece : pieces)
    if (piece.outer >= 0 && std::abs(piece.inner - line) > p.L24) return {};
  return pieces;
}

}  // namespace

int JoinNeighbourClusters(std::vector<std::vector<InnerRegion*>>& clusters) {
  const LayoutParams& p = Params();
  int joins = 0;
  auto neighbours = [&](const InnerRegion* a, const InnerRegion* b) {
    const int ah = a->bottom2 - a->top2 + 1, bh = b->bottom2 - b->top2 + 1;
    const int aw = a->right2 - a->left2 + 1, bw = b->right2 - b->left2 + 1;
    const int hgap = std::max(b->left2 - a->right2, a->left2 - b->right2) - 1;
    const int vgap = std::max(b->top2 - a->bottom2, a->top2 - b->bottom2) - 1;
    if (ah < p.L1 && bh < p.L1 && hgap < p.L3 && std::abs(a->top2 - b->top2) <= p.L24 &&
        std::abs(a->bottom2 - b->bottom2) <= p.L24)
      return true;
    return aw < p.L1 && bw < p.L1 && vgap < p.L3 && std::abs(a->left2 - b->left2) <= p.L24;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < clusters.size(); ++i) {
      for (size_t j = i + 1; j < clusters.size();) {
        InnerRegion* a = clusters[i][0];
        InnerRegion* b = clusters[j][0];
        if (!neighbours(a, b)) {
          ++j;
          continue;
        }
        a->left2 = std::min(a->left2, b->left2);
        a->right2 = std::max(a->right2, b->right2);
        a->top2 = std::min(a->top2, b->top2);
        a->bottom2 = std::max(a->bottom2, b->bottom2);
        clusters[i].insert(clusters[i].end(), clusters[j].begin(), clusters[j].end());
        clusters.erase(clusters.begin() + static_cast<long>(j));
        changed = true;
        ++joins;
      }
    }
  }
  return joins;
}

int MembersNear(const InnerRegion* a, const InnerRegion* b) {
  const int g = Params().L24 < 4 ? 3 : Params().L24;
  return (a->left2 <= b->right2 + g && b->left2 - g <= a->right2 && a->top2 <= b->bottom2 + g &&
          b->top2 - g <= a->bottom2)
             ? 1
             : 0;
}

int MembersAligned(const InnerRegion* a, const InnerRegion* b) {
  const int L24 = Params().L24;
  const int aw = a->right2 - a->left2 + 1, bw = b->right2 - b->left2 + 1;
  const int ah = a->bottom2 - a->top2 + 1, bh = b->bottom2 - b->top2 + 1;
  if (ShareColumns(a, b)) {
    const int gap = std::max(b->top2 - a->bottom2, a->top2 - b->bottom2) - 1;
    const int s = std::min(a->right2, b->right2) - std::max(a->left2, b->left2) + 1;
    return (gap >= 1 && gap <= 2 * L24 && 100 * s > 80 * aw && 100 * s > bw) ? 1 : 0;
  }
  if (ShareRows(a, b)) {
    const int gap = std::max(b->left2 - a->right2, a->left2 - b->right2) - 1;
    const int s = std::min(a->bottom2, b->bottom2) - std::max(a->top2, b->top2) + 1;
    return (gap >= 1 && gap <= 2 * L24 && 100 * s > 80 * ah && 100 * s > bh) ? 1 : 0;
  }
  return 0;
}

int IsLargeEnoughCell(const InnerRegion* r) {
  const LayoutParams& p = Params();
  const int need = HasOption(kOptAlternativeBranches) ? p.L6 : p.L3;
  return (r->bottom2 - r->top2 + 1 >= need && r->right2 - r->left2 + 1 >= need) ? 1 : 0;
}

void ResetSecondBoxes(ComponentNode* block) {
  for (InnerRegion* r = block->memberHead; r; r = r->next) {
    r->left2 = r->left;
    r->right2 = r->right;
    r->top2 = r->top;
    r->bottom2 = r->bottom;
  }
}

int CheckFramedBox(ComponentNode* C, ComponentNode* B, RowEdgeLists edges, const FrameLimit& F) {
  // Whatever happens, the rows of the block's box leave with empty edge lists.
  struct ClearRows {
    RowEdgeLists edges;
    int top, bottom;
    bool temp = false;
    ~ClearRows() {
      ClearEdgeRows(edges, top, bottom);
      if (temp) LayoutEndTemp();
    }
  } clear{edges, B->top, B->bottom};
  if (!C->memberHead || C->cellCount < RequiredMembers()) return 0;
  // The snapshots carry the clustering's bookkeeping: the union of the
  // cluster in its first region's second box. The sweeps would join every
  // region into that union, so the grid test sees the regions' own boxes.
  ResetSecondBoxes(C);
  const bool grid = HasOption(kOptAlternativeBranches) || CountTableGridLines(C);
  ExpandInnerSubRegions(C);
  ResetSecondBoxes(C);
  if (!grid) return 0;
  NormalizeRuns(C);
  // The stroke is looked for inside the limit, within the block.
  const int l = std::max<int>(F.left, B->left), r = std::min<int>(F.right, B->right);
  const int t = std::max<int>(F.top, B->top), b = std::min<int>(F.bottom, B->bottom);
  if (l > r || t > b) return 0;
  const OwnInk ink(C, B, l, t, r, b);
  const int midRow = (t + b) / 2, midCol = (l + r) / 2;
  const Side top{true, t, 1, midRow, l, r}, bottom{true, b, -1, midRow, l, r};
  const Side left{false, l, 1, midCol, t, b}, right{false, r, -1, midCol, t, b};
  // The whole sides first: their inner edges bound the spans of the others.
  SidePiece whole[4];
  const Side* sides[4] = {&top, &bottom, &left, &right};
  for (int i = 0; i < 4; ++i) {
    whole[i] = SidePiece{sides[i]->clipLo, sides[i]->clipHi, -1, -1};
    WalkStroke(ink, *sides[i], sides[i]->start, false, whole[i].first, whole[i].last, &whole[i].outer, &whole[i].inner);
    if (whole[i].outer < 0) return 0;
  }
  const int innerTop = whole[0].inner, innerBottom = whole[1].inner;
  const int innerLeft = whole[2].inner, innerRight = whole[3].inner;
  if (innerTop > innerBottom || innerLeft > innerRight) return 0;
  std::vector<SidePiece> up = SidePieces(ink, top, innerLeft, innerRight);
  std::vector<SidePiece> down = SidePieces(ink, bottom, innerLeft, innerRight);
  std::vector<SidePiece> west = SidePieces(ink, left, innerTop, innerBottom);
  std::vector<SidePiece> east = SidePieces(ink, right, innerTop, innerBottom);
  if (up.empty() || down.empty() || west.empty() || east.empty()) return 0;
  // Corners: the end pieces of a side reach the outer line of the sides
  // next to it.
  const auto outerMost = [](const std::vector<SidePiece>& v, bool least) {
    int best = -1;
    for (const SidePiece& piece : v)
      if (piece.outer >= 0 && (best < 0 || (least ? piece.outer < best : piece.outer > best))) best = piece.outer;
    return best;
  };
  const int topLine = outerMost(up, true), bottomLine = outerMost(down, false);
  const int leftLine = outerMost(west, true), rightLine = outerMost(east, false);
  for (std::vector<SidePiece>* v : {&west, &east}) {
    v->front().first = std::min(v->front().first, topLine);
    v->back().last = std::max(v->back().last, bottomLine);
  }
  for (std::vector<SidePiece>* v : {&up, &down}) {
    v->front().first = std::min(v->front().first, leftLine);
    v->back().last = std::max(v->back().last, rightLine);
  }
  // Closing: every row of the frame's extent gets its limits from the
  // pieces covering it, pushed onto its edge lists, and needs an inner edge
  // on both sides.
  LayoutBeginTemp();
  clear.temp = true;
  int lo = INT16_MAX, hi = INT16_MIN;
  for (int y = topLine; y <= bottomLine; ++y) {
    int from = INT16_MAX, to = INT16_MIN;
    bool westEdge = false, eastEdge = false;
    for (const SidePiece& piece : west)
      if (piece.outer >= 0 && piece.first <= y && y <= piece.last) {
        westEdge = true;
        from = std::min(from, piece.outer);
        to = std::max(to, piece.inner - 1);
      }
    for (const SidePiece& piece : east)
      if (piece.outer >= 0 && piece.first <= y && y <= piece.last) {
        eastEdge = true;
        from = std::min(from, piece.inner + 1);
        to = std::max(to, piece.outer);
      }
    for (const SidePiece& piece : up)
      if (piece.outer >= 0 && piece.outer <= y && y < piece.inner) {
        from = std::min(from, piece.first);
        to = std::max(to, piece.last);
      }
    for (const SidePiece& piece : down)
      if (piece.outer >= 0 && piece.inner < y && y <= piece.outer) {
        from = std::min(from, piece.first);
        to = std::max(to, piece.last);
      }
    if (!westEdge || !eastEdge || from > to) return 0;
    // The row keeps the block's own outline between the limits: a limit
    // placed by a straightened side may lie off the ink, and a run must not
    // start on white outside the block.
    bool any = false;
    for (const auto& run : RunsOfRow(C, y - C->top)) {
      if (run.second < from || run.first > to) continue;
      const int s = std::max<int>(run.first, from), e = std::min<int>(run.second, to);
      PushEdgePoint(s, y, kCodeStart, edges);
      PushEdgePoint(e, y, kCodeEnd, edges);
      lo = std::min(lo, s);
      hi = std::max(hi, e);
      any = true;
    }
    if (!any) return 0;
  }
  // The outline is rebuilt from the rows' edge lists.
  C->top = static_cast<int16_t>(topLine);
  C->bottom = static_cast<int16_t>(bottomLine);
  C->left = static_cast<int16_t>(lo);
  C->right = static_cast<int16_t>(hi);
  SetWidthHeight(C);
  BuildRunTablesFromEdges(&C->runStarts, &C->runEnds, C->height, edges + C->top);
  SetRunRows(C, C->height);
  C->flags &= static_cast<uint16_t>(~kNodeRunsNormalised);
  NormalizeRuns(C);
  DropProfiles(C);
  return 1;
}

int DetectFramedBoxes(ComponentNode* B, ComponentNode* G, uint8_t** image, RowEdgeLists edges, LongRunTable* table) {
  if (B->flags & kNodeFramedMember) {
    if (!HasOption(kOptTableCellRegroup)) B->flags &= static_cast<uint16_t>(~kNodeFramedMember);
    return 0;
  }
  if (!B->memberHead || B->cellCount < RequiredMembers()) return 0;
  std::vector<InnerRegion*> order;
  for (InnerRegion* r = B->memberHead; r; r = r->next) order.push_back(r);
  std::stable_sort(order.begin(), order.end(), [](const InnerRegion* a, const InnerRegion* b) { return a->top2 < b->top2; });
  std::vector<Cluster> clusters;
  for (InnerRegion* r : order) clusters.push_back({r});
  bool several = ClusterCandidates(clusters, MembersNear, B) && ClusterCandidates(clusters, MembersAligned, B);
  auto accept = [&](ComponentNode* cand) {
    cand->flags |= kNodeFramedMember;
    if (B->flags & kNodeOwnCopy) cand->flags = static_cast<uint16_t>((cand->flags & ~kNodeOwnCopy) | 0x0402);
    InsertNodeSorted(2, cand, G);
  };
  // With option 0x40 a small table is not cut. A lone region's candidate goes
  // to that test with its outer limit as a second, empty member, so a small
  // block holding it stays uncut as well.
  auto cut = [&](ComponentNode* cand, InnerRegion* outerOfLone) {
    if (!HasOption(kOptCutFramedBoxes)) return;
    if (HasOption(kOptAlternativeBranches)) {
      InnerRegion* last = cand->memberTail;
      if (outerOfLone && last) {
        outerOfLone->prev = last;
        outerOfLone->next = nullptr;
        last->next = outerOfLone;
        cand->memberTail = outerOfLone;
        ++cand->cellCount;
      }
      const bool small = IsSmallTable(cand);
      if (outerOfLone && last) {
        last->next = nullptr;
        cand->memberTail = last;
        --cand->cellCount;
        outerOfLone->prev = outerOfLone->next = nullptr;
      }
      if (small) return;
    }
    CutBoxContents(cand, image, edges, table);
  };
  if (several) {
    int boxes = 0;
    std::vector<Cluster> kept;
    const bool alt = HasOption(kOptAlternativeBranches);
    if (alt) JoinNeighbourClusters(clusters);
    for (Cluster& c : clusters) {
      if (!IsLargeEnoughCell(c[0]) || (c.size() < 2 && !alt)) continue;
      kept.push_back(c);
    }
    // A cluster's outer limit is the second box of its second region. A
    // lone region (alternative branch only) has its limit held beside it,
    // not in an empty region riding along: such a member's box lies at the
    // page origin, outside the box, and stretches the regions' union there.
    std::vector<InnerRegion> beside(kept.size());
    const auto outerOf = [&](size_t i) { return kept[i].size() > 1 ? kept[i][1] : &beside[i]; };
    for (size_t i = 0; i < kept.size(); ++i) {
      const InnerRegion* r = kept[i][0];
      FrameLimit o{B->left, B->right, B->top, B->bottom};
      for (size_t j = 0; j < kept.size(); ++j) {
        if (j == i) continue;
        const InnerRegion* q = kept[j][0];
        if (ShareColumns(q, r)) {
          if (q->bottom2 + 2 < r->top2 && o.top < q->bottom2 + 2) o.top = q->bottom2 + 2;
          if (q->top2 - 2 > r->bottom2 && o.bottom > q->top2 - 2) o.bottom = q->top2 - 2;
        } else if (ShareRows(q, r)) {
          if (q->right2 + 2 < r->left2 && o.left < q->right2 + 2) o.left = q->right2 + 2;
          if (q->left2 - 2 > r->right2 && o.right > q->left2 - 2) o.right = q->left2 - 2;
        }
      }
      SetSecondBox(outerOf(i), o);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      const InnerRegion* r = kept[i][0];
      const InnerRegion* o = outerOf(i);
      FrameLimit F{o->left2, o->right2, o->top2, o->bottom2};
      F.left = std::min(F.left, r->left2 - 1);
      F.right = std::max(F.right, r->right2 + 1);
      F.top = std::min(F.top, r->top2 - 1);
      F.bottom = std::max(F.bottom, r->bottom2 + 1);
      ComponentNode* cand = CandidateOf(B, kept[i]);
      cut(cand, kept[i].size() > 1 ? nullptr : &beside[i]);
      if (CheckFramedBox(cand, B, edges, F)) {
        accept(cand);
        ++boxes;
        for (size_t j = i + 1; j < kept.size(); ++j) TrimOuterLimit(cand, kept[j][0], outerOf(j));
      }
    }
    B->memberHead = B->memberTail = nullptr;
    B->cellCount = 0;
    B->type = kTypeTextRegion;
    if (boxes > 0) B->flags |= kNodeFramedBox;
    return 1;
  }
  Cluster all;
  for (InnerRegion* r = B->memberHead; r; r = r->next) all.push_back(r);
  ComponentNode* cand = CandidateOf(B, all);
  cut(cand, nullptr);
  if (CheckFramedBox(cand, B, edges, FrameLimit{B->left, B->right, B->top, B->bottom})) {
    accept(cand);
    B->flags |= kNodeFramedBox;
    B->memberHead = B->memberTail = nullptr;
    B->cellCount = 0;
    B->type = kTypeTextRegion;
  } else {
    B->memberHead = cand->memberHead;
    B->memberTail = cand->memberTail;
    B->cellCount = static_cast<int16_t>(CountRegionList(cand->memberHead));
  }
  return 1;
}

}  // namespace orientocr::layout
