// Small inline helpers shared by the classification passes of the component
// stage: pixel reads of the working image, run-row access, lengths.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "component_node.h"
#include "layout_types.h"

namespace orientocr::layout {

// A pixel of the working byte image; outside the image reads as 0.
inline uint8_t PixelAt(uint8_t** image, int x, int y) {
  const WorkingImage& w = CurrentRun.image;
  if (!image || x < 0 || y < 0 || x >= w.width || y >= w.height) return 0;
  return image[y][x];
}

inline bool InkAt(uint8_t** image, int x, int y) { return (PixelAt(image, x, y) & 1) != 0; }

inline int RowRunCount(const ComponentNode* n, int r,
                       const std::source_location& where = std::source_location::current()) {
  if (!n->runStarts || r < 0 || r >= n->height) return 0;
  CheckRunRows(n, r + 1, where);
  return n->runStarts[r] ? n->runStarts[r][0] : 0;
}
// First run start and last run end of a normalised row (box edges when the row is empty).
inline int FirstRunStart(const ComponentNode* n, int r) {
  return RowRunCount(n, r) > 0 ? n->runStarts[r][1] : n->left;
}
inline int LastRunEnd(const ComponentNode* n, int r) {
  const int k = RowRunCount(n, r);
  return k > 0 ? n->runEnds[r][k] : n->right;
}

inline int64_t Sq(int64_t v) { return v * v; }

inline void SetWidthHeight(ComponentNode* n) {
  n->width = static_cast<int16_t>(n->right - n->left + 1);
  n->height = static_cast<int16_t>(n->bottom - n->top + 1);
}

// Profiles are dropped (left to the arena) whenever a node's runs change.
inline void DropProfiles(ComponentNode* n) {
  n->maxColumnSpan = 0;
  n->topProfile = nullptr;
  n->bottomProfile = nullptr;
}

}  // namespace orientocr::layout

#include <algorithm>
#include <utility>
#include <vector>

namespace orientocr::layout {

using RunRow = std::vector<std::pair<int16_t, int16_t>>;

// Run tables (count-first rows) on the arena's top stack from per-row runs.
// The start and end tables are blocks of their own, so that a reader taking
// the node for taller than its tables runs into a guard, not the other table.
inline void MakeRunTables(const std::vector<RunRow>& rows, int16_t*** starts, int16_t*** ends) {
  const size_t n = rows.size();
  size_t total = 0;
  for (const RunRow& r : rows) total += r.size() + 1;
  int16_t** s = LayoutAllocTopArray<int16_t*>(n, false);
  int16_t** e = LayoutAllocTopArray<int16_t*>(n, false);
  int16_t* values = LayoutAllocTopArray<int16_t>(2 * total, false);
  for (size_t i = 0; i < n; ++i) {
    s[i] = values;
    values += rows[i].size() + 1;
    e[i] = values;
    values += rows[i].size() + 1;
    s[i][0] = e[i][0] = static_cast<int16_t>(rows[i].size());
    for (size_t j = 0; j < rows[i].size(); ++j) {
      s[i][j + 1] = rows[i][j].first;
      e[i][j + 1] = rows[i][j].second;
    }
  }
  *starts = s;
  *ends = e;
}

// The live runs of row r of a node.
inline RunRow RunsOfRow(const ComponentNode* n, int r) {
  RunRow out;
  for (int j = 1; j <= RowRunCount(n, r); ++j)
    if (n->runStarts[r][j] >= 0) out.emplace_back(n->runStarts[r][j], n->runEnds[r][j]);
  return out;
}

}  // namespace orientocr::layout

namespace orientocr::layout {

// A block's own ink over a box, one byte per pixel: the outline runs of
// `runsOf` less the white regions on the member list of `regionsOf` (a
// traced white run spans whatever lies in the hole, so contents of holes
// are not the block's ink). Every table is normalised first: traced tables
// hold starts and ends in trace order and in unequal numbers.
struct OwnInk {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> bits;
  OwnInk(ComponentNode* runsOf, ComponentNode* regionsOf, int l, int t, int r, int b)
      : left(l), top(t), width(std::max(r - l + 1, 0)), height(std::max(b - t + 1, 0)) {
    bits.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    NormalizeRuns(runsOf);
    Mark(runsOf->runStarts, runsOf->runEnds, runsOf->top, runsOf->height, 1);
    for (InnerRegion* g = regionsOf->memberHead; g; g = g->next) {
      if (g->subCount > 0 && g->subRegions) {
        for (int i = 0; i < g->subCount; ++i)
          if (InnerRegion* s = g->subRegions[i]) MarkRegion(s);
      } else {
        MarkRegion(g);
      }
    }
  }
  bool operator()(int x, int y) const {
    if (x < left || y < top || x >= left + width || y >= top + height) return false;
    return bits[Index(x, y)] != 0;
  }
  // Any of the ink inside the inclusive box.
  bool AnyIn(int l, int t, int r, int b) const {
    for (int y = std::max(t, top); y <= std::min(b, top + height - 1); ++y)
      for (int x = std::max(l, left); x <= std::min(r, left + width - 1); ++x)
        if (bits[Index(x, y)]) return true;
    return false;
  }

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y - top) * static_cast<size_t>(width) + static_cast<size_t>(x - left);
  }
  void MarkRegion(InnerRegion* g) {
    NormalizeRuns(g);
    Mark(g->runStarts, g->runEnds, g->top, g->height, 0);
  }
  void Mark(int16_t** starts, int16_t** ends, int rowTop, int rows, uint8_t v) {
    if (!starts || !ends) return;
    for (int r = 0; r < rows; ++r) {
      const int y = rowTop + r;
      if (y < top || y >= top + height || !starts[r]) continue;
      for (int j = 1; j <= starts[r][0]; ++j) {
        if (starts[r][j] < 0) continue;
        const int a = std::max<int>(starts[r][j], left), b = std::min<int>(ends[r][j], left + width - 1);
        for (int x = a; x <= b; ++x) bits[Index(x, y)] = v;
      }
    }
  }
};

}  // namespace orientocr::layout
