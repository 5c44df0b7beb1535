// Cached measures of an element (column profiles, widest row, ink
// percentage), the box and margin tests, the content test of undetermined
// elements, and the border pieces collected per group.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

int16_t ComputeElementProfiles(ComponentNode* node);
int16_t ComputeMaxRowSpan(ComponentNode* node);
int16_t ComputeInkPercent(uint8_t** image, ComponentNode* node);
int BoxRingIsEmpty(uint8_t** image, const ComponentNode* node);
int FewInkInMargin(uint8_t** image, const ComponentNode* node, int m);
int IsNearlySquare(const ComponentNode* node);
int ClassifyUndeterminedContents(ComponentNode* node, ComponentNode* parent, int mask, uint8_t** image);
void AddNeighbourBorderPieces(ComponentNode* group, uint8_t** image);
void AddStrokeBorderPieces(ComponentNode* group, ComponentNode* block);
void MergeBorderPieces(ComponentNode* group);

}  // namespace orientocr::layout
