#include "turn_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace imgenh {
namespace {

// Transposes an 8x8 bit matrix held with row 0 in the most significant byte
// and column 0 in each byte's most significant bit.
inline uint64_t Transpose8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

inline uint64_t ReverseBitsInBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

inline uint64_t ByteSwap(uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
    return (x >> 32) | (x << 32);
#endif
}

// Full 64-bit reversal: bit b goes to bit 63 - b.
inline uint64_t ReverseBits(uint64_t x) { return ByteSwap(ReverseBitsInBytes(x)); }

// Eight bytes as a big-endian word: the first byte's bits come first.
inline uint64_t LoadBig(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little) x = ByteSwap(x);
    return x;
}

inline void StoreBig(uint8_t* p, uint64_t x) {
    if constexpr (std::endian::native == std::endian::little) x = ByteSwap(x);
    std::memcpy(p, &x, 8);
}

constexpr uint8_t ReverseByte(uint8_t b) {
    b = static_cast<uint8_t>(((b >> 1) & 0x55) | ((b & 0x55) << 1));
    b = static_cast<uint8_t>(((b >> 2) & 0x33) | ((b & 0x33) << 2));
    return static_cast<uint8_t>((b >> 4) | (b << 4));
}

struct ReverseTable {
    uint8_t entry[256];
    constexpr ReverseTable() : entry{} {
        for (unsigned i = 0; i < 256; ++i) entry[i] = ReverseByte(static_cast<uint8_t>(i));
    }
};
constexpr ReverseTable kReverse;

bool SourceIsValid(const TurnSource& src) {
    if (src.width == 0 || src.height == 0) return true;
    if (src.data == nullptr || src.x % 8 != 0) return false;
    if (src.rowBytes > SIZE_MAX / 8 || src.x > src.rowBytes * 8 || src.width > src.rowBytes * 8 - src.x)
        return false;
    return src.y <= src.rows && src.height <= src.rows - src.y;
}

// Sets the bytes of each output row past its data to 0.
void ClearRowTails(uint8_t* out, size_t outRows, size_t outPitch, size_t used) {
    if (outPitch == used) return;
    for (size_t k = 0; k < outRows; ++k) std::memset(out + k * outPitch + used, 0, outPitch - used);
}

// Gathers byte column bx of up to eight source rows into one 8x8 matrix;
// rows[t] null leaves matrix row t at 0.
inline uint64_t GatherColumn(const uint8_t* const rows[8], size_t bx) {
    uint64_t m = 0;
    for (int t = 0; t < 8; ++t) {
        if (rows[t] != nullptr) m |= static_cast<uint64_t>(rows[t][bx]) << (56 - 8 * t);
    }
    return m;
}

// Shared body of both quarter turns. Output byte column j takes eight
// source rows (rowOf gives the source row for bit t of that byte); source
// byte column bx becomes output rows outRowOf(8 * bx + s). Eight output byte
// columns (64 source rows) go together, so each output row receives eight
// neighbouring bytes per pass instead of one.
template <typename RowOf, typename OutRowOf>
int TurnQuarter(const TurnSource& src, size_t outPitch, uint8_t* out, RowOf rowOf, OutRowOf outRowOf) {
    const size_t outRowBytes = BitRowBytes(src.height);
    if (outPitch < outRowBytes || !SourceIsValid(src)) return 1;
    if (src.width == 0) return 0;
    if (out == nullptr) return 1;
    ClearRowTails(out, src.width, outPitch, outRowBytes);
    if (src.height == 0) return 0;

    constexpr size_t kBlock = 8;
    const size_t srcBytes = BitRowBytes(src.width);
    const size_t fullBytes = src.width / 8;
    const uint8_t* base = src.data + src.x / 8;
    for (size_t j0 = 0; j0 < outRowBytes; j0 += kBlock) {
        const size_t count = std::min(kBlock, outRowBytes - j0);
        const uint8_t* rows[kBlock][8];
        for (size_t jj = 0; jj < count; ++jj) {
            for (size_t t = 0; t < 8; ++t) {
                const size_t bit = 8 * (j0 + jj) + t;
                rows[jj][t] = bit < src.height ? base + (src.y + rowOf(bit)) * src.rowBytes : nullptr;
            }
        }
        for (size_t bx = 0; bx < srcBytes; ++bx) {
            // Columns past the width are the source's pad bits: no output row.
            const size_t valid = bx < fullBytes ? 8 : src.width % 8;
            uint8_t* dst[8];
            for (size_t s = 0; s < valid; ++s) dst[s] = out + outRowOf(8 * bx + s) * outPitch + j0;
            for (size_t jj = 0; jj < count; ++jj) {
                const uint64_t m = Transpose8x8(GatherColumn(rows[jj], bx));
                for (size_t s = 0; s < valid; ++s) dst[s][jj] = static_cast<uint8_t>(m >> (56 - 8 * s));
            }
        }
    }
    return 0;
}

}  // namespace

