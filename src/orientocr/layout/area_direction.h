// Writing direction of an area and of the page (vote over the components).
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// Sets the area's direction from its components; in: the caller's tolerance
// estimate or 0, out: the line tolerance.
void VoteAreaDirection(AreaRecord* area, int16_t* tol);

}  // namespace orientocr::layout
