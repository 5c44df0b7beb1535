/*
 * Estimates how many bands a text line should be cut into and how steeply it drifts.
 * EstimateLineBands maps horizontal and vertical boxes onto the same along/across geometry, and
 * ProbeWindows places two windows on either side of the middle. ProbeShift records which scan
 * lines have ink in each window and compares the two bit patterns. Its drift figure sets the band
 * length and the slope, with a closer pair of windows tried when the ink runs lie close together.
 * The caller supplies the scratch memory, sized by BandEstimatorScratchSize.
 */
#include "line_bands.h"

#include <bit>
#include <cstring>

namespace orientocr {
namespace {

// u is the unit for window and probe sizes, 80 pixels at 400 dpi. M is the band length used when
// no drift could be measured.
struct Estimator {
  const OcrImageDescriptor* image;
  int vertical;
  int u;
  int M;
  uint8_t* scratch;
  int scratchSize;
  // Line geometry with along/across exchanged for vertical lines.
  int along0, alongLen, across0, acrossLen;
};

// code is 0 for a usable figure, 1 for too little ink, 2 for ink runs so close that the caller
// retries, and 11 for no room to sample; total stays 0 for 1 and 11. direction is 1 when the p2
// pattern sits at larger offsets than the p1 pattern.
struct ProbeResult {
  int code;
  int total;
  int direction;
  int p1, p2;
};

// Ink in the window [start, start + len) along the line on one scan line
// across it. Horizontal: whole bytes of a row; vertical: pixels of a column.
bool WindowHasInk(const Estimator& e, int across, int start, int len) {
  const OcrImageDescriptor& im = *e.image;
  int end = start + len - 1;
  if (start < 0) start = 0;
  if (!e.vertical) {
    if (across < 0 || across >= im.height) return false;
    if (end >= im.width) end = im.width - 1;
    if (end < start) return false;
    const uint8_t* row = im.data + static_cast<size_t>(across) * im.bytesPerLine;
    // Whole bytes are tested, so ink up to seven pixels outside the window can count.
    for (int b = start / 8; b <= end / 8; ++b) {
      if (row[b]) return true;
    }
    return false;
  }
  if (across < 0 || across >= im.width) return false;
  if (end >= im.height) end = im.height - 1;
  for (int y = start; y <= end; ++y) {
    if (im.data[static_cast<size_t>(y) * im.bytesPerLine + across / 8] & (0x80 >> (across & 7))) return true;
  }
  return false;
}

int BitAt(const uint8_t* s, int i) { return (s[i / 8] >> (7 - (i & 7))) & 1; }

ProbeResult ProbeShift(const Estimator& e, int firstOffset, int probes, int p1, int p2) {
  ProbeResult r{0, 0, 0, p1, p2};
  // Rounded down to whole bytes so that each probe starts on a byte boundary: u = 80 gives 120
  // samples, 15 bytes per probe and side, 90 bytes for three probes on both sides.
  int samples = (3 * e.u / 2) / 8 * 8;
  int probeBytes = samples / 8;
  if (e.scratchSize < 2 * 3 * ((3 * e.u / 2) / 8) || probeBytes == 0) {
    r.code = 11;
    return r;
  }
  uint8_t* left = e.scratch;
  uint8_t* right = e.scratch + 3 * probeBytes;
  std::memset(e.scratch, 0, static_cast<size_t>(6 * probeBytes));
  int leftCount[3] = {};
  int rightCount[3] = {};
  int window = 2 * e.u;
  for (int p = 0; p < probes; ++p) {
    for (int s = 0; s < samples; ++s) {
      int offset = firstOffset + 2 * (p * samples + s);
      // Vertical lines are read from right to left.
      int across = e.vertical ? e.across0 + e.acrossLen - 1 - offset : e.across0 + offset;
      int bit = p * samples + s;
      if (WindowHasInk(e, across, p1, window)) {
        left[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit & 7));
        ++leftCount[p];
      }
      if (WindowHasInk(e, across, p2, window)) {
        right[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit & 7));
        ++rightCount[p];
      }
    }
  }
  int b = 0;
  int bestMin = -1;
  for (int p = 0; p < probes; ++p) {
    int m = leftCount[p] < rightCount[p] ? leftCount[p] : rightCount[p];
    if (m > bestMin) {
      bestMin = m;
      b = p;
    }
  }
  if (bestMin < 20) {
    r.code = 1;
    return r;
  }
  bool leftDense = leftCount[b] >= rightCount[b];
  const uint8_t* D = (leftDense ? left : right) + b * probeBytes;
  const uint8_t* S = (leftDense ? right : left) + b * probeBytes;
  int dense = leftDense ? leftCount[b] : rightCount[b];
  int sparse = leftDense ? rightCount[b] : leftCount[b];
  int c = dense - sparse;

  int runs = 0, first = -1, last = -1;
  for (int i = 0; i < samples; ++i) {
    if (BitAt(D, i)) {
      if (i == 0 || !BitAt(D, i - 1)) ++runs;
      if (first < 0) first = i;
      last = i;
    }
  }
  int gap = runs < 2 ? 20 : (last - dense - first + 1) / (runs - 1);

