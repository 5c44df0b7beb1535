// Text blocks and the smaller regions inside the same region: absorbed,
// cut, attached, split; overlap marks for the result records.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void AbsorbSmallRegions(AreaRecord* region);
void SplitBlocksAroundSmallRegions(AreaRecord* region);
void AttachBlocksToRegions(AreaRecord* region);
void SplitLinesAtRegions(AreaRecord* region);
void MarkOverlappingAreas(AreaRecord* area);
AreaRecord** CollectLineAreas(AreaRecord* area, int16_t* count);
int BoxTouchesRegionInk(int left, int right, int top, int bottom, AreaRecord* region);
int NodeRunsHitBox(int left, int right, int top, int bottom, AreaRecord* region);

}  // namespace orientocr::layout
