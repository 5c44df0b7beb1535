// Arithmetic shared by both classifiers: projection, signature, distance.
#pragma once

#include <cstdint>

namespace orientocr {

// q[i] = sum features[j] * matrix[i][j] / 4096, summed in 64 bits and
// saturated to 16 bits.
void ProjectFeatures(const int16_t* features, const int16_t (*matrix)[64], int16_t query[24]);
// One bit per component 0..7 at 4i + level, level = (q - mean + 1600) / 800 in 0..3.
uint32_t MakeSignature(const int16_t query[24], const int16_t* mean);
int32_t CityBlockDistance(const int16_t query[24], const int16_t* templ);

}  // namespace orientocr
