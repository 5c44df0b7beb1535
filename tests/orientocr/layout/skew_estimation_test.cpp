/*
 * Checks skew estimates, in hundredths of a degree and positive for baselines rising to the right,
 * on lines made of bare component boxes. TurnedLine and VerticalLine place components along a
 * known slope, using NewSegment and AddComponent to link them and keep the boxes current.
 * EstimateSkew is then run on a whole region, SkewOfHorizontalLines on a list of lines and
 * LeastSquaresSlope on plain arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layout_test_kit.h"
#include "skew_estimation.h"

using namespace layouttest;

namespace {

class SkewTest : public ArenaFixture {};

LineSegment* NewSegment(AreaRecord* line) {
  // Zeroed memory leaves first and last null, which is how AddComponent recognises an empty
  // segment.
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  s->area = line;
  s->prev = line->lastSegment;
  if (line->lastSegment) line->lastSegment->next = s;
  else line->firstSegment = s;
  line->lastSegment = s;
  return s;
}

void AddComponent(LineSegment* s, ComponentNode* c) {
  if (s->last) {
    s->last->next = c;
    c->prev = s->last;
  } else {
    s->first = c;
    // The first component has to seed the box: with the zeroed values, top and left would stay 0
    // whatever was added.
    s->top = c->top;
    s->bottom = c->bottom;
    s->left = c->left;
    s->right = c->right;
  }
  s->last = c;
  if (c->top < s->top) s->top = c->top;
  if (c->bottom > s->bottom) s->bottom = c->bottom;
  if (c->left < s->left) s->left = c->left;
  if (c->right > s->right) s->right = c->right;
  s->width = static_cast<int16_t>(s->right - s->left + 1);
  s->height = static_cast<int16_t>(s->bottom - s->top + 1);
}

// A horizontal line of n characters (w wide, pitch p) whose baseline is
// the page's level baseline turned by `degrees` counterclockwise.
AreaRecord* TurnedLine(AreaRecord* region, int n, int w, int p, double degrees, int x0 = 20, int y0 = 300) {
  AreaRecord* line = AppendChildArea(region);
  line->direction = kDirectionHorizontal;
  LineSegment* s = NewSegment(line);
  const double t = std::tan(degrees * M_PI / 180.0);
  for (int i = 0; i < n; ++i) {
    const int left = x0 + i * p;
    // Rows grow downwards, so a rising baseline is subtracted. At 1 degree the sixteenth
    // character, at column 260, is raised by 260 x 0.01746 = 4.5, rounded to 5 rows.
    const int bottom = y0 - static_cast<int>(std::lround(left * t));
    AddComponent(s, MakeNode(left, bottom - 10, left + w - 1, bottom));
  }
  line->left = s->left;
  line->right = s->right;
  line->top = s->top;
  line->bottom = s->bottom;
  line->width = s->width;
  line->height = s->height;
  return line;
}

AreaRecord* VerticalLine(AreaRecord* region, int n, int h, int p, int x0, int y0, int dxPerComponent) {
  AreaRecord* line = AppendChildArea(region);
  line->direction = kDirectionVertical;
  LineSegment* s = NewSegment(line);
  for (int i = 0; i < n; ++i) {
    const int top = y0 + i * p;
    const int left = x0 + i * dxPerComponent;
    AddComponent(s, MakeNode(left, top, left + 10, top + h - 1));
  }
  line->width = s->width;
  line->height = s->height;
  return line;
}

TEST_F(SkewTest, LevelLineHasNoSkewAndRisingLineIsPositive) {
  const int16_t xs[] = {0, 10, 20, 30, 40};
  // Points are read from index 1, so the 0 in front is a filler. If it were fitted, the slope
  // could not be 0.
  const int16_t level[] = {0, 50, 50, 50, 50};
  float slope = 1;
  LeastSquaresSlope(xs, level, 4, &slope, 0);
  EXPECT_EQ(slope, 0.0f);

  for (double degrees : {0.0, 1.0, 2.0, -3.0}) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    TurnedLine(region, 16, 12, 16, degrees);
    int16_t count = 0;
    const int16_t skew = EstimateSkew(region, &count);
    EXPECT_EQ(count, 1);
    // The tolerance of 0.08 degree absorbs the rounding of baselines to whole pixels.
    EXPECT_NEAR(skew, degrees * 100, 8) << degrees;
  }
}

TEST_F(SkewTest, NoLinesOrOnlyUndecidedLinesGiveNoEstimate) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  int16_t count = 7;
  EXPECT_EQ(EstimateSkew(region, &count), kNoSkewEstimate);
  // The count is overwritten even when there is no estimate, so the 7 must not survive.
  EXPECT_EQ(count, 0);
  AreaRecord* line = TurnedLine(region, 10, 12, 16, 1.0);
  line->direction = kDirectionUndetermined;
  EXPECT_EQ(EstimateSkew(region, &count), kNoSkewEstimate);
  EXPECT_EQ(count, 0);

  int32_t sum = 0;
  int16_t n = 5;
  // A line without segments reports the no-estimate value in the sum, with a count of 0.
  AreaRecord* empty = AppendChildArea(region);
  SkewOfHorizontalLines(empty, &sum, &n);
  EXPECT_EQ(sum, kNoSkewEstimate);
  EXPECT_EQ(n, 0);
}

TEST_F(SkewTest, ShortSegmentsCountOnlyWhenLongEnough) {
  // L1 is 100 at 100 dpi.
  struct Case {
    int n, pitch;
    int expected;
  } cases[] = {{6, 10, 0}, {6, 20, 1}, {7, 10, 1}};
  for (const auto& c : cases) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    AreaRecord* line = TurnedLine(region, c.n, 8, c.pitch, 0.0);
    int32_t sum = -1;
    int16_t count = -1;
    SkewOfHorizontalLines(line, &sum, &count);
    // Six characters at pitch 10 span 5 x 10 + 8 = 58 pixels, under 100, and are skipped; at pitch
    // 20 they span 108 and count. Seven count although they span just 68.
    EXPECT_EQ(count, c.expected) << c.n << " " << c.pitch;
  }
}

TEST_F(SkewTest, OnlySixteenComponentsOfASegmentAreFitted) {
  // Level for 16 characters, then a steep fall that must not be seen.
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  AreaRecord* line = TurnedLine(region, 16, 12, 16, 0.0);
  for (int i = 0; i < 6; ++i) AddComponent(line->lastSegment, MakeNode(300 + i * 16, 340 + 20 * i, 311 + i * 16, 350 + 20 * i));
  int32_t sum = -1;
  int16_t count = 0;
  SkewOfHorizontalLines(line, &sum, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sum, 0);
}

TEST_F(SkewTest, TwentyLinesPerAxisFromTheLongestDown) {
  AreaRecord* region = MakeArea(0, 0, 2999, 2999);
  // 20 long level lines and 5 short turned ones that must be ignored.
  for (int i = 0; i < 20; ++i) TurnedLine(region, 16, 12, 16, 0.0, 20, 100 + 20 * i);
  // Eight characters would be enough to be measured, so it is the limit of twenty lines that
  // leaves these out. They span 124 pixels against 252 for the level lines.
  for (int i = 0; i < 5; ++i) TurnedLine(region, 8, 12, 16, 5.0, 20, 600 + 20 * i);
  int16_t count = 0;
  EXPECT_EQ(EstimateSkew(region, &count), 0);
  EXPECT_EQ(count, 20);
}

TEST_F(SkewTest, VerticalLinesUseTheLeftEdgesTopDown) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  // Straight down: no skew. Drifting right while going down: the page is
  // turned counterclockwise, as for a baseline rising to the right.
  VerticalLine(region, 8, 12, 14, 500, 20, 0);
  int16_t count = 0;
  EXPECT_EQ(EstimateSkew(region, &count), 0);
  EXPECT_EQ(count, 1);

  AreaRecord* region2 = MakeArea(0, 0, 999, 999);
  VerticalLine(region2, 8, 12, 14, 500, 20, 1);
  const int16_t skew = EstimateSkew(region2, &count);
  // One column per 14 rows is about 4.09 degrees, or 409 in hundredths; multiplying radians by
  // 18000 / pi converts directly to that unit.
  const double expected = std::atan(1.0 / 14.0) * 18000.0 / M_PI;
  EXPECT_NEAR(skew, expected, 40);

  // Fewer than 7 components and shorter than the resolution: skipped.
  AreaRecord* region3 = MakeArea(0, 0, 999, 999);
  // Six components span 5 x 14 + 12 = 82 rows, below the 100 of the resolution.
  VerticalLine(region3, 6, 12, 14, 500, 20, 0);
  EXPECT_EQ(EstimateSkew(region3, &count), kNoSkewEstimate);
}

}  // namespace
