#include "kanji_voting.h"

#include <gtest/gtest.h>

#include <vector>

#include "pitch_analysis.h"
#include "text_line_page.h"

namespace orientocr {
namespace {

const std::u32string kText = U"日本語の文章を読む方向を決める";

class KanjiVotingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKanjiDictionary();
    ASSERT_EQ(AllocKanjiClassifier(), 0);
    segmenter_ = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
    ASSERT_NE(segmenter_, nullptr);
  }
  void TearDown() override {
    DestroySegmenter(segmenter_);
    FreeKanjiClassifier();
  }
  int Vote(const RenderedLine& r, DirectionVotes& votes, int pitchMode, int budget = 99) {
    OcrImageDescriptor image = r.page.Descriptor();
    uint32_t size = SegmenterWorkSize(&image);
    work_.assign(size < 65536 ? 65536 : size, 0);
    SegmenterBuffer buffer{work_.data(), 0, static_cast<uint32_t>(work_.size())};
    return VoteLinesKanji(&image, segmenter_, &buffer, &r.line, 1, votes.marginSum, votes.count, votes.wins,
                          votes.confidenceSum, 30, budget, pitchMode);
  }
  SegmenterContext* segmenter_ = nullptr;
  std::vector<uint8_t> work_;
};

TEST_F(KanjiVotingTest, EveryTurnOfALineIsFound) {
  for (int pitchMode : {1, 0}) {
    for (int turns = 0; turns < 4; ++turns) {
      RenderedLine r = RenderLine(kGothicFont, kText, 44, 6, 0, turns);
      DirectionVotes votes{};
      ASSERT_EQ(Vote(r, votes, pitchMode), 0) << "turns " << turns;
      int angle = -1;
      EXPECT_EQ(DecideDirectionKanji(votes, &angle), 0)
          << "pitch mode " << pitchMode << " turns " << turns << " wins " << votes.wins[0] << "/" << votes.wins[1]
          << "/" << votes.wins[2] << "/" << votes.wins[3];
      EXPECT_EQ(angle, turns * 90) << "pitch mode " << pitchMode << " turns " << turns;
    }
  }
}

TEST_F(KanjiVotingTest, BudgetLimitsTheCharactersOfALine) {
  RenderedLine r = RenderLine(kGothicFont, kText, 44, 6, 0, 0);
  DirectionVotes votes{};
  // One line: twice the budget of 2 characters, with refills.
  ASSERT_EQ(Vote(r, votes, 1, 2), 0);
  EXPECT_LE(votes.count[0], 4 * 3);
  EXPECT_GE(votes.count[0], 1);
}

TEST_F(KanjiVotingTest, PitchBoxesVoteForTheUprightOrientation) {
  RenderedLine r = RenderLine(kGothicFont, kText, 44, 0, 52, 0);
  OcrImageDescriptor image = r.page.Descriptor();
  // One box per glyph cell of the fixed pitch, found from the ink.
  std::vector<PitchBox> boxes;
  for (int i = 0; i < static_cast<int>(kText.size()); ++i) {
    int left = 40 + i * 52;
    int x0 = FirstInkColumn(image, 30, 100, left, left + 51);
    int x1 = LastInkColumn(image, 30, 100, left + 51, left);
    int y0 = FirstInkRow(image, x0, x1, 30, 100);
    int y1 = LastInkRow(image, x0, x1, 100, 30);
    ASSERT_GE(x0, 0);
    boxes.push_back(PitchBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1});
  }
  LineVoteRecord line{};
  line.left = r.line.left;
  line.top = r.line.top;
  line.width = r.line.width;
  line.height = r.line.height;
  ASSERT_EQ(VoteLineByPitchBoxes(&image, line, boxes.data(), static_cast<int>(boxes.size())), 0);
  EXPECT_EQ(line.tallies.count[0], static_cast<int>(kText.size()));
  EXPECT_GT(line.tallies.wins[0], static_cast<int>(kText.size()) / 2);
  EXPECT_TRUE(IsLineDirectionClear(line));
}

TEST(KanjiScoringTest, Confidence) {
  struct Case {
    int d0, d1, d3;
    int small;
    int expected;
  } cases[] = {
      {3000, 4000, 8000, 0, 0},   // gap 1000
      {3000, 4001, 8000, 0, 1},   // gap 1001
      {3000, 4054, 8000, 0, 2},   // gap 1054
      {3000, 6000, 4999, 0, 0},   // worst below 5000
      {7500, 9000, 9900, 0, 0},   // best not below 7500
      {3000, 4100, 5400, 1, 0},   // small and worst - best below 2500
      {3000, 4100, 5500, 1, 2},
  };
  for (const Case& c : cases) {
    CharacterRecord r{};
    r.result[0].bestDistance = c.d0;
    r.result[1].bestDistance = c.d1;
    r.result[2].bestDistance = c.d1 + 1;
    r.result[3].bestDistance = c.d3;
    const int D[4] = {0, 1, 2, 3};
    EXPECT_EQ(CharacterConfidence(r, D, c.small), c.expected) << c.d1 - c.d0;
  }
}

