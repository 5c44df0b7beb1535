#include <gtest/gtest.h>

#include <string>

#include "canvas.h"
#include "table_test.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4 (C = 6), L6 16.
class MemberGapTest : public ArenaFixture {
 protected:
  static void AddMember(ComponentNode* block, int left, int top, int right, int bottom) {
    InnerRegion* r = LayoutAllocTopArray<InnerRegion>(1);
    r->left = r->left2 = static_cast<int16_t>(left);
    r->right = r->right2 = static_cast<int16_t>(right);
    r->top = r->top2 = static_cast<int16_t>(top);
    r->bottom = r->bottom2 = static_cast<int16_t>(bottom);
    r->width = static_cast<int16_t>(right - left + 1);
    r->height = static_cast<int16_t>(bottom - top + 1);
    r->prev = block->memberTail;
    if (block->memberTail) {
      block->memberTail->next = r;
    } else {
      block->memberHead = r;
    }
    block->memberTail = r;
    ++block->cellCount;
  }
};

// Two bands of members 71 rows apart. In the gap the outline's left part is
// too wide for a stroke but not wide enough for a streak; on the right a thin
// connector runs down 52 rows (joined to the left part on two rows), then a
// wide right part runs 17 rows.
std::vector<std::string> GapArt(bool joined) {
  std::vector<std::string> art;
  const std::string full(40, '#');
  for (int y = 0; y < 10; ++y) art.push_back(full);
  for (int y = 10; y <= 61; ++y) {
    std::string row(40, '.');
    for (int x = 0; x <= 9; ++x) row[static_cast<size_t>(x)] = '#';
    for (int x = 30; x <= 32; ++x) row[static_cast<size_t>(x)] = '#';
    if (joined && (y == 30 || y == 31))
      for (int x = 0; x <= 32; ++x) row[static_cast<size_t>(x)] = '#';
    art.push_back(row);
  }
  for (int y = 62; y <= 78; ++y) {
    std::string row(40, '.');
    for (int x = 0; x <= 9; ++x) row[static_cast<size_t>(x)] = '#';
    for (int x = 20; x <= 39; ++x) row[static_cast<size_t>(x)] = '#';
    art.push_back(row);
  }
  for (int y = 79; y < 89; ++y) art.push_back(full);
  return art;
}

TEST_F(MemberGapTest, ThinStrokeOnTheLastRunsBridgesOverRowsOfOneRun) {
  for (bool joined : {false, true}) {
    ComponentNode* block = NodeFromArt(GapArt(joined), 0, 0);
    AddMember(block, 5, 1, 35, 8);
    AddMember(block, 5, 80, 35, 87);
    EXPECT_EQ(MembersFormOneBlock(block), 1) << joined;
  }
}

TEST_F(MemberGapTest, WideStreakFailsTheGapWhenNothingBridges) {
  std::vector<std::string> art = GapArt(false);
  for (int y = 30; y <= 31; ++y)  // the connector steps aside for two rows
    for (int x = 20; x <= 32; ++x) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = x <= 22 ? '#' : '.';
  ComponentNode* block = NodeFromArt(art, 0, 0);
  AddMember(block, 5, 1, 35, 8);
  AddMember(block, 5, 80, 35, 87);
  EXPECT_EQ(MembersFormOneBlock(block), 0);
}

}  // namespace
