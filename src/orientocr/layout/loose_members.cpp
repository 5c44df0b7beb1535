/*
 * Gathers the small members of a node into groups of near neighbours and files those that line up
 * as rules. GroupLooseMembers grows the groups, then tests each by its own spread, as part of a
 * chain and as a dotted frame. LoosePass carries the groups through these steps; a null childHead
 * marks a group whose marks went elsewhere, kTypeUndetermined one not yet settled. Filing waits
 * until the tests are over: rules go to the sub list, dashes on a text row return as characters,
 * and unsettled groups give their marks back.
 */
#include "loose_members.h"

#include <algorithm>

#include "area_record.h"
#include "element_measures.h"
#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

// Threshold between small and big marks and between thin and wide groups, in whole numbers: L6t
// 500 and L24t 125 give (250 + 125) / 20 = 18.
int SpreadT() {
  const LayoutParams& p = Params();
  return ((p.L6t / 2) + p.L24t) / 20;
}

// Distance between the facing edges of two intervals: 1 when they touch,
// 0 when they overlap. Every gap between marks and groups is this measure.
int EdgeDistance(int a0, int a1, int b0, int b1) { return std::max({0, b0 - a1, a0 - b1}); }

bool HasMarks(const ComponentNode* g) { return g->childHead != nullptr; }

// The pass's groups: creation order and order of left.
struct LoosePass {
  ComponentNode* G;
  uint8_t** image;
  // Emptied groups stay in this list, so listIndex remains a valid position throughout the pass.
  std::vector<ComponentNode*> groups;
  // Emptied groups are erased from this one, and passMark is renumbered to match the new
  // positions.
  std::vector<ComponentNode*> byLeft;
};

bool IsPassGroup(const LoosePass& pass, const ComponentNode* n) {
  return std::find(pass.groups.begin(), pass.groups.end(), n) != pass.groups.end();
}

// The first node of the chain takes the marks of the others. A sub-block of
// the group joining the chain is a rule already filed: when it leads the
// chain its own ink becomes its first member, otherwise it leaves the sub list
// and becomes a member of the leader as it is.
void MergeChain(LoosePass& pass, std::vector<ComponentNode*>& chain, uint16_t type) {
  ComponentNode* first = chain.front();
  const bool firstIsGroup = IsPassGroup(pass, first);
  if (!firstIsGroup && !first->childHead) PushNodeIntoChild(first);
  int16_t leftPos = firstIsGroup ? first->passMark : INT16_MAX;
  for (size_t i = 1; i < chain.size(); ++i) {
    ComponentNode* g = chain[i];
    if (!IsPassGroup(pass, g)) {
      MoveNodeBetweenLists(2, 1, g, pass.G, first);
      continue;
    }
    while (ComponentNode* c = g->childHead) MoveChildNode(c, g, first);
    leftPos = std::min(leftPos, g->passMark);
    auto it = std::find(pass.byLeft.begin(), pass.byLeft.end(), g);
    if (it != pass.byLeft.end()) pass.byLeft.erase(it);
  }
  // The leader takes the leftmost position found in the chain. If positions 0 1 2 3 4 lose 1,
  // merged into 3, the remaining marks read 0 2 1 4; sorting puts the leader second and the
  // renumbering closes the hole to 0 1 2 3.
  if (firstIsGroup) first->passMark = leftPos;
  if (firstIsGroup) {
    HeapSortByKey(pass.byLeft.data(), static_cast<int>(pass.byLeft.size()), &ComponentNode::passMark);
  }
  for (size_t i = 0; i < pass.byLeft.size(); ++i) pass.byLeft[i]->passMark = static_cast<int16_t>(i);
  // The leader has new members, so its old span is cleared and its row envelope rebuilt before the
  // type is set.
  first->maxColumnSpan = 0;
  BuildGroupRowEnvelope(first);
  first->type = type;
}

