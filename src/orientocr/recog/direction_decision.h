// The page handed to the recognizer, its result codes, the per-orientation
// tallies of both voting paths and the two rules that turn them into an angle.
#pragma once

#include <cstdint>

#include "orientocr_entry.h"

namespace orientocr {

// The page handed over by the library's callers.
using ::OcrImageDescriptor;

enum OcrResultCode : int {
  OcrDecided = 0,
  OcrLineExtractionFailed = 2,
  OcrSetupFailed = 3,
  OcrVotingError = 4,
  OcrUndecided = 5,
};

constexpr int OcrAngleUndecided = 999;

// Index k = the page turned k quarter turns counterclockwise.
struct DirectionVotes {
  int32_t count[4];
  int32_t marginSum[4];
  int32_t wins[4];
  int32_t confidenceSum[4];
};

struct AlnumScores {
  int32_t scoreSum[4];
  int32_t charCount[4];
};

int CheckImageDescriptor(const OcrImageDescriptor* image);

// Exchange sort of order[0..3] by value[order[i]], descending; ties keep the
// lower position first.
void SortOrientationsDescending(int order[4], const int64_t value[4]);

int DecideDirectionKanji(const DirectionVotes& votes, int* angle);
int DecideDirectionAlnum(const AlnumScores& scores, int* angle);

}  // namespace orientocr
