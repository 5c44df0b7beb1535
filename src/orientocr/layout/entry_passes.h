// The two passes over the area tree that only the engine entry runs (and
// the entry itself, through analyze_layout.h).
#pragma once

#include <cstdint>

#include "analyze_layout.h"
#include "area_record.h"

namespace orientocr::layout {

// Small blocks the reading order found inside another block (order 20000 or
// more) leave their container, become a table cell's single line, or move
// to a group's sub-area list. 1 when a line moved into a sub-area list.
int DetachEmbeddedLines(AreaRecord* area);

// Child and sub-area lists put in reading order (a table's children keep
// theirs) and numbered from 1 in `sequence`, recursively.
void NumberAreasInOrder(AreaRecord* area);

}  // namespace orientocr::layout