  int changes = 0;
  for (int i = 1; i < samples; ++i) {
    if (BitAt(S, i) != BitAt(S, i - 1)) ++changes;
  }
  int n = changes >= 2 ? changes - 1 : 8;
  int differing = 0;
  // The XOR count less the difference in ink is twice the number of sparse lines that the dense
  // side does not cover. With 60 dense and 50 sparse lines, 6 of them uncovered, 22 bits differ,
  // 22 - 10 = 12, and n = 3 gives 12 * 8 / 3 = 32.
  for (int i = 0; i < probeBytes; ++i) differing += std::popcount(static_cast<unsigned>(S[i] ^ D[i]));
  r.total = (differing - c) * 8 / n;

  const uint8_t* L = left + b * probeBytes;
  const uint8_t* R = right + b * probeBytes;
  // Two bytes are held back so that i + shift stays inside the chosen probe. Equal scores, which
  // include probes of one or two bytes, give direction 0.
  int span = probeBytes - 2;
  int u1 = -1, w1 = -1;
  for (int shift = 1; shift <= 2; ++shift) {
    int a = 0, w = 0;
    for (int i = 0; i < span; ++i) {
      a += std::popcount(static_cast<unsigned>(R[i] ^ L[i + shift]));
      w += std::popcount(static_cast<unsigned>(R[i + shift] ^ L[i]));
    }
    if (u1 < 0 || a < u1) u1 = a;
    if (w1 < 0 || w < w1) w1 = w;
  }
  r.direction = w1 < u1 ? 1 : 0;
  r.code = gap < 20 ? 2 : 0;
  return r;
}

ProbeResult ProbeWindows(const Estimator& e, int numerator, int denominator) {
  int h = e.acrossLen;
  int u = e.u;
  int probes;
  int offset;
  if (h > 14 * u) {
    probes = 3;
    offset = (h - 9 * u) / 3;
  } else if (h > 9 * u) {
    probes = 2;
    offset = 2 * u;
  } else {
    probes = 1;
    offset = h > 4 * u ? u : 0;
  }
  // With 2/5, a length of 1000 and u = 80, the windows cover 240 to 399 and 600 to 759, so p2 - p1
  // is 360; with 4/9 they move inward and it is 272.
  int edge = numerator * e.alongLen / denominator;
  int p1 = e.along0 + edge - 2 * u;
  int p2 = e.along0 + e.alongLen - edge;
  return ProbeShift(e, offset, probes, p1, p2);
}

}  // namespace

int32_t BandEstimatorScratchSize(int32_t dpi) { return (dpi * 80 / 400) * 3 / 16 * 6; }

LineBands EstimateLineBands(const OcrImageDescriptor& image, const LineBox& box, int vertical, uint8_t* scratch,
                            int32_t scratchSize) {
  Estimator e{&image, vertical ? 1 : 0, image.dpi * 80 / 400, image.dpi * 1896 / 400, scratch, scratchSize,
              0, 0, 0, 0};
  if (e.vertical) {
    e.along0 = box.top;
    e.alongLen = box.height;
    e.across0 = box.left;
    e.acrossLen = box.width;
  } else {
    e.along0 = box.left;
    e.alongLen = box.width;
    e.across0 = box.top;
    e.acrossLen = box.height;
  }
  int w = e.alongLen;
  int h = e.acrossLen;
  int u = e.u;
  LineBands out{0, 0};
  if (u <= 0 || h < 3 * u || w < 8 * u) {
    out.bands = u > 0 ? w / (8 * u) : 1;
  } else {
    ProbeResult first = ProbeWindows(e, 2, 5);
    ProbeResult used = first;
    int total = 0;
    int m = 0;
    if (first.code == 2) {
      ProbeResult retry = ProbeWindows(e, 4, 9);
      if (retry.code == 1) {
        total = retry.total;
        m = e.M;
        used = retry;
      } else {
        used = retry;
        total = retry.total;
        // A retry that shows little drift gives way to the first measurement.
        if (total < 20) {
          used = first;
          total = first.total;
        }
        if (total <= 0) total = 1;
        m = (used.p2 - used.p1) * 384 / total / 4;
      }
    } else if (first.code == 0) {
      total = first.total > 1 ? first.total : 1;
      // A larger drift gives shorter bands: a distance of 360 and a total of 32 give 783360 / 32 /
      // 20 = 1224.
      m = (first.p2 - first.p1) * 2176 / total / 20;
    } else {
      // Too little ink, or no room to sample: the default band length.
      total = first.total;
      m = e.M;
    }
    if (m <= 0) m = 1;
    out.bands = (w - 1) / m + 1;
    if (out.bands <= 1) out.bands = w / (25 * u) + 1;
    if (used.p1 < used.p2) {
      out.slope = total * 256 / (used.p2 - used.p1);
      if (used.direction == 0) out.slope = -out.slope;
    }
  }
  if (out.bands == 2) {
    if (out.slope < -1) out.slope = -1;
    if (out.slope > 1) out.slope = 1;
  }
  if (out.bands > 8) out.bands = 8;
  if (out.bands <= 0) out.bands = 1;
  return out;
}

}  // namespace orientocr
