// A page holding one rendered text line, and the line's record.
#pragma once

#include <string>
#include <vector>

#include "glyph_renderer.h"
#include "test_page.h"
#include "text_lines.h"

namespace orientocr {

inline const std::string kGothicFont = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline const std::string kDejaVuFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct RenderedLine {
  TestPage page{1, 1};
  TextLineRecord line{};
};

// Glyphs set on a common baseline box at a fixed advance (pitch 0: their own
// width plus `gap`), then the page turned clockwise `turns` times.
inline RenderedLine RenderLine(const std::string& font, const std::u32string& text, int size, int gap, int pitch,
                               int turns) {
  dictgen::FontFace face(font);
  std::vector<dictgen::Glyph> glyphs;
  int width = 40;
  for (char32_t ch : text) {
    glyphs.push_back(face.Render(ch, {size, 128, 0, 0, 0}));
    width += pitch ? pitch : glyphs.back().width + gap;
  }
  int lineHeight = size + size / 4;
  TestPage page(width + 40, lineHeight + 80);
  int x = 40;
  int top = 40;
  for (const dictgen::Glyph& g : glyphs) {
    // Bottoms on a baseline for letters, centred for full-width glyphs.
    int y = font == kGothicFont ? top + (lineHeight - g.height) / 2 : top + size - g.height;
    if (font != kGothicFont && (g.height > size)) y = top;
    for (int r = 0; r < g.height; ++r) {
      for (int c = 0; c < g.width; ++c) {
        if (g.at(r, c)) page.Set(y + r, x + c);
      }
    }
    x += pitch ? pitch : g.width + gap;
  }
  RenderedLine out;
  int left = 30, boxTop = top - 6, boxW = x - 30 + 10, boxH = lineHeight + 12;
  for (int t = 0; t < turns; ++t) {
    // A clockwise turn maps (x, y) to (H - 1 - y, x).
    int newLeft = page.height - (boxTop + boxH);
    int newTop = left;
    left = newLeft;
    boxTop = newTop;
    int w = boxW;
    boxW = boxH;
    boxH = w;
    page = page.TurnedClockwise();
  }
  out.page = page;
  out.line.flags = 0x80000 | ((turns & 1) ? 1u : 0u);
  out.line.left = static_cast<int16_t>(left);
  out.line.top = static_cast<int16_t>(boxTop);
  out.line.width = static_cast<int16_t>(boxW);
  out.line.height = static_cast<int16_t>(boxH);
  return out;
}

}  // namespace orientocr
