// The kanji classifier: one character box matched against the kanji
// dictionary in the four quarter-turn orientations.
#pragma once

#include <cstdint>

#include "contour_features.h"
#include "dictionary_tables.h"
#include "direction_decision.h"

namespace orientocr {

struct KanjiDictionary {
  char name[32];
  int32_t version;
  int32_t baseClassCount;
  int32_t reserved;
  int32_t classCount;
  const uint32_t* signatureMasks;
  const int16_t* mean;
  const int16_t (*projection)[64];
  const uint16_t* classCodes;
  const int16_t (*templates)[24];
  int16_t* projectedQuery;
  const uint8_t* category;           // classes 2..225
  const uint8_t* extensionCategory;  // by code, for classes >= baseClassCount
};

// The module's dictionary header (tests point it at tables of their own).
KanjiDictionary* KanjiDictionaryHeader();
// Puts the shipped tables back into the header.
void ResetKanjiDictionary();

struct KanjiOrientationResult {
  int32_t bestDistance;
  int32_t margin;
  int32_t code;
  int32_t candidateCount;
};

struct KanjiBox {
  int16_t left;
  int16_t top;
  int16_t width;
  int16_t height;
};

constexpr int kKanjiMaxBoxSide = 266;
constexpr int kKanjiBufferClasses = 4970;
constexpr int kKanjiSkippedDistance = 0x7FFF;

enum KanjiError : int {
  KanjiBoxTooLarge = 40000,
  KanjiBoxTooSmall = 40001,
  KanjiBadMode = 40002,
  KanjiNoClasses = 40003,
  KanjiNoMemory = 40100,
  KanjiBadWidth = 40400,
};

int AllocKanjiClassifier();
int FreeKanjiClassifier();

int ClassifyCharacterKanji(const OcrImageDescriptor* image, const KanjiBox& box, int vertical, int mode,
                           KanjiOrientationResult results[4]);

// The steps, on the module's buffers, in the order the classifier runs them.
int ExtractKanjiFeatures(const uint8_t* rows, int bytesPerLine, int height, int left, int width);
void ProjectKanjiFeatures();
void MakeKanjiSignature();
void SelectKanjiCandidates(int mode);
int MatchKanjiCandidates(KanjiOrientationResult* result);
void RotateKanjiFeatures();

// The module's feature buffer and signature (null before AllocKanjiClassifier).
ContourFeatures* KanjiFeatureBuffer();
uint32_t KanjiSignature();

// Category table index of an extension class's code; -1 outside the table.
int KanjiExtensionCategoryIndex(uint16_t code);

}  // namespace orientocr
