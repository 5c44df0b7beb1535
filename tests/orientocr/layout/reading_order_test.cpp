/*
 * Checks how text blocks are put in reading order, from single helpers up to whole pages. The
 * first fixture fills the global OrderState and builds order nodes by hand, so that sorting,
 * grouping, rule merging and numbering can be tried separately. The page fixture starts from an
 * area tree instead: it is flattened to result records, ordered, and the numbers are carried back
 * to the areas. The last tests cover the entry points that assign order and writing direction,
 * including their error codes. OrderState is shared by the helpers, so a workspace must be open
 * before nodes are taken and closed afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_test_kit.h"
#include "reading_order.h"
#include "result_records.h"

using namespace layouttest;

namespace {

class ReadingOrderTest : public ::testing::Test {
 protected:
  LayoutImageRecord image{nullptr, 300, 2400, 3300, 300};
  std::vector<LayoutResultRecord> records;

  // Can be called again within a test to start afresh, which makes nodes from the earlier call
  // unusable. The count has to be in OrderState before the workspace is opened, because the pool
  // sizes follow from it.
  void Open(int count) {
    CloseOrderWorkspace();
    // OrderState keeps a raw pointer into this vector, so the vector must not be resized until the
    // next Open.
    records.assign(static_cast<size_t>(count), LayoutResultRecord{});
    OrderState = ReadingOrderState{};
    OrderState.image = &image;
    OrderState.records = records.data();
    OrderState.count = count;
    OrderState.type24Counter = 1;
    ASSERT_EQ(OpenOrderWorkspace(), 0);
    OrderState.root = TakeOrderNode();
    OrderState.root->kind = 210;
    OrderState.root->direction = 0;
  }
  void TearDown() override { CloseOrderWorkspace(); }

  // Edges are inclusive, hence the + 1 in width and height. The pitch is set to the box height and
  // the line count to 1, so a node looks like a single line until a test changes it.
  OrderNode* Member(OrderNode* parent, int kind, int l, int t, int r, int b, int type = kGroupType) {
    OrderNode* n = nullptr;
    EXPECT_EQ(AppendMemberNode(parent, &n), 0);
    n->kind = static_cast<int16_t>(kind);
    n->type = static_cast<int16_t>(type);
    n->left = static_cast<int16_t>(l);
    n->top = static_cast<int16_t>(t);
    n->right = static_cast<int16_t>(r);
    n->bottom = static_cast<int16_t>(b);
    n->width = static_cast<int16_t>(r - l + 1);
    n->height = static_cast<int16_t>(b - t + 1);
    n->direction = 0;
    n->pitch = static_cast<int16_t>(b - t + 1);
    n->lineCount = 1;
    return n;
  }

  // Writes the member list as letters, A for the first node in names, so an expected order reads
  // as a short string. A member that is not in names leaves no letter.
  static std::string Order(const OrderNode* parent, const std::vector<const OrderNode*>& names) {
    std::string s;
    for (const OrderNode* m = parent->membersHead; m; m = m->next)
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == m) s += static_cast<char>('A' + i);
    return s;
  }
};

// The expected sizes fit count + 10 and 8 x count + 50, with counts below 30 raised to 30. For 100
// records that is 110 and 850; for 29 and 30 it is 40 and 290.
TEST_F(ReadingOrderTest, WorkspaceSizesFollowTheRecordCount) {
  int a = 0, b = 0;
  WorkspaceSizes(29, &a, &b);
  EXPECT_EQ(a, 40);
  EXPECT_EQ(b, 290);
  WorkspaceSizes(30, &a, &b);
  EXPECT_EQ(a, 40);
  EXPECT_EQ(b, 290);
  WorkspaceSizes(100, &a, &b);
  EXPECT_EQ(a, 110);
  EXPECT_EQ(b, 850);

  Open(29);
  ASSERT_NE(OrderState.ws, nullptr);
  EXPECT_EQ(OrderState.ws->poolSize, 290);
  // Five scratch arrays, then none.
  OrderNode* arrays[6] = {};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TakeScratchNodes(&arrays[i]), 0);
  EXPECT_EQ(TakeScratchNodes(&arrays[5]), -1);
  // A released array must become available again, and with the other four still taken the next
  // request has to return that same one.
  ReleaseScratchNodes(arrays[2]);
  EXPECT_EQ(TakeScratchNodes(&arrays[5]), 0);
  EXPECT_EQ(arrays[5], arrays[2]);
  // The pool runs out after b nodes (one is the root).
  int taken = 1;
  while (TakeOrderNode()) ++taken;
  EXPECT_EQ(taken, 290);
}

TEST_F(ReadingOrderTest, LinesReadRowByRowLeftToRight) {
  Open(10);
  OrderNode* g = Member(OrderState.root, 214, 0, 0, 1000, 1000);
  OrderNode* a = Member(g, 215, 100, 100, 199, 130, kResultLine);
  OrderNode* c = Member(g, 215, 500, 102, 599, 131, kResultLine);
  OrderNode* b = Member(g, 215, 300, 101, 399, 129, kResultLine);
  OrderNode* d = Member(g, 215, 100, 200, 199, 230, kResultLine);
  // The lines were appended as A, C, B, D. The first three overlap in rows 102-129 and form one
  // row, read by their left edges; D starts at 200 and follows as the next row.
  ASSERT_EQ(OrderMembers(g), 0);
  EXPECT_EQ(Order(g, {a, b, c, d}), "ABCD");
  // Sorting relinks the list, so both ends are checked: no link before the head, and the tail on
  // the last line.
  EXPECT_EQ(g->membersHead->prev, nullptr);
  EXPECT_EQ(g->membersTail, d);
}

TEST_F(ReadingOrderTest, VerticalLinesReadColumnByColumnFromTheRight) {
  Open(10);
  OrderNode* g = Member(OrderState.root, 214, 0, 0, 1000, 1000);
  g->direction = 1;
  OrderNode* left = Member(g, 215, 100, 100, 130, 600, kResultLine);
  OrderNode* right = Member(g, 215, 200, 100, 230, 600, kResultLine);
  OrderNode* rightLower = Member(g, 215, 200, 700, 230, 900, kResultLine);
  // Member creates horizontal nodes, so the direction is changed on the lines as well as on their
  // group.
  for (OrderNode* n : {left, right, rightLower}) n->direction = 1;
  ASSERT_EQ(OrderMembers(g), 0);
  // The right column is read down to its lower line before the left column begins, even though the
  // left line starts higher than that lower line.
  EXPECT_EQ(Order(g, {left, right, rightLower}), "BCA");
}

TEST_F(ReadingOrderTest, RegionsOfATwoColumnPage) {
  Open(10);
  OrderNode* root = OrderState.root;
  OrderNode* title = Member(root, 211, 100, 50, 1900, 150);
  OrderNode* leftCol = Member(root, 211, 100, 200, 950, 3000);
  OrderNode* rightTop = Member(root, 211, 1050, 200, 1900, 1500);
  OrderNode* rightBottom = Member(root, 211, 1050, 1600, 1900, 3000);
  // Listed out of order on purpose.
  UnlinkOrderNode(title);
  // The title goes to the end of the list, so it can come first only because of its position on
  // the page.
  MoveToMembers(root, title);
  ASSERT_EQ(OrderMembers(root), 0);
  // The left column is finished before the right one, although the upper right block starts at the
  // same row 200.
  EXPECT_EQ(Order(root, {title, leftCol, rightTop, rightBottom}), "ABCD");

  // On a vertical page the band is read from the right.
  Open(10);
  OrderNode* vroot = OrderState.root;
  vroot->direction = 1;
  OrderNode* l = Member(vroot, 211, 100, 200, 950, 3000);
  OrderNode* r = Member(vroot, 211, 1050, 200, 1900, 3000);
  ASSERT_EQ(OrderMembers(vroot), 0);
  EXPECT_EQ(Order(vroot, {l, r}), "BA");
}

TEST_F(ReadingOrderTest, UnknownKindAndMissingPositionsFail) {
  Open(10);
  OrderNode* g = Member(OrderState.root, 214, 0, 0, 1000, 1000);
  Member(g, 999, 0, 0, 10, 10);
  Member(g, 999, 0, 20, 10, 30);
  // Members whose kind has no ordering rule make the call fail instead of keeping their old order.
  EXPECT_EQ(OrderMembers(g), kOrderFailed);

  OrderNode copies[2] = {};
  OrderNode x{}, y{};
  // Two nodes need the positions 0 and 1. With 0 and 2 position 1 is missing and relinking fails;
  // with the count cut to 1 the remaining node at 0 is complete.
  x.seq = 0;
  y.seq = 2;
  copies[0].source = &x;
  copies[1].source = &y;
  OrderNode parent{};
  EXPECT_EQ(RelinkBySequence(&parent, copies, 2), -1);
  EXPECT_EQ(RelinkBySequence(&parent, copies, 1), 0);
}

// The distance runs from the first rule's bottom at 499 to the second rule's top: 578 gives 79 and
// merges, 579 gives 80 and does not. At 400 the rules overlap in rows and also stay separate.
TEST_F(ReadingOrderTest, BandedVerticalRulesMergeBelowEightyPixels) {
  struct Case {
    int secondTop;
    bool merged;
  } cases[] = {{578, true}, {579, false}, {400, false}};
  for (const auto& c : cases) {
    Open(10);
    records[0].type = kResultRoot;
    LayoutResultRecord& r1 = records[1];
    LayoutResultRecord& r2 = records[2];
    r1.type = r2.type = kResultVerticalRule;
    r1.left = 100, r1.right = 104, r1.top = 0, r1.bottom = 499;
    r2.left = 101, r2.right = 105, r2.top = static_cast<int16_t>(c.secondTop),
    r2.bottom = static_cast<int16_t>(c.secondTop + 500);
    r1.width = 5, r1.height = 500, r2.width = 5, r2.height = 501;
    // The rules are found through the root record's block chain, so both have to be linked there
    // before they are collected.
    records[0].firstBlock = &r1;
    r1.nextSibling = &r2;
    CollectRuleNodes();
    ASSERT_EQ(OrderState.ruleCount, 2);
    ASSERT_EQ(MergeBandedRules(), 0);
    const OrderNode& first = OrderState.ws->rules[0];
    // After a merge the first rule reaches down to the second one's bottom, for example 578 + 500
    // = 1078; otherwise it keeps its own 499.
    EXPECT_EQ(first.bottom, c.merged ? c.secondTop + 500 : 499) << c.secondTop;
    EXPECT_EQ(first.direction, 1);
    // The next Open and TearDown close again, so closing must also work when no workspace is open.
    CloseOrderWorkspace();
  }
}

TEST_F(ReadingOrderTest, NumberingAndSpecialRecords) {
  Open(6);
  records[1].type = kResultLine;
  records[2].type = kResultLine;
  records[3].type = kResultSmallLine;
  records[4].type = kResultNonText;
  records[5].type = kResultSmallLine;
  // The group lists the lower line first, and ordering is started on the root, so it has to reach
  // the members of the group for the numbers below to come out.
  OrderNode* g = Member(OrderState.root, 214, 0, 0, 10, 10);
  OrderNode* second = Member(g, 215, 0, 20, 10, 30, kResultLine);
  OrderNode* first = Member(g, 215, 0, 0, 10, 10, kResultLine);
  second->record = &records[2];
  first->record = &records[1];
  ASSERT_EQ(OrderMembers(OrderState.root), 0);
  // The counter has to be set before numbering. The tree takes 1 and 2 from it, and the special
  // records then continue with 3.
  OrderState.orderCounter = 1;
  NumberOrderTree(OrderState.root);
  NumberSpecialRecords();
  EXPECT_EQ(records[1].order, 1);
  EXPECT_EQ(records[2].order, 2);
  // Small lines are numbered in a series of their own from 20001, in record order, so they do not
  // use up numbers of the main sequence. The non-text record between them takes 3 from that
  // sequence.
  EXPECT_EQ(records[3].order, 20001);
  EXPECT_EQ(records[4].order, 3);
  EXPECT_EQ(records[5].order, 20002);
  EXPECT_EQ(first->orderMark, 1);
}

// The two lines share columns 0-99 and lie at rows 0-29 and 60-89, so they overlap fully in one
// direction and not at all in the other.
TEST_F(ReadingOrderTest, MeasuresAndGroups) {
  Open(10);
  OrderNode* a = Member(OrderState.root, 215, 0, 0, 99, 29, kResultLine);
  OrderNode* b = Member(OrderState.root, 215, 0, 60, 99, 89, kResultLine);
  EXPECT_EQ(Separation(a, b, 1), 31);  // rows 29 to 60
  EXPECT_EQ(Separation(a, b, 0), 99);  // columns overlap by 99
  // A missing neighbour counts as far away rather than as an error.
  EXPECT_EQ(Separation(a, nullptr, 0), 1000);
  // The axis flag works the other way round from Separation: here 1 compares columns. The overlap
  // is 99 of a width of 100, so a threshold of 100 fails and 99 passes.
  EXPECT_EQ(OverlapPercent(a, b, 1, 100, 3), 0);  // 99 of 100
  EXPECT_EQ(OverlapPercent(a, b, 1, 99, 3), 1);
  EXPECT_EQ(OverlapPercent(a, b, 0, 1, 3), 0);
  // The larger value is taken as a percentage of the smaller and the limit is inclusive: 15 of 10
  // is 150, 16 of 10 is 160. A zero value gives 0.
  EXPECT_EQ(RatioWithin(10, 15, 150), 1);
  EXPECT_EQ(RatioWithin(10, 16, 150), 0);
  EXPECT_EQ(RatioWithin(0, 16, 150), 0);
  EXPECT_EQ(IsSingleLine(a, 0), 1);  // 30 x 100 / 30 < 230
  a->lineCount = 2;
  EXPECT_EQ(IsSingleLine(a, 0), 0);
  // Set back to 1 because the group below adds up the line counts of its members, 1 + 1 = 2.
  a->lineCount = 1;

  OrderNode copies[2];
  // The copies are values; source leads back to the real node, and it is the real nodes that are
  // moved into the group.
  copies[0] = *a;
  copies[0].source = a;
  copies[1] = *b;
  copies[1].source = b;
  ASSERT_EQ(MakeGroupNode(OrderState.root, copies, 2, 214), 0);
  OrderNode* g = OrderState.root->membersTail;
  EXPECT_EQ(g->kind, 214);
  EXPECT_EQ(g->type, kGroupType);
  EXPECT_EQ(g->membersHead, a);
  EXPECT_EQ(g->membersTail, b);
  EXPECT_EQ(a->parent, g);
  // The group box encloses both lines, rows 0-89, which makes the inclusive height 90.
  EXPECT_EQ(g->bottom, 89);
  EXPECT_EQ(g->height, 90);
  EXPECT_EQ(g->lineCount, 2);
  EXPECT_EQ(g->pitch, 30);
  // Both lines have left the root's list, so the new group is now its head as well as its tail.
  EXPECT_EQ(OrderState.root->membersHead, g);
}

}  // namespace

namespace {

class ReadingOrderPageTest : public ArenaFixture {};

// Only the box and counts are filled in, with no segments or components, so these pages exercise
// the ordering from geometry alone.
AreaRecord* PageLine(AreaRecord* root, int l, int t, int r, int b, int direction) {
  AreaRecord* a = AppendChildArea(root);
  a->kind = kAreaTextLine;
  a->left = static_cast<int16_t>(l);
  a->top = static_cast<int16_t>(t);
  a->right = static_cast<int16_t>(r);
  a->bottom = static_cast<int16_t>(b);
  a->width = static_cast<int16_t>(r - l + 1);
  a->height = static_cast<int16_t>(b - t + 1);
  a->direction = static_cast<uint8_t>(direction);
  a->segmentCount = 1;
  return a;
}

// Flattens the tree, gives every line record its pitch and runs the order.
int Order(AreaRecord* root, LayoutImageRecord* image, int pitch) {
  LayoutRect rect{0, 0, image->width, image->height};
  const int n = CountResultRecords(root);
  std::vector<LayoutResultRecord> records(static_cast<size_t>(n));
  int count = 0;
  EXPECT_EQ(FlattenAreaTree(root, records.data(), n, &count, &rect), 0);
  // Pitch is not measured here; lines get the given one and other records are marked as having
  // none.
  for (auto& r : records) r.pitch = static_cast<int16_t>(IsLineResult(r.type) ? pitch : kNoPitch);
  const int code = OrderTextBlocks(image, &rect, records.data(), count, 2, 0);
  for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)].area->order = records[static_cast<size_t>(i)].order;
  return code;
}

TEST_F(ReadingOrderPageTest, TwoColumnPageReadsTheLeftColumnFirst) {
  LayoutImageRecord image{nullptr, 125, 1000, 1000, 300};
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  std::vector<AreaRecord*> left, right;
  for (int i = 0; i < 3; ++i) {
    // Interleaved in the list on purpose: right column first in each row.
    right.push_back(PageLine(root, 600, 100 + 40 * i, 899, 119 + 40 * i, 0));
    left.push_back(PageLine(root, 100, 100 + 40 * i, 399, 119 + 40 * i, 0));
  }
  // The right lines come first in the list, so numbers 1-3 on the left show that position decides
  // and not list order.
  ASSERT_EQ(Order(root, &image, 20), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(left[static_cast<size_t>(i)]->order, 1 + i);
    EXPECT_EQ(right[static_cast<size_t>(i)]->order, 4 + i);
  }
  EXPECT_EQ(root->order, 0);
}

TEST_F(ReadingOrderPageTest, VerticalPageReadsColumnsFromTheRight) {
  LayoutImageRecord image{nullptr, 125, 1000, 1000, 300};
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  std::vector<AreaRecord*> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(PageLine(root, 200 + 40 * i, 100, 219 + 40 * i, 799, 1));
  ASSERT_EQ(Order(root, &image, 20), 0);
  // The columns start at 200, 240, 280 and 320, and the rightmost one, i = 3, is read first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)]->order, 4 - i) << i;
}

TEST_F(ReadingOrderPageTest, LongRuleCutsThePageIntoUpperAndLowerRegions) {
  LayoutImageRecord image{nullptr, 125, 1000, 1000, 300};
  AreaRecord* root = MakeArea(0, 0, 999, 999);
  std::vector<AreaRecord*> lines;
  // Lines are added in the order they should be read: upper left, upper right, lower left, lower
  // right, two lines in each.
  for (int top : {100, 600})
    for (int left : {100, 600})
      for (int i = 0; i < 2; ++i) lines.push_back(PageLine(root, left, top + 40 * i, left + 299, top + 19 + 40 * i, 0));
  // The rule covers columns 20-969 in the gap between the upper and lower lines. Read as two
  // full-height columns the page would give 1, 2, 5, 6, 3, 4, 7, 8 instead.
  AreaRecord* rule = AppendSubArea(root);
  rule->kind = kAreaHorizontalRule;
  rule->left = 20, rule->right = 969, rule->top = 500, rule->bottom = 502;
  rule->width = 950, rule->height = 3;
  ASSERT_EQ(Order(root, &image, 20), 0);
  std::vector<int> orders;
  for (AreaRecord* a : lines) orders.push_back(a->order);
  EXPECT_EQ(orders, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The rule is numbered after the eight text lines although it lies in the middle of the page.
  EXPECT_EQ(rule->order, 9);
}

}  // namespace

#include "region_segmentation.h"

namespace {

TEST_F(ReadingOrderPageTest, AssignReadingOrderCodes) {
  std::vector<uint8_t> blank(125 * 1000, 0);
  struct Case {
    const char* name;
    LayoutRect rect;
    int lines;
    int code;
  };
  const Case cases[] = {
      // The image width is taken from the bytes per line (1000), not the record's 10.
      {"two lines", {0, 0, 1000, 1000}, 2, 0},
      {"rectangle left of the image", {-1, 0, 1000, 1000}, 2, 11201},
      {"rectangle past the right edge", {0, 0, 1002, 1000}, 2, 11201},
      {"rectangle past the bottom", {0, 0, 1000, 1002}, 2, 11201},
      {"root alone", {0, 0, 1000, 1000}, 0, 11204},
  };
  for (const Case& k : cases) {
    LayoutImageRecord image{blank.data(), 125, 10, 1000, 300};
    AreaRecord* root = MakeArea(0, 0, 999, 999);
    root->order = 5;
    std::vector<AreaRecord*> lines;
    for (int i = 0; i < k.lines; ++i) {
      lines.push_back(PageLine(root, 100, 100 + 40 * i, 399, 119 + 40 * i, 0));
      // The value 77 is a marker: if it is still there after the call, a failing run has not
      // touched the line.
      lines.back()->order = lines.back()->sequence = 77;
    }
    EXPECT_EQ(AssignReadingOrder(&image, &k.rect, root, 0, 0), k.code) << k.name;
    // The width is corrected from 10 to 125 x 8 = 1000 in the failing cases too, so callers see
    // the record changed even when they get an error.
    EXPECT_EQ(image.width, 1000) << k.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      // On success order and sequence both get the reading position, starting at 1.
      const int want = k.code == 0 ? static_cast<int>(i) + 1 : 77;
      EXPECT_EQ(lines[i]->order, want) << k.name;
      EXPECT_EQ(lines[i]->sequence, want) << k.name;
    }
    if (k.code != 0) { EXPECT_EQ(root->order, 5) << k.name; }
  }
}

}  // namespace

namespace {

// With no ink to measure, the outcome depends on the record type, the direction already stored and
// the mode.
TEST_F(ReadingOrderPageTest, BlockWritingDirectionsByModeOnAPageWithoutInk) {
  std::vector<uint8_t> blank(125 * 1000, 0);
  const LayoutImageRecord image{blank.data(), 125, 1000, 1000, 300};
  struct Case {
    int type, direction, mode;
    int wantDirection;
  };
  const Case cases[] = {
      {1, 2, 0, 0},   // undetermined line: the mode decides
      {1, 2, 1, 1},
      {24, 2, 1, 1},
      {1, 2, 2, 2},   // automatic: no estimate on a blank page, it stays undetermined
      {81, 0, 1, 0},  // a decided line keeps its direction
      {32, 0, 0, 2},  // not a line: undetermined
  };
  for (const Case& k : cases) {
    LayoutResultRecord r{};
    r.type = static_cast<int16_t>(k.type);
    r.direction = static_cast<int8_t>(k.direction);
    r.left = 100;
    r.top = 100;
    r.width = 300;
    r.height = 40;
    // A stale pitch is planted so that the check below can tell that it was reset, which happens
    // whatever the type or mode.
    r.pitch = 7;
    EXPECT_EQ(SetBlockWritingDirections(&image, &r, 1, k.mode), 0);
    EXPECT_EQ(r.direction, k.wantDirection) << k.type << " " << k.mode;
    EXPECT_EQ(r.pitch, kNoPitch) << k.type;
  }
  LayoutResultRecord r{};
  // An empty record list is an error, not a successful run with nothing to do.
  EXPECT_EQ(SetBlockWritingDirections(&image, &r, 0, 0), 11001);
}

}  // namespace
