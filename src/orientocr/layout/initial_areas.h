// First text blocks of a region, the character and line gaps measured from
// nearest neighbours, and the test for rows sharing a right edge.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "component_node.h"

namespace orientocr::layout {

constexpr int kMaxTextColumns = 10;

// `list` is the region's components in list order (listIndex = slot), `byLeft`
// sorted by left (passMark = slot); taken components leave null slots.
void BuildInitialAreas(ComponentNode* node, AreaRecord* area, ComponentNode** list, int count, int lineGap,
                       int charGap);
int GrowAreaFromNeighbours(AreaRecord* area, ComponentNode* node, ComponentNode** list, int start, int count,
                           int lineGap, int charGap);
void EstimatePitchFromGaps(ComponentNode** list, ComponentNode** byLeft, int count, int16_t* lineGap,
                           int16_t* charGap);
int TestCentreAlignment(ComponentNode** list, int count, ComponentNode* node);
// bands[2k], bands[2k + 1]: first and last row of band k (node rows, from 0).
int FindRowBands(const ComponentNode* node, const int16_t* rowCounts, int16_t* bands);
// columns[1..2 * columnCount] hold column starts and ends in pairs.
void FindTextColumns(int16_t* occupancy, ComponentNode** byTop, int count, const ComponentNode* node,
                     int16_t* columns, int16_t* columnCount, int16_t* stripTop, int16_t* stripBottom,
                     int16_t* peak);

}  // namespace orientocr::layout
