/*
 * Turns labelled 64-value feature samples into the numbers a dictionary is built from. A
 * discriminant projection is learned first, because samples must pass through its matrix to become
 * 24-value queries. Medians over such queries then give representative points, and the first eight
 * components of a query are cut into four levels each. The levels reached are gathered in ranges,
 * which finally become a 32-bit mask of levels a class does not reach.
 */
#include "dictionary_trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "template_matching.h"
#include "linear_algebra.h"

namespace dictgen {

// Uses the recognizer's own projection routine, so training queries get the same arithmetic and
// rounding as those computed at recognition time.
Query ProjectSample(const Sample& s, const Projection& p) {
  Query q;
  orientocr::ProjectFeatures(s.features.data(), p.matrix, q.data());
  return q;
}

// Takes the median of each component separately, so the result need not equal any one of the
// queries. For an even count it is the upper middle value: 1, 2, 3, 4 gives 3. An empty set gives
// all zeros.
Query MedianQuery(const std::vector<Query>& queries) {
  Query m{};
  if (queries.empty()) return m;
  std::vector<int> v(queries.size());
  for (int i = 0; i < 24; ++i) {
    // The selection below reorders v, so it is refilled for each component.
    for (size_t k = 0; k < queries.size(); ++k) v[k] = queries[k][i];
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    m[i] = static_cast<int16_t>(v[v.size() / 2]);
  }
  return m;
}

// Levels are 800 wide and the outer two are open-ended: 799 gives 0, 800 gives 1, and everything
// from 2400 up gives 3.
static int Level(int value) {
  int a = value / 800;
  if (a < 0) a = 0;
  if (a > 3) a = 3;
  return a;
}

// Widens lo and hi and never narrows them, so one pair can collect many queries of a class. The
// caller must set both before the first call.
void ReachedLevels(const Query& q, const int16_t mean[24], int tolerance, int lo[8], int hi[8]) {
  for (int i = 0; i < 8; ++i) {
    // The offset puts the mean on the border between levels 1 and 2. A component equal to its mean
    // with tolerance 300 spans 1300 to 1900 and so reaches both levels.
    const int centre = q[i] - mean[i] + 1600;
    lo[i] = std::min(lo[i], Level(centre - tolerance));
    hi[i] = std::max(hi[i], Level(centre + tolerance));
  }
}

// Component i owns bits 4i to 4i+3, and a set bit marks a level outside its range. A range of 1 to
// 2 in component 0 sets bits 0 and 3, which is 0x9. If lo is 3 and hi is 0, as for a range nothing
// was added to, all four bits are set.
uint32_t MaskFromRanges(const int lo[8], const int hi[8]) {
  uint32_t mask = 0;
  for (int i = 0; i < 8; ++i) {
    for (int a = 0; a < 4; ++a) {
      if (a < lo[i] || a > hi[i]) mask |= 1u << (4 * i + a);
    }
  }
  return mask;
}

// Finds directions that separate class means while samples of one class stay close together.
// Validation samples are skipped in every pass. Labels must lie in 0 to classCount - 1, and at
// least one training sample is needed for the means and the scale.
Projection LearnProjection(const std::vector<Sample>& samples, int classCount, double targetDistance) {
  const int n = 64;
  std::vector<std::vector<double>> classMean(static_cast<size_t>(classCount), std::vector<double>(n, 0.0));
  std::vector<int> classSize(static_cast<size_t>(classCount), 0);
  std::vector<double> globalMean(n, 0.0);
  int total = 0;
  for (const Sample& s : samples) {
    if (s.validation) continue;
    for (int j = 0; j < n; ++j) classMean[s.label][j] += s.features[j];
    ++classSize[s.label];
  }
  int presentClasses = 0;
  for (int c = 0; c < classCount; ++c) {
    if (classSize[c] == 0) continue;
    ++presentClasses;
    for (int j = 0; j < n; ++j) {
      classMean[c][j] /= classSize[c];
      // Sums class means and not samples, so a class with many samples pulls the global mean no
      // more than a class with few.
      globalMean[j] += classMean[c][j];
    }
    total += classSize[c];
  }
  for (int j = 0; j < n; ++j) globalMean[j] /= presentClasses;

  Matrix sw = ZeroMatrix(n, n), sb = ZeroMatrix(n, n);
  for (const Sample& s : samples) {
    if (s.validation) continue;
    double d[64];
    for (int j = 0; j < n; ++j) d[j] = s.features[j] - classMean[s.label][j];
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) sw[i][j] += d[i] * d[j];
    }
  }
  for (int c = 0; c < classCount; ++c) {
    if (classSize[c] == 0) continue;
    double d[64];
    for (int j = 0; j < n; ++j) d[j] = classMean[c][j] - globalMean[j];
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) sb[i][j] += d[i] * d[j];
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // The within-class scatter is averaged over samples, the between-class scatter over classes
      // that have samples.
      sw[i][j] /= total;
      sb[i][j] /= presentClasses;
    }
  }

  // Whitening of the within-class scatter, regularised so that directions
  // with almost no variation (never-used zones) do not dominate.
  std::vector<double> wValues;
  Matrix wVectors;
  SymmetricEigen(sw, &wValues, &wVectors);
  double meanValue = 0.0;
  for (double v : wValues) meanValue += v;
  meanValue /= n;
  Matrix whiten = ZeroMatrix(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      // Adding 2% of the mean eigenvalue bounds the gain of a flat direction, and the clamp
      // removes tiny negative eigenvalues left by rounding before the root is taken.
      for (int k = 0; k < n; ++k) sum += wVectors[i][k] * wVectors[j][k] / std::sqrt(std::max(wValues[k], 0.0) + 0.02 * meanValue);
      whiten[i][j] = sum;
    }
  }
  // The whitening matrix is symmetric, so using it on both sides keeps the product symmetric, as
  // the eigen solver requires.
  const Matrix between = Multiply(Multiply(whiten, sb), whiten);
  std::vector<double> bValues;
  Matrix bVectors;
  SymmetricEigen(between, &bValues, &bVectors);

  // Rows of the projection: top 24 discriminant directions, sign fixed so
  // that the largest coefficient is positive.
  Matrix w = ZeroMatrix(24, n);
  for (int r = 0; r < 24; ++r) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      // The solver returns eigenvectors as columns in descending order, so columns 0 to 23 are the
      // strongest. Multiplying by the whitening matrix lets each row act directly on raw features.
      for (int k = 0; k < n; ++k) sum += bVectors[k][r] * whiten[k][j];
      w[r][j] = sum;
    }
    int biggest = 0;
    for (int j = 1; j < n; ++j) {
      if (std::fabs(w[r][j]) > std::fabs(w[r][biggest])) biggest = j;
    }
    if (w[r][biggest] < 0) {
      for (int j = 0; j < n; ++j) w[r][j] = -w[r][j];
    }
  }

  // Scale: median distance of a sample to its class mean in the unscaled space.
  std::vector<double> distances;
  for (const Sample& s : samples) {
    if (s.validation) continue;
    double d = 0.0;
    for (int r = 0; r < 24; ++r) {
      double a = 0.0;
      for (int j = 0; j < n; ++j) a += w[r][j] * (s.features[j] - classMean[s.label][j]);
      d += std::fabs(a);
    }
    distances.push_back(d);
  }
  std::nth_element(distances.begin(), distances.begin() + static_cast<ptrdiff_t>(distances.size() / 2), distances.end());
  // The distance is the sum of absolute differences over the 24 rows, measured to the class mean.
  // With a target of 2000 and a median of 500 all rows are multiplied by 4.
  const double scale = targetDistance / distances[distances.size() / 2];

  Projection p{};
  double largest = 0.0;
  for (int r = 0; r < 24; ++r) {
    for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(w[r][j] * scale * 4096.0));
  }
  // Coefficients are stored in units of 1/4096, so 1.5 becomes 6144 and the limit is just under 8.
  // The test comes before the narrowing cast, which would otherwise change the value silently.
  if (largest > 32767.0) throw std::runtime_error("projection coefficients exceed 16 bits");
  for (int r = 0; r < 24; ++r) {
    p.eigenvalues[r] = bValues[r];
    for (int j = 0; j < n; ++j) p.matrix[r][j] = static_cast<int16_t>(std::lround(w[r][j] * scale * 4096.0));
  }
  std::fprintf(stderr, "projection: largest coefficient %.0f, eigenvalues %.1f .. %.1f\n", largest, bValues[0], bValues[23]);
  return p;
}

}  // namespace dictgen
