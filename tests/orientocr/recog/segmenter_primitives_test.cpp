/*
 * Checks the bit-level page readers: ink tests on a row or column segment, projections of a
 * rectangle onto one axis, the extraction of runs from a projection, and the bar test. Pixels are
 * set by hand as row, column, and a projection keeps its first position in the highest bit of its
 * first byte. The column readers share a ColumnCache owned by the caller, and ExtractRuns keeps
 * its place in the caller's from variable. The last test expects checked builds to abort when a
 * reader leaves the page.
 */
#include "segmenter_primitives.h"

#include <gtest/gtest.h>

#include "checked_reads.h"
#include "test_page.h"

namespace orientocr {
namespace {

TEST(RowTests, MasksBothEndsOfASegment) {
  TestPage page(40, 3);
  page.Set(1, 2);   // byte 0
  page.Set(1, 13);  // byte 1
  page.Set(1, 30);  // byte 3
  struct Case {
    int x0, x1, ink;
  } cases[] = {{3, 7, 0}, {0, 2, 1}, {2, 2, 1}, {3, 12, 0}, {3, 13, 1}, {14, 29, 0}, {14, 30, 1}, {31, 39, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RowHasInk(page.Descriptor(), c.x0, c.x1, 1) != 0, c.ink != 0) << c.x0 << ".." << c.x1;
    uint8_t out[8] = {};
    EXPECT_EQ(TestRowOrInto(page.Descriptor(), c.x0, c.x1, 1, out), c.ink) << c.x0 << ".." << c.x1;
  }
}

TEST(RowTests, OrRowsIntoProjectsTheRectangle) {
  TestPage page(24, 4);
  page.Set(0, 9);
  page.Set(2, 12);
  page.Set(3, 20);  // below the rectangle
  page.Set(1, 5);   // left of it
  uint8_t out[2] = {};
  OrRowsInto(page.Descriptor(), 8, 15, 0, 3, out);
  // Pixels 9 and 12 are offsets 1 and 4 from column 8, which gives 0x40 | 0x08 = 0x48.
  EXPECT_EQ(out[0], 0x48);
  EXPECT_EQ(out[1], 0);
}

TEST(ColumnTests, CacheAnswersEveryColumnOfTheByte) {
  TestPage page(16, 20);
  page.Set(2, 9);
  page.Set(3, 9);
  page.Set(17, 9);
  page.Set(5, 14);
  ColumnCache cache;
  uint8_t out[4] = {};
  EXPECT_EQ(TestColumnOrInto(page.Descriptor(), 2, 17, 9, out, cache), 1);
  // Bit 0 of the output is row 2, the first row asked for, so row 17 is offset 15: the lowest bit
  // of the second byte.
  EXPECT_EQ(out[0], 0xC0);  // rows 2 and 3
  EXPECT_EQ(out[1], 0x01);  // row 17
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(cache.valid, 1);
  uint8_t none[4] = {};
  // Column 10 shares its byte and its rows with column 9, so the same cache fits; the answer still
  // has to come from the column's own bit.
  EXPECT_EQ(TestColumnOrInto(page.Descriptor(), 2, 17, 10, none, cache), 0);
  EXPECT_EQ(none[0], 0);
  // The rows change from 2-17 to 0-19 and then to 6-19 while the cache stays the same object. Row
  // 5 of column 14 counts in the first call and must be gone in the second.
  EXPECT_NE(ColumnHasInk(page.Descriptor(), 0, 19, 14, cache), 0);
  EXPECT_EQ(ColumnHasInk(page.Descriptor(), 6, 19, 14, cache), 0);
  EXPECT_EQ(ColumnHasInk(page.Descriptor(), 6, 19, 8, cache), 0);

  uint8_t projection[4] = {};
  // Here the positions are rows counted from 0, and a bit is set when any of the columns 8 to 15
  // has ink in that row; row 5 comes from column 14, the others from column 9.
  OrColumnsInto(page.Descriptor(), 0, 19, 8, 8, projection, cache);
  EXPECT_EQ(projection[0], 0x34);  // rows 2, 3, 5
  EXPECT_EQ(projection[2], 0x40);  // row 17
}

TEST(ExtractRunsTest, ContinuesWhereTheLastCallStopped) {
  // Bits 0-1, 4, 8-10, 15 set; origin 100.
  const uint8_t projection[] = {0xC8, 0xE1};
  // Room for two of the four runs, so it takes a second call to get the rest.
  BitRun runs[2];
  int from = 100;
  ASSERT_EQ(ExtractRuns(projection, &from, 115, 100, runs, 2), 2);
  EXPECT_EQ(runs[0].start, 100);
  EXPECT_EQ(runs[0].end, 101);
  EXPECT_EQ(runs[1].start, 104);
  EXPECT_EQ(runs[1].end, 104);
  // One past the end of the last run returned, 104, so the next call does not see that run again.
  EXPECT_EQ(from, 105);
  ASSERT_EQ(ExtractRuns(projection, &from, 115, 100, runs, 2), 2);
  EXPECT_EQ(runs[0].start, 108);
  EXPECT_EQ(runs[0].end, 110);
  EXPECT_EQ(runs[1].start, 115);
  EXPECT_EQ(runs[1].end, 115);
  ASSERT_EQ(ExtractRuns(projection, &from, 115, 100, runs, 2), 0);
  EXPECT_EQ(from, 116);
  // The second call reads the same bytes again, so extraction must not clear the runs it has
  // returned.
  EXPECT_EQ(projection[0], 0xC8);
}

TEST(ExtractRunsTest, RunEndsAtTheRangeLimit) {
  const uint8_t projection[] = {0xFF, 0xFF};
  BitRun runs[4];
  int from = 3;
  ASSERT_EQ(ExtractRuns(projection, &from, 9, 0, runs, 4), 1);
  EXPECT_EQ(runs[0].start, 3);
  EXPECT_EQ(runs[0].end, 9);
  // The run is cut off at 9, but from goes on to 16, past all the ink. A caller therefore cannot
  // take from - 1 as the end of the last run.
  EXPECT_EQ(from, 16);
}

TEST(BarTest, ThinAndSolidRectanglesFail) {
  struct Case {
    const char* name;
    int width, height, middleInk, limit, expected;
  } cases[] = {
      {"too thin", 40, 3, 0, 4, 0},
      {"solid middle row", 40, 10, 40, 4, 0},
      {"exactly 90 percent", 40, 10, 36, 4, 1},
      {"37 of 40", 40, 10, 37, 4, 0},
  };
  for (const Case& c : cases) {
    TestPage page(64, 16);
    int x = 4, y = 2;
    // Only the middle row gets ink, as it alone decides for a wide rectangle: 36 of 40 pixels are
    // 90 percent and still pass, 37 do not. The thin case fails without any ink, since its 3 rows
    // are below the limit of 4.
    for (int i = 0; i < c.middleInk; ++i) page.Set(y + c.height / 2, x + i);
    EXPECT_EQ(PassesBarTest(page.Descriptor(), x, y, c.width, c.height, c.limit), c.expected)
        << c.name;
  }
  // A tall rectangle is tested on its middle column.
  TestPage page(16, 40);
  for (int y = 0; y < 40; ++y) page.Set(y, 5);
  // Ten columns from 0 have their middle at column 5, which is solid; moved one to the right, the
  // middle is the blank column 6.
  EXPECT_EQ(PassesBarTest(page.Descriptor(), 0, 0, 10, 40, 4), 0);
  EXPECT_EQ(PassesBarTest(page.Descriptor(), 1, 0, 10, 40, 4), 1);
}

// Checked builds stop a reader whose box leaves the page's rows or row bytes,
// naming the reader and the box; the page's last row and byte are inside.
TEST(CheckedReadsDeathTest, ReaderOutsideThePageStopsWithItsNameAndBox) {
  if (!layout::kCheckedReads) GTEST_SKIP() << "release builds compile the check out";
  // This style runs the test binary anew for a death check, so the child process goes through the
  // test from its start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestPage page(16, 4);  // 3 bytes a row: 24 columns
  const OcrImageDescriptor im = page.Descriptor();
  ColumnCache cache;
  // Column 23 lies beyond the 16 pixels of the page but within its 3 row bytes, so the check has
  // to let it pass.
  EXPECT_EQ(RowHasInk(im, 0, 23, 3), 0);
  EXPECT_EQ(ColumnHasInk(im, 0, 3, 23, cache), 0);
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer, which is why they declare their caches and
    // output bytes themselves.
    void (*read)(const OcrImageDescriptor&);
    const char* message;
  } cases[] = {
      {"row below the page", [](const OcrImageDescriptor& p) { RowHasInk(p, 0, 7, 4); },
       "RowHasInk reads pixels 0,4-7,4 outside the page of 24 columns and 4 rows"},
      {"row left of the page",
       [](const OcrImageDescriptor& p) {
         uint8_t o[8] = {};
         TestRowOrInto(p, -1, 7, 0, o);
       },
       "TestRowOrInto reads pixels -1,0-7,0 outside"},
      {"column below the page",
       [](const OcrImageDescriptor& p) {
         ColumnCache c;
         ColumnHasInk(p, 0, 4, 3, c);
       },
       "ColumnHasInk reads pixels 0,0-7,4 outside"},
      {"column past the row bytes",
       [](const OcrImageDescriptor& p) {
         ColumnCache c;
         uint8_t o[8] = {};
         // The cache is filled a whole byte at a time, so the message names columns 24 to 31
         // although only column 24 was asked for.
         TestColumnOrInto(p, 0, 3, 24, o, c);
       },
       "FillColumnCache reads pixels 24,0-31,3 outside"},
      {"bar test past the row bytes", [](const OcrImageDescriptor& p) { PassesBarTest(p, 20, 0, 10, 3, 1); },
       "PassesBarTest reads pixels 20,1-29,1 outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.read(im), c.message);
  }
}

}  // namespace
}  // namespace orientocr
