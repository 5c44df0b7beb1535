/*
 * Draws rings of ink, labels the page into components and checks which rings DetectRoundMarks
 * turns into children flagged kNodeRoundMark. The image must be loaded before labelling, and the
 * page labelled before detection. ClusterPoints is tested on its own with bare coordinates.
 */
#include "round_marks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "canvas.h"
#include "component_tree.h"

using namespace layouttest;

namespace {

class RoundMarksTest : public TracingFixture {};

Canvas Ring(int cx, int cy, double r) {
  Canvas c(cx + static_cast<int>(r) + 20, cy + static_cast<int>(r) + 20);
  for (int y = 0; y < static_cast<int>(c.art.size()); ++y)
    for (int x = 0; x < static_cast<int>(c.art[0].size()); ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // The stroke covers distances r - 1 to r + 1 from the centre, so a radius of 15 inks 14 to
      // 16.
      if (d >= r - 1.0 && d <= r + 1.0) c.Fill(x, y, x, y);
    }
  return c;
}

std::vector<ComponentNode*> Marks(const ComponentNode* page) {
  std::vector<ComponentNode*> v;
  for (ComponentNode* c : ChildrenOf(page))
    if (c->flags & kNodeRoundMark) v.push_back(c);
  return v;
}

TEST_F(RoundMarksTest, CircleOfFifteenPixelsIsFound) {
  Load(Ring(40, 40, 15).Page());
  ComponentNode* page = LabelPage().page;
  DetectRoundMarks(page, image, W, H, 1);
  auto marks = Marks(page);
  ASSERT_GE(marks.size(), 1u);
  EXPECT_NEAR(marks[0]->passMark, 15, 2);
  EXPECT_NEAR(marks[0]->startX, 42, 2);  // the page keeps a 2-pixel margin
  EXPECT_NEAR(marks[0]->startY, 42, 2);
  EXPECT_GE(marks[0]->listIndex, 100);
  ExpectChildListSorted(page);  // marks are inserted in order
}

TEST_F(RoundMarksTest, SmallCircleIsRejected) {
  Load(Ring(30, 30, 6).Page());
  ComponentNode* page = LabelPage().page;
  DetectRoundMarks(page, image, W, H, 1);
  EXPECT_TRUE(Marks(page).empty());
}

TEST_F(RoundMarksTest, TreeBuilderLooksForMarksOnlyWithTheOption) {
  Load(Ring(60, 60, 20).Page());
  ComponentNode* page = BuildComponentTree(image, W, H);
  // Both the sub list and the child list are searched, so a mark stored in either would fail the
  // test.
  for (ComponentNode* s : SubsOf(page)) EXPECT_FALSE(s->flags & kNodeRoundMark);
  EXPECT_TRUE(Marks(page).empty());
}

TEST_F(RoundMarksTest, PointsJoinTheNearestClusterByRunningMean) {
  const double xs[] = {0, 10, 30, 12};
  const double ys[] = {0, 10, 30, 12};
  int m[4];
  EXPECT_EQ(ClusterPoints(xs, ys, 4, 360, m), 2);  // 10,10 is 200 from 0,0; 30,30 is not near
  EXPECT_EQ(m[0], m[1]);
  // The first two points average to 5,5. From there 30,30 is 625 + 625 = 1250 in squared distance,
  // over 360, and opens a second cluster; 12,12 is 49 + 49 = 98 and joins the first.
  EXPECT_NE(m[2], m[0]);
  EXPECT_EQ(m[3], m[0]);
}

}  // namespace
