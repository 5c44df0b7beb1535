// Text in figures: figure pieces joined into text-in-figure areas, single
// lines pulled into them, nesting under text regions, figures made regions.
#include "text_in_figures.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "area_separators.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

int OvMax(int a, int b, int c, int d) {
  int16_t other;
  return OverlapRatioMax(a, b, c, d, &other);
}

bool IsFigure(const AreaRecord* a) { return a->kind == kAreaFigure; }

// A region found between the two areas matters only when FindOverlappingRegion also sets the hard
// mark, so one reported with hard still 0 does not keep them apart.
bool NoHardRegion(AreaRecord* a, AreaRecord* b, AreaRecord* block) {
  int16_t hard = 0;
  return !FindOverlappingRegion(a, b, block, &hard) || hard == 0;
}

// Borders are inclusive, so two equal boxes count as inside each other.
bool Inside(const AreaRecord* a, const AreaRecord* b) {
  return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
}

// Whether figure piece b joins a (a text-in-figure area or another figure
// piece): 0 no, 1 stacked into a vertical area, 2 side by side into a
// horizontal one.
int FigureJoin(AreaRecord* a, AreaRecord* b, AreaRecord* block, int16_t mode) {
  const int S = Params().StdCharSize;
  // A text-in-figure area takes any figure piece, but another text-in-figure area only when the
  // directions agree or one is undetermined. A plain figure takes only figures; the mixed pair is
  // still tried with the roles swapped, because MergeTextBlocks compares every ordered pair.
  const bool takes = a->kind == kAreaTextInFigure
                         ? (IsFigure(b) || a->direction == kDirectionUndetermined ||
                            b->direction == kDirectionUndetermined || a->direction == b->direction)
                         : IsFigure(b);
  if (!takes) return 0;
  const int ox = OvMax(a->left, a->right, b->left, b->right);
  const int oy = OvMax(a->top, a->bottom, b->top, b->bottom);
  // Stacking needs rows that do not overlap at all and columns that share more than half, 5000 on
  // a scale of 10000. An area already horizontal can never be stacked.
  if (a->direction != kDirectionHorizontal && b->direction != kDirectionHorizontal && oy == 0 && ox > 5000 &&
      !RegionBetweenAreas(a, b, block) && SizeRatio(a->width, b->width) <= 15) {
    const int g = AxisGap(a->top, a->bottom, b->top, b->bottom);
    // The gap has to stay below the wider of the two widths. Mode 1 skips the hard region test
    // here and in the side by side cases below.
    if (g < std::max(a->width, b->width) && (mode == 1 || NoHardRegion(b, a, block))) return 1;
    return 0;
  }
  // Only a pair in which both are vertical is refused, so a vertical area can still take a piece
  // beside it that is not vertical, and it then turns horizontal.
  if (!(a->direction == kDirectionVertical && b->direction == kDirectionVertical) && ox == 0 && oy > 5000 &&
      !RegionBetweenAreas(a, b, block)) {
    const int r = SizeRatio(a->height, b->height);
    const int g = AxisGap(a->left, a->right, b->left, b->right);
    if (r < 16 && g < std::max(a->height, b->height) && (mode == 1 || NoHardRegion(b, a, block))) return 2;
    // Second chance for two small figures of similar size that lie further apart than their
    // height. With both 20 by 20, a gap of 30 and a character size of 24, the test above fails on
    // 30 < 20, while here 30 < 40 and 20 < 48 hold.
    if (IsFigure(a) && IsFigure(b) && r < 12 && SizeRatio(a->width, b->width) < 12 && g < 2 * a->width &&
        SizeRatio(a->width, a->height) < 15 && SizeRatio(b->width, b->height) < 15 &&
        std::max(a->height, b->height) < 2 * S && (mode == 1 || NoHardRegion(b, a, block)) &&
        !FindBlocker(a, b, block))
      return 2;
  }
  return 0;
}

