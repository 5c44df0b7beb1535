// Kanji per-line voting: character boxes of each text line classified in
// the four orientations, kept only from lines that point clearly one way.
#pragma once

#include <cstdint>

#include "kanji_classifier.h"
#include "segmenter.h"
#include "text_lines.h"

namespace orientocr {

// Each array is indexed by orientation, in the order of the classifier's four results. Sums are
// comparable only within one voting path, since pitch boxes add margins to all four entries and
// scored characters to the winner alone.
struct OrientationTallies {
  int32_t margin[4];
  int32_t count[4];
  int32_t wins[4];
  int32_t confidence[4];
};

// The box starts as a copy of the text line's and can be replaced by the pitch analysis. A
// fixedPitch of 1 skips the cut decisions and changes the classifier mode.
struct LineVoteRecord {
  int32_t left, top, width, height;
  int32_t vertical;
  int32_t fixedPitch;
  OrientationTallies tallies;
};

// One classified cell, kept whole so that rival cuts can be compared after all their cells are
// read.
struct CharacterRecord {
  KanjiOrientationResult result[4];
  int16_t left, top, width, height;
};

// The four output arrays are overwritten, not added to.
int VoteLinesKanji(const OcrImageDescriptor* image, SegmenterContext* segmenter, SegmenterBuffer* work,
                   const TextLineRecord* lines, int lineCount, int32_t marginSum[4], int32_t count[4],
                   int32_t wins[4], int32_t confidenceSum[4], int maxLines, int budget, int pitchMode);
int VoteLineBySegmentation(const OcrImageDescriptor* image, SegmenterBuffer* work, SegmenterContext* segmenter,
                           LineVoteRecord& line, int per, int refills, int skip);
int VoteLineByPitchBoxes(const OcrImageDescriptor* image, LineVoteRecord& line, const struct PitchBox* boxes,
                         int n);
int ClassifyBlockKanji(const OcrImageDescriptor* image, CharacterBlock* block, int vertical, int fixedPitch,
                       OrientationTallies& out, int* budget);
bool IsLineDirectionClear(const LineVoteRecord& line);
int ScoreSingleCharacter(const CharacterRecord& record, OrientationTallies& out, int dpi);
int ChooseCutAlternative(int nA, const CharacterRecord* first, int nB, const CharacterRecord* second,
                         OrientationTallies& out, int dpi);
bool IsAmbiguousCharacter(const CharacterRecord& record);
// D must list the orientations by ascending distance.
int CharacterConfidence(const CharacterRecord& record, const int D[4], int small);
bool CheckCellShape(const CharacterCell& cell, int extent, int vertical);

}  // namespace orientocr
