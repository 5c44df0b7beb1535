// The layout engine and the six recognition entries over seeded random
// pages: no fault, no hang, and the same answer twice for the same page. Each
// page, and each entry on it, is a case of its own: one case for all of them
// needs more processor time than a busy machine gives within a case's limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "analyze_layout.h"
#include "layout_entry.h"
#include "random_page.h"
#include "recognizer.h"

namespace orientocr {
namespace {

using pagegen::Page;
using pagegen::RandomPage;

// The option words of the recogniser's two layout modes, the bits no mode
// sets, and the two early exits.
constexpr uint32_t kOptionWords[] = {0xC00, 0x20F30, 0x20F30 | 0x40 | 0x1000, 0x10000, 0x40000};

struct PageCase {
  uint32_t seed;
  int width, height, dpi;
  unsigned mix;
  int16_t writingMode;
};

// Small pages at every resolution, a few mid-sized ones, and A4 at 150 and
// 300 dpi (the fuzzer and the benchmark cover volume).
const PageCase kPages[] = {
    {1, 100, 100, 75, pagegen::kAll, 2},
    {2, 100, 100, 100, pagegen::kText | pagegen::kSpecks, 2},
    {3, 100, 100, 150, pagegen::kVerticalText | pagegen::kRules, 1},
    {4, 100, 100, 200, pagegen::kGrids, 2},
    {5, 100, 100, 300, pagegen::kBlobs | pagegen::kFrames, 0},
    {6, 100, 100, 400, pagegen::kAll, 3},
    {7, 160, 120, 75, pagegen::kText | pagegen::kRules, 2},
    {8, 120, 160, 75, pagegen::kVerticalText | pagegen::kBlobs, 2},
    {9, 200, 150, 90, pagegen::kAll, 2},
    {10, 250, 250, 120, pagegen::kGrids | pagegen::kText, 2},
    {11, 300, 200, 75, pagegen::kAll, 2},
    {12, 320, 400, 100, pagegen::kFrames | pagegen::kVerticalText, 1},
    {13, 400, 300, 150, pagegen::kSpecks | pagegen::kBlobs, 2},
    {14, 600, 450, 75, pagegen::kAll, 2},
    {15, 620, 877, 75, pagegen::kAll, 2},
    {16, 826, 1169, 100, pagegen::kText | pagegen::kGrids | pagegen::kRules, 2},
    {17, 900, 700, 200, pagegen::kAll, 3},
    {18, 1000, 800, 300, pagegen::kVerticalText | pagegen::kFrames | pagegen::kSpecks, 2},
    {19, 800, 1000, 400, pagegen::kText | pagegen::kBlobs, 0},
    {20, 1240, 1754, 150, pagegen::kAll, 2},
    {21, 2480, 3508, 300, pagegen::kAll, 2},
    // A figure of one component whose envelope kept its grown shape.
    {8737, 498, 379, 75, pagegen::kText | pagegen::kVerticalText, 2},
};

// The page's name in a case's name: Seed21_2480x3508_300dpi.
std::string Name(const PageCase& c) {
  return "Seed" + std::to_string(c.seed) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
         std::to_string(c.dpi) + "dpi";
}

void PrintTo(const PageCase& c, std::ostream* out) { *out << Name(c); }

// Kind, box, order and direction of every area, in tree order.
uint64_t TreeHash(const layout::AreaRecord* a, int depth) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](int64_t v) { h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  for (; a; a = a->next) {
    mix(a->kind);
    mix(a->left);
    mix(a->top);
    mix(a->right);
    mix(a->bottom);
    mix(a->order);
    mix(a->direction);
    if (depth < 64) {
      mix(static_cast<int64_t>(TreeHash(a->firstChild, depth + 1)));
      mix(static_cast<int64_t>(TreeHash(a->firstSub, depth + 1)));
    }
  }
  return h;
}

struct LayoutAnswer {
  int16_t error;
  int16_t skew;
  uint64_t tree;
  bool operator==(const LayoutAnswer&) const = default;
};

LayoutAnswer RunLayout(const Page& page, int dpi, uint32_t options, int16_t writingMode) {
  layout::SetLayoutOptions(options);
  LayoutAnswer a{};
  layout::AreaRecord* root = layout::AnalyzeLayout(
      page.bits.data(), static_cast<int16_t>(page.width), static_cast<int16_t>(page.height), 0, 0,
      static_cast<int16_t>(page.width - 1), static_cast<int16_t>(page.height - 1), writingMode, 2, 0,
      static_cast<int16_t>(dpi), &a.skew, 256, &a.error);
  if (root) {
    a.tree = TreeHash(root, 0);
    layout::FreeLayoutResult(root);
  }
  layout::TermLayout();
  layout::SetLayoutOptions(0);
  return a;
}

// The six exports of the library, by their cores.
struct Entry {
  const char* name;
  int (*call)(OcrImageDescriptor*, int*);
};
const Entry kEntries[] = {
    {"OcrRecognizeDirection",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionKanji(d, a, 0, 0, ExtractTextLines); }},
    {"OcrRecognizeDirection_J",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionKanji(d, a, 1, 0, ExtractTextLines); }},
    {"OcrRecognizeDirection_E",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionAlnum(d, a, 0, ExtractTextLines); }},
    {"F_OcrRecognizeDirection",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionKanji(d, a, 0, 1, ExtractTextLines); }},
    {"F_OcrRecognizeDirection_J",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionKanji(d, a, 1, 1, ExtractTextLines); }},
    {"F_OcrRecognizeDirection_E",
     [](OcrImageDescriptor* d, int* a) { return RecognizeDirectionAlnum(d, a, 1, ExtractTextLines); }},
};

void PrintTo(const Entry& e, std::ostream* out) { *out << e.name; }

class RandomPageTest : public testing::TestWithParam<PageCase> {};

TEST_P(RandomPageTest, LayoutAnswersThePageTheSameTwice) {
  const PageCase& c = GetParam();
  const Page page = RandomPage(c.seed, c.width, c.height, c.dpi, c.mix);
  for (uint32_t options : kOptionWords) {
    SCOPED_TRACE(options);
    const LayoutAnswer first = RunLayout(page, c.dpi, options, c.writingMode);
    const LayoutAnswer second = RunLayout(page, c.dpi, options, c.writingMode);
    EXPECT_EQ(first, second);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, RandomPageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& info) { return Name(info.param); });

class RandomPageExportTest : public testing::TestWithParam<std::tuple<PageCase, Entry>> {};

TEST_P(RandomPageExportTest, AnswersThePageTheSameTwice) {
  const auto& [c, e] = GetParam();
  const Page page = RandomPage(c.seed, c.width, c.height, c.dpi, c.mix);
  OcrImageDescriptor d{page.bits.data(), page.bytesPerLine, page.width, page.height, c.dpi};
  int angle1 = -1, angle2 = -1;
  const int r1 = e.call(&d, &angle1);
  const int r2 = e.call(&d, &angle2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(angle1, angle2);
  EXPECT_TRUE(angle1 == 0 || angle1 == 90 || angle1 == 180 || angle1 == 270 || angle1 == OcrAngleUndecided) << angle1;
  EXPECT_EQ(r1 == 0, angle1 != OcrAngleUndecided) << r1;
}

INSTANTIATE_TEST_SUITE_P(Pages, RandomPageExportTest,
                         testing::Combine(testing::ValuesIn(kPages), testing::ValuesIn(kEntries)),
                         [](const testing::TestParamInfo<std::tuple<PageCase, Entry>>& info) {
                           return Name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace orientocr
