/*
 * Checks how the scale factor and lengths of a run are chosen, how a packed page is copied or
 * reduced into the working image, and how working coordinates map back to the page. The reductions
 * are compared with slow pixel-by-pixel models. Data passes through the global CurrentRun: a test
 * sets the rectangle and factor, calls a reduction or copy, and only then reads the image and maps
 * or calls the mapping functions. Loops over many images close and reopen the arena between them.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "layout_params.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class LayoutParamsTest : public ArenaFixture {
 protected:
  int Factor(int dpi, int w, int h) {
    CurrentRun.rect = {0, 0, w, h};
    SetLayoutParameters(dpi);
    return CurrentRun.params.factor;
  }
};

TEST_F(LayoutParamsTest, FactorFromResolution) {
  const int cases[][2] = {{75, 1}, {149, 1}, {150, 2}, {299, 2}, {300, 4}, {599, 4}, {600, 4}};
  for (const auto& c : cases) EXPECT_EQ(Factor(c[0], 1000, 1000), c[1]) << c[0];
  // A long side raises the factor above what the resolution asks for. The cases fit a limit of
  // 5400 on the reduced side: 6000 needs factor 2, 11000 / 2 = 5500 is still too long and needs 4,
  // 21600 / 4 = 5400 just passes, and 21604 / 4 = 5401 is an error.
  EXPECT_EQ(Factor(100, 1000, 6000), 2);
  EXPECT_EQ(Factor(100, 11000, 100), 4);
  EXPECT_EQ(Factor(300, 100, 21600), 4);
  EXPECT_EQ(ErrorOf([&] { Factor(300, 100, 21604); }), kLayoutBadResolution);
  EXPECT_EQ(ErrorOf([&] { Factor(100, 21604, 100); }), kLayoutBadResolution);
}

TEST_F(LayoutParamsTest, LengthsAt300Dpi) {
  Factor(300, 100, 100);
  const LayoutParams& p = CurrentRun.params;
  // Factor 4 leaves 75 working pixels to the inch, and fractions are cut off: 75 / 2 = 37.5 gives
  // 37. L24t and L6t hold ten times the length, so 750 / 24 = 31.25 gives 31.
  EXPECT_EQ(p.L1, 75);
  EXPECT_EQ(p.L15, 112);
  EXPECT_EQ(p.L24t, 31);
  EXPECT_EQ(p.L24, 3);
  EXPECT_EQ(p.L6t, 125);
  EXPECT_EQ(p.L6, 12);
  EXPECT_EQ(p.L12, 6);
  EXPECT_EQ(p.L4, 18);
  EXPECT_EQ(p.L3, 25);
  EXPECT_EQ(p.L2, 37);
  EXPECT_EQ(p.L64, 8);
}

// Independent statement of the 4 x 4 cell rule.
bool RuleByDefinition(const bool cell[4][4]) {
  for (int r = 0; r < 4; ++r) {
    int n = 0;
    for (int c = 0; c < 4; ++c) n += cell[r][c];
    if (n >= 3) return true;
  }
  for (int c = 0; c < 4; ++c) {
    int n = 0;
    for (int r = 0; r < 4; ++r) n += cell[r][c];
    if (n >= 3) return true;
  }
  // Label propagation until stable; then the span of every label.
  int lab[4][4];
  // Each ink pixel starts with its own label from 1 to 16, and 0 means white. Labels only drop to
  // a neighbour's smaller one, diagonals included, so the loop ends and each connected group
  // shares its smallest label.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) lab[r][c] = cell[r][c] ? r * 4 + c + 1 : 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (!lab[r][c] || rr < 0 || rr > 3 || cc < 0 || cc > 3 || !lab[rr][cc]) continue;
            if (lab[rr][cc] < lab[r][c]) {
              lab[r][c] = lab[rr][cc];
              changed = true;
            }
          }
  }
  for (int l = 1; l <= 16; ++l) {
    // The start values mark a label that no pixel carries, which r1 >= 0 skips below. A diagonal
    // (0,0), (1,1), (2,2) has r1 - r0 = 2 and passes; three pixels in a 2 x 2 corner span only 1.
    int r0 = 9, r1 = -1, c0 = 9, c1 = -1;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        if (lab[r][c] == l) {
          r0 = std::min(r0, r);
          r1 = std::max(r1, r);
          c0 = std::min(c0, c);
          c1 = std::max(c1, c);
        }
    if (r1 >= 0 && (r1 - r0 >= 2 || c1 - c0 >= 2)) return true;
  }
  return false;
}

// The whole reduction by 4 stated pixel by pixel on an unpacked page.
std::vector<std::vector<int>> ReduceBy4Model(const std::vector<std::vector<int>>& px, int x0, int y0, int x1,
                                             int y1) {
  auto ink = [&](int x, int y) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && px[static_cast<size_t>(y)][static_cast<size_t>(x)];
  };
  // The image starts at the byte holding x0 and has two pixels for each byte touched. For x 13..42
  // these are bytes 1 to 5, so origin is 8 and W is 13. W is the last column index, hence the W +
  // 1 columns; two columns on each side and one row above and below stay white.
  const int nbytes = x1 / 8 - x0 / 8 + 1, origin = (x0 / 8) * 8;
  const int W = 8 * nbytes / 4 + 3, H = (y1 - y0 + 1 + 3) / 4 + 2;
  const int fullGroups = (y1 - y0 + 1) / 4;
  std::vector<std::vector<int>> out(static_cast<size_t>(H), std::vector<int>(static_cast<size_t>(W) + 1, 0));
  for (int g = 0; g < H - 2; ++g) {
    const int y = y0 + 4 * g;
    for (int b = 0; b < nbytes; ++b) {
      const int bx = origin + 8 * b;
      auto cellAt = [&](int cx) {
        bool cell[4][4];
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) cell[r][c] = ink(cx + c, y + r);
        return RuleByDefinition(cell);
      };
      // A stroke needs ink at pixel 3 or 4 of the byte in each of four full rows and sets both
      // pixels of the byte. An edge needs it at pixel 7 or the next byte's pixel 0 and sets only
      // this byte's right pixel; the last byte has no next one to test.
      bool stroke = g < fullGroups, edge = g < fullGroups && b + 1 < nbytes;
      for (int r = 0; r < 4; ++r) {
        stroke = stroke && (ink(bx + 3, y + r) || ink(bx + 4, y + r));
        edge = edge && (ink(bx + 7, y + r) || ink(bx + 8, y + r));
      }
      out[static_cast<size_t>(g + 1)][static_cast<size_t>(2 + 2 * b)] = stroke || cellAt(bx);
      out[static_cast<size_t>(g + 1)][static_cast<size_t>(3 + 2 * b)] = stroke || edge || cellAt(bx + 4);
    }
  }
  return out;
}

struct Page {
  int width, height;
  std::vector<std::vector<int>> px;
  // The leftmost pixel goes to the high bit and rows are padded to whole bytes, so a width of 61
  // takes 8 bytes, the stride passed to the reductions.
  std::vector<uint8_t> Packed() const {
    const int bpl = (width + 7) / 8;
    std::vector<uint8_t> out(static_cast<size_t>(bpl) * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (px[static_cast<size_t>(y)][static_cast<size_t>(x)])
          out[static_cast<size_t>(y) * bpl + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return out;
  }
};

// A failed assertion here returns from this helper only, so tests that call it in a loop check
// HasFailure afterwards.
void ExpectImage(const WorkingImage& im, const std::vector<std::vector<int>>& want) {
  ASSERT_EQ(im.height, static_cast<int>(want.size()));
  ASSERT_EQ(im.width + 1, static_cast<int>(want[0].size()));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x <= im.width; ++x)
      ASSERT_EQ(im.rows[y][x], want[static_cast<size_t>(y)][static_cast<size_t>(x)]) << "at " << x << "," << y;
}

TEST_F(LayoutParamsTest, ReduceBy4AllCellPatterns) {
  CloseLayoutArena();
  OpenLayoutArena(64, 0, 0);
  // Every 16-bit pattern once as a left cell, random right cells.
  Page p{2048, 1024, std::vector<std::vector<int>>(1024, std::vector<int>(2048, 0))};
  std::mt19937 rng(2);
  // Bit 15 is the top left pixel of the cell and bit 0 the bottom right, row by row. The 65536
  // patterns fill the page exactly: 256 bytes across and 256 groups of four rows down.
  for (int pat = 0; pat < 65536; ++pat) {
    const int gx = (pat % 256) * 8, gy = (pat / 256) * 4;
    const int right = static_cast<int>(rng() & 0xFFFF) & (rng() % 3 ? 0 : 0xFFFF);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        p.px[static_cast<size_t>(gy + r)][static_cast<size_t>(gx + c)] = (pat >> (15 - (4 * r + c))) & 1;
        p.px[static_cast<size_t>(gy + r)][static_cast<size_t>(gx + 4 + c)] = (right >> (15 - (4 * r + c))) & 1;
      }
  }
  for (int pat = 0; pat < 65536; ++pat) {
    bool cell[4][4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) cell[r][c] = (pat >> (15 - (4 * r + c))) & 1;
    // The rule is checked alone first, because in the image below a stroke or edge can set a pixel
    // that the rule would leave white.
    ASSERT_EQ(CellRule4x4(static_cast<uint16_t>(pat)), RuleByDefinition(cell)) << pat;
  }
  const std::vector<uint8_t> data = p.Packed();
  CurrentRun.rect = {0, 0, 2048, 1024};
  CurrentRun.params.factor = 4;
  ReduceImageBy4(256, CurrentRun.rect, &CurrentRun.image, data.data());
  ExpectImage(CurrentRun.image, ReduceBy4Model(p.px, 0, 0, 2047, 1023));
}

TEST_F(LayoutParamsTest, ReduceBy4RandomRectanglesAndPartialGroups) {
  std::mt19937 rng(8);
  for (int iter = 0; iter < 60; ++iter) {
    CloseLayoutArena();
    OpenLayoutArena(4, 0, 0);
    Page p{61, 37, std::vector<std::vector<int>>(37, std::vector<int>(61, 0))};
    const int density = 20 + static_cast<int>(rng() % 60);
    for (auto& row : p.px)
      for (auto& v : row) v = static_cast<int>(rng() % 100) < density;
    // Vertical strokes on the byte boundaries now and then.
    if (iter % 3 == 0)
      for (auto& row : p.px) row[11 + (rng() % 2)] = row[23] = row[24] = 1;
    // Both ends are inclusive, so the rectangle holds at least one pixel. The strokes above stand
    // at column 11 or 12, the middle of byte 1, and at 23 and 24, where bytes 2 and 3 meet.
    const int x0 = static_cast<int>(rng() % 20), x1 = x0 + static_cast<int>(rng() % (61 - x0));
    const int y0 = static_cast<int>(rng() % 10), y1 = y0 + static_cast<int>(rng() % (37 - y0));
    const std::vector<uint8_t> data = p.Packed();
    CurrentRun.rect = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    CurrentRun.params.factor = 4;
    ReduceImageBy4(8, CurrentRun.rect, &CurrentRun.image, data.data());
    SCOPED_TRACE(::testing::Message() << x0 << ".." << x1 << " x " << y0 << ".." << y1);
    ExpectImage(CurrentRun.image, ReduceBy4Model(p.px, x0, y0, x1, y1));
    if (HasFailure()) return;
  }
}

TEST_F(LayoutParamsTest, ReduceBy4KnownPatterns) {
  // Two ink pixels never; a diagonal of three yes; an L of three in a 2 x 2 corner no;
  // a one-pixel line alternating between pixels 3 and 4 sets both pixels.
  const std::vector<std::string> art = {
      "#.#....." "#...#..." "...#....",
      "........" "##...#.." "...#....",
      "........" "......#." "...#....",
      "........" "........" "...#....",
  };
  // Each cell gets only two ink pixels, in rows 0 and 2 on the left and 1 and 3 on the right, so
  // neither passes the cell rule and only the stroke rule can set them.
  const std::vector<std::string> zigzag = {"...#....", "....#...", "...#....", "....#..."};
  for (const auto* a : {&art, &zigzag}) {
    Page p{static_cast<int>((*a)[0].size()), 4, {}};
    for (const auto& row : *a) {
      std::vector<int> r;
      for (char ch : row) r.push_back(ch == '#');
      p.px.push_back(r);
    }
    const std::vector<uint8_t> data = p.Packed();
    CurrentRun.rect = {0, 0, p.width, 4};
    CurrentRun.params.factor = 4;
    ReduceImageBy4((p.width + 7) / 8, CurrentRun.rect, &CurrentRun.image, data.data());
    const uint8_t* row = CurrentRun.image.rows[1];
    if (a == &art) {
      EXPECT_EQ(row[2], 0);  // two pixels
      EXPECT_EQ(row[3], 0);
      EXPECT_EQ(row[4], 0);  // L of three in a 2 x 2 corner
      EXPECT_EQ(row[5], 1);  // diagonal of three
      // The right cell of this byte is blank, so column 7 can come only from the stroke rule.
      EXPECT_EQ(row[6], 1);  // stroke at pixel 3 of the byte in all four rows:
      EXPECT_EQ(row[7], 1);  // both pixels of the byte
    } else {
      EXPECT_EQ(row[2], 1);
      EXPECT_EQ(row[3], 1);
    }
    CloseLayoutArena();
    OpenLayoutArena(4, 0, 0);
  }
}

// Reduction by 2 stated pixel by pixel.
std::vector<std::vector<int>> ReduceBy2Model(const std::vector<std::vector<int>>& px, int x0, int y0, int x1,
                                             int y1, bool fill, int mode) {
  auto ink = [&](int x, int y) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && px[static_cast<size_t>(y)][static_cast<size_t>(x)];
  };
  const int nbytes = x1 / 8 - x0 / 8 + 1, origin = (x0 / 8) * 8;
  const int W = 8 * nbytes / 2 + 3, H = (y1 - y0 + 2) / 2 + 2;
  std::vector<std::vector<int>> out(static_cast<size_t>(H), std::vector<int>(static_cast<size_t>(W) + 1, 0));
  for (int j = 1; j <= H - 2; ++j) {
    const int y = y0 + 2 * (j - 1);
    for (int i = 2; i <= W - 2; ++i) {
      const int x = origin + 2 * (i - 2);
      out[static_cast<size_t>(j)][static_cast<size_t>(i)] = ink(x, y) || ink(x + 1, y) || ink(x, y + 1) || ink(x + 1, y + 1);
      // The first pixel of each byte after the first is also set by a slanting pair: the previous
      // byte's last pixel in the upper row and this byte's pixel 3 in the lower. With origin 0 and
      // x = 8, ink at (7, y) and (11, y + 1) sets column 6.
      if ((x - origin) % 8 == 0 && x > origin && ink(x - 1, y) && ink(x + 3, y + 1) && x < origin + 8 * nbytes)
        out[static_cast<size_t>(j)][static_cast<size_t>(i)] = 1;
    }
  }
  if (fill) {
    // Mode 0 closes one-pixel gaps along rows, mode 1 along columns, and mode 2 does both. Rows
    // must come first, since a pixel filled here can be the neighbour that closes a gap in the
    // column pass.
    if (mode != 1)
      for (int j = 1; j <= H - 2; ++j)
        for (int i = 2; i < W - 2; ++i) {
          auto& o = out[static_cast<size_t>(j)];
          if (!o[static_cast<size_t>(i)] && o[static_cast<size_t>(i) - 1] && o[static_cast<size_t>(i) + 1]) o[static_cast<size_t>(i)] = 1;
        }
    if (mode != 0)
      for (int i = 2; i < W - 1; ++i)
        for (int j = 1; j < H - 2; ++j) {
          if (!out[static_cast<size_t>(j)][static_cast<size_t>(i)] && out[static_cast<size_t>(j) - 1][static_cast<size_t>(i)] &&
              out[static_cast<size_t>(j) + 1][static_cast<size_t>(i)])
            out[static_cast<size_t>(j)][static_cast<size_t>(i)] = 1;
        }
  }
  return out;
}

TEST_F(LayoutParamsTest, ReduceBy2AgainstThePixelRule) {
  std::mt19937 rng(4);
  for (int iter = 0; iter < 80; ++iter) {
    CloseLayoutArena();
    OpenLayoutArena(4, 0, 0);
    Page p{45, 21, std::vector<std::vector<int>>(21, std::vector<int>(45, 0))};
    const int density = 3 + static_cast<int>(rng() % 30);
    for (auto& row : p.px)
      for (auto& v : row) v = static_cast<int>(rng() % 100) < density;
    const int x0 = static_cast<int>(rng() % 15), x1 = x0 + static_cast<int>(rng() % (45 - x0));
    const int y0 = static_cast<int>(rng() % 6), y1 = y0 + static_cast<int>(rng() % (21 - y0));
    // Filling starts at 200 dpi. With the resolution alternating and the mode cycling through
    // three values, six successive iterations meet each pairing once.
    const int dpi = iter % 2 ? 200 : 199;
    const int16_t mode = static_cast<int16_t>(iter % 3);
    WritingDirectionMode = mode;
    CurrentRun.rect = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    CurrentRun.params.factor = 2;
    CurrentRun.params.dpi = static_cast<int16_t>(dpi);
    const std::vector<uint8_t> data = p.Packed();
    ReduceImageBy2(6, CurrentRun.rect, &CurrentRun.image, data.data());
    SCOPED_TRACE(::testing::Message() << "dpi " << dpi << " mode " << mode << " rect " << x0 << ".." << x1 << " x "
                                      << y0 << ".." << y1);
    ExpectImage(CurrentRun.image, ReduceBy2Model(p.px, x0, y0, x1, y1, dpi >= 200, mode));
    if (HasFailure()) return;
  }
}

TEST_F(LayoutParamsTest, CopyMasksToTheRectangleAndFramesWithWhite) {
  const DrawnPage page = Draw({"################", "################", "################"});
  const std::vector<uint8_t> data = page.Packed();
  CurrentRun.rect = {3, 1, 10, 2};  // columns 3..12, rows 1..2
  CurrentRun.params.factor = 1;
  CopyImageRows(2, CurrentRun.rect, &CurrentRun.image, data.data());
  const WorkingImage& im = CurrentRun.image;
  // The image starts at the byte holding column 3, so its origin is 0, and two bytes give a width
  // of 16 + 3 = 19. The page is solid ink, so white at page columns 0..2 and 13..15 comes from
  // masking alone.
  EXPECT_EQ(im.originX, 0);
  EXPECT_EQ(im.width, 19);
  EXPECT_EQ(im.height, 4);
  for (int x = 0; x <= im.width; ++x) {
    EXPECT_EQ(im.rows[0][x], 0);
    EXPECT_EQ(im.rows[3][x], 0);
    const int want = (x - 2 >= 3 && x - 2 <= 12) ? 1 : 0;
    EXPECT_EQ(im.rows[1][x], want) << x;
  }
}

TEST_F(LayoutParamsTest, CoordinateMapsClampToTheRectangle) {
  std::vector<uint8_t> data(64 * 40, 0);
  CurrentRun.rect = {13, 5, 30, 22};  // x 13..42, y 5..26
  CurrentRun.params.factor = 4;
  ReduceImageBy4(64, CurrentRun.rect, &CurrentRun.image, data.data());
  const CoordinateMaps& m = CurrentRun.maps;
  EXPECT_EQ(CurrentRun.image.originX, 8);
  // Working column i covers four page columns from 8 + 4 (i - 2), clamped to 13..42. Column 2
  // covers 8..11 and falls wholly on 13, column 3 covers 12..15 and becomes 13..15, and column 4
  // starts at 16 unclamped.
  EXPECT_EQ(m.colFirst[0], 13);
  EXPECT_EQ(m.colLast[1], 13);
  EXPECT_EQ(m.colFirst[2], 13);
  EXPECT_EQ(m.colLast[2], 13);
  EXPECT_EQ(m.colFirst[3], 13);
  EXPECT_EQ(m.colLast[3], 15);
  EXPECT_EQ(m.colFirst[4], 16);
  const int W = CurrentRun.image.width;
  EXPECT_EQ(m.colLast[W], 42);
  EXPECT_EQ(m.rowFirst[0], 5);
  EXPECT_EQ(m.rowFirst[1], 5);
  EXPECT_EQ(m.rowLast[1], 8);
  const int H = CurrentRun.image.height;
  EXPECT_EQ(H, (22 + 3) / 4 + 2);
  // Row 6 covers page rows 25..28 and is cut to 26, the last row of the rectangle.
  EXPECT_EQ(m.rowLast[H - 2], 26);
  EXPECT_EQ(m.rowFirst[H - 1], 26);
}

TEST_F(LayoutParamsTest, NodeRunsAndProfilesMapToThePage) {
  std::vector<uint8_t> data(8 * 40, 0);
  CurrentRun.rect = {2, 3, 60, 30};
  CurrentRun.params.factor = 2;
  ReduceImageBy2(8, CurrentRun.rect, &CurrentRun.image, data.data());
  ComponentNode* n = MakeNode(4, 2, 9, 3);
  SetRuns(n, {{4, 5, 8, 9}, {4, 9}});
  n->topProfile = LayoutAllocTopArray<int16_t>(6);
  n->bottomProfile = LayoutAllocTopArray<int16_t>(6);
  for (int c = 0; c < 6; ++c) {
    n->topProfile[c] = 2;
    n->bottomProfile[c] = 3;
  }
  MapNodeProfilesToImage(n);
  EXPECT_EQ(n->startX, 6);
  // Working row r starts at page row 3 + 2 (r - 1). A top edge takes the first page row of its
  // working row and a bottom edge the last, so the mapped span covers both rows in full.
  EXPECT_EQ(n->topProfile[0], 5);     // working row 2: page rows 5..6
  EXPECT_EQ(n->bottomProfile[0], 8);  // working row 3: page rows 7..8
  MapNodeRunsToImage(n);
  EXPECT_EQ(n->startY, 2);
  EXPECT_EQ(n->cellCount, 2);
  // working column i stands for page columns 2 (i - 2) .. 2 (i - 1) - 1 (originX 0)
  EXPECT_EQ(RunsOf(n), (std::vector<std::vector<int>>{{4, 7, 12, 15}, {4, 15}}));
}

TEST_F(LayoutParamsTest, ExtractNodeImageCutsThePageInk) {
  const DrawnPage page = Draw({"........", "..####..", "..#..#..", "..####..", "........", "........"});
  const std::vector<uint8_t> data = page.Packed();
  // After the reduction the four working pixels over the ring are solid ink, so the hole expected
  // at page row 2 can come only from the page bits set here.
  CurrentRun.page = {data.data(), 1, 6, 200};
  CurrentRun.rect = {0, 0, 8, 6};
  CurrentRun.params.factor = 2;
  ReduceImageBy2(1, CurrentRun.rect, &CurrentRun.image, data.data());
  // Working rows 1..2 (page rows 0..3), columns 3..4 (page columns 2..5).
  ComponentNode* n = MakeNode(3, 1, 4, 2);
  SetRuns(n, {{3, 4}, {3, 4}});
  uint8_t** rows = LayoutAllocRowTable(static_cast<size_t>(ExtractedHeight(2)), static_cast<size_t>(ExtractedWidth(2)));
  int16_t w = 0, h = 0;
  ExtractNodeImage(n->runStarts, n->runEnds, 3, 4, 1, 2, &w, &h, rows);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 6);
  const char* want[] = {"......", "......", ".####.", ".#..#.", ".####.", "......"};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(rows[y][x], want[y][x] == '#' ? 1 : 0) << x << "," << y;
}

}  // namespace
