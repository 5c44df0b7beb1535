// Reading order of the flattened layout result: the order tree, its
// workspace and node pool, the shared measures and the ordering rules.
#pragma once

#include <cstdint>

#include "layout_image.h"
#include "layout_types.h"
#include "result_records.h"

namespace orientocr::layout {

enum ReadingOrderCode : int {
  kOrderFailed = 20110,
  kOrderNoWorkspace = 20101,
  kOrderBadArguments = 20111,
};

constexpr int16_t kOrderFree = -32000;
constexpr int16_t kOrderTaken = 32000;
constexpr int16_t kOrderExcluded = 32001;
constexpr int16_t kOrderUnset = 32100;
constexpr int16_t kGroupType = -2;

struct OrderNode {
  OrderNode* next;
  OrderNode* prev;
  OrderNode* parent;
  LayoutResultRecord* record;
  OrderNode* source;
  OrderNode* membersHead;
  OrderNode* membersTail;
  OrderNode* linesHead;
  OrderNode* linesTail;
  OrderNode* blocksHead;
  OrderNode* blocksTail;
  int16_t type;
  int16_t kind;
  int16_t left, top, right, bottom;
  int16_t width, height;
  int16_t orderMark;
  int16_t seq;
  int16_t direction;
  int16_t pitch;
  int16_t lineCount;
  uint16_t flags;
  int16_t mark;
};

// The one allocation of an analysis.
struct ReadingOrderWorkspace {
  int arraySize;  // a
  int poolSize;   // b
  OrderNode* scratch[5];
  int16_t scratchMark[5];
  OrderNode* containers;
  int32_t* ints[3];
  int16_t intMark[3];
  OrderNode* rules;
  OrderNode* pool;
  int poolUsed;
};

// Module state of one analysis.
struct ReadingOrderState {
  const LayoutImageRecord* image;
  LayoutRect rect;
  LayoutResultRecord* records;
  int count;
  int mode;
  OrderNode* root;
  int ruleCount;
  int containerCount;
  int orderCounter;
  int type24Counter;
  ReadingOrderWorkspace* ws;
};
extern ReadingOrderState OrderState;

enum OrderComparator {
  kByTopAsc,
  kByBottomDesc,
  kByLeftAsc,
  kByRightDesc,
  kByTopBottomAsc,
  kByLeftRightAsc,
  kByLeftRightDesc,
  kByWidthDesc,
  kByHeightDesc,
  kByMarkDesc,
};

int OrderTextBlocks(const LayoutImageRecord* image, const LayoutRect* rect, LayoutResultRecord* records, int count,
                    int mode, int orderOption);
int BuildOrderTree(int orderOption);

// Workspace and nodes.
void WorkspaceSizes(int n, int* a, int* b);
int OpenOrderWorkspace();
void CloseOrderWorkspace();
OrderNode* TakeOrderNode();
int TakeScratchNodes(OrderNode** out);
void ReleaseScratchNodes(OrderNode* array);
int TakeScratchInts(int32_t** out);
void ReleaseScratchInts(int32_t* array);
void ResetOrderNode(OrderNode* node);
void NodeFromRecord(OrderNode* node, LayoutResultRecord* record);
void CopyOrderNode(const OrderNode* src, OrderNode* dst);
int AppendMemberNode(OrderNode* parent, OrderNode** out);
void UnlinkOrderNode(OrderNode* node);
void MoveToMembers(OrderNode* parent, OrderNode* node);
int MakeGroupNode(OrderNode* parent, OrderNode* copies, int n, int kind);
int WrapLastMember(OrderNode* parent, int kind);
void SetNodeStats(OrderNode* node);
void AssignSequence(OrderNode* copies, int n, int* counter);
void SortAndGroupNodes(OrderNode* copies, int n, OrderComparator cmp, int bandKind, int dirFlag, int exact);

// Measures (axis 1: left/right and widths; axis 0: top/bottom and heights).
int OverlapPercent(const OrderNode* a, const OrderNode* b, int axis, int percent, int base);
int Separation(const OrderNode* a, const OrderNode* b, int axis);
int RatioWithin(int x, int y, int percent);
int IsSingleLine(const OrderNode* node, int deep);
int ShapeDirection(const OrderNode* node);
int GapRect(const OrderNode* a, const OrderNode* b, int axis, int across, int along, OrderNode* out);
int RuleBetween(const OrderNode* a, const OrderNode* b, int axis, int* index, int percent, int across, int along);
int FindType81Kind(const OrderNode* node, int16_t* kind);
bool IsLineType(int type);

// Preparation and numbering.
void CollectRuleNodes();
int MergeBandedRules();
void NumberOrderTree(OrderNode* node);
void SwapType82Numbers(OrderNode* node);
void NumberSpecialRecords();

// Cell groups that read as one line (every one with orderOption 1) move from
// their region's blocks to its lines, at every depth below the node.
void DemoteThinContainers(OrderNode* node, int orderOption);

// Grouping of the lines of every region below the node (clusters, columns,
// headings and their bodies, paragraphs, articles, table chains).
int GroupRegionLines(OrderNode* node);

// Ordering rules.
int OrderMembers(OrderNode* node);
int RelinkBySequence(OrderNode* parent, OrderNode* copies, int n);

}  // namespace orientocr::layout
