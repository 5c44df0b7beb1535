// Deep copy of the finished area tree into the result heap, so the tree
// outlives the work arena.
#pragma once

#include "area_record.h"

namespace orientocr::layout {

// Null for a null root. The copied root is the heap's first allocation and
// so the key FreeLayoutResult releases it by. Table cells, cell-content
// records, extra boxes and the component lists of text lines stay in the
// work arena (valid until TermLayout).
AreaRecord* CopyAreaTree(const AreaRecord* root);

}  // namespace orientocr::layout
