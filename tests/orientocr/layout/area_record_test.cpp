/*
 * Builds small areas and component nodes from literal boxes and checks what the area operations
 * leave behind in boxes, row and column tables, component lists, segments and tree links. Box
 * edges are inclusive, and the tables hold page coordinates while being indexed from the area's
 * top row or left column. The expected numbers follow from the boxes by hand, and
 * ExpectEnvelopeConnected adds a check of the tables as a whole. Several tests go on working with
 * the same objects, so a later expectation depends on what the earlier calls left.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class AreaRecordTest : public ArenaFixture {};

// Copies one row table into a vector, so that a whole table can be compared in one expectation.
// Entry r belongs to page row top + r, and an area of height 0 gives an empty vector.
std::vector<int> Rows(const AreaRecord* a, bool left) {
  std::vector<int> v;
  for (int r = 0; r < a->height; ++r) v.push_back(left ? a->rowLeft[r] : a->rowRight[r]);
  return v;
}

// Both edges count: columns 3 to 7 give width 5, and rows 5 to 8 give height 4.
TEST_F(AreaRecordTest, InitEnvelopeFillsEveryRowAndColumn) {
  ComponentNode* n = MakeNode(3, 5, 7, 8);
  AreaRecord* a = AllocAreas(1);
  InitAreaEnvelope(n, a);
  EXPECT_EQ(a->width, 5);
  EXPECT_EQ(a->height, 4);
  EXPECT_EQ(Rows(a, true), (std::vector<int>{3, 3, 3, 3}));
  // Index 4 is page column 3 + 4 = 7, and the entry is the page row 8, not an offset from the top.
  EXPECT_EQ(a->colBottom[4], 8);
  ExpectEnvelopeConnected(a);
}

// The expected bridge is the larger left edge and the smaller right edge, put in ascending order.
// For columns 0..9 and 5..20 these are 5 and 9; for 0..9 and 15..20 they are 15 and 9, which
// turned round give 9..15.
struct BridgeCase {
  int nl, nr;                    // second node's columns, rows 10..11 (first node: cols 0..9, rows 0..1)
  int gapLeft, gapRight;         // expected extent of rows 2..9
};

TEST_F(AreaRecordTest, MergeEnvelopesBridgesTheRowsBetween) {
  const BridgeCase cases[] = {
      {5, 20, 5, 9},    // overlapping extents: their intersection
      {15, 20, 9, 15},  // disjoint: the gap between them
      {0, 9, 0, 9},
  };
  for (const auto& c : cases) {
    AreaRecord* a = AllocAreas(1);
    ComponentNode* first = MakeNode(0, 0, 9, 1);
    ComponentNode* second = MakeNode(c.nl, 10, c.nr, 11);
    // MergeEnvelopes is given just the head of the chain, so the second node must be linked before
    // the call.
    first->next = second;
    MergeEnvelopes(first, a);
    // Fatal on failure, because the checks below read table entries up to index 10, which a
    // shorter area need not have.
    ASSERT_EQ(a->height, 12);
    EXPECT_EQ(a->left, 0);
    EXPECT_EQ(a->right, std::max(9, c.nr));
    for (int r = 2; r <= 9; ++r) {
      EXPECT_EQ(a->rowLeft[r], c.gapLeft) << "row " << r;
      EXPECT_EQ(a->rowRight[r], c.gapRight) << "row " << r;
    }
    EXPECT_EQ(a->rowLeft[10], c.nl);
    EXPECT_EQ(a->rowRight[0], 9);
    ExpectEnvelopeConnected(a);
  }
}

// The calls build on one another: the first widens the box upwards and to the left, the second to
// the right, and the third stays inside it.
TEST_F(AreaRecordTest, WidenByNodeAboveAndOverlapping) {
  AreaRecord* a = AllocAreas(1);
  InitAreaEnvelope(MakeNode(10, 10, 20, 20), a);
  WidenEnvelopeByNode(MakeNode(0, 0, 4, 2), a);  // above and to the left
  EXPECT_EQ(a->top, 0);
  EXPECT_EQ(a->left, 0);
  EXPECT_EQ(a->height, 21);
  // With top now 0 the index is the page row itself. Rows 0..2 come from the new node and 10..20
  // from the old one, so 3..9 belong to neither and are bridged.
  for (int r = 3; r <= 9; ++r) {
    EXPECT_EQ(a->rowLeft[r], 4);   // gap between [0,4] and [10,20]
    EXPECT_EQ(a->rowRight[r], 10);
  }
  EXPECT_EQ(a->rowLeft[10], 10);
  WidenEnvelopeByNode(MakeNode(15, 12, 30, 14), a);  // overlapping rows, grows right
  EXPECT_EQ(a->rowRight[12], 30);
  EXPECT_EQ(a->rowLeft[12], 10);
  EXPECT_EQ(a->rowRight[11], 20);
  ExpectEnvelopeConnected(a);
  // The pointer is kept to show that no new arrays are made when the box does not grow. Row 5 held
  // the bridge 4..10; united with 12..13 it becomes 4..13.
  const int16_t* before = a->rowLeft;
  WidenEnvelopeByNode(MakeNode(12, 5, 13, 6), a);  // inside the box: arrays reused
  EXPECT_EQ(a->rowLeft, before);
  EXPECT_EQ(a->rowLeft[5], 4);
  EXPECT_EQ(a->rowRight[5], 13);
}

// Neither component covers rows 5..14 or columns 10..19, so both tables are bridged between the
// facing edges: right edge 9 to left edge 20, and bottom 4 to top 15.
TEST_F(AreaRecordTest, RebuildEnvelopeBridgesSideBySideComponents) {
  AreaRecord* a = MakeArea(0, 0, 29, 19);
  ComponentNode* n1 = MakeNode(0, 0, 9, 4);
  ComponentNode* n2 = MakeNode(20, 15, 29, 19);
  AppendComponentToArea(n1, a);
  AppendComponentToArea(n2, a);
  RebuildAreaEnvelope(a);
  for (int r = 5; r <= 14; ++r) {
    EXPECT_EQ(a->rowLeft[r], 9);
    EXPECT_EQ(a->rowRight[r], 20);
  }
  for (int c = 10; c <= 19; ++c) {
    EXPECT_EQ(a->colTop[c], 4);
    EXPECT_EQ(a->colBottom[c], 15);
  }
  ExpectEnvelopeConnected(a);
}

TEST_F(AreaRecordTest, RebuildEnvelopeFillsUncoveredEdgesFromTheNearestRow) {
  AreaRecord* a = MakeArea(0, 0, 9, 9);  // box larger than its one component
  AppendComponentToArea(MakeNode(3, 3, 5, 6), a);
  RebuildAreaEnvelope(a);
  EXPECT_EQ(Rows(a, true), std::vector<int>(10, 3));
  EXPECT_EQ(Rows(a, false), std::vector<int>(10, 5));
  EXPECT_EQ(a->colTop[0], 3);
  EXPECT_EQ(a->colBottom[9], 6);
  ExpectEnvelopeConnected(a);
}

// The list is ordered by ascending bottom. Inserting bottoms 10, 3 and 10 in turn covers the empty
// list, the head and the tail.
TEST_F(AreaRecordTest, ComponentListsAndSortedInsertion) {
  AreaRecord* a = AllocAreas(1);
  ComponentNode* n1 = MakeNode(0, 0, 5, 10);
  InsertComponentSorted(n1, a);
  EXPECT_EQ(a->firstComponent, n1);
  EXPECT_EQ(a->lastComponent, n1);
  ComponentNode* n2 = MakeNode(0, 0, 5, 3);   // smaller bottom: head
  ComponentNode* n3 = MakeNode(9, 0, 12, 10);  // equal bottom: behind n1
  InsertComponentSorted(n2, a);
  InsertComponentSorted(n3, a);
  EXPECT_EQ(a->firstComponent, n2);
  EXPECT_EQ(n2->next, n1);
  EXPECT_EQ(n1->next, n3);
  EXPECT_EQ(a->lastComponent, n3);
  EXPECT_EQ(a->componentCount, 3);
  EXPECT_EQ(a->height, 0);  // box untouched

  AreaRecord* b = AllocAreas(1);
  AppendComponentToAreaWithBox(MakeNode(5, 5, 6, 6), b);
  // The second box widens the area to columns 0..6 and rows 5..9. A top of 5 also shows that the
  // first component sets the box, since uniting it with a zero box would leave top at 0.
  AppendComponentToAreaWithBox(MakeNode(0, 8, 2, 9), b);
  EXPECT_EQ(b->left, 0);
  EXPECT_EQ(b->top, 5);
  EXPECT_EQ(b->width, 7);
  EXPECT_EQ(b->height, 5);

  // n1 sits between n2 and n3, so the move has to join its neighbours in a as well as change both
  // counts.
  MoveComponentBetweenAreas(n1, a, b);
  EXPECT_EQ(a->componentCount, 2);
  EXPECT_EQ(b->componentCount, 3);
  EXPECT_EQ(b->lastComponent, n1);
  EXPECT_EQ(n2->next, n3);
}

TEST_F(AreaRecordTest, MovesBetweenNodesAndAreas) {
  ComponentNode* page = MakeNode(0, 0, 99, 99);
  ComponentNode* c1 = MakeNode(10, 10, 12, 14);
  ComponentNode* c2 = MakeNode(40, 30, 44, 31);
  InsertNodeSorted(1, c1, page);
  InsertNodeSorted(1, c2, page);
  ComponentNode* group = AllocComponentNodes(1);
  MoveChildNode(c1, page, group);
  EXPECT_EQ(group->left, 10);
  EXPECT_EQ(group->height, 5);
  EXPECT_EQ(group->childCount, 1);
  EXPECT_EQ(page->childCount, 1);

  AreaRecord* a = AllocAreas(1);
  // This copies the extent of c1 without listing it as a component, which is why c2 becomes
  // firstComponent after the move.
  InitAreaEnvelope(c1, a);
  MoveChildToAreaWithEnvelope(c2, page, a);
  EXPECT_EQ(a->right, 44);
  EXPECT_EQ(a->bottom, 31);
  EXPECT_EQ(page->childHead, nullptr);
  EXPECT_EQ(a->firstComponent, c2);
  ExpectEnvelopeConnected(a);
}

TEST_F(AreaRecordTest, SegmentsFlattenAndRefresh) {
  AreaRecord* target = MakeArea(0, 0, 5, 5);
  AreaRecord* area = AllocAreas(1);
  // A nonzero value, so that the 0 expected after flattening is a visible change.
  area->stepFlags = 0x13;
  ComponentNode* n[4] = {MakeNode(10, 10, 12, 12), MakeNode(14, 10, 16, 13), MakeNode(10, 20, 11, 22),
                         MakeNode(13, 21, 18, 24)};
  LineSegment* s[2];
  // The nodes are linked in pairs. Nothing joins n[1] to n[2], because each segment's components
  // form a chain of their own.
  for (int i = 0; i < 2; ++i) {
    s[i] = LayoutAllocTopArray<LineSegment>(1);
    s[i]->first = n[2 * i];
    s[i]->last = n[2 * i + 1];
    n[2 * i]->next = n[2 * i + 1];
    n[2 * i + 1]->prev = n[2 * i];
  }
  s[0]->next = s[1];
  s[1]->prev = s[0];
  area->firstSegment = s[0];
  area->lastSegment = s[1];
  area->segmentCount = 2;

  // The components stay with their segments, so the area's own list remains empty while its box
  // spans all four nodes.
  RefreshLineArea(area);
  EXPECT_EQ(area->firstComponent, nullptr);
  EXPECT_EQ(area->lastComponent, nullptr);
  EXPECT_EQ(area->kind, kAreaTextLine);
  EXPECT_EQ(area->left, 10);
  EXPECT_EQ(area->right, 18);
  EXPECT_EQ(area->top, 10);
  EXPECT_EQ(area->bottom, 24);
  EXPECT_EQ(area->height, 15);
  EXPECT_EQ(n[1]->next, nullptr);  // chains cut at the segment borders again
  EXPECT_EQ(n[2]->prev, nullptr);
  ExpectEnvelopeConnected(area);

  // Flattening joins the chains in segment order, hands them to the area and empties the segment
  // list. The area also becomes a sub area of target, whose right and bottom edges grow from 5 to
  // 18 and 24.
  FlattenSegmentsToSubArea(area, target);
  EXPECT_EQ(area->stepFlags, 0);
  EXPECT_EQ(area->firstSegment, nullptr);
  EXPECT_EQ(area->segmentCount, 0);
  EXPECT_EQ(area->componentCount, 4);
  EXPECT_EQ(area->firstComponent, n[0]);
  EXPECT_EQ(n[1]->next, n[2]);
  EXPECT_EQ(area->lastComponent, n[3]);
  EXPECT_EQ(target->firstSub, area);
  EXPECT_EQ(target->right, 18);
  EXPECT_EQ(target->bottom, 24);
}

// A single segment has no border to join, so the area takes over both ends of its chain as they
// are.
TEST_F(AreaRecordTest, OneSegmentFlattensToItsOwnList) {
  AreaRecord* area = AllocAreas(1);
  LineSegment* s = LayoutAllocTopArray<LineSegment>(1);
  ComponentNode* a = MakeNode(0, 0, 1, 1);
  ComponentNode* b = MakeNode(3, 0, 4, 1);
  a->next = b;
  b->prev = a;
  s->first = a;
  s->last = b;
  area->firstSegment = area->lastSegment = s;
  area->segmentCount = 1;
  FlattenSegments(area);
  EXPECT_EQ(area->firstComponent, a);
  EXPECT_EQ(area->lastComponent, b);
  EXPECT_EQ(area->componentCount, 2);
}

TEST_F(AreaRecordTest, AreaListsNumberAndSort) {
  AreaRecord* root = AllocAreas(1);
  AreaRecord* s1 = AppendSubArea(root);
  AreaRecord* s2 = AppendSubArea(root);
  AreaRecord* s3 = AppendSubArea(root);
  EXPECT_EQ(s1->sequence, 1);
  EXPECT_EQ(s3->sequence, 3);
  EXPECT_EQ(CountAreaList(root->firstSub), 3);
  s1->top = 50;
  s2->top = 10;
  s3->top = 50;
  // Both list ends are passed by address because sorting can change either of them, as it does
  // with the head here.
  SortAreaListByTop(&root->firstSub, &root->lastSub);
  EXPECT_EQ(root->firstSub, s2);
  EXPECT_EQ(s2->next, s1);  // equal tops keep their order
  EXPECT_EQ(root->lastSub, s3);
  UnlinkAreaFromList(&root->firstSub, &root->lastSub, s1);
  EXPECT_EQ(s2->next, s3);
  EXPECT_EQ(s3->prev, s2);
  EXPECT_EQ(s1->next, nullptr);
  AreaRecord* c = AppendChildArea(root);
  EXPECT_EQ(root->firstChild, c);
  EXPECT_EQ(c->kind, kAreaFree);
}

}  // namespace

namespace {

TEST_F(AreaRecordTest, TreeLinksHoldAfterMovesAndFlattening) {
  AreaRecord* root = AllocAreas(1);
  AreaRecord* a = AppendSubArea(root);
  AreaRecord* b = AppendSubArea(root);
  AppendChildArea(a);
  for (int i = 0; i < 4; ++i) AppendComponentToAreaWithBox(MakeNode(10 * i, 0, 10 * i + 5, 5), a);
  // The second of a's four components goes to b and the last is then removed, which leaves two in
  // a and one in b.
  MoveComponentBetweenAreas(a->firstComponent->next, a, b);
  RemoveComponentFromArea(a->lastComponent, a);
  ExpectAreaTreeLinked(root);
  EXPECT_EQ(a->componentCount, 2);
  EXPECT_EQ(b->componentCount, 1);
}

TEST_F(AreaRecordTest, NodesFromArtCarryTheirRuns) {
  // The blank first row and column of the art are trimmed from the box: ink starts at column 10 +
  // 1 and row 20 + 1. Each row lists its runs as inclusive start and end pairs in page columns.
  ComponentNode* n = NodeFromArt({"......", ".##.##", "..###."}, 10, 20);
  EXPECT_EQ(n->left, 11);
  EXPECT_EQ(n->top, 21);
  EXPECT_EQ(n->width, 5);
  EXPECT_EQ(n->height, 2);
  EXPECT_EQ(RunsOf(n), (std::vector<std::vector<int>>{{11, 12, 14, 15}, {12, 14}}));
  ExpectRunsWellFormed(n);
  AreaRecord* a = AllocAreas(1);
  InitAreaEnvelopeFromNode(n, a);
  ExpectEnvelopeConnected(a);
}

}  // namespace
