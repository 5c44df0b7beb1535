// Dots, dashes and short strokes left among a group's children are chained
// into small groups, recognised as dotted, dashed or solid lines or dotted
// frames, and filed.
#pragma once

#include <cstdint>
#include <vector>

#include "component_node.h"

namespace orientocr::layout {

void GroupLooseMembers(ComponentNode* group, uint8_t** image);
int CollectLooseCandidates(ComponentNode* first, std::vector<ComponentNode*>& candidates);
int GrowLooseGroup(ComponentNode* group, std::vector<ComponentNode*>& candidates, size_t from, ComponentNode* loose,
                   int hgap, int vgap);
void BuildGroupRowEnvelope(ComponentNode* node);
int RowSpreadOfGroup(const ComponentNode* group, int* flag);
int ColumnSpreadOfGroup(ComponentNode* group, int* flag);
int64_t ChildBoxArea(const ComponentNode* group);
int HasNearbyChildBeside(const ComponentNode* loose, const ComponentNode* group);
int HasNearbyChildAbove(const ComponentNode* loose, const ComponentNode* group);
int GapIsBlankVertically(const ComponentNode* upper, const ComponentNode* lower, const ComponentNode* ref,
                         uint8_t** image);
int GapIsBlankHorizontally(const ComponentNode* left, const ComponentNode* right, const ComponentNode* ref,
                           uint8_t** image);
int IsDottedFrame(const ComponentNode* group);
int IsDashOnTextRow(const ComponentNode* loose, const ComponentNode* group);
void SplitGroupIntoLines(ComponentNode* loose, ComponentNode* group, int vgap, int hgap);

}  // namespace orientocr::layout
