#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pitch_analysis.h"
#include "test_page.h"

namespace orientocr {
namespace {

void Outline(TestPage& page, int top, int left, int h, int w) {
  page.FillRect(top, left, 3, w);
  page.FillRect(top + h - 3, left, 3, w);
  page.FillRect(top, left, h, 3);
  page.FillRect(top, left + w - 3, h, 3);
}

// Rows (blocks) of outlined cells: `width` along the line, `height` across.
struct Rows {
  int rows, perRow, width, height, pitch;
  double slope = 0;
  bool vertical = false;
  int tall = -1;  // this box of each row is 20 taller, reaching 10 above and below the others
  int bars = 0;   // strokes along the line inside box 2 of the first row, 7, 13 and 19 in
};

struct DrawnCell {
  int along, across, extent;  // first pixel along and across, extent across
};

// Box `i` of row `row`: rows 90 pixels apart; `slope` moves each box
// across by slope x its distance from the first.
DrawnCell Drawn(const Rows& r, int row, int i) {
  const int rise = static_cast<int>(std::lround(r.slope * (r.perRow - 1) * r.pitch));
  DrawnCell d{40 + i * r.pitch,
              30 + std::max(0, -rise) + row * 90 + static_cast<int>(std::lround(r.slope * i * r.pitch)), r.height};
  if (i == r.tall) {
    d.across -= 10;
    d.extent += 20;
  }
  return d;
}

// Runs the analysis over a line box 20 pixels inside the page.
int32_t Analyze(const Rows& r, std::vector<PitchBox>* out) {
  const int along = 40 + r.perRow * r.pitch + 40;
  const int across = 30 + r.rows * 90 + 40 + static_cast<int>(std::lround(std::fabs(r.slope) * r.perRow * r.pitch));
  TestPage page(r.vertical ? across : along, r.vertical ? along : across);
  for (int row = 0; row < r.rows; ++row)
    for (int i = 0; i < r.perRow; ++i) {
      const DrawnCell d = Drawn(r, row, i);
      if (r.vertical) {
        Outline(page, d.along, d.across, r.width, d.extent);
      } else {
        Outline(page, d.across, d.along, d.extent, r.width);
      }
      for (int b = 0; row == 0 && i == 2 && b < r.bars; ++b) {
        if (r.vertical) {
          page.FillRect(d.along, d.across + 7 + 6 * b, r.width, 2);
        } else {
          page.FillRect(d.across + 7 + 6 * b, d.along, 2, r.width);
        }
      }
    }
  OcrImageDescriptor image = page.Descriptor();
  PitchBox boxes[512];
  int count = 512;
  LineBox box = r.vertical ? LineBox{20, 20, across - 40, along - 40} : LineBox{20, 20, along - 40, across - 40};
  int32_t code = AnalyzeLinePitch(&image, &box, r.vertical ? 1 : 0, boxes, &count);
  if (out) out->assign(boxes, boxes + count);
  return code;
}

// Blocks of cells 50 high at a pitch of width + 12: the width value of a
// cell is its width, the dominant ratio (pitch peak - gap peak) x 0.02 is
// (width - 1) x 0.02 and the mean ratio width x 0.02. Four blocks of wide
// characters (dominant ratio above 0.65) end the analysis with 5, unless
// the cells are broad (mean ratio above 0.9: alignment by profiles), fewer
// than four blocks were measured, or a block has at most 3 pairs.
TEST(PitchWidthClassesTest, WideCharactersEndTheAnalysis) {
  struct Case {
    int width, cells, rows;
    int32_t code;
    const char* why;
  };
  const Case cases[] = {
      {33, 5, 4, 1, "dominant ratio 0.64: narrow"},
      {34, 5, 4, 5, "dominant ratio 0.66: wide"},
      {40, 8, 4, 5, "wide"},
      {34, 4, 4, 1, "3 pairs a block: unmeasured"},
      {34, 5, 3, 1, "three measured blocks are too few"},
      {45, 5, 4, 5, "mean ratio exactly 0.9: slim, so wide counts"},
      {46, 5, 4, 1, "mean ratio 0.92: broad, alignment by profiles"},
  };
  for (const Case& k : cases) {
    std::vector<PitchBox> boxes;
    EXPECT_EQ(Analyze(Rows{k.rows, k.cells, k.width, 50, k.width + 12}, &boxes), k.code) << k.why;
    if (k.code == 5) {
      EXPECT_TRUE(boxes.empty()) << k.why;
    }
  }
}

// Outlined cells 30 x 30 at a pitch of 40, one 50 high in each row, drawn
// along a slope. With at least 16 cells the slope is fitted and the cells
// are levelled before their alignment is judged; the boxes handed back
// carry the drawn positions (the shift taken back).
TEST(PitchSkewTest, SlopedLinesAreLevelled) {
  struct Case {
    int rows, cells;
    double slope;
    int32_t code;
    const char* why;
  };
  const Case cases[] = {
      {1, 16, 0.03, 10, "16 cells: levelled, one block"},
      {1, 16, -0.03, 10, "rising line: levelled"},
      {1, 15, 0.03, 11, "15 cells: no slope is fitted"},
      {1, 15, 0.0, 10, "15 cells on a level line"},
      {2, 12, 0.045, 2, "two blocks, levelled"},
      {2, 12, 0.06, 1, "0.05 or steeper: not levelled"},
  };
  for (const Case& k : cases) {
    Rows r{k.rows, k.cells, 30, 30, 40, k.slope, false, 5};
    std::vector<PitchBox> boxes;
    ASSERT_EQ(Analyze(r, &boxes), k.code) << k.why;
    if ((k.code & 3) != 2) {
      EXPECT_TRUE(boxes.empty()) << k.why;
      continue;
    }
    ASSERT_EQ(boxes.size(), static_cast<size_t>(k.rows * k.cells)) << k.why;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const int row = static_cast<int>(i) / k.cells, at = static_cast<int>(i) % k.cells;
      const DrawnCell d = Drawn(r, row, at);
      EXPECT_EQ(boxes[i].left, d.along) << k.why << " box " << i;
      EXPECT_EQ(boxes[i].top, d.across) << k.why << " box " << i;
      EXPECT_EQ(boxes[i].width, 30) << k.why << " box " << i;
      EXPECT_EQ(boxes[i].height, d.extent) << k.why << " box " << i;
    }
  }
}

// A scan across a cell of a vertical line takes its rows in pairs: more
// than 4 strokes met make the character complex, and a consistent block
// holding one ends the analysis with 5.
TEST(PitchVerticalTest, CrossingsAreCountedAlongRowPairs) {
  for (int bars : {0, 2, 3}) {
    Rows r{2, 12, 30, 30, 40, 0, true, 5, bars};
    std::vector<PitchBox> boxes;
    EXPECT_EQ(Analyze(r, &boxes), bars == 3 ? 5 : 2) << bars;
  }
}

// A vertical line: cells along the rows, the columns across, blocks read
// from the right. Slim cells are aligned by their offsets, broad ones by
// profiles; either way the boxes come back with columns as left and width.
TEST(PitchVerticalTest, VerticalLinesGiveTransposedBoxes) {
  for (int along : {30, 50}) {
    Rows r{2, 12, along, 30, along + 10, 0, true, 5};
    std::vector<PitchBox> boxes;
    ASSERT_EQ(Analyze(r, &boxes), 2) << along;
    ASSERT_EQ(boxes.size(), 24u) << along;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const int row = 1 - static_cast<int>(i) / 12, at = static_cast<int>(i) % 12;
      const DrawnCell d = Drawn(r, row, at);
      EXPECT_EQ(boxes[i].top, d.along) << along << " box " << i;
      EXPECT_EQ(boxes[i].left, d.across) << along << " box " << i;
      EXPECT_EQ(boxes[i].height, along) << along << " box " << i;
      EXPECT_EQ(boxes[i].width, d.extent) << along << " box " << i;
    }
  }
}

}  // namespace
}  // namespace orientocr
