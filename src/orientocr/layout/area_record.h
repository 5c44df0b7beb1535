// Records of the area stage and the in-place operations on their component
// lists, boxes and ink envelopes.
#pragma once

#include <cstdint>
#include <vector>

#include "component_node.h"
#include "line_segment.h"

namespace orientocr::layout {

// Some values combine several bits: 129 contains the text line bit and 16387 the bits 1 and 2. An
// equality test and a bit test therefore give different answers.
enum AreaKind : uint16_t {
  kAreaTextLine = 1,
  kAreaTextRegion = 2,
  kAreaRegion = 4,
  kAreaTable = 8,
  kAreaHorizontalRule = 16,
  kAreaVerticalRule = 32,
  kAreaCellGroup = 64,
  kAreaTextInFigure = 129,
  kAreaNonText = 2050,
  kAreaCell = 4096,
  kAreaFigure = 16387,
  kAreaFree = 0x8000,
  // Covers kAreaTable, kAreaCellGroup and kAreaCell: 8 + 64 + 4096 is 0x1048.
  kAreaRecurseMask = 0x1048,
};

// Single bits that can be set together in AreaRecord::flags.
enum AreaFlags : uint8_t {
  kAreaGroup = 0x80,
  kAreaRuleLike = 0x40,
  kAreaAlignedText = 0x20,
  kAreaMergedCell = 0x10,
  kAreaRuledLine = 0x08,
  kAreaReachesOutside = 0x02,
  kAreaInside = 0x01,
};

// In MergeAreas an undetermined area follows the direction of the other one; two undetermined or
// two opposed areas get their lines rebuilt.
enum WritingDirection : uint8_t {
  kDirectionHorizontal = 0,
  kDirectionVertical = 1,
  kDirectionUndetermined = 2,
};

// Extra box converted with an area when the tree is mapped to the page.
struct AreaBox {
  int16_t left, right, top, bottom;
  AreaBox* next;
};

// Components hang either on the area's own list or on its segments. AbsorbAreaIntoArea expects
// text lines in the child list of a block and other kinds in its sub list.
struct AreaRecord {
  int16_t mark;
  ComponentNode* firstComponent;
  ComponentNode* lastComponent;
  InnerRegion* cellRuns;
  LineSegment* firstSegment;
  LineSegment* lastSegment;
  AreaRecord* firstChild;
  AreaRecord* lastChild;
  AreaRecord* firstSub;
  AreaRecord* lastSub;
  // Child and sub lists use the same two links, so an area can be in only one of them at a time.
  AreaRecord* prev;
  AreaRecord* next;
  AreaRecord* parent;
  AreaRecord* cells;
  // Entry r belongs to row top + r and gives the inclusive column range there. Moving top without
  // shifting the arrays would misplace every row.
  int16_t* rowRight;
  int16_t* rowLeft;
  // Entry c belongs to column left + c and gives the inclusive row range there.
  int16_t* colTop;
  int16_t* colBottom;
  int16_t top, bottom, left, right;
  int16_t firstRow, lastRow, firstColumn, lastColumn;
  int16_t width, height;
  int16_t measuredCount;
  AreaBox* boxList;
  uint16_t kind;
  uint8_t flags;
  // Counts the area's own list only, so it is 0 after RefreshLineArea although the segments hold
  // components.
  int16_t componentCount;
  int16_t sequence;
  int16_t order;
  int16_t segmentCount;
  int16_t meanSize;
  // Reset to 0 when areas are merged or flattened.
  uint8_t stepFlags;
  uint8_t direction;
  uint8_t lineMark;
  int16_t skewOrBorders;
};

// Area and segment operations shared with the component stage.
AreaRecord* AppendSubArea(AreaRecord* area);
AreaRecord* AppendChildArea(AreaRecord* area);
void AppendAreaToList(AreaRecord** head, AreaRecord** tail, AreaRecord* area);
void UnlinkAreaFromList(AreaRecord** head, AreaRecord** tail, AreaRecord* area);
void UniteSegmentBoxes(const LineSegment* src, LineSegment* dst);
void UniteAreaBoxes(const AreaRecord* src, AreaRecord* dst);
void SetAreaBoxFromNode(const ComponentNode* node, AreaRecord* area);
void ExtendAreaBoxByNode(const ComponentNode* node, AreaRecord* area);
void RemoveComponentFromArea(ComponentNode* node, AreaRecord* area);
void RemoveSegmentFromArea(LineSegment* segment, AreaRecord* area);
int CountAreaList(const AreaRecord* first);
void SortAreasByTop(AreaRecord** areas, int n);
void SortAreaListByTop(AreaRecord** head, AreaRecord** tail);

// Envelopes.
void InitAreaEnvelope(const ComponentNode* node, AreaRecord* area);
void InitAreaEnvelopeFromNode(const ComponentNode* node, AreaRecord* area);
void MergeEnvelopes(const ComponentNode* first, AreaRecord* area);
void WidenEnvelopeArrays(int base, int16_t* minArr, int16_t* maxArr, int c0, int c1, int s, int e, int lo,
                         int hi);
void ExtendAreaEnvelopeByNode(const ComponentNode* node, AreaRecord* area);
void WidenEnvelopeByNode(const ComponentNode* node, AreaRecord* area);
void RebuildAreaEnvelope(AreaRecord* area);
void DropAreaEnvelope(AreaRecord* area);
// Call it before RebuildAreaEnvelope when the components have changed, as that function takes the
// edges as given.
void UpdateAreaBounds(AreaRecord* area);

// Component lists.
void AppendComponentToAreaWithBox(ComponentNode* node, AreaRecord* area);
// The area's component list becomes exactly these nodes, in this order.
void SetComponentChain(AreaRecord* area, const std::vector<ComponentNode*>& nodes);
void AppendComponentToArea(ComponentNode* node, AreaRecord* area);
void InsertComponentSorted(ComponentNode* node, AreaRecord* area);
void MoveChildNode(ComponentNode* node, ComponentNode* oldParent, ComponentNode* newParent);
void MoveChildToArea(ComponentNode* node, ComponentNode* parent, AreaRecord* area);
void MoveComponentBetweenAreas(ComponentNode* node, AreaRecord* from, AreaRecord* to);
void MoveChildToAreaWithEnvelope(ComponentNode* node, ComponentNode* parent, AreaRecord* area);

// Segment lists.
void FlattenSegmentsToSubArea(AreaRecord* area, AreaRecord* target);
void FlattenSegments(AreaRecord* area);
// For areas whose components are held by segments; it recomputes box and envelope and makes the
// area a text line.
void RefreshLineArea(AreaRecord* area);

}  // namespace orientocr::layout
