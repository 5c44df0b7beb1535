/*
 * Hands options, result release and shutdown on to the layout engine's shared option word and
 * heaps.
 */
#include "layout_entry.h"

namespace orientocr::layout {

void SetLayoutOptions(uint32_t word) { LayoutOptions = word; }

int16_t FreeLayoutResult(const AreaRecord* root) {
  if (!root) return 1;
  return static_cast<int16_t>(ReleaseResultHeap(root));
}

void TermLayout() { CloseLayoutArena(); }

}  // namespace orientocr::layout