// Whether a text block of one line joins the figure area a: 0 no, 1 beside
// it, 2 above or below it, 3 inside it.
int BlockJoin(AreaRecord* a, AreaRecord* c, AreaRecord* block, int16_t mode) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize;
  // The block's span is passed first, so the ratios tell how much of the block lies within the
  // figure's range; 10000 on both axes means it is inside.
  const int ox = OverlapRatio(c->left, c->right, a->left, a->right);
  const int oy = OverlapRatio(c->top, c->bottom, a->top, a->bottom);
  const int d = a->direction;
  const bool big = c->height > p.L24 && c->width > p.L24;
  if (d != kDirectionVertical && ox == 0 && oy >= 7000) {
    const int dc = std::abs((a->top + a->bottom) / 2 - (c->top + c->bottom) / 2);
    // A block less than half as high as the figure must sit near its middle line. For a figure of
    // height 100 centred on 150 and a block of height 30 centred on 115, the offset of 35 exceeds
    // half a character size of 30, so the block is refused.
    if (!(2 * c->height < a->height && dc > S / 2)) {
      if (HasOption(kOptExtraTextSteps) && !(c->direction == kDirectionHorizontal && big)) return 0;
      const int g = AxisGap(a->left, a->right, c->left, c->right);
      // The gap limit is the figure's height, capped at two character sizes: height 40 and size 30
      // give 40, height 90 gives 60. CentreGapLimit can only raise it, and only while
      // CentreAlignedFlag is set.
      const int limit = std::max<int>(CentreAlignedFlag ? CentreGapLimit : 0, std::min<int>(a->height, 2 * S));
      if (g <= limit && a->height * 3 / 2 > c->height &&
          (mode == 1 || (NoHardRegion(a, c, block) && !FindBlocker(a, c, block))))
        return RegionBetweenAreas(c, a, block) ? 0 : 1;
      // Small plain figures may reach further, up to twice their width. Unlike the test above,
      // this one checks hard regions and blockers in mode 1 too.
      if (IsFigure(a) && SizeRatio(a->height, c->height) < 12 && SizeRatio(a->width, c->width) < 12 &&
          g < 2 * a->width && SizeRatio(a->width, a->height) < 15 && a->height < 2 * S &&
          NoHardRegion(a, c, block) && !FindBlocker(a, c, block))
        return 1;
    }
    return 0;
  }
  if (d != kDirectionHorizontal && oy == 0 && ox >= 7000) {
    if (HasOption(kOptExtraTextSteps) && !(c->direction == kDirectionVertical && big)) return 0;
    const int dc = std::abs((a->left + a->right) / 2 - (c->left + c->right) / 2);
    // This is the centring rule of the horizontal case turned round: a block narrower than half
    // the figure must be centred to within half a character size.
    if (a->width <= 2 * c->width || dc <= S / 2) {
      if (c->width >= a->width * 3 / 2) return 0;
      const int g = AxisGap(a->top, a->bottom, c->top, c->bottom);
      if (g <= std::min<int>(a->width, 3 * S) && (mode == 1 || (NoHardRegion(a, c, block) && !FindBlocker(a, c, block))) &&
          !RegionBetweenAreas(c, a, block))
        return 2;
    }
    return 0;
  }
  // An enclosed block overlaps on both axes, so neither case above, each needing a zero overlap,
  // has claimed it. A plain figure does not swallow enclosed blocks, and mode 1 leaves them alone.
  if (ox == 10000 && oy == 10000 && a->kind == kAreaTextInFigure && mode != 1) return 3;
  return 0;
}

}  // namespace

