// Text in figures and figure regions: figure pieces joined, text blocks
// pulled into text-in-figure areas, figures turned into text regions.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void MergeTextBlocks(AreaRecord* block, int16_t mode);
void MergeRegionsIntoBlocks(AreaRecord* block, int16_t mode);
void NestFigureText(AreaRecord* block);
void GroupFiguresWithRegions(AreaRecord* block);
void DissolveFigureTextNearLines(AreaRecord* block);
void FiguresToTextRegions(AreaRecord* block);

}  // namespace orientocr::layout