// Chain test shared by both directions: along = top/bottom (vertical) or left/right (horizontal).
int ChainIsLine(const std::vector<ComponentNode*>& chain, bool vertical) {
  const LayoutParams& p = Params();
  const uint16_t lineBit = vertical ? kTypeVerticalRule : kTypeHorizontalRule;
  // One member that is already a rule of this direction settles the question without measuring.
  for (const ComponentNode* g : chain)
    if (g->type & lineBit) return 1;
  const int T = SpreadT();
  int small = 0, big = 0, minGap = INT16_MAX, maxGap = 0, biggest = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ComponentNode* g = chain[i];
    for (const ComponentNode* c = g->childHead; c; c = c->next) ((vertical ? c->height : c->width) < T ? small : big)++;
    biggest = std::max<int>(biggest, vertical ? g->height : g->width);
    if (i > 0) {
      const ComponentNode* a = chain[i - 1];
      const int gap = vertical ? EdgeDistance(a->top, a->bottom, g->top, g->bottom)
                               : EdgeDistance(a->left, a->right, g->left, g->right);
      minGap = std::min(minGap, gap);
      maxGap = std::max(maxGap, gap);
    }
  }
  const int length = vertical ? chain.back()->bottom - chain.front()->top + 1
                              : chain.back()->right - chain.front()->left + 1;
  // A chain whose marks are all shorter than T needs at least 8 of them, plus either one gap of L6
  // or less or a total length of L1. A single group has no gap: minGap stays at INT16_MAX, so here
  // its length must decide, whereas in the test further down maxGap stays 0 and passes.
  if (big == 0) {
    if (small < 8) return 0;
    return (minGap <= p.L6 || length >= p.L1) ? 1 : 0;
  }
  const int gapLimit = vertical ? p.L12 : p.L6;
  return (maxGap <= gapLimit || biggest >= p.L4) ? 1 : 0;
}

// A chain that is no line by itself may still continue a rule already
// filed as a sub-block of the group, or a loose line of this pass, along the
// same columns (rows when turned): the first such one with a blank gap joins.
void JoinChainToLines(LoosePass& pass, ComponentNode* g, std::vector<ComponentNode*>& chain, bool vertical) {
  const LayoutParams& p = Params();
  const uint16_t lineBit = vertical ? kTypeVerticalRule : kTypeHorizontalRule;
  // Extent of the chain across its direction; a line that has no column (or row) in common with it
  // is turned away below.
  int lo = INT16_MAX, hi = INT16_MIN;
  for (const ComponentNode* o : chain) {
    lo = std::min<int>(lo, vertical ? o->left : o->top);
    hi = std::max<int>(hi, vertical ? o->right : o->bottom);
  }
  // A merge makes this false either way: g gets a type if it leads the chain and loses its marks
  // if it does not. That is what limits the function to one join.
  auto still = [&] { return g->type == kTypeUndetermined && HasMarks(g); };
  auto tryJoin = [&](ComponentNode* s) {
    if (!still() || !(s->type & lineBit) || (vertical ? s->width : s->height) > p.L24) return;
    if (std::find(chain.begin(), chain.end(), s) != chain.end()) return;
    const int a = vertical ? s->left : s->top, b = vertical ? s->right : s->bottom;
    if (b < lo || a > hi) return;
    // The side on which the line lies decides who leads: a line in front of the chain becomes the
    // leader and takes the marks, one behind it is absorbed by the chain's first node.
    const bool before = vertical ? s->top < chain.front()->top : s->left < chain.front()->left;
    auto blank = [&](const ComponentNode* u, const ComponentNode* v) {
      return vertical ? GapIsBlankVertically(u, v, v, pass.image) : GapIsBlankHorizontally(u, v, v, pass.image);
    };
    std::vector<ComponentNode*> joined;
    if (before) {
      if (!blank(s, chain.front())) return;
      joined.push_back(s);
      joined.insert(joined.end(), chain.begin(), chain.end());
    } else {
      if (!blank(chain.back(), s)) return;
      joined = chain;
      joined.push_back(s);
    }
    MergeChain(pass, joined, lineBit);
    chain = joined;
  };
  for (ComponentNode* s = pass.G->subHead; s && still();) {
    // Read before the join, which may take s off the sub list.
    ComponentNode* next = s->next;
    tryJoin(s);
    s = next;
  }
  for (ComponentNode* o : pass.groups)
    if (still() && o != g && HasMarks(o)) tryJoin(o);
}

