#include "framed_boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "canvas.h"
#include "pass_helpers.h"
#include "projection_cut.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L6 16, L3 33, L1 100.
class FramedBoxesTest : public TracingFixture {
 protected:
  ComponentNode* Block(const Canvas& c) {
    Load(c.Page());
    group = LabelPage().page;
    RebuildNodeBuckets(group);
    ComponentNode* n = group->childHead;
    EXPECT_EQ(n, group->childTail);
    MoveNodeBetweenLists(1, 2, n, group, group);
    int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
    ComputeInkStatistics(n, &table, image, &ink, &fill, &lr, &run, &gap, edges);
    int no = 0;
    for (InnerRegion* r = n->memberHead; r; r = r->next) r->regionNo = static_cast<int16_t>(++no);
    n->cellCount = static_cast<int16_t>(no);
    return n;
  }
  ComponentNode* group = nullptr;
};

Canvas Grid2x2(int wobble) {
  Canvas c(150, 110);
  c.Frame(5, 5, 124, 84, 2).Fill(64, 5, 65, 84).Fill(5, 44, 124, 45);
  if (wobble) {
    for (int y = 8; y < 80; y += 12) c.Clear(5, y, 6, y + 5).Fill(5 + wobble, y, 6 + wobble, y + 5).Fill(5, y, 6 + wobble, y).Fill(5, y + 5, 6 + wobble, y + 5);
  }
  return c;
}

// The four regions cluster into one whose first region's second box holds
// their union. The grid test of the candidate sees the regions' own boxes:
// given the union, its sweeps would join every region into it and no grid
// would ever pass.
TEST_F(FramedBoxesTest, ClosedBoxBecomesAFramedNodeOfTheGroup) {
  LayoutOptions = kOptFramedBoxes;
  ComponentNode* b = Block(Grid2x2(0));
  ASSERT_EQ(b->cellCount, 4);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_TRUE(b->flags & kNodeFramedBox);
  EXPECT_EQ(b->type, kTypeTextRegion);
  EXPECT_EQ(b->memberHead, nullptr);
  EXPECT_EQ(b->cellCount, 0);
  auto subs = SubsOf(group);
  ASSERT_EQ(subs.size(), 2u);
  ComponentNode* box = subs[0] == b ? subs[1] : subs[0];
  EXPECT_TRUE(box->flags & kNodeFramedMember);
  EXPECT_EQ(CountRegionList(box->memberHead), 4);
  EXPECT_EQ(box->left, b->left);
  EXPECT_EQ(box->height, 80);
  ExpectRunsWellFormed(box);
  LayoutOptions = 0;
}

TEST_F(FramedBoxesTest, WobblingSideIsNoFrameAndTheBlockKeepsItsMembers) {
  LayoutOptions = kOptFramedBoxes;
  ComponentNode* b = Block(Grid2x2(12));
  const int members = b->cellCount;
  ASSERT_GE(members, 4);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  EXPECT_FALSE(b->flags & kNodeFramedBox);
  EXPECT_EQ(SubsOf(group).size(), 1u);
  EXPECT_EQ(CountRegionList(b->memberHead), members);
  LayoutOptions = 0;
}

