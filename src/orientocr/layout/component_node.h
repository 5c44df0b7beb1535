// Records of the component stage and the small operations all stages share:
// lists, boxes, sorted insertion with row buckets, sorts and run tables.
#pragma once

#include <cstdint>
#include <source_location>

#include "record_sort.h"

namespace orientocr::layout {

struct InnerRegion;
struct BorderPiece;
struct RowBucketIndex;

// Type codes of a component node.
enum ComponentType : uint16_t {
  kTypeCharacter = 1,
  kTypeTextRegion = 2,
  kTypeFigureRegion = 4,
  kTypeTable = 8,
  kTypeHorizontalRule = 16,
  kTypeVerticalRule = 32,
  kTypeFrame = 64,
  kTypeTextFrame = 66,
  kTypeTouchedSide1 = 0x100,
  kTypeTouchedSide2 = 0x200,
  kTypeCell = 4096,
  kTypeSolidWide = 0x2010,
  kTypeSolidTall = 0x2020,
  kTypeUndetermined = 0x8000,
  kTypeAnyRule = 0x30,
};

// Bits of a component node's flags.
enum ComponentFlags : uint16_t {
  kNodeGroup = 0x0001,
  kNodeContained = 0x0002,
  kNodeOwnCopy = 0x0004,
  kNodeRunsNormalised = 0x0008,
  kNodeHasSubBlocks = 0x0010,
  kNodeNoBorderPieces = 0x0020,
  kNodeMostlyTiny = 0x0040,
  kNodeGridMark = 0x0080,
  kNodeFramedMember = 0x0400,
  kNodeFramedBox = 0x0800,
  kNodeRoundMark = 0x1000,
  kNodeCellStats = 0x2000,
};

// Bit 15 of a run start marks an erased run.
constexpr int16_t kRunErased = static_cast<int16_t>(0x8000);

struct ComponentNode {
  int16_t startX, startY;
  int16_t right, left, top, bottom;
  int16_t width, height;
  int16_t seqNo;
  int16_t childCount;
  uint16_t flags;
  int16_t cellCount;
  int16_t cellNo;
  int32_t inkCount;
  uint16_t type;
  int16_t** runStarts;  // per box row: [n, start1..startn]
  int16_t** runEnds;    // per box row: [n, end1..endn]
  int16_t runRows;      // rows the run tables hold (at least height)
  int16_t* topProfile;
  int16_t* bottomProfile;
  int16_t maxColumnSpan;
  int16_t maxRowSpan;
  int16_t listIndex;
  int16_t passMark;
  int16_t avgHeight10;
  int16_t avgWidth10;
  uint8_t inkPercent;
  uint8_t fillPercent;
  int16_t meanInkRun10;
  int16_t meanGap10;
  RowBucketIndex* buckets;
  ComponentNode* next;
  ComponentNode* prev;
  ComponentNode* childHead;
  ComponentNode* subHead;
  ComponentNode* subTail;
  ComponentNode* childTail;
  InnerRegion* memberHead;
  InnerRegion* memberTail;
  BorderPiece* borderHead;
  BorderPiece* borderTail;
};

constexpr uint8_t kRegionRunsNormalised = 0x08;

// A white region enclosed by an element (a hole, or a cell of a frame).
struct InnerRegion {
  int16_t startX, startY;
  int16_t right, left, top, bottom;
  int16_t right2, left2, top2, bottom2;
  int16_t width, height;
  int16_t multiRunRows;
  int16_t subCount;
  int16_t regionNo;
  uint8_t flags;
  InnerRegion* prev;
  InnerRegion* next;
  InnerRegion** subRegions;
  int16_t** runStarts;
  int16_t** runEnds;
};

enum BorderPieceKind : uint8_t {
  kPieceHorizontal = 0,
  kPieceVertical = 1,
  kPieceRulingUsedH = 250,
  kPieceRulingUsedV = 251,
  kPieceRulingH = 253,
  kPieceRulingV = 254,
};

struct BorderPiece {
  uint8_t kind;
  int16_t x1, y1, x2, y2;
  BorderPiece* next;
};

// Row buckets of 50 rows for sorted insertion into the child and sub lists.
constexpr int kBucketRows = 50;

struct RowBucketIndex {
  ComponentNode** childBuckets;
  ComponentNode** subBuckets;
  uint8_t childBucketCount;
  uint8_t subBucketCount;
  // Slot counts as allocated (the 8-bit counts above saturate on tall parents).
  int16_t childSlots;
  int16_t subSlots;
  // Parent's top when the arrays were sized; a changed top rebuilds them.
  int16_t childTop;
  int16_t subTop;
};

// An entry of a list of candidate regions (table sweeps, framed boxes).
struct SweepSlot {
  int16_t state;
  ComponentNode* member;
  SweepSlot* prev;
  SweepSlot* next;
};

// Lists and trees.
ComponentNode* AppendChildNode(ComponentNode* parent);
ComponentNode* UnlinkNode(ComponentNode** head, ComponentNode** tail, ComponentNode* node);
void UnlinkChildNode(ComponentNode* node, ComponentNode* parent);
void UnlinkSubNode(ComponentNode* node, ComponentNode* parent);
void InsertNodeSorted(int mode, ComponentNode* node, ComponentNode* parent);
void MoveNodeBetweenLists(int fromMode, int toMode, ComponentNode* node, ComponentNode* fromParent,
                          ComponentNode* toParent);
void UnlinkRegion(ComponentNode* node, InnerRegion* region);
ComponentNode* PushNodeIntoChild(ComponentNode* node);
ComponentNode* CollapseGroupNode(ComponentNode* node, ComponentNode* parent);
int NodeInsideNode(const ComponentNode* a, const ComponentNode* b);
// Widens dst's box to take in src's; run tables of dst keep covering its box.
void UniteNodeBoxes(const ComponentNode* src, ComponentNode* dst);
// After a node's box grew (its tables began at box row tablesTop), the tables
// are laid over the new box: the rows they held keep their runs, the new rows
// hold none.
void CoverBoxWithRuns(ComponentNode* node, int tablesTop);
// dst takes src's box; run tables of dst are laid over the new box.
void CopyNodeBox(const ComponentNode* src, ComponentNode* dst);
int CountNodeList(const ComponentNode* first);
int CountRegionList(const InnerRegion* first);
ComponentNode* FirstChildNearRow(const ComponentNode* parent, const ComponentNode* node);
BorderPiece* AppendBorderPiece(int x1, int x2, int y1, int y2, int kind, ComponentNode* node);
void RebuildNodeBuckets(ComponentNode* node);

// Box helpers shared by every record with the left/right/top/bottom box.
template <class A, class B>
void UniteBoxes(const A* src, B* dst) {
  if (src->height == 0) return;
  if (dst->height == 0) {
    dst->left = src->left;
    dst->right = src->right;
    dst->top = src->top;
    dst->bottom = src->bottom;
  } else {
    if (src->left < dst->left) dst->left = src->left;
    if (src->right > dst->right) dst->right = src->right;
    if (src->top < dst->top) dst->top = src->top;
    if (src->bottom > dst->bottom) dst->bottom = src->bottom;
  }
  dst->width = static_cast<int16_t>(dst->right - dst->left + 1);
  dst->height = static_cast<int16_t>(dst->bottom - dst->top + 1);
}

// Sorts.
void BubbleSortShorts(int16_t* values, int n);
ComponentNode** SortedNodesByLeft(ComponentNode* first, int* n);
ComponentNode** SortedNodesByTop(ComponentNode* first, int* n);
void SortNodeListByKeyBubble(ComponentNode** head, ComponentNode** tail, int16_t ComponentNode::*key);
void SortNodeListByKey(ComponentNode** head, ComponentNode** tail, int16_t ComponentNode::*key);

// Any list linked through next (InnerRegion-like), sorted by a key, in a
// top-stack array the caller frees.
template <class R>
R** SortedRegionsByKey(R* first, int* n, int16_t R::*key);

// Run tables.
uint16_t NormalizeNodeRuns(int16_t** runStarts, int16_t** runEnds, int rows, uint16_t flags);
void MergeRowRuns(int16_t* starts, int16_t* ends);
int16_t MinOfRow(const int16_t* values);
int16_t MaxOfRow(const int16_t* values);
// Normalises a node's runs and stores the flag.
void NormalizeRuns(ComponentNode* node, std::source_location where = std::source_location::current());
void NormalizeRuns(InnerRegion* region);

}  // namespace orientocr::layout

