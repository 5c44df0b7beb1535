// The final decision for blocks still undetermined after the grouping loop:
// a second look at full resolution, then text, figure or character by the
// block's contents and the characters around it.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

// Neighbours of a block on its four sides (at most five per side).
struct BlockNeighbours {
  ComponentNode* lists[4][5];  // left, right, above, below
  int count[4];
  int touching[4];
};
enum NeighbourSide { kSideLeft = 0, kSideRight = 1, kSideAbove = 2, kSideBelow = 3 };

void ResolveSmallUndetermined(ComponentNode* group);
ComponentNode* FindInkBlobs(uint8_t** grid, int width, int height);
void TraceOuterContour(uint8_t** grid, int width, int height, int x, int y, ComponentNode* blob);
void ClipRunsToBlob(ComponentNode* blob, const ComponentNode* block);
void ResolveUndeterminedBlocks(ComponentNode* group, uint8_t** image);
int DecideByNeighbours(ComponentNode* block, ComponentNode* group, uint8_t** image);
int HasNoAlignedNeighbour(ComponentNode* group, const ComponentNode* block, int vgap, int hgap, int direction);
int HasManyLongRuns(ComponentNode* block);

}  // namespace orientocr::layout
