// Areas grown around the large components of a region and their decision:
// figure, text in a figure, text or figure region, or ordinary text.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "component_node.h"

namespace orientocr::layout {

// Gap limits of the growth steps and the mark that a step narrowed the row gap.
extern int16_t LargeAreaRowGap;
extern int16_t LargeAreaColumnGap;
extern int16_t LargeAreaGapNarrowed;

enum NeighbourKind : int16_t { kNeighbourNone = 0, kNeighbourBlock = 1, kNeighbourCharacter = 2 };

void ClassifyLargeComponents(ComponentNode* region, AreaRecord* regionArea, ComponentNode** list,
                             ComponentNode** byLeft, int count);
void GrowLargeArea(ComponentNode* region, AreaRecord* regionArea, AreaRecord* area, ComponentNode** list,
                   ComponentNode** byLeft, int count);
int16_t LargeAreaDirection(AreaRecord* area, AreaRecord* regionArea, ComponentNode* region, ComponentNode** list,
                           ComponentNode** byLeft, int count);
void NearestNeighbourGaps(AreaRecord* area, ComponentNode* region, ComponentNode** list, int count,
                          int16_t* rowGap, int16_t* columnGap, int16_t* columnKind, int16_t* rowKind);
int GrowLargeAreaByBlocks(ComponentNode* region, AreaRecord* area);
int GrowLargeAreaByComponents(ComponentNode* region, AreaRecord* area, ComponentNode** list, ComponentNode** byLeft,
                              int count);
int ClassifyLargeComponent(AreaRecord* area, ComponentNode* region, AreaRecord* regionArea, ComponentNode** list,
                           ComponentNode** byLeft);

// Shape tests (no region needed).
int StackedComponents(const AreaRecord* area);
int MostlyTinyComponents(const AreaRecord* area);
int ComponentsOneSideH(const AreaRecord* envelope, const AreaRecord* area);
int ComponentsOneSideV(const AreaRecord* envelope, const AreaRecord* area);
int IsolatedInArea(const ComponentNode* node, const AreaRecord* area);

}  // namespace orientocr::layout
