// Characters traced as one component with a ruled line or a frame are cut
// off the rule's straight body and become characters of their own.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

void CutTextOffHorizontalRule(ComponentNode* rule, ComponentNode* group);
void CutTextAboveRule(ComponentNode* rule, ComponentNode* group);
void CutTextRightOfRule(ComponentNode* rule, ComponentNode* group);
void CutTextLeftOfRule(ComponentNode* rule, ComponentNode* group);
void SplitRuleColumns(int cut, ComponentNode* rule, ComponentNode* group, int side);
void SplitRowsIntoCharacters(int firstRow, int lastRow, ComponentNode* node, ComponentNode* group);
void TrimFrameText(ComponentNode* frame, ComponentNode* group);
// The calling rule of the grouping loop over every sub node of a group.
void SeparateTouchingCharacters(ComponentNode* group, uint8_t** image);

}  // namespace orientocr::layout