// Shapes of the left side of a 2 x 2 grid. Each side is measured in pieces
// over spans widened by 2 x L24 (8 lines), so short features at the stroke
// are passed over; a short piece more than L6 (16) off the side's line is
// pulled back when it is the only one; any other piece more than L24 (4)
// off leaves the side not straight.
TEST_F(FramedBoxesTest, SideShapesDecideTheFrame) {
  struct Case {
    const char* what;
    Canvas page;
    bool framed;
  };
  auto teeth = [](Canvas c, std::initializer_list<int> ys, int depth) {
    for (int y : ys) {
      c.Clear(5, y, 6, y + 5).Fill(5 + depth, y, 6 + depth, y + 5);
      c.Fill(5, y, 6 + depth, y).Fill(5, y + 5, 6 + depth, y + 5);
    }
    return c;
  };
  Canvas threeRows(150, 110);
  threeRows.Frame(5, 5, 124, 84, 2).Fill(64, 5, 65, 84).Fill(5, 30, 124, 31).Fill(5, 58, 124, 59);
  Canvas jog = Grid2x2(0);
  jog.Clear(5, 50, 6, 75).Fill(17, 50, 18, 75).Fill(5, 50, 18, 50).Fill(5, 75, 18, 75);
  Canvas leaning = Grid2x2(0);
  for (int y = 7; y <= 82; ++y) leaning.Clear(5, y, 6, y).Fill(5 + (y - 5) / 20, y, 6 + (y - 5) / 20, y);
  const Case cases[] = {
      {"clean grid", Grid2x2(0), true},
      {"left side leaning 3 columns over its length", leaning, true},
      // Two rulings meet each side: short pieces far off the line, passed over by the widened spans.
      {"three rows of cells", threeRows, true},
      {"bump 10 deep, 10 long", Canvas(Grid2x2(0)).Fill(7, 20, 16, 29), false},
      {"one bump 22 deep pulled back", Canvas(Grid2x2(0)).Fill(7, 20, 28, 27), true},
      {"two bumps 22 deep", Canvas(Grid2x2(0)).Fill(7, 12, 28, 19).Fill(7, 60, 28, 67), false},
      {"6-line teeth 12 deep mid-side", teeth(Grid2x2(0), {16, 28}, 12), false},
      {"6-line teeth from the corner on", Grid2x2(12), false},
      {"26 lines of the side moved 12 in", jog, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();  // a fresh arena and run for every page
    SetUp();
    LayoutOptions = kOptFramedBoxes;
    ComponentNode* b = Block(k.page);
    const int members = b->cellCount;
    ASSERT_GE(members, 4);
    EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
    EXPECT_EQ((b->flags & kNodeFramedBox) != 0, k.framed);
    EXPECT_EQ(SubsOf(group).size(), k.framed ? 2u : 1u);
    if (!k.framed) {
      EXPECT_EQ(CountRegionList(b->memberHead), members);
    }
  }
  LayoutOptions = 0;
}

// A plain frame (one region is enough with option 0x40) with a mark inside
// against its left side: a mark less than L6 deep is no outlier and leaves
// the side crooked; a deeper one, when it is the only one, is pulled back.
TEST_F(FramedBoxesTest, OnlyAMarkMoreThanL6DeepIsPulledBack) {
  struct Case {
    int depth;  // columns inside the stroke
    bool framed;
  };
  for (const Case k : {Case{0, true}, Case{10, false}, Case{16, false}, Case{17, true}, Case{22, true}}) {
    SCOPED_TRACE(k.depth);
    TearDown();
    SetUp();
    LayoutOptions = kOptFramedBoxes | kOptAlternativeBranches;
    Canvas c(150, 110);
    c.Frame(5, 5, 124, 84, 2);
    if (k.depth) c.Fill(7, 30, 6 + k.depth, 37);
    ComponentNode* b = Block(c);
    ASSERT_EQ(b->cellCount, 1);
    EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
    EXPECT_EQ((b->flags & kNodeFramedBox) != 0, k.framed);
  }
}

// The outline is rebuilt from the sides: ink of the block outside the
// frame's outer lines is not the box's.
TEST_F(FramedBoxesTest, OutlineEndsAtTheFramesOuterLines) {
  LayoutOptions = kOptFramedBoxes;
  ComponentNode* b = Block(Canvas(Grid2x2(0)).Fill(125, 40, 134, 41).Fill(30, 85, 31, 95));
  const int16_t left = b->left, top = b->top;
  ASSERT_EQ(b->right, left + 129);
  ASSERT_EQ(b->bottom, top + 90);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  ASSERT_TRUE(b->flags & kNodeFramedBox);
  auto subs = SubsOf(group);
  ASSERT_EQ(subs.size(), 2u);
  ComponentNode* box = subs[0] == b ? subs[1] : subs[0];
  EXPECT_EQ(box->left, left);
  EXPECT_EQ(box->right, left + 119);
  EXPECT_EQ(box->top, top);
  EXPECT_EQ(box->bottom, top + 79);
  ExpectRunsWellFormed(box);
  for (int r = 0; r < box->height; ++r) {
    ASSERT_EQ(RowRunCount(box, r), 1) << r;
    EXPECT_EQ(box->runStarts[r][1], left) << r;
    EXPECT_EQ(box->runEnds[r][1], left + 119) << r;
  }
  LayoutOptions = 0;
}

// A side leaning over its length is straight within L24, so the limit of
// some rows lies a column or two off its ink. The rebuilt outline stays on
// the block's ink there: a run starting on the white outside would make the
// box's ink statistics (which the grouping loop takes next) trace the page's
// background as a region of the box.
TEST_F(FramedBoxesTest, OutlineOfALeaningSideStaysOnTheBlocksInk) {
  LayoutOptions = kOptFramedBoxes;
  Canvas page = Grid2x2(0);
  for (int y = 7; y <= 82; ++y) page.Clear(5, y, 6, y).Fill(5 + (y - 5) / 20, y, 6 + (y - 5) / 20, y);
  ComponentNode* b = Block(page);
  b->inkPercent = 23;
  b->inkCount = 1234;
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  ASSERT_TRUE(b->flags & kNodeFramedBox);
  auto subs = SubsOf(group);
  ASSERT_EQ(subs.size(), 2u);
  ComponentNode* box = subs[0] == b ? subs[1] : subs[0];
  // The box keeps the block's ink figures: the grouping loop does not measure
  // it again.
  EXPECT_EQ(box->inkPercent, 23);
  EXPECT_EQ(box->inkCount, 1234);
  ExpectRunsWellFormed(box);
  for (int r = 0; r < box->height; ++r) {
    const int y = box->top + r;
    ASSERT_GE(RowRunCount(box, r), 1) << r;
    EXPECT_TRUE(image[y][box->runStarts[r][1]] & 1) << "row " << y;
    EXPECT_TRUE(image[y][box->runEnds[r][RowRunCount(box, r)]] & 1) << "row " << y;
  }
  const int members = CountRegionList(box->memberHead);
  int16_t ink = 0, fill = 0, lr = 0, run = 0, gap = 0;
  ASSERT_EQ(ErrorOf([&] { ComputeInkStatistics(box, &table, image, &ink, &fill, &lr, &run, &gap, edges); }), 0);
  EXPECT_EQ(CountRegionList(box->memberHead), members);
  for (InnerRegion* g = box->memberHead; g; g = g->next)
    EXPECT_TRUE(g->left > box->left && g->right < box->right && g->top > box->top && g->bottom < box->bottom);
  LayoutOptions = 0;
}

// The check leaves the rows of the block's box with empty edge lists,
// whether it accepts the box or not.
TEST_F(FramedBoxesTest, EdgeListsAreLeftEmpty) {
  for (const int wobble : {0, 12}) {
    SCOPED_TRACE(wobble);
    TearDown();
    SetUp();
    LayoutOptions = kOptFramedBoxes;
    ComponentNode* b = Block(Grid2x2(wobble));
    EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
    EXPECT_EQ((b->flags & kNodeFramedBox) != 0, wobble == 0);
    for (int y = 0; y < H; ++y) {
      EXPECT_EQ(edges[y].startCount, 0) << y;
      EXPECT_EQ(edges[y].endCount, 0) << y;
      EXPECT_EQ(edges[y].startHead, nullptr) << y;
      EXPECT_EQ(edges[y].endHead, nullptr) << y;
    }
  }
  LayoutOptions = 0;
}

TEST_F(FramedBoxesTest, FewerThanFourRegionsAreNotExamined) {
  Canvas c(150, 110);
  c.Frame(5, 5, 124, 84, 2).Fill(44, 5, 45, 84).Fill(84, 5, 85, 84);
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 3);
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 0);
  LayoutOptions = kOptExtraGridTests;  // one region is enough then
  EXPECT_EQ(DetectFramedBoxes(b, group, image, edges, &table), 1);
  LayoutOptions = 0;
}

