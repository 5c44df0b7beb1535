/*
 * Checks the kanji classifier at three levels: whole calls on drawn pages, the separate matching
 * stages on a four-class dictionary, and the layout of the dictionary's own tables. The feature
 * buffer and the dictionary header are global state reached through free functions, so the fixture
 * allocates before a test, then restores the header and frees the buffers after it. Whole calls go
 * from an image and a box to four results, one per orientation. The stage tests write the feature
 * buffer directly, then project, build the signature, select and match, in that order.
 */
#include "kanji_classifier.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_page.h"

namespace orientocr {
namespace {

class KanjiClassifier : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AllocKanjiClassifier(), 0); }
  // Tests zero the header's class count or point it at fixture members. SetUp only allocates, so
  // without this reset the next test would start from those changes.
  void TearDown() override {
    ResetKanjiDictionary();
    FreeKanjiClassifier();
  }
};

TEST_F(KanjiClassifier, BoxLimits) {
  TestPage page(300, 300);
  page.FillRect(20, 20, 200, 30);
  page.FillRect(20, 20, 30, 200);
  const OcrImageDescriptor image = page.Descriptor();
  struct Case {
    int16_t left, top, width, height;
    int expected;
  };
  // The largest accepted side is 266. The lower limit looks at both sides together: 4 by 4 is
  // refused, yet 4 by 5 and 5 by 4 pass. A box leaving the page shares the code for too small, as
  // with 250 + 60 = 310 on a page 300 wide.
  const Case cases[] = {
      {0, 0, 266, 266, 0},        {0, 0, 267, 10, KanjiBoxTooLarge}, {0, 0, 10, 267, KanjiBoxTooLarge},
      {20, 20, 4, 4, KanjiBoxTooSmall}, {20, 20, 4, 5, 0},           {20, 20, 5, 4, 0},
      {20, 20, 0, 10, KanjiBoxTooSmall}, {20, 20, 10, -1, KanjiBoxTooSmall},
      // Boxes reaching outside the page are refused, not read.
      {-1, 20, 10, 10, KanjiBoxTooSmall}, {250, 20, 60, 10, KanjiBoxTooSmall}, {20, 295, 10, 10, KanjiBoxTooSmall},
  };
  for (const Case& c : cases) {
    KanjiOrientationResult r[4];
    EXPECT_EQ(ClassifyCharacterKanji(&image, KanjiBox{c.left, c.top, c.width, c.height}, 0, 7, r), c.expected)
        << c.left << "," << c.top << " " << c.width << "x" << c.height;
  }
}

// In mode 3 the third argument picks the orientations to match: 0 gives results 0 and 2, while 1
// gives result 1 and skips 0 and 2. Skipped orientations still get a result, with 0x7FFF as the
// distance, so a caller can read all four entries.
TEST_F(KanjiClassifier, ModeChecksAndSkippedOrientations) {
  TestPage page(40, 40);
  page.FillRect(5, 5, 30, 4);
  page.FillRect(5, 18, 30, 4);
  const OcrImageDescriptor image = page.Descriptor();
  const KanjiBox box{0, 0, 40, 40};
  KanjiOrientationResult r[4];
  EXPECT_EQ(ClassifyCharacterKanji(&image, box, 0, 0x08, r), KanjiBadMode);
  EXPECT_EQ(ClassifyCharacterKanji(&image, box, 0, 0x107, r), KanjiBadMode);
  ASSERT_EQ(ClassifyCharacterKanji(&image, box, 0, 3, r), 0);
  for (int k : {1, 3}) {
    EXPECT_EQ(r[k].bestDistance, 0x7FFF);
    EXPECT_EQ(r[k].margin, 0);
    EXPECT_EQ(r[k].code, 0);
    EXPECT_EQ(r[k].candidateCount, 0);
  }
  // Mode 3 picks from the 122 numeric, symbol and Latin classes.
  EXPECT_EQ(r[0].candidateCount, 122);
  EXPECT_EQ(r[2].candidateCount, 122);
  ASSERT_EQ(ClassifyCharacterKanji(&image, box, 1, 3, r), 0);
  EXPECT_EQ(r[0].bestDistance, 0x7FFF);
  EXPECT_EQ(r[2].bestDistance, 0x7FFF);
  EXPECT_EQ(r[1].candidateCount, 122);
  // Mode 3 with 0x80 is not exactly 3: all four orientations are matched.
  ASSERT_EQ(ClassifyCharacterKanji(&image, box, 0, 0x83, r), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k].candidateCount, 122);
}

