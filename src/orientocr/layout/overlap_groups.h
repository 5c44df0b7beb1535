// Groups of text blocks whose boxes overlap: kept, made non-text, moved into
// a region's group, merged and rebuilt, or cut into lines and regrouped.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void GroupOverlappingBlocks(AreaRecord* block);
void MakeOverlapGroupNonText(AreaRecord* block, AreaRecord** group, int n);
int KeepOverlapGroup(AreaRecord* block, AreaRecord** group, int n);
void ResolveOverlappingBlockGroups(AreaRecord* block);
void ResolveOverlapGroup(AreaRecord* block, AreaRecord** group, int n);
void SplitInterleavedBlocks(AreaRecord* block);
void RegroupLineAreas(AreaRecord** set, int n, AreaRecord** other, int m);
void ReturnLineAreas(AreaRecord* block, int n, AreaRecord** set);

}  // namespace orientocr::layout
