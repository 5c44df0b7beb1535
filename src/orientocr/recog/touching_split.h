// Cells made too tall by ink of the neighbouring lines: trimmed at blank
// rows next to a running estimate of the line, then re-cut and regrouped.
#pragma once

#include "segmenter.h"

namespace orientocr {

constexpr int kCellsChanged = 30700;
constexpr int kNoRoomRecutRow = 701;
constexpr int kNoRoomRecutPiece = 705;

int SplitTouching(CharacterBlock* block);
int RecutTrimmedCells(CharacterBlock* block);
int RecutCell(CharacterCell* cell, int* count, int vertical);

}  // namespace orientocr
