// Pitch regularisation of a block's cells and the alternative cells that let
// the classifier try a group of pieces as one character.
#pragma once

#include "segmenter.h"

namespace orientocr {

constexpr int kNoInkLeftOfCut = 30601;
constexpr int kNoRoomPitchSplit = 710;
constexpr int kNoRoomAlternative = 720;

int RegularisePitch(CharacterBlock* block);
int AddAlternativeCells(CharacterBlock* block);
int SplitCellAtColumn(CharacterCell* cell, int column);
int SplitCellIntoPitches(int start, int length, CharacterCell* cell, int* k, int S);
void MergeWithNextCell(CharacterCell* cell);

}  // namespace orientocr
