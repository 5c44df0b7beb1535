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
    // The clustering kept the cluster's union and outer limit in the second
    // boxes; the grid test of the candidate needs the regions' own.
    s->left2 = s->left;
    s->right2 = s->right;
    s->top2 = s->top;
    s->bottom2 = s->bottom;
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

// Ink share of a line across [from, to]: along rows (horizontal) or columns.
int InkShare(const OwnInk& ink, bool row, int at, int from, int to) {
  if (to < from) return 0;
  int k = 0;
  for (int i = from; i <= to; ++i) k += ink(row ? i : at, row ? at : i) ? 1 : 0;
  return k * 100 / (to - from + 1);
}

// Inner edge of one side: lines walked inwards from `start` by `step` up to `limit`.
int InnerEdge(const OwnInk& ink, bool row, int start, int step, int limit, int from, int to) {
  const int L6 = Params().L6;
  int below90 = -1;
  for (int at = start; step > 0 ? at <= limit : at >= limit; at += step) {
    const int share = InkShare(ink, row, at, from, to);
    if (share < 25) return at;
    if (below90 < 0 && share < 90) below90 = at;
  }
  if (below90 >= 0 && std::abs(below90 - start) > L6) return below90;
  return limit;
}

// Edge positions along a side, one per line along it; straight when at most
// one short piece strays, and that one is pulled back to its neighbour.
bool SideIsStraight(std::vector<int>& edge) {
  const LayoutParams& p = Params();
  if (edge.empty()) return false;
  struct Piece {
    size_t from, to;
    int pos;
  };
  std::vector<Piece> pieces{{0, 0, edge[0]}};
  for (size_t i = 1; i < edge.size(); ++i) {
    if (std::abs(edge[i] - edge[i - 1]) > p.L24) {
      pieces.push_back({i, i, edge[i]});
    } else {
      pieces.back().to = i;
    }
  }
  if (pieces.size() == 1) return true;
  size_t main = 0;
  for (size_t i = 1; i < pieces.size(); ++i)
    if (pieces[i].to - pieces[i].from > pieces[main].to - pieces[main].from) main = i;
  int strays = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == main || std::abs(pieces[i].pos - pieces[main].pos) <= p.L24) continue;
    const bool shortPiece = static_cast<int>(pieces[i].to - pieces[i].from + 1) <= p.L6;
    if (!shortPiece || ++strays > 1) return false;
    const size_t nb = i > 0 ? i - 1 : i + 1;
    if (std::abs(pieces[i].pos - pieces[nb].pos) > p.L6 / 2)
      for (size_t k = pieces[i].from; k <= pieces[i].to; ++k) edge[k] = pieces[nb].pos;
  }
  return true;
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

int CheckFramedBox(ComponentNode* C, ComponentNode* B, const FrameLimit& F) {
  if (!C->memberHead || C->cellCount < RequiredMembers()) return 0;
  const bool grid = HasOption(kOptAlternativeBranches) || CountTableGridLines(C);
  ExpandInnerSubRegions(C);
  ResetSecondBoxes(C);
  if (!grid) return 0;
  NormalizeRuns(C);
  const OwnInk ink(C, B, F.left, F.top, F.right, F.bottom);
  const int midRow = (F.top + F.bottom) / 2, midCol = (F.left + F.right) / 2;
  const int top = InnerEdge(ink, true, F.top, 1, midRow, F.left, F.right);
  const int bottom = InnerEdge(ink, true, F.bottom, -1, midRow, F.left, F.right);
  const int left = InnerEdge(ink, false, F.left, 1, midCol, F.top, F.bottom);
  const int right = InnerEdge(ink, false, F.right, -1, midCol, F.top, F.bottom);
  if (top >= bottom || left >= right) return 0;
  // Per-line edges of each side, over the side's span inside the corners.
  std::vector<int> eTop, eBottom, eLeft, eRight;
  for (int x = left; x <= right; ++x) {
    int y = F.top;
    while (y < midRow && !ink(x, y)) ++y;
    while (y < midRow && ink(x, y)) ++y;
    eTop.push_back(y);
    y = F.bottom;
    while (y > midRow && !ink(x, y)) --y;
    while (y > midRow && ink(x, y)) --y;
    eBottom.push_back(y);
  }
  for (int y = top; y <= bottom; ++y) {
    int x = F.left;
    while (x < midCol && !ink(x, y)) ++x;
    if (x >= midCol) return 0;  // the side does not close on this row
    while (x < midCol && ink(x, y)) ++x;
    eLeft.push_back(x);
    x = F.right;
    while (x > midCol && !ink(x, y)) --x;
    if (x <= midCol) return 0;
    while (x > midCol && ink(x, y)) --x;
    eRight.push_back(x);
  }
  if (!SideIsStraight(eTop) || !SideIsStraight(eBottom) || !SideIsStraight(eLeft) || !SideIsStraight(eRight))
    return 0;
  // The outline is rebuilt from the frame's rows inside the limit.
  std::vector<RunRow> rows;
  int first = -1, last = -1;
  for (int y = std::max<int>(F.top, C->top); y <= std::min<int>(F.bottom, C->bottom); ++y) {
    RunRow row;
    for (const auto& run : RunsOfRow(C, y - C->top)) {
      if (run.second < F.left || run.first > F.right) continue;
      row.emplace_back(std::max<int16_t>(run.first, static_cast<int16_t>(F.left)),
                       std::min<int16_t>(run.second, static_cast<int16_t>(F.right)));
    }
    if (row.empty()) {
      if (first >= 0) break;
      continue;
    }
    if (first < 0) first = y;
    last = y;
    rows.push_back(row);
  }
  if (first < 0) return 0;
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (const RunRow& row : rows) {
    lo = std::min(lo, row.front().first);
    hi = std::max(hi, row.back().second);
  }
  MakeRunTables(rows, &C->runStarts, &C->runEnds);
  C->flags |= kNodeRunsNormalised;
  C->top = static_cast<int16_t>(first);
  C->bottom = static_cast<int16_t>(last);
  C->left = lo;
  C->right = hi;
  SetWidthHeight(C);
  DropProfiles(C);
  C->inkPercent = 0;
  C->inkCount = 0;
  return 1;
}

