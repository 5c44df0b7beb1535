// The caller's 1-bit page as the steps after the mapping to the page read it.
#pragma once

#include <cstdint>

namespace orientocr::layout {

// Rows of packed bytes, bit 7 leftmost, 1 = ink, rows bytesPerLine apart.
struct LayoutImageRecord {
  const uint8_t* data;
  int32_t bytesPerLine;
  int32_t width;
  int32_t height;
  int32_t dpi;
};

}  // namespace orientocr::layout
