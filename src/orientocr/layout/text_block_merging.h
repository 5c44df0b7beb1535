// Merging neighbouring text blocks.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void MergeAlignedBlocks(AreaRecord* block, int16_t gx, int16_t gy);
// 1 when anything merged.
int16_t MergeAdjacentLines(AreaRecord* block, int16_t gx, int16_t gy);
void MergeThinCrossLines(AreaRecord* block);
void MergeSideBySideBlocks(AreaRecord* block);

}  // namespace orientocr::layout
