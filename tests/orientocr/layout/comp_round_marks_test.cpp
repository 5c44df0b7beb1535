/*
 * Draws rings of known radius and checks that round mark detection accepts only a middle range of
 * sizes, then reads back centre and radius from the marked children.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "canvas.h"
#include "round_marks.h"

using namespace layouttest;

namespace {

class RoundMarkSizes : public TracingFixture {};

Canvas RingAt(int c, double r) {
  Canvas page(2 * c + 1, 2 * c + 1);
  for (int y = 0; y <= 2 * c; ++y)
    for (int x = 0; x <= 2 * c; ++x) {
      // Ink is any pixel within 1 of the ideal circle, which gives a stroke about two pixels
      // thick.
      const double d = std::hypot(x - c, y - c);
      if (d >= r - 1.0 && d <= r + 1.0) page.Fill(x, y, x, y);
    }
  return page;
}

TEST_F(RoundMarkSizes, RadiusMustLieStrictlyBetweenTheLimits) {
  struct Case {
    double radius;
    bool found;
  } cases[] = {{6.5, false}, {12, true}, {40, true}, {76, false}};
  for (const Case& k : cases) {
    // The centre grows with the radius to leave a white margin: radius 40 gives c = 52 and a page
    // 105 pixels wide.
    const int c = static_cast<int>(k.radius) + 12;
    Load(RingAt(c, k.radius).Page());
    ComponentNode* page = LabelPage().page;
    DetectRoundMarks(page, image, W, H, 1);
    std::vector<ComponentNode*> marks;
    for (ComponentNode* n : ChildrenOf(page))
      if (n->flags & kNodeRoundMark) marks.push_back(n);
    EXPECT_EQ(!marks.empty(), k.found) << k.radius;
    if (k.found && !marks.empty()) {
      EXPECT_NEAR(marks[0]->passMark, k.radius, 2.5) << k.radius;
      // On a round mark startX holds the centre column, here c shifted by the image margin of 2.
      EXPECT_NEAR(marks[0]->startX, c + 2, 2) << k.radius;
    }
  }
}

TEST_F(RoundMarkSizes, ReductionFactorScalesTheRadius) {
  Load(RingAt(30, 15).Page());
  ComponentNode* page = LabelPage().page;
  DetectRoundMarks(page, image, W, H, 4);
  std::vector<ComponentNode*> marks;
  for (ComponentNode* n : ChildrenOf(page))
    if (n->flags & kNodeRoundMark) marks.push_back(n);
  ASSERT_FALSE(marks.empty());
  // With a factor of 4 the drawn radius 15 is reported near 62; the unscaled 15 would fall far
  // outside the tolerance of 8.
  EXPECT_NEAR(marks[0]->passMark, 15 * 4 + 2, 8);
}

}  // namespace