// Looks for thin groups in the same columns as g, orders them by top and extends a chain from g
// both ways while the gaps are blank. A chain that is long and thin enough is merged into one
// vertical rule; otherwise it may still be added to an existing line.
void ChainVertically(LoosePass& pass, ComponentNode* g) {
  const LayoutParams& p = Params();
  if (HasNearbyChildBeside(g, pass.G)) return;
  std::vector<ComponentNode*> cand{g};
  const int pos = static_cast<int>(std::find(pass.byLeft.begin(), pass.byLeft.end(), g) - pass.byLeft.begin());
  auto fits = [&](ComponentNode* o) {
    return o != g && HasMarks(o) && o->width <= p.L24 && !HasNearbyChildBeside(o, pass.G);
  };
  for (int i = pos - 1; i >= 0; --i) {
    ComponentNode* o = pass.byLeft[static_cast<size_t>(i)];
    // Candidates are at most L24 wide, so one starting further left than this cannot reach g, and
    // byLeft holds only smaller lefts beyond it.
    if (o->left < g->left - p.L24) break;
    // A group ending directly beside g counts only if it has the same width. With g->left 100, a
    // right edge of 99 needs equal width and 98 is out.
    if (o->right < g->left - 1 || (o->right == g->left - 1 && o->width != g->width)) continue;
    if (fits(o)) cand.push_back(o);
  }
  for (size_t i = static_cast<size_t>(pos) + 1; i < pass.byLeft.size(); ++i) {
    ComponentNode* o = pass.byLeft[i];
    if (o->left > g->right + 1) break;
    if (o->left == g->right + 1 && o->width != g->width) continue;
    if (fits(o)) cand.push_back(o);
  }
  HeapSortByKeyTieRight(cand.data(), static_cast<int>(cand.size()), &ComponentNode::top);
  const int at = static_cast<int>(std::find(cand.begin(), cand.end(), g) - cand.begin());
  int first = at, last = at;
  // The centre column of the lower group is probed for ink; the first gap with ink ends the chain
  // on this side.
  while (first > 0 && GapIsBlankVertically(cand[static_cast<size_t>(first - 1)], cand[static_cast<size_t>(first)],
                                           cand[static_cast<size_t>(first)], pass.image))
    --first;
  while (last + 1 < static_cast<int>(cand.size()) &&
         GapIsBlankVertically(cand[static_cast<size_t>(last)], cand[static_cast<size_t>(last + 1)],
                              cand[static_cast<size_t>(last + 1)], pass.image))
    ++last;
  std::vector<ComponentNode*> chain(cand.begin() + first, cand.begin() + last + 1);
  // A short first piece close to a remaining member in its columns is taken off the chain. If that
  // piece is g itself, the attempt ends.
  if (chain.front()->height <= p.L24 && HasNearbyChildAbove(chain.front(), pass.G)) {
    if (chain.front() == g) return;
    chain.erase(chain.begin());
  }
  int widest = 0;
  for (const ComponentNode* o : chain) widest = std::max<int>(widest, o->width);
  const int length = chain.back()->bottom - chain.front()->top + 1;
  // Besides exceeding L3, the length must be more than ten times the widest group: width 6 needs
  // at least 61 rows.
  if (length > p.L3 && length > 10 * widest && ChainIsLine(chain, true))
    MergeChain(pass, chain, kTypeVerticalRule);
  JoinChainToLines(pass, g, chain, true);
}

