#include "line_alignment.h"

#include <gtest/gtest.h>

#include <vector>

#include "guarded_bytes.h"
#include "smoothed_histogram.h"
#include "test_page.h"

namespace orientocr {
namespace {

class AlignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bins_.assign(400, 0);
    marks_.assign(400, 0);
    AttachHistogramStorage(bins_.data(), marks_.data(), 400);
  }
  std::vector<double> bins_;
  std::vector<uint8_t> marks_;
};

TEST_F(AlignmentTest, PeakClasses) {
  struct Case {
    std::vector<int32_t> P;
    std::vector<double> V;
    int cls, position;
  } cases[] = {
      {{}, {}, 0, -7},
      {{4}, {3.0}, 1, 4},
      {{5}, {3.0}, 2, 5},
      {{8}, {3.0}, 6, 8},
      {{2, 12}, {5.0, 3.0}, 7, 12},
      {{2, 12}, {5.0, 1.5}, 1, 2},
      {{2, 9}, {2.5, 4.0}, 8, 9},
      {{6, 20}, {4.0, 2.0}, 2 + 240, 6},
      {{6, 20}, {4.0, 1.9}, 2, 6},
  };
  for (const Case& c : cases) {
    int32_t position = -7;
    int cls = ClassifyAlignmentPeaks(c.P.data(), c.V.data(), static_cast<int>(c.P.size()), &position);
    EXPECT_EQ(cls, c.cls) << c.P.size();
    EXPECT_EQ(position, c.position) << c.P.size();
  }
}

TEST_F(AlignmentTest, PercentNear) {
  const int32_t values[] = {3, 4, 5, 6, 10};
  EXPECT_EQ(PercentNear(values, 5, 4), 60);
  EXPECT_EQ(PercentNear(values, 0, 4), 100);
  EXPECT_EQ(PercentNear(nullptr, -1, 4), 100);
}

TEST_F(AlignmentTest, BlockVerdicts) {
  struct Case {
    int top, bottom;
    uint32_t verdict;
  } cases[] = {{2, 4, kBlockRegular}, {1, 3, kBlockIrregular}, {3, 5, kBlockMixed}, {242, 2, kBlockIrregular},
               {16, 2, kBlockIrregular}, {6, 8, kBlockRegular}, {3, 1, kBlockIrregular}};
  for (const Case& c : cases) {
    PitchBlock block{};
    block.topClass = static_cast<uint8_t>(c.top);
    block.bottomClass = static_cast<uint8_t>(c.bottom);
    EXPECT_EQ(ClassifyBlockAlignment(block) & (kBlockRegular | kBlockIrregular | kBlockMixed), c.verdict)
        << c.top << "/" << c.bottom;
  }
}

// A block of `n` type-2 cells whose tops and bottoms sit at the given offsets
// from the block's cell top and cell bottom.
struct BlockFixture {
  std::vector<PitchCell> cells;
  PitchBlock block{};
  BlockFixture(const std::vector<int>& tops, const std::vector<int>& bottoms, int H = 40) {
    block.cellTop = 100;
    block.cellBottom = static_cast<int16_t>(100 + H - 1);
    block.H = static_cast<int16_t>(H);
    for (size_t i = 0; i < tops.size(); ++i) {
      PitchCell c{};
      c.alongStart = static_cast<int16_t>(i * 30);
      c.alongEnd = static_cast<int16_t>(i * 30 + 20);
      c.acrossStart = static_cast<int16_t>(block.cellTop + tops[i]);
      c.acrossEnd = static_cast<int16_t>(block.cellBottom - bottoms[i]);
      c.type = 2;
      cells.push_back(c);
    }
    block.cells = cells.data();
    block.cellCount = static_cast<int32_t>(cells.size());
  }
};

