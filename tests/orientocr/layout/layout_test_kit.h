// Small fixtures for the layout engine: an open arena with the lengths of a
// 100 dpi page at factor 1, pages drawn from ASCII art, node and area
// builders, and invariant checks that later steps run after every pass.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area_record.h"
#include "component_node.h"
#include "contour_trace.h"
#include "layout_types.h"
#include "work_arena.h"

namespace layouttest {

using namespace orientocr::layout;

// Sets the lengths of a page at `dpi` with reduction factor `factor`.
void SetParams(int dpi, int factor);

// An open work arena for one test; the lengths are those of 100 dpi, factor 1
// (L1 100, L2 50, L3 33, L4 25, L6 16, L12 8, L24 4).
class ArenaFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs f and answers the engine error it raised, or 0.
  template <class F>
  static int ErrorOf(F f) {
    try {
      f();
    } catch (const LayoutFailure& e) {
      return e.code;
    }
    return 0;
  }
};

struct DrawnPage;

// A raster labelling of the whole working image, as the page labelling does
// it: isolated pixels are erased, every other component is traced once.
struct Labelled {
  ComponentNode* page;
  std::vector<std::pair<int, int>> erased;
};

// A page drawn with '#' for ink and anything else for white.
struct DrawnPage {
  int width = 0;
  int height = 0;
  std::vector<std::string> art;
  bool Ink(int x, int y) const;
  // Packed 1-bit rows, bit 7 leftmost, rows (width + 7) / 8 bytes apart.
  std::vector<uint8_t> Packed() const;
};
DrawnPage Draw(const std::vector<std::string>& art);

// The drawn page as a working image in the arena: one byte per pixel with a
// white border of `margin` pixels on every side (row pointers in rows).
uint8_t** WorkingBytes(const DrawnPage& page, int margin, int* width, int* height);

// An arena plus a drawn page as the current working image, with its
// long-run table and edge lists.
class TracingFixture : public ArenaFixture {
 protected:
  uint8_t** image = nullptr;
  int W = 0, H = 0;
  RowEdgeLists edges = nullptr;
  LongRunTable table{};
  void Load(const DrawnPage& page, int margin = 2);
  Labelled LabelPage();
};

ComponentNode* MakeNode(int left, int top, int right, int bottom);
AreaRecord* MakeArea(int left, int top, int right, int bottom);

// A node whose box and run table are the ink of the art, placed with its
// first art column at `left` and first art row at `top` (runs normalised).
ComponentNode* NodeFromArt(const std::vector<std::string>& art, int left, int top);

// Run table of one node given per row as {start, end, start, end, ...}.
void SetRuns(ComponentNode* node, const std::vector<std::vector<int>>& rows);
std::vector<std::vector<int>> RunsOf(const ComponentNode* node);

// Invariants.
void ExpectChildListSorted(const ComponentNode* parent);
void ExpectSubListSorted(const ComponentNode* parent);
void ExpectBucketsConsistent(const ComponentNode* parent);
void ExpectRunsWellFormed(const ComponentNode* node);
void ExpectEnvelopeConnected(const AreaRecord* area);
// Sibling links, heads and tails, component and segment counts of an area
// tree, recursively.
void ExpectAreaTreeLinked(const AreaRecord* area);

}  // namespace layouttest
