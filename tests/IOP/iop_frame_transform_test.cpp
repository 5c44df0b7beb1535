// The frame transform stays the identity; the matrix helpers behind it.
#include <gtest/gtest.h>

#include "iop_cap_model.h"
#include "iop_frame_transform.h"

// Checks the identity of a new frame transform, the matrix helpers for points, products and
// inverses, and the table from image class to pixel type and depth. Points are passed as four x, y
// pairs in eight doubles. They multiply the matrix from the left, so in a product the first matrix
// acts first.
TEST(IopFrameTransform, IdentityKeepsFrames) {
  IopFrameTransform transform;
  EXPECT_TRUE(transform.IsIdentity());
  double points[8] = {10.5, 20.25, 100.0, 20.25, 100.0, 300.0, 10.5, 300.0};
  double out[8] = {};
  IopFrameTransform::TransformPoints(transform.Forward(), points, out);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(out[i], points[i]);
}

TEST(IopFrameTransform, MultiplyAndInvert) {
  // A translation in the third row, a scale on the diagonal.
  IopMatrix move = {{1, 0, 0}, {0, 1, 0}, {5, -7, 1}};
  IopMatrix scale = {{2, 0, 0}, {0, 4, 0}, {0, 0, 1}};
  IopMatrix both;
  IopFrameTransform::MultiplyMatrix(move, scale, both);
  double point[8] = {1, 1, 0, 0, 2, 3, -1, -1};
  double mapped[8];
  IopFrameTransform::TransformPoints(both, point, mapped);
  // The point (1, 1) is moved to (6, -6) and then scaled to (12, -24). Scaling first would give
  // (7, -3).
  EXPECT_DOUBLE_EQ(mapped[0], (1 + 5) * 2.0);
  EXPECT_DOUBLE_EQ(mapped[1], (1 - 7) * 4.0);

  IopMatrix inverse;
  ASSERT_TRUE(IopFrameTransform::InvertMatrix(both, inverse));
  double back[8];
  IopFrameTransform::TransformPoints(inverse, mapped, back);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(back[i], point[i], 1e-12);

  IopFrameTransform::MultiplyMatrix(both, inverse, both);  // out may be an input
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(both[r][c], r == c ? 1.0 : 0.0, 1e-12);

  // The second row is twice the first, so the determinant is 0 and no inverse exists.
  IopMatrix singular = {{1, 2, 0}, {2, 4, 0}, {0, 0, 1}};
  EXPECT_FALSE(IopFrameTransform::InvertMatrix(singular, inverse));
}

TEST(TranslateClassToCompBpp, Table) {
  struct Case {
    int imageClass;
    uint32_t result, pixelType, depth;
  } cases[] = {
      {0, 0, 0, 1}, {4, 0, 0, 1}, {1, 0, 1, 8}, {2, 0, 3, 8}, {3, 0, 2, 24},
      {5, IOP_ERR_CAP_UNSUPPORTED, 77, 77}, {-1, IOP_ERR_CAP_UNSUPPORTED, 77, 77},
  };
  for (const Case& c : cases) {
    // The 77 is a marker: a refused class must leave both outputs untouched.
    uint32_t pixelType = 77, depth = 77;
    EXPECT_EQ(IopCapModel::TranslateClassToCompBpp(c.imageClass, &pixelType, &depth), c.result);
    EXPECT_EQ(pixelType, c.pixelType) << c.imageClass;
    EXPECT_EQ(depth, c.depth) << c.imageClass;
  }
}
