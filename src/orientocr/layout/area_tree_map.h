// Conversion of a finished area tree from working pixels to the caller's
// page pixels.
#pragma once

#include "area_record.h"

namespace orientocr::layout {

// Maps every box, boundary, run and profile of the tree in place through the
// coordinate maps of the run; child areas get mark 1 and their parent link.
void MapAreaTreeToImage(AreaRecord* area);

}  // namespace orientocr::layout
