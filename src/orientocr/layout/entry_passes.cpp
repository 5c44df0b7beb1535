/*
 * Tidies the area tree in two recursive passes: one takes lines with a high order value out of
 * their lists, the other orders the remaining lists and numbers them. Both work on doubly linked
 * lists whose ends are kept in the parent record. Numbers follow the lists as they stand, so
 * detaching a line after numbering would leave a gap in the sequence.
 */
#include "entry_passes.h"

#include <algorithm>

#include "record_sort.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

constexpr int16_t kEmbeddedOrder = 20000;

void RecomputeSize(AreaRecord* a) {
  a->width = static_cast<int16_t>(a->right - a->left + 1);
  a->height = static_cast<int16_t>(a->bottom - a->top + 1);
}

// The line is the single line of its cell: it takes the cell's grid slot.
void BecomeCellLine(AreaRecord* table, AreaRecord* line, const AreaRecord* cell) {
  const int16_t* cols = table->rowLeft;
  const int16_t* rows = table->colTop;
  // Column c lies between cols[c - 1] and cols[c], and the line keeps one pixel clear of both
  // without leaving the cell: bounds 100 and 180 give at most 101 to 179. Indices outside the
  // table's range fall back to the cell's box.
  if (cols && cell->firstColumn >= 1 && cell->lastColumn <= table->meanSize) {
    line->left = static_cast<int16_t>(std::max<int>(cols[cell->firstColumn - 1] + 1, cell->left));
    line->right = static_cast<int16_t>(std::min<int>(cols[cell->lastColumn] - 1, cell->right));
  } else {
    line->left = cell->left;
    line->right = cell->right;
  }
  if (rows && cell->firstRow >= 1 && cell->lastRow <= table->segmentCount) {
    line->top = static_cast<int16_t>(std::max<int>(rows[cell->firstRow - 1] + 1, cell->top));
    line->bottom = static_cast<int16_t>(std::min<int>(rows[cell->lastRow] - 1, cell->bottom));
  } else {
    line->top = cell->top;
    line->bottom = cell->bottom;
  }
  RecomputeSize(line);
  line->kind = kAreaTextLine;
  line->flags = kAreaGroup;
  line->firstRow = cell->firstRow;
  line->lastRow = cell->lastRow;
  line->firstColumn = cell->firstColumn;
  line->lastColumn = cell->lastColumn;
  // The old segments are unhooked here, not released, and the count goes to 0 with them.
  line->firstSegment = line->lastSegment = nullptr;
  line->segmentCount = 0;
}

// Bubble sort of a record array by order, then the list rebuilt in that order
// and numbered from `number`.
int RebuildInOrder(AreaRecord** head, AreaRecord** tail, bool sort, int number) {
  const int n = CountAreaList(*head);
  if (n == 0) return number;
  auto** arr = LayoutAllocTopArray<AreaRecord*>(static_cast<size_t>(n), false);
  int i = 0;
  for (AreaRecord* a = *head; a; a = a->next) arr[i++] = a;
  if (sort) BubbleSortByKey(arr, n, &AreaRecord::order);
  *head = *tail = nullptr;
  for (i = 0; i < n; ++i) {
    AreaRecord* a = arr[i];
    a->prev = *tail;
    a->next = nullptr;
    if (*tail) (*tail)->next = a;
    else *head = a;
    *tail = a;
    // The first record gets number + 1; the last number given is returned so that another list can
    // go on from it.
    a->sequence = static_cast<int16_t>(++number);
  }
  LayoutFreeTopArray(arr, static_cast<size_t>(n));
  return number;
}

}  // namespace

int DetachEmbeddedLines(AreaRecord* area) {
  int moved = 0;
  for (AreaRecord* line = area->firstChild; line;) {
    // Saved first, because moving the line to another list changes its links.
    AreaRecord* next = line->next;
    if (line->order >= kEmbeddedOrder) {
      if (area->kind & kAreaTable) {
        AreaRecord* cell = line->cells;
        if (!cell) {
          UnlinkAreaFromList(&area->firstChild, &area->lastChild, line);
        } else {
          const bool first = cell->firstChild == line;
          const bool last = cell->lastChild == line;
          if (first && last) {
            BecomeCellLine(area, line, cell);
          } else if (first) {
            // The line's neighbour in the table's list becomes the cell's new first line, so a
            // cell's lines must lie side by side there. It is read before the unlinking. A line
            // between the cell's first and last stays in place.
            cell->firstChild = line->next;
            UnlinkAreaFromList(&area->firstChild, &area->lastChild, line);
          } else if (last) {
            cell->lastChild = line->prev;
            UnlinkAreaFromList(&area->firstChild, &area->lastChild, line);
          }
        }
      } else if (area->flags & kAreaGroup) {
        UnlinkAreaFromList(&area->firstChild, &area->lastChild, line);
        AppendAreaToList(&area->firstSub, &area->lastSub, line);
        moved = 1;
      } else {
        UnlinkAreaFromList(&area->firstChild, &area->lastChild, line);
      }
    }
    line = next;
  }
  // Lines moved into this list above are visited too. A cell is tested after its own pass, so one
  // emptied by it is dropped.
  for (AreaRecord* sub = area->firstSub; sub;) {
    AreaRecord* next = sub->next;
    if (DetachEmbeddedLines(sub)) moved = 1;
    if (sub->kind == kAreaCell && !sub->firstChild && !sub->firstSub)
      UnlinkAreaFromList(&area->firstSub, &area->lastSub, sub);
    sub = next;
  }
  return moved;
}

void NumberAreasInOrder(AreaRecord* area) {
  const int last = RebuildInOrder(&area->firstChild, &area->lastChild, !(area->kind & kAreaTable), 0);
  // With three children, two sub-areas get 4 and 5; inside each sub-area the count starts at 1
  // again.
  RebuildInOrder(&area->firstSub, &area->lastSub, true, last);
  for (AreaRecord* sub = area->firstSub; sub; sub = sub->next) NumberAreasInOrder(sub);
}

}  // namespace orientocr::layout
