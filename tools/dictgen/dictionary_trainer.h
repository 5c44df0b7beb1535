// Learning the tables from feature samples: the discriminant projection,
// the mean, the templates and the signature masks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dictgen {

struct Sample {
  int label;                      // training class (base class for alnum)
  std::array<int16_t, 64> features;
  bool validation;                // held out from the tables, used to check them
  int group;                      // font group (seeds the variant templates)
};

using Query = std::array<int16_t, 24>;

struct Projection {
  int16_t matrix[24][64];
  double eigenvalues[24];
};

// Discriminant projection 64 -> 24 scaled so that the median city-block
// distance of a training sample to its class median is targetDistance.
Projection LearnProjection(const std::vector<Sample>& samples, int classCount, double targetDistance);

Query ProjectSample(const Sample& s, const Projection& p);

// Per-component median of a set of queries.
Query MedianQuery(const std::vector<Query>& queries);

// Signature levels a query reaches, widened by tolerance on both sides.
void ReachedLevels(const Query& q, const int16_t mean[24], int tolerance, int lo[8], int hi[8]);
uint32_t MaskFromRanges(const int lo[8], const int hi[8]);

}  // namespace dictgen
