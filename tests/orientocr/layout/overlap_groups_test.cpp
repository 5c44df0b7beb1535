/*
 * Checks what happens to text blocks whose boxes overlap: they are kept, merged into one, split
 * into single lines, turned into non-text, or moved into the group of a text region. Block builds
 * areas straight from rows of boxes, with components reached through their segments, and the tests
 * choose size, ink and neighbours so that one outcome applies. Some tests run a whole pass over a
 * region, others hand a ready group to a single step.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "layout_test_kit.h"
#include "overlap_groups.h"

using namespace layouttest;

namespace {

class OverlapGroupsTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 2000;
    CurrentRun.image.height = 2000;
  }
};

// A text block of one segment per row of boxes.
AreaRecord* Block(AreaRecord* parent, const std::vector<std::vector<std::vector<int>>>& rows) {
  AreaRecord* a = AppendChildArea(parent);
  a->kind = kAreaTextLine;
  bool first = true;
  for (const auto& row : rows) {
    // Zeroed memory matters here: a width of 0 marks a segment without components further down,
    // and the links start out as null.
    auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
    s->area = a;
    s->prev = a->lastSegment;
    if (a->lastSegment) a->lastSegment->next = s;
    else a->firstSegment = s;
    a->lastSegment = s;
    ++a->segmentCount;
    ComponentNode* prev = nullptr;
    for (const auto& b : row) {
      ComponentNode* c = MakeNode(b[0], b[1], b[2], b[3]);
      c->type = kTypeCharacter;
      c->prev = prev;
      if (prev) prev->next = c;
      else s->first = c;
      prev = c;
      s->last = c;
      // The first component sets the box as it is. Without this the minimum with the zeroed edges
      // would hold left and top at 0.
      if (s->width == 0) {
        s->left = c->left, s->right = c->right, s->top = c->top, s->bottom = c->bottom;
      }
      s->left = std::min(s->left, c->left);
      s->right = std::max(s->right, c->right);
      s->top = std::min(s->top, c->top);
      s->bottom = std::max(s->bottom, c->bottom);
      s->width = static_cast<int16_t>(s->right - s->left + 1);
      s->height = static_cast<int16_t>(s->bottom - s->top + 1);
      // The same seeding for the area, but once for all rows, so a flag outside the loops
      // remembers it.
      if (first) {
        a->left = c->left, a->right = c->right, a->top = c->top, a->bottom = c->bottom;
        first = false;
      }
      a->left = std::min(a->left, c->left);
      a->right = std::max(a->right, c->right);
      a->top = std::min(a->top, c->top);
      a->bottom = std::max(a->bottom, c->bottom);
    }
  }
  a->width = static_cast<int16_t>(a->right - a->left + 1);
  a->height = static_cast<int16_t>(a->bottom - a->top + 1);
  return a;
}

// Boxes of 3 x 3 run down a diagonal and touch at the corners; 12 of them from 100 cover each
// column from 100 to 135 exactly once.
std::vector<std::vector<int>> Specks(int x, int y, int n) {
  std::vector<std::vector<int>> row;
  // Dense specks: their coverage forms one wide run in each direction.
  for (int i = 0; i < n; ++i) row.push_back({x + i * 3, y + i * 3, x + i * 3 + 2, y + i * 3 + 2});
  return row;
}

TEST_F(OverlapGroupsTest, SpeckBlocksBecomeOneNonTextBlock) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  Block(region, {Specks(100, 100, 12)});
  // This block starts at (130, 120) while the first one ends at (135, 135), so the boxes overlap
  // in a small corner.
  Block(region, {Specks(130, 120, 12)});
  GroupOverlappingBlocks(region);
  EXPECT_EQ(region->firstChild, nullptr);
  ASSERT_NE(region->firstSub, nullptr);
  EXPECT_EQ(region->firstSub, region->lastSub);
  EXPECT_EQ(region->firstSub->kind, kAreaNonText);
  EXPECT_EQ(region->firstSub->left, 100);
  EXPECT_EQ(region->firstSub->right, 130 + 11 * 3 + 2);
}

TEST_F(OverlapGroupsTest, LargeTextBlocksStay) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  std::vector<std::vector<std::vector<int>>> rows;
  for (int r = 0; r < 5; ++r) {
    std::vector<std::vector<int>> row;
    for (int k = 0; k < 8; ++k) row.push_back({100 + k * 20, 100 + r * 30, 117 + k * 20, 119 + r * 30});
    rows.push_back(row);
  }
  AreaRecord* a = Block(region, rows);  // 160 x 140: more than an inch both ways
  // Overlaps the larger block only in columns 250 to 257.
  AreaRecord* b = Block(region, {{{250, 200, 267, 219}, {270, 200, 287, 219}}});
  ASSERT_GT(a->width, 100);
  ASSERT_GT(a->height, 100);
  AreaRecord* group[] = {a, b};
  // The decision is asked for directly first; the full pass below must then leave both blocks in
  // place and in order.
  EXPECT_EQ(KeepOverlapGroup(region, group, 2), 1);
  GroupOverlappingBlocks(region);
  EXPECT_EQ(region->firstChild, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(region->firstSub, nullptr);
}

TEST_F(OverlapGroupsTest, LineAreasJoinUntilTheyMeetTheOtherSet) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  AreaRecord* l1 = Block(region, {{{100, 100, 199, 119}}});
  AreaRecord* l2 = Block(region, {{{100, 130, 199, 149}}});
  AreaRecord* l3 = Block(region, {{{100, 200, 199, 219}}});
  // Lies in rows 170 to 189, between l2 and l3, and shares columns 150 to 199 with them. A box
  // joining l3 to the lines above would cover it, so l3 stays alone while l1 and l2 join.
  AreaRecord* o1 = Block(region, {{{150, 170, 300, 189}}});
  for (AreaRecord* a : {l1, l2, l3, o1}) a->direction = kDirectionHorizontal;
  AreaRecord* set[] = {l1, l2, l3};
  AreaRecord* other[] = {o1};
  RegroupLineAreas(set, 3, other, 1);
  EXPECT_EQ(l1->segmentCount, 2);
  // A joined area stays in the set but without segments, its lines having gone to l1.
  EXPECT_EQ(l2->firstSegment, nullptr);
  EXPECT_EQ(l3->segmentCount, 1);
  EXPECT_EQ(l1->bottom, 149);

  AreaRecord* block = MakeArea(0, 0, 1999, 1999);
  // Three areas go in and two arrive, because the emptied l2 is left out.
  ReturnLineAreas(block, 3, set);
  EXPECT_EQ(CountAreaList(block->firstChild), 2);
}

}  // namespace

namespace {

// Characters are 18 x 20 at a step of 20, so two white columns part them.
std::vector<std::vector<int>> TextRow(int left, int top, int chars) {
  std::vector<std::vector<int>> row;
  for (int k = 0; k < chars; ++k) row.push_back({left + k * 20, top, left + k * 20 + 17, top + 19});
  return row;
}

TEST_F(OverlapGroupsTest, InterleavedColumnsComeOutApart) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  // Its rows end at 69, above both columns, so it serves as the block that must come through
  // unchanged.
  AreaRecord* before = Block(region, {TextRow(100, 20, 5), TextRow(100, 50, 5)});
  // Column A: rows at 100, 160, 220; column B, shifted right, at 130, 190.
  AreaRecord* a = Block(region, {TextRow(100, 100, 10), TextRow(100, 160, 10), TextRow(100, 220, 10)});
  // The boxes of the two blocks overlap, yet no lines do: each row here falls into a gap between
  // rows of A, such as 130 to 149 between 119 and 160.
  AreaRecord* b = Block(region, {TextRow(150, 130, 10), TextRow(150, 190, 10)});
  for (AreaRecord* x : {before, a, b}) x->direction = kDirectionHorizontal;
  SplitInterleavedBlocks(region);
  EXPECT_EQ(region->firstChild, before);
  EXPECT_EQ(before->segmentCount, 2);
  int lines = 0;
  std::vector<AreaRecord*> left, right;
  for (AreaRecord* x = before->next; x; x = x->next) {
    for (const LineSegment* s = x->firstSegment; s; s = s->next) ++lines;
    (x->left == 100 ? left : right).push_back(x);
  }
  // Three rows of A and two of B went in, so no line may be lost or doubled; the counts below then
  // show that each line became an area of its own.
  EXPECT_EQ(lines, 5);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(right.size(), 2u);
  // Edges are inclusive, so two boxes that share a single pixel already count as overlapping.
  for (AreaRecord* l : left)
    for (AreaRecord* r : right)
      EXPECT_FALSE(l->left <= r->right && r->left <= l->right && l->top <= r->bottom && r->top <= l->bottom)
          << l->top << " " << r->top;
  ExpectAreaTreeLinked(region);
}

}  // namespace

namespace {

// Sets only the kind and the box; a test that needs ink in the area has to attach it itself.
AreaRecord* SubArea(AreaRecord* parent, uint16_t kind, int l, int t, int r, int b) {
  AreaRecord* a = AppendSubArea(parent);
  a->kind = kind;
  a->left = static_cast<int16_t>(l), a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r), a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1), a->height = static_cast<int16_t>(b - t + 1);
  return a;
}

// Two overlapping two-line blocks of ordinary characters, each smaller than
// 5 x 1.5S in both sizes.
std::pair<AreaRecord*, AreaRecord*> OverlappingPair(AreaRecord* region) {
  // The boxes are 118 x 50 each, against a limit of 5 * 30 = 150, and share columns 200 to 217 and
  // rows 115 to 149.
  AreaRecord* a = Block(region, {TextRow(100, 100, 6), TextRow(100, 130, 6)});
  AreaRecord* b = Block(region, {TextRow(200, 115, 6), TextRow(200, 145, 6)});
  for (AreaRecord* x : {a, b}) x->direction = kDirectionHorizontal;
  return {a, b};
}

TEST_F(OverlapGroupsTest, OverlapGroupWithAFigureInsideIsMergedIntoItsFirstMember) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  auto [a, b] = OverlappingPair(region);
  // The figure lies wholly inside the box of the first block, columns 100 to 217 and rows 100 to
  // 149.
  SubArea(region, kAreaFigure, 150, 120, 180, 140);
  AreaRecord* group[] = {a, b};
  ResolveOverlapGroup(region, group, 2);
  ASSERT_EQ(CountAreaList(region->firstChild), 1);
  EXPECT_EQ(region->firstChild, a);
  EXPECT_EQ(a->left, 100);
  // The first member takes over the right edge of the second: 200 + 100 + 17 = 317.
  EXPECT_EQ(a->right, 200 + 5 * 20 + 17);
}

TEST_F(OverlapGroupsTest, OverlapGroupOfSpecksBecomesNonText) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  AreaRecord* a = Block(region, {Specks(100, 100, 6)});
  // Both blocks are 18 x 18 and hold nothing but specks, so their overlap is no sign of text
  // lines.
  AreaRecord* b = Block(region, {Specks(105, 104, 6)});
  AreaRecord* group[] = {a, b};
  ResolveOverlapGroup(region, group, 2);
  EXPECT_EQ(region->firstChild, nullptr);
  ASSERT_NE(region->firstSub, nullptr);
  EXPECT_EQ(region->firstSub->kind, kAreaNonText);
}

TEST_F(OverlapGroupsTest, OverlapGroupOnALargerTextRegionJoinsItsGroup) {
  AreaRecord* region = MakeArea(0, 0, 1999, 1999);
  auto [a, b] = OverlappingPair(region);
  AreaRecord* text = SubArea(region, kAreaTextRegion, 50, 50, 600, 400);
  ComponentNode* ink = MakeNode(50, 50, 600, 400);
  // One run from 50 to 600 in each of the 400 - 50 + 1 = 351 rows makes the region solid ink, so
  // both blocks lie on it completely.
  SetRuns(ink, std::vector<std::vector<int>>(351, std::vector<int>{50, 600}));
  ink->flags = kNodeRunsNormalised;
  // The node is linked by hand as the only component; the box of the area was already set by
  // SubArea and matches it.
  text->firstComponent = text->lastComponent = ink;
  AreaRecord* group[] = {a, b};
  ResolveOverlapGroup(region, group, 2);
  EXPECT_EQ(region->firstChild, nullptr);  // both small members joined the region's group
  ASSERT_NE(region->firstSub, nullptr);
  const AreaRecord* g = region->firstSub;
  EXPECT_TRUE(g->flags & kAreaGroup);
  int members = 0;
  for (const AreaRecord* s = g->firstSub; s; s = s->next) ++members;
  // The text region and the two blocks make three members.
  EXPECT_EQ(members, 3);
  // A block that joins takes the kind of the group, so it no longer counts as a plain text line.
  EXPECT_EQ(g->lastSub->kind, g->kind);
}

}  // namespace
