// Non-text strips and small blocks.
#include "non_text_strips.h"

#include <algorithm>
#include <vector>

#include "area_relations.h"
#include "area_merging.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

// Sorts thin and small areas out of a block's text blocks, its firstChild list, moving them to the
// sub-area list as non-text, figures or rules, or grouping them with a nearby text region.
// MarkRuleLikeStrips judges shape and continuity, SetAsideSmallBlocks goes by size and hands small
// areas to AttachSmallArea, and SeparateVerticalStrips judges narrow strips by their neighbours.
// Because an area changes lists during these walks, the loops fetch its successor beforehand or
// work from an array. The limits come from Params(), and some also from the image size in
// CurrentRun.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

template <class A, class B>
bool BoxesMeet(const A* a, const B* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

// Takes a block out of the text blocks as a sub-area of the given kind.
void MoveOutOfTextBlocks(AreaRecord* a, AreaRecord* block, uint16_t kind) {
  // The block leaves the text list before it is filed elsewhere, and its kind is written last so
  // that nothing the helpers do to it remains.
  UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
  FlattenSegmentsToSubArea(a, block);
  WrapComponentsInNode(a);
  a->kind = kind;
}

// Turns the area from a list of segments back into a plain list of components. The segments have
// to be read before their list is cut, and the component list is emptied first so that it ends up
// with only what is collected.
void GatherComponents(AreaRecord* a) {
  a->firstComponent = a->lastComponent = nullptr;
  a->componentCount = 0;
  CollectSegmentComponents(a, a);
  a->firstSegment = a->lastSegment = nullptr;
  a->segmentCount = 0;
}

// Regroups the components into segments of the given direction. Without merge the segments stay as
// the builder made them.
void RebuildAs(AreaRecord* a, int direction, bool merge) {
  GatherComponents(a);
  a->direction = static_cast<uint8_t>(direction);
  int16_t tol = 0;
  AreaSizeTolerance(a, &tol);
  if (direction == kDirectionVertical) {
    BuildLineSegmentsV(a, tol);
    if (merge) MergeAreaSegmentsV(a);
  } else {
    BuildLineSegmentsH(a, tol);
    if (merge) MergeAreaSegmentsH(a);
  }
}

// Gaps above `limit` between consecutive components of the chain; a
// component with mark 0x40 counts `marked`.
int CountChainGaps(const LineSegment* s, bool rows, int marked) {
  int n = 0;
  const ComponentNode* prev = nullptr;
  // The component links may run on into the next segment, so the walk has to end at the segment's
  // own last component.
  for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) {
    // The weights 2 and 3 used by the caller lie above its limits of 1 and 2, so a single
    // component with this mark already rules the chain out.
    if (c->flags & kNodeMostlyTiny) n += marked;
    if (prev) {
      const int g = rows ? AxisGap(prev->top, prev->bottom, c->top, c->bottom)
                         : AxisGap(prev->left, prev->right, c->left, c->right);
      if (g > 2) ++n;
    }
    prev = c;
  }
  return n;
}

}  // namespace

