#include <gtest/gtest.h>

#include <vector>

#include "blocks_regions.h"
#include "layout_test_kit.h"
#include "line_building.h"

namespace layouttest {
namespace {

class AreaMarksTest : public ArenaFixture {
 protected:
  void SetUp() override {
    ArenaFixture::SetUp();
    CurrentRun.image.width = 600;
    CurrentRun.image.height = 600;
  }
  struct Seg {
    int l, t, r, b;
  };
  static AreaRecord* Line(AreaRecord* block, const std::vector<Seg>& segs, std::vector<LineSegment*>* out) {
    AreaRecord* line = AppendChildArea(block);
    line->kind = kAreaTextLine;
    line->direction = kDirectionHorizontal;
    for (const Seg& g : segs) {
      LineSegment* s = NewSegmentFromNode(MakeNode(g.l, g.t, g.r, g.b));
      InsertSegmentByTop(line, s);
      UniteBoxes(s, line);
      out->push_back(s);
    }
    return line;
  }
};

TEST_F(AreaMarksTest, SegmentsOverlappingEachOtherOrMarkedInkAreMarked) {
  AreaRecord* block = MakeArea(0, 0, 599, 599);
  std::vector<LineSegment*> a, b, c;
  // Line A: two overlapping segments, one under line B, one clear of all.
  Line(block, {{10, 10, 50, 30}, {40, 15, 80, 35}, {200, 10, 240, 30}, {400, 10, 440, 30}}, &a);
  Line(block, {{210, 25, 230, 45}}, &b);
  // Line C, alone: its segments stay unmarked.
  AreaRecord* lc = Line(block, {{10, 300, 50, 320}, {100, 300, 140, 320}}, &c);
  for (auto* v : {&a, &b, &c})
    for (LineSegment* s : *v) s->mark = 7;  // stale marks from an earlier pass
  MarkOverlappingAreas(block);
  std::vector<int> marks;
  for (LineSegment* s : a) marks.push_back(s->mark);
  EXPECT_EQ(marks, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(b[0]->mark, 1);  // meets line A, which is marked
  EXPECT_EQ(lc->lineMark, 0);
  EXPECT_EQ(c[0]->mark, 0);
  EXPECT_EQ(c[1]->mark, 0);
}

}  // namespace
}  // namespace layouttest