TEST_F(FramedBoxesTest, PairTests) {
  InnerRegion a{}, b{};
  auto set = [](InnerRegion& r, int l, int t, int rr, int bt) {
    r.left2 = static_cast<int16_t>(l);
    r.top2 = static_cast<int16_t>(t);
    r.right2 = static_cast<int16_t>(rr);
    r.bottom2 = static_cast<int16_t>(bt);
  };
  set(a, 10, 10, 50, 30);
  set(b, 54, 10, 90, 30);  // 4 columns apart: near at L24 = 4
  EXPECT_EQ(MembersNear(&a, &b), 1);
  set(b, 55, 10, 90, 30);
  EXPECT_EQ(MembersNear(&a, &b), 0);
  set(b, 10, 33, 50, 60);  // stacked, gap of 2 rows, same columns
  EXPECT_EQ(MembersAligned(&a, &b), 1);
  set(b, 10, 40, 50, 60);  // gap of 9 rows: more than 2 x L24
  EXPECT_EQ(MembersAligned(&a, &b), 0);
}

TEST_F(FramedBoxesTest, RegionWithANearlyFullColumnIsCutThere) {
  Canvas c(150, 90);
  c.Frame(5, 5, 124, 66, 2);
  c.Fill(64, 9, 65, 62);  // two white pixels between the line and the frame at each end
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 1);
  CutBoxContents(b, image, edges, &table);
  ASSERT_EQ(b->cellCount, 2);
  InnerRegion* left = b->memberHead;
  InnerRegion* right = left->next;
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left->regionNo, 1);
  EXPECT_EQ(right->regionNo, 2);
  EXPECT_LT(left->right, right->left);
  EXPECT_EQ(b->memberTail, right);
}

