// Envelope merges write only inside the box their arrays index.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "area_merging.h"
#include "large_components.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

class EnvelopeBoundsTest : public ArenaFixture {};

struct Box {
  int l, t, r, b;
};

std::string FirstExtentOutsideBox(const AreaRecord* a) {
  for (int i = 0; i < a->height; ++i) {
    if (a->rowLeft[i] < a->left || a->rowLeft[i] > a->right + 1 || a->rowRight[i] > a->right ||
        a->rowRight[i] < a->left - 1)
      return "row " + std::to_string(i);
  }
  for (int i = 0; i < a->width; ++i) {
    if (a->colTop[i] < a->top || a->colTop[i] > a->bottom + 1 || a->colBottom[i] > a->bottom ||
        a->colBottom[i] < a->top - 1)
      return "column " + std::to_string(i);
  }
  return "";
}

// One operand holds extents far outside its box (the grown shape of a large
// component whose box was reset to one component): the merge stays inside
// the union box and leaves the arena's other blocks alone.
TEST_F(EnvelopeBoundsTest, MergeKeepsEveryExtentInsideTheUnionBox) {
  struct Case {
    const char* name;
    Box upper, lower;
  };
  const Case cases[] = {
      {"stacked", {0, 0, 9, 9}, {0, 20, 9, 29}},
      {"side by side", {0, 0, 9, 9}, {20, 0, 29, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaRecord* up = AllocAreas(1);
    InitAreaEnvelope(MakeNode(c.upper.l, c.upper.t, c.upper.r, c.upper.b), up);
    AreaRecord* stale = AllocAreas(1);
    InitAreaEnvelope(MakeNode(c.lower.l, c.lower.t, c.lower.r, c.lower.b), stale);
    for (int i = 0; i < stale->height; ++i) {
      stale->rowLeft[i] = 31;
      stale->rowRight[i] = 209;
    }
    for (int i = 0; i < stale->width; ++i) {
      stale->colTop[i] = 40;
      stale->colBottom[i] = 90;
    }
    // The block taken just before the merge's own arrays.
    int16_t* guard = LayoutAllocTopArray<int16_t>(64, false);
    std::fill(guard, guard + 64, int16_t{0x5A5A});
    MergeAreaEnvelopes(stale, up);
    EXPECT_EQ(stale->left, 0);
    EXPECT_EQ(stale->top, 0);
    EXPECT_EQ(stale->right, std::max(c.upper.r, c.lower.r));
    EXPECT_EQ(stale->bottom, std::max(c.upper.b, c.lower.b));
    EXPECT_EQ(FirstExtentOutsideBox(stale), "");
    for (int i = 0; i < 64; ++i) ASSERT_EQ(guard[i], 0x5A5A) << i;
  }
}

// A large component gathers the characters beside it and ends as an area of
// its own component alone: a figure (a row of specks) or a region (a few
// characters that go back). Its box and its envelope describe the component.
TEST_F(EnvelopeBoundsTest, LargeComponentAreaKeepsTheEnvelopeOfItsBox) {
  struct Case {
    const char* name;
    int count, dx, dy;
    uint16_t kind;
  };
  const Case cases[] = {
      {"row of specks", 10, 4, 0, kAreaFigure},
      {"characters going back", 6, 5, 6, kAreaRegion},
  };
  LayoutParams& p = CurrentRun.params;
  p.StdCharSize = 12;
  p.StdCharSize2 = 24;
  p.StdCharSize3 = 36;
  WritingDirectionMode = kWritingHorizontal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentNode* region = MakeNode(0, 0, 199, 199);
    AreaRecord* regionArea = MakeArea(0, 0, 199, 199);
    std::vector<ComponentNode*> list;
    for (int i = 0; i < c.count; ++i) {
      ComponentNode* speck = MakeNode(52 + c.dx * i, 40 + c.dy * i, 54 + c.dx * i, 42 + c.dy * i);
      speck->type = kTypeCharacter;
      InsertNodeSorted(1, speck, region);
    }
    for (ComponentNode* n = region->childHead; n; n = n->next) list.push_back(n);
    std::vector<ComponentNode*> byLeft(list);
    for (size_t i = 0; i < list.size(); ++i) list[i]->listIndex = byLeft[i]->passMark = static_cast<int16_t>(i);
    ComponentNode* large = MakeNode(20, 30, 49, 59);
    large->type = kTypeUndetermined;
    InsertNodeSorted(0, large, region);

    ClassifyLargeComponents(region, regionArea, list.data(), byLeft.data(), static_cast<int>(list.size()));
    const AreaRecord* area = regionArea->firstSub;
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->kind, c.kind);
    EXPECT_EQ(area->componentCount, 1);
    EXPECT_EQ(area->left, 20);
    EXPECT_EQ(area->right, 49);
    EXPECT_EQ(area->top, 30);
    EXPECT_EQ(area->bottom, 59);
    ASSERT_NE(area->rowLeft, nullptr);
    EXPECT_EQ(FirstExtentOutsideBox(area), "");
    EXPECT_EQ(area->rowRight[0], 49);
    EXPECT_EQ(area->colBottom[0], 59);
  }
}

}  // namespace
}  // namespace layouttest
