// Text blocks that are in truth drawings of a few straight strokes: boxes,
// corners, brackets, I-beams and split H shapes.
#pragma once

#include <cstdint>

#include "component_node.h"

namespace orientocr::layout {

// One thin vertical stroke or one flat horizontal bar; rows relative to the element.
struct StrokePiece {
  int16_t left, right, top, bottom;
};

void EraseThinStrokeRuns(ComponentNode* block);
int IsCornerFigure(const StrokePiece& bar, const StrokePiece& stroke);
int IsIBeamFigure(const StrokePiece& bar0, const StrokePiece& bar1, const StrokePiece& stroke);
int IsGateFigure(const StrokePiece& bar, const StrokePiece& s0, const StrokePiece& s1);
int IsBoxFigure(StrokePiece* bars, int nBars, StrokePiece* strokes, int nStrokes);
int IsSplitHFigure(const StrokePiece& bar, StrokePiece* strokes);
void MakeBoxCell(ComponentNode* block, ComponentNode* target);

}  // namespace orientocr::layout