// The same procedure along rows, with candidates ordered by left and the length compared with the
// tallest group.
void ChainHorizontally(LoosePass& pass, ComponentNode* g) {
  const LayoutParams& p = Params();
  if (HasNearbyChildAbove(g, pass.G)) return;
  std::vector<ComponentNode*> cand{g};
  // Groups are created in the order of their first mark's top, so neighbours in this list are near
  // in rows and the scans below can stop early.
  const int pos = g->listIndex;
  auto fits = [&](ComponentNode* o) {
    return o != g && HasMarks(o) && o->height <= p.L24 && !HasNearbyChildAbove(o, pass.G);
  };
  for (int i = pos - 1; i >= 0; --i) {
    ComponentNode* o = pass.groups[static_cast<size_t>(i)];
    if (o->top < g->top - p.L24) break;
    if (o->bottom < g->top - 1 || (o->bottom == g->top - 1 && o->height != g->height)) continue;
    if (fits(o)) cand.push_back(o);
  }
  for (size_t i = static_cast<size_t>(pos) + 1; i < pass.groups.size(); ++i) {
    ComponentNode* o = pass.groups[i];
    if (o->top > g->bottom + 1) break;
    if (o->top == g->bottom + 1 && o->height != g->height) continue;
    if (fits(o)) cand.push_back(o);
  }
  HeapSortByKey(cand.data(), static_cast<int>(cand.size()), &ComponentNode::left);
  const int at = static_cast<int>(std::find(cand.begin(), cand.end(), g) - cand.begin());
  int first = at, last = at;
  while (first > 0 && GapIsBlankHorizontally(cand[static_cast<size_t>(first - 1)], cand[static_cast<size_t>(first)],
                                             cand[static_cast<size_t>(first)], pass.image))
    --first;
  while (last + 1 < static_cast<int>(cand.size()) &&
         GapIsBlankHorizontally(cand[static_cast<size_t>(last)], cand[static_cast<size_t>(last + 1)],
                                cand[static_cast<size_t>(last + 1)], pass.image))
    ++last;
  std::vector<ComponentNode*> chain(cand.begin() + first, cand.begin() + last + 1);
  if (chain.front()->width <= p.L24 && HasNearbyChildBeside(chain.front(), pass.G)) {
    if (chain.front() == g) return;
    chain.erase(chain.begin());
  }
  int tallest = 0;
  for (const ComponentNode* o : chain) tallest = std::max<int>(tallest, o->height);
  const int length = chain.back()->right - chain.front()->left + 1;
  if (length > p.L3 && length > 10 * tallest && ChainIsLine(chain, false))
    MergeChain(pass, chain, kTypeHorizontalRule);
  JoinChainToLines(pass, g, chain, false);
}

// The tests run from the group alone to its surroundings, and each later one is tried only while
// the group is unsettled and still has marks, since a chain may have typed or emptied it.
void TestGroupAlignment(LoosePass& pass, ComponentNode* g) {
  const LayoutParams& p = Params();
  const int w = g->width, h = g->height, T = SpreadT();
  if (h > p.L3) {
    // A group of middling height with a member close beside it stays undetermined, so its marks go
    // back to the node.
    if (h < p.L1 && HasNearbyChildBeside(g, pass.G)) return;
    int flag = 0;
    const int v = RowSpreadOfGroup(g, &flag);
    if ((v <= T || (flag && v < p.L6)) && 10 * v < h) {
      // The marks' boxes decide between the two types at 60 percent of the group's box. For 10 by
      // 200 the limit is 1200: an area of 1200 gives kTypeSolidTall (12000 <= 12000), 1201 gives
      // kTypeVerticalRule.
      g->type = ChildBoxArea(g) * 10 <= static_cast<int64_t>(w) * h * 6 ? kTypeSolidTall : kTypeVerticalRule;
      return;
    }
  }
  if (w > p.L3) {
    int flag = 0;
    const int v = ColumnSpreadOfGroup(g, &flag);
    if ((v <= T || (flag && v < p.L6)) && 10 * v < w) {
      g->type = ChildBoxArea(g) * 10 <= static_cast<int64_t>(w) * h * 6 ? kTypeSolidWide : kTypeHorizontalRule;
      return;
    }
  }
  if (w <= p.L24 && h >= 2 * p.L24) ChainVertically(pass, g);
  if (g->type == kTypeUndetermined && HasMarks(g) && g->height <= p.L24) ChainHorizontally(pass, g);
  if (g->type == kTypeUndetermined && HasMarks(g) && g->height > p.L1 / 2 && g->width > p.L1 / 2 &&
      IsDottedFrame(g)) {
    g->flags |= kNodeNoBorderPieces;
    g->type = kTypeTextRegion;
  }
}

}  // namespace

int CollectLooseCandidates(ComponentNode* first, std::vector<ComponentNode*>& out) {
  const int L24 = Params().L24;
  out.clear();
  int tiny = 0;
  for (ComponentNode* c = first; c; c = c->next) {
    // Only a member larger than L24 in both directions is left out, so long thin pieces remain
    // candidates.
    if (c->height > L24 && c->width > L24) continue;
    out.push_back(c);
    if (c->height <= L24 / 2 && c->width <= L24 / 2) ++tiny;
  }
  const int n = static_cast<int>(out.size());
  // In a crowd of 50 or more, a majority of tiny marks is discarded: 60 candidates with 31 tiny
  // ones leave 29. If all are tiny, grouping is given up altogether.
  if (n > 49 && tiny > n / 2) {
    if (tiny == n) {
      out.clear();
      return 0;
    }
    std::erase_if(out, [&](const ComponentNode* c) { return c->height <= L24 / 2 && c->width <= L24 / 2; });
  }
  return static_cast<int>(out.size());
}

