// A small 1-bit page for the tests: packed rows without gaps, leftmost
// pixel in the most significant bit, and a per-pixel reference turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace imgenh_test {

struct BitImage {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> bytes;

    BitImage() = default;
    BitImage(size_t w, size_t h) : width(w), height(h), bytes(RowBytes() * h, 0) {}

    size_t RowBytes() const { return (width + 7) / 8; }
    bool Get(size_t x, size_t y) const { return (bytes[y * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
    void Set(size_t x, size_t y, bool on) {
        uint8_t& b = bytes[y * RowBytes() + x / 8];
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        b = on ? (b | bit) : (b & ~bit);
    }
    // Every pad bit of every row set, to show that nothing carries them over.
    void SetPadBits() {
        if (width % 8 == 0) return;
        for (size_t y = 0; y < height; ++y) bytes[y * RowBytes() + RowBytes() - 1] |= 0xFFu >> (width % 8);
    }
    bool PadBitsClear() const {
        if (width % 8 == 0) return true;
        for (size_t y = 0; y < height; ++y)
            if (bytes[y * RowBytes() + RowBytes() - 1] & (0xFFu >> (width % 8))) return false;
        return true;
    }

    // Rows of '#' and '.', all of one length.
    static BitImage FromText(const std::vector<std::string>& rows) {
        BitImage image(rows.empty() ? 0 : rows[0].size(), rows.size());
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x) image.Set(x, y, rows[y][x] == '#');
        return image;
    }

    static BitImage Random(size_t w, size_t h, uint32_t seed) {
        BitImage image(w, h);
        std::mt19937 rng(seed);
        for (auto& b : image.bytes) b = static_cast<uint8_t>(rng());
        return image;
    }
};

// The pixel-pair definition of each turn (kinds 4 to 7), one pixel at a time.
inline BitImage ReferenceTurn(const BitImage& src, int kind) {
    const size_t w = src.width;
    const size_t h = src.height;
    const bool quarter = kind == 4 || kind == 5;
    BitImage out(quarter ? h : w, quarter ? w : h);
    for (size_t y = 0; y < out.height; ++y) {
        for (size_t x = 0; x < out.width; ++x) {
            bool v = false;
            switch (kind) {
            case 4: v = src.Get(y, h - 1 - x); break;
            case 5: v = src.Get(w - 1 - y, x); break;
            case 6: v = src.Get(w - 1 - x, h - 1 - y); break;
            default: v = src.Get(x, y); break;
            }
            out.Set(x, y, v);
        }
    }
    return out;
}

}  // namespace imgenh_test
