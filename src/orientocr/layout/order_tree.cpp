// Building the order tree from the flattened records.
#include "reading_order.h"

namespace orientocr::layout {

// The region split, record attachment and line grouping are not in place
// yet: the analysis reports that it could not build the tree.
int BuildOrderTree(int /*orderOption*/) { return -1; }

}  // namespace orientocr::layout
