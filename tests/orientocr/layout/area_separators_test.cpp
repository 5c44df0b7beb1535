/*
 * Checks when something lying between two text blocks, or between a block and a node, keeps them
 * apart. Blocks go through the real line building, so they carry components, envelope tables and
 * segments, while rules and regions are drawn as art and hang in the region's sub list or under a
 * parent node. The decision depends on the position of the element and on its type. Most tests ask
 * the same question before and after one change, so that the change alone explains the new answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "area_merging.h"
#include "area_separators.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

class AreaSeparatorsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    WritingDirectionMode = kWritingAutomatic;
  }
  // Lays n characters of 10 by 14 at a pitch of 14 columns, so three starting at column 10 end at
  // 10 + 28 + 9 = 47. The envelope is built from the components before the size tolerance is
  // taken, and that tolerance is then used to form the line segments.
  static AreaRecord* Block(AreaRecord* region, int l, int t, int n, int direction = kDirectionHorizontal) {
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    for (int k = 0; k < n; ++k) AppendComponentToAreaWithBox(MakeNode(l + 14 * k, t, l + 14 * k + 9, t + 13), a);
    RebuildAreaEnvelope(a);
    a->direction = static_cast<uint8_t>(direction);
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
    return a;
  }
  // The one value is stored both as the node's type and as the area's kind. Tests that later
  // change the type alter only the node.
  static AreaRecord* SubRegion(AreaRecord* region, uint16_t type, const std::vector<std::string>& art, int l, int t) {
    AreaRecord* s = AppendSubArea(region);
    ComponentNode* n = NodeFromArt(art, l, t);
    n->type = type;
    s->kind = type;
    AppendComponentToAreaWithBox(n, s);
    return s;
  }
};

TEST_F(AreaSeparatorsTest, VerticalRuleBetweenSideBySideBlocksSeparates) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 10, 3);   // 10..47
  AreaRecord* b = Block(region, 70, 10, 3);   // 70..107
  EXPECT_EQ(RegionBetweenAreas(a, b, region), 0);
  // Column 58 lies in the gap 48..69 between the blocks, and the rule starts at their top row.
  SubRegion(region, kTypeVerticalRule, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#"}, 58, 10);
  EXPECT_EQ(RegionBetweenAreas(a, b, region), 1);
}

TEST_F(AreaSeparatorsTest, FigureRegionIsNoSeparator) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 10, 3);
  AreaRecord* b = Block(region, 70, 10, 3);
  SubRegion(region, kTypeFigureRegion, {"####", "####", "####"}, 55, 12);
  EXPECT_EQ(RegionBetweenAreas(a, b, region), 0);
  ComponentNode* fig = region->firstSub->firstComponent;
  EXPECT_EQ(RegionInHorizontalGapAreas(a, b, fig, nullptr), -1);
  // The position stays the same and only the node's type changes: the figure is turned down with
  // -1, the text region separates.
  fig->type = kTypeTextRegion;
  EXPECT_EQ(RegionInHorizontalGapAreas(a, b, fig, nullptr), 1);
}

TEST_F(AreaSeparatorsTest, HorizontalRuleBetweenStackedLinesSeparatesByItsRuns) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 10, 4);  // rows 10..23
  AreaRecord* b = Block(region, 10, 40, 4);  // rows 40..53
  // The run covers columns 12..41 of row 31, in the free rows 24..39 and below characters of both
  // blocks' columns.
  AreaRecord* rule = SubRegion(region, kTypeHorizontalRule, {"##############################"}, 12, 31);
  EXPECT_EQ(RegionBetweenAreas(a, b, region), 1);
  // A rule with touching characters does not count.
  rule->firstComponent->type = kTypeHorizontalRule | kTypeTouchedSide1;
  EXPECT_EQ(RegionBetweenAreas(a, b, region), 0);
}

TEST_F(AreaSeparatorsTest, RegionNodeBetweenAnAreaAndANode) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 10, 3);
  ComponentNode* parent = MakeNode(0, 0, 399, 399);
  ComponentNode* n = MakeNode(70, 12, 80, 22);
  ComponentNode* rule = NodeFromArt({"#", "#", "#", "#", "#", "#", "#", "#", "#", "#"}, 60, 12);
  rule->type = kTypeVerticalRule;
  // RegionLiesBetween looks for candidates in the parent node's sub list, so the rule is hung
  // there by hand as its only entry.
  parent->subHead = parent->subTail = rule;
  EXPECT_EQ(RegionLiesBetween(a, n, parent), 1);
  rule->left = rule->right = 100;
  // The runs hold page columns and would still place the rule at column 60, so they are dropped
  // along with the move to column 100, which lies beyond the node.
  parent->subHead->runStarts = nullptr;
  EXPECT_EQ(RegionLiesBetween(a, n, parent), 0);
}

TEST_F(AreaSeparatorsTest, NestedBlocksMergeWhateverLiesBetween) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* inner = Block(region, 30, 30, 2);
  AreaRecord* outer = AppendChildArea(region);
  outer->kind = kAreaTextLine;
  // Three rows of six characters span columns 10..89 and rows 10..63. The inner block, columns
  // 30..53 on rows 30..43, lies on the middle row, and 18 + 2 pieces make the 20 expected below.
  for (int y : {10, 30, 50})
    for (int k = 0; k < 6; ++k) AppendComponentToAreaWithBox(MakeNode(10 + 14 * k, y, 19 + 14 * k, y + 13), outer);
  RebuildAreaEnvelope(outer);
  outer->direction = kDirectionHorizontal;
  int16_t tol = 0;
  AreaSizeTolerance(outer, &tol);
  BuildLineSegmentsH(outer, tol);
  MergeAreaSegmentsH(outer);
  // The inner block is first in the child list, yet the outer one survives as the only child.
  MergeOverlappingBlocks(region);
  EXPECT_EQ(region->firstChild, outer);
  EXPECT_EQ(region->lastChild, outer);
  // Every piece of both blocks is in the merged lines (pieces that overlap
  // were grown into one component and give their pieces back).
  AreaRecord* all = AllocAreas(1);
  CollectSegmentComponents(outer, all);
  EXPECT_EQ(all->componentCount, 20);
  (void)inner;
}

TEST_F(AreaSeparatorsTest, CornerElementBetweenOffsetBoxes) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  // Box 1 upper left, box 2 lower right; an element whose right edge lies
  // between their left edges starting at box 1's bottom.
  AreaRecord* e = AppendSubArea(region);
  e->left = 20, e->right = 25, e->top = 30, e->bottom = 60;
  EXPECT_EQ(RuleInCornerV(0, 50, 0, 30, 30, 90, 50, 80, nullptr, region), 1);
  // The right edge moves from 25, between 0 and 50, to 70, beyond both; the other edges stay as
  // they were.
  e->right = 70;
  EXPECT_EQ(RuleInCornerV(0, 50, 0, 30, 30, 90, 50, 80, nullptr, region), 0);
}

}  // namespace
}  // namespace layouttest
