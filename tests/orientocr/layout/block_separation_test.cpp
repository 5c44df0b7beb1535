/*
 * Checks the passes that sort a region's blocks into text, non-text and isolated specks, and those
 * that cut, join and extend text lines. A test places components in blocks under a region, builds
 * line segments where the pass needs them, runs one pass and looks at which list each area ended
 * up in. Besides the region tree, the passes work on globals: the character sizes and erased dots
 * in CurrentRun, and the list of isolated areas. Distances in the tests are chosen around a
 * character size of 20.
 */
#include <gtest/gtest.h>

#include <vector>

#include "block_separation.h"
#include "block_tests.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

struct Box {
  int l, t, r, b;
};

// Sets up the global state that the passes read and offers two stages of block. Block gives an
// area with loose components and an envelope but no segments; Build adds the segments, and tests
// that split lines or attach dots need both.
class BlockSeparationTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    // The two derived sizes are one and a half times and twice the base size. They are stored
    // separately, so a change to one has to be made in all three.
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    CurrentRun.image.width = 400;
    CurrentRun.image.height = 400;
    // The isolated list is global and would otherwise carry areas of an earlier test into this
    // one.
    ClearIsolatedAreas();
    WritingDirectionMode = kWritingAutomatic;
  }
  static AreaRecord* Block(AreaRecord* region, const std::vector<Box>& boxes) {
    AreaRecord* a = AppendChildArea(region);
    a->kind = kAreaTextLine;
    for (const Box& b : boxes) AppendComponentToAreaWithBox(MakeNode(b.l, b.t, b.r, b.b), a);
    RebuildAreaEnvelope(a);
    return a;
  }
  static void Build(AreaRecord* a, int direction) {
    // The direction is stored before the tolerance is computed and the segments are built, so
    // those calls already see it. Any direction other than vertical takes the horizontal path.
    a->direction = static_cast<uint8_t>(direction);
    int16_t tol = 0;
    AreaSizeTolerance(a, &tol);
    if (direction == kDirectionVertical) {
      BuildLineSegmentsV(a, tol);
      MergeAreaSegmentsV(a);
    } else {
      BuildLineSegmentsH(a, tol);
      MergeAreaSegmentsH(a);
    }
  }
};

// Sixty scattered specks: no aligned starts, no narrow projection.
TEST_F(BlockSeparationTest, BlockOfScatteredSpecksBecomesNonText) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  std::vector<Box> specks;
  unsigned v = 12345;
  for (int k = 0; k < 60; ++k) {
    // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same specks on
    // each run. The coordinates fall between 10 and 99 and each speck is 2 x 2.
    v = v * 1103515245u + 12345u;
    const int x = 10 + static_cast<int>((v >> 8) % 90);
    v = v * 1103515245u + 12345u;
    const int y = 10 + static_cast<int>((v >> 8) % 90);
    specks.push_back({x, y, x + 1, y + 1});
  }
  AreaRecord* a = Block(region, specks);
  AreaRecord* text = Block(region, {{200, 10, 215, 29}, {220, 10, 235, 29}});
  SeparateNonTextBlocks(region, 50, 0);
  EXPECT_EQ(region->firstChild, text);
  EXPECT_EQ(region->lastChild, text);
  // The block is moved from the children to the sub areas, and its 60 specks are gathered as
  // children of a single new component.
  ASSERT_EQ(region->firstSub, a);
  EXPECT_EQ(a->kind, kAreaNonText);
  ASSERT_EQ(a->componentCount, 1);
  EXPECT_EQ(a->firstComponent->childCount, 60);
  ExpectAreaTreeLinked(region);
}

TEST_F(BlockSeparationTest, FewSpecksAreACandidateOnlyByTheMinimum) {
  for (int minimum : {5, 15}) {
    AreaRecord* region = MakeArea(0, 0, 399, 399);
    std::vector<Box> boxes = {{10, 10, 29, 29}};
    // One character and eight specks make nine components, which is above a minimum of 5 and below
    // one of 15.
    for (int k = 0; k < 8; ++k) boxes.push_back({40 + 5 * k, 20, 41 + 5 * k, 21});
    AreaRecord* a = Block(region, boxes);
    SeparateNonTextBlocks(region, static_cast<int16_t>(minimum), 0);
    EXPECT_EQ(a->kind, minimum == 5 ? kAreaNonText : kAreaTextLine) << minimum;
  }
}