void MarkRuleLikeStrips(AreaRecord* block) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize;
  // With L12 = 12 and S = 20 the limit is 12. With L12 = 40, L24 = 20 and S = 30 it is (20 + 30) /
  // 2 = 25.
  const int wide = p.L12 < S ? p.L12 : (p.L24 + S) / 2;
  const int narrow = wide;
  const int t1 = 2 * p.L1 / 3;
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  for (AreaRecord* a = block->firstChild; a;) {
    AreaRecord* nextBlock = a->next;
    // Only areas with a single segment are judged below, so a thin area split into several is
    // first rebuilt along its length, which may join the pieces into one.
    if (SizeRatio(a->height, a->width) > 200 && a->firstSegment && a->firstSegment != a->lastSegment) {
      if (a->width < narrow) {
        RebuildAs(a, kDirectionVertical, true);
      } else if (a->height < wide) {
        RebuildAs(a, kDirectionHorizontal, true);
      }
    }
    if (!a->firstSegment || a->firstSegment != a->lastSegment) {
      a = nextBlock;
      continue;
    }
    const int h = a->height, w = a->width;
    const LineSegment* seg = a->firstSegment;
    const ComponentNode* c = seg->first;
    bool ruleLike = false;
    // A tall, narrow strip counts as rule-like if its components follow each other with at most
    // one break of more than 2.
    if ((h > H / 2 && w < p.L12) || (h > t1 && w < wide)) {
      if (!(c->flags & kNodeMostlyTiny)) ruleLike = CountChainGaps(seg, true, 2) <= 1;
    } else if ((w <= W / 2 || h >= p.L12) && (w <= t1 || h >= narrow)) {
      if (a->direction == kDirectionVertical && h > t1 && w > 3 * p.StdCharSize2 && a->rowLeft) {
        // Counts the rows whose envelope is narrower than half the area. With w = 60 and h = 200,
        // at least 101 rows must have a right edge less than 30 beyond the left one. The test does
        // not apply when vertical writing is set, where a sparse column can be ordinary text.
        int n = 0;
        for (int y = 0; y < h; ++y)
          if (a->rowRight[y] - a->rowLeft[y] < w / 2) ++n;
        ruleLike = n > h / 2 && WritingDirectionMode != kWritingVertical;
      } else if (a->direction == kDirectionHorizontal && w > t1 && h > 3 * p.StdCharSize2 && a->colTop) {
        int n = 0;
        for (int x = 0; x < w; ++x)
          if (a->colBottom[x] - a->colTop[x] < h / 2) ++n;
        ruleLike = n > w / 2 && WritingDirectionMode != kWritingHorizontal;
      }
    } else if (!(c->flags & kNodeMostlyTiny)) {
      ruleLike = CountChainGaps(seg, false, 3) <= 2;
    }
    if (ruleLike) MoveOutOfTextBlocks(a, block, kAreaNonText);
    a = nextBlock;
  }
}

int RegionTouchesBigBlock(const AreaRecord* region, const AreaRecord* block) {
  for (const AreaRecord* c = block->firstChild; c; c = c->next)
    if ((c->stepFlags & kBlockLineStructured) && BoxesMeet(c, region)) return 1;
  return 0;
}