int DetectFramedBoxes(ComponentNode* B, ComponentNode* G, uint8_t** image, RowEdgeLists edges, LongRunTable* table) {
  const LayoutParams& p = Params();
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
  auto cut = [&](ComponentNode* cand) {
    if (!HasOption(kOptCutFramedBoxes)) return;
    if (HasOption(kOptAlternativeBranches) && IsSmallTable(cand)) return;
    CutBoxContents(cand, image, edges, table);
  };
  if (several) {
    int boxes = 0;
    std::vector<FrameLimit> limits;
    std::vector<Cluster> kept;
    const bool alt = HasOption(kOptAlternativeBranches);
    if (alt) JoinNeighbourClusters(clusters);
    // A lone region keeps its cluster only on the alternative branch; its
    // outer limit is held beside it instead of in an attached empty region.
    for (Cluster& c : clusters) {
      if (!IsLargeEnoughCell(c[0]) || (c.size() < 2 && !alt)) continue;
      kept.push_back(c);
    }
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
      limits.push_back(o);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      const InnerRegion* r = kept[i][0];
      FrameLimit F = limits[i];
      F.left = std::min(F.left, r->left2 - 1);
      F.right = std::max(F.right, r->right2 + 1);
      F.top = std::min(F.top, r->top2 - 1);
      F.bottom = std::max(F.bottom, r->bottom2 + 1);
      ComponentNode* cand = CandidateOf(B, kept[i]);
      cut(cand);
      if (CheckFramedBox(cand, B, F)) {
        accept(cand);
        ++boxes;
        for (size_t j = i + 1; j < kept.size(); ++j) {
          FrameLimit& o = limits[j];
          const InnerRegion* q = kept[j][0];
          if (cand->left <= o.right && cand->right >= o.left) {
            if (cand->bottom >= o.top && cand->bottom < q->top2) o.top = cand->bottom + 1;
            if (cand->top <= o.bottom && cand->top > q->bottom2) o.bottom = cand->top - 1;
          }
          if (cand->top <= o.bottom && cand->bottom >= o.top) {
            if (cand->right >= o.left && cand->right < q->left2) o.left = cand->right + 1;
            if (cand->left <= o.right && cand->left > q->right2) o.right = cand->left - 1;
          }
        }
      }
    }
    B->memberHead = B->memberTail = nullptr;
    B->cellCount = 0;
    B->type = kTypeTextRegion;
    if (boxes > 0) B->flags |= kNodeFramedBox;
    return 1;
  }
  ResetSecondBoxes(B);
  Cluster all(order.begin(), order.end());
  std::sort(all.begin(), all.end(), [B](const InnerRegion* a, const InnerRegion* b) {
    int ia = 0, ib = 0, k = 0;
    for (const InnerRegion* r = B->memberHead; r; r = r->next, ++k) {
      if (r == a) ia = k;
      if (r == b) ib = k;
    }
    return ia < ib;
  });
  ComponentNode* cand = CandidateOf(B, all);
  cut(cand);
  if (CheckFramedBox(cand, B, FrameLimit{B->left, B->right, B->top, B->bottom})) {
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
  (void)p;
  return 1;
}

}  // namespace orientocr::layout
