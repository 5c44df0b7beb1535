// Ruled lines of a region and its text blocks: underlines taken into the
// block they belong to, multi-line blocks cut where a rule crosses them.
#pragma once

#include "area_record.h"

namespace orientocr::layout {

void AbsorbRulesIntoBlocks(AreaRecord* block);
int BlockBelowRule(const AreaRecord* b, const AreaRecord* rule, const AreaRecord* parent);
int BlockLeftOfRule(const AreaRecord* b, const AreaRecord* rule, const AreaRecord* parent);
void SplitBlocksAtRules(AreaRecord* block);
void SplitLineAreaAtHRule(AreaRecord* area, const AreaRecord* rule, AreaRecord* parent);
void SplitLineAreaAtVRule(AreaRecord* area, const AreaRecord* rule, AreaRecord* parent);

}  // namespace orientocr::layout
