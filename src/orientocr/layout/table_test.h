// Table test on a block: are the white regions traced inside it the cells of
// a ruled grid, a small table of two or three cells, or is it a solid line.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

void DecideTableBlock(ComponentNode* block);
int CountTableGridLines(ComponentNode* block);
int OutlineFollowsMembers(ComponentNode* block);
int IsSmallTable(ComponentNode* block);
int ConfirmGridTable(ComponentNode* block);
void ClassifySolidLine(ComponentNode* block);
void MergeContainedMembers(ComponentNode* block);
void MergeInnerRegions(ComponentNode* block, InnerRegion* keeper, InnerRegion* absorbed);
void SnapshotInnerRegion(InnerRegion* snapshot, InnerRegion* member);
int MemberInkPercent(ComponentNode* block);
int MembersFormOneBlock(ComponentNode* block);
int HasOverlappingMembers(ComponentNode* block);
int SweepMembersDown(ComponentNode* block);
int SweepMembersRight(ComponentNode* block);
void ChordMidpoints(const int16_t* values, int lo, int hi, int16_t* out);
void ChordMidpointsOfRows(const ComponentNode* block, int lo, int hi, int16_t* out);

// Far starts counted by the latest sweep.
extern int16_t SweepFarStarts;

}  // namespace orientocr::layout