// Makes one pass over the candidates and adds those near a member of g. The caller repeats it
// until it returns 0, because each added mark widens the box and may bring a candidate passed over
// earlier into reach.
int GrowLooseGroup(ComponentNode* G, std::vector<ComponentNode*>& cand, size_t from, ComponentNode* g, int hgap,
                   int vgap) {
  const int L6 = Params().L6;
  int joined = 0;
  for (size_t i = from; i < cand.size(); ++i) {
    ComponentNode* c = cand[i];
    if (!c) continue;
    // Ending here relies on the candidates being in order of top.
    if (c->top > g->bottom + vgap) break;
    if (c->right < g->left - hgap || c->left > g->right + hgap) continue;
    for (ComponentNode* m = g->childTail; m; m = m->prev) {
      if (m->bottom < c->top - L6) break;
      const int dx = EdgeDistance(m->left, m->right, c->left, c->right);
      const int dy = EdgeDistance(m->top, m->bottom, c->top, c->bottom);
      // Marks sharing columns may be vgap apart and marks sharing rows hgap. Diagonal neighbours
      // must nearly touch: distances 1 and 2 join, 2 and 2 do not.
      if ((dx == 0 && dy <= vgap) || (dy == 0 && dx <= hgap) || (dx == 1 && dy < 3) || (dy == 1 && dx < 3)) {
        MoveChildNode(c, G, g);
        // The slot is blanked, not erased, so the indices used here and by the caller keep their
        // meaning.
        cand[i] = nullptr;
        joined = 1;
        break;
      }
    }
  }
  return joined;
}

// Gives the group one run per row, from the leftmost to the rightmost member edge, as if the marks
// were a solid shape. The spread tests read these runs, so it must be called again whenever the
// members change.
void BuildGroupRowEnvelope(ComponentNode* node) {
  SetWidthHeight(node);
  const int h = node->height;
  // Start values with lo above hi mark a row that no member touches.
  std::vector<int> lo(static_cast<size_t>(h), INT16_MAX), hi(static_cast<size_t>(h), INT16_MIN);
  for (const ComponentNode* c = node->childHead; c; c = c->next) {
    for (int y = std::max<int>(c->top, node->top); y <= std::min<int>(c->bottom, node->bottom); ++y) {
      const size_t r = static_cast<size_t>(y - node->top);
      lo[r] = std::min<int>(lo[r], c->left);
      hi[r] = std::max<int>(hi[r], c->right);
    }
  }
  std::vector<RunRow> rows(static_cast<size_t>(h));
  for (int r = 0; r < h;) {
    if (lo[static_cast<size_t>(r)] <= hi[static_cast<size_t>(r)]) {
      rows[static_cast<size_t>(r)] = {{static_cast<int16_t>(lo[static_cast<size_t>(r)]), static_cast<int16_t>(hi[static_cast<size_t>(r)])}};
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < h && lo[static_cast<size_t>(end + 1)] > hi[static_cast<size_t>(end + 1)]) ++end;
    const bool above = r > 0, below = end + 1 < h;
    int s, e;
    if (above && below) {
      // A blank stretch takes the columns shared by the rows around it: 10..20 above and 15..30
      // below give 15..20. If they share none, as with 10..20 and 40..50, the swap turns 40..20
      // into 20..40, the bridge between them.
      s = std::max(lo[static_cast<size_t>(r - 1)], lo[static_cast<size_t>(end + 1)]);
      e = std::min(hi[static_cast<size_t>(r - 1)], hi[static_cast<size_t>(end + 1)]);
      if (s > e) std::swap(s, e);
    } else if (above) {
      s = lo[static_cast<size_t>(r - 1)];
      e = hi[static_cast<size_t>(r - 1)];
    } else if (below) {
      s = lo[static_cast<size_t>(end + 1)];
      e = hi[static_cast<size_t>(end + 1)];
    } else {
      s = node->left;
      e = node->right;
    }
    for (int k = r; k <= end; ++k) rows[static_cast<size_t>(k)] = {{static_cast<int16_t>(s), static_cast<int16_t>(e)}};
    r = end + 1;
  }
  MakeRunTables(rows, &node->runStarts, &node->runEnds);
  SetRunRows(node, h);
  node->flags |= kNodeRunsNormalised;
  // Profiles computed from the former runs no longer fit the new ones.
  DropProfiles(node);
  node->maxRowSpan = 0;
}

