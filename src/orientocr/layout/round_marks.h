// Round marks (circled numbers, stamps) found along the outlines of the
// page tree's elements; one node per circle.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

void DetectRoundMarks(ComponentNode* page, uint8_t** image, int width, int height, int factor);
void ScanRoundMarks(ComponentNode* node);
int FindRoundMarks(ComponentNode* element, ComponentNode* parent, int* bestScore);
int FindInnerRoundMarks(ComponentNode* element, ComponentNode* parent);
// Clusters points by their running means; answers the number of clusters.
int ClusterPoints(const double* xs, const double* ys, int n, double limit, int* membership);

}  // namespace orientocr::layout
