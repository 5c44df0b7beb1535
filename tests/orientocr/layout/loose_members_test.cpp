/*
 * Checks how GroupLooseMembers gathers small scattered marks of a group into line nodes. The first
 * tests paint a canvas, and Group loads and labels it and rebuilds the buckets of the page node
 * before the grouping runs. Marks that form a line move from the child list of the group to its
 * sub list, under a new node whose type tells rule from dotted line; the others must be back among
 * the children in sorted order. The last tests call the steps behind this directly on nodes made
 * by hand.
 */
#include "loose_members.h"

#include <gtest/gtest.h>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L6 16, L3 33; the spread limit T is 6.
class LooseMembersTest : public TracingFixture {
 protected:
  // Returns the page node itself, so the painted marks are its direct children when a test starts.
  ComponentNode* Group(const Canvas& c) {
    Load(c.Page());
    ComponentNode* g = LabelPage().page;
    RebuildNodeBuckets(g);
    return g;
  }
};

// Eight dots of 2 x 2 with `gap` white columns between them; a gap of 3 stays below L24 = 4 and a
// gap of 5 exceeds it, which leads to the two different line types below.
Canvas DotRow(int gap) {
  Canvas c(120, 30);
  for (int i = 0, x = 5; i < 8; ++i, x += 2 + gap) c.Fill(x, 10, x + 1, 11);
  return c;
}

TEST_F(LooseMembersTest, DotsCloseTogetherFormOneSparseLine) {
  ComponentNode* g = Group(DotRow(3));
  GroupLooseMembers(g, image);
  EXPECT_EQ(g->childHead, nullptr);
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 1u);
  // Here 8 * 4 = 32 pixels lie in a box of 37 x 2 = 74, about 43 %.
  EXPECT_EQ(subs[0]->type, kTypeSolidWide);  // dots cover at most 60 % of the box
  EXPECT_TRUE(subs[0]->flags & kNodeMostlyTiny);
  EXPECT_EQ(ChildrenOf(subs[0]).size(), 8u);
  EXPECT_EQ(subs[0]->width, 2 * 8 + 3 * 7);
  ExpectRunsWellFormed(subs[0]);
}

TEST_F(LooseMembersTest, DotsFartherApartAreChainedAlongTheRow) {
  ComponentNode* g = Group(DotRow(5));
  GroupLooseMembers(g, image);
  EXPECT_EQ(g->childHead, nullptr);
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]->type, kTypeHorizontalRule);
  EXPECT_EQ(ChildrenOf(subs[0]).size(), 8u);
}

TEST_F(LooseMembersTest, DottedColumnIsAVerticalLine) {
  Canvas c(30, 120);
  // Nineteen dots fill 38 of the 92 rows from 5 to 96, about 41 %, so the column counts as sparse.
  for (int y = 5; y < 100; y += 5) c.Fill(10, y, 11, y + 1);
  ComponentNode* g = Group(c);
  GroupLooseMembers(g, image);
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]->type, kTypeSolidTall);
}

// Five dashes 4 x 6 pixels, 3 rows apart, gather into one loose group 42
// rows high: covering more than 60 % of its box, it is a solid line.
TEST_F(LooseMembersTest, ColumnOfCloseDashesIsOneSolidLine) {
  Canvas c(30, 60);
  // The dashes fill 5 * 6 = 30 of the 42 rows from 5 to 46, about 71 %.
  for (int y = 5; y < 50; y += 9) c.Fill(10, y, 13, y + 5);
  ComponentNode* g = Group(c);
  GroupLooseMembers(g, image);
  EXPECT_EQ(g->childHead, nullptr);
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]->type, kTypeVerticalRule);
  EXPECT_EQ(ChildrenOf(subs[0]).size(), 5u);
  EXPECT_EQ(subs[0]->height, 42);
}

TEST_F(LooseMembersTest, MarksThatFormNothingReturnToTheCharacters) {
  Canvas c(60, 60);
  // Two 3 x 3 marks with 27 white pixels between them both ways, too far apart to form a line.
  c.Fill(10, 10, 12, 12).Fill(40, 40, 42, 42);
  ComponentNode* g = Group(c);
  auto before = ChildrenOf(g);
  GroupLooseMembers(g, image);
  // Compares node pointers, so the same nodes must come back in the same order, not just equal
  // boxes.
  EXPECT_EQ(ChildrenOf(g), before);
  EXPECT_EQ(g->subHead, nullptr);
  ExpectChildListSorted(g);
}

