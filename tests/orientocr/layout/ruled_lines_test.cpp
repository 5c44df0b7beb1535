/*
 * Checks how connected components are classified as rules, frames or figures, how loose pieces are
 * joined to a rule, and how tiny children and isolated figures are marked. The drawing tests load
 * a canvas, label it, reset the component's type and classify it against the loaded image,
 * finishing with one component before loading the next canvas. The remaining tests build nodes
 * directly and need no drawing.
 */
#include "ruled_lines.h"

#include <gtest/gtest.h>

#include "canvas.h"
#include "component_tree.h"

using namespace layouttest;

namespace {

// 100 dpi: L1 100, L3 33, L4 25, L6 16, L12 8, L24 4, L6t 167.
class RuledLinesTest : public TracingFixture {
 protected:
  // Equal head and tail prove that the drawing forms a single component. A shape with a gap in it
  // would fail here instead of giving a puzzling type later.
  ComponentNode* Only(const Canvas& c) {
    Load(c.Page());
    page = LabelPage().page;
    EXPECT_NE(page->childHead, nullptr);
    EXPECT_EQ(page->childHead, page->childTail);
    return page->childHead;
  }
  ComponentNode* page = nullptr;
};

// Characters sitting on an underline: blocks 10 wide, 12 high, touching the bar.
Canvas Underlined() {
  Canvas c(170, 40);
  // The bar is 6 high, more than L24 = 4, so it cannot pass as a thin stroke and the characters
  // have to be recognised.
  c.Fill(5, 22, 154, 27);
  for (int x = 10; x < 140; x += 20) c.Fill(x, 10, x + 9, 21);
  return c;
}

TEST_F(RuledLinesTest, ThinStrokesAreRulesWhateverTheirShape) {
  struct Case {
    int x0, y0, x1, y1;
    uint16_t type;
  } cases[] = {
      {5, 10, 154, 12, kTypeHorizontalRule},   // 3 high
      {5, 10, 154, 13, kTypeHorizontalRule},   // exactly L24 high
      {10, 5, 12, 154, kTypeVerticalRule},     // 3 wide
      {10, 5, 13, 154, kTypeVerticalRule},     // exactly L24 wide
  };
  for (const Case& k : cases) {
    Canvas c(170, 170);
    c.Fill(k.x0, k.y0, k.x1, k.y1);
    ComponentNode* n = Only(c);
    // Clears whatever type labelling left, so the result comes from the classifier alone.
    n->type = kTypeUndetermined;
    ClassifyRuleComponent(image, n, 0);
    EXPECT_EQ(n->type, k.type) << k.x1 - k.x0 + 1 << "x" << k.y1 - k.y0 + 1;
  }
}

TEST_F(RuledLinesTest, UnderlineWithCharactersAboveAndBelow) {
  ComponentNode* n = Only(Underlined());
  n->type = kTypeUndetermined;
  ClassifyRuleComponent(image, n, 300);
  EXPECT_EQ(n->type, 0x110);

  ComponentNode* m = Only(Underlined().FlipVertically());
  m->type = kTypeUndetermined;
  ClassifyRuleComponent(image, m, 300);
  EXPECT_EQ(m->type, 0x210);
}

TEST_F(RuledLinesTest, VerticalRuleWithCharactersOnOneSide) {
  Canvas c(60, 170);
  c.Fill(30, 5, 35, 154);
  for (int y = 10; y < 140; y += 20) c.Fill(18, y, 29, y + 9);  // touching from the left
  ComponentNode* n = Only(c);
  n->type = kTypeUndetermined;
  ClassifyRuleComponent(image, n, 300);
  // Together the four cases show the layout of the code: 0x10 is horizontal and 0x20 vertical,
  // 0x100 means characters above or on the left, 0x200 below or on the right.
  EXPECT_EQ(n->type, 0x120);

  Canvas d(60, 170);
  d.Fill(20, 5, 25, 154);
  for (int y = 10; y < 140; y += 20) d.Fill(26, y, 37, y + 9);  // touching from the right
  ComponentNode* m = Only(d);
  m->type = kTypeUndetermined;
  ClassifyRuleComponent(image, m, 300);
  EXPECT_EQ(m->type, 0x220);
}

TEST_F(RuledLinesTest, SlantedSolidBarBecomesAFigure) {
  // 150 wide, every column 20 high, stepping down a row every 50 columns.
  Canvas c(170, 60);
  c.Fill(5, 10, 54, 29).Fill(55, 11, 104, 30).Fill(105, 12, 154, 31);
  ComponentNode* n = Only(c);
  n->type = kTypeUndetermined;
  ClassifyRuleComponent(image, n, 300);
  EXPECT_EQ(n->type, kTypeFigureRegion);
  // The box is 150 x 22 = 3300 pixels and the ink 150 x 20 = 3000, so the steps cost little and
  // the fill is just under 91 percent.
  EXPECT_GE(n->fillPercent, 90);
}

TEST_F(RuledLinesTest, RectangleOutlineIsAFrameUnlessItsSideWobbles) {
  Canvas c(140, 80);
  c.Frame(5, 5, 124, 64, 2);
  ComponentNode* n = Only(c);
  n->type = kTypeUndetermined;
  ClassifyRuleComponent(image, n, 0);
  EXPECT_EQ(n->type, kTypeFrame);

  // The left side swings 10 pixels in and out every 5 rows.
  Canvas w(140, 80);
  w.Frame(15, 5, 124, 64, 2);
  // The cross strokes at the top and bottom of each swing tie the displaced side to the rest, so
  // the outline remains one component as Only requires.
  for (int y = 7; y < 63; y += 10) w.Clear(15, y, 16, y + 4).Fill(5, y, 16, y + 1).Fill(5, y, 6, y + 4).Fill(5, y + 4, 16, y + 4);
  ComponentNode* m = Only(w);
  m->type = kTypeUndetermined;
  EXPECT_EQ(IsRectangularFrame(m, 1, nullptr), 1);  // the rows alone pass
  // Passing the image adds the check that notices the uneven side.
  EXPECT_EQ(IsRectangularFrame(m, 1, image), 0);
}

TEST_F(RuledLinesTest, MostlyTinyChildrenNeedMoreThanSeven) {
  auto build = [](int tiny, int big) {
    ComponentNode* n = MakeNode(0, 0, 500, 500);
    for (int i = 0; i < tiny; ++i) {
      ComponentNode* c = AppendChildNode(n);
      c->left = c->right = static_cast<int16_t>(i * 10);
      c->top = c->bottom = 5;
      c->width = c->height = 1;
    }
    for (int i = 0; i < big; ++i) {
      ComponentNode* c = AppendChildNode(n);
      c->width = c->height = 20;
    }
    return n;
  };
  ComponentNode* a = build(8, 8);
  // Eight tiny children exceed seven and are exactly half of 16, which is enough. The node is only
  // flagged; its children stay.
  EXPECT_EQ(MarkMostlyTinyChildren(a), 4);
  EXPECT_TRUE(a->flags & kNodeMostlyTiny);
  EXPECT_EQ(a->childCount, 16);
  ComponentNode* b = build(7, 0);
  // All seven are tiny, but the minimum number is not reached, so the share does not matter.
  EXPECT_EQ(MarkMostlyTinyChildren(b), 0);
  EXPECT_EQ(b->childCount, 7);
  ComponentNode* c = build(8, 9);
  EXPECT_EQ(MarkMostlyTinyChildren(c), 0);  // 8 < 18 / 2
  // The option switches the marking off. It is global, so it has to be reset below or it would
  // leak into later tests.
  LayoutOptions = kOptAlternativeBranches;
  EXPECT_EQ(MarkMostlyTinyChildren(build(8, 8)), 0);
  LayoutOptions = 0;
}

TEST_F(RuledLinesTest, SolidPiecesBesideAThickRuleJoinIt) {
  Canvas c(200, 60);
  c.Fill(5, 20, 104, 29);     // the rule, 10 high
  c.Fill(110, 20, 119, 29);   // a solid piece on the same rows
  c.Frame(125, 20, 134, 29, 2);  // a hollow box on the same rows: not solid
  c.Fill(160, 20, 169, 29);   // solid but far beyond the rule's end
  Load(c.Page());
  page = LabelPage().page;
  ComponentNode* rule = page->childHead;
  ASSERT_EQ(rule->width, 100);
  // Moves the rule from the page's child list to its sub list, so that the child list holds just
  // the candidate pieces.
  MoveNodeBetweenLists(1, 2, rule, page, page);
  rule->type = kTypeHorizontalRule;
  JoinHorizontalRuleFragments(page, rule, image);
  auto subs = SubsOf(page);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1]->left, 112);  // the page keeps a 2-pixel white margin
  EXPECT_EQ(subs[1]->type, kTypeHorizontalRule);
  // The hollow box and the far piece remain. The joined piece is 5 white columns from the rule's
  // end, the far one 55.
  EXPECT_EQ(ChildrenOf(page).size(), 2u);
  ExpectChildListSorted(page);
  ExpectSubListSorted(page);
}

TEST_F(RuledLinesTest, IsolatedFigureIsMarkedOnlyWithoutLargeNeighbours) {
  ComponentNode* page = MakeNode(0, 0, 999, 999);
  CurrentRun.image.width = 1000;
  CurrentRun.image.height = 1000;
  ComponentNode* fig = MakeNode(100, 100, 300, 300);  // wider than L15
  fig->flags = kNodeGroup;
  fig->type = kTypeFigureRegion;
  ComponentNode* dot = MakeNode(150, 150, 152, 152);
  InsertNodeSorted(1, dot, page);
  MarkIsolatedFigure(page, fig);
  EXPECT_TRUE(fig->flags & kNodeNoBorderPieces);

  // Assigning the flags afresh drops the bit set by the first call; otherwise the last check would
  // see the old result.
  fig->flags = kNodeGroup;
  ComponentNode* big = MakeNode(200, 200, 230, 230);
  InsertNodeSorted(1, big, page);
  MarkIsolatedFigure(page, fig);
  EXPECT_FALSE(fig->flags & kNodeNoBorderPieces);
}

}  // namespace
