/*
 * Checks how a page or text area is divided into text blocks, sub-areas and rules. The first tests
 * call single drivers on hand-made component nodes and look at the area tree that results. The
 * later ones draw a page, build the component tree from it and run SegmentRegions, so both stages
 * must agree for them to pass. Text blocks appear in an area's child list, while figures, rules
 * and frames appear in its sub list.
 */
#include <gtest/gtest.h>

#include "canvas.h"
#include "component_tree.h"
#include "layout_test_kit.h"
#include "region_segmentation.h"

namespace layouttest {
namespace {

class RegionSegmentationTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
  }
};

TEST_F(RegionSegmentationTest, EmptyPageOnlyTakesTheNodeBox) {
  AreaRecord* root = AllocAreas(1);
  ComponentNode* page = MakeNode(0, 0, 399, 299);
  // Starts at a nonzero value to show that the call writes the skew even when the page gives no
  // estimate.
  int16_t skew = 7;
  SegmentRegions(root, page, &skew, 1);
  EXPECT_EQ(skew, 0);  // no estimate is no skew
  EXPECT_EQ(root->right, 399);
  // The node's edges are inclusive, so rows 0-299 make a height of 300.
  EXPECT_EQ(root->height, 300);
  EXPECT_EQ(root->firstComponent, page);
  EXPECT_EQ(root->firstChild, nullptr);
  EXPECT_EQ(root->firstSub, nullptr);
  EXPECT_EQ(root->skewOrBorders, static_cast<int16_t>(30000));
}

TEST_F(RegionSegmentationTest, CellGroupOnlyGetsItsSubAreas) {
  AreaRecord* area = AllocAreas(1);
  area->kind = kAreaCellGroup;
  ComponentNode* node = MakeNode(0, 0, 200, 200);
  ComponentNode* s1 = MakeNode(10, 10, 50, 50);
  s1->type = kTypeTextRegion;
  ComponentNode* s2 = MakeNode(60, 10, 100, 50);
  s2->type = kTypeFigureRegion;
  // The sub-areas follow this list, so the text region becomes the first one and the figure region
  // the last.
  node->subHead = s1, s1->next = s2, s2->prev = s1, node->subTail = s2;
  const int16_t mode = CellLayoutMode;
  SegmentTextArea(area, node);
  // The mode is a global, and a driver that changes it while working has to put it back for the
  // areas that come after.
  EXPECT_EQ(CellLayoutMode, mode);
  ASSERT_NE(area->firstSub, nullptr);
  EXPECT_EQ(area->firstSub->kind, kTypeTextRegion);
  EXPECT_EQ(area->lastSub->kind, kTypeFigureRegion);
  EXPECT_EQ(area->firstChild, nullptr);
}

TEST_F(RegionSegmentationTest, LoneFrameOverlappedByItsRegionsIsEmptied) {
  AreaRecord* region = MakeArea(0, 0, 200, 200);
  region->kind = kAreaTextRegion;
  AreaRecord* frame = AppendSubArea(region);
  frame->kind = kAreaCell;
  frame->left = 10, frame->right = 100, frame->top = 10, frame->bottom = 100;
  AreaRecord* inner = AppendSubArea(frame);
  inner->kind = kAreaRegion;
  // The inner region lies wholly inside the frame's box of 10-100, which is the overlap that
  // empties the frame.
  inner->left = 20, inner->right = 50, inner->top = 20, inner->bottom = 50;
  DropLoneFrameContents(region);
  EXPECT_EQ(frame->firstSub, nullptr);
  // A frame that also holds lines keeps its sub-areas.
  AreaRecord* inner2 = AppendSubArea(frame);
  inner2->kind = kAreaRegion;
  inner2->left = 20, inner2->right = 50, inner2->top = 20, inner2->bottom = 50;
  // A child area is a text block of the frame itself, and its presence is what protects the
  // sub-areas on the second call.
  AppendChildArea(frame);
  DropLoneFrameContents(region);
  EXPECT_EQ(frame->firstSub, inner2);
}


// Whole pages through the component stage and the region drivers.
class PageSegmentationTest : public TracingFixture {
 protected:
  // Load comes first because the component stage works on the image it sets up, not on the canvas.
  // The skew is returned through the pointer.
  AreaRecord* Segment(const Canvas& c, int16_t* skew) {
    Load(c.Page());
    ComponentNode* page = BuildComponentTree(image, W, H);
    AreaRecord* root = AllocAreas(1);
    SegmentRegions(root, page, skew, 1);
    return root;
  }
};

TEST_F(PageSegmentationTest, HorizontalTextWithRuleAndFigure) {
  WritingDirectionMode = kWritingAutomatic;
  Canvas c(300, 200);
  // Characters are 10 wide and 14 tall, 4 pixels apart along a line, while the lines are 11 pixels
  // apart. The smaller gap along the rows makes the text horizontal.
  for (int line = 0; line < 3; ++line)
    for (int i = 0; i < 10; ++i) c.Fill(10 + 14 * i, 20 + 25 * line, 19 + 14 * i, 33 + 25 * line);
  c.Fill(10, 100, 200, 101);
  // A solid box of 120 x 80 pixels, much larger than a character, that should become a region
  // rather than text.
  c.Fill(160, 110, 279, 189);
  int16_t skew = -1;
  AreaRecord* root = Segment(c, &skew);
  EXPECT_EQ(skew, 0);
  ASSERT_NE(root->firstChild, nullptr);
  // The three lines must form one block, so the first and last child are the same.
  EXPECT_EQ(root->firstChild, root->lastChild);
  const AreaRecord* block = root->firstChild;
  EXPECT_EQ(block->direction, kDirectionHorizontal);
  EXPECT_EQ(block->segmentCount, 3);
  int rules = 0, figures = 0;
  for (const AreaRecord* s = root->firstSub; s; s = s->next) {
    // The rule kind is tested as a bit, so a rule that carries other bits still counts; the figure
    // has to match exactly.
    rules += (s->kind & kAreaHorizontalRule) ? 1 : 0;
    figures += s->kind == kAreaRegion ? 1 : 0;
  }
  EXPECT_EQ(rules, 1);
  EXPECT_EQ(figures, 1);
}

TEST_F(PageSegmentationTest, VerticalColumnsReadRightToLeft) {
  WritingDirectionMode = kWritingAutomatic;
  Canvas c(200, 300);
  // The horizontal page turned on its side: 4 pixels between characters down a column and 11
  // between columns. Columns are drawn from the right, at 150, 125 and 100.
  for (int col = 0; col < 3; ++col)
    for (int i = 0; i < 10; ++i) c.Fill(150 - 25 * col, 10 + 14 * i, 163 - 25 * col, 19 + 14 * i);
  int16_t skew = -1;
  AreaRecord* root = Segment(c, &skew);
  ASSERT_NE(root->firstChild, nullptr);
  const AreaRecord* block = root->firstChild;
  EXPECT_EQ(block->direction, kDirectionVertical);
  EXPECT_EQ(block->segmentCount, 3);
  ASSERT_NE(block->firstSegment, nullptr);
  // Segments of a vertical block are kept in reading order, so the first one lies further right
  // than the last.
  EXPECT_GT(block->firstSegment->left, block->lastSegment->left);
}

}  // namespace
}  // namespace layouttest