int TurnQuarterClockwise(const TurnSource& src, size_t outPitch, uint8_t* out) {
    const size_t h = src.height;
    return TurnQuarter(
        src, outPitch, out, [h](size_t bit) { return h - 1 - bit; }, [](size_t column) { return column; });
}

int TurnQuarterCounterClockwise(const TurnSource& src, size_t outPitch, uint8_t* out) {
    const size_t w = src.width;
    return TurnQuarter(
        src, outPitch, out, [](size_t bit) { return bit; }, [w](size_t column) { return w - 1 - column; });
}

int TurnHalf(const TurnSource& src, size_t outPitch, uint8_t* out) {
    const size_t n = BitRowBytes(src.width);
    if (outPitch < n || !SourceIsValid(src)) return 1;
    if (src.height == 0) return 0;
    if (out == nullptr) return 1;
    ClearRowTails(out, src.height, outPitch, n);
    if (src.width == 0) return 0;

    // Reversing all 8n bits of a row puts the source's pad bits first; a
    // left shift by their count drops them and clears the output's pad.
    const unsigned pad = static_cast<unsigned>(8 * n - src.width);
    for (size_t yOut = 0; yOut < src.height; ++yOut) {
        const uint8_t* s = src.data + (src.y + src.height - 1 - yOut) * src.rowBytes + src.x / 8;
        uint8_t* o = out + yOut * outPitch;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            // Output bytes i..i+7 are source bytes n-1-i down to n-8-i, bit-reversed.
            StoreBig(o + i, ReverseBits(LoadBig(s + n - 8 - i)));
        }
        for (; i < n; ++i) o[i] = kReverse.entry[s[n - 1 - i]];
        if (pad != 0) {
            size_t k = 0;
            for (; k + 8 < n; k += 8)
                StoreBig(o + k, (LoadBig(o + k) << pad) | (o[k + 8] >> (8 - pad)));
            for (; k + 1 < n; ++k) o[k] = static_cast<uint8_t>((o[k] << pad) | (o[k + 1] >> (8 - pad)));
            o[n - 1] = static_cast<uint8_t>(o[n - 1] << pad);
        }
    }
    return 0;
}

int CopyBits(const TurnSource& src, size_t outPitch, uint8_t* out) {
    const size_t n = BitRowBytes(src.width);
    if (outPitch < n || !SourceIsValid(src)) return 1;
    if (src.height == 0) return 0;
    if (out == nullptr) return 1;
    ClearRowTails(out, src.height, outPitch, n);
    if (src.width == 0) return 0;
    const uint8_t mask = LastByteMask(src.width);
    for (size_t y = 0; y < src.height; ++y) {
        uint8_t* o = out + y * outPitch;
        std::memcpy(o, src.data + (src.y + y) * src.rowBytes + src.x / 8, n);
        o[n - 1] &= mask;
    }
    return 0;
}

}  // namespace imgenh
