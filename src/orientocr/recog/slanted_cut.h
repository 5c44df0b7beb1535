// Cells joined by a bar (underline, overline, frame): the bars and the
// slant of the writing are found, and the cell is cut along the slant at the
// white columns between the bars.
#pragma once

#include "segmenter.h"

namespace orientocr {

constexpr int kNoRoomSlantedCut = 700;

struct BarSearch {
  int bottom;  // in: -1 do not search; out: thickness, 0 when none
  int top;
  int slant;
};

int FindBarsAndSlant(CharacterCell* cell, BarSearch* search);
// The projection along the slant of the rows between the bars, one bit
// per column of the cell (bit 7 of byte 0 = the cell's first column).
void ProjectAlongSlant(const OcrImageDescriptor& image, int x, int y, int w, int h, int bottomBar, int topBar,
                       int slant, uint8_t* row);
int CutCellAlongSlant(CharacterCell* cell, int slant, int bottomBar, int topBar, int* count);

}  // namespace orientocr