// Tries to group the area with a text region, from the smallest areas to merely thin ones, and
// takes the first region in list order that passes. If none does, a thin area is set aside, while
// one at least S in both directions stays where it is. Mode 1 means that it sits in the text list;
// with another value it must be in the sub-area list, or the unlinking would work on the wrong
// list.
void AttachSmallArea(AreaRecord* a, AreaRecord* block, int mode) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize;
  const int S15 = p.StdCharSize15;
  const int S4 = 4 * S;
  IsTextLikeArea(a);
  const int el = a->left - S15, er = a->right + S15, et = a->top - S15, eb = a->bottom + S15;
  auto meetsE = [&](const AreaRecord* r) { return RectsIntersect(r->left, r->right, r->top, r->bottom, el, er, et, eb) != 0; };
  auto isText = [](const AreaRecord* r) { return r->kind == kAreaTextRegion || r->kind == kAreaRegion; };
  // These demands apply only with the option on. The region must come within L24 of the area by
  // ink unless the area exceeds L24 both ways, and the area must be larger than half of L24 in at
  // least one direction.
  auto extra = [&](AreaRecord* r) {
    if (!HasOption(kOptExtraTextSteps)) return true;
    if ((r->stepFlags & 0x20) && !BoxesMeet(r, a)) return false;
    const int l24 = p.L24;
    const bool big = a->height > l24 && a->width > l24;
    if (!big && InkGapRegionToArea(r, a, static_cast<int16_t>(l24)) > l24) return false;
    return a->height > l24 / 2 || a->width > l24 / 2;
  };
  auto attach = [&](AreaRecord* r, bool toChild) {
    if (mode == 1) {
      UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
    } else {
      UnlinkAreaFromList(&block->firstSub, &block->lastSub, a);
      WrapComponentsInNode(a);
    }
    // The region is reached through a group, and the area joins either the group's text lines or
    // its sub-areas. In the second case it takes on the group's kind. The box is widened last so
    // that the group covers its new member.
    AreaRecord* g = MakeGroupArea(block, r);
    if (toChild) {
      AppendAreaToList(&g->firstChild, &g->lastChild, a);
    } else {
      a->stepFlags = 0;
      AppendAreaToList(&g->firstSub, &g->lastSub, a);
      a->kind = g->kind;
    }
    UniteAreaBoxes(a, g);
  };
  auto textRegions = [&]() {
    std::vector<AreaRecord*> out;
    // The area itself is skipped because it is in this same list when the mode is not 1.
    for (AreaRecord* r = block->firstSub; r; r = r->next)
      if (r != a && isText(r)) out.push_back(r);
    return out;
  };
  if (a->height <= S && a->width <= S) {
    for (AreaRecord* r : textRegions()) {
      if (!meetsE(r)) continue;
      // A region's box may reach far beyond its ink. If it also touches a line-structured block,
      // the box alone is not trusted and the ink must be within four character sizes.
      if (RegionTouchesBigBlock(r, block) && InkGapRegionToArea(r, a, static_cast<int16_t>(S4)) > S4) continue;
      if (!extra(r)) continue;
      attach(r, a->kind == kAreaTextLine && !(a->stepFlags & kBlockNotText));
      return;
    }
  }
  if (a->stepFlags & kBlockNotText) {
    for (AreaRecord* r : textRegions()) {
      if (!meetsE(r)) continue;
      if (!RegionTouchesBigBlock(r, block)) {
        if (!extra(r)) continue;
        attach(r, false);
        return;
      }
      // Next to a line-structured block, non-text is grouped only if it is at most L64 in one
      // direction and close by ink.
      if ((a->height <= p.L64 || a->width <= p.L64) && InkGapRegionToArea(r, a, static_cast<int16_t>(S4)) <= S4 &&
          extra(r)) {
        attach(r, false);
        return;
      }
    }
  }
  if (a->height < S || a->width < S || (a->height <= S15 && a->width <= S15)) {
    for (AreaRecord* r : textRegions()) {
      // This last attempt uses the area's own box, not the enlarged one, and leaves out the extra
      // demands.
      if (!BoxesMeet(r, a)) continue;
      const int d = InkGapRegionToArea(r, a, static_cast<int16_t>(S));
      if (!RegionTouchesBigBlock(r, block) || d <= S) {
        attach(r, false);
        return;
      }
    }
  }
  if (!(a->height < S || a->width < S)) return;
  if (mode == 1) {
    int n = 0;
    for (const LineSegment* s = a->firstSegment; s; s = s->next)
      for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) ++n;
    n += CountNodeList(a->firstComponent);
    // A lone component is dropped if either side is at most L24 and otherwise becomes a figure.
    // One marked as not text and larger than L24 both ways goes on to the tests below.
    if (n == 1 && (!(a->stepFlags & kBlockNotText) || a->height <= p.L24 || a->width <= p.L24)) {
      UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
      if (a->height <= p.L24 || a->width <= p.L24) return;  // dropped from the layout
      FlattenSegmentsToSubArea(a, block);
      if (a->firstComponent) InitAreaEnvelope(a->firstComponent, a);
      a->kind = kAreaFigure;
      return;
    }
    const int both = (p.L24 + p.L12) / 2;
    if (a->height >= both && a->width >= both &&
        !((a->stepFlags & kBlockNotText) && a->height <= p.L12 && a->width <= p.L12))
      return;  // stays a text block
    UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
    FlattenSegmentsToSubArea(a, block);
  } else {
    UnlinkAreaFromList(&block->firstSub, &block->lastSub, a);
    AppendAreaToList(&block->firstSub, &block->lastSub, a);
    UniteAreaBoxes(a, block);
  }
  WrapComponentsInNode(a);
  a->kind = kAreaNonText;
}

