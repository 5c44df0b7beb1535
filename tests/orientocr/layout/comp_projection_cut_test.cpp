#include <gtest/gtest.h>

#include "canvas.h"
#include "contour_trace.h"
#include "projection_cut.h"

using namespace layouttest;

namespace {

// 100 dpi: L24 4, L6 16, L1 100. Drawn pages sit 2 pixels into the image.
class PieceTraceTest : public TracingFixture {};

TEST_F(PieceTraceTest, WalkFromBelowTheTopFindsTheWholePiece) {
  // A white piece whose top row lies right of the cut: started on the cut's
  // side, lower down, the walk still reaches its top.
  Canvas c(80, 60);
  c.Frame(5, 5, 70, 50, 2).Fill(30, 7, 31, 48);  // the cut column, already filled
  c.Fill(32, 7, 50, 20);                          // ink in the piece's upper left
  Load(c.Page());
  ComponentNode* page = LabelPage().page;
  ComponentNode* box = page->childHead;
  ASSERT_NE(box, nullptr);
  // Clear the traced marks of the piece (ink 1, white 0) as a split does.
  for (int y = 9; y <= 50; ++y)
    for (int x = 34; x <= 70; ++x) image[y][x] = static_cast<uint8_t>(image[y][x] & 1);
  InnerRegion* tail = box->memberTail;
  ASSERT_EQ(TraceInnerRegion(image, 34, 30, box, nullptr, edges), 1);  // x0 + 1 on a row below the top
  InnerRegion* r = tail ? tail->next : box->memberHead;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->top, 9);
  EXPECT_EQ(r->bottom, 50);
  EXPECT_EQ(r->left, 34);
  EXPECT_EQ(r->right, 70);
  ASSERT_NE(r->runStarts, nullptr);
  NormalizeRuns(r);
  EXPECT_EQ(r->runStarts[0][0], 1);
  EXPECT_EQ(r->runStarts[0][1], 53);  // the top row starts right of the ink
  EXPECT_EQ(r->runStarts[21][1], 34);
}

}  // namespace
