/*
 * Checks when figures and text lines within a block are joined into figure text. Figures and
 * figure text sit in the block's list of subs, text lines in its list of children, and
 * MergeTextBlocks works across both. A line that is taken in leaves the child list, and its
 * components go to the sub that absorbed it. The last test covers the separate step that turns the
 * remaining figures into text regions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "line_building.h"
#include "text_in_figures.h"

namespace layouttest {
namespace {

class TextInFiguresTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    // These two are globals, so they are cleared before each test to keep one test's values out of
    // the next.
    CentreAlignedFlag = 0;
    CentreGapLimit = 0;
  }
  static AreaRecord* Sub(AreaRecord* block, uint16_t kind, int l, int t, int r, int b, int direction) {
    AreaRecord* a = AppendSubArea(block);
    a->kind = kind;
    a->direction = static_cast<uint8_t>(direction);
    AppendComponentToAreaWithBox(MakeNode(l, t, r, b), a);
    return a;
  }
  // Makes n components 6 wide and 10 high, 2 pixels apart. The tolerance must be computed before
  // the segments are built, because BuildLineSegmentsH takes it as input.
  static AreaRecord* Line(AreaRecord* block, int l, int t, int n) {
    AreaRecord* a = AppendChildArea(block);
    a->kind = kAreaTextLine;
    for (int k = 0; k < n; ++k) AppendComponentToAreaWithBox(MakeNode(l + 8 * k, t, l + 8 * k + 5, t + 9), a);
    RebuildAreaEnvelope(a);
    a->direction = kDirectionHorizontal;
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
    return a;
  }
};

TEST_F(TextInFiguresTest, CharacterSizedFiguresSideBySideBecomeFigureText) {
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  // Both figures are 16 x 18, below the character size of 20, with 4 empty columns between them.
  // The first survives as figure text and its right edge moves to 135, where the second ended.
  AreaRecord* a = Sub(block, kAreaFigure, 100, 100, 115, 117, kDirectionUndetermined);
  AreaRecord* b = Sub(block, kAreaFigure, 120, 100, 135, 117, kDirectionUndetermined);
  MergeTextBlocks(block, 0);
  EXPECT_EQ(block->firstSub, a);
  EXPECT_EQ(block->lastSub, a);
  EXPECT_EQ(a->kind, kAreaTextInFigure);
  EXPECT_EQ(a->direction, kDirectionHorizontal);
  EXPECT_EQ(a->right, 135);
  EXPECT_EQ(CountNodeList(a->firstComponent), 2);
  (void)b;
}

TEST_F(TextInFiguresTest, LineInsideFigureTextJoinsButNotInsideAFigure) {
  // Same geometry for both kinds: the line covers 100..129 by 90..99, well inside the sub. Only
  // the kind decides, and figure text ends up with its own component plus the line's four, which
  // makes 5.
  for (uint16_t kind : {kAreaTextInFigure, kAreaFigure}) {
    AreaRecord* block = MakeArea(0, 0, 399, 399);
    AreaRecord* f = Sub(block, kind, 50, 50, 250, 150, kDirectionHorizontal);
    AreaRecord* line = Line(block, 100, 90, 4);
    MergeTextBlocks(block, 0);
    if (kind == kAreaTextInFigure) {
      EXPECT_EQ(block->firstChild, nullptr);
      EXPECT_EQ(CountNodeList(f->firstComponent), 5);
      EXPECT_EQ(f->kind, kAreaTextInFigure);
    } else {
      EXPECT_EQ(block->firstChild, line);
      EXPECT_EQ(f->kind, kAreaFigure);
    }
  }
}

TEST_F(TextInFiguresTest, MultiLineBlockBesideFigureTextStaysUnlessSmall) {
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* f = Sub(block, kAreaTextInFigure, 20, 100, 60, 140, kDirectionHorizontal);
  AreaRecord* lines = AppendChildArea(block);
  lines->kind = kAreaTextLine;
  // Three rows of three components, 70..91 across, so 9 empty columns separate them from the
  // figure text that ends at 60.
  for (int y : {100, 115, 130})
    for (int k = 0; k < 3; ++k) AppendComponentToAreaWithBox(MakeNode(70 + 8 * k, y, 75 + 8 * k, y + 9), lines);
  RebuildAreaEnvelope(lines);
  lines->direction = kDirectionHorizontal;
  int16_t tol = 0;
  AreaSizeTolerance(lines, &tol);
  BuildLineSegmentsH(lines, tol);
  MergeAreaSegmentsH(lines);
  ASSERT_EQ(lines->segmentCount, 3);
  MergeTextBlocks(block, 0);
  EXPECT_EQ(block->firstChild, lines);
  // The only change between the two calls. The first call had to leave the block untouched; with
  // this value the second one takes it in, and the right edge of f goes from 60 to 91.
  lines->stepFlags = 2;
  MergeTextBlocks(block, 0);
  EXPECT_EQ(block->firstChild, nullptr);
  EXPECT_EQ(f->right, 91);
}

TEST_F(TextInFiguresTest, NoFigureIsLeftAfterTheyBecomeTextRegions) {
  AreaRecord* block = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Sub(block, kAreaFigure, 10, 10, 50, 50, kDirectionUndetermined);
  // A second component, so that the regrouping under a single one can be seen below.
  AppendComponentToAreaWithBox(MakeNode(60, 10, 70, 20), a);
  Sub(block, kAreaFigure, 200, 200, 250, 250, kDirectionUndetermined);
  FiguresToTextRegions(block);
  for (AreaRecord* s = block->firstSub; s; s = s->next) EXPECT_EQ(s->kind, kAreaTextRegion);
  // The area is left with one component, and the two it had before are counted as children of that
  // one. Code that walks the area's components after this step has to go down a level to reach
  // them.
  EXPECT_EQ(a->componentCount, 1);
  EXPECT_EQ(a->firstComponent->childCount, 2);
}

}  // namespace
}  // namespace layouttest
