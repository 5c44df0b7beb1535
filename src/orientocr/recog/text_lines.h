// The page's text lines, best candidates first, read from the layout
// engine's area tree.
#pragma once

#include <cstdint>

#include "direction_decision.h"

namespace orientocr::layout {
struct AreaRecord;
}

namespace orientocr {

struct TextLineRecord {
  uint32_t flags;
  int16_t left, top;
  int16_t width, height;
  int16_t segmentCount;
  // Counts only components measuring at least 8 across the line.
  int16_t measuredCount;
  // Mean size of the counted components across the line, cut to a whole number: heights for
  // horizontal lines, widths for vertical ones.
  int16_t meanSize;
};

// The bits combine: a line with one counted component carries both kLineOneComponent and
// kLineFewComponents, and a line in a table both kLineInCell and kLineInTable.
enum TextLineFlags : uint32_t {
  kLineVertical = 0x1,
  kLineFewComponents = 0x100,
  kLineInCell = 0x200,
  kLineLargeInCell = 0x400,
  // Set when no component reaches size 8 in one of the two directions; such lines sort last.
  kLineUnmeasurable = 0x800,
  kLineInTable = 0x10000,
  kLineInCellGroup = 0x20000,
  kLineInRegionFrame = 0x40000,
  kLineInTextRegion = 0x80000,
  kLineOneComponent = 0x800000,
  kLineTwoOrThree = 0x1000000,
};

constexpr int kMaxTextLines = 100;

// The page as the layout engine reads it.
struct LayoutPage {
  const uint8_t* data;
  int32_t bytesPerLine;
  int32_t width;
  int32_t height;
  int32_t dpi;
  int32_t bitsPerPixel;
};

// Both corners belong to the rectangle, so its width is x1 - x0 + 1.
struct PageRect {
  int32_t x0, y0, x1, y1;
};

int ExtractTextLines(const OcrImageDescriptor* image, TextLineRecord* lines, int maxLines, int layoutMode);
int ExtractLayoutLines(const LayoutPage& page, const PageRect* rect, TextLineRecord* lines, int maxLines,
                       int layoutMode);
int CollectTextLines(const LayoutPage& page, layout::AreaRecord* root, TextLineRecord* lines, int maxLines);
int CheckPageImage(const LayoutPage& page);
int CheckPageRect(const LayoutPage& page, const PageRect& rect);

}  // namespace orientocr