// Works in passes: classify the text blocks, place the small ones, place small sub-areas of
// certain kinds, then move out the very narrow blocks that are still in the text list.
void SetAsideSmallBlocks(AreaRecord* block, int16_t mode) {
  (void)mode;  // has no effect
  const LayoutParams& p = Params();
  const int S4 = 4 * p.StdCharSize;
  // This is a pass of its own so that no block is classified after a neighbour has already been
  // moved.
  for (AreaRecord* a = block->firstChild; a; a = a->next) ClassifyBlockSize(a);
  for (AreaRecord* a = block->firstChild; a;) {
    AreaRecord* nx = a->next;
    if (a->height < p.L24 || a->width < p.L24 || (a->height < S4 && a->width < S4)) AttachSmallArea(a, block, 1);
    a = nx;
  }
  for (AreaRecord* r = block->firstSub; r;) {
    AreaRecord* nx = r->next;
    if (((r->kind & 0x80) || (r->kind & 3) == 3) && r->height < S4 && r->width < S4) AttachSmallArea(r, block, 0x80fe);
    r = nx;
  }
  for (AreaRecord* a = block->firstChild; a;) {
    AreaRecord* nx = a->next;
    // With S = 30 a width of 19 passes the first test, since 57 is below 60, but a width of 20
    // does not.
    if ((3 * a->width < 2 * p.StdCharSize && a->height > p.L1) ||
        (a->width < p.StdCharSize && a->height > CurrentRun.image.height / 2))
      MoveOutOfTextBlocks(a, block, kAreaNonText);
    a = nx;
  }
}

// Answers 0 to leave the strip alone, 1 to rebuild it as horizontal text and 2 to make it a
// vertical rule. The array must be sorted by top and may hold nulls; each index list needs room
// for count entries, as all areas but the strip itself could land on one side.
int ClassifyVerticalStrip(AreaRecord** sorted, int count, int index, int16_t* leftList, int16_t* rightList) {
  const LayoutParams& p = Params();
  AreaRecord* a = sorted[index];
  int nl = 0, nr = 0;
  for (int i = 0; i < count; ++i) {
    AreaRecord* b = sorted[i];
    if (!b) continue;
    if (b->top > a->bottom) break;
    if (b == a || !Overlap(a->top, a->bottom, b->top, b->bottom)) continue;
    // The difference hi - lo is the column gap and is negative when the boxes overlap, which is
    // why the rectangle below orders the two values again. Columns 100 to 110 and 150 to 300 give
    // 150 - 110 = 40.
    const int lo = std::min(a->right, b->right), hi = std::max(a->left, b->left);
    if (hi - lo > p.L1) continue;
    const int top = std::max(a->top, b->top), bottom = std::min(a->bottom, b->bottom);
    bool third = false;
    for (int k = 0; k < count && !third; ++k) {
      AreaRecord* c = sorted[k];
      if (!c || c == a || c == b) continue;
      // Anything else in the rows and columns between the two means that they are not direct
      // neighbours.
      third = RectsIntersect(c->left, c->right, c->top, c->bottom, std::min(lo, hi), std::max(lo, hi), top, bottom) != 0;
    }
    if (third) continue;
    if (a->left < b->left) {
      rightList[nr++] = static_cast<int16_t>(i);
    } else {
      leftList[nl++] = static_cast<int16_t>(i);
    }
  }
  std::vector<const ComponentNode*> comps;
  for (const LineSegment* s = a->firstSegment; s; s = s->next)
    for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) comps.push_back(c);
  std::stable_sort(comps.begin(), comps.end(), [](const ComponentNode* x, const ComponentNode* y) { return x->top < y->top; });
  int vertical = 0, gaps = 0;
  bool sideGap = false;
  for (int side = 0; side < 2; ++side) {
    const int16_t* list = side == 0 ? leftList : rightList;
    const int n = side == 0 ? nl : nr;
    size_t walk = 0;
    for (int j = 0; j < n; ++j) {
      AreaRecord* b = sorted[list[j]];
      if (b->kind == kAreaTextInFigure) {
        ++vertical;
      } else if (b->direction == kDirectionVertical) {
        // Two short vertical neighbours, one below the other on the same side, suggest that the
        // strip divides what lies beside it. Each upper one adds at most one vote.
        if (3 * b->height < a->height) {
          for (int k = j + 1; k < n; ++k) {
            const AreaRecord* c = sorted[list[k]];
            if (c->direction == kDirectionVertical && 3 * c->height < a->height && c->top >= b->bottom) {
              ++vertical;
              break;
            }
          }
        }
      } else if (b->direction == kDirectionHorizontal) {
        for (const LineSegment* s = b->firstSegment; s && s->next; s = s->next) {
          // Checks whether the strip is interrupted where the neighbour changes lines. Lines
          // ending at 40 and starting at 50 give m = 45; strip components at 20 to 38 and 52 to 70
          // leave that row free and count as a gap, while one from 30 to 60 covers it.
          const int m = (s->next->top + s->bottom) / 2;
          while (walk < comps.size() && comps[walk]->bottom < m - 1) ++walk;
          if (walk < comps.size() && comps[walk]->top > m + 1) {
            ++gaps;
            sideGap = true;
          }
        }
      }
    }
  }
  // Votes of 1 against 2 gaps give 1, and 2 against 2 give 0. Only at least two votes that also
  // outnumber the gaps lead on to the rule test.
  if (vertical < 2 || vertical <= gaps) return (gaps > 1 && vertical < gaps && sideGap) ? 1 : 0;
  std::vector<const ComponentNode*> parts;
  for (const ComponentNode* c : comps) {
    if ((c->flags & kNodeHasSubBlocks) && c->childHead) {
      for (const ComponentNode* k = c->childHead; k; k = k->next) parts.push_back(k);
    } else {
      parts.push_back(c);
    }
  }
  std::stable_sort(parts.begin(), parts.end(), [](const ComponentNode* x, const ComponentNode* y) { return x->top < y->top; });
  if (parts.empty() || 2 * parts[0]->width <= a->width) return 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    // A rule must be made of pieces wider than half the strip, stacked with less than L24 of
    // overlap. If one ends at 100 and L24 is 20, the next may start no higher than 81.
    if (2 * parts[i]->width <= a->width || parts[i]->top <= parts[i - 1]->bottom - p.L24) return 0;
  }
  return 2;
}

