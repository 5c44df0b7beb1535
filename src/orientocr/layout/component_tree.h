// The component stage: labelling, nesting, character size, the grouping loop
// over large components and its region decisions.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

// Four page-length 16-bit arrays shared by the passes as histograms and
// profiles; never held across a call to another pass.
struct ScratchArrayBlock {
  int16_t* arrays[4];
  int32_t length;
};
extern ScratchArrayBlock ScratchArrays;

ComponentNode* BuildComponentTree(uint8_t** image, int width, int height);
void GroupContainedComponents(ComponentNode* node);
void EstimateCharacterSize(ComponentNode* node, uint8_t** image);
int IsCharacterComponent(ComponentNode* node, int meanHeightT, int meanWidthT, uint8_t** image);
void SplitGroupByCharacterSize(ComponentNode* parent, ComponentNode* group, uint8_t** image);
void GroupComponents(uint8_t** image, ComponentNode* group, LongRunTable* table, RowEdgeLists edges);
void ClassifyGroupRegion(uint8_t** image, ComponentNode* block, ComponentNode* group, LongRunTable* table,
                         RowEdgeLists edges);
int InnerRegionCoverage(ComponentNode* block);
void DecideLargeElementType(ComponentNode* block, ComponentNode* group, int a, int b, int c, int d);
uint16_t TextOrFigureType(const ComponentNode* block);
int IsLargeFramedRegion(ComponentNode* block);
void BuildCellNodes(uint8_t** image, ComponentNode* block);
void ProcessTableGroup(ComponentNode* block, uint8_t** image, LongRunTable* table, RowEdgeLists edges);
void MarkFrameTextRegions(ComponentNode* node);
void ProcessTableCellComponents(ComponentNode* page, uint8_t** image, LongRunTable* table, RowEdgeLists edges);

// The group's own copy (flag 0x04) among its children or sub nodes, or null.
ComponentNode* OwnCopyOf(ComponentNode* group);
// Total number of runs of a node.
int TotalRunCount(const ComponentNode* node);

}  // namespace orientocr::layout