TEST_F(FramedBoxesTest, NarrowBoxIsNeverCut) {
  Canvas c(60, 140);
  c.Frame(5, 5, 34, 124, 2);  // regions' union narrower than 2 x L6
  c.Fill(10, 60, 29, 61);
  ComponentNode* b = Block(c);
  const int before = b->cellCount;
  CutBoxContents(b, image, edges, &table);
  EXPECT_EQ(b->cellCount, before);
}

struct RulingCase {
  bool acrossRows;  // a horizontal ruling, cut along a row
  int thickness;
  bool touchesSide;  // the ruling meets the frame at its first end
};
void PrintTo(const RulingCase& k, std::ostream* os) {
  *os << (k.acrossRows ? "row" : "column") << " ruling " << k.thickness << " px" << (k.touchesSide ? ", touching" : "");
}

class RulingCutTest : public FramedBoxesTest, public ::testing::WithParamInterface<RulingCase> {};

// However thick the ruling and on either axis, the cut leaves two pieces
// on either side of it that hold every white pixel of the region but the
// cut line. The second piece keeps the white beside the ruling's free ends,
// so its box may begin on the ruling's columns or rows; its runs never do.
TEST_P(RulingCutTest, PiecesKeepAllWhiteButTheCutLine) {
  const RulingCase k = GetParam();
  Canvas c(150, 150);
  c.Frame(5, 5, 124, 124, 2);  // white from 7 to 122
  const int near = 7 + (k.touchesSide ? 0 : 2), far = 122 - 2, at = 64, last = at + k.thickness - 1;
  if (k.acrossRows) {
    c.Fill(near, at, far, last);
  } else {
    c.Fill(at, near, last, far);
  }
  ComponentNode* b = Block(c);
  ASSERT_EQ(b->cellCount, 1);
  const InnerRegion whole = *b->memberHead;
  CutBoxContents(b, image, edges, &table);
  ASSERT_EQ(b->cellCount, 2);
  InnerRegion* first = b->memberHead;
  InnerRegion* second = first->next;
  ASSERT_EQ(second, b->memberTail);
  const auto lo = [&](const InnerRegion* r) { return k.acrossRows ? r->top : r->left; };
  const auto hi = [&](const InnerRegion* r) { return k.acrossRows ? r->bottom : r->right; };
  const int margin = 2;  // the working image's
  EXPECT_LT(hi(first), at + margin);
  EXPECT_LT(hi(first), lo(second));
  EXPECT_LE(lo(second), last + margin + 1);
  int64_t inPieces = 0;
  for (InnerRegion* p : {first, second}) {
    NormalizeRuns(p);
    for (int row = 0; row < p->height; ++row) {
      const int y = p->top + row;
      for (int j = 1; j <= p->runStarts[row][0]; ++j) {
        const int s = p->runStarts[row][j], e = p->runEnds[row][j];
        EXPECT_EQ(image[y][s] & 1, 0) << "run starts on ink at " << s << "," << y;
        EXPECT_EQ(image[y][e] & 1, 0) << "run ends on ink at " << e << "," << y;
        for (int x = s; x <= e; ++x) inPieces += (image[y][x] & 1) == 0;
      }
    }
  }
  int64_t white = 0;
  for (int y = whole.top; y <= whole.bottom; ++y)
    for (int x = whole.left; x <= whole.right; ++x) white += (image[y][x] & 1) == 0;
  EXPECT_EQ(inPieces, white);
}

