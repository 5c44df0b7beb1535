// One text line inside an area: a chain of components with a box.
#pragma once

#include <cstdint>

namespace orientocr::layout {

struct ComponentNode;
struct AreaRecord;

struct LineSegment {
  int16_t trend;
  ComponentNode* first;
  ComponentNode* last;
  int16_t top, bottom, left, right;
  int16_t width, height;
  int16_t number;
  LineSegment* prev;
  LineSegment* next;
  AreaRecord* area;
  int16_t mark;  // 1 when the segment overlaps other ink (result records)
};

}  // namespace orientocr::layout
