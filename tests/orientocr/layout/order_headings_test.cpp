#include <gtest/gtest.h>

#include <vector>

#include "layout_test_kit.h"
#include "reading_order.h"
#include "result_records.h"

namespace {

using namespace orientocr::layout;

class OrderHeadingsTest : public ::testing::Test {
 protected:
  LayoutImageRecord image{nullptr, 300, 2400, 3300, 300};
  std::vector<LayoutResultRecord> records;
  OrderNode* region = nullptr;

  void SetUp() override {
    CloseOrderWorkspace();
    records.assign(20, LayoutResultRecord{});
    OrderState = ReadingOrderState{};
    OrderState.image = &image;
    OrderState.rect = LayoutRect{0, 0, 2400, 3300};
    OrderState.records = records.data();
    OrderState.count = 20;
    OrderState.type24Counter = 1;
    ASSERT_EQ(OpenOrderWorkspace(), 0);
    OrderState.root = TakeOrderNode();
    OrderState.root->kind = 210;
    ASSERT_EQ(AppendMemberNode(OrderState.root, &region), 0);
    region->kind = 211;
    region->type = kGroupType;
    region->direction = 0;
    region->pitch = 20;
    region->left = 0, region->top = 0, region->right = 999, region->bottom = 999;
    region->width = 1000, region->height = 1000;
  }
  void TearDown() override { CloseOrderWorkspace(); }

  static const OrderNode* FindKind(const OrderNode* n, int kind) {
    for (const OrderNode* m = n->membersHead; m; m = m->next) {
      if (m->kind == kind) return m;
      if (const OrderNode* f = FindKind(m, kind)) return f;
    }
    return nullptr;
  }

  OrderNode* Line(int type, int l, int t, int r, int b) {
    OrderNode* n = TakeOrderNode();
    n->type = static_cast<int16_t>(type);
    n->kind = kOrderUnset;
    n->left = static_cast<int16_t>(l), n->top = static_cast<int16_t>(t);
    n->right = static_cast<int16_t>(r), n->bottom = static_cast<int16_t>(b);
    n->width = static_cast<int16_t>(r - l + 1), n->height = static_cast<int16_t>(b - t + 1);
    n->direction = 0;
    n->pitch = n->height;
    n->lineCount = 1;
    n->parent = region;
    n->prev = region->linesTail;
    if (region->linesTail) region->linesTail->next = n;
    else region->linesHead = n;
    region->linesTail = n;
    return n;
  }
};

// A heading line of pitch 30 (1.5 times the region's) holding a type-81 node,
// and a three-line body starting `gap` rows below it.
TEST_F(OrderHeadingsTest, HeadingPairsWithTheBodyWithinFivePitches) {
  for (int gap : {101, 181}) {
    SCOPED_TRACE(gap);
    SetUp();
    OrderNode* heading = Line(kResultGroupLine, 0, 0, 149, 29);
    std::vector<OrderNode*> body;
    for (int k = 0; k < 3; ++k) body.push_back(Line(kResultLine, 0, 29 + gap + 30 * k, 199, 29 + gap + 30 * k + 19));
    ASSERT_EQ(GroupRegionLines(OrderState.root), 0);
    const OrderNode* pair = FindKind(region, 292);
    if (gap > 150) {
      EXPECT_EQ(pair, nullptr);
      EXPECT_NE(FindKind(region, 293), nullptr);  // the heading group stands alone
      continue;
    }
    ASSERT_NE(pair, nullptr);
    const OrderNode* h = pair->membersHead;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 293);
    EXPECT_EQ(h->seq, 0);
    const OrderNode* b = h->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, 313);
    EXPECT_EQ(b->seq, 1);
    EXPECT_EQ(b->next, nullptr);
    // The heading's line sits in the heading group, the body's in the chain.
    const OrderNode* p = heading;
    while (p && p->parent != h) p = p->parent;
    EXPECT_EQ(p != nullptr, true);
    p = body[2];
    while (p && p->parent != b) p = p->parent;
    EXPECT_EQ(p != nullptr, true);
  }
}

// Two full lines make a column; the short line below joins it unless a
// two-line block of another pitch sits beside it on its row within a pitch
// of the column.
TEST_F(OrderHeadingsTest, LineBesideTheColumnOnItsRowStopsTheColumn) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside);
    SetUp();
    OrderNode* l1 = Line(kResultLine, 0, 0, 299, 19);
    OrderNode* l2 = Line(kResultLine, 0, 30, 299, 49);
    OrderNode* l3 = Line(kResultLine, 0, 60, 149, 79);
    if (beside) {
      OrderNode* m = Line(kResultLine, 160, 55, 299, 84);
      m->lineCount = 2;
    }
    ASSERT_EQ(GroupRegionLines(OrderState.root), 0);
    ASSERT_NE(l1->parent, nullptr);
    EXPECT_EQ(l1->parent->kind, 214);
    EXPECT_EQ(l2->parent, l1->parent);
    EXPECT_EQ(l3->parent == l1->parent, !beside);
  }
}

