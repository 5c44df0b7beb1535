/*
 * Checks the node structure that the layout steps share: parents with a sorted child list, a sub
 * list and row buckets that index the children. Insertion, removal and moves must keep links,
 * counts, parent box and buckets in step, so most list tests end with the order and bucket checks
 * of the test kit. Further tests cover turning a node into a group and back, the sort routines
 * with their handling of equal keys, and the merging of unordered start and end columns into clean
 * runs per row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class ComponentNodeTest : public ArenaFixture {};

// Follows next pointers only; the back links need checks of their own.
std::vector<ComponentNode*> ChildList(const ComponentNode* p) {
  std::vector<ComponentNode*> v;
  for (ComponentNode* c = p->childHead; c; c = c->next) v.push_back(c);
  return v;
}

// Children sort by top, then left, and a newcomer goes behind those with the same key. b arrives
// after a with the same (20, 10) and stays behind it, while c at left 5 goes before both.
TEST_F(ComponentNodeTest, SortedInsertionPutsEqualKeysBehind) {
  ComponentNode* page = MakeNode(0, 0, 399, 399);
  ComponentNode* a = MakeNode(10, 20, 15, 25);
  ComponentNode* b = MakeNode(10, 20, 12, 30);  // same (top, left) as a
  ComponentNode* c = MakeNode(5, 20, 8, 22);
  ComponentNode* d = MakeNode(0, 300, 3, 305);
  ComponentNode* e = MakeNode(50, 10, 60, 15);
  for (ComponentNode* n : {a, d, b, c, e}) InsertNodeSorted(1, n, page);
  EXPECT_EQ(ChildList(page), (std::vector<ComponentNode*>{e, c, a, b, d}));
  ExpectChildListSorted(page);
  ExpectBucketsConsistent(page);
}

TEST_F(ComponentNodeTest, SubListSortsByTopAlone) {
  ComponentNode* page = MakeNode(0, 0, 399, 399);
  ComponentNode* a = MakeNode(50, 20, 60, 25);
  ComponentNode* b = MakeNode(10, 20, 12, 30);  // same top, further left: still after a
  ComponentNode* c = MakeNode(0, 5, 3, 9);
  for (ComponentNode* n : {a, b, c}) InsertNodeSorted(2, n, page);
  std::vector<ComponentNode*> order;
  for (ComponentNode* n = page->subHead; n; n = n->next) order.push_back(n);
  EXPECT_EQ(order, (std::vector<ComponentNode*>{c, a, b}));
  // childCount covers the child list alone; nodes in the sub list do not add to it.
  EXPECT_EQ(page->childCount, 0);
  ExpectSubListSorted(page);
  ExpectBucketsConsistent(page);
}

// A bucket points to the first child that starts in its band of rows. When that child leaves and
// no other starts there, the entry must become null, or a later search would begin at an unlinked
// node.
TEST_F(ComponentNodeTest, RemovalRepairsTheBucketAndInsertionRefillsIt) {
  ComponentNode* page = MakeNode(0, 0, 299, 299);
  ComponentNode* a = MakeNode(0, 60, 5, 65);   // bucket 1
  ComponentNode* b = MakeNode(0, 120, 5, 125);  // bucket 2
  InsertNodeSorted(1, a, page);
  InsertNodeSorted(1, b, page);
  ASSERT_EQ(page->buckets->childBuckets[1], a);
  UnlinkChildNode(a, page);
  EXPECT_EQ(page->buckets->childBuckets[1], nullptr);
  EXPECT_EQ(page->childCount, 1);
  EXPECT_EQ(a->next, nullptr);
  // Row 70 falls in the same band as row 60 did, so the emptied entry must be filled again.
  ComponentNode* c = MakeNode(9, 70, 12, 72);
  InsertNodeSorted(1, c, page);
  EXPECT_EQ(page->buckets->childBuckets[1], c);
  ExpectBucketsConsistent(page);
}

TEST_F(ComponentNodeTest, RandomInsertionsAndRemovalsKeepOrderAndBuckets) {
  std::mt19937 rng(5);
  ComponentNode* page = MakeNode(0, 0, 999, 999);
  std::vector<ComponentNode*> in;
  for (int i = 0; i < 600; ++i) {
    // About one step in three removes a random node. The fixed seed repeats the same sequence on
    // each run, and with left below 20 and 990 tops, equal rows are common.
    if (!in.empty() && rng() % 3 == 0) {
      const size_t k = rng() % in.size();
      UnlinkChildNode(in[k], page);
      in.erase(in.begin() + static_cast<long>(k));
    } else {
      const int top = static_cast<int>(rng() % 990), left = static_cast<int>(rng() % 20);
      ComponentNode* n = MakeNode(left, top, left + 3, top + 5);
      InsertNodeSorted(1, n, page);
      in.push_back(n);
    }
  }
  ExpectChildListSorted(page);
  ExpectBucketsConsistent(page);
}

// Inserting a child widens the parent's box to hold it. The bands are counted from the parent's
// top, so when the top moves from 100 to 0 the old entries no longer fit.
TEST_F(ComponentNodeTest, BucketsFollowAParentWhoseBoxMoves) {
  ComponentNode* group = MakeNode(100, 100, 110, 110);
  InsertNodeSorted(1, MakeNode(100, 100, 101, 101), group);
  // A node far above moves the parent's top; the buckets are rebuilt.
  InsertNodeSorted(1, MakeNode(100, 0, 101, 1), group);
  InsertNodeSorted(1, MakeNode(100, 400, 101, 401), group);
  InsertNodeSorted(1, MakeNode(100, 200, 101, 201), group);
  EXPECT_EQ(group->top, 0);
  EXPECT_EQ(group->bottom, 401);
  ExpectChildListSorted(group);
  ExpectBucketsConsistent(group);
  ComponentNode probe = *MakeNode(0, 390, 0, 390);
  // Children start at rows 100, 0, 400 and 200. For row 390 the child at 200 lies more than one
  // bucket above and is passed over, so the search runs forward to 400.
  ComponentNode* near = FirstChildNearRow(group, &probe);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near->top, 400);
}

TEST_F(ComponentNodeTest, FirstChildNearRowStartsOneBucketEarlier) {
  ComponentNode* page = MakeNode(0, 0, 299, 299);
  ComponentNode* a = MakeNode(0, 10, 1, 11);    // bucket 0
  ComponentNode* b = MakeNode(0, 110, 1, 111);  // bucket 2
  InsertNodeSorted(1, a, page);
  InsertNodeSorted(1, b, page);
  ComponentNode* q = MakeNode(0, 160, 0, 160);  // bucket 3 -> scan from 2
  EXPECT_EQ(FirstChildNearRow(page, q), b);
  ComponentNode* r = MakeNode(0, 60, 0, 60);  // bucket 1 -> scan from 0
  EXPECT_EQ(FirstChildNearRow(page, r), a);
  ComponentNode* s = MakeNode(0, 280, 0, 280);  // bucket 5 -> 4, 5 empty
  EXPECT_EQ(FirstChildNearRow(page, s), nullptr);
  ComponentNode* bare = MakeNode(0, 0, 9, 9);
  // A parent filled by plain appending answers with its first child, whatever row is asked for.
  ComponentNode* only = AppendChildNode(bare);
  EXPECT_EQ(FirstChildNearRow(bare, s), only);
}

TEST_F(ComponentNodeTest, UniteAndInsideBoxes) {
  ComponentNode* empty = AllocComponentNodes(1);
  ComponentNode* a = MakeNode(5, 5, 10, 10);
  ComponentNode* b = MakeNode(0, 7, 6, 20);
  // The first box is merged into the second. An unused source changes nothing, and an unused
  // target takes the source's box as it is, so the zero box of a fresh node does not pull the
  // union to the origin.
  UniteNodeBoxes(empty, a);
  EXPECT_EQ(a->width, 6);
  UniteNodeBoxes(a, empty);
  EXPECT_EQ(empty->left, 5);
  EXPECT_EQ(empty->height, 6);
  // Columns 0 to 6 and 5 to 10 unite to 0 to 10, width 11; rows 7 to 20 and 5 to 10 unite to 5 to
  // 20, height 16.
  UniteNodeBoxes(b, a);
  EXPECT_EQ(a->left, 0);
  EXPECT_EQ(a->bottom, 20);
  EXPECT_EQ(a->width, 11);
  EXPECT_EQ(a->height, 16);
  EXPECT_EQ(NodeInsideNode(b, a), 1);
  EXPECT_EQ(NodeInsideNode(a, b), 0);
  // The test is inclusive, so a box lies inside itself.
  EXPECT_EQ(NodeInsideNode(a, a), 1);
}

TEST_F(ComponentNodeTest, PushIntoChildAndCollapseBack) {
  ComponentNode* page = MakeNode(0, 0, 99, 99);
  ComponentNode* before = MakeNode(0, 1, 2, 3);
  ComponentNode* n = MakeNode(10, 10, 30, 30);
  ComponentNode* after = MakeNode(0, 50, 2, 53);
  for (ComponentNode* x : {before, n, after}) InsertNodeSorted(2, x, page);
  n->flags = kNodeRunsNormalised | 0x0400;
  n->inkCount = 77;
  n->type = kTypeFigureRegion;
  n->seqNo = 9;
  // One row of runs for each of the 21 rows from 10 to 30.
  SetRuns(n, std::vector<std::vector<int>>(21, {10, 30}));
  int16_t** runs = n->runStarts;

  // The node keeps its place in the page and becomes a group, while a new child takes over its
  // ink, type and run table. The table is handed over, not duplicated: the copy has the same
  // pointer and the group has null. A second push is refused with null because the node is already
  // a group.
  ComponentNode* copy = PushNodeIntoChild(n);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(PushNodeIntoChild(n), nullptr);
  EXPECT_EQ(n->flags, kNodeRunsNormalised | kNodeGroup);
  EXPECT_EQ(n->childHead, copy);
  EXPECT_EQ(n->childCount, 1);
  EXPECT_EQ(n->runStarts, nullptr);
  EXPECT_EQ(copy->runStarts, runs);
  EXPECT_EQ(copy->flags, kNodeRunsNormalised | 0x0400 | kNodeOwnCopy);
  EXPECT_EQ(copy->seqNo, 1);
  EXPECT_EQ(copy->inkCount, 77);
  EXPECT_EQ(copy->type, kTypeFigureRegion);

  // With children it stays a group.
  EXPECT_EQ(CollapseGroupNode(n, page), n);
  // Move the copy into the group's sub list, empty the children: it collapses.
  UnlinkChildNode(copy, n);
  // With no child left and a single sub node, the group can be dissolved.
  InsertNodeSorted(2, copy, n);
  // The copy takes the group's position between before and after in the page's sub list, and also
  // its sequence number 9. The low three flag bits are cleared. Callers must go on with the
  // returned pointer, since the group node is no longer in the list.
  ComponentNode* back = CollapseGroupNode(n, page);
  EXPECT_EQ(back, copy);
  EXPECT_EQ(back->seqNo, 9);
  EXPECT_EQ(back->flags & 0x07, 0);
  EXPECT_EQ(before->next, copy);
  EXPECT_EQ(copy->next, after);
  EXPECT_EQ(after->prev, copy);
  ExpectSubListSorted(page);
  ExpectBucketsConsistent(page);
}

// Sort tie rules on records with equal keys, told apart by seqNo.
struct SortCase {
  std::vector<int> keys;
};

// The key goes into left and the input position into seqNo, so the returned positions show how
// equal keys were ordered.
std::vector<int> SortedSeq(void (*sort)(ComponentNode**, int), const std::vector<int>& keys) {
  std::vector<ComponentNode*> v;
  for (size_t i = 0; i < keys.size(); ++i) {
    ComponentNode* n = MakeNode(keys[i], 0, keys[i], 0);
    n->seqNo = static_cast<int16_t>(i);
    v.push_back(n);
  }
  sort(v.data(), static_cast<int>(v.size()));
  std::vector<int> out;
  for (auto* n : v) out.push_back(n->seqNo);
  return out;
}

// A heap sort that leaves equal keys where they are swaps the root to the end each time: 0,1,2
// becomes 2,1,0 and then 1,2,0. The tie-right variant ends in input order here. Code that depends
// on the order of equal keys therefore cannot exchange one sort for another.
TEST_F(ComponentNodeTest, SortsAscendWithTheirTieRules) {
  auto heap = [](ComponentNode** a, int n) { HeapSortByKey(a, n, &ComponentNode::left); };
  auto heapRight = [](ComponentNode** a, int n) { HeapSortByKeyTieRight(a, n, &ComponentNode::left); };
  auto bubble = [](ComponentNode** a, int n) { BubbleSortByKey(a, n, &ComponentNode::left); };
  // Hand-traced tie orders of the two heap sorts on three equal keys.
  EXPECT_EQ(SortedSeq(heap, {5, 5, 5}), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(SortedSeq(heapRight, {5, 5, 5}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SortedSeq(bubble, {5, 3, 5, 3}), (std::vector<int>{1, 3, 0, 2}));  // stable
  EXPECT_TRUE(SortedSeq(heap, {}).empty());
  EXPECT_EQ(SortedSeq(heap, {4}), (std::vector<int>{0}));

  std::mt19937 rng(9);
  // The unary plus turns each lambda into a plain function pointer, giving the list one common
  // type. Only the keys are compared here, as the tie orders differ between the sorts.
  for (auto sort : {+heap, +heapRight, +bubble}) {
    std::vector<int> keys;
    for (int i = 0; i < 300; ++i) keys.push_back(static_cast<int>(rng() % 40));
    std::vector<int> seq = SortedSeq(sort, keys);
    for (size_t i = 1; i < seq.size(); ++i) EXPECT_LE(keys[seq[i - 1]], keys[seq[i]]);
  }
}

TEST_F(ComponentNodeTest, SortedArraysAndRelinkedLists) {
  ComponentNode* page = MakeNode(0, 0, 99, 99);
  for (int left : {30, 10, 20}) {
    // Appending does not sort, so the list starts in the order 30, 10, 20, with tops 70, 90 and
    // 80.
    ComponentNode* n = AppendChildNode(page);
    n->left = static_cast<int16_t>(left);
    n->top = static_cast<int16_t>(100 - left);
  }
  int n = 0;
  // The array holds pointers to the same nodes and the caller frees it with its element count. An
  // empty list gives null and a count of 0.
  ComponentNode** byLeft = SortedNodesByLeft(page->childHead, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(byLeft[0]->left, 10);
  EXPECT_EQ(byLeft[2]->left, 30);
  ComponentNode** byTop = SortedNodesByTop(page->childHead, &n);
  EXPECT_EQ(byTop[0]->top, 70);
  LayoutFreeTopArray(byTop, 3);
  LayoutFreeTopArray(byLeft, 3);
  EXPECT_EQ(SortedNodesByLeft(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0);

  // These versions relink the list itself, so head, tail and prev pointers must all be set anew,
  // including a null prev at the new head.
  SortNodeListByKey(&page->childHead, &page->childTail, &ComponentNode::left);
  EXPECT_EQ(page->childHead->left, 10);
  EXPECT_EQ(page->childTail->left, 30);
  EXPECT_EQ(page->childTail->prev->left, 20);
  SortNodeListByKeyBubble(&page->childHead, &page->childTail, &ComponentNode::top);
  EXPECT_EQ(page->childHead->top, 70);
  EXPECT_EQ(page->childHead->prev, nullptr);
}

TEST_F(ComponentNodeTest, BubbleSortShortsAndRowExtremes) {
  int16_t v[] = {4, -2, 9, 0, 4};
  BubbleSortShorts(v, 5);
  EXPECT_EQ(std::vector<int16_t>(v, v + 5), (std::vector<int16_t>{-2, 0, 4, 4, 9}));
  BubbleSortShorts(v, 0);
  // The first cell of a row is the count and the values follow: the 3 here is not a candidate for
  // minimum or maximum.
  const int16_t row[] = {3, 7, -1, 5};
  EXPECT_EQ(MinOfRow(row), -1);
  EXPECT_EQ(MaxOfRow(row), 7);
  // Even with a count of 0 the first value cell is read, so a row must have one.
  const int16_t one[] = {0, 42};
  EXPECT_EQ(MinOfRow(one), 42);
  EXPECT_EQ(MaxOfRow(one), 42);
}

struct MergeCase {
  // Both lists are written without the leading count cell, which the test adds.
  std::vector<int16_t> starts, ends;
  std::vector<int16_t> wantStarts, wantEnds;
};

TEST_F(ComponentNodeTest, MergeRowRunsCases) {
  const MergeCase cases[] = {
      {{3, 6}, {5, 8}, {3}, {8}},            // adjacent runs join
      {{3, 7}, {5, 8}, {3, 7}, {5, 8}},      // a one-pixel gap stays
      {{7, 3}, {8, 5}, {3, 7}, {5, 8}},      // unsorted input
      {{0, 0}, {2}, {0}, {2}},               // two starts, one end (top of a square)
      {{4}, {4, 4, 4}, {4}, {4}},            // repeated ends
      {{1, 5, 9}, {1, 5, 9}, {1, 5, 9}, {1, 5, 9}},
      {{}, {4}, {}, {}},                     // no start: no run
      {{4}, {}, {}, {}},                     // no end: no run
      {{2, 10}, {4}, {2}, {10}},             // stray start past the last end stays covered
  };
  for (const auto& c : cases) {
    // The count goes in front, as the routine expects it, and is overwritten with the number of
    // merged runs.
    std::vector<int16_t> s{static_cast<int16_t>(c.starts.size())}, e{static_cast<int16_t>(c.ends.size())};
    s.insert(s.end(), c.starts.begin(), c.starts.end());
    e.insert(e.end(), c.ends.begin(), c.ends.end());
    MergeRowRuns(s.data(), e.data());
    const size_t m = static_cast<size_t>(s[0]);
    // Starts and ends may differ in number on input but must agree afterwards; cells past the new
    // count are ignored.
    EXPECT_EQ(e[0], s[0]);
    EXPECT_EQ(std::vector<int16_t>(s.begin() + 1, s.begin() + 1 + static_cast<long>(m)), c.wantStarts);
    EXPECT_EQ(std::vector<int16_t>(e.begin() + 1, e.begin() + 1 + static_cast<long>(m)), c.wantEnds);
  }
}

// Compares the merged runs with a plain set of columns, which serves as an independent answer for
// random input.
TEST_F(ComponentNodeTest, MergeRowRunsMatchesTheSetOfColumns) {
  std::mt19937 rng(21);
  for (int iter = 0; iter < 2000; ++iter) {
    // Disjoint runs (as a contour delivers them), each start and end pushed
    // one to three times, shuffled.
    std::set<int> cols;
    std::vector<int16_t> s{0}, e{0};
    int x = static_cast<int>(rng() % 4);
    const int runs = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < runs; ++r) {
      const int len = 1 + static_cast<int>(rng() % 5);
      for (int k = 0; k < len; ++k) cols.insert(x + k);
      for (int k = 0, t = 1 + static_cast<int>(rng() % 3); k < t; ++k) s.push_back(static_cast<int16_t>(x));
      for (int k = 0, t = 1 + static_cast<int>(rng() % 3); k < t; ++k)
        e.push_back(static_cast<int16_t>(x + len - 1));
      // With a gap of 0 the next run starts right after the last end, for example 3 to 5 and then
      // 6, and the two must merge.
      x += len + static_cast<int>(rng() % 4);  // gap 0 joins runs
    }
    // Shuffling starts at the second cell so that the count cell stays in front.
    std::shuffle(s.begin() + 1, s.end(), rng);
    std::shuffle(e.begin() + 1, e.end(), rng);
    s[0] = static_cast<int16_t>(s.size() - 1);
    e[0] = static_cast<int16_t>(e.size() - 1);
    MergeRowRuns(s.data(), e.data());
    std::set<int> got;
    for (int j = 1; j <= s[0]; ++j) {
      for (int c = s[j]; c <= e[j]; ++c) got.insert(c);
      if (j > 1) {
        // The set comparison alone would also accept two touching runs. This demands at least one
        // white column between neighbours.
        ASSERT_GE(s[j], e[j - 1] + 2);
      }
    }
    ASSERT_EQ(got, cols);
  }
}

TEST_F(ComponentNodeTest, NormalizeOnceAndKeepTheFlag) {
  ComponentNode* n = MakeNode(0, 0, 9, 1);
  // The first row holds the pairs 6 to 8 and 0 to 5, out of order and adjacent, which merge to 0
  // to 8.
  SetRuns(n, {{6, 8, 0, 5}, {0, 3}});
  NormalizeRuns(n);
  EXPECT_TRUE(n->flags & kNodeRunsNormalised);
  EXPECT_EQ(RunsOf(n), (std::vector<std::vector<int>>{{0, 8}, {0, 3}}));
  // The flag guards the rows: a start of 9 beyond the end of 3 would not survive another merge, so
  // finding it unchanged shows the second call returned early.
  n->runStarts[1][1] = 9;  // a second call must not touch the rows again
  NormalizeRuns(n);
  EXPECT_EQ(n->runStarts[1][1], 9);
}

TEST_F(ComponentNodeTest, RegionsPiecesAndCounts) {
  ComponentNode* n = MakeNode(0, 0, 9, 9);
  InnerRegion* r[3];
  for (int i = 0; i < 3; ++i) {
    r[i] = LayoutAllocTopArray<InnerRegion>(1);
    // top2 falls from 30 to 28 along the list, so sorting has to reverse the order, while the list
    // itself keeps its own.
    r[i]->top2 = static_cast<int16_t>(30 - i);
    r[i]->prev = n->memberTail;
    if (n->memberTail) n->memberTail->next = r[i]; else n->memberHead = r[i];
    n->memberTail = r[i];
  }
  EXPECT_EQ(CountRegionList(n->memberHead), 3);
  int count = 0;
  InnerRegion** sorted = SortedRegionsByKey(n->memberHead, &count, &InnerRegion::top2);
  EXPECT_EQ(sorted[0], r[2]);
  LayoutFreeTopArray(sorted, 3);
  // First a middle region is unlinked, which must join its neighbours, then the last one, which
  // must move the tail back.
  UnlinkRegion(n, r[1]);
  EXPECT_EQ(r[0]->next, r[2]);
  EXPECT_EQ(r[2]->prev, r[0]);
  UnlinkRegion(n, r[2]);
  EXPECT_EQ(n->memberTail, r[0]);

  // The coordinates come as both x values, then both y values: this piece runs from x 1 to 5 on
  // row 2.
  AppendBorderPiece(1, 5, 2, 2, kPieceHorizontal, n);
  BorderPiece* p = AppendBorderPiece(3, 3, 0, 9, kPieceVertical, n);
  EXPECT_EQ(n->borderHead->next, p);
  EXPECT_EQ(n->borderTail, p);
  EXPECT_EQ(p->y2, 9);
  EXPECT_EQ(CountNodeList(nullptr), 0);
}

TEST_F(ComponentNodeTest, MoveNodeBetweenListsKeepsCounts) {
  ComponentNode* a = MakeNode(0, 0, 99, 99);
  ComponentNode* b = MakeNode(200, 200, 299, 299);
  ComponentNode* n = MakeNode(10, 10, 20, 20);
  InsertNodeSorted(1, n, a);
  // The first two arguments name the source and target lists, 1 for children and 2 for subs; the
  // last two are the old and the new parent.
  MoveNodeBetweenLists(1, 2, n, a, b);
  EXPECT_EQ(a->childCount, 0);
  EXPECT_EQ(a->childHead, nullptr);
  EXPECT_EQ(b->subHead, n);
  EXPECT_EQ(b->left, 10);  // the receiving parent's box grows
  // The way back must clear the sub list head and restore the child count.
  MoveNodeBetweenLists(2, 1, n, b, a);
  EXPECT_EQ(b->subHead, nullptr);
  EXPECT_EQ(a->childCount, 1);
}

}  // namespace
