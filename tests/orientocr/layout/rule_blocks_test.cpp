/*
 * Checks what horizontal rules do to text blocks: a rule close to a block is absorbed, which
 * enlarges the block and takes the rule off the region's sub-area list, while a plain rule between
 * two lines cuts the block in two. Blocks and rules are built from component boxes, without an
 * image.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "line_building.h"
#include "rule_blocks.h"

namespace layouttest {
namespace {

class RuleBlocksTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    // The other three sizes are 1.5, 2 and 4 times this one; change them together.
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    WritingDirectionMode = kWritingAutomatic;
  }
  // A horizontal block of `lines` lines of 8 characters from (10, top).
  static AreaRecord* Block(AreaRecord* region, int top, int lines) {
    // Characters are 10 wide and 14 high, 14 apart across and 24 apart down, so a line spans
    // columns 10 to 117 and three lines from row 10 end at rows 23, 47 and 71.
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    for (int l = 0; l < lines; ++l)
      for (int k = 0; k < 8; ++k)
        AppendComponentToAreaWithBox(MakeNode(10 + 14 * k, top + 24 * l, 19 + 14 * k, top + 24 * l + 13), a);
    // The area's box and direction are settled first, the tolerance is computed before the
    // segments that use it, and merging comes last because it works on built segments.
    RebuildAreaEnvelope(a);
    a->direction = kDirectionHorizontal;
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    BuildLineSegmentsH(a, tol);
    MergeAreaSegmentsH(a);
    return a;
  }
  static AreaRecord* Rule(AreaRecord* region, uint16_t kind, int l, int t, int r, int b) {
    AreaRecord* a = AppendSubArea(region);
    a->kind = kind;
    ComponentNode* n = MakeNode(l, t, r, b);
    n->type = kind;
    AppendComponentToAreaWithBox(n, a);
    return a;
  }
};

TEST_F(RuleBlocksTest, UnderlineJustBelowTheBlockJoinsIt) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* b = Block(region, 10, 1);  // columns 10..117, rows 10..23
  AreaRecord* r = Rule(region, kAreaHorizontalRule, 12, 24, 115, 25);
  AbsorbRulesIntoBlocks(region);
  EXPECT_EQ(region->firstSub, nullptr);
  EXPECT_EQ(region->firstChild, b);
  EXPECT_EQ(b->bottom, 25);
  int comps = 0;
  // The walk ends at the segment's last node and does not rely on a null next.
  for (LineSegment* s = b->firstSegment; s; s = s->next)
    for (ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) ++comps;
  EXPECT_GE(comps, 8);
  (void)r;
}

TEST_F(RuleBlocksTest, RuleRunningOnBelowTheBlockNeedsABlockBelowIt) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* b = Block(region, 10, 1);
  AreaRecord* r = Rule(region, kAreaHorizontalRule, 30, 22, 100, 30);  // ends 7 rows below b
  AbsorbRulesIntoBlocks(region);
  EXPECT_EQ(region->firstSub, r);
  // The new block starts at row 32, just under the rule's last row 30, and that is enough for the
  // rule to be absorbed on the second call.
  AreaRecord* below = Block(region, 32, 1);
  EXPECT_EQ(BlockBelowRule(b, r, region), 1);
  AbsorbRulesIntoBlocks(region);
  EXPECT_EQ(region->firstSub, nullptr);
  (void)below;
}

TEST_F(RuleBlocksTest, PlainRuleThroughThreeLinesCutsTheBlock) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 3);  // lines at 10, 34, 58
  AreaRecord* after = AppendChildArea(region);
  ASSERT_EQ(a->segmentCount, 3);
  // Rows 48 and 49 fall in the white gap between the second line, ending at 47, and the third,
  // starting at 58.
  Rule(region, kAreaHorizontalRule, 10, 48, 117, 49);
  SplitBlocksAtRules(region);
  AreaRecord* n = a->next;
  ASSERT_NE(n, after);
  // The lower half is linked directly behind the upper one, so the blocks that follow keep their
  // place.
  EXPECT_EQ(n->next, after);
  EXPECT_EQ(a->bottom, 47);
  EXPECT_EQ(n->top, 58);
  EXPECT_EQ(n->direction, kDirectionHorizontal);
  EXPECT_EQ(a->kind, kAreaTextLine);
  ExpectEnvelopeConnected(a);
  ExpectEnvelopeConnected(n);
}

TEST_F(RuleBlocksTest, RuleWithTouchingCharactersDoesNotCut) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = Block(region, 10, 3);
  // Same geometry as the cutting rule above; the touched-side bit alone prevents the cut.
  Rule(region, kAreaHorizontalRule | static_cast<int>(kTypeTouchedSide1), 10, 48, 117, 49);
  SplitBlocksAtRules(region);
  EXPECT_EQ(region->lastChild, a);
  EXPECT_EQ(a->segmentCount, 3);
}

}  // namespace
}  // namespace layouttest
