// Ruled lines, frames and solid bars told apart from characters, and the
// collection of thick-rule pieces and small isolated figures.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

// Here the node comes before its parent, while the Join functions and MarkIsolatedFigure take the
// parent first. Both are ComponentNode pointers, so the compiler accepts a swapped pair.
void ClassifyRulesInBlock(uint8_t** image, ComponentNode* node, ComponentNode* parent, LongRunTable* table,
                          RowEdgeLists edges);
void ClassifyRulesOfTable(uint8_t** image, ComponentNode* table, LongRunTable* runs, RowEdgeLists edges);
void ClassifyRuleComponent(uint8_t** image, ComponentNode* node, int sizeT);
uint16_t ClassifyHorizontalRule(uint8_t** image, ComponentNode* node);
uint16_t ClassifyVerticalRule(uint8_t** image, ComponentNode* node);
// The bounds come in the order last, first. Since edge, last and first are all int, a call that
// passes them in ascending order compiles but hands over the range reversed.
int IsFlatEdgeProfile(const ComponentNode* node, const int16_t* profile, int edge, int last, int first);
int IsRectangularFrame(ComponentNode* node, int mode, uint8_t** image);
int MarkMostlyTinyChildren(ComponentNode* node);
void JoinHorizontalRuleFragments(ComponentNode* parent, ComponentNode* rule, uint8_t** image);
void JoinVerticalRuleFragments(ComponentNode* parent, ComponentNode* rule, uint8_t** image);
void MarkIsolatedFigure(ComponentNode* parent, ComponentNode* figure);

}  // namespace orientocr::layout