INSTANTIATE_TEST_SUITE_P(Thickness, RulingCutTest,
                         ::testing::Values(RulingCase{false, 1, false}, RulingCase{false, 2, false},
                                           RulingCase{false, 3, false}, RulingCase{false, 3, true},
                                           RulingCase{true, 1, false}, RulingCase{true, 2, false},
                                           RulingCase{true, 3, false}, RulingCase{true, 3, true}));

}  // namespace

namespace {

// A white region whose rows are as the tracer leaves them: starts and ends
// in trace order, not always as many ends as starts, and leftover words
// behind the shorter array.
InnerRegion* TracedOrderRegion(int left, int top, int right,
                               const std::vector<std::pair<std::vector<int>, std::vector<int>>>& rows) {
  InnerRegion* g = LayoutAllocTopArray<InnerRegion>(1);
  g->left = g->left2 = static_cast<int16_t>(left);
  g->right = g->right2 = static_cast<int16_t>(right);
  g->top = g->top2 = static_cast<int16_t>(top);
  g->bottom = g->bottom2 = static_cast<int16_t>(top + static_cast<int>(rows.size()) - 1);
  g->width = static_cast<int16_t>(right - left + 1);
  g->height = static_cast<int16_t>(rows.size());
  g->runStarts = LayoutAllocTopArray<int16_t*>(rows.size());
  g->runEnds = LayoutAllocTopArray<int16_t*>(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& [starts, ends] = rows[r];
    const size_t words = std::max(starts.size(), ends.size()) + 1;
    g->runStarts[r] = LayoutAllocTopArray<int16_t>(words);
    g->runEnds[r] = LayoutAllocTopArray<int16_t>(words);
    for (size_t i = 0; i + 1 < words; ++i) {
      g->runStarts[r][i + 1] = static_cast<int16_t>(i < starts.size() ? starts[i] : right);
      g->runEnds[r][i + 1] = static_cast<int16_t>(i < ends.size() ? ends[i] : right);
    }
    g->runStarts[r][0] = static_cast<int16_t>(starts.size());
    g->runEnds[r][0] = static_cast<int16_t>(ends.size());
  }
  return g;
}

TEST_F(FramedBoxesTest, OwnInkPairsTheRegionsRunsOnlyAfterNormalising) {
  ComponentNode* block = MakeNode(0, 0, 39, 1);
  SetRuns(block, {{0, 39}, {0, 39}});
  block->flags = kNodeRunsNormalised;
  // Row 0: white 10..15 and 30..35, traced right run first. Row 1: one
  // white run 5..25 with a stray start at 20 and a leftover end word (39).
  InnerRegion* g = TracedOrderRegion(5, 0, 39, {{{30, 10}, {15, 35}}, {{5, 20}, {25}}});
  block->memberHead = block->memberTail = g;
  const OwnInk ink(block, block, 0, 0, 39, 1);
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(ink(x, 0), !((x >= 10 && x <= 15) || (x >= 30 && x <= 35))) << x;
    EXPECT_EQ(ink(x, 1), !(x >= 5 && x <= 25)) << x;
  }
  for (int r = 0; r < 2; ++r) EXPECT_EQ(g->runStarts[r][0], g->runEnds[r][0]);
}

}  // namespace