// Two single lines of pitch 20 on one baseline: pieces of one line when at
// most five pitches apart and no vertical rule parts them.
TEST_F(OrderHeadingsTest, PiecesOfOneLineClusterUnlessFarOrRuledApart) {
  struct Case {
    const char* name;
    int gap;
    bool rule;
    bool clustered;
  } cases[] = {
      {"four pitches apart", 80, false, true},
      {"six pitches apart", 120, false, false},
      {"a vertical rule between", 80, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    OrderNode* a = Line(kResultLine, 0, 0, 99, 19);
    OrderNode* b = Line(kResultLine, 99 + k.gap, 0, 198 + k.gap, 19);
    if (k.rule) {
      OrderNode& r = OrderState.ws->rules[0];
      ResetOrderNode(&r);
      r.type = kResultVerticalRule;
      r.direction = 1;
      r.left = static_cast<int16_t>(99 + k.gap / 2), r.right = static_cast<int16_t>(100 + k.gap / 2);
      r.top = 0, r.bottom = 40;
      r.width = 2, r.height = 41;
      OrderState.ruleCount = 1;
    }
    ASSERT_EQ(GroupRegionLines(OrderState.root), 0);
    ASSERT_NE(a->parent, nullptr);
    EXPECT_EQ(a->parent == b->parent && a->kind == 217, k.clustered);
    if (k.clustered) {
      EXPECT_EQ(a->parent->kind, 216);
      EXPECT_EQ(b->kind, 217);
    } else {
      EXPECT_EQ(a->kind, 215);
    }
  }
}

OrderNode* Node(OrderNode* parent, int kind, int l, int t, int r, int b) {
  OrderNode* n = nullptr;
  EXPECT_EQ(AppendMemberNode(parent, &n), 0);
  n->kind = static_cast<int16_t>(kind);
  n->type = kGroupType;
  n->left = static_cast<int16_t>(l), n->top = static_cast<int16_t>(t);
  n->right = static_cast<int16_t>(r), n->bottom = static_cast<int16_t>(b);
  n->width = static_cast<int16_t>(r - l + 1), n->height = static_cast<int16_t>(b - t + 1);
  n->pitch = 20;
  n->lineCount = 1;
  return n;
}

// A 303 heading inside a paragraph whose centre lies near it makes an
// article with that paragraph and what lies inside it; a paragraph reaching
// far below takes the heading's members instead.
TEST_F(OrderHeadingsTest, HeadingArticleTakesTheParagraphAroundIt) {
  for (int cBottom : {135, 400}) {
    SCOPED_TRACE(cBottom);
    SetUp();
    OrderNode* t = Node(region, 303, 100, 100, 299, 119);
    OrderNode* inner = Node(t, 293, 100, 100, 299, 119);
    OrderNode* c = Node(region, 213, 90, 95, 310, cBottom);
    OrderNode* d = Node(region, 213, 120, 122, 280, 132);
    ASSERT_EQ(GroupRegionLines(OrderState.root), 0);
    if (cBottom == 135) {
      ASSERT_NE(t->parent, region);
      EXPECT_EQ(t->parent->kind, 302);
      EXPECT_EQ(c->parent, t->parent);
      EXPECT_EQ(d->parent, t->parent);
    } else {
      EXPECT_EQ(inner->parent, c);
      bool listed = false;
      for (const OrderNode* m = region->membersHead; m; m = m->next) listed = listed || m == t;
      for (const OrderNode* m = region->membersHead; m; m = m->next)
        for (const OrderNode* k = m->membersHead; k; k = k->next) listed = listed || k == t;
      EXPECT_FALSE(listed);
    }
  }
}

// A cell group is tested as it stands before the walk goes inside it: a
// nested group of two lines counts as two lines of the outer one, which is
// then no single line and stays a block; the nested group is one that fits
// beside its lines and becomes a line itself.
TEST_F(OrderHeadingsTest, CellGroupIsTestedBeforeTheGroupsInsideIt) {
  const auto link = [](OrderNode** head, OrderNode** tail, OrderNode* n, OrderNode* parent) {
    n->parent = parent;
    n->prev = *tail;
    n->next = nullptr;
    if (*tail) (*tail)->next = n;
    else *head = n;
    *tail = n;
  };
  const auto box = [](OrderNode* n, int type, int l, int t, int r, int b, int lines) {
    n->type = static_cast<int16_t>(type);
    n->kind = kOrderUnset;
    n->left = static_cast<int16_t>(l), n->top = static_cast<int16_t>(t);
    n->right = static_cast<int16_t>(r), n->bottom = static_cast<int16_t>(b);
    n->width = static_cast<int16_t>(r - l + 1), n->height = static_cast<int16_t>(b - t + 1);
    n->direction = 0;
    n->pitch = 20;
    n->lineCount = static_cast<int16_t>(lines);
  };
  OrderNode* outer = TakeOrderNode();
  box(outer, kResultCellGroup, 100, 100, 599, 499, 10);
  link(&region->blocksHead, &region->blocksTail, outer, region);
  OrderNode* outerRegion = nullptr;
  ASSERT_EQ(AppendMemberNode(outer, &outerRegion), 0);
  box(outerRegion, kGroupType, 100, 100, 599, 499, 10);
  OrderNode* nested = TakeOrderNode();
  box(nested, kResultCellGroup, 120, 120, 399, 179, 2);
  link(&outerRegion->blocksHead, &outerRegion->blocksTail, nested, outerRegion);
  OrderNode* nestedRegion = nullptr;
  ASSERT_EQ(AppendMemberNode(nested, &nestedRegion), 0);
  box(nestedRegion, kGroupType, 120, 120, 399, 179, 2);
  for (int top : {120, 150}) {
    OrderNode* l = TakeOrderNode();
    box(l, kResultLine, 120, top, 399, top + 19, 1);
    link(&nestedRegion->linesHead, &nestedRegion->linesTail, l, nestedRegion);
  }

  DemoteThinContainers(OrderState.root, 0);

  EXPECT_EQ(region->blocksHead, outer);
  EXPECT_EQ(region->linesHead, nullptr);
  EXPECT_NE(outer->kind, 265);
  EXPECT_EQ(outerRegion->blocksHead, nullptr);
  EXPECT_EQ(outerRegion->linesHead, nested);
  EXPECT_EQ(nested->kind, 265);
}

}  // namespace
