#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "text_block_merging.h"

namespace orientocr::layout {
int NotTwoColumns(AreaRecord* a, AreaRecord* b);
int16_t MinLineGapH(const AreaRecord* area);
int16_t RuleSeparates(const AreaRecord* rule, const AreaRecord* a, const AreaRecord* b, int left, int top, int right,
                      int bottom);
}

using namespace layouttest;

namespace {

class TextBlockMergingTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 1000;
    CurrentRun.image.height = 1000;
  }
};

// A horizontal block with one segment per row start, characters 18 x 20.
AreaRecord* Paragraph(AreaRecord* region, int left, int top, int right, int rows, int pitch) {
  AreaRecord* a = AppendChildArea(region);
  a->kind = kAreaTextLine;
  a->direction = kDirectionHorizontal;
  for (int r = 0; r < rows; ++r) {
    auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
    ComponentNode* prev = nullptr;
    const int y = top + r * pitch;
    for (int x = left; x + 17 <= right; x += 20) {
      ComponentNode* c = MakeNode(x, y, x + 17, y + 19);
      c->type = kTypeCharacter;
      c->prev = prev;
      if (prev) prev->next = c;
      else s->first = c;
      prev = c;
      s->last = c;
    }
    s->left = static_cast<int16_t>(left);
    s->right = s->last->right;
    s->top = static_cast<int16_t>(y);
    s->bottom = static_cast<int16_t>(y + 19);
    s->width = static_cast<int16_t>(s->right - s->left + 1);
    s->height = 20;
    s->area = a;
    s->prev = a->lastSegment;
    if (a->lastSegment) a->lastSegment->next = s;
    else a->firstSegment = s;
    a->lastSegment = s;
    ++a->segmentCount;
  }
  RefreshLineArea(a);
  return a;
}

TEST_F(TextBlockMergingTest, AlignedParagraphsJoinWithinAQuarterInch) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  Paragraph(region, 100, 100, 400, 3, 30);  // rows 100..179
  Paragraph(region, 105, 200, 380, 2, 30);  // gap 21 < L4 25, lefts 5 apart
  Paragraph(region, 100, 400, 400, 2, 30);  // far below
  MergeAlignedBlocks(region, 25, 25);
  ASSERT_EQ(CountAreaList(region->firstChild), 2);
  EXPECT_EQ(region->firstChild->bottom, 249);
}

TEST_F(TextBlockMergingTest, IndentedParagraphStaysApartAndNothingMergedReportsZero) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  Paragraph(region, 100, 100, 400, 3, 30);
  Paragraph(region, 190, 200, 400, 2, 30);  // indented by 90 > 4S with a gap of 21 >= S
  EXPECT_EQ(MergeAdjacentLines(region, 50, 50), 0);
  EXPECT_EQ(CountAreaList(region->firstChild), 2);

  AreaRecord* region2 = MakeArea(0, 0, 999, 999);
  Paragraph(region2, 100, 100, 400, 3, 30);
  Paragraph(region2, 120, 200, 400, 2, 30);
  EXPECT_EQ(MergeAdjacentLines(region2, 50, 50), 1);
  EXPECT_EQ(CountAreaList(region2->firstChild), 1);
}

TEST_F(TextBlockMergingTest, SmallestLineGap) {
  AreaRecord* region = MakeArea(0, 0, 999, 999);
  EXPECT_EQ(MinLineGapH(Paragraph(region, 100, 100, 400, 1, 30)), 0);
  EXPECT_EQ(MinLineGapH(Paragraph(region, 100, 300, 400, 3, 26)), 7);  // 26 - 19
}

TEST_F(TextBlockMergingTest, RuleBetweenVerticalBlocks) {
  AreaRecord* a = MakeArea(100, 100, 130, 300);
  AreaRecord* b = MakeArea(100, 340, 130, 500);
  a->direction = b->direction = kDirectionVertical;
  AreaRecord* rule = MakeArea(90, 320, 200, 322);
  rule->kind = kAreaHorizontalRule;
  // Both blocks share the rule's columns: not a separating rule here.
  EXPECT_EQ(RuleSeparates(rule, a, b, 100, 100, 130, 500), 0);
  AreaRecord* c = MakeArea(300, 100, 330, 300);
  c->direction = kDirectionVertical;
  AreaRecord* rule2 = MakeArea(250, 310, 400, 312);
  rule2->kind = kAreaHorizontalRule;
  // Only the right one (c) meets the rule, which starts within L6 left of it.
  EXPECT_EQ(RuleSeparates(rule2, a, c, 100, 100, 330, 300), 1);
  // A rule starting well inside c does not separate.
  AreaRecord* rule3 = MakeArea(320, 280, 400, 282);
  rule3->kind = kAreaHorizontalRule;
  EXPECT_EQ(RuleSeparates(rule3, a, c, 100, 100, 330, 300), 0);
  // Nor one beyond L3 of the blocks' rows.
  AreaRecord* rule4 = MakeArea(250, 340, 400, 342);
  rule4->kind = kAreaHorizontalRule;
  EXPECT_EQ(RuleSeparates(rule4, a, c, 100, 100, 330, 300), 0);
}

}  // namespace

