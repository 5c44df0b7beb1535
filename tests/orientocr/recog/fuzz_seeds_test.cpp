// The fuzz target's seed pages, among them the inputs it once crashed on, run
// through the same entries here so that the asan suite keeps them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "analyze_layout.h"
#include "layout_entry.h"
#include "recognizer.h"

namespace orientocr {
namespace {

// The entries in the order of the target's byte 5 (see fuzz/orientocr).
int RunExport(int entry, OcrImageDescriptor* d, int* angle) {
  switch (entry) {
    case 0:
      return RecognizeDirectionKanji(d, angle, 0, 0, ExtractTextLines);
    case 1:
      return RecognizeDirectionKanji(d, angle, 1, 0, ExtractTextLines);
    case 2:
      return RecognizeDirectionAlnum(d, angle, 0, ExtractTextLines);
    case 3:
      return RecognizeDirectionKanji(d, angle, 0, 1, ExtractTextLines);
    case 4:
      return RecognizeDirectionKanji(d, angle, 1, 1, ExtractTextLines);
    default:
      return RecognizeDirectionAlnum(d, angle, 1, ExtractTextLines);
  }
}

void RunInput(const std::vector<uint8_t>& data) {
  constexpr uint32_t kOptionWords[] = {0xC00, 0x20F30, 0x20F30 | 0x40 | 0x1000, 0x10000};
  ASSERT_GE(data.size(), 8u);
  const int width = 8 + (data[0] | data[1] << 8) % 633;
  const int height = 8 + (data[2] | data[3] << 8) % 633;
  const int dpi = 75 + data[4] * 325 / 255;
  const int entry = data[5] % 8;
  const int bytesPerLine = (width + 7) / 8 + data[6] % 4;
  std::vector<uint8_t> page(static_cast<size_t>(bytesPerLine) * height, 0);
  const size_t bits = std::min(data.size() - 8, page.size());
  if (bits) std::memcpy(page.data(), data.data() + 8, bits);
  if (entry < 6) {
    OcrImageDescriptor d{page.data(), bytesPerLine, width, height, dpi};
    switch ((data[6] >> 2) % 8) {
      case 5:
        d.dpi = data[4] * 8;
        break;
      case 6:
        d.width = bytesPerLine * 8 + 1 + data[4] % 8;
        break;
      case 7:
        d.height = -(data[4] % 2);
        break;
      default:
        break;
    }
    int angle = 0;
    if (RunExport(entry, &d, &angle) == 0) EXPECT_TRUE(angle == 0 || angle == 90 || angle == 180 || angle == 270);
    return;
  }
  layout::SetLayoutOptions(kOptionWords[(data[5] >> 3) % 4]);
  int16_t skew = 0, error = 0;
  const int w = bytesPerLine * 8;
  const int mode = data[7] % 5;
  layout::AreaRecord* root = layout::AnalyzeLayout(
      page.data(), static_cast<int16_t>(w), static_cast<int16_t>(height), 0, 0, static_cast<int16_t>(w - 1),
      static_cast<int16_t>(height - 1), static_cast<int16_t>(mode == 4 ? 7 : mode), 2, 0, static_cast<int16_t>(dpi),
      &skew, 256, &error);
  if (root) layout::FreeLayoutResult(root);
  layout::TermLayout();
  layout::SetLayoutOptions(0);
}

TEST(FuzzSeedsTest, EverySeedPageRuns) {
  const std::filesystem::path dir = std::filesystem::path(QF_SOURCE_DIR) / "fuzz" / "orientocr" / "seeds";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  EXPECT_GE(files.size(), 10u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunInput(data);
  }
}

}  // namespace
}  // namespace orientocr
