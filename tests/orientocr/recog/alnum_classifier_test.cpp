#include "alnum_classifier.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orientocr {
namespace {

// A hand-made dictionary: the projection copies feature i (i < 24) into
// q[i], the mean is 0, so distances can be worked out by hand.
class TinyAlnumDictionary : public testing::Test {
 protected:
  void SetUp() override {
    InitAlnumDictionary();
    std::memset(matrix_, 0, sizeof matrix_);
    for (int i = 0; i < 24; ++i) matrix_[i][i] = 4096;
    std::memset(mean_, 0, sizeof mean_);
    std::memset(templates_, 0, sizeof templates_);
    std::memset(masks_, 0, sizeof masks_);
    AlnumDictionary* d = AlnumDictionaryDescriptor();
    d->classCount = 4;
    d->projection = matrix_;
    d->mean = mean_;
    d->templates = templates_;
    d->signatureMasks = masks_;
    d->classCodes = codes_;
  }
  void TearDown() override { InitAlnumDictionary(); }

  int16_t matrix_[24][64];
  int16_t mean_[24];
  int16_t templates_[4][24];
  uint32_t masks_[4];
  const uint16_t codes_[4] = {0x2330, 0x2331, 0x2332, 0x2333};
};

TEST_F(TinyAlnumDictionary, NearestTemplateAndTies) {
  ContourFeatures f{};
  f.value[0] = 100;
  f.value[1] = 50;
  templates_[1][0] = 90;   // distance 10 + 50 = 60
  templates_[2][0] = 100;  // distance 0 + 70 = 70
  templates_[2][1] = 120;
  templates_[3][0] = 150;  // distance 50 + 50 = 100
  uint16_t codes[2];
  int32_t distances[2];
  MatchAlnumCharacter(f, codes, distances);
  EXPECT_EQ(codes[0], 0x2331);
  EXPECT_EQ(distances[0], 60);
  // Half a turn moves zones 0 and 1 to zones 15 and 14: only class 0 stays near.
  EXPECT_EQ(codes[1], 0x2330);
  EXPECT_EQ(distances[1], 150);

  // Equal distances: the lower class wins.
  templates_[1][0] = 100;
  templates_[1][1] = 0;  // distance 50
  templates_[2][1] = 100;  // distance 50
  MatchAlnumCharacter(f, codes, distances);
  EXPECT_EQ(codes[0], 0x2331);
  EXPECT_EQ(distances[0], 50);
}

TEST_F(TinyAlnumDictionary, HalfTurnReversesZonesWithinEachDirection) {
  ContourFeatures f{};
  f.value[15] = 300;  // direction 0, bottom-right zone
  f.value[16] = 200;  // direction 1, top-left zone
  templates_[2][0] = 300;
  uint16_t codes[2];
  int32_t distances[2];
  MatchAlnumCharacter(f, codes, distances);
  // Unturned: q[15] = 300, q[16] = 200; class 0 (all zero) is at 500.
  EXPECT_EQ(codes[0], 0x2330);
  EXPECT_EQ(distances[0], 500);
  // Turned: q[0] = 300, q[31] (not projected) = 200: class 2 matches exactly.
  EXPECT_EQ(codes[1], 0x2332);
  EXPECT_EQ(distances[1], 0);
}

TEST_F(TinyAlnumDictionary, SignatureRulesOutClasses) {
  ContourFeatures f{};
  f.value[0] = 900;  // q[0] - mean + 1600 = 2500: level 3 for component 0
  // Level 2 for components 1..7 (q = 0): signature bits 3, 6, 10, 14, ...
  uint32_t signature = 1u << 3;
  for (int i = 1; i < 8; ++i) signature |= 1u << (4 * i + 2);
  masks_[0] = 1u << 3;
  masks_[1] = 1u << 6;
  masks_[2] = 1u << 0;  // level 0 of component 0: still a candidate
  masks_[3] = 0xFFFFFFFF;
  templates_[2][0] = 5000;
  uint16_t codes[2];
  int32_t distances[2];
  int16_t q[24];
  ProjectFeatures(f.value, matrix_, q);
  EXPECT_EQ(MakeSignature(q, mean_), signature);
  MatchAlnumCharacter(f, codes, distances);
  EXPECT_EQ(codes[0], 0x2332);
  EXPECT_EQ(distances[0], 4100);
  // Turned, q[0] is 0 and q[15] is 900 (level 2 in components 0..7):
  // classes 0 and 2 are candidates.
  EXPECT_EQ(AlnumDictionaryDescriptor()->candidateCount, 2);
  EXPECT_EQ(codes[1], 0x2330);
  EXPECT_EQ(distances[1], 900);

  // No class left: the code of class 0 and distance -1.
  masks_[2] = 0xFFFFFFFF;
  MatchAlnumCharacter(f, codes, distances);
  EXPECT_EQ(codes[0], 0x2330);
  EXPECT_EQ(distances[0], -1);
}

TEST(MakeSignature, LevelsAndClamping) {
  const int16_t mean[24] = {100};
  struct Case {
    int16_t q;
    int level;
  };
  // (q - mean + 1600) / 800 truncating, clamped to 0..3.
  const Case cases[] = {{-3000, 0}, {-2299, 0}, {-701, 0}, {-700, 1}, {-100, 1}, {99, 1}, {100, 2}, {899, 2}, {900, 3}, {30000, 3}};
  for (const Case& c : cases) {
    int16_t q[24] = {};
    q[0] = c.q;
    for (int i = 1; i < 24; ++i) q[i] = mean[i];
    const uint32_t s = MakeSignature(q, mean);
    EXPECT_EQ(s & 0xF, 1u << c.level) << c.q;
    EXPECT_EQ(__builtin_popcount(s), 8);
  }
}

TEST(ProjectFeatures, SumsIn64BitsAndSaturates) {
  static int16_t matrix[24][64] = {};
  for (int j = 0; j < 64; ++j) {
    matrix[0][j] = 32767;
    matrix[1][j] = -32768;
    matrix[2][j] = static_cast<int16_t>(j % 2 ? -4096 : 4096);
  }
  int16_t features[64];
  for (int j = 0; j < 64; ++j) features[j] = 32767;
  int16_t q[24];
  ProjectFeatures(features, matrix, q);
  EXPECT_EQ(q[0], 32767);
  EXPECT_EQ(q[1], -32768);
  EXPECT_EQ(q[2], 0);
  // Truncation toward zero.
  int16_t small[64] = {};
  small[0] = 1;
  static int16_t third[24][64] = {};
  third[0][0] = -4095;
  third[1][0] = 4095;
  ProjectFeatures(small, third, q);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
}

TEST(AlnumDictionary, ShippedTablesKeepTheirLayout) {
  ASSERT_EQ(InitAlnumDictionary(), 1);
  const AlnumDictionary* d = AlnumDictionaryDescriptor();
  EXPECT_STREQ(d->name, "EMLDIC.4");
  EXPECT_EQ(d->classCount, 295);
  EXPECT_EQ(d->classCodes[0], 0x2124);
  EXPECT_EQ(d->classCodes[1], 0x2125);
  EXPECT_EQ(d->classCodes[2], 0x2127);
  EXPECT_EQ(d->classCodes[294], 0x2BA8);
  // Rows in order with the counts of the table.
  const struct {
    int row, count;
  } rows[] = {{0x21, 40}, {0x22, 13}, {0x23, 62}, {0x26, 45}, {0x27, 62}, {0x29, 13}, {0x2A, 30}, {0x2B, 30}};
  int c = 0;
  for (const auto& r : rows) {
    for (int i = 0; i < r.count; ++i, ++c) EXPECT_EQ(d->classCodes[c] >> 8, r.row) << c;
  }
  // Codes are unique, so a code names one ambiguity byte; every template
  // stands for a character of rows 0x21 to 0x23.
  for (int k = 0; k < 295; ++k) {
    for (int m = k + 1; m < 295; ++m) EXPECT_NE(d->classCodes[k], d->classCodes[m]) << k << " " << m;
    EXPECT_LE(kAlnumTemplateBase[k] >> 8, 0x23);
    if (k < 115) {
      EXPECT_EQ(kAlnumTemplateBase[k], d->classCodes[k]);
    }
  }
  // Every mask leaves at least one level of every component.
  for (int k = 0; k < 295; ++k) {
    for (int i = 0; i < 8; ++i) EXPECT_NE((d->signatureMasks[k] >> (4 * i)) & 0xF, 0xFu) << k;
  }
  EXPECT_EQ(AlnumAmbiguityByte(0x2330), 0xFF);
  EXPECT_EQ(AlnumAmbiguityByte(0x2348), 0xFF);
  EXPECT_EQ(AlnumAmbiguityByte(0x2336), 1);
  EXPECT_EQ(AlnumAmbiguityByte(0x2339), 65);
  EXPECT_EQ(AlnumAmbiguityByte(0x2341), 0);
}

}  // namespace
}  // namespace orientocr
