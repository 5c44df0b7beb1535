#include <gtest/gtest.h>

#include <vector>

#include "large_components.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class LargeComponentsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
  }
};

AreaRecord* AreaOf(const std::vector<std::vector<int>>& boxes, int direction, int type = kTypeCharacter) {
  AreaRecord* a = AllocAreas(1);
  a->direction = static_cast<uint8_t>(direction);
  for (const auto& b : boxes) {
    ComponentNode* n = MakeNode(b[0], b[1], b[2], b[3]);
    n->type = static_cast<uint16_t>(type);
    AppendComponentToAreaWithBox(n, a);
  }
  return a;
}

TEST_F(LargeComponentsTest, StackedComponentsAcrossTheDirection) {
  // Four components over one column: stacked for horizontal text.
  const std::vector<std::vector<int>> column = {{0, 0, 9, 9}, {0, 20, 9, 29}, {0, 40, 9, 49}, {0, 60, 9, 69}};
  EXPECT_EQ(StackedComponents(AreaOf(column, kDirectionHorizontal)), 1);
  EXPECT_EQ(StackedComponents(AreaOf({{0, 0, 9, 9}, {0, 20, 9, 29}, {0, 40, 9, 49}}, kDirectionHorizontal)), 0);
  // Vertical text needs more than four on one row.
  std::vector<std::vector<int>> row;
  for (int i = 0; i < 5; ++i) row.push_back({i * 20, 0, i * 20 + 9, 9});
  EXPECT_EQ(StackedComponents(AreaOf(row, kDirectionVertical)), 1);
  row.pop_back();
  EXPECT_EQ(StackedComponents(AreaOf(row, kDirectionVertical)), 0);
  // Undetermined: four on a column and more than three on a row.
  std::vector<std::vector<int>> grid;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) grid.push_back({j * 20, i * 20, j * 20 + 9, i * 20 + 9});
  EXPECT_EQ(StackedComponents(AreaOf(grid, kDirectionUndetermined)), 1);
  EXPECT_EQ(StackedComponents(AreaOf(column, kDirectionUndetermined)), 0);
}

TEST_F(LargeComponentsTest, MostlyTinyComponents) {
  // L24 is 4 at 100 dpi.
  std::vector<std::vector<int>> boxes = {{0, 0, 99, 99}};
  for (int i = 0; i < 4; ++i) boxes.push_back({110 + i * 10, 0, 113 + i * 10, 3});
  EXPECT_EQ(MostlyTinyComponents(AreaOf(boxes, 0)), 1);
  boxes.pop_back();
  EXPECT_EQ(MostlyTinyComponents(AreaOf(boxes, 0)), 0);
  for (int i = 0; i < 5; ++i) boxes.push_back({110 + i * 10, 20, 129 + i * 10, 39});  // 4 tiny of 8
  EXPECT_EQ(MostlyTinyComponents(AreaOf(boxes, 0)), 0);
  boxes.pop_back();
  boxes.push_back({200, 0, 203, 3});  // 4 tiny of 8, every one a character
  EXPECT_EQ(MostlyTinyComponents(AreaOf(boxes, 0)), 1);
  AreaRecord* mixed = AreaOf(boxes, 0);
  mixed->lastComponent->type = kTypeUndetermined;
  EXPECT_EQ(MostlyTinyComponents(mixed), 0);
}

TEST_F(LargeComponentsTest, CharactersOnOneSideOfTheEnvelope) {
  ComponentNode* picture = MakeNode(100, 100, 199, 199);
  AreaRecord* e = AllocAreas(1);
  SetAreaBoxFromNode(picture, e);
  InitAreaEnvelope(picture, e);
  // Characters to the right only: one side.
  AreaRecord* a = AreaOf({{210, 110, 225, 125}, {230, 110, 245, 125}}, kDirectionHorizontal);
  EXPECT_EQ(ComponentsOneSideH(e, a), 1);
  // And one on the left: both sides.
  AppendComponentToAreaWithBox(MakeNode(60, 150, 75, 165), a);
  a->lastComponent->type = kTypeCharacter;
  EXPECT_EQ(ComponentsOneSideH(e, a), 0);
  // Vertical twin: characters below only.
  AreaRecord* v = AreaOf({{110, 210, 125, 225}, {110, 230, 125, 245}}, kDirectionVertical);
  EXPECT_EQ(ComponentsOneSideV(e, v), 1);
}

TEST_F(LargeComponentsTest, IsolatedInTheArea) {
  // Columns within one of the component's count as beside it.
  AreaRecord* a = AreaOf({{0, 0, 49, 49}, {50, 60, 60, 70}}, kDirectionHorizontal);
  EXPECT_EQ(IsolatedInArea(a->firstComponent, a), 0);
  AreaRecord* b = AreaOf({{0, 0, 49, 49}, {51, 60, 60, 70}}, kDirectionHorizontal);
  EXPECT_EQ(IsolatedInArea(b->firstComponent, b), 1);
  b->direction = kDirectionVertical;
  EXPECT_EQ(IsolatedInArea(b->firstComponent, b), 1);
  AreaRecord* c = AreaOf({{0, 0, 49, 49}, {52, 50, 60, 70}}, kDirectionVertical);
  EXPECT_EQ(IsolatedInArea(c->firstComponent, c), 0);
}

}  // namespace