#include "checked_reads.h"
#include "work_arena.h"

namespace orientocr::layout {

// Run tables that cover the box. Whatever changes a node's box keeps its run
// tables covering it (rebuilt, or dropped so they are rebuilt); checked builds
// (those with arena guards: debug, sanitizers, fuzzing) stop a reader that
// would read past the rows the tables hold, naming the reader and the node.
[[noreturn]] void ReportRunRowsPast(const ComponentNode* node, int rows, const std::source_location& where);
inline void CheckRunRows(const ComponentNode* node, int rows,
                         const std::source_location& where = std::source_location::current()) {
  if constexpr (kCheckedReads) {
    if (node->runStarts && rows > node->runRows) ReportRunRowsPast(node, rows, where);
  }
}
// Tables of `rows` rows given to the node (0 when it has none).
inline void SetRunRows(ComponentNode* node, int rows) { node->runRows = static_cast<int16_t>(node->runStarts ? rows : 0); }

template <class R>
R** SortedRegionsByKey(R* first, int* n, int16_t R::*key) {
  int count = 0;
  for (R* r = first; r; r = r->next) ++count;
  *n = count;
  if (count == 0) return nullptr;
  R** arr = LayoutAllocTopArray<R*>(static_cast<size_t>(count), false);
  int i = 0;
  for (R* r = first; r; r = r->next) arr[i++] = r;
  BubbleSortByKey(arr, count, key);
  return arr;
}

}  // namespace orientocr::layout