// Returns the widest row in pixels; a run 10..14 counts as 5. The flag is set when over half the
// rows have a width from T + 1 to L6 - 1, which lets TestGroupAlignment accept a spread above T.
int RowSpreadOfGroup(const ComponentNode* g, int* flag) {
  const LayoutParams& p = Params();
  const int T = SpreadT();
  int best = 0, mid = 0;
  for (int r = 0; r < g->height; ++r) {
    const int e = LastRunEnd(g, r) - FirstRunStart(g, r);
    best = std::max(best, e);
    if (e >= T && e <= p.L6 - 2) ++mid;
  }
  *flag = mid > g->height / 2 ? 1 : 0;
  return best + 1;
}

int ColumnSpreadOfGroup(ComponentNode* g, int* flag) {
  const LayoutParams& p = Params();
  const int T = SpreadT();
  // Unlike the row runs, the column profiles do not come from BuildGroupRowEnvelope and have to be
  // computed first.
  ComputeElementProfiles(g);
  int best = 0, mid = 0;
  for (int c = 0; g->topProfile && c < g->width; ++c) {
    const int e = g->bottomProfile[c] - g->topProfile[c];
    best = std::max(best, e);
    if (e >= T && e <= p.L6 - 2) ++mid;
  }
  *flag = mid > g->width / 2 ? 1 : 0;
  return best + 1;
}

// Overlapping boxes are counted more than once, so the sum is an upper bound for the area the
// boxes cover.
int64_t ChildBoxArea(const ComponentNode* g) {
  int64_t a = 0;
  for (const ComponentNode* c = g->childHead; c; c = c->next) a += static_cast<int64_t>(c->width) * c->height;
  return a;
}

// Looks among the members left in G for one that shares a row with g and is within L24 of it
// sideways. With L24 12 and g->left 100, a right edge of 88 counts and 87 does not.
int HasNearbyChildBeside(const ComponentNode* g, const ComponentNode* G) {
  const int L24 = Params().L24;
  for (const ComponentNode* c = G->childHead; c && c->top <= g->bottom; c = c->next) {
    // Skipped rather than ending the loop: the list is ordered by top, and a later member may
    // reach further down.
    if (c->bottom < g->top) continue;
    if (c->right >= g->left - L24 && c->left <= g->right + L24) return 1;
  }
  return 0;
}

// Covers both sides in height: a member up to L24 above or below g counts, provided it shares a
// column with it.
int HasNearbyChildAbove(const ComponentNode* g, const ComponentNode* G) {
  const int L24 = Params().L24;
  for (const ComponentNode* c = G->childHead; c && c->top <= g->bottom + L24; c = c->next) {
    if (c->bottom < g->top - L24) continue;
    if (c->right >= g->left && c->left <= g->right) return 1;
  }
  return 0;
}

// Probes a single pixel column, the centre of ref, strictly between the two nodes. Nodes that
// touch or overlap leave nothing to probe and count as blank.
int GapIsBlankVertically(const ComponentNode* upper, const ComponentNode* lower, const ComponentNode* ref,
                         uint8_t** image) {
  const int x = (ref->left + ref->right) / 2;
  for (int y = upper->bottom + 1; y < lower->top; ++y)
    if (InkAt(image, x, y)) return 0;
  return 1;
}

int GapIsBlankHorizontally(const ComponentNode* left, const ComponentNode* right, const ComponentNode* ref,
                           uint8_t** image) {
  const int y = (ref->top + ref->bottom) / 2;
  for (int x = left->right + 1; x < right->left; ++x)
    if (InkAt(image, x, y)) return 0;
  return 1;
}

