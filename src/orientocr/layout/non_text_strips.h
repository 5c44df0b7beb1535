// Blocks that are no text: dotted or dashed rules, long thin strokes,
// isolated specks and tall narrow strips leave the text blocks.
#pragma once

#include <cstdint>

#include "area_record.h"

namespace orientocr::layout {

void MarkRuleLikeStrips(AreaRecord* block);
void SetAsideSmallBlocks(AreaRecord* block, int16_t mode);
void AttachSmallArea(AreaRecord* area, AreaRecord* block, int mode);
int RegionTouchesBigBlock(const AreaRecord* region, const AreaRecord* block);
void SeparateVerticalStrips(AreaRecord* block);
int ClassifyVerticalStrip(AreaRecord** sorted, int count, int index, int16_t* leftList, int16_t* rightList);

}  // namespace orientocr::layout
