/*
 * Checks how CollectTextLines turns a layout tree into a ranked list of line records, and which
 * pages and rectangles the page checks accept. TreeKit owns the nodes and links them into the
 * lists the collector walks: sub-areas under an area, lines under a region or cell, and cells
 * under a table. Each test builds a tree, collects into a fixed array and compares flags, sizes
 * and order. The kit has to live until the collected results are checked, since the tree is
 * nothing but pointers into it.
 */
#include "text_lines.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "area_record.h"

namespace orientocr {
namespace {

using layout::AreaRecord;
using layout::ComponentNode;
using layout::LineSegment;

// Area trees built by hand, as the layout engine links them.
struct TreeKit {
  // Deques, because emplace_back leaves earlier elements where they are. The tree links nodes by
  // address, and a growing vector would leave those links dangling.
  std::deque<AreaRecord> areas;
  std::deque<LineSegment> segments;
  std::deque<ComponentNode> components;

  AreaRecord* Area(uint16_t kind, int16_t order = 0) {
    areas.emplace_back();
    AreaRecord* a = &areas.back();
    a->kind = kind;
    a->order = order;
    return a;
  }
  // Head and tail come in by reference, so the same routine serves a parent's sub-area list and
  // its line list.
  static void Append(AreaRecord*& first, AreaRecord*& last, AreaRecord* a) {
    if (last) {
      last->next = a;
      a->prev = last;
    } else {
      first = a;
    }
    last = a;
  }
  AreaRecord* Sub(AreaRecord* parent, uint16_t kind, int16_t order = 0) {
    AreaRecord* a = Area(kind, order);
    a->parent = parent;
    Append(parent->firstSub, parent->lastSub, a);
    return a;
  }
  // A line of components (width, height) in one segment.
  AreaRecord* Line(AreaRecord* parent, const std::vector<std::pair<int, int>>& sizes, int16_t order,
                   uint8_t direction = 0) {
    AreaRecord* line = Area(1, order);
    line->direction = direction;
    line->left = 10;
    // The order is also written into the position, so a test can tell from a record's top which
    // line it came from: order 7 gives top 27.
    line->top = static_cast<int16_t>(20 + order);
    line->width = 300;
    line->height = 30;
    line->parent = parent;
    Append(parent->firstChild, parent->lastChild, line);
    segments.emplace_back();
    LineSegment* seg = &segments.back();
    line->firstSegment = line->lastSegment = seg;
    line->segmentCount = 1;
    ComponentNode* prev = nullptr;
    for (auto [w, h] : sizes) {
      components.emplace_back();
      ComponentNode* c = &components.back();
      c->width = static_cast<int16_t>(w);
      c->height = static_cast<int16_t>(h);
      if (prev) {
        prev->next = c;
      } else {
        seg->first = c;
      }
      seg->last = c;
      prev = c;
    }
    return line;
  }
  // A table with one cell holding the given lines.
  AreaRecord* CellOf(AreaRecord* table) {
    AreaRecord* cell = Area(4096);
    if (table->cells == nullptr) {
      table->cells = cell;
    } else {
      AreaRecord* c = table->cells;
      while (c->next) c = c->next;
      c->next = cell;
    }
    return cell;
  }
};

// A page of 800 by 1000 pixels with 100 bytes a row, at 300 dpi and 1 bit. No pixels are attached,
// so these tests exercise only the tree and the page measures.
const LayoutPage kPage{nullptr, 100, 800, 1000, 300, 1};

std::vector<std::pair<int, int>> Repeat(int n, int w, int h) { return std::vector<std::pair<int, int>>(n, {w, h}); }

TEST(TextLinesTest, FlagsAndKeysOfPlainLines) {
  TreeKit kit;
  AreaRecord* root = kit.Area(4);
  AreaRecord* region = kit.Sub(root, 2, 1);
  kit.Line(region, Repeat(5, 10, 20), 7);                          // plain, five components
  kit.Line(region, Repeat(2, 10, 20), 3);                          // short line
  kit.Line(region, {{5, 5}, {4, 7}}, 2);                           // nothing of 8 pixels
  kit.Line(region, Repeat(6, 20, 6), 1);                           // tall enough, too thin across
  AreaRecord* vertical = kit.Line(region, Repeat(4, 20, 12), 9, 1);  // vertical, measured on widths
  TextLineRecord lines[10] = {};
  // Quality ranks before reading order. The two plain lines, of orders 7 and 9, come first, then
  // the short one of order 3, and last the two without a measurable component, although their
  // orders 1 and 2 are the lowest. Four components are enough to escape the short-line flags, two
  // are not.
  ASSERT_EQ(CollectTextLines(kPage, root, lines, 10), 5);
  EXPECT_EQ(lines[0].flags, 0x80000u);
  EXPECT_EQ(lines[0].top, 20 + 7);
  EXPECT_EQ(lines[0].measuredCount, 5);
  EXPECT_EQ(lines[0].meanSize, 20);
  EXPECT_EQ(lines[1].flags, 0x80001u);
  EXPECT_EQ(lines[1].meanSize, 20);
  // The mean is also written back into the area record, not just into the collected line.
  EXPECT_EQ(vertical->meanSize, 20);
  EXPECT_EQ(lines[2].flags, 0x80000u | 0x1000000 | 0x100);
  // The unmeasurable lines come last, earlier reading order first.
  EXPECT_TRUE(lines[3].flags & 0x800);
  EXPECT_TRUE(lines[4].flags & 0x800);
  EXPECT_EQ(lines[3].top, 20 + 1);
  EXPECT_EQ(lines[4].top, 20 + 2);
}

TEST(TextLinesTest, TableCellLines) {
  TreeKit kit;
  AreaRecord* root = kit.Area(4);
  AreaRecord* region = kit.Sub(root, 2, 1);
  kit.Line(region, Repeat(4, 10, 20), 5);
  AreaRecord* table = kit.Sub(root, 8, 2);
  AreaRecord* cell = kit.CellOf(table);
  AreaRecord* big = kit.Line(cell, {{10, 9}, {10, 14}, {10, 17}}, 30);  // mean 13, spread above 8
  AreaRecord* merged = kit.Line(cell, Repeat(4, 10, 20), 31);
  // Only this flag sets the line apart from the plain one after it, so its absence from the result
  // is down to the flag.
  merged->flags = layout::kAreaMergedCell;
  AreaRecord* plain = kit.Line(cell, Repeat(4, 10, 20), 32);
  cell->firstChild = big;
  cell->lastChild = plain;
  TextLineRecord lines[10] = {};
  ASSERT_EQ(CollectTextLines(kPage, root, lines, 10), 3);
  EXPECT_EQ(lines[0].flags, 0x80000u);
  EXPECT_EQ(lines[1].flags, 0x10200u);  // the merged cell's line is left out
  // Order 30 lands behind order 32 because of its extra flags; three components still count as
  // short.
  EXPECT_EQ(lines[2].flags, 0x10200u | 0x400 | 0x1000000 | 0x100);
  // Heights 9, 14 and 17 add up to 40, and 40 / 3 drops its fraction.
  EXPECT_EQ(lines[2].meanSize, 13);
}

TEST(TextLinesTest, BestHundredOfManyLines) {
  TreeKit kit;
  AreaRecord* root = kit.Area(4);
  AreaRecord* region = kit.Sub(root, 2, 1);
  for (int i = 0; i < 150; ++i) {
    kit.Line(region, i % 2 ? Repeat(5, 10, 20) : Repeat(2, 10, 20), static_cast<int16_t>(i));
  }
  TextLineRecord lines[100] = {};
  // The choice is made over all 150 lines, not over the first 100 met: those hold just 50 plain
  // lines, while the result has all 75, filled up with 25 short ones.
  ASSERT_EQ(CollectTextLines(kPage, root, lines, 100), 100);
  // 75 plain lines first in reading order, then the short ones.
  EXPECT_EQ(lines[0].top, 20 + 1);
  EXPECT_EQ(lines[74].top, 20 + 149);
  EXPECT_EQ(lines[75].top, 20 + 0);
  EXPECT_TRUE(lines[75].flags & 0x100);
}

TEST(TextLinesTest, TreeWithoutLines) {
  TreeKit kit;
  AreaRecord* root = kit.Area(4);
  TextLineRecord lines[4] = {};
  EXPECT_EQ(CollectTextLines(kPage, root, lines, 4), 0);
  EXPECT_EQ(CollectTextLines(kPage, nullptr, lines, 4), 0);
}

TEST(TextLinesTest, PageChecks) {
  struct Case {
    // Each refused case breaks a single limit, so a failure points at one check. A side of 10200
    // pixels and 600 dpi still pass.
    int width, height, dpi, bits, valid;
  } cases[] = {{10200, 10200, 600, 1, 1}, {10201, 100, 300, 1, 0}, {100, 10201, 300, 1, 0},
               {100, 100, 74, 1, 0},      {100, 100, 601, 1, 0},   {100, 100, 75, 8, 0}};
  for (const Case& c : cases) {
    LayoutPage page{nullptr, 10, c.width, c.height, c.dpi, c.bits};
    EXPECT_EQ(CheckPageImage(page), c.valid) << c.width << "x" << c.height << "@" << c.dpi;
  }
  // The corners are inclusive, so 799 and 999 are the last valid column and row of an 800 by 1000
  // page.
  EXPECT_EQ(CheckPageRect(kPage, PageRect{0, 0, 799, 999}), 1);
  EXPECT_EQ(CheckPageRect(kPage, PageRect{0, 0, 800, 999}), 0);
  EXPECT_EQ(CheckPageRect(kPage, PageRect{5, 0, 4, 999}), 0);
  EXPECT_EQ(CheckPageRect(kPage, PageRect{-1, 0, 4, 999}), 0);
}

}  // namespace
}  // namespace orientocr
