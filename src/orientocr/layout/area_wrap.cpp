// An area's components wrapped into one group node.
#include "area_restructure.h"
#include "loose_members.h"
#include "work_arena.h"

namespace orientocr::layout {

// The area's component list becomes the child list of the new node, which takes over the area's
// box unchanged. The child count stops at 0x7fff, and an empty area still ends up with one
// component, a group without children.
void WrapComponentsInNode(AreaRecord* area) {
  ComponentNode* g = AllocComponentNodes(1);
  g->childHead = area->firstComponent;
  g->childTail = area->lastComponent;
  int n = 0;
  for (ComponentNode* c = g->childHead; c; c = c->next) ++n;
  g->childCount = static_cast<int16_t>(n > 0x7fff ? 0x7fff : n);
  g->flags = kNodeGroup;
  g->left = area->left;
  g->right = area->right;
  g->top = area->top;
  g->bottom = area->bottom;
  g->width = area->width;
  g->height = area->height;
  BuildGroupRowEnvelope(g);
  g->next = nullptr;
  g->prev = nullptr;
  area->firstComponent = g;
  area->lastComponent = g;
  area->componentCount = 1;
}

}  // namespace orientocr::layout
