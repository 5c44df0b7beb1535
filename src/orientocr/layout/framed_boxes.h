// Boxes drawn around text: the white regions of a block are clustered into
// candidate boxes, and each candidate whose stroke closes a straight
// rectangle around it becomes a framed box of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

// A box (left, right, top, bottom) the frame of a candidate must lie in.
struct FrameLimit {
  int left, right, top, bottom;
};

int DetectFramedBoxes(ComponentNode* block, ComponentNode* group, uint8_t** image, RowEdgeLists edges,
                      LongRunTable* table);
// Option 0x40: clusters of regions lying side by side on one band (or one
// above the other in one column) are joined; answers the number of joins.
int JoinNeighbourClusters(std::vector<std::vector<InnerRegion*>>& clusters);
int MembersNear(const InnerRegion* a, const InnerRegion* b);
int MembersAligned(const InnerRegion* a, const InnerRegion* b);
int IsLargeEnoughCell(const InnerRegion* r);
// The stroke is measured on the candidate's runs less the block's white
// regions, inside the limit. The rebuilt outline goes through the rows'
// edge lists, which are left empty over the block's box.
int CheckFramedBox(ComponentNode* candidate, ComponentNode* block, RowEdgeLists edges, const FrameLimit& limit);
void ResetSecondBoxes(ComponentNode* block);

}  // namespace orientocr::layout
