/*
 * Sorts components into horizontal and vertical rules, rectangular frames and figure regions by
 * their proportions, ink and edge straightness. ClassifyRulesOfTable walks the blocks,
 * ClassifyRulesInBlock their parts, and ClassifyRuleComponent tests one component for a frame
 * first and then for a rule in each direction. The straightness tests read the node's inkPercent,
 * so ComputeInkPercent has to run before them. Separate helpers move fragments lying on a known
 * rule from the child list to the rules and flag figures that stand alone.
 */
#include "ruled_lines.h"

#include <algorithm>

#include "component_tree.h"
#include "element_measures.h"
#include "geometry.h"
#include "pass_helpers.h"

namespace orientocr::layout {

namespace {

int PageW() { return CurrentRun.image.width; }
int PageH() { return CurrentRun.image.height; }

// Ink pixels of the byte image in column x between the node's top and bottom.
int ColumnInk(uint8_t** image, const ComponentNode* n, int x) {
  int k = 0;
  for (int y = n->top; y <= n->bottom; ++y) k += InkAt(image, x, y) ? 1 : 0;
  return k;
}

// Ink pixels of the byte image inside the runs of row r.
int RowInk(uint8_t** image, const ComponentNode* n, int r) {
  int k = 0;
  const int y = n->top + r;
  for (int j = 1; j <= RowRunCount(n, r); ++j) {
    // Runs with a negative start are passed over, which also keeps x from indexing before the
    // image row.
    if (n->runStarts[r][j] < 0) continue;
    for (int x = n->runStarts[r][j]; x <= n->runEnds[r][j]; ++x) k += InkAt(image, x, y) ? 1 : 0;
  }
  return k;
}

// An empty row gives 0.
int LongestRun(const ComponentNode* n, int r) {
  int best = 0;
  for (int j = 1; j <= RowRunCount(n, r); ++j) {
    if (n->runStarts[r][j] < 0) continue;
    best = std::max(best, n->runEnds[r][j] - n->runStarts[r][j] + 1);
  }
  return best;
}

// Counts how often a side's edge crosses its middle line by more than step.
int SideCrossings(const ComponentNode* n, int first, int last, int mid, int step, bool leftSide) {
  auto edge = [&](int r) { return leftSide ? FirstRunStart(n, r) : LastRunEnd(n, r); };
  int side = edge(first) > mid ? 1 : -1;
  int crossings = 0;
  for (int r = first + 1; r <= last; ++r) {
    const int v = edge(r);
    if (side < 0 && v > mid + step) {
      side = 1;
      ++crossings;
    } else if (side > 0 && v < mid - step) {
      side = -1;
      ++crossings;
    }
  }
  return crossings;
}

// Straightness of one side of a vertical rule over rows L24 .. H-1-L24.
bool VerticalSideFlat(const ComponentNode* n, bool rightSide) {
  const LayoutParams& p = Params();
  const int H = n->height, W = n->width;
  const int from = p.L24, to = H - 1 - p.L24;
  const int len = H - 2 * p.L24;
  if (len <= 0 || from > to) return false;
  int64_t sum = 0;
  int prev = rightSide ? LastRunEnd(n, from) : FirstRunStart(n, from);
  for (int r = from; r <= to; ++r) {
    const int v = rightSide ? LastRunEnd(n, r) : FirstRunStart(n, r);
    if (r > from && std::abs(v - prev) > 1) {
      // A jump of more than one pixel between rows settles the matter: this sum makes the quotient
      // below at least 30, over the limit of 15.
      sum = static_cast<int64_t>(H) * 30 / 10;
      break;
    }
    sum += Sq(rightSide ? n->right - v : v - n->left);
    prev = v;
  }
  (void)W;
  // Mean squared distance from the box edge, times ten. A side one pixel inside the box all along
  // gives 10 and passes, two pixels give 40 and fail.
  return sum * 10 / len <= 15 && n->inkPercent >= 90;
}

}  // namespace

// Flags a node when more than seven children, and at least half of them, fit into L24 both ways: 8
// of 15 is enough, 8 of 17 is not. The return value 4 tells ClassifyRulesInBlock to take its
// statistics path.
int MarkMostlyTinyChildren(ComponentNode* node) {
  const int L24 = Params().L24;
  int n = 0, k = 0;
  for (ComponentNode* c = node->childHead; c; c = c->next) {
    ++n;
    if (c->height <= L24 && c->width <= L24) ++k;
  }
  node->childCount = static_cast<int16_t>(std::min(n, 32767));
  if (!HasOption(kOptAlternativeBranches) && k > 7 && k >= (n + 1) / 2) {
    node->flags |= kNodeMostlyTiny;
    return 4;
  }
  return 0;
}

void ClassifyRulesInBlock(uint8_t** image, ComponentNode* node, ComponentNode* parent, LongRunTable* table,
                          RowEdgeLists edges) {
  if (node->type != kTypeUndetermined) return;
  const LayoutParams& p = Params();
  const int size = std::min(p.AvgHeightT, p.AvgWidthT) * 3 / 2;
  // Without parts of its own the node is judged as a single component.
  if (!node->subHead) {
    ClassifyRuleComponent(image, node, size);
    return;
  }
  const int r = MarkMostlyTinyChildren(node);
  // A swarm of tiny pieces is not searched for rules; the ink figures of its first sub decide
  // whether the whole node is a figure region.
  if (r == 4) {
    ComponentNode* s = node->subHead;
    int16_t ink = 0, fill = 0, longRows = 0, inkRun = 0, gap = 0;
    ComputeInkStatistics(s, table, image, &ink, &fill, &longRows, &inkRun, &gap, edges);
    s->inkPercent = static_cast<uint8_t>(std::clamp<int>(ink, 0, 100));
    s->fillPercent = static_cast<uint8_t>(std::clamp<int>(fill, 0, 100));
    s->avgHeight10 = longRows;
    s->meanInkRun10 = inkRun;
    s->meanGap10 = gap;
    ComputeInkPercent(image, s);
    if ((s->fillPercent > 50 || s->inkPercent > 50) && s->avgHeight10 > 30) node->type = kTypeFigureRegion;
    return;
  }
  for (ComponentNode* s = node->subHead; s;) {
    ComponentNode* next = s->next;
    ClassifyRuleComponent(image, s, size);
    // A horizontal rule straight on one side only, inside a group, leads to a split of the group.
    // The walk ends there, because node's lists may have been rearranged.
    if ((s->type == 0x110 || s->type == 0x210) && (node->flags & kNodeGroup) && (s->flags & kNodeOwnCopy)) {
      SplitGroupByCharacterSize(parent, node, image);
      return;
    }
    s = next;
  }
}

void ClassifyRulesOfTable(uint8_t** image, ComponentNode* table, LongRunTable* runs, RowEdgeLists edges) {
  for (ComponentNode* s = table->subHead; s;) {
    // Read first, since classifying s may split it and change this list.
    ComponentNode* next = s->next;
    ClassifyRulesInBlock(image, s, table, runs, edges);
    s = next;
  }
}

void ClassifyRuleComponent(uint8_t** image, ComponentNode* node, int sizeT) {
  const LayoutParams& p = Params();
  const int W = node->width, H = node->height;
  // Rounded to the nearest ten: 27 becomes 30 and 24 becomes 20. A size of 0 selects the default
  // L6t.
  const int S = sizeT == 0 ? p.L6t : (sizeT + 5) / 10 * 10;
  const int mode = WritingDirectionMode;
  NormalizeRuns(node);
  // Frames are tested before rules, as a wide flat frame would also meet the proportions of a
  // horizontal rule.
  if (H * 10 >= S && W > p.L1 && IsRectangularFrame(node, 1, image)) {
    node->type = kTypeFrame;
    return;
  }
  if (HasOption(kOptAlternativeBranches) && H >= p.L1 / 3 && W > p.L1 / 3 && IsRectangularFrame(node, 0, image)) {
    node->type = kTypeFrame;
    return;
  }
  const int sv = std::max<int>(p.L4, S / 10);
  // The allowed thickness grows by 1.7 percent of the length, so slightly slanted rules still
  // pass: a height of 1000 adds 17 pixels to sv.
  if (W < H * 17 / 1000 + sv && ((mode == 0 && W <= p.L24) || H > p.L1 || (W < p.L24 && H > 5 * p.L6))) {
    node->type = ClassifyVerticalRule(image, node);
  } else {
    const int sh = std::max<int>(S / 10, p.L4);
    if (H > W * 17 / 1000 + sh) return;
    // Going on needs a width over L1, or a height under L24 with a width over 5 * L6, or mode 1
    // with a height of at most L24.
    if ((mode != 1 || H > p.L24) && W <= p.L1 && (H >= p.L24 || W <= 5 * p.L6)) return;
    node->type = ClassifyHorizontalRule(image, node);
  }
  // The one-sided types 0x110 and 0x210 carry bit 0x10, 0x120 and 0x220 bit 0x20, so they are
  // checked as well. A thick rule that is almost solid ink becomes a figure region.
  if (((node->type & 0x10) && H >= p.L6) || ((node->type & 0x20) && W >= p.L6)) {
    if (ComputeInkPercent(image, node) > 97) {
      node->fillPercent =
          static_cast<uint8_t>(std::min<int64_t>(100, static_cast<int64_t>(node->inkCount) * 100 / (W * H)));
      if (node->fillPercent >= 90) node->type = kTypeFigureRegion;
    }
  }
}

// Thin components are accepted by height alone. Thicker ones are measured by how far each column's
// ink falls short of the full height, leaving out L24 columns at both ends.
uint16_t ClassifyHorizontalRule(uint8_t** image, ComponentNode* node) {
  const LayoutParams& p = Params();
  const int W = node->width, H = node->height;
  if (H <= p.L24) return kTypeHorizontalRule;
  if (H <= (p.L12 + p.L24) / 2 && W > PageW() / 2) return kTypeHorizontalRule;
  int64_t D = 0;
  for (int x = node->left + p.L24; x <= node->right - p.L24; ++x) D += Sq(ColumnInk(image, node, x) - H);
  ComputeInkPercent(image, node);
  const int len = W - 2 * p.L24;
  // Ragged means a mean squared shortfall above 2 or less than 95 percent ink. When the ends use
  // up the whole width, len is not positive and the component counts as straight.
  const bool ragged = len > 0 && (D * 10 / len > 20 || node->inkPercent < 95);
  if (ragged && W >= p.L1) {
    ComputeElementProfiles(node);
    const int last = W - 1 - p.L24;
    const int below = IsFlatEdgeProfile(node, node->bottomProfile, node->bottom, last, p.L24);
    const int above = IsFlatEdgeProfile(node, node->topProfile, node->top, last, p.L24);
    if (below && above) return kTypeHorizontalRule;
    // Flat along the bottom only; 0x210 stands for flat along the top only.
    if (below) return 0x110;
    if (above) return 0x210;
    return kTypeUndetermined;
  }
  return H >= p.L6 ? kTypeUndetermined : kTypeHorizontalRule;
}

// Checks that the profile stays near the box edge from first to last. Returns 0 for a missing
// profile or a range outside the width.
int IsFlatEdgeProfile(const ComponentNode* node, const int16_t* profile, int edge, int last, int first) {
  const int W = node->width, H = node->height;
  const int len = W - 2 * first;
  if (!profile || len <= 0 || first > last || first < 0 || last >= W) return 0;
  const int r0 = profile[first];
  int64_t A = Sq(edge - r0);
  int lastValue = r0;
  for (int i = first + 1; i <= last; ++i) {
    if (std::abs(profile[i] - profile[i - 1]) > 1) {
      // A jump ends the walk with a sum large enough to outweigh the allowance for slope below.
      A = static_cast<int64_t>(H) * W * 15 / 10;
      break;
    }
    A += Sq(edge - profile[i]);
    lastValue = profile[i];
  }
  // The limit grows with the drift between both ends, so a slanted but smooth edge passes: a drift
  // of 4 allows (4 / 2 + 1) * 15 = 45, a mean square of 4.5.
  return (A * 10 / len <= (std::abs(lastValue - r0) / 2 + 1) * 15 && node->inkPercent >= 90) ? 1 : 0;
}

uint16_t ClassifyVerticalRule(uint8_t** image, ComponentNode* node) {
  const LayoutParams& p = Params();
  const int W = node->width, H = node->height;
  if (W <= p.L24) return kTypeVerticalRule;
  // RowInk and the side tests read the run tables, so these have to be normalised first.
  NormalizeRuns(node);
  int64_t D = 0;
  for (int r = p.L24; r <= H - 1 - p.L24; ++r) D += Sq(RowInk(image, node, r) - W);
  ComputeInkPercent(image, node);
  const int len = H - 2 * p.L24;
  const bool straight = len > 0 && D * 10 / len < 21 && node->inkPercent > 94;
  // Short components are not examined side by side; like straight ones they are rules unless L6 or
  // more wide.
  if (straight || H < p.L1) return W >= p.L6 ? kTypeUndetermined : kTypeVerticalRule;
  const bool right = VerticalSideFlat(node, true);
  const bool left = VerticalSideFlat(node, false);
  if (right && left) return kTypeVerticalRule;
  // 0x120 means straight on the right side only, 0x220 on the left side only.
  if (right) return 0x120;
  if (left) return 0x220;
  return kTypeUndetermined;
}

// Accepts a node whose rows are nearly all spanned by one long run and whose sides are thin and
// even. minRun is the length a run must exceed, R the number of such rows needed and M the mean
// shortfall allowed. In mode 1 a height of 100 needs 86 rows. A null image limits the test to the
// runs.
int IsRectangularFrame(ComponentNode* node, int mode, uint8_t** image) {
  const LayoutParams& p = Params();
  const int W = node->width, H = node->height;
  NormalizeRuns(node);
  int M, minRun, R;
  if (mode == 1) {
    M = H * 17 / 1000 + p.L3;
    minRun = W - M;
    R = (9 * H - 40) / 10;
  } else if (HasOption(kOptAlternativeBranches)) {
    M = 2 * p.L24;
    minRun = W - 2 * p.L24;
    R = (9 * (H - 2 * p.L24) + 5) / 10;
  } else {
    M = p.L24;
    minRun = W - p.L24;
    R = (9 * (H - p.L24) + 5) / 10;
  }
  if (minRun < 1) minRun = W;
  M += 2;
  if (R < 0) return 0;
  int rows = 0;
  int64_t shortfall = 0;
  for (int r = 1; r <= H - 2; ++r) {
    const int longest = LongestRun(node, r);
    if (longest > minRun) {
      ++rows;
      shortfall += W - longest;
    }
  }
  if (rows < R) return 0;
  if (rows > 0 && shortfall / rows > M) return 0;
  if (!image) return 1;
  if (HasOption(kOptAlternativeBranches) && W > p.L3 && H > p.L3) return 1;

  // Middle band: a frame's sides are thin there.
  const int midRow = (node->top + node->bottom) / 2 - node->top;
  const int first = std::max(0, midRow - R / 2), last = std::min(H - 1, midRow + R / 2);
  if (first > last) return 1;
  int thickLeft = 0, thickRight = 0;
  for (int r = first; r <= last; ++r) {
    const int y = node->top + r;
    int run = 0;
    // Counts the ink inward from each side. A solid block has thick sides in row after row and is
    // turned down below.
    for (int x = FirstRunStart(node, r); x <= node->right && InkAt(image, x, y); ++x) ++run;
    if (run > p.L3) ++thickLeft;
    run = 0;
    for (int x = LastRunEnd(node, r); x >= node->left && InkAt(image, x, y); --x) ++run;
    if (run > p.L3) ++thickRight;
  }
  if (thickLeft > std::max<int>(p.L3, H - R)) return 0;
  if (thickRight > std::max<int>(H - R, p.L3)) return 0;

  int xl = node->left;
  int xr = node->right;
  for (int r = first; r <= last; ++r) {
    // The innermost position each side reaches within the band; it sets the middle line and the
    // step for the crossing count.
    xl = std::max(xl, FirstRunStart(node, r));
    xr = std::min(xr, LastRunEnd(node, r));
  }
  const int midL = std::min((node->left + xl) / 2, node->left + p.L3);
  const int stepL = std::max(1, (xl - node->left + 1) / 6);
  // Five or more swings across the middle line mean a wavy side, not a ruled one.
  if (SideCrossings(node, first, last, midL, stepL, true) >= 5) return 0;
  const int midR = std::max((node->right + xr) / 2, node->right - p.L3);
  const int stepR = std::max(1, (node->right - xr + 1) / 6);
  return SideCrossings(node, first, last, midR, stepR, false) < 5 ? 1 : 0;
}

void JoinHorizontalRuleFragments(ComponentNode* parent, ComponentNode* rule, uint8_t** image) {
  const LayoutParams& p = Params();
  const int m = (p.L24 + p.L12) / 2;
  for (ComponentNode* c = FirstChildNearRow(parent, rule); c && c->top <= rule->bottom;) {
    // Saved because a matching fragment leaves this list. Ending the loop at the first child below
    // the rule relies on the children being sorted by top.
    ComponentNode* next = c->next;
    if (c->bottom >= rule->top && !c->childHead && c->right >= rule->left - m && c->left <= rule->right + m) {
      int16_t other = 0;
      if (OverlapRatioMax(c->top, c->bottom, rule->top, rule->bottom, &other) > 9799 &&
          ComputeInkPercent(image, c) > 97) {
        MoveNodeBetweenLists(1, 2, c, parent, parent);
        c->type = kTypeHorizontalRule;
      }
    }
    c = next;
  }
}

void JoinVerticalRuleFragments(ComponentNode* parent, ComponentNode* rule, uint8_t** image) {
  const LayoutParams& p = Params();
  const int m = (p.L24 + p.L12) / 2;
  for (ComponentNode* c = parent->childHead; c;) {
    ComponentNode* next = c->next;
    // Vertical fragments may lie up to m beyond either end of the rule, so the walk goes on that
    // much further down.
    if (c->top > rule->bottom + m) break;
    if (c->bottom >= rule->top - m && !c->childHead && c->left <= rule->right && c->right >= rule->left) {
      int16_t other = 0;
      if (OverlapRatioMax(c->left, c->right, rule->left, rule->right, &other) > 9799 &&
          ComputeInkPercent(image, c) > 97) {
        MoveNodeBetweenLists(1, 2, c, parent, parent);
        c->type = kTypeVerticalRule;
      }
    }
    c = next;
  }
}

// Sets the flag that makes FindInnerRoundMarks accept every inner region whatever its size. Groups
// above half the page in either direction are excluded.
void MarkIsolatedFigure(ComponentNode* parent, ComponentNode* figure) {
  const LayoutParams& p = Params();
  if (!(figure->flags & kNodeGroup) || figure->type != kTypeFigureRegion) return;
  if (figure->height > PageH() / 2 || figure->width > PageW() / 2) return;
  // Small figures are flagged without looking at their surroundings; larger ones only if no child
  // bigger than L24 touches their box.
  if (figure->height > p.L15 || figure->width > p.L15) {
    for (ComponentNode* c = FirstChildNearRow(parent, figure); c && c->top <= figure->bottom; c = c->next) {
      if (c == figure) continue;
      if (RectsIntersect(c->left, c->right, c->top, c->bottom, figure->left, figure->right, figure->top,
                         figure->bottom) &&
          (c->width > p.L24 || c->height > p.L24))
        return;
    }
  }
  figure->flags |= kNodeNoBorderPieces;
}

}  // namespace orientocr::layout