// Projects the marks' boxes on rows and columns and asks whether most marks start on a few heavily
// filled rows or columns, as the sides of a frame do. The members must lie inside the group's box,
// which sizes the arrays.
int IsDottedFrame(const ComponentNode* g) {
  const LayoutParams& p = Params();
  const int w = g->width, h = g->height;
  std::vector<int> P(static_cast<size_t>(h)), Q(static_cast<size_t>(w)), rowStarts(static_cast<size_t>(h)),
      colStarts(static_cast<size_t>(w));
  int marks = 0;
  for (const ComponentNode* c = g->childHead; c; c = c->next) {
    ++marks;
    for (int y = c->top; y <= c->bottom; ++y) P[static_cast<size_t>(y - g->top)] += c->width;
    for (int x = c->left; x <= c->right; ++x) Q[static_cast<size_t>(x - g->left)] += c->height;
    ++rowStarts[static_cast<size_t>(c->top - g->top)];
    ++colStarts[static_cast<size_t>(c->left - g->left)];
  }
  int f = std::min<int>(w / 2, p.L1), e = std::min<int>(h / 2, p.L1);
  const int maxP = *std::max_element(P.begin(), P.end()), maxQ = *std::max_element(Q.begin(), Q.end());
  // A busy row raises the limit: with w 600 and L1 300 the limit is 300, and a fullest row of 400
  // lifts it to 400, so a row must then exceed two thirds of 400, that is reach 267.
  if (2 * maxP > f) f = std::max(f, maxP);
  if (2 * maxQ > e) e = std::max(e, maxQ);
  auto walk = [](const std::vector<int>& proj, const std::vector<int>& starts, int limit, int* bands) {
    // Starting at -2 makes a filled row 0 open a band, since 0 differs from -1.
    int counted = 0, prev = -2;
    for (int i = 0; i < static_cast<int>(proj.size()); ++i) {
      if (proj[static_cast<size_t>(i)] * 3 <= 2 * limit) continue;
      counted += starts[static_cast<size_t>(i)];
      if (i != prev + 1) {
        // Marks starting one row before a band are counted with it, so a side that is a pixel
        // uneven does not lose them.
        if (i > 0) counted += starts[static_cast<size_t>(i - 1)];
        ++*bands;
      }
      prev = i;
    }
    return counted;
  };
  int rowBands = 0, colBands = 0;
  const int counted = walk(P, rowStarts, f, &rowBands) + walk(Q, colStarts, e, &colBands);
  // More than 80 percent of the marks must be counted: of 100 marks, 81 pass (8000 < 8100) and 80
  // do not. A mark on both a filled row and a filled column counts twice. The band limits turn
  // away groups filled at many separate places, such as a dense pattern.
  return (marks * 80 < counted * 100 && colBands <= w / p.L6 + 1 && rowBands <= h / p.L6 + 1) ? 1 : 0;
}

int IsDashOnTextRow(const ComponentNode* g, const ComponentNode* G) {
  const LayoutParams& p = Params();
  if (!(g->type & kTypeHorizontalRule)) return 0;
  const ComponentNode* leftN = nullptr;
  const ComponentNode* rightN = nullptr;
  for (const ComponentNode* c = FirstChildNearRow(G, g); c && c->top <= g->bottom + 1; c = c->next) {
    if (c->right < g->left - p.L6 || c->left > g->right + p.L6) continue;
    if (c->bottom < g->top - 1) continue;
    const bool tall = c->height > p.L24 && c->top <= g->bottom && c->bottom >= g->top;
    // A member that ends on the row directly above g is accepted too, if it is at least one and a
    // half times L24 high.
    const bool standing = c->bottom == g->top - 1 && 2 * c->height >= 3 * p.L24;
    if (!tall && !standing) continue;
    if (c->left < g->left) leftN = c;
    if (c->right > g->right) rightN = c;
    if (leftN && rightN) return 1;
  }
  const ComponentNode* one = leftN ? leftN : rightN;
  if (!one) return 0;
  // With a neighbour on one side only, the centres must agree within L24. A dash on rows 50..53
  // has centre 51, and a neighbour on 40..64 has centre 52, so they differ by 1.
  const int mid = (g->top - 1 + g->bottom + 1) / 2;
  return std::abs((one->top + one->bottom) / 2 - mid) <= p.L24 ? 1 : 0;
}