TEST_F(LooseMembersTest, DashBetweenWordsOfATextRowIsACharacter) {
  Canvas c(160, 40);
  for (int x = 5; x < 50; x += 12) c.Fill(x, 10, x + 9, 24);    // word on the left
  // Rows 17 and 18 lie in the middle of the word rows 10 to 24, and five white columns part the
  // dash from the word on either side.
  c.Fill(56, 17, 95, 18);                                         // a long dash at mid height
  for (int x = 101; x < 150; x += 12) c.Fill(x, 10, x + 9, 24);  // word on the right
  ComponentNode* g = Group(c);
  GroupLooseMembers(g, image);
  EXPECT_EQ(g->subHead, nullptr);
  ComponentNode* dash = nullptr;
  for (ComponentNode* ch : ChildrenOf(g))
    if (ch->left == 58) dash = ch;
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(dash->type, kTypeCharacter);
  EXPECT_EQ(ChildrenOf(dash).size(), 1u);  // the line holds the mark
  ExpectChildListSorted(g);
}

TEST_F(LooseMembersTest, CandidatesOfASpeckledArea) {
  // Tiny nodes are 2 x 2, thin ones 3 x 21; the last node, 31 x 16, is present in each group.
  auto build = [](int tiny, int thin) {
    ComponentNode* g = MakeNode(0, 0, 999, 99);
    for (int i = 0; i < tiny; ++i) InsertNodeSorted(1, MakeNode(i * 10, 0, i * 10 + 1, 1), g);
    for (int i = 0; i < thin; ++i) InsertNodeSorted(1, MakeNode(i * 10, 50, i * 10 + 2, 70), g);
    InsertNodeSorted(1, MakeNode(0, 80, 30, 95), g);  // not thin: never a candidate
    return g;
  };
  std::vector<ComponentNode*> cand;
  // With 26 tiny nodes only the 24 thin ones are collected; with 25 tiny nodes, in the last call,
  // all 49 are. The height of 21 proves that no tiny node slipped in.
  EXPECT_EQ(CollectLooseCandidates(build(26, 24)->childHead, cand), 24);
  for (ComponentNode* c : cand) EXPECT_EQ(c->height, 21);
  // Tiny nodes alone, 50 of them, yield no candidate.
  EXPECT_EQ(CollectLooseCandidates(build(50, 0)->childHead, cand), 0);
  EXPECT_EQ(CollectLooseCandidates(build(25, 24)->childHead, cand), 49);
}

TEST_F(LooseMembersTest, DiagonalNeighboursJoin) {
  ComponentNode* G = MakeNode(0, 0, 99, 99);
  ComponentNode* a = MakeNode(10, 10, 12, 12);
  ComponentNode* b = MakeNode(13, 13, 15, 15);  // corners touch: one pixel apart both ways
  ComponentNode* far = MakeNode(18, 18, 20, 20);  // two white pixels both ways
  for (ComponentNode* n : {a, b, far}) InsertNodeSorted(1, n, G);
  std::vector<ComponentNode*> cand{a, b, far};
  ComponentNode* g = AllocComponentNodes(1);
  MoveChildNode(a, G, g);
  // A null slot marks a candidate as taken; `a` is already in the group, so its slot is cleared by
  // hand before the group grows.
  cand[0] = nullptr;
  EXPECT_EQ(GrowLooseGroup(G, cand, 1, g, 4, 4), 1);
  EXPECT_EQ(cand[1], nullptr);
  EXPECT_EQ(cand[2], far);
  EXPECT_EQ(ChildrenOf(g), (std::vector<ComponentNode*>{a, b}));
}

TEST_F(LooseMembersTest, EnvelopeBridgesUncoveredRows) {
  ComponentNode* g = AllocComponentNodes(1);
  ComponentNode* G = MakeNode(0, 0, 99, 99);
  ComponentNode* a = MakeNode(10, 10, 20, 11);
  ComponentNode* b = MakeNode(14, 15, 30, 16);
  InsertNodeSorted(1, a, G);
  InsertNodeSorted(1, b, G);
  // Moving takes a node out of its present parent, which is why both were inserted into G first.
  MoveChildNode(a, G, g);
  MoveChildNode(b, G, g);
  BuildGroupRowEnvelope(g);
  // Rows 10 and 11 come from `a`, rows 15 and 16 from `b`; the three uncovered rows between them
  // get the columns both share, 14 to 20.
  EXPECT_EQ(RunsOf(g), (std::vector<std::vector<int>>{{10, 20}, {10, 20}, {14, 20}, {14, 20}, {14, 20}, {14, 30}, {14, 30}}));
}

}  // namespace