void SeparateVerticalStrips(AreaRecord* block) {
  const LayoutParams& p = Params();
  std::vector<AreaRecord*> arr;
  for (AreaRecord* a = block->firstChild; a; a = a->next) arr.push_back(a);
  if (arr.empty()) return;
  SortAreasByTop(arr.data(), static_cast<int>(arr.size()));
  std::vector<int16_t> left(arr.size()), right(arr.size());
  for (size_t i = 0; i < arr.size(); ++i) {
    AreaRecord* a = arr[i];
    // Only strips with fewer than two text lines and a height above 16 times the width are tested,
    // so a width of 10 needs a height of at least 161.
    if (!a || CountTextLines(a) >= 2 || a->width >= p.StdCharSize2 || 16 * a->width >= a->height) continue;
    const int r = ClassifyVerticalStrip(arr.data(), static_cast<int>(arr.size()), static_cast<int>(i), left.data(),
                                        right.data());
    if (r == 1) {
      RebuildAs(a, kDirectionHorizontal, false);
    } else if (r == 2) {
      GatherComponents(a);
      WrapComponentsInNode(a);
      UnlinkAreaFromList(&block->firstChild, &block->lastChild, a);
      a->stepFlags = 0;
      AppendAreaToList(&block->firstSub, &block->lastSub, a);
      DropAreaEnvelope(a);
      a->kind = kAreaVerticalRule;
      a->flags |= kAreaRuleLike;
      // The record now belongs to the sub-area list; clearing its slot keeps later strips from
      // counting it as a neighbour or as something in between.
      arr[i] = nullptr;
    }
  }
}

}  // namespace orientocr::layout