TEST_F(KanjiClassifier, NeedsClassesAndBuffers) {
  TestPage page(20, 20);
  page.FillRect(2, 2, 16, 16);
  const OcrImageDescriptor image = page.Descriptor();
  KanjiOrientationResult r[4];
  KanjiDictionaryHeader()->baseClassCount = 0;
  EXPECT_EQ(ClassifyCharacterKanji(&image, KanjiBox{0, 0, 20, 20}, 0, 7, r), KanjiNoClasses);
  ResetKanjiDictionary();
  EXPECT_EQ(AllocKanjiClassifier(), 0);  // already held
  // One free is enough after two allocations: holding the buffers is not counted, and the feature
  // buffer is gone at once.
  EXPECT_EQ(FreeKanjiClassifier(), 0);
  EXPECT_EQ(KanjiFeatureBuffer(), nullptr);
  EXPECT_EQ(ClassifyCharacterKanji(&image, KanjiBox{0, 0, 20, 20}, 0, 7, r), KanjiNoMemory);
  ASSERT_EQ(AllocKanjiClassifier(), 0);
  EXPECT_EQ(ClassifyCharacterKanji(&image, KanjiBox{0, 0, 20, 20}, 0, 7, r), 0);
}

TEST_F(KanjiClassifier, FeatureStepMatchesTheSharedExtraction) {
  const TestPage page = DrawBlob(37, 29, 11);
  EXPECT_EQ(ExtractKanjiFeatures(page.rows.data(), page.bytesPerLine, page.height, 0, 0), KanjiBadWidth);
  EXPECT_EQ(ExtractKanjiFeatures(page.rows.data(), page.bytesPerLine, 0, 0, 2), KanjiBadWidth);
  ASSERT_EQ(ExtractKanjiFeatures(page.rows.data(), page.bytesPerLine, page.height, 0, page.width), 0);
  ContourFeatures shared{};
  ASSERT_EQ(ExtractAlnumFeatures(page.rows.data(), page.bytesPerLine, page.height, 0, page.width, &shared), 0);
  // Compares whole structs byte for byte, so both extractions must agree in every field, not just
  // in the values used for matching.
  EXPECT_EQ(std::memcmp(KanjiFeatureBuffer(), &shared, sizeof shared), 0);
  // Kept as a copy because the rotation works on the buffer itself. Four quarter turns must
  // restore it exactly, so a turn may not round or drop anything.
  ContourFeatures before = *KanjiFeatureBuffer();
  for (int i = 0; i < 4; ++i) RotateKanjiFeatures();
  EXPECT_EQ(std::memcmp(KanjiFeatureBuffer(), &before, sizeof before), 0);
}

// A hand-made dictionary of four classes; the projection copies feature i
// into q[i].
class TinyKanjiDictionary : public KanjiClassifier {
 protected:
  // The header ends up pointing into this fixture object. The inherited TearDown resets it while
  // the object still exists, so no later test sees dangling pointers.
  void SetUp() override {
    KanjiClassifier::SetUp();
    std::memset(matrix_, 0, sizeof matrix_);
    // 4096 acts as one in the projection's fixed-point scale: a feature of 1000 comes out as 1000
    // and meets template 0 at distance 0.
    for (int i = 0; i < 24; ++i) matrix_[i][i] = 4096;
    KanjiDictionary* d = KanjiDictionaryHeader();
    d->baseClassCount = d->classCount = 4;
    d->projection = matrix_;
    d->mean = mean_;
    d->templates = templates_;
    d->signatureMasks = masks_;
    d->classCodes = codes_;
  }

  // Runs the stages without an image. They pass data through global state, so the order matters,
  // and masks or templates changed between calls take effect on the next one. Only one result is
  // written.
  void Match(int16_t q0, KanjiOrientationResult* r) {
    std::memset(KanjiFeatureBuffer(), 0, sizeof(ContourFeatures));
    KanjiFeatureBuffer()->value[0] = q0;
    ProjectKanjiFeatures();
    MakeKanjiSignature();
    SelectKanjiCandidates(7);
    MatchKanjiCandidates(r);
  }

