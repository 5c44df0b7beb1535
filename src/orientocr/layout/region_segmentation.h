// The region segmentation drivers and the reading-order driver.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "component_node.h"
#include "layout_image.h"
#include "layout_types.h"

namespace orientocr::layout {

// Turns the region node's tree into areas under `area`; top is 1 for the
// page (then the skew flag is written), 0 in recursion.
void SegmentRegions(AreaRecord* area, ComponentNode* node, int16_t* skewFlag, int16_t top);
// The text-area pipeline on one region, the table driver, and the check
// that empties a lone frame's sub-areas.
void SegmentTextArea(AreaRecord* area, ComponentNode* node);
void SegmentTableArea(AreaRecord* table, ComponentNode* node);
void DropLoneFrameContents(AreaRecord* region);

// 0, 11201, 11202, 11204, or a code of the result records or reading order.
int16_t AssignReadingOrder(LayoutImageRecord* image, const LayoutRect* rect, AreaRecord* root, int16_t mode,
                           int16_t orderArg);

}  // namespace orientocr::layout
