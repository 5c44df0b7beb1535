/*
 * Checks the passes that take blocks which are not text out of the child list of a region.
 * MarkRuleLikeStrips turns dashed rules into non-text areas in the sub list, and
 * SetAsideSmallBlocks drops specks and thin strokes, or hands a small block to a text region it
 * touches. OneLine gives each block exactly one segment with its components chained in order, and
 * the tests then look at which list, if any, holds the block.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "line_building.h"
#include "non_text_strips.h"

namespace layouttest {
namespace {

struct Box {
  int l, t, r, b;
};

class NonTextStripsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    WritingDirectionMode = kWritingAutomatic;
  }
  // A block whose single segment chains the boxes in order.
  static AreaRecord* OneLine(AreaRecord* region, const std::vector<Box>& boxes, int direction) {
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    a->direction = static_cast<uint8_t>(direction);
    LineSegment* s = nullptr;
    for (const Box& b : boxes) {
      ComponentNode* c = MakeNode(b.l, b.t, b.r, b.b);
      AppendComponentToAreaWithBox(c, a);
    }
    RebuildAreaEnvelope(a);
    ComponentNode* first = a->firstComponent;
    // The components were appended only to give the area its box and envelope. From here the
    // segment owns the chain, so the list of the area is emptied to keep each node in one place.
    a->firstComponent = a->lastComponent = nullptr;
    a->componentCount = 0;
    for (ComponentNode* c = first; c;) {
      // The successor is saved first, because appending to the segment clears c->next.
      ComponentNode* nx = c->next;
      if (!s) {
        s = NewSegmentFromNode(c);
      } else {
        c->prev = s->last;
        c->next = nullptr;
        s->last->next = c;
        s->last = c;
        UniteBoxes(c, s);
      }
      c = nx;
    }
    InsertSegmentByTop(a, s);
    return a;
  }
  static std::vector<Box> Row(int n, int w, int h, int step) {
    std::vector<Box> out;
    // `step` counts from one left edge to the next, so Row(10, 11, 3, 12) leaves 12 - 11 = 1 white
    // column between pieces.
    for (int k = 0; k < n; ++k) out.push_back({10 + step * k, 100, 10 + step * k + w - 1, 100 + h - 1});
    return out;
  }
};

TEST_F(NonTextStripsTest, DashedRuleWithNarrowGapsBecomesNonText) {
  struct Case {
    std::vector<Box> pieces;
    bool nonText;
  };
  // Ten pieces have nine gaps, 40 dots have 39 and three long dashes have two, so both the width
  // and the number of gaps are put to the test.
  const std::vector<Case> cases = {
      {Row(10, 11, 3, 12), true},   // pieces one white column apart
      {Row(40, 2, 2, 4), false},    // dots three apart: too many gaps
      {Row(3, 30, 3, 34), true},    // two gaps of four: still at most two
  };
  for (const Case& c : cases) {
    AreaRecord* region = MakeArea(0, 0, 399, 399);
    AreaRecord* a = OneLine(region, c.pieces, kDirectionHorizontal);
    MarkRuleLikeStrips(region);
    if (c.nonText) {
      EXPECT_EQ(region->firstChild, nullptr);
      ASSERT_EQ(region->firstSub, a);
      EXPECT_EQ(a->kind, kAreaNonText);
      // OneLine left this count at zero; one means that the pieces now stand as a single component
      // of the area.
      EXPECT_EQ(a->componentCount, 1);
    } else {
      EXPECT_EQ(region->firstChild, a);
      EXPECT_EQ(a->kind, kAreaTextLine);
    }
  }
}

TEST_F(NonTextStripsTest, MarkedFirstComponentKeepsTheStrip) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* a = OneLine(region, Row(10, 11, 3, 12), kDirectionHorizontal);
  // The geometry is that of the first accepted case above, so only this flag can keep the strip in
  // the child list.
  a->firstSegment->first->flags |= kNodeMostlyTiny;
  MarkRuleLikeStrips(region);
  EXPECT_EQ(region->firstChild, a);
}

TEST_F(NonTextStripsTest, TinyLoneBlockAndThinStrokeLeaveTheLayout) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* speck = OneLine(region, {{200, 200, 202, 202}}, kDirectionUndetermined);
  AreaRecord* stroke = OneLine(region, {{50, 10, 52, 110}}, kDirectionUndetermined);
  // Five pieces of 3 x 19 with three white rows between them, 107 rows in all: a broken vertical
  // rule, unlike the unbroken stroke of 3 x 101.
  AreaRecord* pieces = OneLine(region, {{300, 10, 302, 28}, {300, 32, 302, 50}, {300, 54, 302, 72},
                                        {300, 76, 302, 94}, {300, 98, 302, 116}},
                               kDirectionVertical);
  SetAsideSmallBlocks(region, 0);
  EXPECT_EQ(region->firstChild, nullptr);
  // The speck and the stroke are in neither list; only the broken rule survives, as non-text.
  ASSERT_EQ(region->firstSub, pieces);
  EXPECT_EQ(region->lastSub, pieces);
  EXPECT_EQ(pieces->kind, kAreaNonText);
  (void)speck, (void)stroke;
}

TEST_F(NonTextStripsTest, SmallBlockJoinsTheTextRegionItTouches) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* text = AppendSubArea(region);
  text->kind = kAreaTextRegion;
  ComponentNode* n = NodeFromArt({"##########", "##########"}, 100, 100);
  AppendComponentToAreaWithBox(n, text);
  // The block starts at column 112, two white columns after the region's ink ends at 109, and its
  // rows 99 to 110 include the ink rows 100 and 101.
  AreaRecord* small = OneLine(region, {{112, 99, 121, 110}}, kDirectionUndetermined);
  SetAsideSmallBlocks(region, 0);
  EXPECT_EQ(region->firstChild, nullptr);
  // A new group takes the place of the text region in the sub list, with the region as its first
  // member.
  AreaRecord* g = region->firstSub;
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->flags & kAreaGroup);
  EXPECT_EQ(g->firstSub, text);
  // One component and no neighbour: not text, so it joins as a member.
  EXPECT_EQ(g->lastSub, small);
  EXPECT_EQ(small->kind, kAreaTextRegion);
  // The box of the group grows with the new member, from column 109 to 121.
  EXPECT_EQ(g->right, 121);
  ExpectAreaTreeLinked(region);
}

}  // namespace
}  // namespace layouttest
