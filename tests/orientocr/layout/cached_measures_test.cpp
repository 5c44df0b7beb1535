// Measures cached on a node stay sound when a later step reuses their fields.
#include <gtest/gtest.h>

#include "area_direction_vote.h"
#include "area_relations.h"
#include "element_measures.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

class CachedMeasuresTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize2 = 40;
    CentreAlignedFlag = 0;
  }
};

// The direction vote writes neighbour gaps into maxColumnSpan of nodes that
// were never profiled; a later column gap still reads real profiles.
TEST_F(CachedMeasuresTest, ProfilesAreBuiltAfterTheNeighbourVote) {
  ComponentNode* upper = NodeFromArt({"####", "####"}, 10, 0);
  ComponentNode* lower = NodeFromArt({"#..#", "####", "#..#"}, 10, 6);
  AreaRecord* area = AllocAreas(1);
  AppendComponentToAreaWithBox(upper, area);
  AppendComponentToAreaWithBox(lower, area);
  VoteByNeighbourGaps(area);
  ASSERT_EQ(lower->maxColumnSpan, 5);  // the gap to the node above
  ASSERT_EQ(lower->topProfile, nullptr);

  // A box above the lower node sharing its columns: measured by profiles.
  AreaRecord* box = MakeArea(8, 0, 20, 2);
  EXPECT_EQ(GapBoxToNodeRuns(box, lower, 0), 4);
  ASSERT_NE(lower->topProfile, nullptr);
  EXPECT_EQ(lower->topProfile[1], 7);
  EXPECT_EQ(lower->bottomProfile[1], 7);
  EXPECT_EQ(ComputeElementProfiles(lower), 3);
  EXPECT_EQ(ComputeElementProfiles(upper), 2);
}

}  // namespace
}  // namespace layouttest
