#include <gtest/gtest.h>

#include "area_relations.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

class AreaNodeGapTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
  }
};

// A comb of three teeth on every row against a bar holding one run per row:
// the bar is measured against the teeth it lies between.
TEST_F(AreaNodeGapTest, SingleRunNodeAgainstTheRunsAroundIt) {
  ComponentNode* comb = NodeFromArt({"###.......###.......###",
                                     "###.......###.......###",
                                     "###.......###.......###",
                                     "###.......###.......###"},
                                    0, 0);
  struct Case {
    int left, width;
    int expect;
  } cases[] = {
      {5, 2, 3},    // between teeth 1 and 2, nearer the first
      {15, 3, 3},   // between teeth 2 and 3, nearer the third
      {8, 6, 0},    // over tooth 2
      {30, 2, 8},   // right of the last tooth
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.left);
    // Three rows, fewer than the comb's four: the bar is the single-run node.
    ComponentNode* bar = NodeFromArt({std::string(static_cast<size_t>(k.width), '#'),
                                      std::string(static_cast<size_t>(k.width), '#'),
                                      std::string(static_cast<size_t>(k.width), '#')},
                                     k.left, 1);
    EXPECT_EQ(GapNodeToNodeRuns(bar, comb, 0), k.expect);
    EXPECT_EQ(GapNodeToNodeRuns(comb, bar, 0), k.expect);
  }
}

}  // namespace
}  // namespace layouttest
