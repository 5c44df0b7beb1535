/*
 * Reduces 64 features to a 24-component query and compares it with templates, coarsely through a
 * bit signature and finely through summed absolute differences.
 */
#include "template_matching.h"

namespace orientocr {

void ProjectFeatures(const int16_t* features, const int16_t (*matrix)[64], int16_t query[24]) {
  for (int i = 0; i < 24; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < 64; ++j) sum += int64_t{features[j]} * matrix[i][j];
    int64_t q = sum / 4096;
    if (q > 32767) q = 32767;
    if (q < -32768) q = -32768;
    query[i] = static_cast<int16_t>(q);
  }
}

uint32_t MakeSignature(const int16_t query[24], const int16_t* mean) {
  uint32_t signature = 0;
  for (int i = 0; i < 8; ++i) {
    // A component equal to its mean gets level 2; clamping keeps each component inside its own
    // four bits, so exactly eight bits are set.
    int a = (query[i] - mean[i] + 1600) / 800;
    if (a < 0) a = 0;
    if (a > 3) a = 3;
    signature |= 1u << (4 * i + a);
  }
  return signature;
}

int32_t CityBlockDistance(const int16_t query[24], const int16_t* templ) {
  int32_t d = 0;
  for (int i = 0; i < 24; ++i) {
    const int32_t diff = int32_t{query[i]} - templ[i];
    d += diff < 0 ? -diff : diff;
  }
  return d;
}

}  // namespace orientocr
