// The 1-bit turn kernels behind RotateImage: quarter turns by 8x8 bit
// transposes, the half turn by 64-bit bit reversal, and a masked copy.
//
// Each kernel writes exactly the output rows (outRows rows of outPitch
// bytes), ignores the source's pad bits, writes the output's pad bits and
// any bytes of a row past its data as 0, and returns 0, or 1 when it
// refuses (pitch too small for one output row, rectangle outside the source
// or not starting on a byte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgenh {

// The rectangle of a 1-bit source that a kernel moves.
struct TurnSource {
    const uint8_t* data;
    size_t rowBytes;
    size_t rows;
    size_t x;  // a multiple of 8
    size_t y;
    size_t width;
    size_t height;
};

inline size_t BitRowBytes(size_t width) { return (width + 7) / 8; }

// out(x', y') = src(y', H - 1 - x'); output H wide, W high.
int TurnQuarterClockwise(const TurnSource& src, size_t outPitch, uint8_t* out);
// out(x', y') = src(W - 1 - y', x'); output H wide, W high.
int TurnQuarterCounterClockwise(const TurnSource& src, size_t outPitch, uint8_t* out);
// out(x', y') = src(W - 1 - x', H - 1 - y'); output W wide, H high.
int TurnHalf(const TurnSource& src, size_t outPitch, uint8_t* out);
// out(x', y') = src(x', y').
int CopyBits(const TurnSource& src, size_t outPitch, uint8_t* out);

// Valid pixel bits of the last byte of a row of the given width.
inline uint8_t LastByteMask(size_t width) {
    const unsigned used = static_cast<unsigned>(width % 8);
    return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> used);
}

}  // namespace imgenh
