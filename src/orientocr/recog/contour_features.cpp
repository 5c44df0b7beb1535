#include "contour_features.h"

#include <cstddef>
#include <vector>

#include "checked_reads.h"

namespace orientocr {

namespace {

// Margins that bring a very flat or very tall box nearer to a square.
void ApplyAspectMargins(int width, int height, int* marginX, int* marginY) {
  *marginX = 0;
  *marginY = 0;
  const int ratio = height * 100 / width;
  if (ratio < 40) {
    *marginY = (2 * width - 5 * height) / 10;
  } else if (ratio > 250) {
    *marginX = (2 * height - 5 * width) / 10;
  }
}

inline int PixelAt(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

void ContourZoneLengths(int size, int lengths[7]) {
  static constexpr int kRemainderOrder[6] = {3, 4, 2, 5, 1, 6};
  const int positions = size + 1;
  for (int z = 0; z < 7; ++z) lengths[z] = positions / 7;
  for (int i = 0; i < positions % 7; ++i) ++lengths[kRemainderOrder[i]];
}

int ExtractAlnumFeatures(const uint8_t* rows, int bytesPerLine, int height, int left, int width,
                         ContourFeatures* features) {
  if (width <= 0 || height <= 0 || rows == nullptr || left < 0) return -1;
  // Rows are the box's own; its columns must lie inside them.
  layout::CheckImageRead("ExtractAlnumFeatures", left, 0, left + width - 1, height - 1, bytesPerLine, height);
  // The limit is on the box's own grid; the margins are white and are never
  // stored, so a flat or tall box costs no more memory than its pixels.
  if (int64_t{width + 2} * (height + 2) >= kAlnumGridLimit) return -1;
  int mx, my;
  ApplyAspectMargins(width, height, &mx, &my);
  const int w = width + 2 * mx, h = height + 2 * my;

  // The box's pixels with a white border: cell (1 + y, 1 + x) is pixel (y, x).
  const int stride = width + 2;
  std::vector<uint8_t> grid(static_cast<size_t>(stride) * (height + 2), 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + static_cast<ptrdiff_t>(y) * bytesPerLine;
    uint8_t* cell = &grid[static_cast<size_t>(1 + y) * stride + 1];
    for (int x = 0; x < width; ++x) {
      if (PixelAt(row, left + x)) cell[x] = 8;
    }
  }
  // Cell (y, x) of the enlarged grid, border included, is cell (y - my, x - mx)
  // of the box's grid; everything outside it is white. A zone of length 0 at
  // the far end reads one position past the last cell.
  CountContourFeatures(
      w, h,
      [&](int y, int x) {
        const int r = y - my, c = x - mx;
        if (r < 1 || r > height || c < 1 || c > width) return 0;
        return grid[static_cast<size_t>(r) * stride + c] != 0 ? 1 : 0;
      },
      features);
  return 0;
}

int ExtractAlnumComponentFeatures(const uint8_t* labelGrid, int gridRowLength, int gridRows,
                                  int gridRow, int gridColumn, int width, int height,
                                  const uint8_t labelTable[256], ContourFeatures* features) {
  if (labelGrid == nullptr || labelTable == nullptr || width <= 0 || height <= 0) return -1;
  if (gridRowLength <= 0 || gridRows <= 0) return -1;
  if (int64_t{width + 2} * (height + 2) >= kAlnumGridLimit) return -2;
  int mx, my;
  ApplyAspectMargins(width, height, &mx, &my);
  const int w = width + 2 * mx, h = height + 2 * my;
  // Grid cell (1 + my, 1 + mx) of the character grid is the box's top left.
  const int originRow = gridRow - 1 - my;
  const int originColumn = gridColumn - 1 - mx;
  CountContourFeatures(
      w, h,
      [&](int y, int x) {
        const int r = originRow + y, c = originColumn + x;
        if (r < 0 || r >= gridRows || c < 0 || c >= gridRowLength) return 0;
        const int inBox = r >= gridRow && r < gridRow + height && c >= gridColumn && c < gridColumn + width;
        if (!inBox) return 0;
        return labelTable[labelGrid[static_cast<size_t>(r) * gridRowLength + c]] != 0 ? 1 : 0;
      },
      features);
  return 0;
}

void RotateFeaturesQuarter(ContourFeatures* features) {
  ContourFeatures old = *features;
  for (int d = 0; d < 4; ++d) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        features->value[16 * d + 4 * r + c] = old.value[16 * ((d + 2) % 4) + 4 * c + (3 - r)];
      }
    }
  }
}

void RotateFeaturesHalf(ContourFeatures* features) {
  ContourFeatures old = *features;
  for (int d = 0; d < 4; ++d) {
    for (int j = 0; j < 16; ++j) features->value[16 * d + j] = old.value[16 * d + 15 - j];
  }
}

}  // namespace orientocr
