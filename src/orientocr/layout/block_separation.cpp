// Block separation and line finishing.
#include "block_separation.h"

#include <algorithm>
#include <vector>

#include "area_merging.h"
#include "area_relations.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"
#include "never_destroyed.h"
#include "work_arena.h"

namespace orientocr::layout {

// SeparateNonTextBlocks parks lone specks here, and MergeIsolatedAreas later returns those that
// meet a line. The others stay on this list, outside the region.
AreaRecord* IsolatedAreasHead = nullptr;
AreaRecord* IsolatedAreasTail = nullptr;

// Forgets the list without touching the areas on it. Without this, leftovers would be offered to
// the lines of the next region.
void ClearIsolatedAreas() {
  IsolatedAreasHead = nullptr;
  IsolatedAreasTail = nullptr;
}

namespace {

// The ends are inclusive, so ranges that share one coordinate overlap.
bool Overlap(int a0, int a1, int b0, int b1) { return !(a1 < b0 || b1 < a0); }

template <class A, class B>
bool BoxesMeet(const A* a, const B* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}

// Projections of the specks of a block, one entry per working row/column.
struct SpeckProjections {
  std::vector<int16_t> rowCov, rowCont, colCov, colCont;
  // The tables grow but do not shrink, and just the block's own rows and columns are cleared.
  // Entries outside that range may still hold counts of an earlier block and must not be read.
  void Fit(const AreaRecord* a) {
    const size_t rows = static_cast<size_t>(std::max<int>(a->bottom + 1, CurrentRun.image.height));
    const size_t cols = static_cast<size_t>(std::max<int>(a->right + 1, CurrentRun.image.width));
    if (rowCov.size() < rows) rowCov.resize(rows), rowCont.resize(rows);
    if (colCov.size() < cols) colCov.resize(cols), colCont.resize(cols);
    std::fill(rowCov.begin() + a->top, rowCov.begin() + a->bottom + 1, int16_t{0});
    std::fill(rowCont.begin() + a->top, rowCont.begin() + a->bottom + 1, int16_t{0});
    std::fill(colCov.begin() + a->left, colCov.begin() + a->right + 1, int16_t{0});
    std::fill(colCont.begin() + a->left, colCont.begin() + a->right + 1, int16_t{0});
  }
  // The Cov tables count the specks covering a row or column; the Cont tables count those that did
  // not begin there. A speck on rows 5 to 7 adds 1, 1, 1 to the first and 0, 1, 1 to the second,
  // so the difference is the number of starts.
  void Add(const ComponentNode* c, const AreaRecord* a) {
    for (int y = std::max(c->top, a->top); y <= std::min(c->bottom, a->bottom); ++y) {
      ++rowCov[static_cast<size_t>(y)];
      if (y > c->top) ++rowCont[static_cast<size_t>(y)];
    }
    for (int x = std::max(c->left, a->left); x <= std::min(c->right, a->right); ++x) {
      ++colCov[static_cast<size_t>(x)];
      if (x > c->left) ++colCont[static_cast<size_t>(x)];
    }
  }
};

// One buffer shared by all calls; Fit prepares it for the block at hand, so the figures hold only
// until the next Fit.
SpeckProjections& Projections = NeverDestroyed<SpeckProjections>();

// The tail pointer has to move along when the new area becomes the last one.
void InsertAfter(AreaRecord* list, AreaRecord* after, AreaRecord* n) {
  n->prev = after;
  n->next = after->next;
  if (after->next) {
    after->next->prev = n;
  } else {
    list->lastChild = n;
  }
  after->next = n;
}

void RebuildLines(AreaRecord* a, bool vertical) {
  int16_t tol = 0;
  AreaSizeTolerance(a, &tol);
  if (vertical) {
    BuildLineSegmentsV(a, tol);
    MergeAreaSegmentsV(a);
  } else {
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
  }
}

}  // namespace

// Moves the sub nodes of the node into sub areas of their own, each holding its node as the single
// component. The successor is read first, because the node's links are cleared on the way.
void MakeSubAreasFromNodes(ComponentNode* node, AreaRecord* area) {
  for (ComponentNode* s = node->subHead; s;) {
    ComponentNode* nx = s->next;
    AreaRecord* a = AppendSubArea(area);
    a->kind = s->type;
    if (s->type == kTypeTextRegion && (s->flags & kNodeNoBorderPieces)) a->flags |= kAreaAlignedText;
    if ((s->type & kTypeAnyRule) && (s->flags & kNodeMostlyTiny)) a->flags |= kAreaRuleLike;
    UnlinkSubNode(s, node);
    s->next = nullptr;
    s->prev = nullptr;
    a->firstComponent = a->lastComponent = s;
    a->componentCount = 1;
    SetAreaBoxFromNode(s, a);
    if (s->type & 0x34) {
      s->memberHead = nullptr;
      s->memberTail = nullptr;
    }
    s = nx;
  }
}

// Border pieces cut first, then the rules among the sub nodes. Blocks are cut in place, so later
// cuts work on the results of earlier ones.
void CutBlocksAtBordersAndRules(AreaRecord* area, ComponentNode* node) {
  const LayoutParams& p = Params();
  for (AreaRecord* x = area->firstChild; x; x = x->next) {
    for (BorderPiece* piece = node->borderHead; piece;) {
      if (BorderPieceCrossesArea(piece, x) && SplitAreaAtBorderPiece(piece, x, area)) {
        // A split changes the block, so the pieces are tried again from the first; one that was
        // passed over may cross it now.
        piece = node->borderHead;
      } else {
        piece = piece->next;
      }
    }
  }
  for (ComponentNode* r = node->subHead; r;) {
    ComponentNode* nextRule = r->next;
    const bool vertical = (r->type & kTypeVerticalRule) != 0;
    // A horizontal rule with the touched-side bit does not cut, whereas a vertical one cuts
    // regardless of that bit.
    const bool horizontal = (r->type & kTypeHorizontalRule) && !(r->type & kTypeTouchedSide1);
    if (!vertical && !horizontal) {
      r = nextRule;
      continue;
    }
    for (AreaRecord* x = area->firstChild; x;) {
      if (!BoxesMeet(r, x)) {
        x = x->next;
        continue;
      }
      // A horizontal rule lying wholly inside a block may belong to its text. If a component
      // overlaps the rule's rows, extended downwards by L24, and is close enough sideways, the
      // rule becomes a component of the block instead of cutting it.
      if (horizontal && !vertical && (r->flags & kNodeMostlyTiny) && r->left >= x->left && r->right <= x->right &&
          r->top >= x->top && r->bottom <= x->bottom) {
        bool underlines = false;
        for (const ComponentNode* c = x->firstComponent; c && !underlines; c = c->next) {
          underlines = Overlap(c->top, c->bottom, r->top, r->bottom + p.L24) &&
                       AxisGap(c->left, c->right, r->left, r->right) <= p.StdCharSize15;
        }
        if (underlines) {
          UnlinkSubNode(r, node);
          r->next = r->prev = nullptr;
          // The rule must be off the node's list before it enters the block's, as the same links
          // serve both. Box and envelope are then brought up to date.
          InsertComponentSorted(r, x);
          ExtendAreaBoxByNode(r, x);
          RebuildAreaEnvelope(x);
          break;
        }
      }
      // After a split the same block is tested again, since what is left of it may still meet the
      // rule.
      if (!SplitAreaAtRule(r, x, area)) x = x->next;
    }
    r = nextRule;
  }
}

// Sorts out blocks made up largely of specks. They stay if they look like aligned dots or like
// text lines; otherwise they move to the sub areas as non-text with a single wrapped component. A
// block that is just one isolated speck is set aside for MergeIsolatedAreas.
void SeparateNonTextBlocks(AreaRecord* region, int16_t minimum, int16_t lineTest) {
  const LayoutParams& p = Params();
  const int t = p.StdCharSize;
  for (AreaRecord* x = region->firstChild; x;) {
    // Read early, because the block may move to another list and its link then leads there.
    AreaRecord* nextBlock = x->next;
    Projections.Fit(x);
    int n = 0, s = 0;
    ForEachBlockComponent(x, [&](const ComponentNode* c, bool) {
      ++n;
      if (c->height <= p.L24 && c->width <= p.L24) {
        ++s;
        Projections.Add(c, x);
      }
    });
    // With 12 components, 5 specks are enough here, provided that minimum is not above 12. The
    // second test needs no minimum but asks for 10 components, four fifths of them specks, and no
    // blocker.
    bool candidate = n >= minimum && s > n / 3;
    if (!candidate && n >= 10 && s >= 4 * n / 5) candidate = FindBlocker(x, x, region) == nullptr;
    if (candidate) {
      bool stays = lineTest && HasLinesOnBothSides(x, region) == 1;
      const int h = x->height, w = x->width;
      if (!stays && ((h > p.StdCharSize15 && w > p.L2) || (w > p.StdCharSize15 && h > p.L2))) {
        int32_t rowVar = 0, colVar = 0;
        HistogramVariance(Projections.rowCov.data(), x->top, x->bottom, &rowVar);
        HistogramVariance(Projections.colCov.data(), x->left, x->right, &colVar);
        const int32_t lim = 10 * p.L24 * p.L24;
        // Evenly spread or aligned specks count as rule-like and stay. Of 50 specks 40 aligned
        // starts are enough, and so is a low variance in either projection.
        if (CountAlignedStarts(x, Projections.rowCov.data(), Projections.colCov.data(), Projections.rowCont.data(),
                               Projections.colCont.data()) *
                    100 >=
                s * 80 ||
            rowVar < lim || colVar < lim) {
          x->flags |= kAreaRuleLike;
          stays = true;
        }
      }
      // Only blocks with less than three quarters specks get this chance to pass as text. Three
      // text lines settle it, as do first and last segments that hardly overlap across the lines;
      // failing both, the projections decide.
      if (!stays && 4 * s < 3 * n && h > 2 * t && w > 2 * t) {
        if (CountTextLines(x) >= 3) {
          stays = true;
        } else if (x->firstSegment && x->firstSegment != x->lastSegment) {
          const LineSegment* f = x->firstSegment;
          const LineSegment* l = x->lastSegment;
          int16_t other;
          const int ov = x->direction == kDirectionVertical
                             ? OverlapRatioMax(f->left, f->right, l->left, l->right, &other)
                             : OverlapRatioMax(f->top, f->bottom, l->top, l->bottom, &other);
          stays = ov <= 3000;
        }
        if (!stays) stays = TestLineProjections(x) == 0;
      }
      if (!stays) {
        UnlinkAreaFromList(&region->firstChild, &region->lastChild, x);
        // Either way the block is to end as a plain component list among the sub areas, which the
        // wrapping below needs.
        if (x->firstSegment) {
          FlattenSegmentsToSubArea(x, region);
        } else {
          AppendAreaToList(&region->firstSub, &region->lastSub, x);
        }
        WrapComponentsInNode(x);
        x->kind = kAreaNonText;
      }
    } else if (n == 1 && x->height < p.L24 && x->width <= p.L24 && IsIsolatedSpeck(x, region)) {
      UnlinkAreaFromList(&region->firstChild, &region->lastChild, x);
      AppendAreaToList(&IsolatedAreasHead, &IsolatedAreasTail, x);
    }
    x = nextBlock;
  }
}

// Cuts a line in two at the first rule of the wanted kind that runs through it. Returns 1 after a
// cut and 0 if no rule fits or no component starts beyond the fitting rule.
int SplitCrossingLine(int16_t mode, AreaRecord* line, AreaRecord* region) {
  const int l24 = Params().L24;
  for (AreaRecord* r = region->firstSub; r; r = r->next) {
    if (!(r->kind & mode)) continue;
    int split;
    bool vertical;
    if (mode == kAreaHorizontalRule) {
      // The rule must lie inside the line on one axis and span it on the other, where up to L24
      // pixels may be missing at each end.
      if (!(r->top >= line->top && r->bottom <= line->bottom && line->left >= r->left - l24 &&
            line->right <= r->right + l24))
        continue;
      split = (r->top + r->bottom) / 2;
      vertical = true;
    } else {
      if (!(line->top >= r->top - l24 && line->bottom <= r->bottom + l24 && r->left >= line->left &&
            r->right <= line->right))
        continue;
      split = (r->left + r->right) / 2;
      vertical = false;
    }
    bool beyond = false;
    for (const LineSegment* s = line->firstSegment; s && !beyond; s = s->next)
      for (const ComponentNode* c = s->first; c && !beyond; c = (c == s->last) ? nullptr : c->next)
        beyond = (vertical ? c->top : c->left) > split;
    if (!beyond) return 0;
    FlattenSegments(line);
    AreaRecord* n = AllocAreas(1);
    n->kind = kAreaTextLine;
    for (ComponentNode* c = line->firstComponent; c;) {
      ComponentNode* nx = c->next;
      // The start of a component decides its side, not its centre. For a rule on rows 40 to 43 the
      // split is 41: a component with top 41 stays, one with top 42 moves.
      if ((vertical ? c->top : c->left) > split) MoveComponentBetweenAreas(c, line, n);
      c = nx;
    }
    UpdateAreaBounds(line);
    RebuildAreaEnvelope(line);
    UpdateAreaBounds(n);
    RebuildAreaEnvelope(n);
    n->direction = line->direction;
    // The new line directly follows the old one, so a caller walking the list forward meets it
    // next.
    InsertAfter(region, line, n);
    RebuildLines(line, vertical);
    if (n->firstComponent) RebuildLines(n, vertical);
    return 1;
  }
  return 0;
}

namespace {
// Needed before joining, which reads the first and last component of both segments without a test.
void DropEmptySegments(AreaRecord* line) {
  for (LineSegment* s = line->firstSegment; s;) {
    LineSegment* nx = s->next;
    if (!s->first) RemoveSegmentFromArea(s, line);
    s = nx;
  }
}

// Numbers start at 1 and are given anew after joining, because removed segments leave gaps.
void NumberSegments(AreaRecord* line) {
  int16_t k = 0;
  for (LineSegment* s = line->firstSegment; s; s = s->next) s->number = ++k;
  line->segmentCount = k;
}

template <class Qualifies>
void JoinSegments(AreaRecord* line, Qualifies qualifies) {
  DropEmptySegments(line);
  for (LineSegment* s = line->firstSegment; s; s = s->next) {
    // The grown segment is compared with its new neighbour until one fails, so a whole chain can
    // end up in one segment. Only direct neighbours are compared, which makes the list order
    // matter.
    while (s->next && qualifies(s, s->next)) {
      LineSegment* t = s->next;
      // The component chains are linked before the absorbed segment is removed; its components
      // live on in the first one.
      s->last->next = t->first;
      t->first->prev = s->last;
      s->last = t->last;
      s->left = std::min(s->left, t->left);
      s->right = std::max(s->right, t->right);
      s->top = std::min(s->top, t->top);
      s->bottom = std::max(s->bottom, t->bottom);
      s->width = static_cast<int16_t>(s->right - s->left + 1);
      s->height = static_cast<int16_t>(s->bottom - s->top + 1);
      RemoveSegmentFromArea(t, line);
    }
  }
  NumberSegments(line);
}
}  // namespace

void JoinLineSegmentsV(AreaRecord* line) {
  JoinSegments(line, [](const LineSegment* s, const LineSegment* t) {
    return OverlapRatio(t->left, t->right, s->left, s->right) >= 3001;
  });
}

void JoinLineSegmentsH(AreaRecord* line) {
  JoinSegments(line, [](const LineSegment* s, const LineSegment* t) {
    if (OverlapRatio(t->top, t->bottom, s->top, s->bottom) > 3000) return true;
    const int th = t->bottom - t->top + 1, sh = s->bottom - s->top + 1;
    // Rescues a low piece right next to a taller segment: with a gap of 1, a height of 9 after one
    // of 20 joins, a height of 10 does not.
    return AxisGap(t->top, t->bottom, s->top, s->bottom) == 1 && 2 * th < sh;
  });
}

// Refreshes the count alone; the segment numbers stay as they are, unlike in JoinSegments.
void CountLineSegments(AreaRecord* line) {
  int16_t k = 0;
  for (LineSegment* s = line->firstSegment; s; s = s->next) ++k;
  line->segmentCount = k;
}

// Puts erased dots back as components of one pixel. Lines without envelope tables or segments are
// left out, since both are needed to place a dot.
void AttachDotsToLines(AreaRecord* region) {
  const int t = Params().StdCharSize;
  std::vector<AreaRecord*> lines;
  for (AreaRecord* a = region->firstChild; a; a = a->next)
    if (a->rowLeft && a->colTop && a->firstSegment) lines.push_back(a);
  std::stable_sort(lines.begin(), lines.end(), [](const AreaRecord* a, const AreaRecord* b) { return a->top < b->top; });
  size_t start = 0;
  for (ErasedDot* d = CurrentRun.ErasedDots; d; d = d->next) {
    // A negative x marks a dot that was already attached; the same mark is set below, so no dot is
    // used twice.
    if (d->x < 0) continue;
    const int x = d->x, y = d->y;
    size_t i = start;
    for (; i < lines.size() && lines[i]->top <= y; ++i) {
      AreaRecord* L = lines[i];
      // Envelope entries of the nearest column and row of the box.
      const int cx = std::clamp<int>(x, L->left, L->right) - L->left;
      const int ry = std::clamp<int>(y, L->top, L->bottom) - L->top;
      // The dot may not lie before the left or upper envelope but may overshoot the right or lower
      // one by less than t. With colBottom 50 and t = 20, rows up to 69 pass.
      if (!(L->colTop[cx] <= y && y < L->colBottom[cx] + t && L->rowLeft[ry] <= x && x < L->rowRight[ry] + t))
        continue;
      const bool vertical = L->direction == kDirectionVertical;
      LineSegment* best = nullptr;
      int bestD = 0x7fff;
      // Finds the nearest segment across the line and stops once the distance grows, which relies
      // on the segments being in order. On a tie the earlier one is kept.
      for (LineSegment* s = L->firstSegment; s; s = s->next) {
        const int dd = vertical ? AxisGap(x, x, s->left, s->right) : AxisGap(y, y, s->top, s->bottom);
        if (dd < bestD) {
          bestD = dd;
          best = s;
        } else if (dd > bestD) {
          break;
        }
      }
      if (!best) break;
      ComponentNode* n = AllocComponentNodes(1);
      n->left = n->right = static_cast<int16_t>(x);
      n->top = n->bottom = static_cast<int16_t>(y);
      n->width = n->height = 1;
      n->startX = n->left;
      n->startY = n->top;
      n->inkCount = 1;
      n->inkPercent = 100;
      n->runStarts = LayoutAllocShortRows(1, 2);
      n->runEnds = LayoutAllocShortRows(1, 2);
      n->runRows = 1;
      // Entry 0 holds the number of runs and entry 1 the column, so the single run starts and ends
      // at x.
      n->runStarts[0][0] = 1;
      n->runStarts[0][1] = static_cast<int16_t>(x);
      n->runEnds[0][0] = 1;
      n->runEnds[0][1] = static_cast<int16_t>(x);
      n->flags = kNodeRunsNormalised;
      // Only the right and lower envelopes can need widening, because the test above let the dot
      // overshoot on those sides alone.
      L->rowRight[ry] = std::max<int16_t>(L->rowRight[ry], static_cast<int16_t>(x));
      L->colBottom[cx] = std::max<int16_t>(L->colBottom[cx], static_cast<int16_t>(y));
      n->prev = best->last;
      if (best->last) {
        best->last->next = n;
      } else {
        best->first = n;
      }
      best->last = n;
      best->left = std::min<int16_t>(best->left, n->left);
      best->right = std::max<int16_t>(best->right, n->right);
      best->top = std::min<int16_t>(best->top, n->top);
      best->bottom = std::max<int16_t>(best->bottom, n->bottom);
      d->x = -1;
      break;
    }
    start = i;
  }
}

// Gives specks that were set aside back to the lines they touch. A speck that meets none of the
// tested lines stays on the list, and a region with fewer than two lines is left as it is.
void MergeIsolatedAreas(AreaRecord* region) {
  std::vector<AreaRecord*> lines;
  for (AreaRecord* a = region->firstChild; a; a = a->next) lines.push_back(a);
  if (lines.size() < 2) return;
  std::stable_sort(lines.begin(), lines.end(), [](const AreaRecord* a, const AreaRecord* b) { return a->top < b->top; });
  for (AreaRecord* iso = IsolatedAreasHead; iso;) {
    AreaRecord* nx = iso->next;
    // Sorting by top lets the search end at the first line that starts below the speck.
    for (size_t i = 1; i < lines.size() && lines[i]->top <= iso->bottom; ++i) {
      if (!BoxesMeet(lines[i], iso)) continue;
      UnlinkAreaFromList(&IsolatedAreasHead, &IsolatedAreasTail, iso);
      if (!iso->firstSegment && iso->firstComponent) {
        // The speck was set aside before lines were built: it joins as a
        // line of its own so that the merge keeps it.
        ComponentNode* c = iso->firstComponent;
        iso->firstComponent = iso->lastComponent = nullptr;
        // The component is detached from the area before it goes into the segment, so it is not
        // held in two places.
        LineSegment* seg = NewSegmentFromNode(c);
        iso->firstSegment = iso->lastSegment = seg;
        iso->segmentCount = 1;
      }
      // Possible only after the unlinking above, as the area's links can serve one list at a time.
      AppendAreaToList(&region->firstChild, &region->lastChild, iso);
      MergeAreas(lines[i], iso, region);
      break;
    }
    iso = nx;
  }
}

// Turns the sub areas whose kind has bit 0x80 into lines of the region. The successor is read
// first, since the conversion may take the area off this list.
void MakeLinesOfFigureText(AreaRecord* region) {
  for (AreaRecord* r = region->firstSub; r;) {
    AreaRecord* nx = r->next;
    if (r->kind & 0x80) MakeLineFromArea(r, region, region);
    r = nx;
  }
}

}  // namespace orientocr::layout
