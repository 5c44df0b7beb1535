// Template body of CountContourFeatures; included from contour_features.h.
#pragma once

#include <cmath>

namespace orientocr {
namespace detail {

// Direction of a 2 x 2 window by its code TL + 2 BL + 4 TR + 8 BR; -1 = none.
constexpr int8_t kWindowDirection[16] = {-1, -1, -1, 2, -1, 0, 1, 1, -1, 3, 0, 3, 2, 3, 1, -1};

inline int16_t Saturate16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// The floating-point root can miss by one for large n, so the loops step it to the exact floor:
// 7936 gives 89, as 89 * 89 = 7921 and 90 * 90 = 8100.
inline int IntegerSqrt(int64_t n) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return static_cast<int>(r);
}

}  // namespace detail

template <typename InkAt>
void CountContourFeatures(int width, int height, InkAt inkAt, ContourFeatures* features) {
  int colLength[7], rowLength[7];
  ContourZoneLengths(width, colLength);
  ContourZoneLengths(height, rowLength);
  int colStart[7], rowStart[7];
  for (int z = 0, c = 0, r = 0; z < 7; ++z) {
    colStart[z] = c;
    rowStart[z] = r;
    c += colLength[z];
    r += rowLength[z];
  }

  int16_t counts[4][7][7] = {};
  for (int zr = 0; zr < 7; ++zr) {
    // A zone of length 0 still scans one line. At width 3 the lengths are 0 0 1 1 1 1 0, so zone 6
    // starts at 4 and its window reads column 5; inkAt must therefore answer up to row height + 2
    // and column width + 2.
    const int yEnd = rowStart[zr] + (rowLength[zr] > 0 ? rowLength[zr] : 1);
    for (int zc = 0; zc < 7; ++zc) {
      const int xEnd = colStart[zc] + (colLength[zc] > 0 ? colLength[zc] : 1);
      for (int y = rowStart[zr]; y < yEnd; ++y) {
        for (int p = colStart[zc]; p < xEnd; ++p) {
          const int x = p + 1;
          const int code = inkAt(y, x - 1) + 2 * inkAt(y + 1, x - 1) + 4 * inkAt(y, x) + 8 * inkAt(y + 1, x);
          const int d = detail::kWindowDirection[code];
          if (d >= 0) counts[d][zr][zc] = static_cast<int16_t>(counts[d][zr][zc] + 1);
        }
      }
    }
  }

  // Edge counts grow with the side they run along, so each straight direction is divided by that
  // side and the diagonals use the geometric mean of both scales. A side above 3968 scales to 0.
  const int sx = 3968 / width;
  const int sy = 3968 / height;
  const int sd = detail::IntegerSqrt(int64_t{sx} * sy);
  const int scale[4] = {sx, sd, sy, sd};
  for (int d = 0; d < 4; ++d) {
    for (int or_ = 0; or_ < 4; ++or_) {
      for (int oc = 0; oc < 4; ++oc) {
        const int zr = 2 * or_, zc = 2 * oc;
        int sum = 0;
        // Zones weigh 1 2 1 each way around zones 0, 2, 4 and 6. A corner has only four of its
        // nine zones, and the sum is not raised to make up for it.
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int r = zr + dr, c = zc + dc;
            if (r < 0 || r > 6 || c < 0 || c > 6) continue;
            const int weight = (dr == 0 ? 2 : 1) * (dc == 0 ? 2 : 1);
            sum += weight * counts[d][r][c];
          }
        }
        const int16_t folded = detail::Saturate16(sum);
        features->value[16 * d + 4 * or_ + oc] = detail::Saturate16(int64_t{folded} * scale[d]);
      }
    }
  }
}

}  // namespace orientocr
