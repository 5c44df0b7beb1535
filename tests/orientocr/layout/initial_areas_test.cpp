#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "initial_areas.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class InitialAreasTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    LayoutParams& p = CurrentRun.params;
    p.StdCharSize = 20;
    p.StdCharSize15 = 30;
    p.StdCharSize2 = 40;
    p.StdCharSize3 = 60;
    p.StdCharSize4 = 80;
    CurrentRun.image.width = 1000;
    CurrentRun.image.height = 1400;
  }

  ComponentNode* region = nullptr;
  std::vector<ComponentNode*> list, byLeft;

  // Children appended in (top, left) order; both arrays filled.
  void Region(std::vector<std::vector<int>> boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
      return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
    });
    region = MakeNode(0, 0, 999, 1399);
    list.clear();
    for (const auto& b : boxes) {
      ComponentNode* c = AppendChildNode(region);
      c->left = static_cast<int16_t>(b[0]);
      c->top = static_cast<int16_t>(b[1]);
      c->right = static_cast<int16_t>(b[2]);
      c->bottom = static_cast<int16_t>(b[3]);
      c->width = static_cast<int16_t>(b[2] - b[0] + 1);
      c->height = static_cast<int16_t>(b[3] - b[1] + 1);
      c->type = kTypeCharacter;
      c->listIndex = static_cast<int16_t>(list.size());
      list.push_back(c);
    }
    byLeft = list;
    std::stable_sort(byLeft.begin(), byLeft.end(), [](auto* a, auto* b) { return a->left < b->left; });
    for (size_t i = 0; i < byLeft.size(); ++i) byLeft[i]->passMark = static_cast<int16_t>(i);
  }
};

TEST_F(InitialAreasTest, BlocksGrowWithinTheGapLimits) {
  // left - right = 6 joins, 7 does not; the block below joins through the
  // column overlap within the line gap; the far one stays.
  Region({{0, 0, 19, 19}, {25, 0, 44, 19}, {51, 0, 70, 19}, {0, 29, 19, 48}, {0, 200, 19, 219}});
  AreaRecord* a = AllocAreas(1);
  BuildInitialAreas(region, a, list.data(), static_cast<int>(list.size()), 10, 6);
  EXPECT_EQ(a->componentCount, 3);
  EXPECT_EQ(a->left, 0);
  EXPECT_EQ(a->right, 44);
  EXPECT_EQ(a->bottom, 48);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_NE(list[2], nullptr);
  EXPECT_EQ(list[3], nullptr);
  EXPECT_EQ(CountNodeList(region->childHead), 2);
  // Component list ordered by bottom.
  for (const ComponentNode* c = a->firstComponent; c && c->next; c = c->next) EXPECT_LE(c->bottom, c->next->bottom);
  ExpectEnvelopeConnected(a);

  // The component at gap 7 joins once a neighbour bridges it.
  Region({{0, 0, 19, 19}, {27, 0, 46, 19}, {15, 25, 30, 35}});
  AreaRecord* b = AllocAreas(1);
  BuildInitialAreas(region, b, list.data(), static_cast<int>(list.size()), 10, 6);
  EXPECT_EQ(b->componentCount, 3);

  // A first child past the counted slots is taken alone.
  Region({{0, 0, 19, 19}, {25, 0, 44, 19}, {51, 0, 70, 19}});
  region->childHead->listIndex = 5;
  AreaRecord* past = AllocAreas(1);
  BuildInitialAreas(region, past, list.data(), 3, 10, 6);
  EXPECT_EQ(past->componentCount, 1);
  EXPECT_EQ(CountNodeList(region->childHead), 2);

  Region({{5, 5, 9, 9}});
  AreaRecord* single = AllocAreas(1);
  BuildInitialAreas(region, single, list.data(), 1, 10, 6);
  EXPECT_EQ(single->componentCount, 1);
  EXPECT_EQ(single->width, 5);
  EXPECT_EQ(region->childHead, nullptr);
}

// The blocks of random pages against the repeated scans they replace: the
// same members, in the same list order (equal bottoms in the order the scans
// take them), the same boxes and the same children left behind.
TEST_F(InitialAreasTest, BlocksAreThoseOfTheRepeatedScans) {
  auto blocks = [&](const std::vector<std::vector<int>>& boxes, int b, int c, bool repeatedScans) {
    Region(boxes);
    std::vector<std::vector<int>> out;  // per block: its box, then the list index of each member
    const int count = static_cast<int>(list.size());
    std::vector<ComponentNode*> slots = list;
    while (region->childHead) {
      AreaRecord* a = AllocAreas(1);
      if (repeatedScans) {
        ComponentNode* first = region->childHead;
        const int start = first->listIndex;
        slots[static_cast<size_t>(start)] = nullptr;
        SetAreaBoxFromNode(first, a);
        MoveChildToArea(first, region, a);
        while (GrowAreaFromNeighbours(a, region, slots.data(), start, count, b, c)) {
        }
      } else {
        BuildInitialAreas(region, a, slots.data(), count, b, c);
      }
      out.push_back({a->left, a->top, a->right, a->bottom, a->componentCount});
      for (const ComponentNode* m = a->firstComponent; m; m = m->next) out.back().push_back(m->listIndex);
    }
    return out;
  };
  std::mt19937 rng(5);
  for (int page = 0; page < 60; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(ArenaCreate(LayoutArena, LayoutArena->blockSize), LayoutArena);  // emptied for each page
    std::vector<std::vector<int>> boxes;
    const int n = 20 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      const int l = 5 * static_cast<int>(rng() % 120), t = 5 * static_cast<int>(rng() % 160);
      const int w = 5 + 5 * static_cast<int>(rng() % 4), h = 5 + 5 * static_cast<int>(rng() % 5);
      boxes.push_back({l, t, l + w - 1, t + h - 1});
    }
    const int b = static_cast<int>(rng() % 16), c = static_cast<int>(rng() % 16);
    EXPECT_EQ(blocks(boxes, b, c, false), blocks(boxes, b, c, true));
  }
}

