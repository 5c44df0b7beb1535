// Boxes drawn around text: the white regions of a block are clustered into
// candidate boxes, and each candidate whose stroke closes a straight
// rectangle around it becomes a framed box of its own.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

// A box (left, right, top, bottom) the frame of a candidate must lie in.
struct FrameLimit {
  int left, right, top, bottom;
};

int DetectFramedBoxes(ComponentNode* block, ComponentNode* group, uint8_t** image, RowEdgeLists edges,
                      LongRunTable* table);
int MembersNear(const InnerRegion* a, const InnerRegion* b);
int MembersAligned(const InnerRegion* a, const InnerRegion* b);
int IsLargeEnoughCell(const InnerRegion* r);
int CheckFramedBox(ComponentNode* candidate, ComponentNode* block, uint8_t** image, const FrameLimit& limit);
void ResetSecondBoxes(ComponentNode* block);

}  // namespace orientocr::layout
