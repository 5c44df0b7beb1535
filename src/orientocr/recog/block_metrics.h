// Character size and pitch of a block, and the split of wide cells.
#pragma once

#include "segmenter.h"

namespace orientocr {

constexpr int kCellsSplit = 30801;
constexpr int kCellsSplitMany = 30802;

int EstimateBlockMetrics(CharacterBlock* block);
int EstimateBlockCharSize(CharacterBlock* block);
int EstimateBlockPitch(CharacterBlock* block);
int EstimateCharSize(CharacterBlock* block);
int PitchFromRegularCells(CharacterBlock* block);
int PitchFromGaps(CharacterBlock* block);
int PitchFromGapHistogram(CharacterBlock* block);
int SplitWideCells(CharacterBlock* block);
int SplitWideCell(CharacterBlock* block, CharacterCell* cell);
void SetBlockBoxFromCells(CharacterBlock* block);

}  // namespace orientocr
