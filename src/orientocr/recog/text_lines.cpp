/*
 * Flattens the layout engine's area tree into a ranked list of text line records. The tree is
 * walked twice by the same code: once without an array, just to count, and once to fill an array
 * of that size, classifying and measuring each line on the way in. Each entry then gets a sort
 * key, and the highest keys are copied out. Measuring also writes into the tree's own records, and
 * the final copy reads the sizes back from there.
 */
#include "text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "area_record.h"

namespace orientocr {
namespace {

using layout::AreaRecord;
using layout::ComponentNode;
using layout::LineSegment;

constexpr int kMinCountedSize = 8;
constexpr uint16_t kKindTable = 8;
constexpr uint16_t kKindCellGroup = 64;
constexpr uint16_t kKindCell = 4096;
constexpr uint16_t kKindTextBit = 2;

// The pointers are borrowed from the tree. Entries live in malloc memory cleared with memset, so
// this type has to stay trivially copyable.
struct LineEntry {
  uint32_t key;
  uint32_t flags;
  AreaRecord* line;
  AreaRecord* container;
};

struct ComponentStats {
  int count;
  double mean;
  double spread;
};

// Axis 1 measures widths, otherwise heights, and components below 8 are left out. The spread is
// three standard deviations: sizes 10 and 14 give mean 12, variance 4 and spread 6. Without
// counted components all results are 0.
ComponentStats LineComponentStats(const AreaRecord* line, int axis) {
  int count = 0;
  double sum = 0, squares = 0;
  for (const LineSegment* seg = line->firstSegment; seg; seg = seg->next) {
    for (const ComponentNode* c = seg->first; c; c = c->next) {
      int size = axis == 1 ? c->width : c->height;
      if (size >= kMinCountedSize) {
        ++count;
        sum += size;
        squares += static_cast<double>(size) * size;
      }
      // The segment ends at its last component, even if that one has a next.
      if (c == seg->last) break;
    }
  }
  if (count == 0) return ComponentStats{0, 0, 0};
  double mean = sum / count;
  // Rounding can push the variance of equal sizes slightly below zero, which would make the square
  // root NaN.
  double variance = squares / count - mean * mean;
  return ComponentStats{count, mean, 3 * std::sqrt(variance > 0 ? variance : 0)};
}

// The size is taken across the line: heights on a horizontal one, widths on a vertical one. In a
// cell, fewer components need less evidence to count as large: mean 14 with spread 9 is enough for
// three components, but five would need a spread above 20.
int MeasureTextLine(LineEntry& entry) {
  uint32_t f = entry.flags;
  AreaRecord* line = entry.line;
  bool vertical = line->direction == 1;
  ComponentStats s = LineComponentStats(line, vertical ? 1 : 0);
  int n = s.count;
  int m = static_cast<int>(s.mean);
  bool inCell = (f & kLineInCell) != 0;
  if (n < 1) {
    f |= kLineUnmeasurable;
  } else if (n == 1) {
    f |= kLineOneComponent;
    if (inCell && m > 24) f |= kLineLargeInCell;
  } else if (n <= 3) {
    f |= kLineTwoOrThree;
    if (inCell && (m > 24 || (m > 12 && s.spread > 8.0))) f |= kLineLargeInCell;
  } else if (inCell && (m > 32 || (m > 24 && s.spread > 8.0) || (m > 12 && s.spread > 20.0))) {
    f |= kLineLargeInCell;
  }
  line->meanSize = static_cast<int16_t>(m);
  line->measuredCount = static_cast<int16_t>(n);
  ComponentStats other = LineComponentStats(line, vertical ? 0 : 1);
  // Only sizes from 8 up are averaged, so this mean is below 8 just when no component reaches 8
  // along the line.
  if (static_cast<int>(other.mean) < kMinCountedSize) f |= kLineUnmeasurable;
  if (f & (kLineOneComponent | kLineTwoOrThree)) f |= kLineFewComponents;
  entry.flags = f;
  return m;
}

void AddTextLine(LineEntry* entries, int& counter, AreaRecord* line, AreaRecord* container, bool cellMode) {
  if (entries != nullptr) {
    LineEntry& e = entries[counter];
    e.line = line;
    e.container = container;
    uint32_t f;
    if (cellMode) {
      if (container->kind == kKindTable) {
        f = kLineInCell | kLineInTable;
      } else if (container->kind == kKindCellGroup) {
        f = kLineInCell | kLineInCellGroup;
      } else {
        f = (container->kind & kKindTextBit) ? kLineInCell | kLineInRegionFrame : kLineInCell;
      }
    } else {
      f = (container->kind & kKindTextBit) ? static_cast<uint32_t>(kLineInTextRegion) : 0u;
    }
    if (line->direction == 1) f |= kLineVertical;
    e.flags = f;
    MeasureTextLine(e);
  }
  // Advances in the counting pass too, which is what makes the array size match the filling pass.
  ++counter;
}

void CollectLines(AreaRecord* area, int& counter, LineEntry* entries, AreaRecord* container) {
  // Lines of a cell are credited to the area that holds the cell, other lines to their own area.
  if (container == nullptr || area->kind != kKindCell) container = area;
  bool cellMode = area->kind == kKindCell;
  for (AreaRecord* line = area->firstChild; line; line = line->next) {
    if (container->kind == kKindTable && (line->flags & layout::kAreaRuledLine)) continue;
    AddTextLine(entries, counter, line, container, cellMode);
  }
  for (AreaRecord* sub = area->firstSub; sub; sub = sub->next) {
    // Tables are not recursed into; their cells are walked here, with the table itself as
    // container.
    if (sub->kind != kKindTable) {
      CollectLines(sub, counter, entries, area);
      continue;
    }
    for (AreaRecord* cell = sub->cells; cell; cell = cell->next) {
      for (AreaRecord* line = cell->firstChild; line; line = line->next) {
        if (!(line->flags & (layout::kAreaGroup | layout::kAreaMergedCell))) {
          AddTextLine(entries, counter, line, sub, true);
        }
        if (line == cell->lastChild) break;
      }
    }
  }
}

// The top digit ranks the class and the low part reverses the order number, so a descending sort
// puts earlier lines first within a class. An ordinary line of order 3 gets 0x4000FFFC. Lines in
// cells use their container's order and so can share a key.
uint32_t KeyOf(const LineEntry& e) {
  uint32_t key = 0;
  if (!(e.flags & kLineUnmeasurable)) {
    if (e.flags & kLineLargeInCell) {
      key = 0x10000000;
    } else if (e.flags & kLineInCell) {
      key = 0x20000000;
    } else if (e.flags & kLineFewComponents) {
      key = 0x30000000;
    } else {
      key = 0x40000000;
    }
  }
  const AreaRecord* ordered = (e.flags & kLineInCell) ? e.container : e.line;
  return key + static_cast<uint32_t>(0xFFFF - static_cast<int32_t>(ordered->order));
}

}  // namespace

int CheckPageImage(const LayoutPage& page) {
  // The side limit also keeps page coordinates within the 16-bit arguments of the layout engine.
  return page.bitsPerPixel == 1 && page.dpi >= 75 && page.dpi <= 600 && page.width <= 10200 &&
                 page.height <= 10200
             ? 1
             : 0;
}

int CheckPageRect(const LayoutPage& page, const PageRect& r) {
  // Corners are inclusive, so a rectangle of one pixel passes.
  return r.x0 >= 0 && r.y0 >= 0 && r.x1 < page.width && r.y1 < page.height && r.x1 >= r.x0 && r.y1 >= r.y0 ? 1
                                                                                                            : 0;
}

int CollectTextLines(const LayoutPage& page, AreaRecord* root, TextLineRecord* lines, int maxLines) {
  (void)page;
  if (root == nullptr) return 0;
  int n = 0;
  CollectLines(root, n, nullptr, root);
  // An empty tree and one with 65535 or more lines both give 0; only a failed allocation gives -2.
  if (n < 1 || n >= 65535) return 0;
  auto* entries = static_cast<LineEntry*>(std::malloc(sizeof(LineEntry) * static_cast<size_t>(n)));
  if (entries == nullptr) return -2;
  std::memset(entries, 0, sizeof(LineEntry) * static_cast<size_t>(n));
  n = 0;
  CollectLines(root, n, entries, root);
  for (int i = 0; i < n; ++i) entries[i].key = KeyOf(entries[i]);
  std::sort(entries, entries + n, [](const LineEntry& a, const LineEntry& b) { return a.key > b.key; });
  // Cutting after the sort keeps the best lines when there is not room for all of them.
  int copied = n < maxLines ? n : maxLines;
  for (int i = 0; i < copied; ++i) {
    const AreaRecord* line = entries[i].line;
    TextLineRecord& r = lines[i];
    r.flags = entries[i].flags;
    r.left = line->left;
    r.top = line->top;
    r.width = line->width;
    r.height = line->height;
    r.segmentCount = line->segmentCount;
    r.measuredCount = line->measuredCount;
    r.meanSize = line->meanSize;
  }
  std::free(entries);
  return copied;
}

}  // namespace orientocr
