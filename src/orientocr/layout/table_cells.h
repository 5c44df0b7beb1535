// Cell contents of tables: one node per cell holding the cell's characters,
// and the gathering of a table's loose contents into clusters.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

void BuildTableCellBlocks(ComponentNode* table, uint8_t** image);
void RemoveMembersInsideFrame(ComponentNode* group, ComponentNode* wrapper, ComponentNode* table, uint8_t** image);
int IsFrameBorderPiece(ComponentNode* node, int left, int right, int top, int bottom);

}  // namespace orientocr::layout