TEST_F(BlockSeparationTest, LoneSpeckIsSetAsideUnlessABlockEnclosesIt) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* tall = Block(region, {{10, 10, 30, 100}});
  // This speck is 10 columns right of the tall block and within its rows, so it stays in the
  // region. The far one has the same rows but lies 170 columns away.
  AreaRecord* near = Block(region, {{40, 50, 41, 51}});
  AreaRecord* far = Block(region, {{200, 50, 201, 51}});
  SeparateNonTextBlocks(region, 50, 0);
  EXPECT_EQ(tall->next, near);
  EXPECT_EQ(region->lastChild, near);
  EXPECT_EQ(IsolatedAreasHead, far);
  EXPECT_EQ(IsolatedAreasTail, far);
}

TEST_F(BlockSeparationTest, VerticalRuleSplitsAHorizontalLine) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* line = Block(region, {{60, 10, 75, 29}, {80, 10, 98, 29}, {101, 10, 115, 29}, {120, 10, 135, 29}});
  Build(line, kDirectionHorizontal);
  AreaRecord* rule = AppendSubArea(region);
  rule->kind = kAreaVerticalRule;
  // The rule covers columns 99 to 101 and so overlaps the first column of the third character. The
  // cut still falls between whole characters: the left part ends at 98 and the right part begins
  // at 101.
  rule->left = 99, rule->right = 101, rule->top = 0, rule->bottom = 40, rule->width = 3, rule->height = 41;
  EXPECT_EQ(SplitCrossingLine(kAreaVerticalRule, line, region), 1);
  ASSERT_EQ(line->next, region->lastChild);
  AreaRecord* n = line->next;
  EXPECT_EQ(line->right, 98);
  EXPECT_EQ(n->left, 101);
  EXPECT_EQ(n->direction, kDirectionHorizontal);
  EXPECT_EQ(line->segmentCount, 1);
  EXPECT_EQ(n->segmentCount, 1);
  // The region holds no horizontal rule, so asking for that kind leaves the line whole.
  EXPECT_EQ(SplitCrossingLine(kAreaHorizontalRule, line, region), 0);
}

TEST_F(BlockSeparationTest, SegmentsOneRowApartJoinWhenTheLowerIsSmall) {
  struct Case {
    Box lower;
    int segments;
  };
  // The upper segment ends in row 29. A lower one of 6 rows starting at 30 joins it; one of 20
  // rows does not, being as tall as the upper; and one starting at 31 leaves a blank row between
  // and stays apart.
  for (const Case& c : {Case{{10, 30, 40, 35}, 1}, Case{{10, 30, 40, 49}, 2}, Case{{10, 31, 40, 35}, 2}}) {
    AreaRecord* region = MakeArea(0, 0, 399, 399);
    AreaRecord* line = AppendChildArea(region);
    line->direction = kDirectionHorizontal;
    InsertSegmentByTop(line, NewSegmentFromNode(MakeNode(10, 10, 40, 29)));
    InsertSegmentByTop(line, NewSegmentFromNode(MakeNode(c.lower.l, c.lower.t, c.lower.r, c.lower.b)));
    JoinLineSegmentsH(line);
    EXPECT_EQ(line->segmentCount, c.segments);
    // Segments are numbered from 1 without gaps after joining, so the last number equals the
    // count.
    EXPECT_EQ(line->lastSegment->number, c.segments);
  }
}

TEST_F(BlockSeparationTest, DotJoinsALineWithinOneCharacterSizeOfItsEnvelope) {
  for (int dx : {19, 20}) {
    AreaRecord* region = MakeArea(0, 0, 399, 399);
    AreaRecord* line = Block(region, {{10, 10, 29, 29}, {33, 10, 52, 29}});
    Build(line, kDirectionHorizontal);
    // The line ends at column 52, so the dot lies at 71 or 72. A distance of 19 is below the
    // character size of 20 and the dot is taken; 20 is not.
    ErasedDot dot{static_cast<int16_t>(52 + dx), 20, nullptr};
    CurrentRun.ErasedDots = &dot;
    AttachDotsToLines(region);
    // The dot lives on the stack, so the global pointer is cleared before it goes out of scope.
    CurrentRun.ErasedDots = nullptr;
    if (dx == 19) {
      // An x of -1 marks the dot as used. It has become a component one pixel wide, and the
      // segment has grown to include it.
      EXPECT_EQ(dot.x, -1);
      EXPECT_EQ(line->firstSegment->right, 71);
      EXPECT_EQ(line->firstSegment->last->width, 1);
    } else {
      EXPECT_EQ(dot.x, 72);
      EXPECT_EQ(line->firstSegment->right, 52);
    }
  }
}

