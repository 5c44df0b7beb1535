#include <gtest/gtest.h>

#include <array>

#include "canvas.h"
#include "framed_boxes.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L6 16, L3 33, L1 100.
class FramedBoxChecks : public TracingFixture {
 protected:
  void TearDown() override {
    LayoutOptions = 0;
    TracingFixture::TearDown();
  }
  ComponentNode* Block(const Canvas& c) {
    Load(c.Page());
    group = LabelPage().page;
    RebuildNodeBuckets(group);
    ComponentNode* n = group->childHead;
    EXPECT_EQ(n, group->childTail);
    MoveNodeBetweenLists(1, 2, n, group, group);
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(n, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    int no = 0;
    for (InnerRegion* r = n->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
    n->cellCount = static_cast<int16_t>(no);
    return n;
  }
  static InnerRegion* Region(int left, int top, int right, int bottom) {
    InnerRegion* r = LayoutAllocTopArray<InnerRegion>(1);
    r->left = r->left2 = static_cast<int16_t>(left);
    r->right = r->right2 = static_cast<int16_t>(right);
    r->top = r->top2 = static_cast<int16_t>(top);
    r->bottom = r->bottom2 = static_cast<int16_t>(bottom);
    r->width = static_cast<int16_t>(right - left + 1);
    r->height = static_cast<int16_t>(bottom - top + 1);
    return r;
  }
  ComponentNode* group = nullptr;
};

TEST_F(FramedBoxChecks, StrokeIsMeasuredOnTheBlocksOwnRuns) {
  LayoutOptions = kOptFramedBoxes;
  Canvas c(150, 110);
  c.Frame(5, 5, 124, 84, 2).Fill(64, 5, 65, 84).Fill(5, 44, 124, 45);
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 4);
  // Ink of something else lying against the left side, taller than L6: in the
  // working image it would bend the side's inner edge inwards.
  for (int y = b->top + 10; y <= b->top + 38; ++y)
    for (int x = b->left + 2; x <= b->left + 10; ++x) image[y][x] = 1;
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_TRUE(b->flags & kNodeFramedBox);
  auto subs = SubsOf(group);
  ASSERT_EQ(subs.size(), 2u);
  ComponentNode* box = subs[0] == b ? subs[1] : subs[0];
  EXPECT_TRUE(box->flags & kNodeFramedMember);
  EXPECT_EQ(box->left, b->left);
  EXPECT_EQ(box->height, 80);
  ExpectRunsWellFormed(box);
}

TEST_F(FramedBoxChecks, NeighbourClustersOnOneBandOrColumnJoin) {
  struct Case {
    std::vector<std::array<int, 4>> regions;
    size_t clustersLeft;
  };
  const Case cases[] = {
      {{{10, 10, 40, 40}, {60, 12, 90, 43}}, 1},    // side by side, 19 apart, tops and bottoms within L24
      {{{10, 10, 40, 40}, {80, 10, 110, 40}}, 2},   // 39 apart: not less than L3
      {{{10, 10, 40, 40}, {60, 16, 90, 40}}, 2},    // tops 6 apart
      {{{10, 10, 40, 40}, {13, 60, 45, 90}}, 1},    // one above the other, lefts within L24
      {{{10, 10, 40, 140}, {60, 10, 90, 140}}, 2},  // too tall for a band, too far for a column
      {{{10, 10, 40, 40}, {60, 10, 90, 40}, {110, 12, 140, 42}}, 1},  // joins repeat along the band
  };
  for (const Case& k : cases) {
    std::vector<std::vector<InnerRegion*>> clusters;
    for (const auto& r : k.regions) clusters.push_back({Region(r[0], r[1], r[2], r[3])});
    JoinNeighbourClusters(clusters);
    EXPECT_EQ(clusters.size(), k.clustersLeft) << k.regions[1][0] << "," << k.regions[1][1];
    if (clusters.size() == 1) {
      const InnerRegion* a = clusters[0][0];
      EXPECT_EQ(clusters[0].size(), k.regions.size());
      EXPECT_EQ(a->left2, 10);
      EXPECT_EQ(a->right2, k.regions.back()[2]);
    }
  }
}

Canvas TwoBoxesJoinedByALine() {
  // The regions lie 12 apart: neither near nor aligned, and too tall to be
  // neighbours on one band.
  Canvas c(140, 130);
  c.Frame(5, 5, 60, 120, 2).Frame(69, 5, 124, 120, 2).Fill(61, 60, 68, 61);
  return c;
}

TEST_F(FramedBoxChecks, LoneRegionClustersAreBoxesOnTheAlternativeBranch) {
  LayoutOptions = kOptFramedBoxes | kOptAlternativeBranches;
  ComponentNode* b = Block(TwoBoxesJoinedByALine());
  ASSERT_EQ(b->cellCount, 2);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_TRUE(b->flags & kNodeFramedBox);
  int boxes = 0;
  for (ComponentNode* s : SubsOf(group)) {
    if (s == b) continue;
    ++boxes;
    EXPECT_TRUE(s->flags & kNodeFramedMember);
    // The lone region is the box's only member: no empty region carrying
    // the outer limit rides along (a member without a box would widen the
    // member coverage to the page origin and count as a second cell).
    ASSERT_EQ(CountRegionList(s->memberHead), 1);
    EXPECT_EQ(s->cellCount, 1);
    const InnerRegion* r = s->memberHead;
    EXPECT_TRUE(r->left > s->left && r->right < s->right && r->top > s->top && r->bottom < s->bottom);
    ExpectRunsWellFormed(s);
  }
  EXPECT_EQ(boxes, 2);
  ExpectSubListSorted(group);
}

// A lone box far from the page origin whose white region holds a ruling
// from (nearly) top to bottom: its contents are cut there. Were the box's
// outer limit carried by an empty region riding along as a second member,
// that member's box at the page origin would stretch the regions' union
// past twice the region's size, and the region would never be cut.
TEST_F(FramedBoxChecks, LoneBoxFarFromTheOriginIsCutAtItsRuling) {
  LayoutOptions = kOptFramedBoxes | kOptCutFramedBoxes | kOptAlternativeBranches;
  Canvas c(500, 260);
  c.Frame(20, 20, 260, 240, 2).Frame(269, 20, 489, 240, 2).Fill(261, 130, 268, 131);
  c.Fill(380, 24, 380, 236);  // two white pixels off the frame at each end
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 2);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  ASSERT_TRUE(b->flags & kNodeFramedBox);
  ComponentNode* big = nullptr;
  for (ComponentNode* s : SubsOf(group))
    if (s != b && s->left > 250) big = s;
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(CountRegionList(big->memberHead), 2);
  const InnerRegion* left = big->memberHead;
  const InnerRegion* right = left->next;
  const int ruling = 380 + 2;  // the working image has a 2-pixel margin
  EXPECT_LT(left->right, ruling);
  EXPECT_GT(right->left, ruling);
  for (const InnerRegion* r = big->memberHead; r; r = r->next)
    EXPECT_TRUE(r->left > big->left && r->right < big->right && r->top > big->top && r->bottom < big->bottom);
}

