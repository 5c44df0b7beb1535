// Alignment classes of a line: whether the character cells of its blocks sit
// between a common top line and bottom line.
#pragma once

#include <cstdint>

#include "pitch_records.h"

namespace orientocr {

struct AlignmentClass {
  int32_t cls;  // -1 on failure
  int32_t position;
  int32_t agreement;
};

int64_t DecideByCellOffsets(PitchLine& line);
int64_t DecideByProfiles(PitchLine& line);
int MeasureCellOffsets(PitchBlock& block);
int MeasureProfiles(const PitchLine& line, PitchBlock& block, int step);
AlignmentClass FindAlignmentClass(const int32_t* values, int count, int H);
AlignmentClass ProfileAlignmentClass(const int32_t* values, int count, int H);
int ClassifyAlignmentPeaks(const int32_t* positions, const double* heights, int k, int32_t* position);
uint32_t ClassifyBlockAlignment(const PitchBlock& block);
uint32_t SingleBlockVerdict(PitchBlock& block);
int64_t MatchBodySizes(PitchLine& line, int n);
int PercentNear(const int32_t* values, int count, int q);

}  // namespace orientocr
