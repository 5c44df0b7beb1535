/*
 * Checks the last stage of direction finding with hand-made numbers instead of pages: the image
 * descriptor check, the descending sort of the four directions, and the two deciders that turn
 * per-direction sums into an angle. Index i in the sums stands for i x 90 degrees. A decider
 * returns 0 with an angle, or 5 with angle 999 when the evidence is too thin or too close.
 */
#include "direction_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace orientocr {
namespace {

TEST(CheckImageDescriptor, ShapeAndSizeLimits) {
  // One byte backs every case whatever its stated size, so the check may judge the pointer and the
  // numbers but must not read pixel rows.
  static const uint8_t pixels[1] = {};
  struct Case {
    int32_t bytesPerLine, width, height, dpi;
    int expected;
  };
  // A row must hold its pixels: 4 bytes carry 32 pixels but not 33. The limits are inclusive, 4095
  // bytes per line and 32767 rows, and 4096 bytes fail even for a width of 100.
  const Case cases[] = {
      {4, 32, 10, 300, 0},        {4, 33, 10, 300, -1},     {0, 1, 10, 300, -1},
      {4, 0, 10, 300, -1},        {4, 8, 0, 300, -1},       {4, 8, 10, 0, -1},
      {4095, 32760, 1, 300, 0},   {4096, 32768, 1, 300, -1}, {4096, 100, 1, 300, -1},
      {4, 8, 32767, 300, 0},      {4, 8, 32768, 300, -1},   {-1, 8, 10, 300, -1},
  };
  for (const Case& c : cases) {
    const OcrImageDescriptor image{pixels, c.bytesPerLine, c.width, c.height, c.dpi};
    EXPECT_EQ(CheckImageDescriptor(&image), c.expected)
        << c.bytesPerLine << " " << c.width << " " << c.height << " " << c.dpi;
  }
  EXPECT_EQ(CheckImageDescriptor(nullptr), -1);
  const OcrImageDescriptor noData{nullptr, 4, 8, 8, 300};
  EXPECT_EQ(CheckImageDescriptor(&noData), -1);
}

TEST(SortOrientationsDescending, EqualValuesKeepLowerIndexFirst) {
  // The tied 9s at indexes 1 and 2 must keep that order. The sort rearranges the index array and
  // leaves the values alone.
  const int64_t values[4] = {5, 9, 9, 1};
  int order[4] = {0, 1, 2, 3};
  SortOrientationsDescending(order, values);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 0);
  EXPECT_EQ(order[3], 3);
}

struct KanjiCase {
  const char* name;
  // Four arrays by direction, in this order: character counts, margin sums, wins and confidence
  // sums.
  DirectionVotes votes;
  int result;
  int angle;
};

