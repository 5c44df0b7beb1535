/*
 * Judges whether the characters of a line keep steady top and bottom edges inside their cells,
 * block by block. For each block the offsets of ink from the cell edges are measured, either from
 * the cell boxes or by scanning pixels, and scaled to fortieths of the cell height. Histogram
 * peaks of these offsets give a class for top and bottom, and the two classes make the block
 * regular, irregular or mixed. Decide runs these steps over the line, then MatchBodySizes compares
 * the other blocks with the body height of the regular ones to reach a line verdict.
 */
#include "line_alignment.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "checked_reads.h"
#include "smoothed_histogram.h"

namespace orientocr {
namespace {

constexpr double kStrongPeak = 2.0;
// In fortieths of the cell height: a peak below 5, an eighth of the height, counts as lying at the
// cell edge.
constexpr int kEdgePosition = 5;

bool IsOdd(int v) { return (v & 1) != 0; }

// An odd class means that the strongest peak lies at the cell edge, an even one that it lies
// further in or that no peak was found. Two even classes are regular, and an odd class beside a 1
// is irregular, while 3 with 3 or 1 with 2 is mixed. Values above 15 carry the 240 mark for a
// strong peak beyond the chosen one.
uint32_t VerdictOf(int a, int c) {
  if (a > 15 || c > 15) return kBlockIrregular;
  if (!IsOdd(a) && !IsOdd(c)) return kBlockRegular;
  if ((IsOdd(a) && c == 1) || (IsOdd(c) && a == 1)) return kBlockIrregular;
  return kBlockMixed;
}

int BodySize(const PitchBlock& b) { return b.bottomLine - b.topLine; }

// Gives the block neutral values, with the body filling the whole cell and full agreement.
void MarkNotMeasured(PitchBlock& block) {
  block.flags |= kBlockNotMeasured;
  block.topLine = block.cellTop;
  block.bottomLine = block.cellBottom;
  block.topClass = block.bottomClass = 0;
  block.topAgreement = block.bottomAgreement = 100;
}

void StoreTop(PitchBlock& block, const AlignmentClass& a) {
  block.topClass = static_cast<uint8_t>(a.cls);
  block.topAgreement = static_cast<uint8_t>(a.agreement);
  // Turns fortieths back into pixels: with H 60, cellTop 100 and position 10 the line is at 115.
  // StoreBottom measures upward from cellBottom in the same way.
  block.topLine = static_cast<int16_t>(block.H * a.position / 40 + block.cellTop);
}

void StoreBottom(PitchBlock& block, const AlignmentClass& a) {
  block.bottomClass = static_cast<uint8_t>(a.cls);
  block.bottomAgreement = static_cast<uint8_t>(a.agreement);
  block.bottomLine = static_cast<int16_t>(block.cellBottom - block.H * a.position / 40);
}

bool PixelInk(const PitchLine& line, int along, int across) {
  int x = line.vertical ? across : along;
  int y = line.vertical ? along : across;
  // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
  return (line.data[static_cast<size_t>(y) * line.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

// Extents of the page along and across the line.
int AlongLimit(const PitchLine& line) { return line.vertical ? line.rows : line.bytesPerLine * 8; }
int AcrossLimit(const PitchLine& line) { return line.vertical ? line.bytesPerLine * 8 : line.rows; }

bool ScanHasInk(const PitchLine& line, int across, int w0, int w1) {
  // Along and across become y and x on a vertical line, so the read check needs its coordinates
  // swapped as well.
  if (line.vertical) {
    layout::CheckImageRead("ScanHasInk", across, w0, across, w1, line.bytesPerLine, line.rows);
  } else {
    layout::CheckImageRead("ScanHasInk", w0, across, w1, across, line.bytesPerLine, line.rows);
  }
  for (int a = w0; a <= w1; ++a) {
    if (PixelInk(line, a, across)) return true;
  }
  return false;
}

// Distance + 1 of the first ink from `edge` within the window, walking by `step`.
// A cell's scan joins the next cell's levelled span but takes back only its
// own levelling shift, so on a sloped line it can start a line or more past
// the page's edge: a scan line outside the page holds no ink.
int ProfileValue(const PitchLine& line, int r, int j, int step, int shift, int limit, int w0, int w1) {
  // Windows are rounded to whole steps and may run past the page, so they are clipped before any
  // pixel is read.
  if (w0 < 0) w0 = 0;
  if (w1 >= AlongLimit(line)) w1 = AlongLimit(line) - 1;
  const int lines = AcrossLimit(line);
  int scan = r;
  while (j <= limit) {
    // Raised before the test, so a hit returns distance + 1 and 0 stays free to mean no ink. Ink
    // on the first scan line, 3 below the cell top, returns 4.
    ++j;
    const int across = scan - shift;
    if (across >= 0 && across < lines && ScanHasInk(line, across, w0, w1)) return j;
    scan += step;
  }
  return 0;
}

int64_t Decide(PitchLine& line, bool profiles) {
  int regular = 0, irregular = 0, mixed = 0, examined = 0;
  bool anyNotMeasured = false;
  PitchBlock* last = nullptr;
  for (int i = 0; i < line.blockCount; ++i) {
    PitchBlock& block = line.blocks[i];
    if (block.flags & kBlockSkipped) continue;
    ++examined;
    // The window width in bytes grows with the cell height: H = 60 gives 3 bytes, or 24 pixels.
    int r = profiles ? MeasureProfiles(line, block, block.H / 24 + 1) : MeasureCellOffsets(block);
    if (r < 0) return -1;
    if (r == 0) {
      anyNotMeasured = true;
      continue;
    }
    uint32_t flags = ClassifyBlockAlignment(block);
    block.flags = flags;
    // The verdict is added to the flags the block already has, so more than one verdict bit can be
    // set; regular is tested first.
    if (flags & kBlockRegular) ++regular;
    else if (flags & kBlockIrregular) ++irregular;
    else ++mixed;
    last = &block;
  }
  if (regular + irregular + mixed == 0) return 0x10000;
  // Added to the verdict to tell the caller that some blocks could not be measured.
  int64_t U = anyNotMeasured ? 0x200000 : 0;
  if (examined == 1) return 0x100000 + SingleBlockVerdict(*last);
  // Without a regular block there is no body height to compare with, so the line is settled here.
  if (regular == 0) return U + (irregular > 0 ? 0x20000 : 0x80000);
  // Mixed blocks count in the total only when cell offsets were used.
  int n = profiles ? regular + irregular : regular + irregular + mixed;
  int64_t match = MatchBodySizes(line, n);
  if (match < 0) return -1;
  return U + match;
}

}  // namespace

// Percentage of values within 1 of q; an empty set counts as full agreement.
int PercentNear(const int32_t* values, int count, int q) {
  if (count <= 0) return 100;
  int near = 0;
  for (int i = 0; i < count; ++i) {
    if (values[i] >= q - 1 && values[i] <= q + 1) ++near;
  }
  return 100 * near / count;
}

// Classes 1 and 3 have their strongest peak at the edge, 2 and 4 further in; 3 and 4 also have a
// strong peak on the other side. Peaks at 2 and 10 with heights 3.0 and 2.5 give class 3 with
// position 10, and the step for positions above 7 makes it 7.
int ClassifyAlignmentPeaks(const int32_t* P, const double* V, int k, int32_t* position) {
  if (k <= 0) return 0;
  int cls;
  if (k == 1) {
    *position = P[0];
    cls = P[0] < kEdgePosition ? 1 : 2;
  } else {
    int j = 0;
    for (int i = 1; i < k; ++i) {
      if (V[i] > V[j]) j = i;
    }
    *position = P[j];
    if (P[j] >= kEdgePosition) {
      cls = 2;
      for (int i = 0; i < j; ++i) {
        if (V[i] >= kStrongPeak && P[i] < kEdgePosition) cls = 4;
      }
    } else {
      cls = 1;
      // Runs from the far end, so the outermost strong peak replaces the edge peak as the
      // position.
      for (int i = k - 1; i > j; --i) {
        if (V[i] >= kStrongPeak && P[i] > 4) {
          cls = 3;
          *position = P[i];
          break;
        }
      }
    }
  }
  if (*position > 7) cls += 4;
  // A strong last peak beyond the chosen position means the offsets scatter. Adding 240 keeps the
  // class odd or even and still fits a byte.
  if (cls > 1 && *position < P[k - 1] && V[k - 1] >= kStrongPeak) cls += 240;
  return cls & 0xFF;
}

AlignmentClass FindAlignmentClass(const int32_t* values, int count, int H) {
  (void)H;
  AlignmentClass out{0, 0, 0};
  int built = BuildHistogram(values, count, 40, 2.0, 2.0, 40, 2.0);
  if (built < 0) return AlignmentClass{-1, 0, 0};
  int32_t positions[8];
  double heights[8];
  // FindMaxima works on the histogram just built, so the two calls must stay together. Only the
  // first three peaks are classified, and no peak gives class 0 at position 0.
  int k = built > 0 ? FindMaxima(positions, heights) : 0;
  if (k > 3) k = 3;
  out.cls = ClassifyAlignmentPeaks(positions, heights, k, &out.position);
  out.agreement = PercentNear(values, count, out.position);
  return out;
}

AlignmentClass ProfileAlignmentClass(const int32_t* values, int count, int H) {
  std::vector<int32_t> converted;
  for (int i = 0; i < count; ++i) {
    // Drops windows without ink and takes off the extra 1: a value of 16 with H = 60 gives 600 /
    // 60 = 10.
    if (values[i] > 0 && H > 0) converted.push_back((values[i] * 40 - 40) / H);
  }
  // With under four usable windows the ink is taken to lie at the edge, with full agreement.
  if (converted.size() < 4) return AlignmentClass{1, 0, 100};
  return FindAlignmentClass(converted.data(), static_cast<int>(converted.size()), H);
}

uint32_t ClassifyBlockAlignment(const PitchBlock& block) {
  return block.flags | VerdictOf(block.topClass, block.bottomClass);
}

uint32_t SingleBlockVerdict(PitchBlock& block) {
  // Stricter than the block verdict: two odd classes such as 3 and 3, mixed until now, become
  // irregular when no other block can settle the matter.
  if (IsOdd(block.topClass) && IsOdd(block.bottomClass)) block.flags |= kBlockIrregular;
  if (block.flags & kBlockIrregular) return 0x20000;
  if (block.flags & kBlockRegular) return 0x40000;
  return 0x80000;
}

// Takes the body height from the regular blocks, then marks other blocks regular if theirs agrees.
// n is the number of blocks that the final percentages refer to.
int64_t MatchBodySizes(PitchLine& line, int n) {
  std::vector<int> bodies;
  const PitchBlock* onlyRegular = nullptr;
  for (int i = 0; i < line.blockCount; ++i) {
    const PitchBlock& b = line.blocks[i];
    if ((b.flags & kBlockSkipped) || !(b.flags & kBlockRegular)) continue;
    bodies.push_back(BodySize(b));
    onlyRegular = &b;
  }
  if (bodies.empty()) return 0x80000;
  int d, t;
  if (bodies.size() == 1) {
    // One regular block is a reference only if its top line lies more than 7 fortieths into the
    // cell, which is what classes 6 and 8 mean.
    if (onlyRegular->topClass != 6 && onlyRegular->topClass != 8) return 0x20000;
    d = bodies[0];
    t = d / 10 > 1 ? d / 10 : 1;
  } else {
    double sum = 0, squares = 0;
    for (int v : bodies) {
      sum += v;
      squares += static_cast<double>(v) * v;
    }
    double m = sum / bodies.size();
    double variance = squares / bodies.size() - m * m;
    // Rounding can push the variance of equal heights slightly below zero.
    double sigma = variance > 0 ? std::sqrt(variance) : 0;
    int t0 = static_cast<int>(0.1 * m);
    int spread = static_cast<int>(1 + 3 * sigma);
    // The tolerance is three deviations plus 1, held between 10 and 20 percent of the mean.
    // Heights 38, 40 and 42 give a deviation of 1.63 and a spread of 5, so 35 to 45 matches.
    t = spread < 2 * t0 ? spread : 2 * t0;
    if (t < t0) t = t0;
    d = static_cast<int>(std::floor(m + 0.5));
  }
  int regular = static_cast<int>(bodies.size());
  int unmatched = 0;
  for (int i = 0; i < line.blockCount; ++i) {
    PitchBlock& b = line.blocks[i];
    if ((b.flags & kBlockSkipped) || !(b.flags & (kBlockIrregular | kBlockMixed))) continue;
    if (b.flags & kBlockRegular) continue;
    int body = BodySize(b);
    if (body >= d - t && body <= d + t && b.topAgreement >= 16 && b.bottomAgreement >= 16) {
      b.flags |= kBlockRegular;
      ++regular;
    } else if ((b.flags & kBlockShort) && b.topClass < 16 && b.bottomClass < 16) {
      // A short block that does not match is weak evidence, so it leaves the total instead of
      // counting against the line.
      --n;
    } else {
      ++unmatched;
    }
  }
  // With n = 10, eight regular blocks make the line regular; failing that, six unmatched ones make
  // it irregular, and anything between stays undecided.
  if (regular * 100 >= 80 * n) return 0x40000;
  if (unmatched * 100 > 50 * n) return 0x20000;
  return 0x80000;
}

// Returns 1 when measured, 0 with fewer than four usable cells and -1 when a histogram cannot be
// built.
int MeasureCellOffsets(PitchBlock& block) {
  std::vector<int32_t> tops, bottoms;
  int H = block.H;
  for (int i = 0; i < block.cellCount; ++i) {
    const PitchCell& c = block.cells[i];
    if (c.type != 2) continue;
    int top = c.acrossStart - block.cellTop;
    int bottom = block.cellBottom - c.acrossEnd;
    // An offset above half the cell height at either edge drops the cell from both lists.
    if (top * 100 > H * 50 || bottom * 100 > H * 50) continue;
    tops.push_back(top * 40 / H);
    bottoms.push_back(bottom * 40 / H);
  }
  if (tops.size() < 4) {
    MarkNotMeasured(block);
    return 0;
  }
  AlignmentClass top = FindAlignmentClass(tops.data(), static_cast<int>(tops.size()), H);
  if (top.cls < 0) return -1;
  StoreTop(block, top);
  AlignmentClass bottom = FindAlignmentClass(bottoms.data(), static_cast<int>(bottoms.size()), H);
  if (bottom.cls < 0) return -1;
  StoreBottom(block, bottom);
  return 1;
}

// Samples the block in windows s bytes long and records how far the ink lies from each cell edge.
// Return values match those of MeasureCellOffsets, but an unmeasured block gets only its flag and
// keeps its other fields.
int MeasureProfiles(const PitchLine& line, PitchBlock& block, int s) {
  if (s <= 0) s = 1;
  int n = ((block.alongEnd - block.alongStart) / 8 + 1) / s;
  if (n < 3) {
    block.flags |= kBlockNotMeasured;
    return 0;
  }
  // One slot more than n, because k runs up to and including n.
  std::vector<int32_t> tops(static_cast<size_t>(n) + 1, 0), bottoms(static_cast<size_t>(n) + 1, 0);
  int base = block.alongStart / 8 * 8;
  int windowLen = 8 * s;
  // Whole bytes only where the windows run along bytes; on a vertical line
  // they run along rows, and the block's last row may be the page's.
  int lastAlong = line.vertical ? block.alongEnd : block.alongEnd / 8 * 8 + 7;
  // Ink is searched for no deeper than 40 percent of the cell height from either edge.
  int limit = block.H * 100 / 250;
  int k = 0;
  bool visited = false;
  for (int i = 0; i < block.cellCount && k <= n; ++i) {
    const PitchCell& c = block.cells[i];
    if (c.type != 2) continue;
    while (k <= n && base + k * windowLen + windowLen - 1 < c.alongStart) ++k;
    int r0 = c.acrossStart;
    int r1 = c.acrossEnd;
    // A window that starts in this cell can run into the next, so the scan starts from the outer
    // edges of both.
    if (i + 1 < block.cellCount && block.cells[i + 1].type == 2) {
      const PitchCell& next = block.cells[i + 1];
      if (next.acrossStart < r0) r0 = next.acrossStart;
      if (next.acrossEnd > r1) r1 = next.acrossEnd;
    }
    while (k <= n && base + k * windowLen <= c.alongEnd) {
      int w0 = base + k * windowLen;
      int w1 = w0 + windowLen - 1;
      if (w1 > lastAlong) w1 = lastAlong;
      tops[k] = ProfileValue(line, r0, r0 - block.cellTop, 1, c.shift, limit, w0, w1);
      bottoms[k] = ProfileValue(line, r1, block.cellBottom - r1, -1, c.shift, limit, w0, w1);
      visited = true;
      // k never goes back, so a window shared by two cells is measured once, by the first.
      ++k;
    }
  }
  if (!visited) {
    block.flags |= kBlockNotMeasured;
    return 0;
  }
  AlignmentClass top = ProfileAlignmentClass(tops.data(), n + 1, block.H);
  if (top.cls < 0) return -1;
  StoreTop(block, top);
  AlignmentClass bottom = ProfileAlignmentClass(bottoms.data(), n + 1, block.H);
  if (bottom.cls < 0) return -1;
  StoreBottom(block, bottom);
  return 1;
}

int64_t DecideByCellOffsets(PitchLine& line) { return Decide(line, false); }
int64_t DecideByProfiles(PitchLine& line) { return Decide(line, true); }

}  // namespace orientocr