// Dots are taken in list order, and each one's scan of the lines (sorted by
// top) goes on from where the previous dot's scan stopped.
TEST_F(BlockSeparationTest, DotScanGoesOnWhereThePreviousDotStopped) {
  for (bool farDotFirst : {false, true}) {
    AreaRecord* region = MakeArea(0, 0, 399, 399);
    AreaRecord* tall = Block(region, {{10, 10, 29, 49}, {33, 10, 52, 49}});
    AreaRecord* lower = Block(region, {{200, 40, 219, 59}, {223, 40, 242, 59}});
    Build(tall, kDirectionHorizontal);
    Build(lower, kDirectionHorizontal);
    // The far dot lies beside no line; its scan stops at the lower line,
    // which starts below it.
    ErasedDot near{20, 35, nullptr};
    ErasedDot far{300, 30, &near};
    // The far dot links to the near one but not the other way round. Starting at the far dot gives
    // a list of two; starting at the near dot gives a list of one, and the far dot is not visited.
    CurrentRun.ErasedDots = farDotFirst ? &far : &near;
    AttachDotsToLines(region);
    CurrentRun.ErasedDots = nullptr;
    EXPECT_EQ(far.x, 300);
    // With the far dot first, the scan has already moved past the tall line, so the near dot keeps
    // its x of 20 although it lies within that line's box.
    EXPECT_EQ(near.x, farDotFirst ? 20 : -1) << farDotFirst;
    EXPECT_EQ(tall->firstSegment->last->width, farDotFirst ? 20 : 1) << farDotFirst;
  }
}

TEST_F(BlockSeparationTest, SpeckTouchingASecondLineIsMergedIntoIt) {
  AreaRecord* region = MakeArea(0, 0, 399, 399);
  AreaRecord* first = Block(region, {{10, 10, 29, 29}, {33, 10, 52, 29}});
  AreaRecord* second = Block(region, {{10, 50, 29, 69}, {33, 50, 52, 69}});
  Build(first, kDirectionHorizontal);
  Build(second, kDirectionHorizontal);
  AreaRecord* speck = Block(region, {{30, 60, 31, 61}});
  AreaRecord* onFirst = Block(region, {{30, 20, 31, 21}});
  // Block appends to the region, so both specks are first unlinked from it and then put on the
  // isolated list, where the merge looks for them.
  UnlinkAreaFromList(&region->firstChild, &region->lastChild, speck);
  UnlinkAreaFromList(&region->firstChild, &region->lastChild, onFirst);
  AppendAreaToList(&IsolatedAreasHead, &IsolatedAreasTail, speck);
  AppendAreaToList(&IsolatedAreasHead, &IsolatedAreasTail, onFirst);
  MergeIsolatedAreas(region);
  EXPECT_EQ(region->firstChild, first);
  EXPECT_EQ(region->lastChild, second);
  int components = 0;
  // Ends each segment's walk at its last component instead of trusting a null next, so a chain
  // that runs on into another segment is not counted twice.
  for (LineSegment* s = second->firstSegment; s; s = s->next)
    for (ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) ++components;
  EXPECT_EQ(components, 3);
  EXPECT_EQ(IsolatedAreasHead, onFirst);  // the topmost line never takes one
}

TEST_F(BlockSeparationTest, SubNodesBecomeSubAreasWithTheirMarks) {
  ComponentNode* region = MakeNode(0, 0, 300, 300);
  ComponentNode* text = MakeNode(10, 10, 50, 50);
  text->type = kTypeTextRegion;
  text->flags = kNodeNoBorderPieces;
  ComponentNode* rule = MakeNode(60, 10, 200, 12);
  rule->type = kTypeHorizontalRule;
  rule->flags = kNodeMostlyTiny;
  // Both directions of the chain and both ends are set by hand, since the pass takes the nodes
  // from the region one by one.
  region->subHead = text, text->next = rule, rule->prev = text, region->subTail = rule;
  AreaRecord* area = MakeArea(0, 0, 300, 300);
  MakeSubAreasFromNodes(region, area);
  // The nodes change owner: the region's list is emptied, and each node becomes the first
  // component of its new area with its sibling link cut.
  EXPECT_EQ(region->subHead, nullptr);
  ASSERT_NE(area->firstSub, nullptr);
  AreaRecord* a = area->firstSub;
  AreaRecord* b = area->lastSub;
  EXPECT_EQ(a->kind, kTypeTextRegion);
  // Node flags are translated into area flags and not copied bit for bit; each of the two nodes
  // carries a different flag to check one translation.
  EXPECT_EQ(a->flags, kAreaAlignedText);
  EXPECT_EQ(a->firstComponent, text);
  EXPECT_EQ(a->sequence, 1);
  EXPECT_EQ(b->kind, kTypeHorizontalRule);
  EXPECT_EQ(b->flags, kAreaRuleLike);
  EXPECT_EQ(b->right, 200);
  EXPECT_EQ(b->sequence, 2);
  EXPECT_EQ(text->next, nullptr);
}

}  // namespace
}  // namespace layouttest
