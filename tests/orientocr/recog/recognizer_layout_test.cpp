// The recognition cores over the layout engine's text lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer.h"
#include "text_lines.h"
#include "text_line_page.h"

namespace orientocr {
namespace {

// A page of a few rendered lines of text.
TestPage TextPage(const std::string& font, const std::u32string& text, int size, int lines) {
  RenderedLine one = RenderLine(font, text, size, 6, 0, 0);
  TestPage page(one.page.width + 200, (size * 2) * lines + 400);
  for (int l = 0; l < lines; ++l) {
    for (int y = 0; y < one.page.height; ++y) {
      for (int x = 0; x < one.page.width; ++x) {
        if (one.page.Get(y, x)) page.Set(200 + l * size * 2 + y, 100 + x);
      }
    }
  }
  return page;
}

TEST(RecognizerLayoutTest, KanjiPageInEveryTurn) {
  TestPage page = TextPage(kGothicFont, U"日本語の文章を読む方向を決める", 44, 4);
  for (int turns = 0; turns < 4; ++turns) {
    OcrImageDescriptor image = page.Descriptor();
    int angle = -1;
    EXPECT_EQ(RecognizeDirectionKanji(&image, &angle, 1, 0, ExtractTextLines), 0) << turns;
    EXPECT_EQ(angle, turns * 90) << turns;
    page = page.TurnedClockwise();
  }
}

TEST(RecognizerLayoutTest, AlnumPage) {
  TestPage page = TextPage(kDejaVuFont, U"Reading direction of scanned pages", 40, 4);
  OcrImageDescriptor image = page.Descriptor();
  int angle = -1;
  EXPECT_EQ(RecognizeDirectionAlnum(&image, &angle, 0, ExtractTextLines), 0);
  EXPECT_EQ(angle, 0);
}

TEST(RecognizerLayoutTest, RefusedAndEmptyPages) {
  TestPage page(800, 600);
  OcrImageDescriptor blank = page.Descriptor();
  int angle = 0;
  EXPECT_EQ(RecognizeDirectionKanji(&blank, &angle, 1, 0, ExtractTextLines), 5);
  EXPECT_EQ(angle, OcrAngleUndecided);
  EXPECT_EQ(RecognizeDirectionAlnum(&blank, &angle, 0, ExtractTextLines), 5);
  EXPECT_EQ(angle, OcrAngleUndecided);
  // A row narrower than the width: the engine refuses the page rectangle,
  // the alphanumeric core's set-up refuses the descriptor.
  OcrImageDescriptor wide = blank;
  wide.width = wide.bytesPerLine * 8 + 1;
  EXPECT_EQ(RecognizeDirectionKanji(&wide, &angle, 1, 0, ExtractTextLines), 2);
  EXPECT_EQ(angle, OcrAngleUndecided);
  EXPECT_EQ(RecognizeDirectionAlnum(&wide, &angle, 0, ExtractTextLines), 3);
  EXPECT_EQ(angle, OcrAngleUndecided);
  EXPECT_EQ(RecognizeDirectionKanji(nullptr, &angle, 1, 0, ExtractTextLines), 2);
  EXPECT_EQ(RecognizeDirectionAlnum(nullptr, &angle, 0, ExtractTextLines), 3);
  EXPECT_EQ(angle, OcrAngleUndecided);
}

// On a plain column the layout joins the lines into one text block; the
// block is the record, and its lines are its segments (the segmenter's
// line scanners take them apart again, top to bottom).
TEST(RecognizerLayoutTest, PlainColumnIsOneRecordWithItsLinesAsSegments) {
  struct Case {
    std::string font;
    std::u32string text;
  };
  const Case cases[] = {
      {kDejaVuFont, U"The quick brown fox jumps over the lazy dog"},
      {kGothicFont, U"日本語の文章を読む方向を決める"},
  };
  for (const Case& k : cases) {
    TestPage page = TextPage(k.font, k.text, 40, 6);
    OcrImageDescriptor image = page.Descriptor();
    std::vector<TextLineRecord> lines(100);
    ASSERT_EQ(ExtractTextLines(&image, lines.data(), 100, 0), 1);
    EXPECT_EQ(lines[0].segmentCount, 6);
    EXPECT_EQ(lines[0].flags & 0x800u, 0u);
    EXPECT_GT(lines[0].height, 5 * 80);  // all six rows, 80 pixels apart
  }
}

}  // namespace
}  // namespace orientocr