  int16_t matrix_[24][64];
  int16_t mean_[24] = {};
  // Only the first value differs from zero, so the distance to a class is simply |q0 - first
  // value|.
  int16_t templates_[4][24] = {{1000}, {1500}, {3000}, {-2000}};
  // A zero mask lets its class through; the tests set all bits to take a class out.
  uint32_t masks_[4] = {};
  const uint16_t codes_[4] = {0x2122, 0x3021, 0x3022, 0x3023};
};

TEST_F(TinyKanjiDictionary, DistancesAndMargins) {
  KanjiOrientationResult r;
  Match(1000, &r);  // equal to class 0
  EXPECT_EQ(r.bestDistance, 0);
  // Class 1 is 500 away, but a best distance of 0 cannot be a divisor, so the margin is set to 0.
  EXPECT_EQ(r.margin, 0);
  EXPECT_EQ(r.code, 0x2122);
  EXPECT_EQ(r.candidateCount, 4);

  Match(1100, &r);  // 100 from class 0, 400 from class 1
  EXPECT_EQ(r.bestDistance, 100);
  // The gap to the second best, in 1024ths of the best distance: 300 * 1024 / 100 = 3072.
  EXPECT_EQ(r.margin, (400 - 100) * 1024 / 100);
  EXPECT_EQ(r.code, 0x2122);

  Match(1250, &r);  // a tie at 250: the first candidate keeps it
  EXPECT_EQ(r.bestDistance, 250);
  EXPECT_EQ(r.margin, 0);
  EXPECT_EQ(r.code, 0x2122);

  // One candidate: the second-best distance is the best one.
  masks_[0] = masks_[2] = masks_[3] = 0xFFFFFFFF;
  // Class 0 would be nearer at 100, but its mask removes it, which leaves class 1 at 400.
  Match(1100, &r);
  EXPECT_EQ(r.candidateCount, 1);
  EXPECT_EQ(r.bestDistance, 400);
  EXPECT_EQ(r.margin, 0);
  EXPECT_EQ(r.code, 0x3021);

  // No candidate: class 0's code with the starting distance.
  masks_[1] = 0xFFFFFFFF;
  Match(1100, &r);
  EXPECT_EQ(r.candidateCount, 0);
  // Differs from the 0x7FFF of a skipped orientation, so the two cases can be told apart.
  EXPECT_EQ(r.bestDistance, 0x0FFFFFFF);
  EXPECT_EQ(r.margin, 0);
  EXPECT_EQ(r.code, 0x2122);
}

TEST_F(TinyKanjiDictionary, MarginOfSmallAndLargeGaps) {
  KanjiOrientationResult r;
  Match(999, &r);  // 1, 501, 2001, 2999
  EXPECT_EQ(r.bestDistance, 1);
  EXPECT_EQ(r.margin, 500 * 1024);
  // A second best 785409 away: the product passes 2^31 before the division
  // only in unsigned arithmetic, and the margin stays exact.
  for (int i = 0; i < 24; ++i) templates_[1][i] = 32767;
  // Class 2 is 2001 away and would otherwise be second best. Class 1 is now at 31768 + 23 * 32767
  // = 785409.
  masks_[2] = masks_[3] = 0xFFFFFFFF;
  Match(999, &r);
  EXPECT_EQ(r.bestDistance, 1);
  EXPECT_EQ(r.margin, 785408 * 1024);
}

// Codes up to 0x2220 count from 0x2122, later ones from 0x21C4. That closes the gap between rows:
// 0x217E gives 92 and 0x2221 gives 93. Codes outside the range give -1.
TEST(KanjiExtensionCategory, IndexOfCodes) {
  EXPECT_EQ(KanjiExtensionCategoryIndex(0x2122), 0);
  EXPECT_EQ(KanjiExtensionCategoryIndex(0x2220), 254);
  EXPECT_EQ(KanjiExtensionCategoryIndex(0x2221), 0x2221 - 0x21C4);
  EXPECT_EQ(KanjiExtensionCategoryIndex(0x2121), -1);
  EXPECT_EQ(KanjiExtensionCategoryIndex(0x7426), -1);
}

