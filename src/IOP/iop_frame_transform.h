// Affine mapping between preview frames and device frames: 3 x 3 matrices of
// doubles, points as row vectors (x, y, 1) multiplied from the left, so the
// translation sits in the third row. Nothing in the system moves it away from
// the identity; only the operations that the reset needs are here.
#pragma once

using IopMatrix = double[3][3];

class IopFrameTransform {
public:
  IopFrameTransform();

  void ResetToIdentity();
  bool IsIdentity() const;
  const IopMatrix& Forward() const { return forward_; }

  static void MultiplyMatrix(const IopMatrix& a, const IopMatrix& b, IopMatrix& out);
  // False (out unchanged) for a singular matrix.
  static bool InvertMatrix(const IopMatrix& m, IopMatrix& out);
  // Maps four points (x, y pairs) through m.
  static void TransformPoints(const IopMatrix& m, const double points[8], double out[8]);

private:
  IopMatrix forward_;
  IopMatrix second_;
};
