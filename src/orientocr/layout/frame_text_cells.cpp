// Whether the components of a frame region read as text, and the frame's
// text cells made from its large inner regions.
#include <algorithm>
#include <vector>

#include "contour_trace.h"
#include "geometry.h"
#include "layout_types.h"

namespace orientocr::layout {

namespace {

// A component's box with its axes named by role, so that CountLines serves both directions: for
// rows a is top and bottom, for columns left and right. Both ends are inclusive.
struct Item {
  int a0, a1;  // across the lines (rows of a horizontal line)
  int b0, b1;  // along the lines
};

bool InkAt(uint8_t** im, int x, int y) {
  return x >= 0 && y >= 0 && x < CurrentRun.image.width && y < CurrentRun.image.height && (im[y][x] & 1);
}

// Counts the bands of one direction and those that read as text lines.
void CountLines(const std::vector<Item>& items, uint8_t** im, bool vertical, int* bands, int* lines) {
  // Projects the items onto the a axis. Each unbroken stretch is a band, and it counts as a line
  // when its items are spaced and aligned closely enough along b.
  const LayoutParams& p = CurrentRun.params;
  int lo = INT32_MAX, hi = INT32_MIN;
  for (const Item& it : items) {
    lo = std::min(lo, it.a0);
    hi = std::max(hi, it.a1);
  }
  *bands = 0;
  *lines = 0;
  if (lo > hi) return;
  std::vector<int> count(static_cast<size_t>(hi - lo + 1), 0);
  for (const Item& it : items)
    for (int a = it.a0; a <= it.a1; ++a) ++count[static_cast<size_t>(a - lo)];
  auto ink = [&](int along, int across) { return vertical ? InkAt(im, across, along) : InkAt(im, along, across); };
  int a = lo;
  while (a <= hi) {
    if (count[static_cast<size_t>(a - lo)] == 0) {
      ++a;
      continue;
    }
    const int b0 = a;
    int most = 0;
    while (a <= hi && count[static_cast<size_t>(a - lo)] > 0) most = std::max(most, count[static_cast<size_t>(a++ - lo)]);
    const int b1 = a - 1;
    const int size = b1 - b0 + 1;
    // A thin horizontal band with one item at a time is passed over before it is counted, so it
    // does not lower the share of lines.
    if (!vertical && size < p.L24 && most == 1) continue;
    ++*bands;
    std::vector<Item> m;
    for (const Item& it : items)
      if (it.a1 >= b0 && it.a0 <= b1) m.push_back(it);
    const int n = static_cast<int>(m.size());
    if (n == 0) continue;
    std::stable_sort(m.begin(), m.end(), [](const Item& x, const Item& y) { return x.b0 < y.b0; });
    int alongMax = INT32_MIN;
    for (const Item& it : m) alongMax = std::max(alongMax, it.b1);
    if (!(n > 2 || alongMax - m[0].b0 >= p.L4)) continue;
    int g = 0, c = 0;
    int64_t S = 0;
    bool ruledOut = false;
    // Index of the item reaching furthest so far. Gaps are measured from its end, so items inside
    // a longer one open no false gap: after 0 to 50 and 10 to 20, an item at 60 has a gap of 9.
    size_t far = 0;
    for (size_t i = 1; i < m.size() && !ruledOut; ++i) {
      const Item& f = m[far];
      const Item& b = m[i];
      if (b.b0 > f.b1) {
        const int gap = b.b0 - f.b1 - 1;
        if (gap >= p.L4) {
          // A wide gap is searched for ink in the rows both neighbours share. If at least half of
          // its positions hold ink, as 20 of 40, the band is no line.
          const int r0 = std::max(f.a0, b.a0), r1 = std::min(f.a1, b.a1);
          int inkCols = 0;
          for (int x = f.b1 + 1; x < b.b0 && r0 <= r1; ++x) {
            for (int y = r0; y <= r1; ++y) {
              if (ink(x, y)) {
                ++inkCols;
                break;
              }
            }
          }
          if (inkCols >= 1 && 2 * inkCols >= gap) ruledOut = true;
        }
        ++g;
        S += gap;
      } else if (f.b1 - b.b0 + 1 <= p.L24) {
        ++c;
      }
      if (b.b1 > f.b1) far = i;
    }
    if (ruledOut) continue;
    // Items should end in the last third of the band: for 100 to 129 the limit u is 119. Whether u
    // itself counts differs between the first item and the others, and the two directions swap
    // that rule.
    const int u = b1 - size / 3;
    int A = 0;
    for (int i = 0; i < n; ++i) {
      const int edge = m[static_cast<size_t>(i)].a1;
      if (vertical ? (i == 0 ? edge >= u : edge > u) : (i == 0 ? edge > u : edge >= u)) ++A;
    }
    // Of ten items in a horizontal band, 10 - 3 - 1 = 6 must follow with a gap or a slight
    // overlap. The last condition below keeps the mean gap within half the band size.
    const int need = vertical ? A - (A + 5) / 5 - 1 : n - (n + 5) / 5 - 1;
    if (A >= 2 * n / 3 && g + c >= need && int64_t{g} * (size / 2) >= S) ++*lines;
  }
}

// Overwrites both links of the node, so a caller walking a list must save next beforehand. The
// count stops at INT16_MAX instead of wrapping.
void AppendChild(ComponentNode* parent, ComponentNode* node) {
  node->next = nullptr;
  node->prev = parent->childTail;
  if (parent->childTail) {
    parent->childTail->next = node;
  } else {
    parent->childHead = node;
  }
  parent->childTail = node;
  if (parent->childCount < INT16_MAX) ++parent->childCount;
}

}  // namespace

// Answers 1 when enough bands read as lines in either direction, 2 when the sheer number and
// spread of components decide, and 0 otherwise. A null last takes the list to its end.
int TestTextLikeContents(ComponentNode* first, ComponentNode* last, uint8_t** im, int frameHeight, int frameWidth,
                         LongRunTable* table, RowEdgeLists edges) {
  const LayoutParams& p = CurrentRun.params;
  std::vector<ComponentNode*> nodes;
  for (ComponentNode* n = first; n; n = n->next) {
    nodes.push_back(n);
    if (n == last) break;
  }
  const int n = static_cast<int>(nodes.size());
  if (n == 0) return 0;
  int small = 0, solid = 0, full = 0;
  int top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
  for (ComponentNode* c : nodes) {
    int16_t ink = 0, fill = 0, longRows = 0, run10 = 0, gap10 = 0;
    ComputeInkStatistics(c, table, im, &ink, &fill, &longRows, &run10, &gap10, edges);
    if (c->height <= p.L24 || c->width <= p.L24) ++small;
    if (fill > 89) ++solid;
    if (ink == 100) ++full;
    top = std::min<int>(top, c->top);
    bottom = std::max<int>(bottom, c->bottom);
    left = std::min<int>(left, c->left);
    right = std::max<int>(right, c->right);
  }
  // Contents that are solid or fully inked throughout, or mostly tiny, are turned down before the
  // costlier line count.
  if (solid == n || full == n || small > n / 2) return 0;
  const int Uh = bottom - top, Uw = right - left;
  if ((n > 199 && (Uh > frameHeight / 2 || Uw > frameWidth / 2)) ||
      (n > 49 && Uw > std::max(3 * frameWidth / 4, static_cast<int>(p.L1)) && Uh > 5 * p.L6)) {
    return 2;
  }
  std::vector<Item> rows, cols;
  for (ComponentNode* c : nodes) {
    rows.push_back({c->top, c->bottom, c->left, c->right});
    cols.push_back({c->left, c->right, c->top, c->bottom});
  }
  int bands = 0, lines = 0;
  CountLines(rows, im, false, &bands, &lines);
  // Ten bands need 10 - 3 = 7 lines. For a single band the formula gives 0, so the separate test
  // for one line is needed.
  if (lines >= 1 && lines >= bands - (bands + 5) / 5) return 1;
  CountLines(cols, im, true, &bands, &lines);
  if (lines >= 1 && lines >= bands - (bands + 5) / 5) return 1;
  return 0;
}

int ExtractFrameTextCells(ComponentNode* frame, uint8_t** im, LongRunTable* table, RowEdgeLists edges) {
  const LayoutParams& p = CurrentRun.params;
  std::vector<ComponentNode*> cells;
  InnerRegion* next = nullptr;
  for (InnerRegion* region = frame->memberHead; region; region = next) {
    next = region->next;
    const bool big = (region->height >= p.L1 && region->width >= p.L2) ||
                     (region->height >= p.L2 && region->width >= p.L1);
    if (!big || !HasWideWhiteBlock(region)) continue;
    // Labelling adds its components behind the current tail, so remembering the tail tells the new
    // ones from the old.
    ComponentNode* before = frame->childTail;
    LabelRegionComponents(frame, im, region, table, edges);
    ComponentNode* firstNew = before ? before->next : frame->childHead;
    if (!firstNew) continue;
    // Take the new components out of the frame's child list.
    int taken = 0;
    for (ComponentNode* c = firstNew; c; c = c->next) ++taken;
    if (before) {
      before->next = nullptr;
    } else {
      frame->childHead = nullptr;
    }
    frame->childTail = before;
    // The frame must look as it did before labelling, because components that fail the test below
    // stay out of its list. Buckets are rebuilt to match the shortened list.
    frame->childCount = static_cast<int16_t>(std::max(0, frame->childCount - taken));
    firstNew->prev = nullptr;
    if (frame->buckets) RebuildNodeBuckets(frame);
    // Both 1 and 2 make a cell.
    if (TestTextLikeContents(firstNew, nullptr, im, frame->height, frame->width, table, edges) == 0) continue;

    ComponentNode* cell = AllocComponentNodes(1);
    cell->type = kTypeCell;
    cell->left = region->left;
    cell->right = region->right;
    cell->top = region->top;
    cell->bottom = region->bottom;
    cell->width = region->width;
    cell->height = region->height;
    // Numbers start at 1 while the sub list is empty and otherwise continue from cellCount;
    // region, cell and characters share the number.
    const int16_t number = frame->subHead == nullptr ? int16_t{1} : static_cast<int16_t>(frame->cellCount + 1);
    frame->cellCount = number;
    region->regionNo = number;
    cell->cellNo = number;
    cell->memberHead = cell->memberTail = region;
    for (ComponentNode* c = firstNew; c;) {
      ComponentNode* nx = c->next;
      c->type = kTypeCharacter;
      c->cellNo = number;
      AppendChild(cell, c);
      c = nx;
    }
    cell->prev = frame->subTail;
    if (frame->subTail) {
      frame->subTail->next = cell;
    } else {
      frame->subHead = cell;
    }
    frame->subTail = cell;
    cells.push_back(cell);
  }
  // Regions that gave no cell leave the frame for good, even when no cell was made; the accepted
  // ones are linked back below.
  frame->memberHead = frame->memberTail = nullptr;
  if (cells.empty()) return 0;
  // The return value is 0 either way, so success shows in this flag and the type.
  frame->flags = static_cast<uint16_t>(frame->flags | kNodeHasSubBlocks);
  frame->type = kTypeTextRegion;
  for (ComponentNode* cell : cells) {
    for (ComponentNode* c = cell->childHead; c;) {
      ComponentNode* nx = c->next;
      AppendChild(frame, c);
      c = nx;
    }
    InnerRegion* region = cell->memberHead;
    // The old link is cut only now, when the walk over the member list is over.
    region->next = nullptr;
    region->prev = frame->memberTail;
    if (frame->memberTail) {
      frame->memberTail->next = region;
    } else {
      frame->memberHead = region;
    }
    frame->memberTail = region;
  }
  // The cells leave the sub list; anything else in it stays.
  for (ComponentNode* cell : cells) UnlinkNode(&frame->subHead, &frame->subTail, cell);
  // The characters have joined the child list, so the buckets must be built again.
  if (frame->buckets) RebuildNodeBuckets(frame);
  return 0;
}

}  // namespace orientocr::layout
