/*
 * Checks the decisions made before two text lines, or a line and a text region, are merged: the
 * verdict on a pair, the nearest partner line and the nearest region. Line builds its areas
 * through the real segment steps, so the decisions see finished segments and not only boxes.
 * Distances in these tests are differences of edge coordinates, one more than the white columns
 * between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_relations.h"
#include "area_separators.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

class MergeDecisionsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 600;
    CurrentRun.image.height = 600;
  }
  // The region carries one component as large as its box, so it has content of its own besides the
  // lines placed in it.
  static AreaRecord* Region() {
    AreaRecord* r = MakeArea(0, 0, 599, 599);
    AppendComponentToAreaWithBox(MakeNode(0, 0, 599, 599), r);
    return r;
  }
  static AreaRecord* Line(AreaRecord* region, int l, int t, int chars) {
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    for (int k = 0; k < chars; ++k) AppendComponentToAreaWithBox(MakeNode(l + 14 * k, t, l + 14 * k + 9, t + 13), a);
    RebuildAreaEnvelope(a);
    a->direction = kDirectionHorizontal;
    // The tolerance must be measured first, because the segment builder takes it as input; merging
    // then works on the segments just built.
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
    return a;
  }
};

TEST_F(MergeDecisionsTest, PairsOfHorizontalLinesTable) {
  struct Case {
    int dx, dy;  // position of the candidate relative to the line
    int answer;
  };
  const std::vector<Case> cases = {
      {0, 17, 2},   // stacked 3 rows apart
      {108, 0, 2},  // side by side 41 columns apart: more than 2t
      {75, 0, 0},   // side by side 10 apart: its pieces match the line
      {77, 0, 2},   // 12 apart: no longer below (L24 + t) / 2, nothing spans the gap
  };
  for (const Case& c : cases) {
    // Each case gets a new region, so lines of earlier cases cannot take part in the verdict.
    AreaRecord* region = Region();
    AreaRecord* line = Line(region, 50, 50, 5);  // 50..115
    AreaRecord* cand = Line(region, 50 + c.dx, 50 + c.dy, 3);
    int16_t h, v;
    AreaBoxGaps(line, cand, &h, &v);
    EXPECT_EQ(TestMergePair(region, cand, line, h, v, 1), c.answer) << c.dx << "," << c.dy;
  }
}

TEST_F(MergeDecisionsTest, NearestPartnerIsTheCloseLineInTheSameRows) {
  AreaRecord* region = Region();
  AreaRecord* line = Line(region, 50, 50, 5);
  AreaRecord* near = Line(region, 125, 50, 3);
  // A decoy in the same columns but 150 - 63 = 87 rows below, much farther than the line on the
  // right.
  Line(region, 50, 150, 5);
  int16_t gap = -1;
  EXPECT_EQ(FindNearestMergePartner(region, line, &gap, 1), near);
  EXPECT_EQ(gap, 10);
}

TEST_F(MergeDecisionsTest, NearestRegionTouchingTheLine) {
  AreaRecord* region = Region();
  AreaRecord* line = Line(region, 50, 50, 5);
  AreaRecord* text = AppendSubArea(region);
  text->kind = kAreaTextRegion;
  // The block covers columns 118 to 127 and rows 52 to 61. The line ends at column 115 and spans
  // rows 50 to 63, so the horizontal gap is 3 and the vertical one 0.
  ComponentNode* n = NodeFromArt(std::vector<std::string>(10, std::string(10, '#')), 118, 52);
  n->type = kTypeTextRegion;
  AppendComponentToAreaWithBox(n, text);
  int16_t gap = -1, h = -1, v = -1;
  EXPECT_EQ(FindNearestRegion(region, line, &gap, &h, &v, nullptr, 30, 1), text);
  EXPECT_EQ(gap, 3);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(v, 0);
  int16_t g2 = -1;
  EXPECT_EQ(FindNearestRegion(region, line, &g2, &h, &v, nullptr, 2, 1), nullptr);  // beyond the limit
}

}  // namespace
}  // namespace layouttest
