// Tests on text blocks (child areas with line segments) and the block marks
// they leave in stepFlags.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

enum BlockMarks : uint8_t {
  kBlockLineStructured = 0x01,
  kBlockSmallSingleLine = 0x02,
  kBlockNotText = 0x04,
  kBlockNearLine = 0x08,
};

int16_t CountTextLines(AreaRecord* block);
void ClassifyBlockSize(AreaRecord* block);
int IsTextLikeArea(AreaRecord* block);
int TestLineProjections(AreaRecord* block);
int CountAlignedStarts(AreaRecord* block, const int16_t* rowCoverage, const int16_t* colCoverage,
                       const int16_t* rowContinuation, const int16_t* colContinuation);
int IsSpeckBlock(AreaRecord* block, int16_t* count, AreaRecord* region, int16_t gap);
void CountSmallComponents(const ComponentNode* first, int heightLimit, int widthLimit, int16_t* count,
                          int16_t* small);
int HasLinesOnBothSides(AreaRecord* block, AreaRecord* region);
int IsIsolatedSpeck(AreaRecord* block, AreaRecord* region);
void MarkBlockNearLine(AreaRecord* region, AreaRecord* block);
void MarkBlockNearLineSorted(AreaRecord** sorted, int index, int count);
int LongRunPercentage(ComponentNode* node);

// Calls f(node, fromSegment) for every component of the block: those of its
// segments, then its own list; a group node without mark 0x40 counts as its
// children.
template <class F>
void ForEachBlockComponent(const AreaRecord* block, F f) {
  auto visit = [&f](const ComponentNode* c, bool seg) {
    if ((c->flags & kNodeGroup) && !(c->flags & kNodeMostlyTiny) && c->childHead) {
      for (const ComponentNode* k = c->childHead; k; k = k->next) f(k, seg);
    } else {
      f(c, seg);
    }
  };
  for (const LineSegment* s = block->firstSegment; s; s = s->next) {
    for (const ComponentNode* c = s->first; c; c = (c == s->last) ? nullptr : c->next) visit(c, true);
  }
  for (const ComponentNode* c = block->firstComponent; c; c = c->next) visit(c, false);
}

}  // namespace orientocr::layout
