// Joining two areas that hold lines, by writing direction or by their
// components, and cutting an area along a rule or a border piece.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void MergeAreas(AreaRecord* dst, AreaRecord* src, AreaRecord* block);
void MergeAreasAndRebuild(AreaRecord* src, AreaRecord* dst, AreaRecord* block);
void MergeAreaEnvelopes(AreaRecord* dst, AreaRecord* src);
void CollectSegmentComponents(AreaRecord* area, AreaRecord* dst);
void MergeAreaByComponents(AreaRecord* src, AreaRecord* dst, AreaRecord* block);
void AbsorbAreaIntoArea(AreaRecord* src, AreaRecord* dst, AreaRecord* block);
// The line-keeping joins of MergeAreas.
void JoinAreasHorizontally(AreaRecord* dst, AreaRecord* src, AreaRecord* block);
void JoinAreasVertically(AreaRecord* dst, AreaRecord* src, AreaRecord* block);

int SplitAreaAtBorderPiece(const BorderPiece* piece, AreaRecord* area, AreaRecord* block);
int SplitAreaAtRule(ComponentNode* rule, AreaRecord* area, AreaRecord* block);
int SplitAreaRightOf(int x, AreaRecord* area, AreaRecord* block);
int SplitAreaBelow(int y, AreaRecord* area, AreaRecord* block);
int SplitAreaBelowProfile(int x0, int x1, const int16_t* topProfile, AreaRecord* area, AreaRecord* block);
int SplitAreaRightOfRuns(int y0, int y1, int16_t* const* runStarts, AreaRecord* area, AreaRecord* block);
int BorderPieceCrossesArea(const BorderPiece* piece, const AreaRecord* area);
void MoveSubNodeToAreaWithEnvelope(ComponentNode* node, ComponentNode* parent, AreaRecord* area);
void MoveSubNodeToArea(ComponentNode* node, ComponentNode* parent, AreaRecord* area);

}  // namespace orientocr::layout
