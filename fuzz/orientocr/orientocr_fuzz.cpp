// The six recognition exports and the layout engine on arbitrary 1-bit pages.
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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analyze_layout.h"
#include "layout_entry.h"
#include "orientocr_entry.h"

namespace {

using Export = int (*)(OcrImageDescriptor*, int*);
constexpr Export kExports[] = {OcrRecognizeDirection,   OcrRecognizeDirection_J,   OcrRecognizeDirection_E,
                               F_OcrRecognizeDirection, F_OcrRecognizeDirection_J, F_OcrRecognizeDirection_E};
constexpr uint32_t kOptionWords[] = {0xC00, 0x20F30, 0x20F30 | 0x40 | 0x1000, 0x10000};
constexpr size_t kHeader = 8;
constexpr int kMaxSide = 640;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int width = 8 + (data[0] | data[1] << 8) % (kMaxSide - 7);
  const int height = 8 + (data[2] | data[3] << 8) % (kMaxSide - 7);
  const int dpi = 75 + data[4] * 325 / 255;
  const int entry = data[5] % 8;
  const int bytesPerLine = (width + 7) / 8 + data[6] % 4;
  const int writingMode = data[7] % 5;
  // Exactly the page's bytes, so that a read past its end is caught.
  std::vector<uint8_t> page(static_cast<size_t>(bytesPerLine) * height, 0);
  const size_t bits = std::min(size - kHeader, page.size());
  if (bits) std::memcpy(page.data(), data + kHeader, bits);

  if (entry < 6) {
    OcrImageDescriptor image{page.data(), bytesPerLine, width, height, dpi};
    switch ((data[6] >> 2) % 8) {
      case 5:
        image.dpi = data[4] * 8;
        break;
      case 6:
        image.width = bytesPerLine * 8 + 1 + data[4] % 8;
        break;
      case 7:
        image.height = -(data[4] % 2);
        break;
      default:
        break;
    }
    int angle = 0;
    const int result = kExports[entry](&image, &angle);
    if (result == 0 && angle != 0 && angle != 90 && angle != 180 && angle != 270) __builtin_trap();
    return 0;
  }
  namespace layout = orientocr::layout;
  layout::SetLayoutOptions(kOptionWords[(data[5] >> 3) % 4]);
  int16_t skew = 0, error = 0;
  const int w = bytesPerLine * 8;
  layout::AreaRecord* root =
      layout::AnalyzeLayout(page.data(), static_cast<int16_t>(w), static_cast<int16_t>(height), 0, 0,
                            static_cast<int16_t>(w - 1), static_cast<int16_t>(height - 1),
                            static_cast<int16_t>(writingMode == 4 ? 7 : writingMode), 2, 0,
                            static_cast<int16_t>(dpi), &skew, 256, &error);
  if (root) layout::FreeLayoutResult(root);
  layout::TermLayout();
  layout::SetLayoutOptions(0);
  return 0;
}
