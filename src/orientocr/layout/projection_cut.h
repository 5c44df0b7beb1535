// Projection cut of a framed box: large white regions are split along the
// most complete straight row or column of ink inside them.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "contour_trace.h"

namespace orientocr::layout {

void CutBoxContents(ComponentNode* box, uint8_t** image, RowEdgeLists edges, LongRunTable* table);
int BoxInnerExtent(const ComponentNode* box, int* unionWidth, int* unionHeight);
int MarkSmallRegion(InnerRegion* region);
int CutRegion(ComponentNode* box, int unionWidth, int unionHeight, InnerRegion* region, uint8_t** image,
              RowEdgeLists edges, int depth);
int RegionHasMisalignedNeighbour(const ComponentNode* box, const InnerRegion* region);
int CompareAlignment(const InnerRegion* a, const InnerRegion* b);
int ProfilePeak(const int* profile, int from, int to, int* position);

}  // namespace orientocr::layout
