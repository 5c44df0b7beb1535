// Lengths of the run from its resolution, and the working image: the page
// reduced to one byte per pixel at 1/1, 1/2 or 1/4 of its resolution, with
// the maps from working rows and columns back to page rows and columns.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "layout_types.h"

namespace orientocr::layout {

// Sets the reduction factor and the lengths; error 9 when the rectangle of
// the run stays larger than 5400 working pixels at factor 4.
void SetLayoutParameters(int dpi);

void CopyImageRows(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data);
void ReduceImageBy2(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data);
void ReduceImageBy4(int32_t bytesPerLine, const LayoutRect& rect, WorkingImage* image, const uint8_t* data);
void BuildCoordinateMaps(int columnStep, int rowStep);

void MapNodeRunsToImage(ComponentNode* node);
void MapNodeProfilesToImage(ComponentNode* node);

// Cuts the page's ink under a node's runs (working rows c..d, columns a..b)
// out at full resolution into `rows` (one white pixel of border all round).
void ExtractNodeImage(int16_t** runStarts, int16_t** runEnds, int a, int b, int c, int d, int16_t* outWidth,
                      int16_t* outHeight, uint8_t** rows);
// Output size of ExtractNodeImage for a node of w x h working pixels.
inline int ExtractedWidth(int w) { return w * CurrentRun.params.factor + 2; }
inline int ExtractedHeight(int h) { return h * CurrentRun.params.factor + 2; }

// The 4 x 4 cell rule: 1 when the cell (first row in the top four bits,
// leftmost pixel highest) has a row or column of three ink pixels, or an
// eight-connected group spanning three rows or three columns.
bool CellRule4x4(uint16_t pattern);

}  // namespace orientocr::layout
