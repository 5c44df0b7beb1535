// A packed DIB read field by field into a page both writers can walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagewriters {

struct PaletteEntry {
    uint8_t blue, green, red;
};

struct DibImage {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    uint32_t stride = 0;           // bytes per DIB row, 4-byte aligned
    bool bottomUp = true;
    const uint8_t* pixels = nullptr;
    std::vector<PaletteEntry> palette;
    double xDpi = 0;
    double yDpi = 0;

    // The DIB row holding image row y (0 = top).
    const uint8_t* Row(int y) const {
        const int stored = bottomUp ? height - 1 - y : y;
        return pixels + static_cast<size_t>(stored) * stride;
    }
    // For 1-bit pages: true when a set bit is the darker colour.
    bool SetBitIsBlack() const;
    // For 8-bit pages: true when entry i is the grey i for every entry.
    bool GreyPalette() const;
};

// Parses a packed DIB of size bytes. Refuses compressed DIBs, depths other
// than 1, 8 and 24, and any DIB whose pixels do not fit the block.
bool ParseDib(const uint8_t* data, size_t size, DibImage* out);

// Dots per inch from pixels per metre; 0 gives the fallback.
double DpiFromPelsPerMeter(int32_t ppm, double fallback);

}  // namespace imagewriters
