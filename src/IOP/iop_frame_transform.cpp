/*
 * Sets 3 x 3 matrices to the identity, multiplies and inverts them, and carries four points
 * through one. The static operations touch only their arguments. The object's own matrices are
 * written by the constructor and by ResetToIdentity, which leaves second_ as it is.
 */
#include "iop_frame_transform.h"

#include <cstring>

namespace {

void Identity(IopMatrix& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

}  // namespace

IopFrameTransform::IopFrameTransform() {
  Identity(forward_);
  Identity(second_);
}

void IopFrameTransform::ResetToIdentity() { Identity(forward_); }

bool IopFrameTransform::IsIdentity() const {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (forward_[r][c] != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

void IopFrameTransform::MultiplyMatrix(const IopMatrix& a, const IopMatrix& b, IopMatrix& out) {
  // Built in a temporary because out may be a or b, whose elements are read until the last sum.
  IopMatrix result;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += a[r][k] * b[k][c];
      result[r][c] = sum;
    }
  std::memcpy(out, result, sizeof result);
}

bool IopFrameTransform::InvertMatrix(const IopMatrix& m, IopMatrix& out) {
  double cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the next two rows and columns cyclically puts in the cofactor's sign: r 0, c 1
      // gives m[1][2] * m[2][0] - m[1][0] * m[2][2].
      int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
    }
  double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
  if (det == 0.0) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = cof[c][r] / det;
  return true;
}

void IopFrameTransform::TransformPoints(const IopMatrix& m, const double points[8],
                                        double out[8]) {
  for (int i = 0; i < 4; ++i) {
    // Both are read before either is written, so out may be points itself.
    double x = points[2 * i], y = points[2 * i + 1];
    out[2 * i] = x * m[0][0] + y * m[1][0] + m[2][0];
    out[2 * i + 1] = x * m[0][1] + y * m[1][1] + m[2][1];
  }
}