namespace {

void AddOneComponentSegment(AreaRecord* a, int l, int t, int r, int b) {
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  ComponentNode* c = MakeNode(l, t, r, b);
  c->type = kTypeCharacter;
  s->first = s->last = c;
  s->left = c->left, s->right = c->right, s->top = c->top, s->bottom = c->bottom;
  s->width = c->width, s->height = c->height;
  s->area = a;
  s->prev = a->lastSegment;
  if (a->lastSegment) a->lastSegment->next = s;
  else a->firstSegment = s;
  a->lastSegment = s;
  ++a->segmentCount;
}

// After the pairwise merges, a block of exactly one segment goes into a block
// that covers it; a block of a line and a speck (two segments, one text line)
// stays.
TEST_F(TextBlockMergingTest, OnlyBlocksOfOneSegmentAreTakenIntoACoveringBlock) {
  for (bool speck : {false, true}) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    Paragraph(region, 100, 100, 400, 3, 30);
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    a->direction = kDirectionVertical;  // no pairwise merge of lines applies
    AddOneComponentSegment(a, 200, 112, 217, 139);
    if (speck) AddOneComponentSegment(a, 230, 150, 232, 152);
    RefreshLineArea(a);
    EXPECT_EQ(MergeAdjacentLines(region, 50, 50), speck ? 0 : 1) << speck;
    EXPECT_EQ(CountAreaList(region->firstChild), speck ? 2 : 1) << speck;
  }
}

}  // namespace

namespace {

// Two blocks side by side, lines 30 apart on the same rows; the page is
// 1000 wide and S is 20.
TEST_F(TextBlockMergingTest, NotTwoColumnsTable) {
  struct Case {
    const char* name;
    int aLeft, aRight, bLeft, bRight, rows, bTop;
    int notTwo;
  };
  const Case cases[] = {
      {"four matched lines, far apart, similar widths", 100, 400, 450, 750, 4, 100, 0},
      {"three matched lines only", 100, 400, 450, 750, 3, 100, 1},
      {"together not wider than half the page", 100, 300, 330, 530, 4, 100, 1},
      {"widths more than 1.5 times apart", 100, 500, 550, 750, 4, 100, 1},
      // The upper block's lines start within 1.5S of the other's line ends.
      {"upper lines start close to the other's ends", 100, 400, 420, 720, 4, 98, 1},
      {"tops more than L24 apart, half overlapping rows", 100, 400, 450, 750, 4, 110, 0},
  };
  for (const Case& k : cases) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    AreaRecord* a = Paragraph(region, k.aLeft, 100, k.aRight, k.rows, 30);
    AreaRecord* b = Paragraph(region, k.bLeft, k.bTop, k.bRight, k.rows, 30);
    EXPECT_EQ(NotTwoColumns(a, b), k.notTwo) << k.name;
    EXPECT_EQ(NotTwoColumns(b, a), k.notTwo) << k.name;
  }
}

}  // namespace

namespace {

TEST_F(TextBlockMergingTest, SideBySideBlocks) {
  struct Case {
    const char* name;
    int rows, gap;
    int blocksLeft;
  };
  const Case cases[] = {
      {"two columns of four lines stay apart", 4, 50, 2},
      {"two single lines 1.5S apart join", 1, 30, 1},
      {"two single lines more than 2S apart stay", 1, 45, 2},
  };
  for (const Case& k : cases) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    AreaRecord* a = Paragraph(region, 100, 100, 400, k.rows, 30);
    Paragraph(region, a->right + 1 + k.gap, 100, a->right + k.gap + 301, k.rows, 30);
    MergeSideBySideBlocks(region);
    EXPECT_EQ(CountAreaList(region->firstChild), k.blocksLeft) << k.name;
    ExpectAreaTreeLinked(region);
  }
}

}  // namespace

#include "block_regrouping.h"

namespace {

// A three-line paragraph (multi-line, stays put) with small blocks around
// it; the region's characters are 20 x 18 (t0 = 18).
TEST_F(TextBlockMergingTest, RegroupingOfSmallBlocks) {
  struct Case {
    const char* name;
    int left, top, chars;  // the small block: one row of characters 18 x 20, or a 2 x 2 speck when chars is 0
    int blocksLeft;
    bool smallKept;
  };
  const Case cases[] = {
      // Horizontal blocks stacked one above the other are no partners here
      // (the adjacent-line merges join them).
      {"a short line below the paragraph stays", 100, 190, 3, 2, true},
      // Without a region a lone small component is no speck.
      {"a lone 2 x 2 component stays", 800, 800, 0, 2, true},
      {"a short line far from everything stays", 700, 700, 3, 2, true},
      {"a short line beside the last line joins the paragraph", 408, 160, 3, 1, false},
  };
  for (const Case& k : cases) {
    AreaRecord* region = MakeArea(0, 0, 999, 999);
    ComponentNode* node = MakeNode(0, 0, 999, 999);
    node->avgHeight10 = 200;
    node->avgWidth10 = 180;
    region->firstComponent = region->lastComponent = node;
    AreaRecord* para = Paragraph(region, 100, 100, 400, 3, 30);
    AreaRecord* small = k.chars ? Paragraph(region, k.left, k.top, k.left + 20 * k.chars - 3, 1, 30)
                                : Paragraph(region, k.left, k.top, k.left + 17, 1, 30);
    if (!k.chars) {
      ComponentNode* c = small->firstSegment->first;
      c->right = static_cast<int16_t>(c->left + 1);
      c->bottom = static_cast<int16_t>(c->top + 1);
      c->width = c->height = 2;
      small->firstSegment->right = c->right;
      small->firstSegment->bottom = c->bottom;
      small->firstSegment->width = small->firstSegment->height = 2;
      RefreshLineArea(small);
    }
    // Line areas keep the number of their components.
    para->componentCount = 45;
    small->componentCount = static_cast<int16_t>(k.chars ? k.chars : 1);
    RegroupBlockLines(region, node, 0);
    EXPECT_EQ(CountAreaList(region->firstChild), k.blocksLeft) << k.name;
    bool kept = false;
    for (AreaRecord* a = region->firstChild; a; a = a->next) kept = kept || a == small;
    EXPECT_EQ(kept, k.smallKept) << k.name;
    EXPECT_EQ(region->firstChild, para) << k.name;
  }
}

}  // namespace
