/*
 * Checks a packed DIB's header and size, then describes it as a DibImage whose palette can be
 * queried. The colour table is copied, but `pixels` points into the caller's block, which must
 * therefore outlive the image. `out` is written only after the last check, so a refused DIB leaves
 * it unchanged.
 */
#include "dib_image.h"

#include <cmath>
#include <cstring>

namespace imagewriters {

namespace {

constexpr size_t kInfoHeaderSize = 40;

// Assembled byte by byte as little-endian, so the header may start at an unaligned address.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int Brightness(const PaletteEntry& e) { return e.red * 30 + e.green * 59 + e.blue * 11; }

}  // namespace

bool DibImage::SetBitIsBlack() const {
    if (palette.size() < 2) return false;
    // Equal brightness gives false, as does a palette too short to compare.
    return Brightness(palette[1]) < Brightness(palette[0]);
}

bool DibImage::GreyPalette() const {
    if (palette.size() != 256) return false;
    for (size_t i = 0; i < palette.size(); ++i) {
        const PaletteEntry& e = palette[i];
        if (e.red != i || e.green != i || e.blue != i) return false;
    }
    return true;
}

double DpiFromPelsPerMeter(int32_t ppm, double fallback) {
    if (ppm <= 0) return fallback;
    // Pixels per metre lose the fraction of an inch; whole dots per inch come back.
    return std::round(ppm * 0.0254);
}

bool ParseDib(const uint8_t* data, size_t size, DibImage* out) {
    if (!data || !out || size < kInfoHeaderSize) return false;
    const uint32_t headerSize = U32(data);
    if (headerSize < kInfoHeaderSize || headerSize > size) return false;
    const int32_t width = static_cast<int32_t>(U32(data + 4));
    const int32_t height = static_cast<int32_t>(U32(data + 8));
    const uint16_t planes = U16(data + 12);
    const uint16_t bits = U16(data + 14);
    const uint32_t compression = U32(data + 16);
    const int32_t xppm = static_cast<int32_t>(U32(data + 24));
    const int32_t yppm = static_cast<int32_t>(U32(data + 28));
    const uint32_t clrUsed = U32(data + 32);
    if (planes != 1 || compression != 0) return false;
    if (bits != 1 && bits != 8 && bits != 24) return false;
    if (width <= 0 || width > 1000000 || height == 0 || height < -1000000 || height > 1000000) return false;

    size_t colours = 0;
    if (bits <= 8) {
        const size_t full = size_t{1} << bits;
        // A count of 0 means the full table: 2 entries for 1 bit, 256 for 8 bits.
        colours = clrUsed == 0 ? full : clrUsed;
        if (colours > full) return false;
    }
    const size_t tableBytes = colours * 4;
    // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, 32
    // bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // A negative height marks rows stored top first; its magnitude is the row count.
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    // Needs 64 bits: the largest accepted 24-bit page takes 3,000,000 bytes a row times 1,000,000
    // rows.
    const uint64_t need = headerSize + tableBytes + stride * rows;
    if (need > size) return false;

    out->width = width;
    out->height = static_cast<int>(rows);
    out->bitCount = bits;
    out->stride = static_cast<uint32_t>(stride);
    out->bottomUp = height > 0;
    out->palette.clear();
    const uint8_t* table = data + headerSize;
    for (size_t i = 0; i < colours; ++i) {
        out->palette.push_back({table[i * 4], table[i * 4 + 1], table[i * 4 + 2]});
    }
    out->pixels = table + tableBytes;
    out->xDpi = DpiFromPelsPerMeter(xppm, 200.0);
    // A missing vertical resolution takes the horizontal one, which keeps pixels square.
    out->yDpi = DpiFromPelsPerMeter(yppm, out->xDpi);
    return true;
}

}  // namespace imagewriters