// The same lone box on a block lower than 2 x L1 is a small table: the test
// sees the region and the empty member that holds its outer limit, and the
// box keeps its contents uncut.
TEST_F(FramedBoxChecks, LoneBoxOfALowBlockIsNotCut) {
  LayoutOptions = kOptFramedBoxes | kOptCutFramedBoxes | kOptAlternativeBranches;
  Canvas c(500, 200);
  c.Frame(20, 20, 260, 170, 2).Frame(269, 20, 489, 170, 2).Fill(261, 95, 268, 96);
  c.Fill(380, 24, 380, 166);
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 2);
  ASSERT_LT(b->height, 200);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  ASSERT_TRUE(b->flags & kNodeFramedBox);
  ComponentNode* big = nullptr;
  for (ComponentNode* s : SubsOf(group))
    if (s != b && s->left > 250) big = s;
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(CountRegionList(big->memberHead), 1);
  EXPECT_EQ(big->cellCount, 1);
}

TEST_F(FramedBoxChecks, LoneRegionClustersAreDroppedOtherwise) {
  LayoutOptions = kOptFramedBoxes | kOptExtraGridTests;
  ComponentNode* b = Block(TwoBoxesJoinedByALine());
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_FALSE(b->flags & kNodeFramedBox);
  EXPECT_EQ(SubsOf(group).size(), 1u);
}

TEST_F(FramedBoxChecks, TwoGridsSharingOneThickStrokeAreTwoBoxes) {
  LayoutOptions = kOptFramedBoxes;
  Canvas c(200, 100);
  c.Frame(5, 5, 100, 84, 2).Fill(91, 5, 100, 84).Fill(47, 5, 48, 84).Fill(5, 44, 100, 45);
  c.Frame(91, 5, 186, 84, 2).Fill(138, 5, 139, 84).Fill(91, 44, 186, 45);
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 8);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_TRUE(b->flags & kNodeFramedBox);
  std::vector<ComponentNode*> boxes;
  for (ComponentNode* s : SubsOf(group))
    if (s != b) boxes.push_back(s);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LT(boxes[0]->right, boxes[1]->left + 12);
  for (ComponentNode* x : boxes) {
    EXPECT_EQ(CountRegionList(x->memberHead), 4);
    ExpectRunsWellFormed(x);
  }
}

}  // namespace
