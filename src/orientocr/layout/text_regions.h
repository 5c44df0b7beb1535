// Text blocks and text regions: blocks gathered by the regions they lie on,
// overlapping regions merged, undetermined regions absorbed.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void GroupBlocksAroundRegions(AreaRecord* block);
void SettleGroupChildren(AreaRecord* block);
void MergeOverlappingRegions(AreaRecord* block);
void AbsorbUndeterminedRegions(AreaRecord* block);
int RegionAtLineStartsH(AreaRecord* region, AreaRecord* block);
int RegionAtLineStartsV(AreaRecord* region, AreaRecord* block);
int BlockStaysOutOfRegion(AreaRecord* region, AreaRecord* block, AreaRecord* parent);

}  // namespace orientocr::layout
