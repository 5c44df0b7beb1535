// Dense symmetric eigen-decomposition (cyclic Jacobi), enough for 64 x 64.
#pragma once

#include <vector>

namespace dictgen {

using Matrix = std::vector<std::vector<double>>;

Matrix ZeroMatrix(int n, int m);
Matrix Multiply(const Matrix& a, const Matrix& b);
Matrix Transpose(const Matrix& a);

// Eigenvalues in descending order; eigenvectors as the columns of vectors.
void SymmetricEigen(const Matrix& a, std::vector<double>* values, Matrix* vectors);

}  // namespace dictgen
