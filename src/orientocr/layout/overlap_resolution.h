// Clean-up of the text blocks of a region so that none overlap: merges,
// figure text, splits into lines and lone vertical lines read again.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void ResolveOverlappingAreas(AreaRecord* region);
void MergeIntersectingBlocks(AreaRecord** areas, int n, AreaRecord* region);
void SplitIntersectingBlocks(AreaRecord* region);
void ReviseLoneVerticalLines(AreaRecord* region);
// orientation 1: a vertical piece between A and B; 0: a horizontal one.
int16_t BorderPieceSeparates(int orientation, const AreaRecord* a, const AreaRecord* b, const AreaRecord* region);

}  // namespace orientocr::layout
