#include <gtest/gtest.h>

#include <vector>

#include "area_separators.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

class AreaOverlapTest : public ArenaFixture {
 protected:
  // A solid node of the given type, one run per row.
  static ComponentNode* Solid(int l, int t, int r, int b, uint16_t type) {
    ComponentNode* n = MakeNode(l, t, r, b);
    SetRuns(n, std::vector<std::vector<int>>(static_cast<size_t>(b - t + 1), std::vector<int>{l, r}));
    n->type = type;
    return n;
  }
};

// Area A: a short character at columns 10..19 (rows 10..23) and a tall one at
// 100..109 (rows 10..50). Node N: columns 10..19, rows 40..60. They share
// columns 10..19, where the gap is rows 24..39, and rows 40..50, where the
// gap is columns 20..99.
TEST_F(AreaOverlapTest, CandidateInTheOverlapSeparatesOnlyWhereItsInkLiesInAGap) {
  AreaRecord* area = MakeArea(0, 0, 0, 0);
  area->kind = kAreaTextLine;
  area->height = 0;
  AppendComponentToAreaWithBox(Solid(10, 10, 19, 23, kTypeCharacter), area);
  AppendComponentToAreaWithBox(Solid(100, 10, 109, 50, kTypeCharacter), area);
  RebuildAreaEnvelope(area);
  ComponentNode* node = Solid(10, 40, 19, 60, kTypeCharacter);
  struct Case {
    const char* name;
    int l, t, r, b;
    uint16_t type;
    int expect;
  } cases[] = {
      {"rule in the column gap", 5, 30, 30, 30, kTypeHorizontalRule, 1},
      {"rule above both operands", 5, 5, 30, 5, kTypeHorizontalRule, -1},
      {"rule below both operands", 5, 70, 30, 70, kTypeHorizontalRule, -1},
      {"vertical rule in the row gap", 50, 0, 51, 100, kTypeVerticalRule, 1},
      {"vertical rule right of both", 200, 0, 201, 100, kTypeVerticalRule, -1},
      {"text region in the row gap", 30, 42, 60, 45, kTypeTextRegion, 1},
      {"text region beside the gaps' rows", 30, 70, 90, 80, kTypeTextRegion, -1},
      {"text region sharing rows but no gap", 150, 35, 160, 45, kTypeTextRegion, 0},
      {"figure", 5, 30, 30, 30, kTypeFigureRegion, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ComponentNode* cand = Solid(k.l, k.t, k.r, k.b, k.type);
    EXPECT_EQ(RegionInOverlap(area, node, cand, nullptr, nullptr), k.expect);
  }
}

}  // namespace
}  // namespace layouttest
