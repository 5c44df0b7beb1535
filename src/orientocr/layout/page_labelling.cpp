/*
 * Scans the working image row by row, erases isolated ink pixels into a list kept in CurrentRun,
 * and traces other fresh ink into a new child of the page. The scan depends on the run marks in
 * the image to step over ink that was already traced.
 */
#include "page_labelling.h"

#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// Appends at the tail, so the dots stay in scan order.
void RememberErasedDot(int x, int y) {
  auto* dot = LayoutAllocTopArray<ErasedDot>(1);
  dot->x = static_cast<int16_t>(x);
  dot->y = static_cast<int16_t>(y);
  if (CurrentRun.ErasedDotsTail) {
    CurrentRun.ErasedDotsTail->next = dot;
  } else {
    CurrentRun.ErasedDots = dot;
  }
  CurrentRun.ErasedDotsTail = dot;
}

}  // namespace

void LinkRunsIntoComponents(uint8_t** image, ComponentNode* page, LongRunTable* table, RowEdgeLists edges) {
  const int W = CurrentRun.image.width, H = CurrentRun.image.height;
  for (int y = 0; y < H; ++y) {
    uint8_t* row = image[y];
    for (int x = 0; x < W; ++x) {
      switch (row[x]) {
        case kPixInk: {
          if (IsIsolatedPixel(image, x, y)) {
            row[x] = kPixWhite;
            RememberErasedDot(x, y);
            break;
          }
          ComponentNode* node = AppendChildNode(page);
          node->seqNo = page->childCount;
          TraceComponentContour(image, x, y, node, table, edges);
          while (x + 1 < W && (row[x + 1] & 1)) ++x;
          break;
        }
        case kPixInkRunStart:
          // Over the traced run, holes included; never past the row's end.
          while (x + 1 < W && row[x + 1] != kPixInkRunEnd) ++x;
          // Steps onto the end mark, and the loop's own increment then leaves the run: from start
          // 5 with end 9, x stops at 8, becomes 9, and scanning resumes at 10.
          ++x;
          break;
        case kPixInkLongRun: {
          const int end = LookupLongRunEnd(x, y, table);
          if (end > x) {
            x = end;
          } else {
            // Not registered (any more): the pixel stands for the run start it replaced.
            while (x + 1 < W && row[x + 1] != kPixInkRunEnd) ++x;
            ++x;
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace orientocr::layout
