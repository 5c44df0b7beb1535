// A small 1-bit page drawn in a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "direction_decision.h"

namespace orientocr {

struct TestPage {
  int width;
  int height;
  int bytesPerLine;
  std::vector<uint8_t> rows;

  // Each row gets one byte more than its pixels need, so 64 pixels take 9 bytes and readers must
  // step by bytesPerLine, not by a stride worked out from the width.
  TestPage(int w, int h) : width(w), height(h), bytesPerLine((w + 7) / 8 + 1), rows(static_cast<size_t>(bytesPerLine) * h, 0) {}

  // Rows of '#' (ink) and '.' (white).
  static TestPage FromText(const std::vector<std::string>& text) {
    TestPage page(static_cast<int>(text[0].size()), static_cast<int>(text.size()));
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        if (text[y][x] == '#') page.Set(y, x);
      }
    }
    return page;
  }

  // The leftmost pixel is the top bit: x = 10 is bit 0x20 of byte 1. Coordinates are not checked.
  void Set(int y, int x) { rows[static_cast<size_t>(y) * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  int Get(int y, int x) const { return (rows[static_cast<size_t>(y) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1; }
  void FillRect(int top, int left, int h, int w) {
    for (int y = top; y < top + h; ++y) {
      for (int x = left; x < left + w; ++x) Set(y, x);
    }
  }

  TestPage TurnedClockwise() const {
    TestPage out(height, width);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // Source row 0 becomes the last column of the turned page.
        if (Get(height - 1 - x, y)) out.Set(y, x);
      }
    }
    return out;
  }

  // Points into rows, so the page must outlive the descriptor.
  OcrImageDescriptor Descriptor() const { return OcrImageDescriptor{rows.data(), bytesPerLine, width, height, 300}; }
};

// A deterministic blob: a few rectangles and a diagonal stroke.
inline TestPage DrawBlob(int w, int h, unsigned seed) {
  TestPage page(w, h);
  unsigned s = seed;
  auto next = [&](int n) {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % static_cast<unsigned>(n));
  };
  for (int i = 0; i < 4; ++i) {
    const int top = next(h), left = next(w);
    // The height is at most h - top and the width at most a third of the room to the right, or 1,
    // so each rectangle stays on the page. The max also keeps next from taking a remainder by
    // zero.
    page.FillRect(top, left, 1 + next(h - top), 1 + next(std::max(1, (w - left) / 3)));
  }
  for (int i = 0; i < std::min(w, h); ++i) page.Set(i, i);
  return page;
}

}  // namespace orientocr
