#include <algorithm>
#include <vector>

#include "large_components.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// Largest number of the area's components over one line of an axis.
int MaxCover(const AreaRecord* area, bool columns) {
  const int lo = columns ? area->left : area->top;
  const int n = std::max<int>(columns ? area->width : area->height, 0);
  std::vector<int> cover(static_cast<size_t>(n), 0);
  int best = 0;
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    const int a = std::max((columns ? c->left : c->top) - lo, 0);
    const int b = std::min((columns ? c->right : c->bottom) - lo, n - 1);
    for (int i = a; i <= b; ++i) best = std::max(best, ++cover[static_cast<size_t>(i)]);
  }
  return best;
}

}  // namespace

int StackedComponents(const AreaRecord* area) {
  switch (area->direction) {
    case kDirectionHorizontal:
      return MaxCover(area, true) > 3 ? 1 : 0;
    case kDirectionVertical:
      return MaxCover(area, false) > 4 ? 1 : 0;
    default:
      return (MaxCover(area, true) >= 4 && MaxCover(area, false) > 3) ? 1 : 0;
  }
}

int MostlyTinyComponents(const AreaRecord* area) {
  const LayoutParams& p = Params();
  if (!area->firstComponent) return 0;
  int tiny = 0, all = 0;
  for (const ComponentNode* c = area->firstComponent->next; c; c = c->next) {
    if (c->type != kTypeCharacter) return 0;
    ++all;
    if (c->height <= p.L24 && c->width <= p.L24) ++tiny;
  }
  return (tiny >= 4 && tiny >= all / 2) ? 1 : 0;
}

namespace {

template <bool kVertical>
int OneSide(const AreaRecord* e, const AreaRecord* area) {
  const LayoutParams& p = Params();
  bool before = false, after = false;
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (c->type != kTypeCharacter || !(c->height > p.L24 || c->width > p.L24)) continue;
    if (!kVertical) {
      if (c->top > e->bottom || c->bottom < e->top || !e->rowRight || !e->rowLeft) continue;
      const int r = std::max(c->top, e->top) - e->top;
      if (e->rowRight[r] >= c->right) before = true;
      if (c->left >= e->rowLeft[r]) after = true;
    } else {
      if (c->left > e->right || c->right < e->left || !e->colTop || !e->colBottom) continue;
      const int k = std::max(c->left, e->left) - e->left;
      if (e->colBottom[k] >= c->bottom) before = true;
      if (c->top >= e->colTop[k]) after = true;
    }
  }
  return before != after ? 1 : 0;
}

}  // namespace

int ComponentsOneSideH(const AreaRecord* envelope, const AreaRecord* area) { return OneSide<false>(envelope, area); }
int ComponentsOneSideV(const AreaRecord* envelope, const AreaRecord* area) { return OneSide<true>(envelope, area); }

int IsolatedInArea(const ComponentNode* x, const AreaRecord* area) {
  for (const ComponentNode* c = area->firstComponent; c; c = c->next) {
    if (c == x) continue;
    if (area->direction == kDirectionVertical) {
      if (c->top <= x->bottom + 1 && c->bottom >= x->top - 1) return 0;
    } else if (c->left <= x->right + 1 && c->right >= x->left - 1) {
      return 0;
    }
  }
  return 1;
}

}  // namespace orientocr::layout
