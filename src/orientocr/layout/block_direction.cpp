// Writing direction of a block from the page image: row and column
// projections sampled at every second row and pixel, compared by their
// spread and by the lengths of their ink runs.
#include "block_direction.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "layout_types.h"

namespace orientocr::layout {

namespace {

// Also limits the sampled window: of a larger block about the middle 1024 pixels are read. At
// every second pixel that is at most 512 entries per projection, well inside the tables.
constexpr int kTable = 1024;

struct WorkTables {
  std::array<int16_t, kTable> rows;
  std::array<int16_t, kTable> cols;
  std::array<int16_t, kTable> rowRuns;
  std::array<int16_t, kTable> colRuns;
};

// Sampled ink pixels of a byte (bits 7, 5, 3, 1).
constexpr std::array<uint8_t, 256> MakeSampleCounts() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    for (int m = 0x80; m; m >>= 2) n += (b & m) ? 1 : 0;
    t[static_cast<size_t>(b)] = static_cast<uint8_t>(n);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kSampleCounts = MakeSampleCounts();

// Lengths of the runs of non-zero entries longer than 10 samples.
int CollectRuns(const int16_t* proj, int n, int16_t* out) {
  int count = 0, len = 0;
  // One step past the end closes a run that reaches the last entry.
  for (int i = 0; i <= n; ++i) {
    if (i < n && proj[i] != 0) {
      ++len;
      continue;
    }
    if (len > 10 && count < kTable) out[count++] = static_cast<int16_t>(len);
    len = 0;
  }
  return count;
}

// Twice the (q + 1)-th largest run, q = count / 4; 2r without runs.
int RunSize(int16_t* runs, int count, int r) {
  if (count == 0) return 2 * r;
  // A partial bubble sort in place: each pass brings the next largest run forward, so just the q +
  // 1 largest get ordered. Nine runs give q = 2 and the third largest, which keeps one or two
  // overlong runs from setting the size. Doubling turns samples back into pixels.
  const int q = count / 4;
  for (int pass = 0; pass <= q; ++pass) {
    for (int i = count - 1; i > pass; --i) {
      if (runs[i] > runs[i - 1]) std::swap(runs[i], runs[i - 1]);
    }
  }
  return 2 * runs[q];
}

// Text lines alternate ink and gaps across their direction, so the projection with the larger
// spread tells the direction and its ink runs tell the pitch. Both outputs are written only when
// the answer is 0.
int Estimate(WorkTables& t, const LayoutImageRecord* image, int32_t x, int32_t y, int32_t w, int32_t h,
             int32_t* direction, int32_t* pitch, int fallbackHorizontal, int fallbackVertical) {
  // The 64-bit sums keep a huge position plus size from wrapping round and passing the test.
  if (!image || !image->data || w <= 0 || h <= 0 || x < 0 || y < 0 ||
      int64_t{x} + w > int64_t{image->bytesPerLine} * 8 || int64_t{y} + h > image->height)
    return 1;
  int firstByte, lastByte;
  if (w <= kTable) {
    // The byte holding x is left out even when x is a multiple of 8: x = 16 and w = 80 give bytes
    // 3 to 11, so n = 36.
    firstByte = x / 8 + 1;
    lastByte = (x + w - 1) / 8;
  } else {
    const int e = (w - kTable) / 2;
    firstByte = (x + e) / 8 + 1;
    lastByte = (x + w - e - 1) / 8;
  }
  int firstRow, lastRow;
  if (h <= kTable) {
    firstRow = y;
    lastRow = y + h - 1;
  } else {
    // A height of 1100 gives e = 39 and the rows y + 39 to y + 1060.
    const int e = (h - kTable) / 2 + 1;
    firstRow = y + e;
    lastRow = y + h - 1 - e;
  }
  const int n = 4 * (lastByte - firstByte + 1);
  const int halfRows = (lastRow - firstRow + 1) / 2;
  if (n < 5 || n > 1023 || halfRows < 5 || halfRows > 1023) return 1;
  // The loop below visits this many rows, rounded up: 11 rows give halfRows 5 but r = 6.
  const int r = (lastRow - firstRow + 2) / 2;
  std::fill(t.rows.begin(), t.rows.end(), int16_t{0});
  std::fill(t.cols.begin(), t.cols.end(), int16_t{0});
  int ri = 0;
  for (int row = firstRow; row <= lastRow; row += 2, ++ri) {
    const uint8_t* p = image->data + static_cast<int64_t>(row) * image->bytesPerLine;
    int sum = 0;
    for (int b = firstByte; b <= lastByte; ++b) {
      const uint8_t v = p[b];
      sum += kSampleCounts[v];
      const int base = 4 * (b - firstByte);
      for (int k = 0; k < 4; ++k) {
        // The mask picks the same bits 7, 5, 3 and 1 that the table counts, so both projections
        // add up the same samples.
        if (v & (0x80 >> (2 * k))) ++t.cols[static_cast<size_t>(base + k)];
      }
    }
    t.rows[static_cast<size_t>(ri)] = static_cast<int16_t>(sum);
  }
  int64_t sum = 0, sq = 0;
  for (int i = 0; i < r; ++i) {
    sum += t.rows[static_cast<size_t>(i)];
    sq += int64_t{t.rows[static_cast<size_t>(i)]} * t.rows[static_cast<size_t>(i)];
  }
  const int64_t mr = sum / r;
  // Leaving here also keeps the mean from being a zero divisor below.
  if (mr < 2) return 3;
  // Variance over mean makes projections of different density comparable. The factor 110 against
  // 100 for the columns tips near ties towards horizontal.
  const int64_t v = (sq / r - mr * mr) * 110 / mr;
  sum = 0;
  sq = 0;
  for (int i = 0; i < n; ++i) {
    sum += t.cols[static_cast<size_t>(i)];
    sq += int64_t{t.cols[static_cast<size_t>(i)]} * t.cols[static_cast<size_t>(i)];
  }
  const int64_t mc = sum / n;
  if (mc < 2) return 4;
  const int64_t u = (sq / n - mc * mc) * 100 / mc;
  const int j = CollectRuns(t.cols.data(), n, t.colRuns.data());
  const int l = CollectRuns(t.rows.data(), r, t.rowRuns.data());
  const int rc = RunSize(t.colRuns.data(), j, r);
  const int rr = RunSize(t.rowRuns.data(), l, r);
  auto fallback = [&](int memberChoice) { return j * l >= 3 ? memberChoice : (j <= l ? 1 : 0); };
  if (u < v) {
    // The spread is believed only if the block is at least two line sizes long; a shorter one goes
    // to the fallback. If that turns the direction to vertical, the whole width serves as pitch.
    if (w >= 2 * rr) {
      *direction = 0;
      *pitch = rr;
      return 0;
    }
    *direction = fallback(fallbackHorizontal);
    *pitch = *direction == 0 ? rr : w;
    return 0;
  }
  if (h >= 2 * rc) {
    *direction = 1;
    *pitch = rc;
    return 0;
  }
  *direction = fallback(fallbackVertical);
  *pitch = *direction == 1 ? rc : h;
  return 0;
}

// Scratch tables, one set for each entry point. Estimate refills what it reads, so nothing carries
// over between calls, but two calls of the same entry point must not overlap in time.
WorkTables WritingTables;
WorkTables PitchTables;

}  // namespace

// With enough runs, a block too short for its direction is called vertical, whichever projection
// won.
int EstimateBlockWritingDirection(const LayoutImageRecord* image, int32_t left, int32_t top, int32_t width,
                                  int32_t height, int32_t* direction, int32_t* pitch) {
  return Estimate(WritingTables, image, left, top, width, height, direction, pitch, 1, 1);
}

// Here the fallback is the opposite of the direction that the spreads pointed to.
int EstimateBlockDirectionAndPitch(const LayoutImageRecord* image, int32_t left, int32_t top, int32_t width,
                                   int32_t height, int32_t* direction, int32_t* pitch) {
  return Estimate(PitchTables, image, left, top, width, height, direction, pitch, 1, 0);
}

// Handles the child lines of the area, then descends into its sub areas. A line that already has a
// direction keeps it, except for tall lines in tables, which are measured again.
void EstimateWritingDirections(const LayoutImageRecord* image, AreaRecord* area, int16_t mode) {
  const int dpi = image ? image->dpi : 0;
  for (AreaRecord* line = area->firstChild; line; line = line->next) {
    const AreaRecord* parent = line->parent ? line->parent : area;
    int32_t dir = 0, pitch = 0;
    if (line->direction == kDirectionHorizontal || line->direction == kDirectionVertical) {
      // 15 points at 72 to the inch: 300 dpi gives 62 pixels. A failed measurement in this branch
      // ends as direction 0, not as undetermined.
      if (parent->kind == kAreaTable && line->height >= dpi * 15 / 72) {
        const int code = EstimateBlockWritingDirection(image, line->left, line->top, line->width, line->height, &dir,
                                                       &pitch);
        line->direction = static_cast<uint8_t>(code == 0 ? dir : 0);
      }
    } else if (mode == kWritingHorizontal) {
      line->direction = kDirectionHorizontal;
    } else if (mode == kWritingVertical) {
      line->direction = kDirectionVertical;
    } else {
      const int code =
          EstimateBlockWritingDirection(image, line->left, line->top, line->width, line->height, &dir, &pitch);
      line->direction = static_cast<uint8_t>(code == 0 ? dir : kDirectionUndetermined);
    }
  }
  for (AreaRecord* sub = area->firstSub; sub; sub = sub->next) EstimateWritingDirections(image, sub, mode);
}

}  // namespace orientocr::layout
