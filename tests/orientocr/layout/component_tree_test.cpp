#include "component_tree.h"

#include <gtest/gtest.h>

#include "canvas.h"
#include "contour_trace.h"
#include "element_measures.h"

using namespace layouttest;

namespace {

// 100 dpi, factor 1: L1 100, L6 16, L24 4.
class ComponentTreeTest : public TracingFixture {};

TEST_F(ComponentTreeTest, TextPageWithARuleAndAFigure) {
  Canvas c(300, 200);
  for (int line = 0; line < 2; ++line)
    for (int i = 0; i < 10; ++i) c.Fill(10 + 14 * i, 20 + 25 * line, 19 + 14 * i, 33 + 25 * line);
  c.Fill(10, 80, 200, 81);     // a thin rule
  c.Fill(160, 90, 279, 189);  // a solid picture, 120 x 100
  Load(c.Page());
  ComponentNode* page = BuildComponentTree(image, W, H);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(CurrentRun.PageNode, page);
  auto chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 20u);
  for (ComponentNode* ch : chars) EXPECT_EQ(ch->type, kTypeCharacter);
  ExpectChildListSorted(page);
  ExpectBucketsConsistent(page);
  auto subs = SubsOf(page);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->type, kTypeHorizontalRule);
  EXPECT_EQ(subs[0]->width, 191);
  EXPECT_EQ(subs[1]->type, kTypeFigureRegion);
  ExpectSubListSorted(page);

  const LayoutParams& p = Params();
  EXPECT_EQ(p.PageCharCount, 20);
  EXPECT_EQ(p.AvgHeightT, 140);
  EXPECT_EQ(p.AvgWidthT, 100);
  // Size ratio 14 is not below 14: S starts from the smaller mean, then + L24 for a small page.
  EXPECT_EQ(p.StdCharSize, 14);
  EXPECT_EQ(p.StdCharSize15, 21);
  EXPECT_EQ(p.StdCharSize2, 28);
  EXPECT_EQ(p.StdCharSize3, 42);
  EXPECT_EQ(p.StdCharSize4, 56);
}

TEST_F(ComponentTreeTest, BlankPageHasNoChildrenAndTheSmallestSize) {
  Load(Canvas(120, 80).Page());
  ComponentNode* page = BuildComponentTree(image, W, H);
  EXPECT_EQ(page->childHead, nullptr);
  EXPECT_EQ(page->subHead, nullptr);
  EXPECT_EQ(Params().StdCharSize, 8);  // L24 4 < L6 / 2 = 8
}

TEST_F(ComponentTreeTest, PageDecidedOnceEndsWithAFixedMode) {
  WritingDirectionMode = kWritingDecidedForPage;
  Load(Canvas(120, 80).Page());
  BuildComponentTree(image, W, H);
  EXPECT_TRUE(WritingDirectionMode == kWritingHorizontal || WritingDirectionMode == kWritingVertical);
}

TEST_F(ComponentTreeTest, ComponentsInsideOthersAreNested) {
  Canvas c(200, 120);
  c.Fill(10, 10, 69, 11).Fill(10, 10, 11, 59).Fill(68, 10, 69, 59);  // a gate, open below
  c.Fill(30, 30, 35, 35);  // inside the gate's box, not in a hole
  Load(c.Page());
  ComponentNode* page = LabelPage().page;
  RebuildNodeBuckets(page);
  GroupContainedComponents(page);
  auto top = ChildrenOf(page);
  ASSERT_EQ(top.size(), 1u);
  ComponentNode* group = top[0];
  EXPECT_TRUE(group->flags & kNodeGroup);
  auto inner = ChildrenOf(group);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_TRUE(inner[0]->flags & kNodeOwnCopy);  // the frame's own pixels
  EXPECT_TRUE(inner[1]->flags & kNodeContained);
  EXPECT_EQ(inner[1]->left, 32);
}