TEST(DecideDirectionKanji, Rules) {
  // With m the largest count, the best ratio must exceed the second by a factor of 2 from m = 20,
  // 4 from 10 to 19, and 100 from 5 to 9. Ratios truncate: at m = 19 a margin of 100 gives 526, so
  // 399 (2100) misses 4 x 526 = 2104 and 404 (2126) passes. A case that fails rule 2 must fail
  // rule 3 too to stay undecided: with 9 wins against 2, S is 1500 against 500, exactly three
  // times and not more.
  const std::vector<KanjiCase> cases = {
      {"a zero count decides nothing", {{30, 30, 0, 30}, {9000, 10, 10, 10}, {30, 0, 0, 0}, {300, 0, 0, 0}}, 5, 999},
      // Rule 1 with each factor: R = {1000, 500} (margin x 100 / count).
      {"m 20 factor 2, excess", {{20, 20, 20, 20}, {201, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 0},
      {"m 20 factor 2, equal", {{20, 20, 20, 20}, {200, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 999},
      {"m 19 factor 4", {{19, 19, 19, 19}, {399, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 999},
      {"m 19 factor 4, excess", {{19, 19, 19, 19}, {404, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 0},
      {"m 10 factor 4", {{10, 10, 10, 10}, {400, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 999},
      {"m 10 factor 4, excess", {{10, 10, 10, 10}, {401, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 0},
      {"m 5 factor 100, equal", {{5, 5, 5, 5}, {0, 10000, 100, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 999},
      {"m is the largest count", {{3, 20, 3, 3}, {30, 401, 15, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 90},
      {"m 9 factor 100", {{9, 9, 9, 9}, {5000, 100, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 999},
      {"m 5 factor 100, excess", {{5, 5, 5, 5}, {0, 10001, 100, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 90},
      {"m 4 is too short", {{4, 4, 4, 4}, {900, 0, 0, 0}, {4, 0, 0, 0}, {90, 0, 0, 0}}, 5, 999},
      // Equal ratios: t1 is the lowest index; equal margins stop.
      {"tie on margins", {{20, 20, 20, 20}, {0, 100, 100, 0}, {0, 5, 5, 0}, {0, 50, 50, 0}}, 5, 999},
      {"no wins for t1", {{20, 20, 20, 20}, {0, 0, 150, 100}, {0, 5, 0, 5}, {0, 50, 0, 50}}, 5, 999},
      // Rule 2: t1 = 2 has the most wins, five times the second, mean confidence above 5.
      {"rule 2", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 2, 10, 0}, {0, 10, 51, 0}}, 0, 180},
      {"rule 2, confidence mean exactly 5", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 2, 10, 0}, {0, 10, 50, 0}}, 5, 999},
      {"rule 2, wins 4.5 times", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 2, 9, 0}, {0, 10, 90, 0}}, 5, 999},
      // Rule 3: S = confidence x margin / wins; S[2] = 3333 against S[1] = 1000.
      {"rule 3", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 3, 9, 0}, {0, 30, 200, 0}}, 0, 180},
      {"rule 3, exactly three times", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 3, 6, 0}, {0, 30, 120, 0}}, 5, 999},
      {"rule 3, t1 not the win leader", {{20, 20, 20, 20}, {0, 100, 150, 0}, {0, 3, 2, 0}, {0, 1, 200, 0}}, 5, 999},
  };
  for (const KanjiCase& c : cases) {
    // -1 is not an expected angle, so a path that leaves the output unwritten fails the
    // comparison, also when the result is undecided.
    int angle = -1;
    EXPECT_EQ(DecideDirectionKanji(c.votes, &angle), c.result) << c.name;
    EXPECT_EQ(angle, c.angle) << c.name;
  }
}

TEST(DecideDirectionKanji, TooShortMessage) {
  // Direction 0 leads in every sum, so only the largest count, 4, holds the decision back; that
  // count is also the number in the message.
  const DirectionVotes votes{{4, 3, 2, 1}, {900, 0, 0, 0}, {4, 0, 0, 0}, {90, 0, 0, 0}};
  testing::internal::CaptureStderr();
  int angle = 0;
  EXPECT_EQ(DecideDirectionKanji(votes, &angle), OcrUndecided);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "recongized char is too short(4)\n");
  EXPECT_EQ(angle, OcrAngleUndecided);
}

TEST(DecideDirectionKanji, LargeSumsDoNotOverflow) {
  // marginSum x 100 and confidence x margin pass 2^31.
  const DirectionVotes big{{100, 100, 100, 100}, {40000000, 30000000, 0, 0}, {50, 10, 0, 0}, {2000000, 100, 0, 0}};
  int angle = -1;
  // R = {4e7, 3e7}: 4e7 <= 2 x 3e7, so rule 1 does not decide; rule 2: 50 >= 5 x 10 and
  // 2e6 x 10 / 50 = 4e5 > 50.
  EXPECT_EQ(DecideDirectionKanji(big, &angle), OcrDecided);
  EXPECT_EQ(angle, 0);
  // Rule 3 only: S[0] = 2e6 x 4e7 / 40, S[1] = 1e6 x 3e7 / 10 (both above 2^31).
  const DirectionVotes products{{100, 100, 100, 100}, {40000000, 30000000, 0, 0}, {40, 10, 0, 0}, {2000000, 1000000, 0, 0}};
  // S[0] = 2e12, S[1] = 3e12: t1 = 0 is not u1.
  EXPECT_EQ(DecideDirectionKanji(products, &angle), OcrUndecided);
  // Only the confidence of direction 1 changes, from 1000000 to 20000. That drops S[1] from 3e12
  // to 6e10, so direction 0 now leads in S as well as in margin.
  const DirectionVotes products2{{100, 100, 100, 100}, {40000000, 30000000, 0, 0}, {40, 10, 0, 0}, {2000000, 20000, 0, 0}};
  // S[0] = 2e12 > 3 x 6e10; rule 2 fails (40 < 5 x 10).
  EXPECT_EQ(DecideDirectionKanji(products2, &angle), OcrDecided);
  EXPECT_EQ(angle, 0);
}

TEST(DecideDirectionAlnum, MeansAndCounts) {
  struct Case {
    AlnumScores scores;
    int result, angle;
  };
  // The highest mean wins, and a tie goes to the higher index, unlike the Kanji rules: four means
  // of 5 give 270. Counts of 9 throughout are too few, yet 10 in direction 0 with 1 in the others
  // is enough. A zero count leaves the page undecided even against a mean of 90.
  const Case cases[] = {
      {{{50, 50, 50, 50}, {10, 10, 10, 10}}, 0, 270},
      {{{70, 50, 50, 50}, {10, 10, 10, 10}}, 0, 0},
      {{{50, 50, 70, 70}, {10, 10, 10, 10}}, 0, 270},
      {{{50, 70, 50, 50}, {10, 10, 10, 10}}, 0, 90},
      {{{50, 50, 70, 50}, {10, 10, 10, 10}}, 0, 180},
      {{{70, 50, 70, 50}, {10, 10, 10, 10}}, 0, 180},
      {{{900, 0, 0, 0}, {9, 9, 9, 9}}, 5, 999},
      {{{900, 0, 0, 0}, {10, 1, 1, 1}}, 0, 0},
      {{{900, 10, 10, 10}, {10, 0, 5, 5}}, 5, 999},
      // Means truncate: 19 / 10 = 1 ties 1 / 1.
      {{{19, 1, 0, 0}, {10, 1, 1, 1}}, 0, 90},
  };
  for (const Case& c : cases) {
    int angle = -1;
    EXPECT_EQ(DecideDirectionAlnum(c.scores, &angle), c.result);
    EXPECT_EQ(angle, c.angle);
  }
}

}  // namespace
}  // namespace orientocr
