/*
 * Converts an area tree in place from working coordinates to image coordinates, using the maps of
 * CurrentRun. MapAreaTreeToImage handles an area and its lines and passes sub-areas to MapSubArea,
 * which calls back for those with content of their own. As values are overwritten, the tree may go
 * through this once only; a second pass would map image coordinates again.
 */
#include "area_tree_map.h"

#include <algorithm>

#include "element_measures.h"
#include "layout_params.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// Out-of-range indexes are clamped so a stray box never reads past a map.
int16_t MapCol(const int16_t* map, int x) {
  // The column map is read up to index width, so it needs width + 1 entries, while rows stop at
  // height - 1. In a 100 by 100 image, 105 becomes column 100 but row 99.
  return map[std::clamp<int>(x, 0, CurrentRun.image.width)];
}
int16_t MapRow(const int16_t* map, int y) {
  // The inner maximum keeps the upper bound at 0 for an empty image, as std::clamp needs bounds in
  // order.
  return map[std::clamp<int>(y, 0, std::max<int>(CurrentRun.image.height - 1, 0))];
}

template <class R>
void MapBox(R* r) {
  const CoordinateMaps& m = CurrentRun.maps;
  // First maps serve the left and top, last maps the right and bottom, so the box takes in all
  // pixels of its edge cells. Edges 8 and 13 are both inside, giving width 6.
  r->left = MapCol(m.colFirst, r->left);
  r->right = MapCol(m.colLast, r->right);
  r->top = MapRow(m.rowFirst, r->top);
  r->bottom = MapRow(m.rowLast, r->bottom);
  r->width = static_cast<int16_t>(r->right - r->left + 1);
  r->height = static_cast<int16_t>(r->bottom - r->top + 1);
}

void MapExtraBox(AreaBox* b) {
  const CoordinateMaps& m = CurrentRun.maps;
  b->left = MapCol(m.colFirst, b->left);
  b->right = MapCol(m.colLast, b->right);
  b->top = MapRow(m.rowFirst, b->top);
  b->bottom = MapRow(m.rowLast, b->bottom);
}

void MapNode(ComponentNode* node) {
  // Runs are converted while the node's box still holds working coordinates.
  if (node->runStarts) MapNodeRunsToImage(node);
  MapBox(node);
}

void MapInnerRegions(const ComponentNode* node) {
  for (InnerRegion* r = node->memberHead; r; r = r->next) {
    // With sub-regions present, they are mapped and the enclosing region keeps its box.
    if (r->subCount > 0 && r->subRegions) {
      for (int i = 0; i < r->subCount; ++i)
        if (r->subRegions[i]) MapBox(r->subRegions[i]);
    } else {
      MapBox(r);
    }
  }
}

void MapLine(AreaRecord* line, AreaRecord* parent) {
  line->mark = 1;
  line->parent = parent;
  MapBox(line);
  for (LineSegment* s = line->firstSegment; s; s = s->next) {
    s->area = line;
    MapBox(s);
    for (ComponentNode* c = s->first; c; c = c->next) {
      MapBox(c);
      for (ComponentNode* k = c->childHead; k; k = k->next) MapBox(k);
      // Stopping at last keeps a chain shared by segments from being mapped twice.
      if (c == s->last) break;
    }
  }
  if (line->cellRuns) MapBox(line->cellRuns);
}

void MapSubArea(AreaRecord* sub, AreaRecord* parent) {
  sub->parent = parent;
  // One branch or the other maps the sub-area's own box, never both.
  if (sub->firstChild || sub->firstSub) MapAreaTreeToImage(sub);
  else MapBox(sub);
  const CoordinateMaps& m = CurrentRun.maps;
  if (sub->kind & kAreaTable) {
    for (AreaRecord* c = sub->cells; c; c = c->next) MapBox(c);
    if (sub->rowLeft)
      for (int i = 0; i <= sub->meanSize; ++i) sub->rowLeft[i] = MapCol(m.colLast, sub->rowLeft[i]);
    if (sub->colTop)
      for (int i = 0; i <= sub->segmentCount; ++i) sub->colTop[i] = MapRow(m.rowLast, sub->colTop[i]);
  }
  for (AreaBox* b = sub->boxList; b; b = b->next) MapExtraBox(b);
  ComponentNode* first = sub->firstComponent;
  if (!first) return;
  if (first->runStarts) {
    if (sub->kind == kAreaHorizontalRule) {
      // Profiles are computed from the runs, so this must precede the mapping of the runs.
      ComputeElementProfiles(first);
      MapNodeProfilesToImage(first);
    }
    MapNodeRunsToImage(first);
  }
  MapBox(first);
  if (first->subHead) MapNode(first->subHead);
  for (ComponentNode* k = first->childHead; k; k = k->next) MapNode(k);
  // Inner regions are taken from the first sub-node when there is one, otherwise from the
  // component itself.
  MapInnerRegions(first->subHead ? first->subHead : first);
}

}  // namespace

void MapAreaTreeToImage(AreaRecord* area) {
  if (!area) return;
  MapBox(area);
  for (AreaRecord* line = area->firstChild; line; line = line->next) MapLine(line, area);
  for (AreaRecord* sub = area->firstSub; sub; sub = sub->next) MapSubArea(sub, area);
}

}  // namespace orientocr::layout
