// The fuzz target's seed pages, among them the inputs it once crashed on, run
// through the same entries here so that the asan suite keeps them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guarded_bytes.h"
#include "page_input.h"
#include "recognizer.h"

namespace orientocr {
namespace {

// The entries in the order of the target's byte 5 (see fuzz/orientocr/page_input.h).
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
  ASSERT_GE(data.size(), fuzzinput::kHeader);
  const fuzzinput::PageInput input = fuzzinput::ReadPageInput(data.data(), data.size());
  if (input.entry < 6) {
    OcrImageDescriptor d = input.Descriptor();
    int angle = 0;
    if (RunExport(input.entry, &d, &angle) == 0) {
      EXPECT_TRUE(angle == 0 || angle == 90 || angle == 180 || angle == 270);
    }
    return;
  }
  fuzzinput::RunLayout(input);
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

std::vector<uint8_t> ReadSeed(const char* name) {
  const std::filesystem::path f = std::filesystem::path(QF_SOURCE_DIR) / "fuzz" / "orientocr" / "seeds" / name;
  std::ifstream in(f, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seed pages once read outside their image, run through every export with
// the page flush against unreadable memory on either side, so that a read
// outside stops the suite in any build.
TEST(FuzzSeedsTest, PagesReadOnlyInsideTheirImage) {
  const char* pages[] = {
      // A sloped line of characters down to the last row: the pitch
      // analysis's profile scan went one row below it.
      "pitch-profile-below-last-row-640x500.page",
  };
  for (const char* name : pages) {
    std::vector<uint8_t> data = ReadSeed(name);
    ASSERT_GE(data.size(), fuzzinput::kHeader) << name;
    for (int entry = 0; entry < 6; ++entry) {
      for (GuardedBytes::Side side : {GuardedBytes::kGuardAfter, GuardedBytes::kGuardBefore}) {
        SCOPED_TRACE(std::string(name) + " entry " + std::to_string(entry) +
                     (side == GuardedBytes::kGuardAfter ? " guard after" : " guard before"));
        data[5] = static_cast<uint8_t>(entry);
        const fuzzinput::PageInput input = fuzzinput::ReadPageInput(data.data(), data.size());
        const GuardedBytes page(input.page.data(), input.page.size(), side);
        OcrImageDescriptor d = input.Descriptor();
        d.data = page.data();
        int angle = -1;
        if (RunExport(entry, &d, &angle) == 0) {
          EXPECT_TRUE(angle == 0 || angle == 90 || angle == 180 || angle == 270) << angle;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orientocr
