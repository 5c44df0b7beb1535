/*
 * Runs the kanji and the alphanumeric direction cores on rendered and blank pages and checks the
 * status and the angle they return. The cores get their text line through the OneLine callback,
 * which hands out whatever g_line and g_lineResult hold, so a test sets both globals before it
 * calls a core. Status 0 comes with an angle of 0, 90, 180 or 270; the failing cases that pass an
 * angle expect 2, 3 or 5 and OcrAngleUndecided.
 */
#include "recognizer.h"

#include <gtest/gtest.h>

#include "text_line_page.h"

namespace orientocr {
namespace {

// The test's text-line source: the one line of the page being recognized.
TextLineRecord g_line{};
int g_lineResult = 1;
// The result goes back unchanged even when it is zero or negative, which lets a test play an empty
// page or a failed extraction. Only a positive result with room in lines copies g_line out.
int OneLine(const OcrImageDescriptor*, TextLineRecord* lines, int maxLines, int) {
  if (g_lineResult > 0 && maxLines > 0) lines[0] = g_line;
  return g_lineResult;
}

TEST(RecognizerTest, KanjiCoreFindsEveryTurn) {
  for (int pitchMode : {0, 1}) {
    for (int turns = 0; turns < 4; ++turns) {
      RenderedLine r = RenderLine(kGothicFont, U"日本語の文章を読む方向を決める", 44, 6, 0, turns);
      g_line = r.line;
      g_lineResult = 1;
      OcrImageDescriptor image = r.page.Descriptor();
      // No turn gives -1, so a core that returns 0 without storing an angle fails the next check.
      int angle = -1;
      EXPECT_EQ(RecognizeDirectionKanji(&image, &angle, pitchMode, 0, OneLine), 0) << turns;
      EXPECT_EQ(angle, turns * 90) << "pitch mode " << pitchMode;
      // Nothing of the first call is left behind.
      int again = -1;
      EXPECT_EQ(RecognizeDirectionKanji(&image, &again, pitchMode, 0, OneLine), 0);
      EXPECT_EQ(again, angle);
    }
  }
}

TEST(RecognizerTest, AlnumCoreFindsEveryTurn) {
  for (int turns = 0; turns < 4; ++turns) {
    RenderedLine r = RenderLine(kDejaVuFont, U"Reading direction of scanned pages", 40, 3, 0, turns);
    g_line = r.line;
    g_lineResult = 1;
    OcrImageDescriptor image = r.page.Descriptor();
    int angle = -1;
    EXPECT_EQ(RecognizeDirectionAlnum(&image, &angle, 0, OneLine), 0) << turns;
    EXPECT_EQ(angle, turns * 90);
  }
}

TEST(RecognizerTest, BadDescriptorsAndMissingLines) {
  TestPage page(200, 100);
  OcrImageDescriptor good = page.Descriptor();
  OcrImageDescriptor wide = good;
  // One pixel more than the bytes of a row can hold.
  wide.width = wide.bytesPerLine * 8 + 1;
  OcrImageDescriptor noData = good;
  noData.data = nullptr;
  OcrImageDescriptor tall = good;
  tall.height = 32768;
  struct Case {
    const char* name;
    const OcrImageDescriptor* image;
    int lineResult;
    int kanji, alnum;
  } cases[] = {
      {"width past the row", &wide, 1, 3, 3},
      {"no data", &noData, 1, 3, 3},
      {"null descriptor", nullptr, 1, 3, 3},
      {"too high", &tall, 1, 3, 3},
      {"no lines", &good, 0, 5, 5},
      {"extraction failed", &good, -3, 2, 5},  // the alphanumeric core votes no line
      {"extraction failed, bad descriptor", &wide, -1, 2, 3},
  };
  for (const Case& c : cases) {
    g_line = TextLineRecord{0x80000, 0, 0, 100, 50, 1, 4, 20};
    g_lineResult = c.lineResult;
    // Starts at 0, the answer for an upright page, so the check shows that the core itself
    // overwrites it on failure.
    int angle = 0;
    EXPECT_EQ(RecognizeDirectionKanji(c.image, &angle, 1, 0, OneLine), c.kanji) << c.name;
    EXPECT_EQ(angle, OcrAngleUndecided) << c.name;
    angle = 0;
    EXPECT_EQ(RecognizeDirectionAlnum(c.image, &angle, 0, OneLine), c.alnum) << c.name;
    EXPECT_EQ(angle, OcrAngleUndecided) << c.name;
  }
  // g_lineResult is still -1 from the last case, so the 3 shows that a null angle outranks the
  // failed extraction, which alone gives 2.
  EXPECT_EQ(RecognizeDirectionKanji(&good, nullptr, 1, 0, OneLine), 3);
}

TEST(RecognizerTest, BlankLineIsUndecided) {
  TestPage page(400, 100);
  OcrImageDescriptor image = page.Descriptor();
  // The line exists but its box holds no ink; the result is the same 5 as for a page without
  // lines.
  g_line = TextLineRecord{0x80000, 10, 10, 300, 60, 1, 4, 20};
  g_lineResult = 1;
  int angle = 0;
  EXPECT_EQ(RecognizeDirectionKanji(&image, &angle, 0, 0, OneLine), 5);
  EXPECT_EQ(angle, OcrAngleUndecided);
  EXPECT_EQ(RecognizeDirectionAlnum(&image, &angle, 0, OneLine), 5);
  EXPECT_EQ(angle, OcrAngleUndecided);
}

}  // namespace
}  // namespace orientocr