TEST_F(InitialAreasTest, PitchFromNearestNeighbourGaps) {
  // Two columns of 8 lines of 10 characters (20 x 20): left minus right 7
  // along a line, top minus bottom 15 between lines, a wide gutter; tiny specks between the lines are ignored.
  std::vector<std::vector<int>> boxes;
  for (int col = 0; col < 2; ++col)
    for (int line = 0; line < 8; ++line) {
      for (int k = 0; k < 10; ++k) {
        const int x = 20 + col * 400 + k * 26, y = 20 + line * 34;
        boxes.push_back({x, y, x + 19, y + 19});
      }
      boxes.push_back({25 + col * 400, 20 + line * 34 + 22, 27 + col * 400, 20 + line * 34 + 24});
    }
  Region(boxes);
  int16_t lineGap = -1, charGap = -1;
  EstimatePitchFromGaps(list.data(), byLeft.data(), static_cast<int>(list.size()), &lineGap, &charGap);
  EXPECT_EQ(charGap, 7);
  EXPECT_EQ(lineGap, 15);
}

TEST_F(InitialAreasTest, RowBands) {
  ComponentNode* node = MakeNode(0, 0, 99, 99);
  std::vector<int16_t> counts(100, 0);
  for (int y = 5; y <= 15; ++y) counts[static_cast<size_t>(y)] = 3;            // band
  for (int y = 16; y <= 40; ++y) counts[static_cast<size_t>(y)] = 1;           // long single stretch ends it
  for (int y = 41; y <= 43; ++y) counts[static_cast<size_t>(y)] = 2;           // too low (2 < L24)
  for (int y = 60; y <= 70; ++y) counts[static_cast<size_t>(y)] = 2;           // band with a short
  for (int y = 71; y <= 75; ++y) counts[static_cast<size_t>(y)] = 1;           // tail of single rows
  std::vector<int16_t> bands(200, -1);
  ASSERT_EQ(FindRowBands(node, counts.data(), bands.data()), 2);
  EXPECT_EQ(bands[0], 5);
  EXPECT_EQ(bands[1], 15);
  EXPECT_EQ(bands[2], 60);
  EXPECT_EQ(bands[3], 75);
}

// 12 lines of characters (16 x 20, pitch 20, line pitch 40) whose right
// ends are given.
std::vector<std::vector<int>> Lines(const std::vector<std::pair<int, int>>& spans) {
  std::vector<std::vector<int>> boxes;
  for (size_t i = 0; i < spans.size(); ++i) {
    const int y = 40 + static_cast<int>(i) * 40;
    for (int x = spans[i].first; x + 15 <= spans[i].second; x += 20) boxes.push_back({x, y, x + 15, y + 19});
  }
  return boxes;
}

TEST_F(InitialAreasTest, CentreAlignmentOfRows) {
  std::vector<std::pair<int, int>> flush, centred;
  for (int i = 0; i < 12; ++i) {
    flush.push_back({i % 2 ? 100 : 420, 915});
    centred.push_back(i % 2 ? std::make_pair(400, 615) : std::make_pair(200, 815));
  }
  Region(Lines(flush));
  EXPECT_EQ(TestCentreAlignment(list.data(), static_cast<int>(list.size()), region), 0);
  Region(Lines(centred));
  EXPECT_EQ(TestCentreAlignment(list.data(), static_cast<int>(list.size()), region), 1);
  // A region holding a text region is never centred.
  ComponentNode* sub = MakeNode(10, 10, 20, 20);
  sub->type = kTypeTextRegion;
  region->subHead = region->subTail = sub;
  EXPECT_EQ(TestCentreAlignment(list.data(), static_cast<int>(list.size()), region), 0);
  // Narrower than half the page, or empty.
  Region(Lines(centred));
  region->width = 400;
  EXPECT_EQ(TestCentreAlignment(list.data(), static_cast<int>(list.size()), region), 0);
  EXPECT_EQ(TestCentreAlignment(list.data(), 0, region), 0);
}

TEST_F(InitialAreasTest, TwoTextColumnsAreFound) {
  std::vector<std::pair<int, int>> spans;
  for (int i = 0; i < 3; ++i) spans.push_back({0, 0});
  Region([] {
    std::vector<std::vector<int>> boxes;
    for (int line = 0; line < 3; ++line)
      for (int col = 0; col < 2; ++col)
        for (int k = 0; k < 12; ++k) {
          const int x = 40 + col * 480 + k * 20, y = 40 + line * 30;
          boxes.push_back({x, y, x + 15, y + 19});
        }
    return boxes;
  }());
  std::vector<int16_t> occupancy(1000, 0);
  int16_t columns[22] = {}, n = 0, top = 0, bottom = 0, peak = 0;
  FindTextColumns(occupancy.data(), list.data(), static_cast<int>(list.size()), region, columns, &n, &top, &bottom,
                  &peak);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(columns[1], 40);
  EXPECT_EQ(columns[2], 40 + 11 * 20 + 15);
  EXPECT_EQ(columns[3], 520);
  EXPECT_EQ(top, 40);
  EXPECT_EQ(peak, 2);
}

}  // namespace
