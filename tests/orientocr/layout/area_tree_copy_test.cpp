/*
 * Builds small page trees by hand in the layout arena and checks what the tree passes leave
 * behind: mapping to page coordinates, copying out of the arena, numbering, and detaching embedded
 * lines. The tests that copy a real tree first fill the coordinate maps, then map the tree in
 * place, then copy it, so the copy is compared against already mapped values. The maps, image size
 * and factor travel through the global CurrentRun, not through arguments. Expected numbers are
 * mostly written out as origin plus factor times coordinate, so that a wrong map shows up in the
 * failing term.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "area_tree_copy.h"
#include "area_tree_map.h"
#include "entry_passes.h"
#include "layout_entry.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

// The four vectors are members because CurrentRun.maps keeps raw pointers into them. They must
// outlive each mapping call of the test, and a local vector in SetMaps would leave those pointers
// dangling.
class AreaTreeTest : public ArenaFixture {
 protected:
  std::vector<int16_t> colFirst, colLast, rowFirst, rowLast;
  // Maps of a working image W x H at factor k whose origin is (ox, oy).
  void SetMaps(int W, int H, int k, int ox = 0, int oy = 0) {
    // Columns get W + 1 entries and rows only H, so column W may be looked up but row H may not.
    colFirst.assign(W + 1, 0);
    colLast.assign(W + 1, 0);
    rowFirst.assign(H, 0);
    rowLast.assign(H, 0);
    for (int i = 0; i <= W; ++i) {
      // A working pixel covers k page pixels, and the two maps give the first and the last of
      // them. With k = 2 and ox = 4, working column 10 covers page columns 24 and 25. With k = 1
      // both maps agree, and with a zero origin they change nothing.
      colFirst[i] = static_cast<int16_t>(ox + k * i);
      colLast[i] = static_cast<int16_t>(ox + k * i + k - 1);
    }
    for (int i = 0; i < H; ++i) {
      rowFirst[i] = static_cast<int16_t>(oy + k * i);
      rowLast[i] = static_cast<int16_t>(oy + k * i + k - 1);
    }
    CurrentRun.maps = {colFirst.data(), colLast.data(), rowFirst.data(), rowLast.data()};
    CurrentRun.image.width = static_cast<int16_t>(W);
    CurrentRun.image.height = static_cast<int16_t>(H);
    CurrentRun.params.factor = static_cast<int16_t>(k);
  }
};

// Appends one segment to the line's list and chains the given components inside it. The list must
// not be empty, because front() and back() are read without a test. Components must come in left
// to right order, since the segment's left is taken from the first and its right from the last.
LineSegment* AddSegment(AreaRecord* line, std::vector<ComponentNode*> comps) {
  auto* s = static_cast<LineSegment*>(LayoutAllocBottomZeroed(sizeof(LineSegment)));
  s->area = line;
  s->prev = line->lastSegment;
  if (line->lastSegment) line->lastSegment->next = s;
  else line->firstSegment = s;
  line->lastSegment = s;
  ++line->segmentCount;
  for (size_t i = 0; i < comps.size(); ++i) {
    // Old neighbour links are overwritten, so a component can belong to one segment only. The
    // first prev and the last next become null, which closes the chain at both ends.
    comps[i]->prev = i ? comps[i - 1] : nullptr;
    comps[i]->next = i + 1 < comps.size() ? comps[i + 1] : nullptr;
  }
  s->first = comps.front();
  s->last = comps.back();
  s->left = comps.front()->left;
  s->right = comps.back()->right;
  // Top and bottom come from the first component alone, so a taller later component would stick
  // out of the segment's box. The callers here pass components of equal height or a single one.
  s->top = comps.front()->top;
  s->bottom = comps.front()->bottom;
  s->width = static_cast<int16_t>(s->right - s->left + 1);
  s->height = static_cast<int16_t>(s->bottom - s->top + 1);
  return s;
}

AreaRecord* AddLine(AreaRecord* parent, int l, int t, int r, int b) {
  AreaRecord* line = AppendChildArea(parent);
  line->left = static_cast<int16_t>(l);
  line->top = static_cast<int16_t>(t);
  line->right = static_cast<int16_t>(r);
  line->bottom = static_cast<int16_t>(b);
  // Boxes are inclusive at both ends, hence the + 1: a line from 10 to 40 is 31 wide.
  line->width = static_cast<int16_t>(r - l + 1);
  line->height = static_cast<int16_t>(b - t + 1);
  line->kind = kAreaTextLine;
  return line;
}

AreaRecord* AddSub(AreaRecord* parent, int kind, int l, int t, int r, int b) {
  AreaRecord* a = AppendSubArea(parent);
  a->kind = static_cast<uint16_t>(kind);
  a->left = static_cast<int16_t>(l);
  a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r);
  a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1);
  a->height = static_cast<int16_t>(b - t + 1);
  return a;
}

// A page of one text line, one figure with a traced component and a table
// of 2 x 2 grid cells holding one line.
struct Tree {
  AreaRecord* root;
  AreaRecord* line;
  AreaRecord* figure;
  AreaRecord* table;
  AreaRecord* cell;
};

Tree BuildTree() {
  Tree t{};
  t.root = MakeArea(0, 0, 99, 79);
  t.line = AddLine(t.root, 10, 10, 40, 18);
  ComponentNode* a = MakeNode(10, 10, 18, 18);
  ComponentNode* b = MakeNode(22, 10, 30, 18);
  ComponentNode* dot = MakeNode(24, 11, 25, 12);
  // The dot hangs below b as its only child and is not passed to AddSegment. A pass that walks
  // just the segment's chain therefore misses it, which is why the tests read childHead
  // separately.
  b->childHead = b->childTail = dot;
  AddSegment(t.line, {a, b});

  t.figure = AddSub(t.root, kAreaRegion, 50, 10, 60, 20);
  ComponentNode* f = NodeFromArt({"###.", "#..#", ".###"}, 50, 10);
  t.figure->firstComponent = t.figure->lastComponent = f;
  t.figure->componentCount = 1;
  auto* env = LayoutAllocShorts(static_cast<size_t>(t.figure->height), 1);
  // Gives the figure a row array of its own, so that the copy test can tell a dropped array from
  // one that was never there.
  t.figure->rowLeft = env;

  t.table = AddSub(t.root, kAreaTable, 10, 40, 70, 70);
  // For a table meanSize holds the number of grid columns and segmentCount the number of grid
  // rows. Two of each need three boundaries: rowLeft then holds the column boundaries and colTop
  // the row boundaries, whatever their names suggest.
  t.table->meanSize = 2;
  t.table->segmentCount = 2;
  t.table->rowLeft = LayoutAllocShorts(3, 0);
  t.table->colTop = LayoutAllocShorts(3, 0);
  const int16_t cols[] = {10, 40, 70}, rows[] = {40, 55, 70};
  for (int i = 0; i < 3; ++i) {
    t.table->rowLeft[i] = cols[i];
    t.table->colTop[i] = rows[i];
  }
  t.cell = MakeArea(11, 41, 39, 54);
  t.cell->kind = kAreaCell;
  t.table->cells = t.cell;
  AreaRecord* content = AddLine(t.table, 12, 42, 30, 50);
  // The cells field has two uses: in the table it leads to the cell records, in a line of the
  // table it points to the cell that holds the line.
  content->cells = t.cell;
  return t;
}

TEST_F(AreaTreeTest, MappingToThePageConvertsEveryBoxBoundaryAndRun) {
  SetMaps(120, 100, 2, 4, 6);
  Tree t = BuildTree();
  MapAreaTreeToImage(t.root);

  EXPECT_EQ(t.root->left, 4);
  // A right edge goes through the last-pixel map: 99 becomes 4 + 198 + 1 = 203. The width is then
  // 203 - 4 + 1 = 200, twice the working width of 100.
  EXPECT_EQ(t.root->right, 4 + 2 * 99 + 1);
  EXPECT_EQ(t.root->width, 200);
  EXPECT_EQ(t.line->mark, 1);
  EXPECT_EQ(t.line->parent, t.root);
  EXPECT_EQ(t.line->top, 26);
  EXPECT_EQ(t.line->bottom, 6 + 36 + 1);
  const ComponentNode* b = t.line->firstSegment->last;
  EXPECT_EQ(b->left, 4 + 44);
  EXPECT_EQ(b->childHead->left, 4 + 48);
  EXPECT_EQ(b->childHead->bottom, 6 + 24 + 1);
  EXPECT_EQ(t.line->firstSegment->right, 4 + 61);

  // Table boundaries go through the last-pixel maps, cells through both.
  EXPECT_EQ(t.table->parent, t.root);
  // The middle column boundary 40 becomes 85, the last page pixel of its working column, where the
  // first-pixel map would give 84.
  EXPECT_EQ(t.table->rowLeft[1], 4 + 80 + 1);
  EXPECT_EQ(t.table->colTop[2], 6 + 140 + 1);
  EXPECT_EQ(t.cell->left, 4 + 22);
  EXPECT_EQ(t.table->firstChild->mark, 1);

  // The figure's component: box and run ends mapped, the working row count kept.
  const ComponentNode* f = t.figure->firstComponent;
  EXPECT_EQ(f->left, 4 + 100);
  EXPECT_EQ(f->startY, 3);
  // Word 0 of a run row is the number of runs and must not be mapped as a coordinate. Row 1 of the
  // art, "#..#", has runs at columns 50 and 53, so the count stays 2 while the first start becomes
  // 104 and the second end 111.
  EXPECT_EQ(f->runStarts[1][0], 2);
  EXPECT_EQ(f->runStarts[1][1], 4 + 100);
  EXPECT_EQ(f->runEnds[1][2], 4 + 2 * 53 + 1);
  ExpectAreaTreeLinked(t.root);
}

TEST_F(AreaTreeTest, CopyOutlivesTheArenaAndIsReleasedByItsRoot) {
  // Factor 1 with a zero origin maps each coordinate to itself, so the expected values below are
  // the ones BuildTree wrote.
  SetMaps(120, 100, 1);
  Tree t = BuildTree();
  MapAreaTreeToImage(t.root);
  AreaRecord* copy = CopyAreaTree(t.root);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, t.root);

  // Structure and boxes, all in new records.
  ASSERT_NE(copy->firstChild, nullptr);
  EXPECT_NE(copy->firstChild, t.line);
  EXPECT_EQ(copy->firstChild->parent, copy);
  const LineSegment* seg = copy->firstChild->firstSegment;
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->area, copy->firstChild);
  EXPECT_NE(seg->first, t.line->firstSegment->first);
  EXPECT_EQ(seg->first->next, seg->last);
  EXPECT_EQ(seg->last->prev, seg->first);
  EXPECT_EQ(seg->last->left, 22);
  ASSERT_NE(seg->last->childHead, nullptr);
  EXPECT_EQ(seg->last->childHead->left, 24);
  EXPECT_EQ(seg->last->runStarts, nullptr);

  const AreaRecord* fig = copy->firstSub;
  ASSERT_NE(fig, nullptr);
  EXPECT_EQ(fig->parent, copy);
  // A region's row array is not carried over, while the table's boundary arrays further down are
  // duplicated, because they describe its grid.
  EXPECT_EQ(fig->rowLeft, nullptr);
  const ComponentNode* f = fig->firstComponent;
  EXPECT_NE(f, t.figure->firstComponent);
  EXPECT_EQ(f, fig->lastComponent);
  ASSERT_NE(f->runStarts, nullptr);
  // Row 2 of the art is ".###" drawn from column 50, so its single run goes from 51 to 53.
  EXPECT_EQ(f->runStarts[2][0], 1);
  EXPECT_EQ(f->runStarts[2][1], 51);
  EXPECT_EQ(f->runEnds[2][1], 53);
  EXPECT_EQ(f->topProfile, nullptr);

  const AreaRecord* table = fig->next;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->prev, fig);
  EXPECT_EQ(copy->lastSub, table);
  EXPECT_NE(table->rowLeft, t.table->rowLeft);
  EXPECT_EQ(table->rowLeft[2], 70);
  EXPECT_EQ(table->colTop[1], 55);
  // The copied table still points at the arena's cell record, so this pointer must not be followed
  // once TermLayout has run.
  EXPECT_EQ(table->cells, t.cell);  // cells stay in the arena
  ExpectAreaTreeLinked(copy);

  // Released arena: the copy is still whole (the sanitizer checks the reads).
  TermLayout();
  int sum = 0;
  for (const AreaRecord* a = copy->firstSub; a; a = a->next) sum += a->left + a->width;
  sum += copy->firstChild->firstSegment->last->childHead->right;
  sum += copy->firstSub->firstComponent->runEnds[0][1];
  // The terms are the figure's left and width, the table's left and width, the right edge of the
  // dot, and the end of the figure's first run.
  EXPECT_EQ(sum, 50 + 11 + 10 + 61 + 25 + 52);

  // The root releases the whole copy. A second release of the same root reports 0, while a null
  // root counts as success.
  EXPECT_EQ(FreeLayoutResult(copy), 1);
  EXPECT_EQ(FreeLayoutResult(copy), 0);
  EXPECT_EQ(FreeLayoutResult(nullptr), 1);
}

TEST_F(AreaTreeTest, NullRootCopiesNothing) {
  // Comparing the number of open slots before and after shows that a null root does not leave a
  // result heap slot taken.
  const int before = ResultHeapOpenSlots();
  EXPECT_EQ(CopyAreaTree(nullptr), nullptr);
  EXPECT_EQ(ResultHeapOpenSlots(), before);
}

TEST_F(AreaTreeTest, HorizontalRuleKeepsItsProfiles) {
  SetMaps(120, 100, 1);
  AreaRecord* root = MakeArea(0, 0, 99, 79);
  AreaRecord* rule = AddSub(root, kAreaHorizontalRule, 10, 30, 17, 31);
  rule->firstComponent = rule->lastComponent = NodeFromArt({"########", "..####.."}, 10, 30);
  MapAreaTreeToImage(root);
  // Makes sure the source has a profile at all; otherwise the check on the copy would compare
  // nothing with nothing.
  ASSERT_NE(rule->firstComponent->topProfile, nullptr);
  AreaRecord* copy = CopyAreaTree(root);
  const ComponentNode* c = copy->firstSub->firstComponent;
  ASSERT_NE(c->topProfile, nullptr);
  ASSERT_NE(c->bottomProfile, nullptr);
  EXPECT_NE(c->topProfile, rule->firstComponent->topProfile);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c->topProfile[i], 30);
    // The second row of the art has ink at offsets 2 to 5 only. There the lowest ink is in row 31,
    // elsewhere in row 30, while the top profile is 30 throughout.
    EXPECT_EQ(c->bottomProfile[i], (i >= 2 && i < 6) ? 31 : 30);
  }
}

TEST_F(AreaTreeTest, NumberingSortsByOrderExceptATablesLines) {
  AreaRecord* root = MakeArea(0, 0, 99, 99);
  // Lines are added out of order on purpose, so the list must be relinked and not just numbered.
  const int orders[] = {3, 1, 2};
  for (int o : orders) AddLine(root, 0, o * 10, 10, o * 10 + 5)->order = static_cast<int16_t>(o);
  AreaRecord* subB = AddSub(root, kAreaRegion, 50, 50, 60, 60);
  AreaRecord* subA = AddSub(root, kAreaTable, 0, 50, 40, 60);
  subB->order = 9;
  subA->order = 4;
  AddLine(subA, 0, 50, 5, 55)->order = 7;
  AddLine(subA, 6, 50, 9, 55)->order = 5;

  NumberAreasInOrder(root);
  std::vector<int> got;
  // Packs order and sequence into one number: 22 means order 2 at position 2. One comparison then
  // covers the list order and the numbering together.
  for (AreaRecord* a = root->firstChild; a; a = a->next) got.push_back(a->order * 10 + a->sequence);
  EXPECT_EQ(got, (std::vector<int>{11, 22, 33}));
  EXPECT_EQ(root->firstSub, subA);
  // Sub areas go on counting after the three child lines, so the first gets 4 and the second 5.
  // Inside a sub area the count starts again at 1.
  EXPECT_EQ(subA->sequence, 4);
  EXPECT_EQ(subB->sequence, 5);
  // A table keeps its lines' order and numbers them as they stand.
  EXPECT_EQ(subA->firstChild->order, 7);
  EXPECT_EQ(subA->firstChild->sequence, 1);
  EXPECT_EQ(subA->lastChild->sequence, 2);
  ExpectAreaTreeLinked(root);
}

// Lines whose order is 20000 or more stand for embedded ones here, and each container treats them
// differently: a plain text region drops the line, a group keeps it as a sub area, and a table
// works through its cells. Lines added without an order stay where they are.
TEST_F(AreaTreeTest, EmbeddedLinesLeaveTheirContainers) {
  AreaRecord* root = MakeArea(0, 0, 199, 199);
  AreaRecord* text = AddSub(root, kAreaTextRegion, 0, 0, 99, 49);
  AreaRecord* keep = AddLine(text, 0, 0, 50, 10);
  AddLine(text, 0, 20, 50, 30)->order = 20001;  // dropped
  AreaRecord* group = AddSub(root, kAreaTextRegion, 0, 60, 99, 99);
  group->flags = kAreaGroup;
  AreaRecord* moved = AddLine(group, 0, 60, 50, 70);
  moved->order = 20000;
  AreaRecord* frame = AddSub(root, kAreaCell, 100, 100, 150, 150);
  AddLine(frame, 100, 100, 120, 110)->order = 25000;

  // Table: a lone line of its cell takes the cell's slot; the first of two
  // lines leaves and the cell starts at the second.
  AreaRecord* table = AddSub(root, kAreaTable, 0, 100, 90, 190);
  table->meanSize = 2;
  table->segmentCount = 1;
  table->rowLeft = LayoutAllocShorts(3, 0);
  table->colTop = LayoutAllocShorts(2, 0);
  table->rowLeft[0] = 0, table->rowLeft[1] = 40, table->rowLeft[2] = 90;
  table->colTop[0] = 100, table->colTop[1] = 190;
  AreaRecord* cell1 = MakeArea(0, 100, 45, 190);
  cell1->firstRow = cell1->lastRow = 1;
  cell1->firstColumn = cell1->lastColumn = 1;
  AreaRecord* cell2 = MakeArea(41, 101, 89, 189);
  cell2->firstRow = cell2->lastRow = 1;
  cell2->firstColumn = cell2->lastColumn = 2;
  AreaRecord* lone = AddLine(table, 5, 120, 20, 130);
  lone->order = 20002;
  lone->cells = cell1;
  lone->flags = kAreaRuledLine;
  AddSegment(lone, {MakeNode(5, 120, 20, 130)});
  // A cell has no list of its own: firstChild and lastChild mark a stretch of the table's child
  // list. When a line leaves the table, these two pointers must be moved along with it or the cell
  // would point at a detached line.
  cell1->firstChild = cell1->lastChild = lone;
  AreaRecord* head = AddLine(table, 45, 110, 60, 120);
  head->order = 20003;
  head->cells = cell2;
  AreaRecord* tail = AddLine(table, 45, 130, 60, 140);
  tail->cells = cell2;
  cell2->firstChild = head;
  cell2->lastChild = tail;
  AreaRecord* orphan = AddLine(table, 45, 150, 60, 160);
  orphan->order = 30000;

  EXPECT_EQ(DetachEmbeddedLines(root), 1);
  EXPECT_EQ(text->firstChild, keep);
  EXPECT_EQ(text->lastChild, keep);
  EXPECT_EQ(group->firstChild, nullptr);
  EXPECT_EQ(group->firstSub, moved);
  // The frame lost its only line and is dropped itself.
  for (AreaRecord* s = root->firstSub; s; s = s->next) EXPECT_NE(s, frame);

  EXPECT_EQ(table->firstChild, lone);
  EXPECT_EQ(lone->next, tail);
  EXPECT_EQ(cell2->firstChild, tail);
  // The slot comes from the table's grid, one pixel inside its boundaries: columns 0 and 40 give 1
  // to 39, rows 100 and 190 give 101 to 189. The cell's own box reaches to column 45, so taking
  // that box would fail here.
  EXPECT_EQ(lone->left, 1);
  EXPECT_EQ(lone->right, 39);
  EXPECT_EQ(lone->top, 101);
  EXPECT_EQ(lone->bottom, 189);
  EXPECT_EQ(lone->width, 39);
  EXPECT_EQ(lone->kind, kAreaTextLine);
  // The old flag is replaced, not added to, and the segments are gone: the line is now an empty
  // placeholder for the cell.
  EXPECT_EQ(lone->flags, kAreaGroup);
  EXPECT_EQ(lone->firstSegment, nullptr);
  EXPECT_EQ(lone->firstColumn, 1);

  AreaRecord* plain = MakeArea(0, 0, 9, 9);
  AddLine(plain, 0, 0, 9, 9);
  // The return value tells whether anything was detached; a tree without embedded lines gives 0.
  EXPECT_EQ(DetachEmbeddedLines(plain), 0);
}

}  // namespace

namespace {

TEST_F(AreaTreeTest, CopiedRegionRowsHoldAsManyStartsAsEnds) {
  SetMaps(120, 100, 1);
  AreaRecord* root = MakeArea(0, 0, 99, 79);
  AreaRecord* fig = AddSub(root, kAreaRegion, 10, 10, 49, 11);
  ComponentNode* f = MakeNode(10, 10, 49, 11);
  SetRuns(f, {{10, 49}, {10, 49}});
  f->flags = kNodeRunsNormalised;
  fig->firstComponent = fig->lastComponent = f;
  // A white region as the tracer leaves it: row 0 in trace order, row 1 with
  // two starts, one end and a leftover word behind the end.
  auto* g = LayoutAllocTopArray<InnerRegion>(1);
  g->left = 15;
  g->right = 45;
  g->top = 10;
  g->bottom = 11;
  g->width = 31;
  g->height = 2;
  g->runStarts = LayoutAllocTopArray<int16_t*>(2);
  g->runEnds = LayoutAllocTopArray<int16_t*>(2);
  for (int r = 0; r < 2; ++r) {
    g->runStarts[r] = LayoutAllocTopArray<int16_t>(3);
    g->runEnds[r] = LayoutAllocTopArray<int16_t>(3);
  }
  // In row 0 the starts 30, 15 and the ends 20, 40 pair up only after sorting, as 15 to 20 and 30
  // to 40. In row 1 the end count is 1, so the word 45 is not an end and the second start, 25, has
  // no partner; one run from 15 to 30 remains.
  const int16_t s0[] = {2, 30, 15}, e0[] = {2, 20, 40}, s1[] = {2, 15, 25}, e1[] = {1, 30, 45};
  std::copy(s0, s0 + 3, g->runStarts[0]);
  std::copy(e0, e0 + 3, g->runEnds[0]);
  std::copy(s1, s1 + 3, g->runStarts[1]);
  std::copy(e1, e1 + 3, g->runEnds[1]);
  f->memberHead = f->memberTail = g;
  MapAreaTreeToImage(root);
  AreaRecord* copy = CopyAreaTree(root);
  const InnerRegion* c = copy->firstSub->firstComponent->memberHead;
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->runStarts, nullptr);
  EXPECT_NE(c->runStarts, g->runStarts);
  const std::vector<std::vector<int>> want = {{15, 20, 30, 40}, {15, 30}};
  for (int r = 0; r < 2; ++r) {
    // Stops before the loop if the counts differ, because the loop reads both arrays by the start
    // count alone.
    ASSERT_EQ(c->runStarts[r][0], c->runEnds[r][0]) << r;
    std::vector<int> got;
    for (int j = 1; j <= c->runStarts[r][0]; ++j) {
      got.push_back(c->runStarts[r][j]);
      got.push_back(c->runEnds[r][j]);
    }
    EXPECT_EQ(got, want[static_cast<size_t>(r)]) << r;
  }
  EXPECT_EQ(FreeLayoutResult(copy), 1);
}

}  // namespace
