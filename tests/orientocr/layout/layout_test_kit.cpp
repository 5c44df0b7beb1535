/*
 * Builds layout-engine inputs from small drawings and checks the structures that the engine links
 * together. ArenaFixture opens the arena before a test body runs, and the builders here allocate
 * nodes, areas, run tables and image rows through the engine's own allocators, so they need that
 * arena open. A tracing test calls Load first, which publishes the image through the shared
 * CurrentRun, and then LabelPage, which labels it. The Expect functions walk finished lists and
 * tables and report through gtest, mostly without stopping, so one call can show several broken
 * links.
 */
#include "layout_test_kit.h"

#include <algorithm>

#include "page_labelling.h"

namespace layouttest {

// Integer division truncates and k must not be zero. L24t and L6t hold tenths of a pixel, rounded:
// at dpi 100 and k 1, L24t is (416 + 5) / 10 = 42.
void SetParams(int dpi, int k) {
  LayoutParams& p = CurrentRun.params;
  p.factor = static_cast<int16_t>(k);
  p.dpi = static_cast<int16_t>(dpi);
  p.L1 = static_cast<int16_t>(dpi / k);
  p.L15 = static_cast<int16_t>(p.L1 * 3 / 2);
  p.L24t = static_cast<int16_t>((dpi * 100 / (24 * k) + 5) / 10);
  // Taken from the rounded tenths rather than from dpi directly, which can differ: dpi 95 gives
  // L24t 40 and so L24 4, while 95 / 24 is 3.
  p.L24 = static_cast<int16_t>(p.L24t / 10);
  p.L6t = static_cast<int16_t>((dpi * 100 / (6 * k) + 5) / 10);
  p.L6 = static_cast<int16_t>(dpi / (6 * k));
  p.L12 = static_cast<int16_t>(dpi / (12 * k));
  p.L4 = static_cast<int16_t>(dpi / (4 * k));
  p.L3 = static_cast<int16_t>(dpi / (3 * k));
  p.L2 = static_cast<int16_t>(dpi / (2 * k));
  p.L64 = static_cast<int16_t>(dpi * 64 / (600 * k));
}

void ArenaFixture::SetUp() {
  ResetLayoutRun();
  LayoutOptions = 0;
  WritingDirectionMode = kWritingAutomatic;
  // A failed open ends SetUp here, before the lengths are set; gtest then skips the test body but
  // still runs TearDown.
  ASSERT_EQ(ErrorOf([] { OpenLayoutArena(16, 0, 0); }), 0);
  SetParams(100, 1);
}

void ArenaFixture::TearDown() {
  CloseLayoutArena();
  ResetResultHeaps();
  ResetLayoutRun();
}

// Coordinates outside the page and columns past the end of a short row read as white, so art rows
// may be ragged and callers may probe one pixel beyond an edge.
bool DrawnPage::Ink(int x, int y) const {
  if (y < 0 || y >= height || x < 0 || x >= width) return false;
  return x < static_cast<int>(art[y].size()) && art[y][x] == '#';
}

// A width of 10 gives 2 bytes per row, and ink at x = 9 sets mask 0x40 in the second byte. Padding
// bits stay 0.
std::vector<uint8_t> DrawnPage::Packed() const {
  const int bpl = (width + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(bpl) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (Ink(x, y)) out[static_cast<size_t>(y) * bpl + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

DrawnPage Draw(const std::vector<std::string>& art) {
  DrawnPage p;
  p.art = art;
  p.height = static_cast<int>(art.size());
  for (const auto& row : art) p.width = std::max(p.width, static_cast<int>(row.size()));
  return p;
}

// Only ink is written, so white pixels and the border rely on the row table arriving zeroed. With
// margin 2, a 5 x 3 drawing becomes 9 x 7 and its first pixel lands at rows[2][2]. Each row has
// one byte more than the reported width.
uint8_t** WorkingBytes(const DrawnPage& page, int margin, int* width, int* height) {
  const int w = page.width + 2 * margin;
  const int h = page.height + 2 * margin;
  uint8_t** rows = LayoutAllocRowTable(static_cast<size_t>(h), static_cast<size_t>(w + 1));
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.Ink(x, y)) rows[y + margin][x + margin] = 1;
  *width = w;
  *height = h;
  return rows;
}

void TracingFixture::Load(const DrawnPage& page, int margin) {
  // Must come first: it fills W and H, which size the table and the edge lists below.
  image = WorkingBytes(page, margin, &W, &H);
  CurrentRun.image.rows = image;
  CurrentRun.image.width = static_cast<int16_t>(W);
  CurrentRun.image.height = static_cast<int16_t>(H);
  table = AllocLongRunTable(W, H);
  edges = AllocRowEdgeLists(H);
}

Labelled TracingFixture::LabelPage() {
  Labelled out{MakeNode(0, 0, W - 1, H - 1), {}};
  // Emptied so that the list read back below holds only the dots erased by this call.
  CurrentRun.ErasedDots = CurrentRun.ErasedDotsTail = nullptr;
  LinkRunsIntoComponents(image, out.page, &table, edges);
  for (const ErasedDot* d = CurrentRun.ErasedDots; d; d = d->next) out.erased.push_back({d->x, d->y});
  return out;
}

// Edges are inclusive, hence the + 1: left 10 and right 19 give width 10. No run table is attached
// here.
ComponentNode* MakeNode(int left, int top, int right, int bottom) {
  ComponentNode* n = AllocComponentNodes(1);
  n->left = static_cast<int16_t>(left);
  n->top = static_cast<int16_t>(top);
  n->right = static_cast<int16_t>(right);
  n->bottom = static_cast<int16_t>(bottom);
  n->width = static_cast<int16_t>(right - left + 1);
  n->height = static_cast<int16_t>(bottom - top + 1);
  return n;
}

AreaRecord* MakeArea(int left, int top, int right, int bottom) {
  AreaRecord* a = AllocAreas(1);
  a->left = static_cast<int16_t>(left);
  a->top = static_cast<int16_t>(top);
  a->right = static_cast<int16_t>(right);
  a->bottom = static_cast<int16_t>(bottom);
  a->width = static_cast<int16_t>(right - left + 1);
  a->height = static_cast<int16_t>(bottom - top + 1);
  return a;
}

ComponentNode* NodeFromArt(const std::vector<std::string>& art, int left, int top) {
  const DrawnPage p = Draw(art);
  // The bounds start inverted, so the first ink pixel sets all four and x1 stays -1 when there is
  // no ink.
  int x0 = p.width, x1 = -1, y0 = p.height, y1 = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.Ink(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // Blank art yields a 1 x 1 node at the given position, with no runs set.
  if (x1 < 0) return MakeNode(left, top, left, top);
  ComponentNode* n = MakeNode(left + x0, top + y0, left + x1, top + y1);
  std::vector<std::vector<int>> rows;
  // A blank row between inked ones still adds an empty entry, keeping one run row per box row.
  for (int y = y0; y <= y1; ++y) {
    std::vector<int> row;
    for (int x = 0; x < p.width; ++x) {
      if (!p.Ink(x, y)) continue;
      // Extends e to the last ink pixel of the run. With left = 10, "##.#" gives {10, 11, 13, 13}.
      int e = x;
      while (p.Ink(e + 1, y)) ++e;
      row.push_back(left + x);
      row.push_back(left + e);
      x = e;
    }
    rows.push_back(row);
  }
  SetRuns(n, rows);
  n->flags = kNodeRunsNormalised;
  return n;
}

// Entry 0 of each row holds the run count and the runs follow from index 1: {10, 11, 13, 13} is
// stored as starts [2, 10, 13] and ends [2, 11, 13]. The node's box is left alone, so the number
// of rows should match its height.
void SetRuns(ComponentNode* node, const std::vector<std::vector<int>>& rows) {
  const size_t n = rows.size();
  size_t k = 1;
  // Every row gets the capacity of the longest one, plus the count entry.
  for (const auto& r : rows) k = std::max(k, r.size() / 2 + 1);
  node->runStarts = LayoutAllocTopArray<int16_t*>(n);
  node->runEnds = LayoutAllocTopArray<int16_t*>(n);
  node->runRows = static_cast<int16_t>(n);
  for (size_t i = 0; i < n; ++i) {
    node->runStarts[i] = LayoutAllocTopArray<int16_t>(k);
    node->runEnds[i] = LayoutAllocTopArray<int16_t>(k);
    const size_t m = rows[i].size() / 2;
    node->runStarts[i][0] = static_cast<int16_t>(m);
    node->runEnds[i][0] = static_cast<int16_t>(m);
    for (size_t j = 0; j < m; ++j) {
      node->runStarts[i][j + 1] = static_cast<int16_t>(rows[i][2 * j]);
      node->runEnds[i][j + 1] = static_cast<int16_t>(rows[i][2 * j + 1]);
    }
  }
}

// Inverse of SetRuns, except that it reads as many rows as the node's height, not runRows.
std::vector<std::vector<int>> RunsOf(const ComponentNode* node) {
  std::vector<std::vector<int>> out;
  for (int r = 0; r < node->height; ++r) {
    std::vector<int> row;
    const int n = node->runStarts[r][0];
    for (int j = 1; j <= n; ++j) {
      row.push_back(node->runStarts[r][j]);
      row.push_back(node->runEnds[r][j]);
    }
    out.push_back(row);
  }
  return out;
}

void ExpectChildListSorted(const ComponentNode* parent) {
  int n = 0;
  const ComponentNode* prev = nullptr;
  for (const ComponentNode* c = parent->childHead; c; c = c->next) {
    EXPECT_EQ(c->prev, prev);
    if (prev) {
      // Order is by top, then left; nodes equal in both may stand in either order.
      EXPECT_TRUE(prev->top < c->top || (prev->top == c->top && prev->left <= c->left));
    }
    prev = c;
    ++n;
  }
  EXPECT_EQ(parent->childTail, prev);
  EXPECT_EQ(parent->childCount, n);
}

// Unlike the child list, only the tops must ascend, and no count is compared.
void ExpectSubListSorted(const ComponentNode* parent) {
  const ComponentNode* prev = nullptr;
  for (const ComponentNode* c = parent->subHead; c; c = c->next) {
    EXPECT_EQ(c->prev, prev);
    if (prev) {
      EXPECT_LE(prev->top, c->top);
    }
    prev = c;
  }
  EXPECT_EQ(parent->subTail, prev);
}

namespace {
// A slot must point to the first node in list order that falls in its bucket, or be null if none
// does. The expected node is found by scanning from the head, independently of the index.
void CheckSlots(ComponentNode* const* slots, int count, int top, const ComponentNode* head) {
  for (int k = 0; k < count; ++k) {
    const ComponentNode* first = nullptr;
    for (const ComponentNode* c = head; c; c = c->next) {
      // Nodes above the origin count in bucket 0 and those beyond the last bucket in the last one.
      const int b = std::clamp((c->top - top) / kBucketRows, 0, count - 1);
      if (b == k) {
        first = c;
        break;
      }
    }
    EXPECT_EQ(slots[k], first) << "bucket " << k;
  }
}
}  // namespace

void ExpectBucketsConsistent(const ComponentNode* parent) {
  const RowBucketIndex* b = parent->buckets;
  // A parent without an index passes, as does either half that has not been built.
  if (!b) return;
  if (b->childBuckets) CheckSlots(b->childBuckets, b->childSlots, b->childTop, parent->childHead);
  if (b->subBuckets) CheckSlots(b->subBuckets, b->subSlots, b->subTop, parent->subHead);
}

void ExpectRunsWellFormed(const ComponentNode* node) {
  ASSERT_NE(node->runStarts, nullptr);
  for (int r = 0; r < node->height; ++r) {
    const int n = node->runStarts[r][0];
    EXPECT_EQ(node->runEnds[r][0], n) << "row " << r;
    for (int j = 1; j <= n; ++j) {
      EXPECT_LE(node->runStarts[r][j], node->runEnds[r][j]) << "row " << r;
      EXPECT_GE(node->runStarts[r][j], node->left);
      EXPECT_LE(node->runEnds[r][j], node->right);
      if (j > 1) {
        // Neighbouring runs need a white pixel between them: after an end at 11 the next start may
        // be 13, but 12 would be the same run.
        EXPECT_GE(node->runStarts[r][j], node->runEnds[r][j - 1] + 2) << "row " << r;
      }
    }
  }
}

// Tables are indexed from the area's top or left but hold absolute inclusive coordinates. A row or
// column without extent fails, since its first edge would exceed its last.
void ExpectEnvelopeConnected(const AreaRecord* area) {
  ASSERT_NE(area->rowLeft, nullptr);
  for (int r = 0; r < area->height; ++r) {
    EXPECT_LE(area->rowLeft[r], area->rowRight[r]) << "row " << r;
    EXPECT_GE(area->rowLeft[r], area->left);
    EXPECT_LE(area->rowRight[r], area->right);
  }
  for (int c = 0; c < area->width; ++c) {
    EXPECT_LE(area->colTop[c], area->colBottom[c]) << "column " << c;
    EXPECT_GE(area->colTop[c], area->top);
    EXPECT_LE(area->colBottom[c], area->bottom);
  }
}

namespace {
template <class T>
int CheckList(const T* head, const T* tail) {
  int n = 0;
  const T* prev = nullptr;
  for (const T* x = head; x; x = x->next) {
    EXPECT_EQ(x->prev, prev);
    prev = x;
    // Stops a circular list from hanging the test; the prev checks have already failed by then, as
    // a revisited node cannot match two predecessors.
    if (++n > 100000) break;
  }
  EXPECT_EQ(tail, prev);
  return n;
}
}  // namespace

void ExpectAreaTreeLinked(const AreaRecord* area) {
  CheckList(area->firstChild, area->lastChild);
  CheckList(area->firstSub, area->lastSub);
  const int components = CheckList(area->firstComponent, area->lastComponent);
  EXPECT_EQ(components, area->componentCount);
  const int segments = CheckList(area->firstSegment, area->lastSegment);
  // Tables are exempt from the segment count only; their segment links were still checked above.
  if (area->kind != kAreaTable) {
    EXPECT_EQ(segments, area->segmentCount);
  }
  for (const AreaRecord* c = area->firstChild; c; c = c->next) ExpectAreaTreeLinked(c);
  for (const AreaRecord* c = area->firstSub; c; c = c->next) ExpectAreaTreeLinked(c);
}

}  // namespace layouttest
