/*
 * Turns a page image into a tree of nodes in which the child list holds character-sized components
 * and the sub list holds larger elements such as rules, frames, tables and regions.
 * BuildComponentTree links runs into components, nests contained ones, separates characters by
 * estimated size and starts GroupComponents, which classifies sub elements and may feed split-off
 * parts back into the lists. ProcessTableGroup gives divided blocks their cells and re-enters
 * GroupComponents for them. CurrentRun, WritingDirectionMode, ScratchArrays and RegionLimits are
 * shared by the run, so BuildComponentTree has to set them first. Size averages are kept in tenths
 * of a pixel.
 */
#include "component_tree.h"

#include <algorithm>
#include <vector>

#include "area_direction_vote.h"
#include "element_measures.h"
#include "framed_boxes.h"
#include "geometry.h"
#include "loose_members.h"
#include "page_labelling.h"
#include "pass_helpers.h"
#include "round_marks.h"
#include "ruled_lines.h"
#include "stroke_figures.h"
#include "table_cells.h"
#include "table_contents.h"
#include "table_test.h"
#include "touching_rules.h"
#include "undetermined_blocks.h"

namespace orientocr::layout {

// BuildComponentTree sets the length and allocates the arrays for each page. ClassifyGroupRegion
// also uses the length as a ceiling on how many inner regions it will work with.
ScratchArrayBlock ScratchArrays{};

namespace {

// Height, width and the two 5-inch limits of the region classification,
// computed once per run.
struct RegionLimitValues {
  // Cleared at the start of each run; the first call of ClassifyGroupRegion that gets past its
  // thin-element exits fills in the limits and sets it.
  bool set;
  int height, width, height5, width5;
};
RegionLimitValues RegionLimits{};

// Flag bits 3 to 7 survive when a component moves out of its group; the other bits describe its
// old position and are cleared.
constexpr uint16_t kKeepOnRegroup = 0x00F8;

// Moves the first own copy found among the children to the sub list (list code 1 means children, 2
// means sub elements). It returns at once because the relinked node's next pointer no longer leads
// through the child list.
void MoveOwnCopyToSubList(ComponentNode* group) {
  for (ComponentNode* c = group->childHead; c; c = c->next) {
    if (c->flags & kNodeOwnCopy) {
      UnlinkChildNode(c, group);
      InsertNodeSorted(2, c, group);
      return;
    }
  }
}

}  // namespace

// Searches both lists because MoveOwnCopyToSubList may already have moved the copy. Returns null
// for a node that is not a group and for a group without a copy.
ComponentNode* OwnCopyOf(ComponentNode* group) {
  if (!(group->flags & kNodeGroup)) return nullptr;
  for (ComponentNode* c = group->childHead; c; c = c->next)
    if (c->flags & kNodeOwnCopy) return c;
  for (ComponentNode* c = group->subHead; c; c = c->next)
    if (c->flags & kNodeOwnCopy) return c;
  return nullptr;
}

int TotalRunCount(const ComponentNode* node) {
  int n = 0;
  for (int r = 0; r < node->height; ++r) n += RowRunCount(node, r);
  return n;
}

// Nests each component lying inside another under its container, comparing pairs in one forward
// scan. The inner loop ends at the first b that starts below a, so the child list must be sorted
// by top; otherwise containments further down would be missed.
void GroupContainedComponents(ComponentNode* node) {
  for (ComponentNode* a = node->childHead; a;) {
    ComponentNode* nextA = a->next;
    for (ComponentNode* b = a->next; b && b->top <= a->bottom;) {
      ComponentNode* nextB = b->next;
      // Components with different cell numbers are not nested, even when one box encloses the
      // other.
      if (b->cellNo != a->cellNo) {
        b = nextB;
        continue;
      }
      if (NodeInsideNode(b, a)) {
        PushNodeIntoChild(a);
        b->flags |= kNodeContained;
        UnlinkChildNode(b, node);
        InsertNodeSorted(1, b, a);
        // The unlinked b may have been the saved successor of a, so the successor is read again.
        nextA = a->next;
      } else if (NodeInsideNode(a, b)) {
        // Noted before anything is relinked, because it decides whether a is moved as one
        // component or emptied into b.
        const bool aGroup = (a->flags & kNodeGroup) != 0;
        PushNodeIntoChild(b);
        // A group is not nested inside another group: its children go straight to b, which keeps
        // the nesting one level deep, and the emptied a leaves the tree.
        if (aGroup) {
          while (ComponentNode* c = a->childHead) {
            UnlinkChildNode(c, a);
            c->flags = static_cast<uint16_t>((c->flags & kKeepOnRegroup) | kNodeContained);
            InsertNodeSorted(1, c, b);
          }
          nextA = a->next;
          UnlinkChildNode(a, node);
        } else {
          nextA = a->next;
          a->flags |= kNodeContained;
          UnlinkChildNode(a, node);
          InsertNodeSorted(1, a, b);
        }
        // Here a has left the list, so its scan ends. b stands later in the list and still gets
        // its own turn as the outer component.
        break;
      }
      b = nextB;
    }
    a = nextA;
  }
}

// Returns 1 when the component may be a character, judged by size, elongation, stroke spans and
// ink. Th and Tw are average sizes in tenths of a pixel. As a side effect it may set a rule type,
// and for a group it sets it on the own copy, so callers that need the type must fetch it from
// there.
int IsCharacterComponent(ComponentNode* node, int Th, int Tw, uint8_t** image) {
  const LayoutParams& p = Params();
  ComponentNode* x = node;
  if (node->flags & kNodeGroup) {
    if (ComponentNode* c = OwnCopyOf(node)) x = c;
  }
  const int h = x->height, w = x->width;
  const int Dh = (p.L6t + 5) / 10, Dw = (p.L6t + 5) / 10;
  // One and a half times the smaller average, brought from tenths to pixels: Th = Tw = 300 gives 3
  // * 305 / 20 = 45.
  const int M = 3 * std::min(Th + 5, Tw + 5) / 20;
  // Specks and very short strokes are accepted by size alone, before any pixel measurement is
  // made.
  if ((h <= Dh && w <= Dw) || (h < p.L4 && w < p.L24) || (h < p.L24 && w < p.L4)) return 1;
  if (h < w) {
    const int D = std::max(Dh, M);
    // Long, flat shapes are rule candidates. Capping h at L6 keeps the required length from
    // growing without bound for thick elements.
    if (w > std::max<int>(p.L1, 10 * std::min<int>(h, p.L6))) {
      // Only bars thicker than the mean of L24 and L12 are measured; thinner ones are taken as
      // horizontal rules directly.
      if (2 * h > p.L24 + p.L12) {
        if (h > D && ComputeElementProfiles(x) > D) return 0;
        x->type = ClassifyHorizontalRule(image, x);
        if (x->type != kTypeUndetermined) return 0;
        const int runs = std::max(1, TotalRunCount(x));
        // Compares a limit with the box area per run, times 100. With w = 400, h = 10, 200 runs
        // and L6t = 120, the limit is min(32000, 3600) = 3600 and the area value 2000, so many
        // short runs make it a character. The products are 64-bit because h * w * 100 can exceed
        // an int.
        const int64_t lhs = std::min<int64_t>(80LL * w, 30LL * p.L6t);
        if (lhs >= static_cast<int64_t>(h) * w * 100 / runs) return 1;
        // A nearly solid bar is refused as a character although no rule type was found for it.
        return ComputeInkPercent(image, x) <= 95 ? 1 : 0;
      }
      x->type = kTypeHorizontalRule;
      return 0;
    }
    if (h >= p.L24 || w <= 5 * p.L6) {
      if (D >= h) return 1;
      return D >= ComputeElementProfiles(x) ? 1 : 0;
    }
    return 0;
  }
  // Upright shapes follow the same scheme with width and height exchanged, using the widest row
  // span in place of the column profile.
  const int D = std::max(M, Dw);
  if (h > std::max<int>(p.L1, 10 * std::min<int>(w, p.L6))) {
    if (p.L24 + p.L12 >= 2 * w) {
      x->type = kTypeVerticalRule;
      return 0;
    }
    if (D >= w || D >= ComputeMaxRowSpan(x)) {
      x->type = ClassifyVerticalRule(image, x);
      if (x->type != kTypeUndetermined) return 0;
      // More than about 1.1 runs per row suggests broken or branching strokes rather than a line:
      // a height of 200 needs at least 220 runs.
      if (TotalRunCount(x) * 10 >= 11 * h) return 1;
      return ComputeInkPercent(image, x) < 95 ? 1 : 0;
    }
    return 0;
  }
  // For ordinary proportions a narrow element must also be short, and either its width or its
  // widest row span has to stay within D.
  return ((w >= p.L24 || 5 * p.L6 >= h) && (D >= w || D >= ComputeMaxRowSpan(x))) ? 1 : 0;
}

// Splits the node's children into characters and larger elements in two passes. The first removes
// oversized components and derives a typical size from the rest; the second tests each child
// against limits built from that size. The averages are then recomputed from accepted characters,
// and the page averages are updated if this node offers the larger sample.
void EstimateCharacterSize(ComponentNode* node, uint8_t** image) {
  LayoutParams& p = CurrentRun.params;
  // Covers the longest side of the image and of this node, so that any normal width or height has
  // its own bin; the index is still clamped to the last bin.
  const int histLen = std::max<int>({CurrentRun.image.width, CurrentRun.image.height, node->width, node->height}) + 2;
  std::vector<int32_t> widths(static_cast<size_t>(histLen)), heights(static_cast<size_t>(histLen));
  int64_t sumH = 0, sumW = 0;
  int count = 0;
  for (ComponentNode* c = node->childHead; c;) {
    ComponentNode* next = c->next;
    // Too large in both directions, or taller than 5.5 times L1. Such components would distort the
    // averages, so they leave before anything is counted.
    if ((c->height > p.L1 && c->width > p.L1) || c->height > 110 * p.L1 / 20) {
      c->type = kTypeUndetermined;
      if (c->flags & kNodeGroup) MoveOwnCopyToSubList(c);
      MoveNodeBetweenLists(1, 2, c, node, node);
    } else if (c->height > p.L24 && c->width > p.L24) {
      ++widths[std::min<int>(c->width, histLen - 1)];
      ++heights[std::min<int>(c->height, histLen - 1)];
      sumH += c->height;
      sumW += c->width;
      ++count;
    }
    c = next;
  }
  node->avgHeight10 = count ? static_cast<int16_t>(sumH * 10 / count) : int16_t{0};
  node->avgWidth10 = count ? static_cast<int16_t>(sumW * 10 / count) : int16_t{0};
  int F = 0;
  if (count > 0) {
    // Uses the dimension with the smaller average. F becomes the bin where the cumulative count
    // reaches half: widths 10, 12, 12, 20 and 30 give half = 2, the count passes from 1 to 3 at
    // bin 12, and F = 12.
    const std::vector<int32_t>& hist = node->avgWidth10 < node->avgHeight10 ? widths : heights;
    const int half = count / 2;
    int below = 0;
    for (int b = 0; b < histLen; ++b) {
      const int upTo = below + hist[static_cast<size_t>(b)];
      if (below <= half && upTo >= half) {
        F = b;
        break;
      }
      below = upTo;
    }
  }
  const int larger = std::max(node->avgHeight10, node->avgWidth10);
  const int16_t ratio = SizeRatio(node->avgHeight10, node->avgWidth10);
  // When the two averages are alike, the larger one is a lower bound for F, which stops narrow
  // letters from pulling the size down.
  if (ratio < 14) F = std::max(F, larger / 10);
  // Under these options an implausibly large, uneven size is discarded, and the limits below fall
  // back to L6t.
  if (HasOption(kOptExtraGridTests | kOptAlternativeBranches) && F > 4 * p.L6 && node->avgHeight10 != 0 &&
      node->avgWidth10 != 0 && ratio > 13) {
    node->avgHeight10 = 0;
    node->avgWidth10 = 0;
    F = 0;
  }

  // The limit is 1.5 times F, rounded, unless L6t is larger. F = 20 with L6t = 240 gives 300 >
  // 240, so Ew = 305 / 10 = 30 and the looser bound O becomes at least 45.
  const int Ew = p.L6t < 10 * (3 * F / 2) ? (15 * F + 5) / 10 : (p.L6t + 5) / 10;
  const int Eh = Ew;
  const int O = std::max<int>(3 * Ew / 2, p.L4);
  const int mode = WritingDirectionMode;
  sumH = sumW = 0;
  int measured = 0, characters = 0;
  for (ComponentNode* c = node->childHead; c;) {
    ComponentNode* next = c->next;
    c->type = kTypeUndetermined;
    // Exceeding both limits rejects a component in any mode. Mode 0 additionally caps the height
    // and mode 1 the width, since a run of touching characters may extend along the other axis.
    const bool tooLarge = (mode == 0 && c->height > std::max<int>(p.L4, 3 * Eh / 2)) ||
                          (mode == 1 && c->width > O) || (c->height > Eh && c->width > Ew);
    // The averages passed here are still those of the first pass; they are replaced only after the
    // loop, so each child is judged by the same values.
    if (!tooLarge && IsCharacterComponent(c, node->avgHeight10, node->avgWidth10, image)) {
      c->type = kTypeCharacter;
      ++characters;
      if (c->height > p.L24 && c->width > p.L24) {
        sumH += c->height;
        sumW += c->width;
        ++measured;
      }
    } else {
      UnlinkChildNode(c, node);
      if (c->flags & kNodeGroup) {
        // Fetched before the lists change. IsCharacterComponent leaves a rule type on the copy,
        // and the group has to take it over.
        ComponentNode* copy = OwnCopyOf(c);
        if (copy && copy->type != kTypeUndetermined && copy->type != 0) c->type = copy->type;
        MoveOwnCopyToSubList(c);
        // What a rule's box encloses is not part of the rule, so it returns to the node as
        // separate components. The copy has to be in the sub list by now, or it would be handed
        // back as well.
        if (copy && (copy->type & kTypeAnyRule)) {
          while (ComponentNode* m = c->childHead) {
            UnlinkChildNode(m, c);
            InsertNodeSorted(1, m, node);
          }
        }
        InsertNodeSorted(2, c, node);
        CollapseGroupNode(c, node);
      } else {
        InsertNodeSorted(2, c, node);
      }
    }
    c = next;
  }
  if (measured > 0) {
    node->avgHeight10 = static_cast<int16_t>(sumH * 10 / measured);
    node->avgWidth10 = static_cast<int16_t>(sumW * 10 / measured);
  } else if (characters > 0) {
    // Characters were found but all were too small to measure, so a nominal size from L24t
    // replaces an average of zero, which would mean that there are no characters.
    node->avgHeight10 = node->avgWidth10 = static_cast<int16_t>(p.L24t * 2 / 3);
  } else {
    node->avgHeight10 = node->avgWidth10 = 0;
  }
  // The page averages come from the single node with the most measured characters, not from a sum
  // over nodes. The count is capped to fit 16 bits.
  if (measured > p.PageCharCount) {
    p.AvgHeightT = node->avgHeight10;
    p.AvgWidthT = node->avgWidth10;
    p.PageCharCount = static_cast<int16_t>(std::min(measured, 32767));
  }
}

// Empties a group into its parent. If the parent already has averages from at least as many
// children as the group holds, those decide what is a character; otherwise everything is added to
// the parent and its size is estimated again.
void SplitGroupByCharacterSize(ComponentNode* parent, ComponentNode* group, uint8_t** image) {
  const LayoutParams& p = Params();
  // Clears the containment marks first, because GroupContainedComponents sets them afresh for the
  // parts that are still nested.
  for (ComponentNode* c = group->childHead; c; c = c->next) c->flags &= kKeepOnRegroup;
  if (parent->avgHeight10 != 0 && parent->childCount >= group->childCount) {
    int a = parent->avgHeight10, b = parent->avgWidth10;
    // Averages less than 4 pixels apart count as one square size. With 300 and 280 both become
    // 300, C is 900, and the limits are 45 pixels unless L6t is 450 or more, in which case L6
    // applies.
    if (std::abs(a - b) <= 39) a = b = std::max(a, b);
    const int C = 3 * std::min(a, b);
    const int hl = p.L6t >= C / 2 ? p.L6 : C / 20;
    const int wl = p.L6t < C / 2 ? C / 20 : p.L6;
    GroupContainedComponents(group);
    while (ComponentNode* c = group->childHead) {
      UnlinkChildNode(c, group);
      if ((c->height > hl && c->width > wl) || !IsCharacterComponent(c, a, b, image)) {
        // The own copy moves to the sub list, where GroupComponents looks for the element to
        // classify.
        if (c->flags & kNodeGroup) MoveOwnCopyToSubList(c);
        InsertNodeSorted(2, c, parent);
      } else {
        c->type = kTypeCharacter;
        InsertNodeSorted(1, c, parent);
      }
    }
    return;
  }
  GroupContainedComponents(group);
  while (ComponentNode* c = group->childHead) {
    UnlinkChildNode(c, group);
    InsertNodeSorted(1, c, parent);
  }
  // Runs over the parent's whole child list, so components accepted earlier are judged again with
  // the new size.
  EstimateCharacterSize(parent, image);
}


// Returns the percentage of the combined box of C and its inner regions that the regions cover.
// The box is widened first because regions may reach beyond C. An empty box gives 0.
int InnerRegionCoverage(ComponentNode* C) {
  int left = C->left, right = C->right, top = C->top, bottom = C->bottom;
  for (const InnerRegion* r = C->memberHead; r; r = r->next) {
    left = std::min<int>(left, r->left);
    right = std::max<int>(right, r->right);
    top = std::min<int>(top, r->top);
    bottom = std::max<int>(bottom, r->bottom);
  }
  const int w = right - left + 1, h = bottom - top + 1;
  if (w <= 0 || h <= 0) return 0;
  std::vector<uint8_t> grid(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  int64_t marked = 0;
  for (InnerRegion* r = C->memberHead; r; r = r->next) {
    if (!r->runStarts) continue;
    NormalizeRuns(r);
    for (int row = 0; row < r->height; ++row) {
      // Entry 0 holds the number of runs and the runs start at index 1.
      const int16_t* st = r->runStarts[row];
      const int16_t* en = r->runEnds[row];
      if (st[0] == 0) continue;
      // A row counts from its first start to its last end, gaps included: runs 5 to 8 and 20 to 25
      // mark 21 cells. Negative starts are skipped, and if no run is left, lo stays above hi and
      // nothing is marked.
      int lo = INT16_MAX, hi = INT16_MIN;
      for (int j = 1; j <= st[0]; ++j) {
        if (st[j] < 0) continue;
        lo = std::min<int>(lo, st[j]);
        hi = std::max<int>(hi, en[j]);
      }
      const int y = r->top + row - top;
      if (y < 0 || y >= h) continue;
      for (int x = std::max(lo, left); x <= std::min(hi, right); ++x) {
        uint8_t& cell = grid[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x - left)];
        // Counting a cell only when it is first marked keeps overlapping regions from raising the
        // result above 100.
        if (!cell) {
          cell = 1;
          ++marked;
        }
      }
    }
  }
  return static_cast<int>(marked * 100 / (static_cast<int64_t>(w) * h));
}

// Chooses between text and figure from the stored ink statistics. It has to run after
// ClassifyGroupRegion has filled them and before EstimateCharacterSize overwrites avgHeight10 with
// a character size.
uint16_t TextOrFigureType(const ComponentNode* C) {
  const int longRows = C->avgHeight10;  // the long-run row percentage is kept here
  if (C->meanGap10 != 0) {
    // Text shows ink runs shorter than its gaps and few long rows, or low fill, or at most half
    // ink. Failing all three means a figure.
    if ((C->meanInkRun10 < C->meanGap10 && longRows < 30) || (C->fillPercent <= 30 && longRows <= 30) ||
        C->inkPercent <= 50)
      return kTypeTextRegion;
    return kTypeFigureRegion;
  }
  // Without a measured gap there is nothing to compare run lengths with, so fill and long rows
  // decide alone.
  return (C->fillPercent <= 30 || longRows <= 30) ? kTypeTextRegion : kTypeFigureRegion;
}

// Gives C a type only if it is divided into nine or more cells or is large, in absolute terms or
// relative to its parent G; otherwise the type stays as it was. a and b are the normal height and
// width limits, c and d the 5-inch ones used when the mode is 2.
void DecideLargeElementType(ComponentNode* C, ComponentNode* G, int a, int b, int c, int d) {
  const LayoutParams& p = Params();
  const int mode = WritingDirectionMode;
  const bool decided =
      C->cellCount >= 9 || (C->height >= a && C->width >= b) ||
      (C->height * 2 > G->height && (C->width > p.L3 || C->inkPercent > 98)) ||
      (C->width * 2 > G->width && (C->height > p.L3 || C->inkPercent > 98)) ||
      (mode == 2 && ((C->height > c && C->width > p.L2) || (C->width > d && C->height > p.L2))) ||
      (mode == 1 && C->width > p.L1) || (mode == 0 && C->height > p.L1);
  if (decided) C->type = TextOrFigureType(C);
}

// Tells whether C is a page-sized frame: one inner region nearly fills the combined box and no
// second sizeable region exists. ClassifyGroupRegion then avoids treating it as a grid.
int IsLargeFramedRegion(ComponentNode* C) {
  const LayoutParams& p = Params();
  const int pw = CurrentRun.image.width, ph = CurrentRun.image.height;
  // Small means under three quarters of the page in both directions, or under twice L1 in either
  // one.
  auto small = [&](int w, int h) { return (w * 4 < 3 * pw && h * 4 < 3 * ph) || w < 2 * p.L1 || h < 2 * p.L1; };
  if (small(C->width, C->height)) return 0;
  int left = C->left, right = C->right, top = C->top, bottom = C->bottom;
  for (const InnerRegion* r = C->memberHead; r; r = r->next) {
    left = std::min<int>(left, r->left);
    right = std::max<int>(right, r->right);
    top = std::min<int>(top, r->top);
    bottom = std::max<int>(bottom, r->bottom);
  }
  const int Uw = right - left + 1, Uh = bottom - top + 1;
  if (small(Uw, Uh)) return 0;
  // Without the option the test is stricter: the combined box must span at least 80 percent of the
  // page in both directions.
  if (!HasOption(kOptAlternativeBranches) && (Uw * 10 < 8 * pw || Uh * 10 < 8 * ph)) return 0;
  int i = 0, j = 0;
  for (const InnerRegion* r = C->memberHead; r; r = r->next) {
    // j counts regions over 90 percent of the box both ways, i those larger than a tenth of it or
    // L6 in either direction. The filling region normally counts in i too, so i < 2 leaves no room
    // for another.
    if (r->width * 10 > 9 * Uw && r->height * 10 > 9 * Uh) ++j;
    if (r->width > std::max<int>(Uw / 10, p.L6) || r->height > std::max<int>(Uh / 10, p.L6)) ++i;
  }
  return (j == 1 && i < 2) ? 1 : 0;
}

namespace {

// Appends without sorting, counting or updating buckets. It overwrites both links, so the caller
// must have read n->next beforehand and must adjust childCount itself.
void AppendRaw(ComponentNode** head, ComponentNode** tail, ComponentNode* n) {
  n->next = nullptr;
  n->prev = *tail;
  if (*tail) {
    (*tail)->next = n;
  } else {
    *head = n;
  }
  *tail = n;
}

// Only forgets the links. The nodes must already be relinked or saved elsewhere, or they drop out
// of the tree.
void ClearLists(ComponentNode* n) {
  n->childHead = n->childTail = nullptr;
  n->subHead = n->subTail = nullptr;
  n->childCount = 0;
  n->memberHead = n->memberTail = nullptr;
  if (n->buckets) RebuildNodeBuckets(n);
}

}  // namespace

// Distributes the contents of C over new cell nodes according to their cell numbers, drops empty
// or insignificant cells, and hangs the remaining ones into C's sub list, numbered from 1 without
// gaps.
void BuildCellNodes(uint8_t** image, ComponentNode* C) {
  (void)image;
  const LayoutParams& p = Params();
  // A single child larger than half the block in both directions is an element of its own rather
  // than a character, so it is treated as a sub element.
  if (C->childHead && C->childHead == C->childTail && C->childHead->height * 2 > C->height &&
      C->childHead->width * 2 > C->width) {
    ComponentNode* only = C->childHead;
    if (only->flags & kNodeGroup) MoveOwnCopyToSubList(only);
    only->type = kTypeUndetermined;
    MoveNodeBetweenLists(1, 2, only, C, C);
  }
  const int n = C->cellCount;
  if (n <= 0) return;
  ComponentNode* cells = AllocComponentNodes(static_cast<size_t>(n));
  std::vector<int> counts(static_cast<size_t>(n), 0);
  int children = 0, elongated = 0;
  std::vector<ComponentNode*> strays, straySubs;
  for (ComponentNode* c = C->childHead; c;) {
    ComponentNode* next = c->next;
    // Cell numbers start at 1 and index the array at number minus 1. Anything outside 1 to n is
    // kept aside as a stray.
    if (c->cellNo >= 1 && c->cellNo <= n) {
      ComponentNode* cell = &cells[c->cellNo - 1];
      AppendRaw(&cell->childHead, &cell->childTail, c);
      ++cell->childCount;
      ++counts[static_cast<size_t>(c->cellNo - 1)];
    } else {
      strays.push_back(c);
    }
    ++children;
    if (c->height > p.L3 && c->width > p.L3 && SizeRatio(c->height, c->width) > 20) ++elongated;
    c = next;
  }
  for (ComponentNode* s = C->subHead; s;) {
    ComponentNode* next = s->next;
    if (s->cellNo >= 1 && s->cellNo <= n) {
      ComponentNode* cell = &cells[s->cellNo - 1];
      AppendRaw(&cell->subHead, &cell->subTail, s);
    } else {
      straySubs.push_back(s);
    }
    s = next;
  }
  // Each cell takes over the box of the region bearing its number, and that region becomes the
  // cell's only member.
  for (InnerRegion* r = C->memberHead; r;) {
    InnerRegion* next = r->next;
    if (r->regionNo >= 1 && r->regionNo <= n) {
      ComponentNode* cell = &cells[r->regionNo - 1];
      cell->left = r->left;
      cell->right = r->right;
      cell->top = r->top;
      cell->bottom = r->bottom;
      r->prev = r->next = nullptr;
      cell->memberHead = cell->memberTail = r;
    }
    r = next;
  }
  // Must follow the three loops above, which still walk the old lists; the strays can be
  // reinserted only after it.
  ClearLists(C);
  // Components outside every numbered cell stay with the block.
  for (ComponentNode* c : strays) InsertNodeSorted(1, c, C);
  for (ComponentNode* s : straySubs) InsertNodeSorted(2, s, C);

  bool sparse = false, sparseByShape = false;
  // Few children, most of them large and elongated, suggest line art rather than a filled grid.
  if (children < 20 && elongated * 2 > children) {
    sparse = sparseByShape = true;
  } else {
    int most = 0, used = 0;
    for (int i = 0; i < n; ++i) {
      most = std::max(most, counts[static_cast<size_t>(i)]);
      const ComponentNode* cell = &cells[i];
      if (cell->childHead ||
          (cell->subHead && cell->subHead->height > 2 * p.L1 && cell->subHead->width > 2 * p.L1))
        ++used;
    }
    // Also sparse if no cell holds 20 components and fewer than half the cells are used: with n =
    // 10, 4 used cells count as sparse and 5 do not. Blocks of one or two cells are exempt.
    sparse = most < 20 && used * 2 < n && n > 2;
  }
  if (sparse && C->type == kTypeFrame) C->type = kTypeTextRegion;
  int made = 0;
  for (int i = 0; i < n; ++i) {
    ComponentNode* cell = &cells[i];
    if (!cell->childHead && !cell->subHead) continue;
    SetWidthHeight(cell);
    bool skip = false;
    // In a sparsely filled block a cell must prove itself: its contents may not be confined to a
    // small box, the cell itself must not be tiny, and at most five components may not be half
    // made up of odd sizes. A cell without children also meets the last test, as 0 >= 0, and is
    // dropped.
    if (sparse && !sparseByShape) {
      int ul = INT16_MAX, ur = INT16_MIN, ut = INT16_MAX, ub = INT16_MIN, k = 0, odd = 0;
      for (ComponentNode* c = cell->childHead; c; c = c->next) {
        ul = std::min<int>(ul, c->left);
        ur = std::max<int>(ur, c->right);
        ut = std::min<int>(ut, c->top);
        ub = std::max<int>(ub, c->bottom);
        ++k;
        if ((c->height > 2 * p.L6 && c->width > 2 * p.L6) || (c->height <= p.L24 && c->width <= p.L24)) ++odd;
      }
      if (k > 0 && ub - ut + 1 < p.L2 && ur - ul + 1 <= p.L2) skip = true;
      if (cell->height < p.L1 && cell->width < p.L1) skip = true;
      if (k <= 5 && odd * 2 >= k) skip = true;
    }
    // A lone speck or a completely black component does not justify a cell in a text region.
    if (!skip && C->type == kTypeTextRegion && cell->childHead && cell->childHead == cell->childTail) {
      ComponentNode* c = cell->childHead;
      ComponentNode* probe = (c->flags & kNodeGroup) && c->childHead ? c->childHead : c;
      if ((c->height < p.L6 && c->width < p.L6) || ComputeInkPercent(image, probe) == 100) skip = true;
    }
    if (skip) {
      // The contents of a dropped cell go back to the block rather than out of the tree.
      while (ComponentNode* c = cell->childHead) {
        UnlinkNode(&cell->childHead, &cell->childTail, c);
        InsertNodeSorted(1, c, C);
      }
      while (ComponentNode* s = cell->subHead) {
        UnlinkNode(&cell->subHead, &cell->subTail, s);
        InsertNodeSorted(2, s, C);
      }
      continue;
    }
    cell->type = kTypeCell;
    RebuildNodeBuckets(cell);
    ++made;
    cell->cellNo = static_cast<int16_t>(made);
    // A single cell has the same contents as the block, so the block's averages, already computed
    // by EstimateCharacterSize, are kept. Otherwise a plain mean is taken, 0 if there are no
    // children.
    if (n == 1 && C->avgHeight10 != 0 && C->avgWidth10 != 0) {
      cell->avgHeight10 = C->avgHeight10;
      cell->avgWidth10 = C->avgWidth10;
    } else {
      int64_t sh = 0, sw = 0;
      int k = 0;
      for (ComponentNode* c = cell->childHead; c; c = c->next, ++k) {
        sh += c->height;
        sw += c->width;
      }
      cell->avgHeight10 = k ? static_cast<int16_t>(sh * 10 / k) : int16_t{0};
      cell->avgWidth10 = k ? static_cast<int16_t>(sw * 10 / k) : int16_t{0};
    }
    // The contents take the cell's new number, since dropped cells shift the numbering: if cell 2
    // of 3 is dropped, cell 3 becomes 2.
    for (ComponentNode* c = cell->childHead; c; c = c->next) c->cellNo = static_cast<int16_t>(made);
    for (ComponentNode* s = cell->subHead; s; s = s->next) s->cellNo = static_cast<int16_t>(made);
    AppendRaw(&C->subHead, &C->subTail, cell);
  }
  if (C->buckets) RebuildNodeBuckets(C);
  C->cellCount = static_cast<int16_t>(made);
}

// Processes the inside of a classified block along one of three paths: cell nodes are grouped one
// by one, a table has its sub elements typed and its cell blocks built, and a frame or text region
// without cells is grouped as a whole. This is where the recursion through GroupComponents
// happens.
void ProcessTableGroup(ComponentNode* C, uint8_t** image, LongRunTable* table, RowEdgeLists edges) {
  const LayoutParams& p = Params();
  if (C->cellCount == 0) return;
  if (C->memberHead && !(C->type & kTypeTable)) BuildCellNodes(image, C);
  if (C->subHead && C->subHead->type == kTypeCell && !(C->type & kTypeTable)) {
    if (C->type == kTypeFrame || (C->type & kTypeTextRegion)) {
      for (ComponentNode* cell = C->subHead; cell; cell = cell->next)
        if (cell->type == kTypeCell) GroupComponents(image, cell, table, edges);
    }
    // Ends here because the cells now own the contents; grouping C as well would treat the cells
    // as ordinary elements.
    return;
  }
  if (C->type & kTypeTable) {
    ClassifyRulesOfTable(image, C, table, edges);
    for (ComponentNode* s = C->subHead; s;) {
      // Collapsing may put a different node in this place, so the successor is read from the
      // returned node.
      s = CollapseGroupNode(s, C);
      ComponentNode* next = s->next;
      if (s->type == kTypeUndetermined) {
        // Small leftovers stay undetermined. The height bound is at least three times the average
        // character height: 300 tenths gives 90 pixels.
        const bool small = (s->height <= p.L1 || s->width <= p.L1) &&
                           s->height <= std::max<int>(p.L2, 3 * C->avgHeight10 / 10);
        if (!small) {
          ComponentNode* probe = s->subHead ? s->subHead : s;
          if (ComputeInkPercent(image, probe) <= 50) {
            s->type = probe->type = kTypeTextRegion;
            // The characters of a text block move up to the table so that they can be assigned to
            // its cells; a figure keeps its parts.
            if (s->flags & kNodeGroup) {
              while (ComponentNode* c = s->childHead) {
                UnlinkChildNode(c, s);
                InsertNodeSorted(1, c, C);
              }
              s = CollapseGroupNode(s, C);
            }
          } else {
            s->type = probe->type = kTypeFigureRegion;
          }
        }
      } else if ((s->type & kTypeAnyRule) && !(s->type & 0x2000)) {
        s->type = kTypeCharacter;
        MoveNodeBetweenLists(2, 1, s, C, C);
        while (ComponentNode* sub = s->subHead) {
          UnlinkSubNode(sub, s);
          InsertNodeSorted(1, sub, s);
        }
      }
      s = next;
    }
    BuildTableCellBlocks(C, image);
  }
  if (C->type == kTypeFrame || C->type == kTypeTextFrame || (C->type & kTypeTextRegion))
    GroupComponents(image, C, table, edges);
}

// Decides what kind of element C is, from its shape, ink statistics and inner regions, then labels
// the regions and nests the children. G is the parent, used for relative sizes. C may leave as a
// rule, table, frame, text or figure region, or still undetermined.
void ClassifyGroupRegion(uint8_t** image, ComponentNode* C, ComponentNode* G, LongRunTable* table,
                         RowEdgeLists edges) {
  const LayoutParams& p = Params();
  const int pw = CurrentRun.image.width, ph = CurrentRun.image.height;
  // k is the number of inner regions from which C is examined as a grid. The options lower it for
  // ordinary blocks, while an element spanning over 95 percent of the page normally needs 8.
  int k = 4;
  if (HasOption(kOptExtraRegionTests | kOptExtraGridTests | kOptAlternativeBranches)) {
    if (G == CurrentRun.PageNode && (C->width * 100 > 95 * pw || C->height * 100 > 95 * ph)) {
      k = (HasOption(kOptAlternativeBranches) && (C->height * 4 < ph || C->width * 4 < pw)) ? 1 : 8;
    } else {
      k = HasOption(kOptAlternativeBranches) ? 1 : (HasOption(kOptExtraGridTests) ? 2 : 4);
    }
  }
  if (C->height <= 2) {
    C->type = kTypeHorizontalRule;
    return;
  }
  if (C->width <= 2) {
    C->type = kTypeVerticalRule;
    return;
  }
  if (!RegionLimits.set) {
    RegionLimits.set = true;
    // With at least 400 measured characters of moderate size the limits shrink to two thirds and
    // four fifths of L1. They are fixed for the rest of the run, even if the page averages change
    // later.
    if (p.PageCharCount > 399 && std::min(p.AvgHeightT, p.AvgWidthT) < 10 * p.L3) {
      RegionLimits.height = 2 * p.L1 / 3;
      RegionLimits.width = 4 * p.L1 / 5;
    } else {
      RegionLimits.height = RegionLimits.width = p.L1;
    }
    RegionLimits.height5 = RegionLimits.width5 = 5 * p.L1;
  }
  // Zero stands for not yet measured. The long-row percentage is parked in avgHeight10 until
  // EstimateCharacterSize replaces it.
  if (C->inkPercent == 0 || C->fillPercent == 0) {
    int16_t ink = 0, fill = 0, longRows = 0, inkRun = 0, gap = 0;
    ComputeInkStatistics(C, table, image, &ink, &fill, &longRows, &inkRun, &gap, edges);
    C->inkPercent = static_cast<uint8_t>(std::clamp<int>(ink, 0, 100));
    C->fillPercent = static_cast<uint8_t>(std::clamp<int>(fill, 0, 100));
    C->avgHeight10 = longRows;
    C->meanInkRun10 = inkRun;
    C->meanGap10 = gap;
    C->cellCount = static_cast<int16_t>(std::min(CountRegionList(C->memberHead), 32767));
  }
  // Too many regions for the working arrays: the element is treated as solid and undivided, which
  // also skips LabelInnerRegions below.
  if (C->cellCount > 4 * ScratchArrays.length && ScratchArrays.length > 0) {
    C->inkPercent = C->fillPercent = 100;
    C->cellCount = 0;
    C->memberHead = C->memberTail = nullptr;
  }
  if (HasOption(kOptFramedBoxes)) {
    DetectFramedBoxes(C, G, image, edges, table);
    if (C->flags & kNodeFramedBox) return;
  }
  if (HasOption(kOptAlternativeBranches) && C->type == kTypeFrame && C->memberHead && IsLargeFramedRegion(C))
    k = C->cellCount + 1;
  const RegionLimitValues& L = RegionLimits;
  if (C->cellCount >= k) {
    if (InnerRegionCoverage(C) < 60 || (C->flags & kNodeOwnCopy)) {
      DecideTableBlock(C);
    } else if (CountTableGridLines(C)) {
      const int regions = CountRegionList(C->memberHead);
      int bigEnough = 0;
      for (const InnerRegion* r = C->memberHead; r; r = r->next)
        if (r->right2 - r->left2 + 1 >= p.L12 && r->bottom2 - r->top2 + 1 >= p.L12) ++bigEnough;
      // Read positively, C becomes a table if it has 30 or more regions, if its outline follows
      // them, or if the option is set and at least k regions reach L12 both ways.
      if (!(regions < 30 && !OutlineFollowsMembers(C) && (!HasOption(kOptExtraRegionTests) || bigEnough < k)))
        C->type = kTypeTable;
    } else {
      ExpandInnerSubRegions(C);
      DecideTableBlock(C);
    }
    if (!(C->type & kTypeTable)) {
      ClassifySolidLine(C);
      if (!(C->type & kTypeAnyRule) && (!HasOption(kOptExtraGridTests) || C->type != kTypeFrame))
        DecideLargeElementType(C, G, L.height, L.width, L.height5, L.width5);
    }
    if (C->type == kTypeTextRegion || C->type == kTypeFigureRegion || C->type == kTypeUndetermined)
      ExpandInnerSubRegions(C);
  } else {
    // A frame with less than half ink keeps its type; other elements are tested as a solid line
    // first and only then by size.
    if (!(C->type & kTypeFrame) || C->inkPercent > 49) {
      ClassifySolidLine(C);
      if (!(C->type & (kTypeTable | kTypeAnyRule))) DecideLargeElementType(C, G, L.height, L.width, L.height5, L.width5);
    }
  }
  if (C->type == kTypeFrame && C->inkPercent > 79) C->type = kTypeFigureRegion;
  if (HasOption(kOptAlternativeBranches) && C->type == kTypeUndetermined) {
    for (const InnerRegion* r = C->memberHead; r; r = r->next)
      if (r->height > p.L3 && r->width > p.L3) C->type = kTypeTextRegion;
  }
  if (C->type == kTypeFrame || (C->type & (kTypeTable | kTypeTextRegion))) {
    const int before = CountRegionList(C->memberHead);
    if (C->inkPercent != 100) LabelInnerRegions(C, image, table, edges);
    const int kept = CountRegionList(C->memberHead);
    if (C->type & kTypeTextRegion) {
      std::vector<int> perCell(static_cast<size_t>(std::max(C->cellCount, int16_t{0})) + 2, 0);
      int most = 0;
      for (const ComponentNode* c = C->childHead; c; c = c->next) {
        // Numbers outside the range fall into the first or last slot, so an unexpected cell number
        // cannot write past the vector.
        const size_t no = static_cast<size_t>(std::clamp<int>(c->cellNo, 0, static_cast<int>(perCell.size()) - 1));
        most = std::max(most, ++perCell[no]);
      }
      // Marks a grid whose labelling discarded more than half of the regions but left at least k,
      // with no cell holding over 100 children: 20 regions before and 9 after qualify if k is 4.
      if (most <= 100 && kept * 2 < before && kept >= k) C->flags |= kNodeGridMark;
    }
    if ((C->type & kTypeTable) && !C->memberHead) {
      C->type = kTypeTextRegion;
      ExpandInnerSubRegions(C);
    } else if ((C->type & kTypeTable) && (C->flags & kNodeGridMark) && !ConfirmGridTable(C)) {
      // An unconfirmed grid is treated as text. Its regions are numbered anew, and the children
      // follow through memberTail, which at this point refers to the region each one lies in.
      C->type = kTypeTextRegion;
      ExpandInnerSubRegions(C);
      int no = 0;
      for (InnerRegion* r = C->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
      C->cellCount = static_cast<int16_t>(no);
      for (ComponentNode* c = C->childHead; c; c = c->next)
        if (c->memberTail) c->cellNo = c->memberTail->regionNo;
    }
    // The borrowed pointer is cleared once the numbers are settled, because on a child it would
    // otherwise look like the tail of a member list.
    for (ComponentNode* c = C->childHead; c; c = c->next) c->memberTail = nullptr;
    if ((C->type & kTypeTextRegion) && MarkMostlyTinyChildren(C) == 4) {
      C->childHead = C->childTail = nullptr;
      C->childCount = 0;
      if (C->buckets) RebuildNodeBuckets(C);
      C->type = kTypeFigureRegion;
    }
    if (C->type != kTypeFigureRegion && C->childHead) {
      // With several cells the children are sorted by top again, the order that
      // GroupContainedComponents relies on to stop its scan.
      if (C->cellCount > 1) {
        SortNodeListByKeyBubble(&C->childHead, &C->childTail, &ComponentNode::top);
        if (C->buckets) RebuildNodeBuckets(C);
      }
      GroupContainedComponents(C);
    }
    if (C->type == kTypeFrame && (C->cellCount == 2 || C->cellCount == 3) && IsSmallTable(C)) C->type = kTypeTable;
  } else if (C->type == kTypeFigureRegion) {
    ExtractFrameTextCells(C, image, table, edges);
  }
}

namespace {

// Tells whether an element deserves the costly region analysis. Rules never do and frames always
// do; otherwise size decides, measured against the parent along the axis that the mode favours.
bool ClassifyThis(const ComponentNode* C, const ComponentNode* G) {
  const LayoutParams& p = Params();
  if (C->type & kTypeAnyRule) return false;
  if (C->type & kTypeFrame) return true;
  if (HasOption(kOptAlternativeBranches) && C->memberHead) return true;
  const bool cell = G->type == kTypeCell;
  // For a cell the comparison uses the region it was built from. Without a region the value is 0,
  // so the half-size test passes.
  const int regionW = cell && G->memberHead ? G->memberHead->width : 0;
  const int regionH = cell && G->memberHead ? G->memberHead->height : 0;
  const bool big = C->height > p.L1 || C->width > p.L1;
  switch (WritingDirectionMode) {
    case 0:
      if (C->height > p.L2 && C->width > p.L2) return true;
      if (!cell) return C->width * 2 >= G->width || big;
      return C->width * 2 >= regionW || big;
    case 1:
      if (C->height > p.L2 && C->width > p.L2) return true;
      if (!cell && C->height * 2 >= G->height) return true;
      if (cell && C->height * 2 >= regionH) return true;
      return big;
    default:
      return big;
  }
}

}  // namespace

// Classifies each sub element of G, breaks up groups and returns their parts to G until no
// unprocessed element is left, then runs the clean-up steps on the finished lists. It calls itself
// indirectly through ProcessTableGroup for nested cells.
void GroupComponents(uint8_t** image, ComponentNode* G, LongRunTable* table, RowEdgeLists edges) {
  const LayoutParams& p = Params();
  // Splitting can insert new elements ahead of the current position, so the list is walked again
  // until a pass finds no node without passMark 64. The pass limit is only a backstop.
  for (int pass = 0; pass < 10000; ++pass) {
    bool worked = false;
    for (ComponentNode* B = G->subHead; B;) {
      ComponentNode* next = B->next;
      if (B->passMark == 64) {
        B = next;
        continue;
      }
      worked = true;
      // Repeats when collapsing a group yields another undetermined node, which then takes the
      // place of B.
      for (int rounds = 0; B && rounds < 64; ++rounds) {
        ClassifyRulesInBlock(image, B, G, table, edges);
        ComponentNode* C = nullptr;
        ComponentNode* container = nullptr;
        // Picks the node to classify: B itself if it is a leaf, or the first sub element of a
        // group if that one is a leaf. In the second case B is the container and must receive the
        // result.
        if (!B->subHead && !B->childHead) {
          C = B;
        } else if (B->subHead && !((B->flags & kNodeGroup) && (B->type & kTypeFigureRegion))) {
          ComponentNode* f = B->subHead;
          if (!f->childHead && !f->subHead) {
            C = f;
            container = B;
          }
        }
        if (C && ClassifyThis(C, G)) {
          ClassifyGroupRegion(image, C, G, table, edges);
          if (container && (C->type & 0xE)) {
            container->type = static_cast<uint16_t>((container->type | C->type) & ~kTypeUndetermined);
            container->flags |= C->flags & kNodeGridMark;
          }
          if (C->type == kTypeTextRegion && !(C->flags & kNodeHasSubBlocks)) EraseThinStrokeRuns(B);
          if (C->type == kTypeFrame || (C->type & 0xA)) {
            // Has to follow ClassifyGroupRegion, which still reads the long-row percentage from
            // avgHeight10; ProcessTableGroup then relies on the real character averages.
            EstimateCharacterSize(C, image);
            ProcessTableGroup(C, image, table, edges);
          }
        }
        if (C) {
          if ((C->type == kTypeHorizontalRule && C->height > p.L24) ||
              ((C->type & kTypeHorizontalRule) && (C->type & 0x2000) && 2 * C->maxColumnSpan >= C->height &&
               C->height > p.L24))
            JoinHorizontalRuleFragments(G, C, image);
          if ((C->type == kTypeVerticalRule && C->width > p.L24) ||
              ((C->type & kTypeVerticalRule) && (C->type & 0x2000) && 2 * C->maxRowSpan >= C->width &&
               C->width > p.L24))
            JoinVerticalRuleFragments(G, C, image);
        }
        const ComponentNode* counted = C ? C : B;
        // A grid-marked table keeps its group intact, as the later loop over grid tables needs it.
        // Other groups hand their children to G and collapse.
        if (C != B && !((counted->type & kTypeTable) && (counted->flags & kNodeGridMark))) {
          if ((B->flags & kNodeGroup) && (B->type & kTypeFigureRegion)) MarkIsolatedFigure(G, B);
          if (B->flags & kNodeGroup) {
            if (B->childHead) SplitGroupByCharacterSize(G, B, image);
            ComponentNode* result = CollapseGroupNode(B, G);
            if (result != B && result->type == kTypeUndetermined) {
              B->passMark = 64;
              B = result;
              continue;
            }
            B->passMark = 64;
            B = result;
          }
        }
        B->passMark = 64;
        break;
      }
      B = next;
    }
    if (!worked) break;
  }
  if (HasOption(kOptFramedBoxes) && !HasOption(kOptTableCellRegroup)) {
    for (ComponentNode* s = G->subHead; s;) {
      ComponentNode* next = s->next;
      if (s->flags & kNodeFramedBox) UnlinkSubNode(s, G);
      s = next;
    }
  }
  for (ComponentNode* s = G->subHead; s;) {
    ComponentNode* next = s->next;
    if ((s->type & kTypeTable) && (s->flags & kNodeGridMark)) {
      RemoveMembersInsideFrame(G, nullptr, s, image);
    } else if ((s->flags & kNodeGroup) && s->subHead && (s->subHead->type & kTypeTable) &&
               (s->subHead->flags & kNodeGridMark)) {
      RemoveMembersInsideFrame(G, s, s->subHead, image);
    }
    s = next;
  }
  // These steps need the completed classification, so they run after the loop. Border pieces are
  // collected by several of them and by the stroke pass over text regions before MergeBorderPieces
  // handles them at the end.
  GroupLooseMembers(G, image);
  AddNeighbourBorderPieces(G, image);
  ResolveSmallUndetermined(G);
  ResolveUndeterminedBlocks(G, image);
  SeparateTouchingCharacters(G, image);
  for (ComponentNode* s = G->subHead; s; s = s->next)
    if (s->type == kTypeTextRegion) AddStrokeBorderPieces(G, s);
  MergeBorderPieces(G);
}

// Turns text regions that contain sub blocks into figures, here and recursively in cells. It runs
// after the whole tree is grouped, so earlier steps still see them as text.
void MarkFrameTextRegions(ComponentNode* node) {
  for (ComponentNode* s = node->subHead; s; s = s->next) {
    if (s->subHead && s->subHead->type == kTypeCell)
      for (ComponentNode* cell = s->subHead; cell; cell = cell->next)
        if (cell->type == kTypeCell) MarkFrameTextRegions(cell);
    if (s->type == kTypeTextRegion && (s->flags & kNodeHasSubBlocks)) s->type = kTypeFigureRegion;
  }
}

// Supplies ink statistics and component labels for frames inside table cells that have none yet. A
// nonzero inkPercent means that the frame was measured before and is skipped.
void ProcessTableCellComponents(ComponentNode* page, uint8_t** image, LongRunTable* table, RowEdgeLists edges) {
  const LayoutParams& p = Params();
  for (ComponentNode* t = page->subHead; t; t = t->next) {
    if (!(t->type & kTypeTable)) continue;
    for (ComponentNode* cell = t->subHead; cell; cell = cell->next) {
      for (ComponentNode* f = cell->subHead; f; f = f->next) {
        if (f->type != kTypeFrame || !(f->flags & kNodeRunsNormalised) || !f->runStarts || f->inkPercent) continue;
        int16_t ink = 0, fill = 0, longRows = 0, inkRun = 0, gap = 0;
        ComputeInkStatistics(f, table, image, &ink, &fill, &longRows, &inkRun, &gap, edges);
        f->inkPercent = static_cast<uint8_t>(std::clamp<int>(ink, 0, 100));
        f->fillPercent = static_cast<uint8_t>(std::clamp<int>(fill, 0, 100));
        f->flags |= kNodeCellStats;
        // Nearly solid frames are not labelled, and regions no larger than L3 in either direction
        // are ignored.
        if (f->memberHead && f->fillPercent < 90)
          for (InnerRegion* r = f->memberHead; r; r = r->next)
            if (r->width > p.L3 && r->height > p.L3) LabelRegionComponents(f, image, r, table, edges);
      }
    }
  }
}

// Runs the complete analysis for one page of W by H pixels and returns the root node. The global
// state is reset first, so results of an earlier page cannot influence this one.
ComponentNode* BuildComponentTree(uint8_t** image, int W, int H) {
  LayoutParams& p = CurrentRun.params;
  const bool decideLater = WritingDirectionMode == kWritingDecidedForPage;
  // While the direction is still open the tree is built in automatic mode; the decision needs the
  // finished tree and is made further down.
  if (decideLater) WritingDirectionMode = kWritingAutomatic;
  p.PageCharCount = 0;
  p.AvgHeightT = p.AvgWidthT = 0;
  CurrentRun.ErasedDots = CurrentRun.ErasedDotsTail = nullptr;
  RegionLimits = {};

  ComponentNode* page = AllocComponentNodes(1);
  page->left = 0;
  page->right = static_cast<int16_t>(W - 1);
  page->top = 0;
  page->bottom = static_cast<int16_t>(H - 1);
  page->width = static_cast<int16_t>(W);
  page->height = static_cast<int16_t>(H);
  CurrentRun.PageNode = page;

  LongRunTable table = AllocLongRunTable(W, H);
  RowEdgeLists edges = AllocRowEdgeLists(H);
  // The longer side plus 2, rounded up to an even number: 3507 gives 3510, and so does 3508.
  const int N = ((std::max(W, H) + 2) + 1) & ~1;
  ScratchArrays.length = N;
  for (int16_t*& a : ScratchArrays.arrays) a = LayoutAllocTopArray<int16_t>(static_cast<size_t>(N));

  LinkRunsIntoComponents(image, page, &table, edges);
  RebuildNodeBuckets(page);
  // Nesting comes before the size estimate, so that parts inside other components are not counted
  // as separate characters.
  GroupContainedComponents(page);
  EstimateCharacterSize(page, image);
  GroupComponents(image, page, &table, edges);
  MarkFrameTextRegions(page);

  // Read only now, because the grouping of cells may have replaced the averages with those of a
  // larger sample.
  const int Th = p.AvgHeightT, Tw = p.AvgWidthT;
  int S;
  // Similar averages use the larger one, dissimilar ones the smaller, so wide or merged shapes do
  // not inflate the size. The sum with 5 rounds tenths to pixels: 312 gives 31.
  if (Th != 0 && Tw != 0 && SizeRatio(Th, Tw) < 14) {
    S = (std::max(Th, Tw) + 5) / 10;
  } else {
    S = (std::min(Th, Tw) + 5) / 10;
  }
  // With 100 or more characters the estimate is trusted down to half of L6. With fewer, L24 is
  // added as a margin before the same floor is applied.
  if (p.PageCharCount >= 100) {
    S = std::max<int>(S, p.L6 / 2);
  } else {
    S = S + p.L24 < p.L6 / 2 ? p.L6 / 2 : S + p.L24;
  }
  p.StdCharSize = static_cast<int16_t>(S);
  p.StdCharSize15 = static_cast<int16_t>(3 * S / 2);
  p.StdCharSize2 = static_cast<int16_t>(2 * S);
  // Equals three times S; for S = 31 the derived sizes are 46, 62, 93 and 124.
  p.StdCharSize3 = static_cast<int16_t>((2 * S + 4 * S) / 2);
  p.StdCharSize4 = static_cast<int16_t>(4 * S);

  if (decideLater) {
    DecidePageDirection(page, p.PageCharCount);
    // Later steps should find a definite direction, so an undecided page counts as horizontal.
    if (WritingDirectionMode == kWritingAutomatic) WritingDirectionMode = kWritingHorizontal;
  }
  // Still needs the run table and edge lists, so it has to come before they are freed.
  if (HasOption(kOptTableCellRegroup)) ProcessTableCellComponents(page, image, &table, edges);
  FreeRowEdgeLists(edges, H);
  FreeLongRunTable(table);
  ExtractTableContents(page, image);
  if (HasOption(kOptTableCellRegroup)) DetectRoundMarks(page, image, W, H, p.factor);
  return page;
}

}  // namespace orientocr::layout
