/*
 * Draws small pages in memory and checks the alphanumeric direction vote, from whole lines down to
 * its sizing and labelling steps. VoteLinesAlnum fills score sums and character counts, which
 * DecideDirectionAlnum turns into an angle. The voting works through a segmenter and a
 * caller-owned work buffer, and each test that creates a segmenter also destroys it.
 */
#include "alnum_voting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "text_line_page.h"

namespace orientocr {
namespace {

const std::u32string kSentence = U"Reading direction of scanned pages";

TEST(AlnumVotingTest, EveryTurnOfALineIsFound) {
  for (int turns = 0; turns < 4; ++turns) {
    RenderedLine r = RenderLine(kDejaVuFont, kSentence, 40, 3, 0, turns);
    OcrImageDescriptor image = r.page.Descriptor();
    SegmenterContext* segmenter = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
    ASSERT_NE(segmenter, nullptr);
    std::vector<uint8_t> work(65536 + SegmenterWorkSize(&image));
    SegmenterBuffer buffer{work.data(), 0, static_cast<uint32_t>(work.size())};
    AlnumScores scores{};
    EXPECT_EQ(VoteLinesAlnum(&image, segmenter, &buffer, &r.line, 1, scores.scoreSum, scores.charCount, 6, 99, 30, 50),
              1);
    DestroySegmenter(segmenter);
    int angle = -1;
    EXPECT_EQ(DecideDirectionAlnum(scores, &angle), 0) << "turns " << turns << " chars " << scores.charCount[0];
    EXPECT_EQ(angle, turns * 90) << "turns " << turns;
    EXPECT_GE(scores.charCount[0], 20) << "turns " << turns;
  }
}

// The two calls differ only in the last argument, 0 and then 5. With 0 the vote has to stop at 10
// or 11 characters; with 5 it must add at least one more, but at most 6.
TEST(AlnumVotingTest, LeftoversOfAFullLineGoToTheSecondPass) {
  RenderedLine r = RenderLine(kDejaVuFont, U"Reading the direction of many scanned pages", 40, 3, 0, 0);
  OcrImageDescriptor image = r.page.Descriptor();
  SegmenterContext* segmenter = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
  std::vector<uint8_t> work(65536 + SegmenterWorkSize(&image));
  SegmenterBuffer buffer{work.data(), 0, static_cast<uint32_t>(work.size())};
  AlnumScores once{}, twice{};
  ASSERT_EQ(VoteLinesAlnum(&image, segmenter, &buffer, &r.line, 1, once.scoreSum, once.charCount, 6, 10, 30, 0), 1);
  ASSERT_EQ(VoteLinesAlnum(&image, segmenter, &buffer, &r.line, 1, twice.scoreSum, twice.charCount, 6, 10, 30, 5), 1);
  DestroySegmenter(segmenter);
  EXPECT_GE(once.charCount[0], 10);
  EXPECT_LE(once.charCount[0], 11);
  EXPECT_GT(twice.charCount[0], once.charCount[0]);
  EXPECT_LE(twice.charCount[0], once.charCount[0] + 6);
}

TEST(AlnumVotingTest, MissingArgumentsFail) {
  AlnumScores scores{};
  TextLineRecord line{};
  EXPECT_EQ(VoteLinesAlnum(nullptr, nullptr, nullptr, &line, 1, scores.scoreSum, scores.charCount, 6, 99, 30, 50), 0);
}

TEST(AlnumVotingTest, LineLengthSetsTheBandCount) {
  struct Case {
    int width, bands;
  } cases[] = {{400, 2}, {1800, 6}, {1000, 4}};
  for (const Case& c : cases) {
    TestPage page(c.width + 10, 60);
    OcrImageDescriptor image = page.Descriptor();
    SegmenterContext* segmenter = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
    std::vector<uint8_t> work(65536);
    SegmenterBuffer buffer{work.data(), 0, static_cast<uint32_t>(work.size())};
    AlnumCandidatePool pool;
    EXPECT_EQ(RecognizeLineAlnum(&buffer, segmenter, &image, LineBox{0, 0, c.width, 60}, 0, 6, 99, &pool,
                                 AddDirectionScore),
              0);
    // No ink is drawn, so the 0 returned above says little about the split; the band count left in
    // the segmenter shows it. 1000 pixels give 4 bands, between the 2 of 400 and the 6 of 1800.
    EXPECT_EQ(segmenter->bandCount, c.bands) << c.width;
    DestroySegmenter(segmenter);
  }
}

TEST(AlnumSizeTest, ThresholdsAndClasses) {
  TestPage page(10, 10);
  OcrImageDescriptor image = page.Descriptor();
  auto s = std::make_unique<AlnumLineState>();
  InitAlnumLineState(*s, &image, 0);
  SetCharSize(*s, 20);
  EXPECT_EQ(s->wide, 1666);
  EXPECT_EQ(CellType(*s, 15), 0);
  EXPECT_EQ(ShapeClass(*s, 15, 20), 1);
  // Widths are compared in hundredths of a pixel: 20 pixels count as 2000, past wide = 1666, while
  // 15 count as 1500 and stay type 0.
  EXPECT_EQ(CellType(*s, 20), 8);
  EXPECT_EQ(CellType(*s, 3), 9);  // 300 below tiny = 400
  // 4 pixels are 400, equal to tiny and not below it, hence type 0.
  EXPECT_EQ(CellType(*s, 4), 0);
  EXPECT_EQ(ShapeClass(*s, 15, 5), 5);
}

TEST(AlnumLabelTest, ComponentsAreLabelledAndDotsMerged) {
  // Two bars and the dot of an "i" above the second one.
  TestPage page(60, 40);
  page.FillRect(5, 5, 30, 6);
  page.FillRect(14, 30, 21, 6);
  // FillRect takes top, left, height and width. The dot covers rows 6 to 9 and its bar starts at
  // row 14, a gap within the merge limit, while the two bars are 19 columns apart and stay
  // separate.
  page.FillRect(6, 31, 4, 4);
  OcrImageDescriptor image = page.Descriptor();
  auto s = std::make_unique<AlnumLineState>();
  InitAlnumLineState(*s, &image, 0);
  SetCharSize(*s, 30);  // merge limit thinAcross / 100 = 10 pixels
  ASSERT_EQ(LabelBlockComponents(*s, 0, 0, 60, 40), 2);
  EXPECT_EQ(s->components[0].left, 5);
  EXPECT_EQ(s->components[1].left, 30);
  EXPECT_EQ(s->components[1].top, 6);  // the dot joined the bar
  EXPECT_EQ(s->components[1].bottom, 34);

  TestPage blank(20, 20);
  OcrImageDescriptor empty = blank.Descriptor();
  InitAlnumLineState(*s, &empty, 0);
  EXPECT_EQ(LabelBlockComponents(*s, 0, 0, 20, 20), -3);
  EXPECT_EQ(LabelBlockComponents(*s, 0, 0, 400, 400), -1);

  TestPage dots(200, 20);
  // Odd columns 1 to 139 leave a white column between neighbours, so the 70 dots cannot touch;
  // that many components are refused with -2.
  for (int i = 0; i < 70; ++i) dots.Set(5, 2 * i + 1);
  OcrImageDescriptor many = dots.Descriptor();
  InitAlnumLineState(*s, &many, 0);
  EXPECT_EQ(LabelBlockComponents(*s, 0, 0, 200, 20), -2);
}

}  // namespace
}  // namespace orientocr
