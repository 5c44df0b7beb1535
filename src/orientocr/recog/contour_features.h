// Contour-direction features of one character box: the input of both
// classifiers.
#pragma once

#include <cstdint>

namespace orientocr {

// 64 values, direction-major: 16d + j is direction d (0 horizontal edge,
// 1 rising diagonal, 2 vertical edge, 3 falling diagonal) in zone j of a 4 x 4
// grid, row-major from the top left.
struct ContourFeatures {
  int16_t value[64];
};

// The grid limit of the alphanumeric side: (w + 2) x (h + 2) cells of the box,
// before the margins of a flat or tall box.
constexpr int kAlnumGridLimit = 70757;
constexpr int kKanjiWidthError = 40400;

// Features of a box of a 1-bit page; rows points at the box's first row.
// Answers 0, or -1 for an empty box or one too large for the grid.
int ExtractAlnumFeatures(const uint8_t* rows, int bytesPerLine, int height, int left, int width,
                         ContourFeatures* features);

// Features of the cells of a label grid whose label the table marks as ink.
// The box is at (gridRow, gridColumn) of a grid of gridRowLength columns and
// gridRows rows; cells outside the grid read as white.
int ExtractAlnumComponentFeatures(const uint8_t* labelGrid, int gridRowLength, int gridRows,
                                  int gridRow, int gridColumn, int width, int height,
                                  const uint8_t labelTable[256], ContourFeatures* features);

// Zone lengths of an axis of size s (s + 1 positions cut into 7 zones).
void ContourZoneLengths(int size, int lengths[7]);

// The character turned a quarter turn counterclockwise.
void RotateFeaturesQuarter(ContourFeatures* features);
// The character turned half a turn.
void RotateFeaturesHalf(ContourFeatures* features);

// The steps shared by every variant: the caller supplies the enlarged size and
// an ink test over the character grid with its one-cell white border.
template <typename InkAt>
void CountContourFeatures(int width, int height, InkAt inkAt, ContourFeatures* features);

}  // namespace orientocr

#include "contour_features_impl.h"