// A text region whose cell is dropped takes the cell's only child back; the
// child reaches two rows below the region, whose box grows to take it in.
// The region's run tables grow with the box: its own rows keep their runs,
// the new rows hold none, and the stroke pieces read every row.
TEST_F(ComponentTreeTest, BlockThatTakesBackADroppedCellKeepsRunsOverItsBox) {
  Canvas c(200, 120);
  c.Frame(10, 10, 89, 49, 2).Fill(48, 10, 49, 49);  // two cells
  Load(c.Page());
  ComponentNode* page = LabelPage().page;
  ComponentNode* block = page->childHead;
  ASSERT_NE(block, nullptr);
  int16_t ink = 0, fill = 0, longRows = 0, inkRun = 0, gap = 0;
  ComputeInkStatistics(block, &table, image, &ink, &fill, &longRows, &inkRun, &gap, edges);  // traces the cells
  ASSERT_EQ(CountRegionList(block->memberHead), 2);
  int no = 0;
  for (InnerRegion* r = block->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
  block->cellCount = 2;
  block->type = kTypeTextRegion;
  NormalizeRuns(block);
  const auto ownRuns = RunsOf(block);
  const int bottom = block->bottom;
  // A 3 x 4 speck in the first cell reaching past the frame's bottom.
  ComponentNode* speck = MakeNode(20, bottom - 1, 22, bottom + 2);
  SetRuns(speck, {{20, 22}, {20, 22}, {20, 22}, {20, 22}});
  speck->type = kTypeCharacter;
  speck->cellNo = 1;
  block->childHead = block->childTail = speck;  // labelled in the cell, the block's box unchanged
  block->childCount = 1;

  BuildCellNodes(image, block);
  EXPECT_EQ(block->cellCount, 0);
  ASSERT_EQ(speck->next, nullptr);
  EXPECT_EQ(block->childHead, speck);
  EXPECT_EQ(block->bottom, bottom + 2);
  const auto runs = RunsOf(block);
  ASSERT_EQ(runs.size(), static_cast<size_t>(block->height));
  for (size_t r = 0; r < ownRuns.size(); ++r) EXPECT_EQ(runs[r], ownRuns[r]) << r;
  for (size_t r = ownRuns.size(); r < runs.size(); ++r) EXPECT_TRUE(runs[r].empty()) << r;
  AddStrokeBorderPieces(page, block);
}

TEST_F(ComponentTreeTest, FlatComponentIsARuleInTheSizeClassification) {
  // 2h <= L24 + L12 and wider than L1: a rule without further tests.
  ComponentNode* n = MakeNode(0, 0, 149, 5);
  EXPECT_EQ(IsCharacterComponent(n, 140, 100, nullptr), 0);
  EXPECT_EQ(n->type, kTypeHorizontalRule);
  ComponentNode* small = MakeNode(0, 0, 9, 13);
  EXPECT_EQ(IsCharacterComponent(small, 140, 100, nullptr), 1);
}

}  // namespace

namespace {

// A page with a ruled table holding text, an underlined word, a framed word
// and a picture, run with both option words the recognizer uses.
Canvas MixedPage() {
  Canvas c(420, 330);
  for (int line = 0; line < 3; ++line)
    for (int i = 0; i < 12; ++i) c.Fill(10 + 14 * i, 10 + 22 * line, 19 + 14 * i, 23 + 22 * line);
  // Table 3 x 2 with a character in every cell.
  for (int i = 0; i <= 3; ++i) c.Fill(10 + 60 * i, 90, 11 + 60 * i, 191);
  for (int j = 0; j <= 2; ++j) c.Fill(10, 90 + 50 * j, 191, 91 + 50 * j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) c.Fill(30 + 60 * i, 105 + 50 * j, 39 + 60 * i, 118 + 50 * j);
  // Underlined word.
  c.Fill(220, 120, 410, 121);
  for (int i = 0; i < 8; ++i) c.Fill(225 + 22 * i, 106, 232 + 22 * i, 119);
  // Framed word and a picture.
  c.Frame(220, 150, 330, 190, 2);
  for (int i = 0; i < 5; ++i) c.Fill(235 + 16 * i, 163, 244 + 16 * i, 176);
  c.Fill(250, 220, 400, 320);
  return c;
}

class MixedPageTest : public TracingFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MixedPageTest, TreeIsWellFormedUnderBothOptionWords) {
  LayoutOptions = GetParam();
  Load(MixedPage().Page());
  ComponentNode* page = BuildComponentTree(image, W, H);
  LayoutOptions = 0;
  ASSERT_NE(page, nullptr);
  ExpectChildListSorted(page);
  ExpectSubListSorted(page);
  EXPECT_GE(ChildrenOf(page).size(), 30u);
  bool table = false, figure = false, rule = false;
  for (ComponentNode* s : SubsOf(page)) {
    table = table || (s->type & kTypeTable);
    figure = figure || s->type == kTypeFigureRegion;
    rule = rule || (s->type & kTypeHorizontalRule);
    ExpectRunsWellFormed(s);
  }
  EXPECT_TRUE(figure);
  EXPECT_TRUE(rule);
  EXPECT_TRUE(table);
}

INSTANTIATE_TEST_SUITE_P(OptionWords, MixedPageTest, ::testing::Values(0xC00u, 0x20F30u));

}  // namespace
