/*
 * Compares contour tracing and labelling with a plain flood fill, and checks the long-run table,
 * the hole statistics and the region helpers on small drawn pages. A typical test draws art, loads
 * it, labels the page, lets ComputeInkStatistics trace a component's holes and then lets
 * LabelInnerRegions find the components inside them. That order matters, because each step works
 * on the lists, the image marks and the run table left by the one before. Loaded art sits two
 * pixels in from the image edge, so art (x, y) is image (x + 2, y + 2) in the expected numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <set>
#include <vector>

#include "layout_test_kit.h"

using namespace layouttest;

namespace {

// The tests share the fixture's image, run table and row edge lists, so a trace sees the marks
// that earlier calls in the same test left behind.
class ContourTraceTest : public TracingFixture {};

// Independent reference: 8-connected components and their filled interiors.
struct RefComponent {
  // The box is inclusive on all four sides and counts the margin, like the boxes of the traced
  // nodes.
  int left, top, right, bottom;
  std::set<std::pair<int, int>> filled;  // (x, y): the component and everything it encloses
  // Ink pixels only, so filled.size() > pixels holds exactly when the component has a hole.
  size_t pixels;
};

// Returns the components in raster order of their first pixel, single dots included. Ink joins
// across diagonals while the background does not, so a diagonal line of ink is enough to close a
// hole.
std::vector<RefComponent> Reference(const DrawnPage& p, int margin) {
  const int W = p.width + 2 * margin, H = p.height + 2 * margin;
  // Inside the margin these coordinates are negative or past the drawing, and have to read as
  // blank.
  auto ink = [&](int x, int y) { return p.Ink(x - margin, y - margin); };
  std::vector<int> label(static_cast<size_t>(W) * H, 0);
  std::vector<RefComponent> out;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (!ink(x, y) || label[static_cast<size_t>(y) * W + x]) continue;
      // The raster scan meets a component on its top row first, so top is already final here;
      // left, right and bottom still grow during the fill.
      RefComponent c{x, y, x, y, {}, 0};
      std::vector<std::pair<int, int>> st{{x, y}};
      // Ids start at 1 because 0 in label means not visited yet.
      const int id = static_cast<int>(out.size()) + 1;
      label[static_cast<size_t>(y) * W + x] = id;
      std::set<std::pair<int, int>> own;
      while (!st.empty()) {
        auto [cx, cy] = st.back();
        st.pop_back();
        own.insert({cx, cy});
        c.left = std::min(c.left, cx);
        c.right = std::max(c.right, cx);
        c.top = std::min(c.top, cy);
        c.bottom = std::max(c.bottom, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H || !ink(nx, ny)) continue;
            int& l = label[static_cast<size_t>(ny) * W + nx];
            if (l) continue;
            // Labelling on push rather than on pop puts each pixel on the stack only once.
            l = id;
            st.push_back({nx, ny});
          }
      }
      c.pixels = own.size();
      // Outside: 4-connected from a frame one pixel around the box, not crossing the component.
      const int x0 = c.left - 1, x1 = c.right + 1, y0 = c.top - 1, y1 = c.bottom + 1;
      // The frame around the box holds no pixel of this component, so the flood can start from all
      // of it. Ink of other components does not stop the flood: only own does.
      std::set<std::pair<int, int>> outside;
      std::queue<std::pair<int, int>> q;
      for (int xx = x0; xx <= x1; ++xx) {
        q.push({xx, y0});
        q.push({xx, y1});
      }
      for (int yy = y0; yy <= y1; ++yy) {
        q.push({x0, yy});
        q.push({x1, yy});
      }
      while (!q.empty()) {
        auto pt = q.front();
        q.pop();
        // The neighbours below are queued unchecked; range and repeats are sorted out here, which
        // keeps the flood within the frame.
        if (pt.first < x0 || pt.first > x1 || pt.second < y0 || pt.second > y1) continue;
        if (own.count(pt) || outside.count(pt)) continue;
        outside.insert(pt);
        q.push({pt.first + 1, pt.second});
        q.push({pt.first - 1, pt.second});
        q.push({pt.first, pt.second + 1});
        q.push({pt.first, pt.second - 1});
      }
      // What the flood did not reach is either ink or enclosed. For the diamond ".#.", "#.#",
      // ".#." the centre has ink on its four sides, so pixels is 4 and filled holds 5.
      for (int yy = c.top; yy <= c.bottom; ++yy)
        for (int xx = c.left; xx <= c.right; ++xx)
          if (!outside.count({xx, yy})) c.filled.insert({xx, yy});
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Checks a one-to-one match between labelled nodes and reference components. The margin must be
// the one the page was loaded with, or each box is off by the difference.
void ExpectMatchesReference(const DrawnPage& page, const Labelled& got, int margin) {
  std::vector<RefComponent> ref = Reference(page, margin);
  // Components inside another one's holes are left to the labelling of that
  // component's inner regions: the page scan skips over traced runs.
  std::vector<RefComponent> top;
  for (size_t i = 0; i < ref.size(); ++i) {
    bool enclosed = false;
    for (size_t j = 0; j < ref.size() && !enclosed; ++j) {
      if (i != j && ref[j].filled.count({ref[i].left, ref[i].top}) &&
          ref[j].filled.size() > ref[j].pixels) {
        // Being enclosed means that the whole filled shape lies in the other's interior, holes
        // included. The size test above rules out components without a hole.
        const auto& f = ref[j].filled;
        enclosed = std::all_of(ref[i].filled.begin(), ref[i].filled.end(), [&](auto& p) { return f.count(p); });
      }
    }
    if (!enclosed) top.push_back(ref[i]);
  }
  ref = top;
  size_t multi = 0, singles = 0;
  // A lone pixel gets no node from the page scan; it is reported in the erased list, so the two
  // kinds are counted apart.
  for (const auto& c : ref) (c.pixels > 1 ? multi : singles)++;
  ASSERT_EQ(static_cast<size_t>(CountNodeList(got.page->childHead)), multi);
  EXPECT_EQ(got.erased.size(), singles);
  for (ComponentNode* n = got.page->childHead; n; n = n->next) {
    // Besides the equal box, the point where the trace started must belong to the component or its
    // interior.
    auto it = std::find_if(ref.begin(), ref.end(), [&](const RefComponent& c) {
      return c.left == n->left && c.top == n->top && c.right == n->right && c.bottom == n->bottom &&
             c.pixels > 1 && c.filled.count({n->startX, n->startY});
    });
    ASSERT_NE(it, ref.end()) << "box " << n->left << "," << n->top << " " << n->right << "," << n->bottom;
    // The raw start and end tables need not pair up, so they are normalised before being read.
    // Afterwards entry 0 of a row is its number of runs, and entries 1 to that number are
    // inclusive columns.
    NormalizeRuns(n);
    ExpectRunsWellFormed(n);
    std::set<std::pair<int, int>> covered;
    for (int r = 0; r < n->height; ++r)
      for (int j = 1; j <= n->runStarts[r][0]; ++j)
        for (int x = n->runStarts[r][j]; x <= n->runEnds[r][j]; ++x) covered.insert({x, n->top + r});
    // The runs follow the outer contour and span the holes, so they are compared with the filled
    // shape and not with the ink alone.
    EXPECT_EQ(covered, it->filled) << "runs of the component at " << n->left << "," << n->top;
    // Removing the match keeps a second node from claiming the same component.
    ref.erase(it);
  }
}

TEST_F(ContourTraceTest, DrawnShapes) {
  const std::vector<std::vector<std::string>> shapes = {
      {"#########"},                                         // one-pixel bar
      {"###", "###", "###"},                                 // square
      {"#####", "#...#", "#...#", "#####"},                  // ring
      {"#.....#", "#.....#", "#..#..#", "#.....#", "#######"},  // U with a blob inside
      {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"},         // X of diagonals
      {"##..##", "..##..", "##..##"},                        // touching diagonals
      {"#######", "#..#..#", "#######", "#..#..#", "#######"},  // ruled grid
      {"#..", ".#.", "..#", "...", "#.#"},                   // a diagonal and two dots
      {".#.", "#.#", ".#."},                                 // diamond with a one-pixel hole
      {"####.", "#..#.", "####.", "....#"},                  // ring touching a dot diagonally
  };
  for (const auto& art : shapes) {
    SCOPED_TRACE(art[0]);
    const DrawnPage page = Draw(art);
    Load(page);
    ExpectMatchesReference(page, LabelPage(), 2);
    // Each pass loads a page of its own, so the edge lists and the run table are released before
    // the next one.
    FreeRowEdgeLists(edges, H);
    FreeLongRunTable(table);
  }
}

// Pages are 4 to 33 wide, 3 to 22 high and 25 to 64 percent ink. The generator's sequence is fixed
// by the standard and is used only through remainders, so the pages are the same on each platform.
TEST_F(ContourTraceTest, RandomPagesAgainstFloodFill) {
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 200; ++iter) {
    const int w = 4 + static_cast<int>(rng() % 30), h = 3 + static_cast<int>(rng() % 20);
    const int density = 25 + static_cast<int>(rng() % 40);
    std::vector<std::string> art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    for (auto& row : art)
      for (auto& ch : row)
        if (static_cast<int>(rng() % 100) < density) ch = '#';
    SCOPED_TRACE(::testing::PrintToString(art));
    CloseLayoutArena();  // a fresh arena per page
    OpenLayoutArena(16, 0, 0);
    // Every other page at 30 dpi: L2 = 15, so wide components register long runs.
    SetParams(iter % 2 ? 30 : 100, 1);
    // On the 100 dpi pages L2 is 50, which no row of at most 33 pixels reaches, so the two
    // resolutions cover tracing with and without long runs.
    const DrawnPage page = Draw(art);
    Load(page);
    ExpectMatchesReference(page, LabelPage(), 2);
    // A failed assertion in the helper returns only from the helper; this stops the test at the
    // first bad page.
    if (HasFailure()) return;
    FreeRowEdgeLists(edges, H);
    FreeLongRunTable(table);
  }
}

TEST_F(ContourTraceTest, SquareRawTablesDifferBeforeNormalising) {
  const DrawnPage page = Draw({"###", "###", "###"});
  Load(page);
  ComponentNode* n = AllocComponentNodes(1);
  // Traces directly, without the page scan, from the square's top left pixel at image (2, 2).
  TraceComponentContour(image, 2, 2, n, &table, edges);
  EXPECT_EQ(n->width, 3);
  EXPECT_EQ(n->height, 3);
  // Entry 0 is the count, so the raw row has unequal numbers of starts and ends until
  // NormalizeRuns pairs them.
  EXPECT_NE(n->runStarts[0][0], n->runEnds[0][0]);
  EXPECT_EQ(n->inkCount, 8);  // the contour pixels; the centre is counted later
  NormalizeRuns(n);
  EXPECT_EQ(RunsOf(n), (std::vector<std::vector<int>>{{2, 4}, {2, 4}, {2, 4}}));
  // The edge lists are working space shared by the traces; counts left over here would mix into
  // the next component's rows.
  for (int r = 0; r < H; ++r) EXPECT_EQ(edges[r].startCount + edges[r].endCount, 0);  // cleared after use
}

TEST_F(ContourTraceTest, LongRunsAreRegisteredAndMarked) {
  SetParams(100, 1);  // L2 = 50
  std::vector<std::string> art = {std::string(60, '#'), std::string(60, '#')};
  const DrawnPage page = Draw(art);
  Load(page);
  Labelled got = LabelPage();
  ComponentNode* n = got.page->childHead;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->width, 60);
  EXPECT_TRUE(n->flags & kNodeRunsNormalised);
  // The lookup takes the column where a run starts and its row, and returns the inclusive end: 2 +
  // 60 - 1 = 61. Column 3 lies in the same run but does not start it, so that lookup gives -1.
  EXPECT_EQ(LookupLongRunEnd(2, 2, &table), 61);
  EXPECT_EQ(LookupLongRunEnd(2, 3, &table), 61);
  EXPECT_EQ(LookupLongRunEnd(3, 2, &table), -1);
  EXPECT_EQ(image[2][2], kPixInkLongRun);
  // Both row bounds are inclusive, so this empties the whole table.
  ResetLongRuns(&table, 0, H - 1);
  EXPECT_EQ(LookupLongRunEnd(2, 2, &table), -1);
}

TEST_F(ContourTraceTest, LongRunTableRowsNeverOverflow) {
  LongRunTable t = AllocLongRunTable(60, 2);  // 2 * ((600 / 50 + 5) / 10) + 1 = 3 words: one pair
  EXPECT_TRUE(AddLongRun(0, 55, 0, &t));
  // A full row refuses the pair and stays as it was: the lookups below still find the first run
  // and not the refused one.
  EXPECT_FALSE(AddLongRun(1, 56, 0, &t));
  EXPECT_FALSE(AddLongRun(0, 55, 5, &t));  // no such row
  EXPECT_EQ(LookupLongRunEnd(0, 0, &t), 55);
  EXPECT_EQ(LookupLongRunEnd(1, 0, &t), -1);
  // Integer division gives (2000 / 50 + 5) / 10 = 4 pairs, enough for four runs of 50 side by side
  // in 200 columns. The fifth is refused.
  LongRunTable u = AllocLongRunTable(200, 1);  // 2 * 4 + 1 words: four pairs
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(AddLongRun(i * 50, i * 50 + 49, 0, &u));
  EXPECT_FALSE(AddLongRun(1, 2, 0, &u));
  EXPECT_EQ(LookupLongRunEnd(150, 0, &u), 199);
  FreeLongRunTable(u);
  FreeLongRunTable(t);
}

TEST_F(ContourTraceTest, InkStatisticsTraceTheHoleOfARing) {
  std::vector<std::string> art;
  art.push_back(std::string(12, '#'));
  for (int i = 0; i < 8; ++i) art.push_back("##........##");
  art.push_back(std::string(12, '#'));
  const DrawnPage page = Draw(art);
  Load(page);
  Labelled got = LabelPage();
  ComponentNode* ring = got.page->childHead;
  ASSERT_NE(ring, nullptr);
  int16_t ink = 0, fill = 0, longRows = 0, meanRun = 0, meanGap = 0;
  // Besides the five results, this call fills the ring's member list and cell count, which are
  // read next.
  ComputeInkStatistics(ring, &table, image, &ink, &fill, &longRows, &meanRun, &meanGap, edges);
  EXPECT_EQ(ring->cellCount, 1);
  ASSERT_NE(ring->memberHead, nullptr);
  InnerRegion* hole = ring->memberHead;
  EXPECT_EQ(hole->regionNo, 1);
  // The walls are two thick at the sides and one at top and bottom: art columns 2 to 9 and rows 1
  // to 8 become 4 to 11 and 3 to 10.
  EXPECT_EQ(hole->left, 4);
  EXPECT_EQ(hole->right, 11);
  EXPECT_EQ(hole->top, 3);
  EXPECT_EQ(hole->bottom, 10);
  EXPECT_EQ(hole->left2, 4);
  // Two full rows of 12 and eight rows of 2 + 2 make 56 pixels in a box of 120, and 5600 / 120 is
  // cut to 46 percent.
  const int inkPixels = 2 * 12 + 8 * 4;
  EXPECT_EQ(ink, inkPixels * 100 / 120);
  EXPECT_EQ(fill, inkPixels * 100 / 120);
  EXPECT_EQ(longRows, 0);     // no ink run reaches L6 (16)
  // A gap of 8 is reported as 80, so this mean is in tenths of a pixel.
  EXPECT_EQ(meanGap, 80);     // every gap is 8 wide
  NormalizeRuns(hole);
  for (int r = 0; r < hole->height; ++r) {
    EXPECT_EQ(hole->runStarts[r][0], 1);
    EXPECT_EQ(hole->runStarts[r][1], 4);
    EXPECT_EQ(hole->runEnds[r][1], 11);
  }
}

TEST_F(ContourTraceTest, SmallHolesAreMarkedButNotKept) {
  // A one-pixel hole and a 2 x 2 hole (not above L24 = 4).
  const DrawnPage page = Draw({"#######", "#.#..##", "####..#", "#######"});
  // The larger hole is four pixels in two rows of two, the lower pair one column further right;
  // they join through the column they share.
  Load(page);
  Labelled got = LabelPage();
  ComponentNode* n = got.page->childHead;
  int16_t a, b, c, d, e;
  ComputeInkStatistics(n, &table, image, &a, &b, &c, &d, &e, edges);
  // No region is kept for either hole, yet the image mark checked below shows that the one-pixel
  // hole was visited.
  EXPECT_EQ(n->memberHead, nullptr);
  EXPECT_EQ(n->cellCount, 0);
  EXPECT_EQ(image[3][3], kPixWhiteBoth);  // the one-pixel hole
}

TEST_F(ContourTraceTest, LabellingInsideARegion) {
  std::vector<std::string> art;
  art.push_back(std::string(24, '#'));
  for (int i = 0; i < 20; ++i) art.push_back("#......................#");
  art.push_back(std::string(24, '#'));
  art[5][5] = '#';  // a dot
  for (int x = 10; x <= 14; ++x) art[8][x] = art[9][x] = '#';  // a bar
  const DrawnPage page = Draw(art);
  Load(page);
  Labelled got = LabelPage();
  ComponentNode* frame = got.page->childHead;
  ASSERT_NE(frame, nullptr);
  int16_t a, b, c, d, e;
  ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
  // LabelInnerRegions searches the regions that the statistics have traced, so the frame's one
  // hole must be in the list first.
  ASSERT_EQ(CountRegionList(frame->memberHead), 1);
  LabelInnerRegions(frame, image, &table, edges);
  EXPECT_EQ(frame->cellCount, 1);
  // Inside a region a single pixel becomes a child node with its own fill value, unlike on the
  // page, where lone dots are erased.
  ASSERT_EQ(frame->childCount, 2);
  ComponentNode* dot = frame->childHead;
  ComponentNode* bar = dot->next;
  EXPECT_EQ(dot->width, 1);
  EXPECT_EQ(dot->fillPercent, 100);
  // A child just labelled borrows memberTail to name the region it lies in. That region belongs to
  // the frame, and its number is the child's cellNo.
  EXPECT_EQ(dot->memberTail, frame->memberHead);
  EXPECT_EQ(dot->cellNo, 1);
  EXPECT_EQ(bar->width, 5);
  EXPECT_EQ(bar->height, 2);
  // Children are numbered in the order found; the dot is higher up, so the bar comes second.
  EXPECT_EQ(bar->seqNo, 2);
  EXPECT_EQ(frame->memberHead->regionNo, 1);
}

TEST_F(ContourTraceTest, EmptySmallRegionsAreDropped) {
  // A frame with an empty hole 10 x 10 (below L6 = 16 both ways): dropped.
  std::vector<std::string> art;
  art.push_back(std::string(14, '#'));
  for (int i = 0; i < 10; ++i) art.push_back("##..........##");
  art.push_back(std::string(14, '#'));
  const DrawnPage page = Draw(art);
  Load(page);
  ComponentNode* frame = LabelPage().page->childHead;
  int16_t a, b, c, d, e;
  ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
  // The hole is larger than L24, so the statistics keep it. It goes only in the next step, once
  // labelling has found nothing inside it.
  ASSERT_NE(frame->memberHead, nullptr);
  LabelInnerRegions(frame, image, &table, edges);
  EXPECT_EQ(frame->memberHead, nullptr);
  EXPECT_EQ(frame->cellCount, 0);
}

TEST_F(ContourTraceTest, WideWhiteBlock) {
  // L3 = 33, L4 = 25 at 100 dpi.
  auto region = [&](int w, int h, int shift) {
    InnerRegion* r = LayoutAllocTopArray<InnerRegion>(1);
    r->height = static_cast<int16_t>(h);
    r->width = static_cast<int16_t>(w + shift);
    r->runStarts = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(h));
    r->runEnds = LayoutAllocTopArray<int16_t*>(static_cast<size_t>(h));
    for (int i = 0; i < h; ++i) {
      r->runStarts[i] = LayoutAllocTopArray<int16_t>(2);
      r->runEnds[i] = LayoutAllocTopArray<int16_t>(2);
      r->runStarts[i][0] = r->runEnds[i][0] = 1;
      r->runStarts[i][1] = static_cast<int16_t>(i % 2 ? shift : 0);
      r->runEnds[i][1] = static_cast<int16_t>((i % 2 ? shift : 0) + w - 1);
    }
    // Tells readers that the tables already hold paired starts and ends, as the rows above do.
    r->flags = kRegionRunsNormalised;
    return r;
  };
  // The run goes from 0 to 33, so end - start is 33 and just meets L3; going down 25 rows from row
  // 0 needs row 25, hence 26 rows.
  EXPECT_EQ(HasWideWhiteBlock(region(34, 26, 0)), 1);  // rows 0..25: a chain of L4 rows down
  EXPECT_EQ(HasWideWhiteBlock(region(33, 26, 0)), 0);  // end - start = 32 < L3
  EXPECT_EQ(HasWideWhiteBlock(region(34, 25, 0)), 0);  // the chain stops one row short
  EXPECT_EQ(HasWideWhiteBlock(region(34, 24, 0)), 0);  // lower than L4
  // Rows alternate between 0..33 and 20..53. They share only 14 columns, fewer than L3, so
  // neighbouring rows need to overlap but not by the full width.
  EXPECT_EQ(HasWideWhiteBlock(region(34, 30, 20)), 1);  // zigzag runs still overlap
  // Here the rows are 0..33 and 40..73, and the chain breaks at the first step.
  EXPECT_EQ(HasWideWhiteBlock(region(34, 30, 40)), 0);  // no overlap row to row
}

TEST_F(ContourTraceTest, ExpandSubRegionsInPlace) {
  ComponentNode* el = MakeNode(0, 0, 9, 9);
  InnerRegion* r[5];
  // Links not set below, such as r[2]->next, have to be null for the walk at the end to stop, so
  // the test relies on zeroed memory from the allocator.
  for (auto& x : r) x = LayoutAllocTopArray<InnerRegion>(1);
  // list r0, r1 (with subs r3, r4), r2
  el->memberHead = r[0];
  r[0]->next = r[1];
  r[1]->prev = r[0];
  r[1]->next = r[2];
  r[2]->prev = r[1];
  el->memberTail = r[2];
  r[1]->subCount = 2;
  r[1]->subRegions = LayoutAllocTopArray<InnerRegion*>(2);
  r[1]->subRegions[0] = r[3];
  r[1]->subRegions[1] = r[4];
  // A region with sub regions is replaced by them at its own place in the list: r1 drops out and
  // r3, r4 stand between r0 and r2. The back link of r2 must follow, while the tail stays r2.
  ExpandInnerSubRegions(el);
  std::vector<InnerRegion*> order;
  for (InnerRegion* x = el->memberHead; x; x = x->next) order.push_back(x);
  EXPECT_EQ(order, (std::vector<InnerRegion*>{r[0], r[3], r[4], r[2]}));
  EXPECT_EQ(r[2]->prev, r[4]);
  EXPECT_EQ(el->memberTail, r[2]);
}

}  // namespace

namespace {

TEST_F(ContourTraceTest, PageLabellingErasesDotsInRasterOrder) {
  Load(Draw({"#.....#", "..###..", ".......", ".#....."}));
  Labelled got = LabelPage();
  // Positions are (x, y) in image coordinates, row by row: the two dots of the first art row come
  // before the one in the last.
  EXPECT_EQ(got.erased, (std::vector<std::pair<int, int>>{{2, 2}, {8, 2}, {3, 5}}));
  ASSERT_EQ(got.page->childCount, 1);
  // Erased dots use up no sequence number, so the bar is number 1 although a dot was met before
  // it.
  EXPECT_EQ(got.page->childHead->seqNo, 1);
  EXPECT_EQ(got.page->childHead->width, 3);
  EXPECT_EQ(image[2][2], 0);
}

}  // namespace

namespace {

TEST_F(ContourTraceTest, HolesOfAComponentInsideAFrameStayItsOwn) {
  // A frame whose large hole holds a small ring; the ring is labelled inside
  // the frame's region (its memberTail names that region), then its own hole
  // is traced: the frame's region list must not change.
  std::vector<std::string> art;
  art.push_back(std::string(30, '#'));
  for (int i = 0; i < 20; ++i) art.push_back("#............................#");
  art.push_back(std::string(30, '#'));
  for (int y = 6; y <= 15; ++y)
    for (int x = 8; x <= 19; ++x)
      if (y == 6 || y == 15 || x == 8 || x == 19) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
  Load(Draw(art));
  ComponentNode* frame = LabelPage().page->childHead;
  int16_t a, b, c, d, e;
  ComputeInkStatistics(frame, &table, image, &a, &b, &c, &d, &e, edges);
  ASSERT_EQ(CountRegionList(frame->memberHead), 1);
  InnerRegion* frameRegion = frame->memberHead;
  LabelInnerRegions(frame, image, &table, edges);
  ASSERT_EQ(frame->childCount, 1);
  ComponentNode* ring = frame->childHead;
  // At this point memberTail is set while memberHead is null, so only memberHead tells whether a
  // component has regions of its own.
  EXPECT_EQ(ring->memberTail, frameRegion);
  EXPECT_EQ(ring->memberHead, nullptr);
  // Tracing the ring's hole has to start a new list. Appending behind memberTail would hang the
  // hole onto the frame's region, which the checks on frameRegion->next and frame->memberTail
  // would show.
  ComputeInkStatistics(ring, &table, image, &a, &b, &c, &d, &e, edges);
  EXPECT_EQ(ring->cellCount, 1);
  ASSERT_NE(ring->memberHead, nullptr);
  EXPECT_EQ(ring->memberHead, ring->memberTail);
  EXPECT_EQ(ring->memberHead->prev, nullptr);
  EXPECT_EQ(frameRegion->next, nullptr);
  EXPECT_EQ(frame->memberTail, frameRegion);
}

}  // namespace

namespace {

TEST_F(ContourTraceTest, RescanAfterLongRunsAreResetFindsNothingNew) {
  std::vector<std::string> art;
  art.push_back(std::string(70, '#'));
  for (int i = 0; i < 10; ++i) art.push_back("###" + std::string(64, '.') + "###");
  art.push_back(std::string(70, '#'));
  Load(Draw(art));
  Labelled first = LabelPage();
  ASSERT_EQ(first.page->childCount, 1);
  // Image row 5 is art row 3, where the ink is only three pixels at each side; the run still
  // counts as 70 because it follows the outer contour across the hole.
  EXPECT_EQ(image[5][2], kPixInkLongRun);  // a row through the hole: one run of 70
  // With the table empty the scan can no longer jump over the long runs, so the marks in the image
  // alone must keep it from tracing the ring again.
  ResetLongRuns(&table, 0, H - 1);
  Labelled again = LabelPage();
  EXPECT_EQ(again.page->childCount, 0);
  EXPECT_TRUE(again.erased.empty());
}

}  // namespace

namespace {

// Holes traced by the ink statistics and labelled: each component's children
// are exactly the components it encloses directly.
TEST_F(ContourTraceTest, HoleLabellingAgainstFloodFill) {
  std::mt19937 rng(99);
  int checked = 0;
  for (int iter = 0; iter < 150; ++iter) {
    // Nested frames with random marks inside each.
    const int w = 12 + static_cast<int>(rng() % 24), h = 10 + static_cast<int>(rng() % 16);
    std::vector<std::string> art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    auto at = [&](int x, int y) -> char& { return art[static_cast<size_t>(y)][static_cast<size_t>(x)]; };
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    const int density = 15 + static_cast<int>(rng() % 30);
    // Each round draws a frame and goes inward by inset + 1, until fewer than five pixels are left
    // either way.
    while (x1 - x0 >= 4 && y1 - y0 >= 4) {
      for (int x = x0; x <= x1; ++x) at(x, y0) = at(x, y1) = '#';
      for (int y = y0; y <= y1; ++y) at(x0, y) = at(x1, y) = '#';
      const int inset = 2 + static_cast<int>(rng() % 3);
      for (int y = y0 + 2; y <= y1 - 2; ++y)
        for (int x = x0 + 2; x <= x1 - 2; ++x) {
          // Marks go only into the band next to the current frame, with a blank line on both sides
          // so that they touch neither frame. From x0 = 0 with inset 4, marks may fall in columns
          // 2 and 3, column 4 stays blank and the next frame starts at 5; with inset 2 the band is
          // empty.
          const bool inner = x >= x0 + inset && x <= x1 - inset && y >= y0 + inset && y <= y1 - inset;
          if (!inner && static_cast<int>(rng() % 100) < density) at(x, y) = '#';
        }
      x0 += inset + 1;
      y0 += inset + 1;
      x1 -= inset + 1;
      y1 -= inset + 1;
      // Stopping early in about one of four rounds varies the nesting depth.
      if (rng() % 4 == 0) break;
    }
    SCOPED_TRACE(::testing::PrintToString(art));
    CloseLayoutArena();
    OpenLayoutArena(16, 0, 0);
    SetParams(10, 1);  // L24 = 0: every hole is kept
    const DrawnPage page = Draw(art);
    Load(page);
    std::vector<RefComponent> ref = Reference(page, 2);
    // A component without a hole encloses nothing, and the address test keeps one from enclosing
    // itself, so both arguments must be elements of ref.
    auto encloses = [&](const RefComponent& outer, const RefComponent& inner) {
      if (&outer == &inner || outer.filled.size() == outer.pixels) return false;
      return std::all_of(inner.filled.begin(), inner.filled.end(), [&](auto& p) { return outer.filled.count(p); });
    };
    Labelled got = LabelPage();
    std::vector<ComponentNode*> work;
    for (ComponentNode* n = got.page->childHead; n; n = n->next) work.push_back(n);
    // Works down through the nesting: children found by labelling one component are pushed and get
    // their own holes traced in a later round.
    while (!work.empty()) {
      ComponentNode* n = work.back();
      work.pop_back();
      // A single pixel has no hole to search, and the lookup below accepts only components of more
      // than one pixel.
      if (n->width == 1 && n->height == 1) continue;
      auto it = std::find_if(ref.begin(), ref.end(), [&](const RefComponent& c) {
        return c.left == n->left && c.top == n->top && c.right == n->right && c.bottom == n->bottom && c.pixels > 1;
      });
      ASSERT_NE(it, ref.end());
      std::multiset<std::vector<int>> want;
      for (const auto& c : ref) {
        if (!encloses(*it, c)) continue;
        // Keeps only the next level down: with frame A around B around C, B lies between A and C,
        // so A is expected to have B alone as its child.
        bool direct = true;
        for (const auto& k : ref)
          if (&k != &c && encloses(*it, k) && encloses(k, c)) direct = false;
        if (direct) want.insert({c.left, c.top, c.right, c.bottom});
      }
      int16_t a, b, cc, d, e;
      // The holes must be traced before they are labelled; childHead is read only after both
      // calls.
      ComputeInkStatistics(n, &table, image, &a, &b, &cc, &d, &e, edges);
      LabelInnerRegions(n, image, &table, edges);
      std::multiset<std::vector<int>> have;
      for (ComponentNode* ch = n->childHead; ch; ch = ch->next) have.insert({ch->left, ch->top, ch->right, ch->bottom});
      ASSERT_EQ(have, want) << "children of the component at " << n->left << "," << n->top;
      checked += static_cast<int>(want.size());
      for (ComponentNode* ch = n->childHead; ch; ch = ch->next) work.push_back(ch);
    }
  }
  EXPECT_GT(checked, 100);  // the pages did hold nested components
}

}  // namespace