void MergeTextBlocks(AreaRecord* block, int16_t mode) {
  // The candidates are copied first because joining changes the block's lists. A consumed entry
  // becomes null, which keeps it from being used again as either side of a pair.
  std::vector<AreaRecord*> arr;
  for (AreaRecord* s = block->firstSub; s; s = s->next)
    if (s->kind == kAreaTextInFigure || s->kind == kAreaFigure) arr.push_back(s);
  for (size_t i = 0; i < arr.size(); ++i) {
    AreaRecord* a = arr[i];
    if (!a) continue;
    for (size_t j = 0; j < arr.size(); ++j) {
      AreaRecord* b = arr[j];
      if (!b || j == i) continue;
      const int how = FigureJoin(a, b, block, mode);
      if (!how) continue;
      MoveAreaComponents(b, a, block);
      UniteAreaBoxes(b, a);
      // The new direction, kind and box feed the next FigureJoin call, so a piece refused before
      // may now fit. That is why j wraps round to 0; it ends because each restart has removed one
      // entry.
      a->direction = how == 1 ? kDirectionVertical : kDirectionHorizontal;
      a->kind = kAreaTextInFigure;
      arr[j] = nullptr;
      j = static_cast<size_t>(-1);  // compare again from the start
    }
    for (AreaRecord* c = block->firstChild; c;) {
      AreaRecord* nx = c->next;
      // Blocks of several lines are left alone unless they carry the small single line mark.
      if (CountTextLines(c) > 1 && !(c->stepFlags & kBlockSmallSingleLine)) {
        c = nx;
        continue;
      }
      const int how = BlockJoin(a, c, block, mode);
      if (!how) {
        c = nx;
        continue;
      }
      MergeAreaByComponents(c, a, block);
      // An enclosed block changes neither kind nor direction; the other two results fix the
      // direction to match the side the block came from.
      if (how != 3) a->kind = kAreaTextInFigure;
      if (how == 1) a->direction = kDirectionHorizontal;
      if (how == 2) a->direction = kDirectionVertical;
      // The area has grown, so blocks already passed over get another try from the head of the
      // list.
      c = block->firstChild;
    }
  }
}

void MergeRegionsIntoBlocks(AreaRecord* block, int16_t mode) {
  const int s15 = Params().StdCharSize15;
  // The joining runs first because NestFigureText below works on the text-in-figure areas it
  // produces, and GroupFiguresWithRegions then deals with the figures still left over.
  MergeTextBlocks(block, mode);
  for (AreaRecord* b = block->firstChild; b; b = b->next) {
    for (AreaRecord* r = block->firstSub; r;) {
      AreaRecord* nx = r->next;
      const bool text = r->kind == kAreaTextRegion || r->kind == kAreaRegion;
      if ((text || r->kind == kAreaNonText) && !(r->flags & kAreaGroup) &&
          OverlapRatio(r->left, r->right, b->left, b->right) == 10000 &&
          OverlapRatio(r->top, r->bottom, b->top, b->bottom) == 10000) {
        bool take;
        if (text) {
          // Only a region larger than the limit in both directions is refused, so a long thin one
          // still qualifies. An ink gap of 0 is required, since lying inside the block's box does
          // not mean touching its lines.
          take = !(r->height > s15 && r->width > s15) && InkGapRegionToArea(r, b, 0) == 0;
          if (take) CollectGroupComponents(r);
        } else {
          take = InkGapRegionToArea(r, b, 0) == 0;
          if (take) TakeNodeListsAsComponents(r);
        }
        if (take) AbsorbAreaIntoArea(r, b, block);
      }
      r = nx;
    }
  }
  NestFigureText(block);
  GroupFiguresWithRegions(block);
}