// Takes the group apart into straight pieces until it has no marks left. The first mark starts a
// piece, its first near neighbour fixes the direction, and further marks are added only along that
// direction.
void SplitGroupIntoLines(ComponentNode* g, ComponentNode* G, int vgap, int hgap) {
  while (ComponentNode* m = g->childHead) {
    ComponentNode* n = AllocComponentNodes(1);
    MoveChildNode(m, g, n);
    int dir = 0;  // 1 vertical, 2 horizontal
    for (ComponentNode* c = g->childHead; c && c->top <= n->bottom + vgap; c = c->next) {
      const int dx = EdgeDistance(n->left, n->right, c->left, c->right);
      const int dy = EdgeDistance(n->top, n->bottom, c->top, c->bottom);
      const bool xOverlap = c->left <= n->right && c->right >= n->left;
      const bool yOverlap = c->top <= n->bottom && c->bottom >= n->top;
      if (xOverlap && dx == 0 && dy <= vgap) {
        dir = 1;
      } else if (yOverlap && dy == 0 && dx <= hgap) {
        dir = 2;
      } else {
        continue;
      }
      MoveChildNode(c, g, n);
      break;
    }
    // The search restarts at the head after each addition, because the piece has grown and c now
    // belongs to its list.
    for (bool more = dir != 0; more;) {
      more = false;
      for (ComponentNode* c = g->childHead; c; c = c->next) {
        if (c->top > n->bottom + (dir == 1 ? vgap : 0)) break;
        const int dx = EdgeDistance(n->left, n->right, c->left, c->right);
        const int dy = EdgeDistance(n->top, n->bottom, c->top, c->bottom);
        const bool cont = dir == 1 ? (c->left <= n->right && c->right >= n->left && dy <= vgap)
                                   : (c->top <= n->bottom && c->bottom >= n->top && dx <= hgap);
        if (cont) {
          MoveChildNode(c, g, n);
          more = true;
          break;
        }
      }
    }
    BuildGroupRowEnvelope(n);
    // A mark without a near neighbour keeps direction 0 and is filed as a horizontal rule.
    n->type = dir == 1 ? kTypeVerticalRule : kTypeHorizontalRule;
    n->flags |= kNodeMostlyTiny;
    InsertNodeSorted(2, n, G);
  }
}

void GroupLooseMembers(ComponentNode* G, uint8_t** image) {
  const LayoutParams& p = Params();
  if (!G->childHead) return;
  std::vector<ComponentNode*> cand;
  if (CollectLooseCandidates(G->childHead, cand) == 0) return;
  LoosePass pass{G, image, {}, {}};
  for (size_t i = 0; i < cand.size(); ++i) {
    if (!cand[i]) continue;
    ComponentNode* g = AllocComponentNodes(1);
    g->type = kTypeUndetermined;
    MoveChildNode(cand[i], G, g);
    cand[i] = nullptr;
    // The scan can start after i because earlier slots are already blank or were taken as the
    // start of a group.
    while (GrowLooseGroup(G, cand, i + 1, g, p.L24, p.L24)) {
    }
    BuildGroupRowEnvelope(g);
    pass.groups.push_back(g);
  }
  for (size_t i = 0; i < pass.groups.size(); ++i) pass.groups[i]->listIndex = static_cast<int16_t>(i);
  pass.byLeft = pass.groups;
  HeapSortByKey(pass.byLeft.data(), static_cast<int>(pass.byLeft.size()), &ComponentNode::left);
  for (size_t i = 0; i < pass.byLeft.size(); ++i) pass.byLeft[i]->passMark = static_cast<int16_t>(i);
  for (ComponentNode* g : pass.groups)
    if (HasMarks(g) && g->type == kTypeUndetermined) TestGroupAlignment(pass, g);
  // A separate loop, because the tests above look at G's remaining children: marks handed back too
  // early would count as neighbours of groups still to be tested.
  for (ComponentNode* g : pass.groups) {
    if (!HasMarks(g)) continue;
    g->passMark = 0;
    if (g->type == kTypeUndetermined) {
      while (ComponentNode* c = g->childHead) {
        UnlinkChildNode(c, g);
        InsertNodeSorted(1, c, G);
      }
    } else if (g->type == kTypeTextRegion) {
      SplitGroupIntoLines(g, G, p.L24, p.L24);
    } else {
      g->flags |= kNodeMostlyTiny;
      // The dash test needs the type set by the alignment tests, and it runs before g is inserted
      // so that g does not meet itself among G's children.
      if ((g->type & kTypeHorizontalRule) && IsDashOnTextRow(g, G)) {
        g->type = kTypeCharacter;
        InsertNodeSorted(1, g, G);
      } else {
        InsertNodeSorted(2, g, G);
      }
    }
  }
}

}  // namespace orientocr::layout
