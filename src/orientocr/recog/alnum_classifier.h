// The alphanumeric classifier: nearest template in two orientations
// (unturned and half a turn).
#pragma once

#include <cstdint>

#include "contour_features.h"
#include "dictionary_tables.h"
#include "template_matching.h"

namespace orientocr {

struct AlnumDictionary {
  char name[32];
  int32_t classCount;
  const uint32_t* signatureMasks;
  const int16_t* mean;
  const int16_t (*projection)[64];
  const uint16_t* classCodes;
  const int16_t (*templates)[24];
  uint16_t candidateList[kAlnumClassCount];
  int32_t candidateCount;
  uint8_t candidateFlags[kAlnumClassCount];
  int16_t projected[24];
};

// Fills the module's descriptor with the shipped tables; answers 1.
int InitAlnumDictionary();
// The module's descriptor (tests point it at tables of their own).
AlnumDictionary* AlnumDictionaryDescriptor();

// Index 0: the features as they are; index 1: turned half a turn. A result
// without any candidate is the code of class 0 with distance -1.
void MatchAlnumCharacter(const ContourFeatures& features, uint16_t codes[2], int32_t distances[2]);

// The ambiguity byte of a class code (0 for a code not in the dictionary).
uint8_t AlnumAmbiguityByte(uint16_t code);

}  // namespace orientocr
