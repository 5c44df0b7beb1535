// Alphanumeric path: cells of each text line classified unturned and turned
// half a turn; the difference of the two distances scores one orientation.
#pragma once

#include <cstdint>

#include "contour_features.h"
#include "segmenter.h"
#include "text_lines.h"

namespace orientocr {

constexpr int kAlnumPoolSlots = 32;
constexpr int16_t kCellClassified = 10;
constexpr int kMaxLabels = 64;
constexpr int kLabelGridLimit = 80000;

struct AlnumPoolRecord {
  uint8_t kind, looseBox, cls, pitchMark, gapMark;
  int16_t x, y, width, height;
  int16_t recog[2];  // recog[1] is the type word
  int16_t size;
  int16_t vertical;
};

// Normal records grow from slot 0 upwards, wide ones from the last slot down.
struct AlnumCandidatePool {
  AlnumPoolRecord slots[kAlnumPoolSlots];
  int normalEnd = 0;                // one past the newest normal record
  int wideStart = kAlnumPoolSlots;  // the newest wide record
  void Reset() {
    normalEnd = 0;
    wideStart = kAlnumPoolSlots;
  }
  bool AddNormal(const AlnumPoolRecord& r);
  bool AddWide(const AlnumPoolRecord& r);
};

using ScoreRoutine = void (*)(int32_t score, int direction);

struct AlnumLabel {
  int32_t root;  // -1 when merged into another
  int32_t left, right, top, bottom;
};

struct AlnumLineState {
  int vertical = 0;
  int scaleAlong = 100;
  int scaleAcross = 100;
  int immediate = 6;
  int maxChars = 99;
  int count = 0;
  int blockCount = 0;
  int wide = 0, tiny = 0, thinAcross = 0, slim = 0, narrow = 0, shortLimit = 0, longLimit = 0, tall = 0,
      fullAcross = 0;
  CharacterCell* middleCell = nullptr;
  int coverage = 0;
  AlnumCandidatePool* pool = nullptr;
  ScoreRoutine score = nullptr;
  const OcrImageDescriptor* image = nullptr;
  ContourFeatures features{};
  uint16_t codes[2] = {};
  int32_t distances[2] = {};
  // Labeller output: component boxes in sorted order and the grid.
  int componentCount = 0;
  AlnumLabel components[kMaxLabels];
  uint8_t labelOf[kMaxLabels + 1] = {};  // run label -> component index + 1
  uint8_t grid[kLabelGridLimit];
  int gridWidth = 0, gridHeight = 0;
};

void AddDirectionScore(int32_t score, int direction);
// The four accumulators of AddDirectionScore.
int32_t* DirectionAccumulators();

int VoteLinesAlnum(const OcrImageDescriptor* image, SegmenterContext* segmenter, SegmenterBuffer* work,
                   const TextLineRecord* lines, int lineCount, int32_t scoreSum[4], int32_t charCount[4],
                   int immediate, int maxChars, int maxLines, int secondPass);
int RecognizeLineAlnum(SegmenterBuffer* work, SegmenterContext* segmenter, const OcrImageDescriptor* image,
                       const LineBox& line, int vertical, int immediate, int maxChars, AlnumCandidatePool* pool,
                       ScoreRoutine score);
int RescanPooledCandidates(const OcrImageDescriptor* image, AlnumCandidatePool* pool, int limit,
                           ScoreRoutine score);
int LabelBlockComponents(AlnumLineState& state, int x, int y, int width, int height);
void InitAlnumLineState(AlnumLineState& state, const OcrImageDescriptor* image, int vertical);
void SetCharSize(AlnumLineState& state, int size);
int CellType(const AlnumLineState& state, int along);
int ShapeClass(const AlnumLineState& state, int along, int across);
int ClassifyCharacterAlnum(AlnumLineState& state);
bool IsAmbiguousAlnum(uint16_t code0, int a, uint16_t code1, int b);

}  // namespace orientocr