TEST_F(AlignmentTest, ThreeCellsAreNotMeasured) {
  BlockFixture f({0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(MeasureCellOffsets(f.block), 0);
  EXPECT_TRUE(f.block.flags & kBlockNotMeasured);
  EXPECT_EQ(f.block.topLine, 100);
  EXPECT_EQ(f.block.bottomLine, 139);
  EXPECT_EQ(f.block.topAgreement, 100);
}

TEST_F(AlignmentTest, AlignedCellsGiveEdgeClassesAndFullAgreement) {
  BlockFixture f({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
  ASSERT_EQ(MeasureCellOffsets(f.block), 1);
  EXPECT_EQ(f.block.topClass, 1);
  EXPECT_EQ(f.block.bottomClass, 1);
  EXPECT_EQ(f.block.topAgreement, 100);
  EXPECT_EQ(f.block.topLine, 100);
  EXPECT_EQ(f.block.bottomLine, 139);
}

TEST_F(AlignmentTest, InsetTopsGiveAnInnerLine) {
  // Tops 10 pixels down (10 of 40 = 10 fortieths) on every cell.
  BlockFixture f({10, 10, 10, 10, 10, 10}, {0, 0, 0, 0, 0, 0});
  ASSERT_EQ(MeasureCellOffsets(f.block), 1);
  EXPECT_EQ(f.block.topClass, 6);  // inside, above 7
  EXPECT_EQ(f.block.topLine, 110);
}

TEST_F(AlignmentTest, SingleBlockWithOddClassesIsIrregular) {
  PitchBlock blocks[1]{};
  blocks[0].topClass = 3;
  blocks[0].bottomClass = 5;
  EXPECT_EQ(SingleBlockVerdict(blocks[0]), 0x20000u);
}

TEST_F(AlignmentTest, BodySizes) {
  auto make = [](uint32_t flags, int top, int bottom, int topClass = 2) {
    PitchBlock b{};
    b.flags = flags;
    b.topLine = static_cast<int16_t>(top);
    b.bottomLine = static_cast<int16_t>(bottom);
    b.topClass = static_cast<uint8_t>(topClass);
    b.bottomClass = 2;
    b.topAgreement = b.bottomAgreement = 50;
    return b;
  };
  {
    // One regular block whose top class is 2: irregular whatever else.
    PitchBlock blocks[] = {make(kBlockRegular, 0, 30), make(kBlockMixed, 0, 30)};
    PitchLine line{};
    line.blocks = blocks;
    line.blockCount = 2;
    EXPECT_EQ(MatchBodySizes(line, 2), 0x20000);
  }
  {
    PitchBlock blocks[] = {make(kBlockRegular, 0, 30, 6), make(kBlockMixed, 0, 32), make(kBlockIrregular, 0, 31)};
    PitchLine line{};
    line.blocks = blocks;
    line.blockCount = 3;
    EXPECT_EQ(MatchBodySizes(line, 3), 0x40000);
    EXPECT_TRUE(blocks[1].flags & kBlockRegular);
  }
  {
    PitchBlock blocks[] = {make(kBlockRegular, 0, 30), make(kBlockRegular, 0, 30), make(kBlockIrregular, 0, 50),
                           make(kBlockIrregular, 0, 60), make(kBlockIrregular, 0, 70)};
    PitchLine line{};
    line.blocks = blocks;
    line.blockCount = 5;
    EXPECT_EQ(MatchBodySizes(line, 5), 0x20000);
  }
}

TEST_F(AlignmentTest, LineVerdictByCellOffsets) {
  BlockFixture a({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
  BlockFixture b({0, 0, 0}, {0, 0, 0});
  PitchBlock blocks[] = {a.block, b.block};
  PitchLine line{};
  line.blocks = blocks;
  line.blockCount = 2;
  // Both classes 1 (odd, edge): irregular; the other block is not measured.
  EXPECT_EQ(DecideByCellOffsets(line), 0x200000 + 0x20000);

  PitchLine empty{};
  EXPECT_EQ(DecideByCellOffsets(empty), 0x10000);
}

TEST_F(AlignmentTest, ProfilesFindTheFirstInkFromTheCellEdges) {
  // A horizontal block from x 0 to 95 with cells 0..95 across rows 100..139;
  // the ink starts 4 rows below the cell top and ends 2 rows above the bottom.
  TestPage page(128, 160);
  page.FillRect(104, 0, 34, 96);
  std::vector<PitchCell> cells;
  for (int i = 0; i < 4; ++i) {
    PitchCell c{};
    c.alongStart = static_cast<int16_t>(i * 24);
    c.alongEnd = static_cast<int16_t>(i * 24 + 20);
    c.acrossStart = 100;
    c.acrossEnd = 139;
    c.type = 2;
    cells.push_back(c);
  }
  PitchBlock block{};
  block.alongStart = 0;
  block.alongEnd = 95;
  block.cellTop = 100;
  block.cellBottom = 139;
  block.H = 40;
  block.cells = cells.data();
  block.cellCount = 4;
  PitchLine line{};
  line.data = page.rows.data();
  line.bytesPerLine = page.bytesPerLine;
  line.rows = page.height;
  ASSERT_EQ(MeasureProfiles(line, block, 1), 1);
  // Top values 5 -> (5*40-40)/40 = 4; bottom values 3 -> 2.
  EXPECT_EQ(block.topLine, 100 + 40 * 4 / 40);
  EXPECT_EQ(block.bottomLine, 139 - 40 * 2 / 40);
  EXPECT_EQ(block.topClass, 1);

  PitchBlock narrow = block;
  narrow.alongEnd = 15;  // two windows
  EXPECT_EQ(MeasureProfiles(line, narrow, 1), 0);
  EXPECT_TRUE(narrow.flags & kBlockNotMeasured);
}

// Profile windows of a vertical line stop at the block's last row: rows are
// not bytes, and the page ends there.
using VerticalProfilesTest = AlignmentTest;

// A block along the whole page (100 pixels, the last window not a whole
// byte long) with cells across 20..43 and ink across 24..39: measured on a
// vertical line over an exactly sized page, and on its horizontal twin.
TEST_F(VerticalProfilesTest, LastWindowEndsAtTheBlock) {
  const int along = 100;
  std::vector<PitchCell> cells;
  for (int i = 0; i < 4; ++i) {
    PitchCell c{};
    c.alongStart = static_cast<int16_t>(i * 25);
    c.alongEnd = static_cast<int16_t>(i == 3 ? along - 1 : i * 25 + 20);
    c.acrossStart = 20;
    c.acrossEnd = 43;
    c.type = 2;
    cells.push_back(c);
  }
  PitchBlock block{};
  block.alongStart = 0;
  block.alongEnd = along - 1;
  block.cellTop = 20;
  block.cellBottom = 43;
  block.H = 24;
  block.cells = cells.data();
  block.cellCount = 4;

  TestPage vertical(64, along);
  vertical.FillRect(0, 24, along, 16);
  // Rows end exactly at the page's last row.
  std::vector<uint8_t> exact(vertical.rows.begin(), vertical.rows.end());
  exact.shrink_to_fit();
  PitchLine v{};
  v.data = exact.data();
  v.bytesPerLine = vertical.bytesPerLine;
  v.rows = vertical.height;
  v.vertical = 1;
  PitchBlock vb = block;
  ASSERT_EQ(MeasureProfiles(v, vb, 1), 1);

  TestPage horizontal(along, 64);
  horizontal.FillRect(24, 0, 16, along);
  PitchLine h{};
  h.data = horizontal.rows.data();
  h.bytesPerLine = horizontal.bytesPerLine;
  h.rows = horizontal.height;
  PitchBlock hb = block;
  ASSERT_EQ(MeasureProfiles(h, hb, 1), 1);

  EXPECT_EQ(vb.topLine, hb.topLine);
  EXPECT_EQ(vb.bottomLine, hb.bottomLine);
  EXPECT_EQ(vb.topClass, hb.topClass);
  EXPECT_EQ(vb.bottomClass, hb.bottomClass);
  EXPECT_EQ(vb.topAgreement, hb.topAgreement);
}

// A cell's profile scan joins the next cell's levelled span and takes back
// only its own shift: on a sloped line whose cells reach the page's edge the
// scan starts one line outside the page. The page lies flush against
// unreadable memory on that side; the outside line must read as white, so
// the block measures as on a page with one more white line there.
using ProfileEdgeTest = AlignmentTest;

struct EdgeCase {
  const char* name;
  bool vertical;
  bool nearEdge;  // the first line across (else the last)
};

// A page drawn in line coordinates: `across` is a multiple of 8 so that the
// last line across is the last bit of a vertical page's rows.
struct LinePage {
  bool vertical;
  int bytesPerLine, rows;
  std::vector<uint8_t> bytes;
  LinePage(bool v, int along, int across)
      : vertical(v), bytesPerLine(((v ? across : along) + 7) / 8), rows(v ? along : across),
        bytes(static_cast<size_t>(bytesPerLine) * rows, 0) {}
  void Ink(int a, int c) {
    const int x = vertical ? c : a, y = vertical ? a : c;
    bytes[static_cast<size_t>(y) * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
};

TEST_F(ProfileEdgeTest, ScanOutsideThePageReadsWhite) {
  const EdgeCase cases[] = {
      {"horizontal, below the last row", false, false},
      {"horizontal, above the first row", false, true},
      {"vertical, right of the last column", true, false},
      {"vertical, left of the first column", true, true},
  };
  const int along = 96, across = 40;
  for (const EdgeCase& e : cases) {
    SCOPED_TRACE(e.name);
    // Cells of 21 along; their ink fills 26 lines from the page's edge, the
    // cells 30. The first cell is levelled one line less (near: more) than
    // the others.
    auto measure = [&](int margin, const uint8_t* data, const LinePage& page) {
      std::vector<PitchCell> cells;
      for (int i = 0; i < 4; ++i) {
        PitchCell c{};
        c.alongStart = static_cast<int16_t>(i * 24);
        c.alongEnd = static_cast<int16_t>(i * 24 + 20);
        const int shift = e.nearEdge ? (i == 0 ? 1 : 0) : (i == 0 ? 0 : 1);
        const int first = e.nearEdge ? margin : across - 30;
        c.acrossStart = static_cast<int16_t>(first + shift);
        c.acrossEnd = static_cast<int16_t>(first + 29 + shift);
        c.shift = static_cast<int16_t>(shift);
        c.type = 2;
        cells.push_back(c);
      }
      PitchBlock block{};
      block.alongStart = 0;
      block.alongEnd = static_cast<int16_t>(3 * 24 + 20);
      block.cellTop = static_cast<int16_t>(e.nearEdge ? margin : across - 30);
      block.cellBottom = static_cast<int16_t>(block.cellTop + 30);
      block.H = 31;
      block.cells = cells.data();
      block.cellCount = 4;
      PitchLine line{};
      line.data = data;
      line.bytesPerLine = page.bytesPerLine;
      line.rows = page.rows;
      line.vertical = e.vertical;
      EXPECT_EQ(MeasureProfiles(line, block, 1), 1);
      block.topLine = static_cast<int16_t>(block.topLine - margin);
      block.bottomLine = static_cast<int16_t>(block.bottomLine - margin);
      return block;
    };
    auto draw = [&](int margin, int lines) {
      LinePage page(e.vertical, along, lines);
      for (int i = 0; i < 4; ++i) {
        for (int a = i * 24; a <= i * 24 + 20; ++a) {
          for (int k = 0; k < 26; ++k) page.Ink(a, e.nearEdge ? margin + k : across - 1 - k);
        }
      }
      return page;
    };
    const LinePage exact = draw(0, across);
    const GuardedBytes guarded(exact.bytes.data(), exact.bytes.size(),
                               e.nearEdge ? GuardedBytes::kGuardBefore : GuardedBytes::kGuardAfter);
    const PitchBlock got = measure(0, guarded.data(), exact);
    // The same page with a white line more on the edge's side.
    const int margin = e.nearEdge ? 1 : 0;
    const LinePage wider = draw(margin, across + 1);
    const PitchBlock want = measure(margin, wider.bytes.data(), wider);
    EXPECT_EQ(got.topLine, want.topLine);
    EXPECT_EQ(got.bottomLine, want.bottomLine);
    EXPECT_EQ(got.topClass, want.topClass);
    EXPECT_EQ(got.bottomClass, want.bottomClass);
    EXPECT_EQ(got.topAgreement, want.topAgreement);
    EXPECT_EQ(got.bottomAgreement, want.bottomAgreement);
  }
}

}  // namespace
}  // namespace orientocr
