// Table structure: the grid of a table area and the order of its lines.
#pragma once

#include "area_record.h"

namespace orientocr::layout {

void AnalyzeTableStructure(AreaRecord* table);
void SortRuledLines(AreaRecord* table);

}  // namespace orientocr::layout
