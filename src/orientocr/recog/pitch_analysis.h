// Line pitch analysis: whether the cells of a line sit at a fixed pitch
// between a common top and bottom line, and the cell boxes when they do.
#pragma once

#include <cstdint>

#include "direction_decision.h"
#include "line_bands.h"
#include "pitch_records.h"

namespace orientocr {

struct PitchBox {
  int32_t left, top, width, height;
};

constexpr int32_t kPitchInputRejected = static_cast<int32_t>(0x80000000u);

int32_t AnalyzeLinePitch(const OcrImageDescriptor* image, LineBox* box, int vertical, PitchBox* boxes, int* count);
int32_t AnalyzeLinePitchCore(const OcrImageDescriptor* image, LineBox* box, int vertical);
int CheckPitchAnalysisInput(const OcrImageDescriptor* image, const LineBox* box);
int32_t PitchResultCode(uint32_t lineFlags);

}  // namespace orientocr
