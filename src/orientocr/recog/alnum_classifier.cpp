/*
 * Finds the nearest template by city block distance for a character as it stands and turned by
 * half a turn. Classes whose signature mask shares a bit with the projected features' signature
 * drop out before distances are computed. Both runs write their projection and candidate list into
 * the one module descriptor, so calls must not overlap.
 */
#include "alnum_classifier.h"

#include <cstring>

namespace orientocr {

namespace {

AlnumDictionary g_alnum{};

void MatchOnce(AlnumDictionary& dic, const int16_t* features, uint16_t* code, int32_t* distance) {
  ProjectFeatures(features, dic.projection, dic.projected);
  const uint32_t signature = MakeSignature(dic.projected, dic.mean);
  dic.candidateCount = 0;
  for (int c = 0; c < dic.classCount; ++c) {
    const bool candidate = (dic.signatureMasks[c] & signature) == 0;
    dic.candidateFlags[c] = candidate ? 1 : 0;
    if (candidate) dic.candidateList[dic.candidateCount++] = static_cast<uint16_t>(c);
  }
  *code = dic.classCodes[0];
  *distance = -1;
  for (int i = 0; i < dic.candidateCount; ++i) {
    const int c = dic.candidateList[i];
    const int32_t d = CityBlockDistance(dic.projected, dic.templates[c]);
    // A distance of -1 means nothing measured yet; the strict comparison lets the lowest class
    // index win a tie.
    if (*distance < 0 || d < *distance) {
      *distance = d;
      *code = dic.classCodes[c];
    }
  }
}

}  // namespace

int InitAlnumDictionary() {
  std::memset(&g_alnum, 0, sizeof g_alnum);
  std::memcpy(g_alnum.name, kAlnumDictionaryName, sizeof g_alnum.name);
  g_alnum.classCount = kAlnumClassCount;
  g_alnum.signatureMasks = kAlnumSignatureMasks;
  g_alnum.mean = kAlnumMean;
  g_alnum.projection = kAlnumProjection;
  g_alnum.classCodes = kAlnumClassCodes;
  g_alnum.templates = kAlnumTemplates;
  return 1;
}

AlnumDictionary* AlnumDictionaryDescriptor() { return &g_alnum; }

void MatchAlnumCharacter(const ContourFeatures& features, uint16_t codes[2], int32_t distances[2]) {
  // A zero classCount marks a descriptor not yet filled, so tables installed beforehand with a
  // nonzero count stay in use.
  if (g_alnum.classCount == 0) InitAlnumDictionary();
  MatchOnce(g_alnum, features.value, &codes[0], &distances[0]);
  ContourFeatures turned = features;
  RotateFeaturesHalf(&turned);
  MatchOnce(g_alnum, turned.value, &codes[1], &distances[1]);
}

uint8_t AlnumAmbiguityByte(uint16_t code) {
  for (int c = 0; c < kAlnumClassCount; ++c) {
    if (kAlnumClassCodes[c] == code) return kAlnumAmbiguity[c];
  }
  return 0;
}

}  // namespace orientocr
