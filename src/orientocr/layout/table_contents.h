// Table contents at tree time: each cell block's ink is rebuilt from the
// working image; ruling pieces become border pieces, the rest children.
#pragma once

#include <cstdint>
#include <vector>

#include "component_node.h"

namespace orientocr::layout {

extern int16_t CellCharHeight;

void ExtractTableContents(ComponentNode* node, uint8_t** image);
void ExtractTableCellContents(ComponentNode* table, uint8_t** image);
int TableCharHeight(const ComponentNode* table);
void DropRuledBands(ComponentNode* table, uint8_t** image);
int CellRegionRemovable(const ComponentNode* block, const InnerRegion* region, uint8_t** image);
void ExtractCellRuns(ComponentNode* block, InnerRegion* region, ComponentNode* table, uint8_t** image);
void MergeIntervals(std::vector<std::pair<int16_t, int16_t>>& runs);
std::vector<ComponentNode*> SplitRunsIntoPieces(ComponentNode* block);
void MarkRulePieces(std::vector<ComponentNode*>& pieces, ComponentNode* block);

}  // namespace orientocr::layout
