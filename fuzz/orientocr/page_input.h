// The orientocr fuzz target's input read as a page, and its layout entry; the
// recognition suite replays the target's seeds through the same reading.
//
// Input: an 8-byte header, then the page bits row by row (bit 7 leftmost,
// 1 = ink; a short input leaves the rest of the page white).
//   bytes 0-1  width - 8 (little endian, modulo 633: 8 to 640 pixels)
//   bytes 2-3  height - 8 (the same)
//   byte 4     resolution: 75 + byte * 325 / 255 dpi
//   byte 5     entry: 0-5 the six exports, 6-7 AnalyzeLayout with the option
//              word (byte 5 >> 3) % 4 of kOptionWords
//   byte 6     padding bytes after each row (byte % 4); (byte >> 2) % 8 of 5,
//              6 and 7 hands the exports an odd descriptor: a resolution of
//              byte 4 x 8, a width past the rows' bits, or no rows
//   byte 7     writing mode of AnalyzeLayout (byte % 5, 4 meaning "other")
// Pages stay small so that one input takes well under a second.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analyze_layout.h"
#include "layout_entry.h"
#include "orientocr_entry.h"

namespace orientocr::fuzzinput {

constexpr uint32_t kOptionWords[] = {0xC00, 0x20F30, 0x20F30 | 0x40 | 0x1000, 0x10000};
constexpr size_t kHeader = 8;
constexpr int kMaxSide = 640;

struct PageInput {
  int width = 0;
  int height = 0;
  int dpi = 0;
  int entry = 0;  // 0-5 an export, 6-7 the layout engine
  int bytesPerLine = 0;
  int writingMode = 0;
  uint8_t oddness = 0;  // byte 6
  uint8_t dpiByte = 0;  // byte 4
  uint32_t optionWord = 0;
  std::vector<uint8_t> page;

  // The descriptor the exports get, odd where byte 6 asks for it; it points
  // into page.
  OcrImageDescriptor Descriptor() const {
    OcrImageDescriptor image{page.data(), bytesPerLine, width, height, dpi};
    switch ((oddness >> 2) % 8) {
      case 5:
        image.dpi = dpiByte * 8;
        break;
      case 6:
        image.width = bytesPerLine * 8 + 1 + dpiByte % 8;
        break;
      case 7:
        image.height = -(dpiByte % 2);
        break;
      default:
        break;
    }
    return image;
  }
};

// The page an input of at least kHeader bytes describes.
inline PageInput ReadPageInput(const uint8_t* data, size_t size) {
  PageInput input;
  input.width = 8 + (data[0] | data[1] << 8) % (kMaxSide - 7);
  input.height = 8 + (data[2] | data[3] << 8) % (kMaxSide - 7);
  input.dpi = 75 + data[4] * 325 / 255;
  input.entry = data[5] % 8;
  input.bytesPerLine = (input.width + 7) / 8 + data[6] % 4;
  input.writingMode = data[7] % 5;
  input.oddness = data[6];
  input.dpiByte = data[4];
  input.optionWord = kOptionWords[(data[5] >> 3) % 4];
  // Exactly the page's bytes, so that a read past its end is caught.
  input.page.assign(static_cast<size_t>(input.bytesPerLine) * input.height, 0);
  const size_t bits = std::min(size - kHeader, input.page.size());
  if (bits) std::memcpy(input.page.data(), data + kHeader, bits);
  return input;
}

// AnalyzeLayout on the whole page with the input's option word and writing
// mode; the options are reset afterwards.
inline void RunLayout(const PageInput& input) {
  layout::SetLayoutOptions(input.optionWord);
  int16_t skew = 0, error = 0;
  const int w = input.bytesPerLine * 8;
  layout::AreaRecord* root = layout::AnalyzeLayout(
      input.page.data(), static_cast<int16_t>(w), static_cast<int16_t>(input.height), 0, 0,
      static_cast<int16_t>(w - 1), static_cast<int16_t>(input.height - 1),
      static_cast<int16_t>(input.writingMode == 4 ? 7 : input.writingMode), 2, 0, static_cast<int16_t>(input.dpi),
      &skew, 256, &error);
  if (root) layout::FreeLayoutResult(root);
  layout::TermLayout();
  layout::SetLayoutOptions(0);
}

}  // namespace orientocr::fuzzinput
