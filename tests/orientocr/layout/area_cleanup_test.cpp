/*
 * Builds small area trees by hand and checks how the cleanup passes reshape them: component runs
 * are joined, empty frames are dropped, and groups are merged, framed or dissolved. A tree keeps
 * nested areas in its sub list and text lines in its child list, and the checks follow both lists
 * to see where an area ended up. Conversion between image rows and working rows goes through the
 * row maps in the shared CurrentRun. Tests that need them point the maps at local arrays and set
 * the pointers back to null at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "area_cleanup.h"
#include "area_restructure.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

class AreaCleanupTest : public ArenaFixture {
 protected:
  // Links a new area at the end of the parent's sub list. Corners are inclusive, so 0..90 gives a
  // width of 91.
  static AreaRecord* Region(AreaRecord* parent, uint16_t kind, int l, int t, int r, int b) {
    AreaRecord* a = AppendSubArea(parent);
    a->kind = kind;
    a->left = static_cast<int16_t>(l), a->top = static_cast<int16_t>(t);
    a->right = static_cast<int16_t>(r), a->bottom = static_cast<int16_t>(b);
    a->width = static_cast<int16_t>(r - l + 1), a->height = static_cast<int16_t>(b - t + 1);
    return a;
  }
};

TEST_F(AreaCleanupTest, OverlappingRunsJoinTouchingRunsStayApart) {
  AreaRecord* a = MakeArea(10, 0, 30, 1);
  ComponentNode* x = MakeNode(10, 0, 20, 1);
  // Row 0 holds 10..20 and 20..30, which share column 20 and become 10..30. Row 1 holds 10..19 and
  // 20..30, which are neighbours without a common column and stay two runs.
  SetRuns(x, {{10, 20}, {10, 19}});
  ComponentNode* y = MakeNode(19, 0, 30, 1);
  SetRuns(y, {{20, 30}, {20, 30}});
  AppendComponentToArea(x, a);
  AppendComponentToArea(y, a);
  MergeComponentRuns(a);
  // The first component receives the joined runs and the second leaves the list, so a pointer to x
  // stays valid as the result.
  ASSERT_EQ(a->firstComponent, x);
  EXPECT_EQ(a->lastComponent, x);
  EXPECT_EQ(a->componentCount, 1);
  EXPECT_EQ(RunsOf(x), (std::vector<std::vector<int>>{{10, 30}, {10, 19, 20, 30}}));
  EXPECT_EQ(x->right, 30);
  EXPECT_TRUE(x->flags & kNodeRunsNormalised);
}

TEST_F(AreaCleanupTest, RunsOfComponentsInDifferentRowsLandOnTheirRows) {
  AreaRecord* a = MakeArea(0, 0, 9, 5);
  ComponentNode* top = NodeFromArt({"###", ".#."}, 0, 0);
  ComponentNode* low = NodeFromArt({"##..##"}, 4, 5);
  AppendComponentToArea(top, a);
  AppendComponentToArea(low, a);
  MergeComponentRuns(a);
  // The table starts at the top of the first component. Its two rows are followed by empty rows 2
  // to 4, and row 5 takes the lower component's runs, shifted by its left edge 4 to 4..5 and 8..9.
  EXPECT_EQ(RunsOf(top), (std::vector<std::vector<int>>{{0, 2}, {1, 1}, {}, {}, {}, {4, 5, 8, 9}}));
}

TEST_F(AreaCleanupTest, FramesWithoutTextLinesAreRemovedTogether) {
  AreaRecord* page = MakeArea(0, 0, 500, 500);
  AreaRecord* text = Region(page, kAreaTextRegion, 0, 0, 200, 200);
  AreaRecord* f1 = Region(text, kAreaCell, 0, 0, 90, 90);
  AreaRecord* f2 = Region(text, kAreaCell, 100, 0, 190, 90);
  PruneEmptyFrameAreas(page);
  EXPECT_EQ(text->firstSub, nullptr);

  // Here one of the two frames holds a line. That is enough to keep its empty neighbour too:
  // frames of a text region stay or go as a set.
  AreaRecord* text2 = Region(page, kAreaTextRegion, 250, 0, 450, 200);
  AreaRecord* g1 = Region(text2, kAreaCell, 250, 0, 340, 90);
  AreaRecord* g2 = Region(text2, kAreaCell, 350, 0, 440, 90);
  AppendChildArea(g2);
  PruneEmptyFrameAreas(page);
  EXPECT_EQ(text2->firstSub, g1);
  EXPECT_EQ(text2->lastSub, g2);
  EXPECT_EQ(AreaHoldsTextLine(g1), 0);
  // The line hangs below g2, so the answer for text2 comes from looking into its sub areas, not
  // just its own child list.
  EXPECT_EQ(AreaHoldsTextLine(text2), 1);
  (void)f1, (void)f2;
}

TEST_F(AreaCleanupTest, NestedEmptyFramesOfFigureRegionsGo) {
  AreaRecord* page = MakeArea(0, 0, 500, 500);
  AreaRecord* fig = Region(page, kAreaRegion, 0, 0, 200, 200);
  AreaRecord* empty = Region(fig, kAreaCell, 0, 0, 90, 90);
  AreaRecord* full = Region(fig, kAreaCell, 100, 0, 190, 90);
  // In a figure region the frames are judged one by one: the empty one goes although its neighbour
  // holds a line.
  AppendChildArea(full);
  PruneEmptyNestedFrames(page);
  EXPECT_EQ(fig->firstSub, full);
  EXPECT_EQ(fig->lastSub, full);
  (void)empty;
}

// A group of two text regions without lines becomes one region with the
// union box and one run table, in the group's place.
TEST_F(AreaCleanupTest, GroupOfRegionsIsMergedBackIntoOne) {
  AreaRecord* page = MakeArea(0, 0, 100, 100);
  AreaRecord* before = Region(page, kAreaFigure, 90, 90, 95, 95);
  AreaRecord* r1 = Region(page, kAreaTextRegion, 10, 10, 13, 11);
  r1->firstComponent = r1->lastComponent = NodeFromArt({"####", "#..#"}, 10, 10);
  // Grouping works on the last sub area, so r1 must be the newest entry of the page at this point.
  // The second member is then allocated loose and linked into the group by hand, which is why the
  // group's box has to be grown separately.
  AreaRecord* g = MakeGroupArea(page, r1);
  AreaRecord* r2 = AllocAreas(1);
  r2->kind = kAreaTextRegion;
  r2->left = 20, r2->right = 22, r2->top = 11, r2->bottom = 12, r2->width = 3, r2->height = 2;
  r2->firstComponent = r2->lastComponent = NodeFromArt({"###", "###"}, 20, 11);
  AppendAreaToList(&g->firstSub, &g->lastSub, r2);
  UniteAreaBoxes(r2, g);
  FlattenLineComponents(page, 0);
  EXPECT_EQ(page->firstSub, before);
  EXPECT_EQ(before->next, r1);
  EXPECT_EQ(page->lastSub, r1);
  EXPECT_EQ(r1->kind, kAreaTextRegion);
  EXPECT_EQ(r1->left, 10);
  EXPECT_EQ(r1->right, 22);
  EXPECT_EQ(r1->bottom, 12);
  ASSERT_EQ(r1->componentCount, 1);
  // The table covers rows 10 to 12. Row 11 is shared: 10 and 13 come from the first region's
  // second row, 20..22 from the top row of the second region.
  EXPECT_EQ(RunsOf(r1->firstComponent),
            (std::vector<std::vector<int>>{{10, 13}, {10, 10, 13, 13, 20, 22}, {20, 22}}));
  ExpectAreaTreeLinked(page);
}

// Lines go into the child list, unlike the sub areas made by Region. The box is filled in after
// linking, so adding a line does not widen its parent.
AreaRecord* LineArea(AreaRecord* parent, int l, int t, int r, int b) {
  AreaRecord* a = AppendChildArea(parent);
  a->kind = kAreaTextLine;
  a->left = static_cast<int16_t>(l), a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r), a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1), a->height = static_cast<int16_t>(b - t + 1);
  return a;
}

// A group of a framed text region M (0..99 in image pixels, working rows of
// four image rows) with a second member inside it and one line inside it.
TEST_F(AreaCleanupTest, FrameTextGroupMakesAFrameOfTheMembersAndLinesInside) {
  std::vector<int16_t> first(25), last(25);
  // Working row i covers image rows 4i to 4i + 3: row 2 is 8..11 and row 12 is 48..51, and the 25
  // rows together cover M's 100.
  for (int i = 0; i < 25; ++i) first[i] = static_cast<int16_t>(4 * i), last[i] = static_cast<int16_t>(4 * i + 3);
  CurrentRun.image.height = 25;
  CurrentRun.maps.rowFirst = first.data();
  CurrentRun.maps.rowLast = last.data();
  for (int16_t mode : {0, 1}) {
    AreaRecord* page = MakeArea(0, 0, 199, 199);
    AreaRecord* m = Region(page, kAreaTextRegion, 0, 0, 99, 99);
    m->flags = kAreaAlignedText;
    AreaRecord* g = MakeGroupArea(page, m);
    AreaRecord* inner = AllocAreas(1);
    inner->kind = kAreaTextRegion;
    inner->left = 10, inner->top = 10, inner->right = 20, inner->bottom = 20, inner->width = 11, inner->height = 11;
    AppendAreaToList(&g->firstSub, &g->lastSub, inner);
    AreaRecord* line = LineArea(g, 30, 40, 60, 50);
    ASSERT_EQ(FrameTextGroup(g, page, mode), 1) << mode;
    EXPECT_EQ(page->firstSub, m) << mode;  // the group had no line left: M takes its place
    AreaRecord* f = m->firstSub;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kAreaCell);
    EXPECT_EQ(f->firstSub, inner);
    EXPECT_EQ(f->firstChild, line);
    // The box is the union of both pieces: left 10 comes from the inner region, bottom 50 from the
    // line.
    EXPECT_EQ(f->left, 10);
    EXPECT_EQ(f->bottom, 50);
    EXPECT_EQ(f->width, 100);  // width and height are M's
    ASSERT_NE(f->firstComponent, nullptr);
    const InnerRegion* r = f->firstComponent->memberHead;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->regionNo, 1);
    // Mode 1: working rows 2 (image row 10) to 12 (image row 50).
    const int rows = mode == 1 ? 11 : 100;
    // In mode 0 the row count is M's height of 100, although the frame's box spans just 41 image
    // rows.
    EXPECT_EQ(r->height, rows) << mode;
    // Entry 0 of a row holds the number of runs and the runs start at entry 1. The single run goes
    // from the inner region's left edge to the line's right edge.
    EXPECT_EQ(r->runStarts[rows - 1][0], 1);
    EXPECT_EQ(r->runStarts[rows - 1][1], 10);
    EXPECT_EQ(r->runEnds[rows - 1][1], 60);
  }
  // The maps point into vectors that die with this test.
  CurrentRun.maps.rowFirst = nullptr;
  CurrentRun.maps.rowLast = nullptr;
}

TEST_F(AreaCleanupTest, FrameTextGroupRefusesALineStickingOut) {
  AreaRecord* page = MakeArea(0, 0, 199, 199);
  AreaRecord* m = Region(page, kAreaTextRegion, 0, 0, 99, 99);
  m->flags = kAreaAlignedText;
  AreaRecord* g = MakeGroupArea(page, m);
  LineArea(g, 10, 10, 50, 20);
  // This line ends at column 150, past M's right edge 99. One such line refuses the whole group,
  // even though the first line lies inside.
  LineArea(g, 60, 40, 150, 50);
  EXPECT_EQ(FrameTextGroup(g, page, 1), 0);
  // A refusal still changes M: its aligned flag is cleared, while no frame is added.
  EXPECT_EQ(m->flags & kAreaAlignedText, 0);
  EXPECT_EQ(m->firstSub, nullptr);
}

TEST_F(AreaCleanupTest, DissolveTextGroupOnlyWhenSomethingLiesOnItsMember) {
  for (int lineOnMember : {0, 1}) {
    AreaRecord* page = MakeArea(0, 0, 199, 199);
    AreaRecord* m = Region(page, kAreaTextRegion, 0, 0, 99, 99);
    AreaRecord* g = MakeGroupArea(page, m);
    // The group's own line lies on M in both passes, yet the group survives the first one. What
    // decides is the line held by the page.
    AreaRecord* own = LineArea(g, 10, 10, 50, 20);
    AreaRecord* pageLine = lineOnMember ? LineArea(page, 20, 60, 80, 70) : LineArea(page, 120, 60, 180, 70);
    EXPECT_EQ(DissolveTextGroup(page, g), lineOnMember) << lineOnMember;
    if (lineOnMember) {
      EXPECT_EQ(page->firstSub, m);
      EXPECT_EQ(page->firstChild, pageLine);
      EXPECT_EQ(page->lastChild, own);  // the group's lines go to the end of the list
    } else {
      EXPECT_EQ(page->firstSub, g);
      EXPECT_EQ(g->firstChild, own);
    }
  }
}

TEST_F(AreaCleanupTest, WorkRowsOfImageRowsAtTheEnds) {
  int16_t first[4] = {0, 4, 8, 12};
  int16_t last[4] = {3, 7, 11, 15};
  CurrentRun.image.height = 4;
  CurrentRun.maps.rowFirst = first;
  CurrentRun.maps.rowLast = last;
  EXPECT_EQ(WorkRowOfImageTop(0), 0);
  EXPECT_EQ(WorkRowOfImageTop(5), 1);
  EXPECT_EQ(WorkRowOfImageTop(8), 2);
  // Row 3 covers 12..15, but the result is capped at 4 - 2 = 2.
  EXPECT_EQ(WorkRowOfImageTop(14), 2);  // below the last entry: H - 2
  EXPECT_EQ(WorkRowOfImageBottom(7), 1);
  EXPECT_EQ(WorkRowOfImageBottom(9), 2);
  // The lower limit works the same way: image row 2 lies in row 0, and the result is still 1.
  EXPECT_EQ(WorkRowOfImageBottom(2), 1);  // above the first entry
  CurrentRun.maps.rowFirst = nullptr;
  CurrentRun.maps.rowLast = nullptr;
}

}  // namespace
}  // namespace layouttest
