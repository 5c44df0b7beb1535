// Glyphs rendered from the training fonts, matched against the shipped
// tables in every orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "alnum_classifier.h"
#include "class_sets.h"
#include "glyph_renderer.h"
#include "kanji_classifier.h"

namespace orientocr {
namespace {

const std::string kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Walks the class codes of the dictionary and converts them one by one until one matches; 0 means
// that no class has this character, which the test rejects before it renders anything.
uint16_t KanjiCodeOf(uint32_t unicode) {
  const KanjiDictionary* d = KanjiDictionaryHeader();
  for (int c = 0; c < d->classCount; ++c) {
    if (dictgen::JisToUnicode(d->classCodes[c]) == unicode) return d->classCodes[c];
  }
  return 0;
}

class RenderedKanji : public testing::TestWithParam<char32_t> {
 protected:
  // The reset and the allocation come before the first classification. TearDown frees the
  // classifier even when a failed ASSERT has ended the test body early.
  void SetUp() override {
    ResetKanjiDictionary();
    ASSERT_EQ(AllocKanjiClassifier(), 0);
  }
  void TearDown() override { FreeKanjiClassifier(); }
};

TEST_P(RenderedKanji, BestInTheOrientationThatTurnsItUpright) {
  dictgen::FontFace font(kGothic);
  ASSERT_TRUE(font.ok());
  const uint16_t code = KanjiCodeOf(GetParam());
  ASSERT_NE(code, 0);
  dictgen::Glyph g = font.Render(GetParam(), {44, 128, 0, 0, 0});
  ASSERT_GT(g.width, 4);
  // Turned clockwise k times, the character reads upright after k quarter
  // turns counterclockwise: orientation k.
  for (int k = 0; k < 4; ++k) {
    const dictgen::PackedGlyph p = dictgen::Pack(g);
    // The descriptor points into p.rows, so p has to live until the classification is done. The
    // box below covers the whole glyph.
    const OcrImageDescriptor image{p.rows.data(), p.bytesPerLine, g.width, g.height, 300};
    KanjiOrientationResult r[4];
    ASSERT_EQ(ClassifyCharacterKanji(&image, KanjiBox{0, 0, static_cast<int16_t>(g.width), static_cast<int16_t>(g.height)}, 0, 7, r), 0);
    EXPECT_EQ(r[k].code, code) << "turn " << k;
    int d[4] = {r[0].bestDistance, r[1].bestDistance, r[2].bestDistance, r[3].bestDistance};
    // min_element gives the first of equal distances; the margin of 1001 checked below rules out a
    // tie for the best.
    EXPECT_EQ(std::min_element(d, d + 4) - d, k) << "turn " << k;
    // Sorting loses which orientation a distance belongs to, so it has to follow the min_element
    // check. Afterwards d[0] is the best distance, d[1] the runner-up and d[3] the worst.
    std::sort(d, d + 4);
    // What the voting asks of a character before it counts.
    EXPECT_LT(d[0], 7500) << "turn " << k;
    EXPECT_GE(d[3], 5000) << "turn " << k;
    EXPECT_GE(d[1] - d[0], 1001) << "turn " << k;
    // Turned at the end of the pass, so that pass k sees the glyph after exactly k quarter turns.
    g = dictgen::TurnClockwise(g);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RenderedKanji, testing::Values(U'永', U'語', U'話', U'あ', U'き', U'ネ', U'Ｒ'));

class RenderedAlnum : public testing::TestWithParam<char32_t> {};

// The two tables run in parallel: the index of a class code gives its base code. Comparing base
// codes lets a glyph match through any class that shares its base. An unknown code gives 0, which
// equals no base the test accepts.
uint16_t AlnumBaseOf(uint16_t code) {
  for (int c = 0; c < kAlnumClassCount; ++c) {
    if (kAlnumClassCodes[c] == code) return kAlnumTemplateBase[c];
  }
  return 0;
}

TEST_P(RenderedAlnum, HalfTurnIsTellable) {
  dictgen::FontFace font(kDejaVu);
  ASSERT_TRUE(font.ok());
  InitAlnumDictionary();
  uint16_t base = 0;
  for (const dictgen::ClassEntry& e : dictgen::AlnumBaseClasses()) {
    if (e.unicode == GetParam()) base = e.code;
  }
  ASSERT_NE(base, 0);
  dictgen::Glyph g = font.Render(GetParam(), {44, 128, 0, 0, 0});
  for (int half = 0; half < 2; ++half) {
    ContourFeatures f;
    ASSERT_TRUE(dictgen::GlyphFeatures(g, &f));
    uint16_t codes[2];
    int32_t distances[2];
    MatchAlnumCharacter(f, codes, distances);
    // Slot 0 has to win for the upright glyph and slot 1 for the glyph after a half turn, so the
    // expected slot is the pass number.
    const int own = half, other = 1 - half;
    EXPECT_EQ(AlnumBaseOf(codes[own]), base) << "half " << half;
    EXPECT_GE(distances[own], 0);
    EXPECT_LE(distances[own], 9999);
    // A negative distance in the other slot passes without a comparison, because as a number it
    // would beat the real distance of the own slot.
    EXPECT_TRUE(distances[other] < 0 || distances[own] < distances[other]) << "half " << half;
    g = dictgen::TurnClockwise(dictgen::TurnClockwise(g));
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RenderedAlnum, testing::Values(U'A', U'k', U'3', U'R', U'e', U'G', U'?'));

}  // namespace
}  // namespace orientocr
