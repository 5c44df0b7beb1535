/*
 * Draws small pages of dots, dashes and filed rules and checks which of them the grouping step
 * chains into one line. A page is labelled into a group whose children are the connected pieces.
 * One long piece is then moved to the sub list as a rule, and GroupLooseMembers runs on what
 * remains. The results are read from the group's two lists, so a piece that joined must have left
 * the child list. The first test skips the drawing and drives GrowLooseGroup directly on bare
 * boxes.
 */
#include <gtest/gtest.h>

#include "canvas.h"
#include "loose_members.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L3 33. Drawn pages sit M pixels into the working image.
constexpr int M = 2;

class LooseChainTest : public TracingFixture {
 protected:
  ComponentNode* Group(const Canvas& c) {
    Load(c.Page());
    ComponentNode* g = LabelPage().page;
    // The buckets are rebuilt from the labelled children before FileRule or the grouping moves
    // nodes between the lists.
    RebuildNodeBuckets(g);
    return g;
  }
  // Files the child drawn at (left, top) as a rule sub-block of the group.
  ComponentNode* FileRule(ComponentNode* g, int left, int top, uint16_t type) {
    // Coordinates are those of the drawing, so M is added before the exact match on the top left
    // corner. The loop must end once the node is moved, because its next pointer then belongs to
    // the sub list.
    for (ComponentNode* c = g->childHead; c; c = c->next) {
      if (c->left == left + M && c->top == top + M) {
        c->type = type;
        MoveNodeBetweenLists(1, 2, c, g, g);
        return c;
      }
    }
    ADD_FAILURE() << "no child at " << left << "," << top;
    return nullptr;
  }
};

TEST_F(LooseChainTest, MarksChainOnTheDistanceBetweenTheirEdges) {
  // Edges 4 apart (three white columns) join at a gap of 4; 5 apart do not.
  ComponentNode* G = MakeNode(0, 0, 99, 99);
  // a ends at column 11 and b starts at 15, a distance of 4; b ends at 16 and c starts at 21, a
  // distance of 5.
  ComponentNode* a = MakeNode(10, 10, 11, 11);
  ComponentNode* b = MakeNode(15, 10, 16, 11);
  ComponentNode* c = MakeNode(21, 10, 22, 11);
  ComponentNode* d = MakeNode(16, 16, 17, 17);  // 5 below b: too far down
  for (ComponentNode* n : {a, b, c, d}) InsertNodeSorted(1, n, G);
  std::vector<ComponentNode*> cand{a, b, c, d};
  ComponentNode* g = AllocComponentNodes(1);
  MoveChildNode(a, G, g);
  // The slot of a is emptied because a already sits in g. After growth, the slots of c and d must
  // still hold their nodes, which shows they were not taken.
  cand[0] = nullptr;
  while (GrowLooseGroup(G, cand, 1, g, 4, 4)) {
  }
  EXPECT_EQ(ChildrenOf(g), (std::vector<ComponentNode*>{a, b}));
  EXPECT_EQ(cand[2], c);
  EXPECT_EQ(cand[3], d);
}

TEST_F(LooseChainTest, DotsJoinARuleAboveThemInTheirColumn) {
  Canvas page(40, 110);
  page.Fill(10, 5, 11, 60);                                   // a rule, already filed
  for (int y = 65; y <= 75; y += 5) page.Fill(10, y, 11, y + 1);  // three dots: too short alone
  ComponentNode* G = Group(page);
  ComponentNode* rule = FileRule(G, 10, 5, kTypeVerticalRule);
  ASSERT_NE(rule, nullptr);
  GroupLooseMembers(G, image);
  EXPECT_EQ(G->childHead, nullptr);
  auto subs = SubsOf(G);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0], rule);
  EXPECT_EQ(rule->type, kTypeVerticalRule);
  // The last dot covers rows 75 and 76, so the joined rule runs from 5 to 76, which is 72 rows.
  // The rule node itself survives and grows.
  EXPECT_EQ(rule->bottom, 76 + M);
  EXPECT_EQ(rule->height, 72);
  EXPECT_EQ(ChildrenOf(rule).size(), 4u);  // its own ink and the three dots
  ExpectRunsWellFormed(rule);
  ExpectChildListSorted(rule);
}

TEST_F(LooseChainTest, DashesJoinARuleLeftOfThemOnTheirRow) {
  Canvas page(110, 30);
  page.Fill(5, 10, 60, 11);
  for (int x = 65; x <= 75; x += 5) page.Fill(x, 10, x + 1, 11);
  ComponentNode* G = Group(page);
  ComponentNode* rule = FileRule(G, 5, 10, kTypeHorizontalRule);
  ASSERT_NE(rule, nullptr);
  GroupLooseMembers(G, image);
  EXPECT_EQ(G->childHead, nullptr);
  auto subs = SubsOf(G);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(rule->type, kTypeHorizontalRule);
  EXPECT_EQ(rule->right, 76 + M);
  EXPECT_EQ(ChildrenOf(rule).size(), 4u);
  ExpectRunsWellFormed(rule);
}

// Here the dots come first, so the chain becomes a new node with the old rule as its last child.
// The rule must leave the sub list, or the same ink would be listed twice.
TEST_F(LooseChainTest, RuleBelowTheDotsLeavesTheSubListForTheChain) {
  Canvas page(40, 110);
  for (int y = 5; y <= 15; y += 5) page.Fill(10, y, 11, y + 1);
  page.Fill(10, 25, 11, 90);
  ComponentNode* G = Group(page);
  ComponentNode* rule = FileRule(G, 10, 25, kTypeVerticalRule);
  ASSERT_NE(rule, nullptr);
  GroupLooseMembers(G, image);
  EXPECT_EQ(G->childHead, nullptr);
  auto subs = SubsOf(G);
  ASSERT_EQ(subs.size(), 1u);
  ComponentNode* line = subs[0];
  EXPECT_NE(line, rule);
  EXPECT_EQ(line->type, kTypeVerticalRule);
  EXPECT_EQ(line->top, 5 + M);
  EXPECT_EQ(line->bottom, 90 + M);
  EXPECT_EQ(ChildrenOf(line).back(), rule);
  ExpectRunsWellFormed(line);
  ExpectSubListSorted(G);
}

TEST_F(LooseChainTest, InkInTheGapKeepsDotsApartFromTheRule) {
  Canvas page(40, 110);
  page.Fill(10, 5, 11, 40);
  page.Fill(7, 48, 13, 54);  // a blot across the column between them
  for (int y = 65; y <= 75; y += 5) page.Fill(10, y, 11, y + 1);
  ComponentNode* G = Group(page);
  ComponentNode* rule = FileRule(G, 10, 5, kTypeVerticalRule);
  ASSERT_NE(rule, nullptr);
  GroupLooseMembers(G, image);
  // No children means the rule was never turned into a group: its own ink would otherwise be
  // listed here as a child.
  EXPECT_EQ(ChildrenOf(rule).size(), 0u);
  EXPECT_EQ(rule->bottom, 40 + M);
  EXPECT_EQ(ChildrenOf(G).size(), 4u);  // the blot and the three dots
  ExpectChildListSorted(G);
}

}  // namespace