TEST(KanjiDictionary, ShippedTablesKeepTheirLayout) {
  ResetKanjiDictionary();
  const KanjiDictionary* d = KanjiDictionaryHeader();
  EXPECT_STREQ(d->name, "ORVOCR BASE INTEL_DIC v3");
  EXPECT_EQ(d->version, 1);
  EXPECT_EQ(d->baseClassCount, 3970);
  EXPECT_EQ(d->classCount, 3970);
  EXPECT_EQ(d->classCodes[0], 0x2122);
  EXPECT_EQ(d->classCodes[1], 0x2123);
  EXPECT_EQ(d->classCodes[2], 0x2124);
  EXPECT_EQ(d->classCodes[3969], 0x7426);
  EXPECT_EQ(d->classCodes[225], 0x2379);
  for (int c = 1; c < 3970; ++c) ASSERT_LT(d->classCodes[c - 1], d->classCodes[c]) << c;
  // Row boundaries of the class order.
  const struct {
    int first, last, row;
  } ranges[] = {{0, 87, 0x21}, {88, 152, 0x22}, {153, 229, 0x23}, {230, 302, 0x24}, {303, 376, 0x25},
                {377, 423, 0x26}, {424, 461, 0x27}};
  // Since the codes rise strictly, checking both ends of a range proves the row of every class
  // between them.
  for (const auto& r : ranges) {
    EXPECT_EQ(d->classCodes[r.first] >> 8, r.row);
    EXPECT_EQ(d->classCodes[r.last] >> 8, r.row);
  }
  EXPECT_EQ(d->classCodes[462], 0x3021);
  EXPECT_EQ(d->classCodes[3426], 0x4F53);
  EXPECT_GE(d->classCodes[3427] >> 8, 0x50);
  // The codes the voting names are there.
  for (uint16_t code : {0x213F, 0x2140, 0x217C, 0x254E, 0x213C, 0x213D, 0x213E, 0x2143, 0x215D, 0x225A}) {
    bool found = false;
    for (int c = 0; c < 3970; ++c) found = found || d->classCodes[c] == code;
    EXPECT_TRUE(found) << std::hex << code;
  }
  // Entry 0 of the category table belongs to class 2. The two counts add up to 25 + 97 = 122, the
  // candidate count expected in mode 3.
  int numeric = 0, other = 0;
  for (int c = 2; c <= 225; ++c) {
    numeric += d->category[c - 2] == 1;
    other += d->category[c - 2] == 2;
  }
  EXPECT_EQ(numeric, 25);
  EXPECT_EQ(other, 97);
}

}  // namespace
}  // namespace orientocr

namespace orientocr {
namespace {

TEST_F(KanjiClassifier, BoxesOfEveryShapeStayInsideTheBuffers) {
  // Flat, tall and tiny boxes at the page's edges, up to the largest side;
  // run under the address sanitizer this catches any read past a grid.
  TestPage page(300, 280);
  for (int y = 0; y < page.height; y += 3) page.FillRect(y, 0, 1, page.width);
  for (int x = 0; x < page.width; x += 5) page.FillRect(0, x, page.height, 1);
  const OcrImageDescriptor image = page.Descriptor();
  const int sides[] = {1, 2, 3, 4, 5, 6, 7, 13, 40, 100, 265, 266};
  int classified = 0;
  for (int w : sides) {
    for (int h : sides) {
      for (int corner = 0; corner < 2; ++corner) {
        // The second corner sets the box flush with the page's right and bottom edges, for example
        // left = 300 - 266 = 34.
        const int16_t left = static_cast<int16_t>(corner ? page.width - w : 0);
        const int16_t top = static_cast<int16_t>(corner ? page.height - h : 0);
        KanjiOrientationResult r[4];
        const int e = ClassifyCharacterKanji(&image, KanjiBox{left, top, static_cast<int16_t>(w), static_cast<int16_t>(h)}, corner, 7, r);
        EXPECT_TRUE(e == 0 || e == KanjiBoxTooSmall) << w << "x" << h;
        classified += e == 0;
      }
    }
  }
  // Of 12 * 12 * 2 = 288 calls more than 200 must classify, so refusing most boxes cannot pass the
  // test.
  EXPECT_GT(classified, 200);
}

}  // namespace
}  // namespace orientocr