TEST(KanjiScoringTest, AmbiguousCodes) {
  struct Case {
    int codes[4];
    bool ambiguous;
  } cases[] = {
      {{0x213F, 0x2140, 0x213F, 0x3021}, true},
      {{0x213F, 0x2140, 0x217C, 0x217C}, true},
      {{0x213F, 0x2140, 0x217C, 0x3021}, false},
      {{0x254E, 0x3021, 0x3022, 0x3023}, true},
      {{0x213C, 0x225A, 0x3022, 0x3023}, true},
      {{0x213C, 0x3021, 0x3022, 0x3023}, false},
  };
  for (const Case& c : cases) {
    CharacterRecord r{};
    for (int k = 0; k < 4; ++k) r.result[k].code = c.codes[k];
    EXPECT_EQ(IsAmbiguousCharacter(r), c.ambiguous);
  }
}

TEST(KanjiScoringTest, LineClearness) {
  auto line = [](std::vector<int> margin, std::vector<int> wins, std::vector<int> conf, std::vector<int> count) {
    LineVoteRecord l{};
    for (int k = 0; k < 4; ++k) {
      l.tallies.margin[k] = margin[k];
      l.tallies.wins[k] = wins[k];
      l.tallies.confidence[k] = conf[k];
      l.tallies.count[k] = count[k];
    }
    return l;
  };
  EXPECT_FALSE(IsLineDirectionClear(line({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {4, 4, 4, 4})));
  // Margin and confidence agree, mean confidence above 3.
  EXPECT_TRUE(IsLineDirectionClear(line({90, 10, 0, 0}, {2, 2, 0, 0}, {10, 4, 0, 0}, {4, 4, 4, 4})));
  // They differ: more than half of the characters must have won in the margin winner.
  EXPECT_FALSE(IsLineDirectionClear(line({90, 10, 0, 0}, {2, 2, 0, 0}, {2, 40, 0, 0}, {4, 4, 4, 4})));
  EXPECT_TRUE(IsLineDirectionClear(line({90, 10, 0, 0}, {3, 1, 0, 0}, {3, 40, 0, 0}, {4, 4, 4, 4})));
}

TEST(PitchAnalysisTest, RejectsBoxesOutsideTheImage) {
  TestPage page(200, 100);
  OcrImageDescriptor image = page.Descriptor();
  PitchBox boxes[4];
  int count = 4;
  LineBox past{0, 0, 201, 50};
  EXPECT_EQ(AnalyzeLinePitch(&image, &past, 0, boxes, &count), kPitchInputRejected);
  EXPECT_EQ(count, 0);
  LineBox blank{0, 0, 200, 100};
  count = 4;
  EXPECT_EQ(AnalyzeLinePitch(&image, &blank, 0, boxes, &count), 0);
}

// Two rows of outlined boxes at a fixed pitch; one taller box per row sets
// the rows' cell top and bottom, so the others sit between inner lines.
void DrawRegularRows(TestPage& page) {
  auto outline = [&](int top, int left, int h, int w) {
    page.FillRect(top, left, 3, w);
    page.FillRect(top + h - 3, left, 3, w);
    page.FillRect(top, left, h, 3);
    page.FillRect(top, left + w - 3, h, 3);
  };
  for (int row = 0; row < 2; ++row) {
    int top = 30 + row * 90;
    for (int i = 0; i < 12; ++i) {
      if (i == 5) {
        outline(top, 40 + i * 40, 50, 30);
      } else {
        outline(top + 10, 40 + i * 40, 30, 30);
      }
    }
  }
}

TEST(PitchAnalysisTest, RegularRowsGiveTheirBoxes) {
  TestPage page(640, 220);
  DrawRegularRows(page);
  OcrImageDescriptor image = page.Descriptor();
  PitchBox boxes[64];
  int count = 64;
  LineBox box{20, 20, 560, 180};
  int32_t code = AnalyzeLinePitch(&image, &box, 0, boxes, &count);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(count, 24);  // the tall boxes are narrow enough too
  EXPECT_EQ(boxes[0].left, 40);
  EXPECT_EQ(boxes[0].top, 40);
  EXPECT_EQ(boxes[0].width, 30);
  EXPECT_EQ(boxes[0].height, 30);
}

// The regular rows again, with inner bars in one box of the first row: a
// column pair crossing more than 4 strokes makes its block complex, and a
// consistent block with a complex character ends the analysis with 5.
TEST(PitchAnalysisTest, CrossingsOfACharacter) {
  for (int innerBars : {0, 2, 3}) {
    TestPage page(640, 220);
    DrawRegularRows(page);
    // Bars 2 rows high at 7, 13 and 19 rows into the box at column 160.
    for (int b = 0; b < innerBars; ++b) page.FillRect(40 + 7 + 6 * b, 160, 2, 30);
    OcrImageDescriptor image = page.Descriptor();
    PitchBox boxes[64];
    int count = 64;
    LineBox box{20, 20, 560, 180};
    // Two inner bars: 4 crossings with the outline's top and bottom, not complex.
    EXPECT_EQ(AnalyzeLinePitch(&image, &box, 0, boxes, &count), innerBars == 3 ? 5 : 2) << innerBars;
  }
}

TEST(PitchAnalysisTest, ResultCodes) {
  EXPECT_EQ(PitchResultCode(0x1 | 0x40000), 0);
  EXPECT_EQ(PitchResultCode(0x400 | 0x40000), 5);
  EXPECT_EQ(PitchResultCode(0x2 | 0x8 | 0x40000 | 0x100000), 26);
  EXPECT_EQ(PitchResultCode(0x20000), 1);
  EXPECT_EQ(PitchResultCode(0x80000), 3);
}

}  // namespace
}  // namespace orientocr
