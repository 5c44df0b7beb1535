/*
 * Provides the few dense matrix operations the projection training needs, on matrices held as
 * vectors of rows. The eigen solver works on its own copy of a symmetric matrix and rotates it
 * step by step until it is nearly diagonal. It collects the same rotations in a second matrix,
 * whose columns become the eigenvectors.
 */
#include "linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dictgen {

Matrix ZeroMatrix(int n, int m) { return Matrix(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(m), 0.0)); }

// The column count of a must equal the row count of b, and b needs at least one row because its
// width is read from the first.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  const size_t n = a.size(), k = b.size(), m = b[0].size();
  Matrix c = ZeroMatrix(static_cast<int>(n), static_cast<int>(m));
  for (size_t i = 0; i < n; ++i) {
    for (size_t t = 0; t < k; ++t) {
      const double v = a[i][t];
      for (size_t j = 0; j < m; ++j) c[i][j] += v * b[t][j];
    }
  }
  return c;
}

Matrix Transpose(const Matrix& a) {
  Matrix t = ZeroMatrix(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  }
  return t;
}

// Input must be symmetric, since the angles and the stopping test read the upper triangle alone.
// For the rows (2, 1) and (1, 2) one rotation leaves 1 and 3 on the diagonal, returned as 3, 1.
void SymmetricEigen(const Matrix& input, std::vector<double>* values, Matrix* vectors) {
  const int n = static_cast<int>(input.size());
  Matrix a = input;
  Matrix v = ZeroMatrix(n, n);
  for (int i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    }
    // The limit is absolute, on the sum of squares above the diagonal. The cap of 100 sweeps ends
    // the loop if it is not reached.
    if (off < 1e-22) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        // Such an entry is already zero in effect, and dividing by it below could overflow.
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // Takes the smaller root for the tangent, so a rotation never exceeds 45 degrees. Equal
        // diagonal entries give theta 0 and t = 1.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns p and q are rotated first and the rows after them; both passes together clear
        // a[p][q] and keep the matrix symmetric.
        for (int k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        // Only columns are rotated here, so column j of v stays paired with diagonal entry j of a.
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices and not values, so that each eigenvector can follow its eigenvalue into the
  // output.
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });
  values->assign(static_cast<size_t>(n), 0.0);
  *vectors = ZeroMatrix(n, n);
  for (int j = 0; j < n; ++j) {
    (*values)[j] = a[order[j]][order[j]];
    for (int i = 0; i < n; ++i) (*vectors)[i][j] = v[i][order[j]];
  }
}

}  // namespace dictgen
