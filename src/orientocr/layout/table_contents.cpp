/*
 * Rebuilds the ink of table cells from the working image and sorts it into ruling lines and
 * characters. ExtractTableContents walks the node tree; for a table it takes a typical character
 * height, unlinks cells lying in ruled bands, then has ExtractCellRuns scan, cut and classify the
 * ink of the remaining blocks. A table's sub nodes and member regions are two lists walked in
 * step, so entry i of one belongs to entry i of the other and both must be unlinked together.
 */
#include "table_contents.h"

#include <algorithm>

#include "element_measures.h"
#include "pass_helpers.h"

namespace orientocr::layout {

// Set by ExtractTableCellContents for each table before DropRuledBands and ExtractCellRuns read
// it. It keeps the value of the last table handled, so size tests depend on when they run.
int16_t CellCharHeight = 0;

namespace {

// These marks are stored in a node's startX, where a negative value means decided. They also enter
// arithmetic: startX + 2 turns vertical into border kind 1 and horizontal into 0, so the values
// can't be renumbered freely.
constexpr int16_t kMarkVertical = -1;
constexpr int16_t kMarkHorizontal = -2;
constexpr int16_t kMarkKept = -3;
constexpr int16_t kMarkLarge = -100;

std::vector<InnerRegion*> RegionsOf(InnerRegion* r) {
  std::vector<InnerRegion*> v;
  if (r->subCount > 0 && r->subRegions) {
    for (int i = 0; i < r->subCount; ++i) v.push_back(r->subRegions[i]);
    std::stable_sort(v.begin(), v.end(), [](const InnerRegion* a, const InnerRegion* b) { return a->top < b->top; });
  } else {
    v.push_back(r);
  }
  return v;
}

// Appends inclusive runs to out. With ink at columns 3, 4, 5 and 8, scanning 2 to 9 adds (3,5) and
// (8,8); from > to adds nothing.
void ScanInkRuns(int from, int to, uint8_t** image, int y, RunRow& out) {
  for (int x = from; x <= to;) {
    if (!InkAt(image, x, y)) {
      ++x;
      continue;
    }
    const int s = x;
    while (x <= to && InkAt(image, x, y)) ++x;
    out.emplace_back(static_cast<int16_t>(s), static_cast<int16_t>(x - 1));
  }
}

bool ColumnsOverlap(const ComponentNode* a, const ComponentNode* b) { return a->left <= b->right && b->left <= a->right; }
bool RowsOverlap(const ComponentNode* a, const ComponentNode* b) { return a->top <= b->bottom && b->top <= a->bottom; }

}  // namespace

// After sorting, a run joins the previous one only when they share a column. (1,5) and (5,9)
// become (1,9), while the touching pair (1,4) and (5,9) stays as two runs.
void MergeIntervals(RunRow& runs) {
  std::sort(runs.begin(), runs.end());
  RunRow out;
  for (const auto& r : runs) {
    if (!out.empty() && r.first <= out.back().second) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  runs = out;
}

// Returns the centre of the fullest window of three neighbouring child heights above L24. With a
// small L24, heights 20, 21, 21, 22 and 40 give 21, whose window holds four. The strict comparison
// keeps the smallest height on a tie, and L24 comes back when no window holds anything.
int TableCharHeight(const ComponentNode* T) {
  const int L24 = Params().L24;
  const int h = std::max<int>(T->height, 1);
  std::vector<int> hist(static_cast<size_t>(h) + 2, 0);
  for (const ComponentNode* s = T->subHead; s; s = s->next)
    for (const ComponentNode* c = s->childHead; c; c = c->next) ++hist[static_cast<size_t>(std::clamp<int>(c->height, 0, h))];
  int best = 0, at = L24;
  for (int i = L24 + 1; i <= h - 2; ++i) {
    const int sum = hist[static_cast<size_t>(i - 1)] + hist[static_cast<size_t>(i)] + hist[static_cast<size_t>(i + 1)];
    if (sum > best) {
      best = sum;
      at = i;
    }
  }
  return at;
}

// With the option set, a divided region goes when at least half of its parts are small: 2 of 4
// pass, 1 of 3 doesn't. Children without runs are skipped in the ink test, so an undivided region
// whose block has no children is removable.
int CellRegionRemovable(const ComponentNode* B, const InnerRegion* r, uint8_t** image) {
  const LayoutParams& p = Params();
  if (!HasOption(kOptAlternativeBranches)) return 1;
  auto small = [&](const InnerRegion* x) {
    return (x->width <= CellCharHeight && x->height <= CellCharHeight) || x->height <= p.L24 || x->width <= p.L24;
  };
  if (r->subCount > 0 && r->subRegions) {
    int k = 0;
    for (int i = 0; i < r->subCount; ++i) k += small(r->subRegions[i]) ? 1 : 0;
    return k * 2 >= r->subCount ? 1 : 0;
  }
  if (small(r)) return 1;
  for (const ComponentNode* c = B->childHead; c; c = c->next) {
    if (!c->runStarts) continue;
    if (ComputeInkPercent(image, const_cast<ComponentNode*>(c)) != 100) return 0;
  }
  return 1;
}

// Compares, row by row, half the length of the table's own runs (K) with the summed width of the
// cell regions there (W). Runs totalling 300 against regions totalling 120 give 150 >= 120, so the
// row belongs to a band; a row with neither counts too.
void DropRuledBands(ComponentNode* T, uint8_t** image) {
  const LayoutParams& p = Params();
  const int h = T->height;
  std::vector<int> W(static_cast<size_t>(h), 0), K(static_cast<size_t>(h), 0);
  InnerRegion* r = T->memberHead;
  for (ComponentNode* s = T->subHead; s && r; s = s->next, r = r->next) {
    std::vector<const InnerRegion*> parts;
    if (r->subCount > 0 && r->subRegions) {
      for (int i = 0; i < r->subCount; ++i) parts.push_back(r->subRegions[i]);
    } else if (s->memberHead) {
      parts.push_back(s->memberHead);
    }
    for (const InnerRegion* q : parts)
      for (int y = std::max<int>(q->top, T->top); y <= std::min<int>(q->bottom, T->bottom); ++y)
        W[static_cast<size_t>(y - T->top)] += q->width;
  }
  NormalizeRuns(T);
  for (int row = 0; row < h; ++row) {
    int sum = 0;
    for (const auto& run : RunsOfRow(T, row)) sum += run.second - run.first + 1;
    K[static_cast<size_t>(row)] = sum / 2;
  }
  const int minBand = std::max<int>(p.L12, CellCharHeight);
  for (int row = 0; row < h;) {
    if (K[static_cast<size_t>(row)] < W[static_cast<size_t>(row)]) {
      ++row;
      continue;
    }
    int end = row;
    while (end + 1 < h && K[static_cast<size_t>(end + 1)] >= W[static_cast<size_t>(end + 1)]) ++end;
    if (end - row + 1 > minBand) {
      const int top = T->top + row, bottom = T->top + end;
      InnerRegion* reg = T->memberHead;
      for (ComponentNode* s = T->subHead; s && reg;) {
        ComponentNode* nextS = s->next;
        InnerRegion* nextR = reg->next;
        // A sub node whose member region carries right2 == -1 ends the walk for this band, so the
        // entries behind it are kept as well.
        if (s->memberHead && s->memberHead->right2 == -1) break;
        if (reg->top >= top && reg->bottom <= bottom && CellRegionRemovable(s, reg, image)) {
          UnlinkRegion(T, reg);
          UnlinkSubNode(s, T);
        }
        s = nextS;
        reg = nextR;
      }
    }
    row = end + 1;
  }
}

// Flood fill over runs instead of pixels. Marking a run as used when it is pushed puts it in
// exactly one piece. B gives up its run tables at the end, so the caller has to supply new ones.
std::vector<ComponentNode*> SplitRunsIntoPieces(ComponentNode* B) {
  const int h = B->height;
  std::vector<RunRow> rows(static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) rows[static_cast<size_t>(r)] = RunsOfRow(B, r);
  std::vector<std::vector<bool>> used(static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) used[static_cast<size_t>(r)].assign(rows[static_cast<size_t>(r)].size(), false);
  std::vector<ComponentNode*> pieces;
  for (int r0 = 0; r0 < h; ++r0) {
    for (size_t j0 = 0; j0 < rows[static_cast<size_t>(r0)].size(); ++j0) {
      if (used[static_cast<size_t>(r0)][j0]) continue;
      std::vector<RunRow> piece(static_cast<size_t>(h));
      std::vector<std::pair<int, size_t>> stack{{r0, j0}};
      used[static_cast<size_t>(r0)][j0] = true;
      while (!stack.empty()) {
        auto [r, j] = stack.back();
        stack.pop_back();
        const auto run = rows[static_cast<size_t>(r)][j];
        piece[static_cast<size_t>(r)].push_back(run);
        for (int rr : {r - 1, r + 1}) {
          if (rr < 0 || rr >= h) continue;
          for (size_t k = 0; k < rows[static_cast<size_t>(rr)].size(); ++k) {
            if (used[static_cast<size_t>(rr)][k]) continue;
            const auto o = rows[static_cast<size_t>(rr)][k];
            // The + 1 on both sides lets runs in neighbouring rows connect diagonally: (3,5) joins
            // (6,9) because 5 + 1 >= 6, but not (7,9).
            if (run.second + 1 >= o.first && o.second + 1 >= run.first) {
              used[static_cast<size_t>(rr)][k] = true;
              stack.emplace_back(rr, k);
            }
          }
        }
      }
      int top = 0;
      while (piece[static_cast<size_t>(top)].empty()) ++top;
      int bottom = h - 1;
      while (piece[static_cast<size_t>(bottom)].empty()) --bottom;
      std::vector<RunRow> kept(piece.begin() + top, piece.begin() + bottom + 1);
      int16_t left = INT16_MAX, right = INT16_MIN;
      for (RunRow& row : kept) {
        // Runs arrive in the order the stack gave them up, so a row with several has to be sorted
        // before it goes into the tables.
        if (row.size() > 1) MergeIntervals(row);
        for (const auto& run : row) {
          left = std::min(left, run.first);
          right = std::max(right, run.second);
        }
      }
      ComponentNode* n = AllocComponentNodes(1);
      n->left = left;
      n->right = right;
      n->top = static_cast<int16_t>(B->top + top);
      n->bottom = static_cast<int16_t>(B->top + bottom);
      SetWidthHeight(n);
      MakeRunTables(kept, &n->runStarts, &n->runEnds);
      SetRunRows(n, static_cast<int>(kept.size()));
      n->flags = kNodeRunsNormalised;
      pieces.push_back(n);
    }
  }
  B->runStarts = B->runEnds = nullptr;
  return pieces;
}

// Works in two passes, vertical before horizontal, and the second sees only pieces left with
// startX >= 0. Marks take effect at once, so the order of P matters. startY = -1 on a marked node
// asks ExtractCellRuns to keep it as a character besides using it as a border.
void MarkRulePieces(std::vector<ComponentNode*>& P, ComponentNode* B) {
  const LayoutParams& p = Params();
  const int L24 = p.L24, CCH = CellCharHeight;
  auto others = [&](const ComponentNode* self) {
    std::vector<std::pair<ComponentNode*, bool>> v;  // (node, is a child)
    for (ComponentNode* c = B->childHead; c; c = c->next)
      if (c->startX >= 0) v.emplace_back(c, true);
    for (ComponentNode* q : P)
      if (q != self && q->startX >= 0) v.emplace_back(q, false);
    return v;
  };
  for (ComponentNode* pc : P) {
    if (pc->startX < 0) continue;
    if (pc->height >= p.L1 && pc->width >= p.L1) {
      pc->startX = kMarkLarge;
    } else if (pc->height > p.L1 / 3 && (pc->width <= L24 || ComputeMaxRowSpan(pc) <= L24)) {
      pc->startX = kMarkVertical;
    } else if (pc->width > L24) {
      continue;
    } else {
      std::vector<ComponentNode*> collected{pc};
      bool unmarked = false;
      int near = 0;
      for (auto [o, child] : others(pc)) {
        if (ColumnsOverlap(o, pc)) {
          if (o->width > L24) {
            // A wide neighbour vetoes the mark when the piece lies within it and at least L24 in
            // from the side. With o covering 0 to 100 and L24 = 4, a piece at 10 to 12 is vetoed,
            // while one at 1 to 3 is not.
            const int cx = (o->left + o->right) / 2;
            if ((pc->left < cx && pc->left >= o->left + L24 && pc->right <= o->right) ||
                (pc->right > cx && pc->left >= o->left && pc->right <= o->right - L24))
              unmarked = true;
          } else {
            collected.push_back(o);
          }
        } else {
          const int gap = std::max(o->left - pc->right, pc->left - o->right);
          if ((child ? gap < CCH : gap <= CCH) && o->height > L24) ++near;
        }
      }
      if (!unmarked) {
        if (collected.size() <= 2 && near >= 1)
          for (ComponentNode* c : collected) c->startY = -1;
        for (ComponentNode* c : collected) c->startX = kMarkVertical;
      }
    }
  }
  for (ComponentNode* pc : P) {
    if (pc->startX < 0) continue;
    if (pc->width > p.L1 / 3 && (pc->height <= L24 || ComputeElementProfiles(pc) <= L24)) {
      pc->startX = kMarkHorizontal;
    } else if (pc->height > L24) {
      continue;
    } else {
      std::vector<ComponentNode*> collected{pc};
      bool unmarked = false;
      int score = 0;
      for (auto [o, child] : others(pc)) {
        (void)child;
        // A tall node sharing columns adds to the score whether or not it shares rows, so the veto
        // further down is reached only by tall nodes standing beside the piece.
        if (o->height > L24 && ColumnsOverlap(o, pc)) {
          score += 2 * o->width < 3 * CCH ? 1 : 3;
        } else if (!RowsOverlap(o, pc)) {
          continue;
        } else if (o->height <= L24) {
          collected.push_back(o);
        } else {
          const int cy = (o->top + o->bottom) / 2;
          if ((pc->top < cy && pc->top >= o->top + L24 && pc->bottom <= o->bottom) ||
              (pc->bottom > cy && pc->top >= o->top && pc->bottom <= o->bottom - L24))
            unmarked = true;
        }
      }
      if (!unmarked) {
        if (collected.size() == 1 && score > 0) pc->startY = -1;
        for (ComponentNode* c : collected) c->startX = kMarkHorizontal;
      }
    }
  }
}

// The region's runs describe the white area, so ink is looked for in the stretches between them.
// The resulting runs are cut into pieces; undecided pieces become children of B, ruling pieces can
// become border pieces, and B's box then shrinks to its children.
void ExtractCellRuns(ComponentNode* B, InnerRegion* G, ComponentNode* T, uint8_t** image) {
  (void)T;
  const LayoutParams& p = Params();
  const int L = B->left, R = B->right;
  const std::vector<InnerRegion*> regions = RegionsOf(G);
  std::vector<RunRow> rows(static_cast<size_t>(std::max<int>(B->height, 0)));
  for (int y = B->top; y <= B->bottom; ++y) {
    RunRow white;
    for (InnerRegion* g : regions) {
      if (!g->runStarts || y < g->top || y > g->bottom) continue;
      NormalizeRuns(g);
      const int r = y - g->top;
      for (int j = 1; j <= g->runStarts[r][0]; ++j)
        if (g->runStarts[r][j] >= 0) white.emplace_back(g->runStarts[r][j], g->runEnds[r][j]);
    }
    if (white.size() > 1) MergeIntervals(white);
    RunRow& out = rows[static_cast<size_t>(y - B->top)];
    if (white.empty()) {
      out.emplace_back(static_cast<int16_t>(L), static_cast<int16_t>(R));
      continue;
    }
    const int n = static_cast<int>(white.size());
    // With the block at 10 to 50 and white runs (12,20) and (30,45), the scans cover 10-11, 21-29
    // and 46-50. A margin of exactly one column at either edge is skipped.
    for (int k = 0; k < n; ++k) {
      const int S = white[static_cast<size_t>(k)].first, E = white[static_cast<size_t>(k)].second;
      if ((S < L || S > R) && (E < L || E > R) && !(S <= L && E >= R)) {
        const bool whole = (k == 0 && S > R) || (k == n - 1 && E < L) ||
                           (k >= 1 && S >= R && white[static_cast<size_t>(k - 1)].second <= L);
        if (whole) ScanInkRuns(L, R, image, y, out);
        continue;
      }
      if (k == 0 && L < S && S != L + 1) ScanInkRuns(L, S - 1, image, y, out);
      if (k > 0) {
        const int Ep = white[static_cast<size_t>(k - 1)].second;
        if (Ep >= L && S <= R) ScanInkRuns(Ep + 1, S - 1, image, y, out);
      }
      if (E < R && (k == n - 1 || R < white[static_cast<size_t>(k + 1)].first) && R != E + 1)
        ScanInkRuns(E + 1, R, image, y, out);
    }
    if (out.size() > 1) MergeIntervals(out);
  }
  MakeRunTables(rows, &B->runStarts, &B->runEnds);
  SetRunRows(B, static_cast<int>(rows.size()));
  B->flags |= kNodeRunsNormalised;
  DropProfiles(B);
  ComputeElementProfiles(B);
  // A run longer than this is dropped when more than two thirds of its columns are thin: of 90
  // columns, 61 thin ones drop it and 60 don't.
  const int limit = 3 * CellCharHeight;
  for (int r = 0; r < B->height; ++r) {
    RunRow kept;
    bool dropped = false;
    for (const auto& run : RunsOfRow(B, r)) {
      const int e = run.second - run.first + 1;
      if (e > limit && B->topProfile) {
        int thin = 0;
        for (int x = run.first; x <= run.second; ++x) {
          const int c = x - B->left;
          if (c >= 0 && c < B->width && B->bottomProfile[c] - B->topProfile[c] + 1 <= p.L24) ++thin;
        }
        if (thin > 2 * e / 3) {
          dropped = true;
          continue;
        }
      }
      kept.push_back(run);
    }
    if (dropped) {
      // The row can be shortened in place because it never gains runs. Entry 0 holds the count and
      // the runs start at index 1.
      B->runStarts[r][0] = B->runEnds[r][0] = static_cast<int16_t>(kept.size());
      for (size_t j = 0; j < kept.size(); ++j) {
        B->runStarts[r][j + 1] = kept[j].first;
        B->runEnds[r][j + 1] = kept[j].second;
      }
    }
  }
  std::vector<ComponentNode*> pieces = SplitRunsIntoPieces(B);
  MarkRulePieces(pieces, B);
  for (ComponentNode* c = B->childHead; c;) {
    ComponentNode* next = c->next;
    if (c->startX < 0) {
      if (c->startX == kMarkVertical || c->startX == kMarkHorizontal)
        AppendBorderPiece(c->left, c->right, c->top, c->bottom, c->startX + 2, B);
      if (c->startY != -1) UnlinkChildNode(c, B);
      c->startX = 0;
    }
    c = next;
  }
  for (ComponentNode* pc : pieces) {
    if (pc->startX >= 0) {
      pc->startX = kMarkKept;
      pc->type = kTypeCharacter;
      pc->prev = B->childTail;
      pc->next = nullptr;
      if (B->childTail) {
        B->childTail->next = pc;
      } else {
        B->childHead = pc;
      }
      B->childTail = pc;
      ++B->childCount;
      continue;
    }
    // Large pieces end here as neither border nor character. Without the option the same happens
    // to the other marked pieces, even those with startY == -1.
    if (!HasOption(kOptExtraRegionTests) || pc->startX == kMarkLarge) continue;
    // Vertical gives -1 + 2 - 3 = -2, stored as 254, and horizontal -3, stored as 253, which keeps
    // these kinds apart from the 1 and 0 used for children above.
    AppendBorderPiece(pc->left, pc->right, pc->top, pc->bottom,
                      static_cast<uint8_t>(static_cast<int8_t>(pc->startX + 2 - 3)), B);
    if (pc->startY == -1) {
      pc->startX = kMarkKept;
      pc->type = kTypeCharacter;
      pc->prev = B->childTail;
      pc->next = nullptr;
      if (B->childTail) {
        B->childTail->next = pc;
      } else {
        B->childHead = pc;
      }
      B->childTail = pc;
      ++B->childCount;
    }
  }
  // Saved before the box shrinks, because CoverBoxWithRuns needs the old top after B->top has
  // changed.
  const int tablesTop = B->top;
  if (B->childHead) {
    B->left = B->childHead->left;
    B->right = B->childHead->right;
    B->top = B->childHead->top;
    B->bottom = B->childHead->bottom;
    for (ComponentNode* c = B->childHead; c; c = c->next) {
      B->left = std::min(B->left, c->left);
      B->right = std::max(B->right, c->right);
      B->top = std::min(B->top, c->top);
      B->bottom = std::max(B->bottom, c->bottom);
    }
  } else {
    // The cell's own member region: the table region's box, or its second box when it was merged.
    const InnerRegion* own = B->memberHead ? B->memberHead : G;
    B->left = own->left;
    B->right = own->right;
    B->top = own->top;
    B->bottom = own->bottom;
    B->type = kTypeCell;
  }
  SetWidthHeight(B);
  CoverBoxWithRuns(B, tablesTop);
  RebuildNodeBuckets(B);
}

// The height must be known before bands are dropped, and bands go first so that no removed block
// is scanned. If no region is left, the caller retypes the table as a text region.
void ExtractTableCellContents(ComponentNode* T, uint8_t** image) {
  ComputeElementProfiles(T);
  CellCharHeight = static_cast<int16_t>(TableCharHeight(T));
  DropRuledBands(T, image);
  if (!T->memberHead) return;
  InnerRegion* r = T->memberHead;
  for (ComponentNode* s = T->subHead; s && r; s = s->next, r = r->next)
    if (s->type != kTypeCell) ExtractCellRuns(s, r, T, image);
}

void ExtractTableContents(ComponentNode* node, uint8_t** image) {
  for (ComponentNode* s = node->subHead; s; s = s->next) {
    if (s->type == kTypeTextRegion || s->type == kTypeFrame || s->type == kTypeCell) {
      ExtractTableContents(s, image);
    } else if (s->type == kTypeTable) {
      ExtractTableCellContents(s, image);
      if (!s->memberHead) s->type = kTypeTextRegion;
    }
  }
}

}  // namespace orientocr::layout