void NestFigureText(AreaRecord* block) {
  // Nesting unlinks areas from the very list being read, so the candidates are gathered
  // beforehand.
  std::vector<AreaRecord*> inner;
  for (AreaRecord* s = block->firstSub; s; s = s->next)
    if (s->kind == kAreaTextInFigure) inner.push_back(s);
  for (AreaRecord* t : inner) {
    for (AreaRecord* outer = block->firstSub; outer; outer = outer->next) {
      if (outer == t || outer->kind != kAreaRegion || !Inside(t, outer)) continue;
      if (IsTextLikeArea(t) != 0 && FindLineBlocker(t, outer, block)) continue;
      // The same links serve the block's list and the group's list, so the area must leave the
      // first before it is appended to the second.
      UnlinkAreaFromList(&block->firstSub, &block->lastSub, t);
      WrapComponentsInNode(t);
      AreaRecord* g = MakeGroupArea(block, outer);
      AppendAreaToList(&g->firstSub, &g->lastSub, t);
      t->kind = kAreaRegion;
      UniteAreaBoxes(t, g);
      // The first enclosing region wins; going on would follow list links that have just been
      // changed.
      break;
    }
  }
}

void GroupFiguresWithRegions(AreaRecord* block) {
  for (AreaRecord* f = block->firstSub; f;) {
    AreaRecord* nextSub = f->next;
    if (f->kind != kAreaFigure) {
      f = nextSub;
      continue;
    }
    for (AreaRecord* o = block->firstSub; o; o = o->next) {
      if (o == f || o->kind == kAreaFigure || (o->kind & 0x70)) continue;
      const int a = OverlapRatio(f->left, f->right, o->left, o->right);
      const int b = OverlapRatio(f->top, f->bottom, o->top, o->bottom);
      // The figure must share about half its extent on one axis and something on the other. The
      // limits differ slightly: 5000 across with 1 down qualifies, 1 across with 5000 down does
      // not.
      if (!((a >= 5000 && b > 0) || (b > 5000 && a > 0))) continue;
      // Areas with this bit take over the figure's components directly, whereas those tested below
      // keep the figure whole as a group member with the group's kind.
      if (o->kind & 1) {
        if (FindBlocker(f, o, block)) continue;
        MoveAreaComponents(f, o, block);
        UniteAreaBoxes(f, o);
        break;
      }
      if ((o->kind & 6) && !FindLineBlocker(f, o, block)) {
        UnlinkAreaFromList(&block->firstSub, &block->lastSub, f);
        AreaRecord* g = MakeGroupArea(block, o);
        AppendAreaToList(&g->firstSub, &g->lastSub, f);
        f->kind = g->kind;
        UniteAreaBoxes(f, g);
        break;
      }
    }
    f = nextSub;
  }
}

void DissolveFigureTextNearLines(AreaRecord* block) {
  // The tolerance is at most 3. With 3, an area spanning 100 to 200 needs a block of its own
  // direction that starts at 103 or before, ends at 197 or later and lies no more than 3 away.
  const int m = std::min<int>(Params().L24, 3);
  for (AreaRecord* r = block->firstSub; r;) {
    AreaRecord* nx = r->next;
    if (!(r->kind & 0x80) || r->direction == kDirectionUndetermined) {
      r = nx;
      continue;
    }
    bool found = false;
    for (const AreaRecord* b = block->firstChild; b && !found; b = b->next) {
      if (r->direction == kDirectionHorizontal) {
        found = b->direction == kDirectionHorizontal && b->left <= r->left + m && b->right >= r->right - m &&
                AxisGap(b->top, b->bottom, r->top, r->bottom) <= m;
      } else {
        found = b->direction == kDirectionVertical && b->top <= r->top + m && b->bottom >= r->bottom - m &&
                AxisGap(b->left, b->right, r->left, r->right) <= m;
      }
    }
    if (found) {
      MakeLineFromArea(r, block, block);
      r->kind = kAreaTextLine;
    }
    r = nx;
  }
}

void FiguresToTextRegions(AreaRecord* block) {
  for (AreaRecord* r = block->firstSub; r; r = r->next) {
    if (!(r->kind & 0x4000)) continue;
    // A single component stays as it is; only a list of two or more is wrapped in a node.
    if (r->firstComponent && r->firstComponent != r->lastComponent) WrapComponentsInNode(r);
    r->kind = kAreaTextRegion;
  }
}

}  // namespace orientocr::layout
