// Clean-up passes over the area tree.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

// mode 0 in working coordinates, 1 after the mapping to the page.
void FlattenLineComponents(AreaRecord* area, int16_t mode);
void PruneEmptyFrameAreas(AreaRecord* area);
void PruneEmptyNestedFrames(AreaRecord* area);
int DissolveTextGroup(AreaRecord* parent, AreaRecord* group);
int FrameTextGroup(AreaRecord* group, AreaRecord* parent, int16_t mode);
int AreaHoldsTextLine(const AreaRecord* area);
void MergeComponentRuns(AreaRecord* area);
void MergeComponentRunsInImageRows(AreaRecord* area);
ComponentNode* SortAndJoinRuns(AreaRecord* area, int16_t** runEnds, int16_t** runStarts, int16_t rows);
// Working-image rows of an image row, through the row maps.
int16_t WorkRowOfImageTop(int y);
int16_t WorkRowOfImageBottom(int y);

}  // namespace orientocr::layout
