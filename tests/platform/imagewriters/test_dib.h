// Packed DIBs and BMP files drawn in a test: a page of a given size, depth,
// palette order and resolution, with a pixel pattern the test chooses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testdib {

struct Page {
    int width = 0;
    int height = 0;
    int bits = 1;             // 1, 8 or 24
    bool whiteFirst = false;  // 1-bit palette: entry 0 white (else black)
    bool greyPalette = true;  // 8-bit: grey ramp (else a colour map)
    int dpi = 400;
    bool zeroImageSize = false;
    // Colour of a pixel as grey or 0xRRGGBB (1 bit: nonzero = white).
    std::function<uint32_t(int x, int y)> pixel;
};

inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t Stride(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Colour-map entry i of a non-grey 8-bit page.
inline uint32_t ColourMapEntry(int i) {
    return static_cast<uint32_t>((i * 37) & 0xFF) << 16 | static_cast<uint32_t>((i * 91) & 0xFF) << 8 |
           static_cast<uint32_t>((255 - i) & 0xFF);
}

// The packed DIB (bottom-up): header, colour table, pixels.
inline std::vector<uint8_t> MakeDib(const Page& page) {
    const uint32_t stride = Stride(page.width, page.bits);
    const uint32_t table = page.bits == 1 ? 8 : page.bits == 8 ? 1024 : 0;
    const uint32_t image = stride * page.height;
    std::vector<uint8_t> dib(40 + table + image, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, page.width);
    Put32(dib, 8, page.height);
    dib[12] = 1;
    dib[14] = static_cast<uint8_t>(page.bits);
    Put32(dib, 20, page.zeroImageSize ? 0 : image);
    const uint32_t ppm = static_cast<uint32_t>(page.dpi / 0.0254 + 0.5);
    Put32(dib, 24, ppm);
    Put32(dib, 28, ppm);
    uint8_t* pal = dib.data() + 40;
    if (page.bits == 1) {
        const int white = page.whiteFirst ? 0 : 1;
        pal[white * 4] = pal[white * 4 + 1] = pal[white * 4 + 2] = 255;
    } else if (page.bits == 8) {
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = page.greyPalette ? (i << 16 | i << 8 | i) : ColourMapEntry(i);
            pal[i * 4] = c & 0xFF;
            pal[i * 4 + 1] = (c >> 8) & 0xFF;
            pal[i * 4 + 2] = (c >> 16) & 0xFF;
        }
    }
    uint8_t* pixels = pal + table;
    for (int y = 0; y < page.height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(page.height - 1 - y) * stride;
        for (int x = 0; x < page.width; ++x) {
            const uint32_t v = page.pixel(x, y);
            if (page.bits == 1) {
                const bool white = v != 0;
                const bool bit = white != page.whiteFirst;
                if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else if (page.bits == 8) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                row[x * 3] = v & 0xFF;
                row[x * 3 + 1] = (v >> 8) & 0xFF;
                row[x * 3 + 2] = (v >> 16) & 0xFF;
            }
        }
    }
    return dib;
}

// A BMP file: the 14-byte header and the packed DIB.
inline std::vector<uint8_t> MakeBmp(const Page& page) {
    const std::vector<uint8_t> dib = MakeDib(page);
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(14 + dib.size()));
    const uint32_t table = page.bits == 1 ? 8 : page.bits == 8 ? 1024 : 0;
    Put32(file, 10, 54 + table);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Patterns with structure in both directions, so a flipped or shifted page shows.
inline uint32_t Checker(int x, int y) { return ((x / 7) + (y / 5)) % 3 == 0 ? 0 : 1; }
inline uint32_t Diagonal(int x, int y) { return (x + 2 * y) % 11 < 4 || x == 0 || y == 0 ? 0 : 1; }
inline uint32_t GreyRamp(int x, int y) { return static_cast<uint32_t>((x * 5 + y * 3) & 0xFF); }
inline uint32_t ColourRamp(int x, int y) {
    return static_cast<uint32_t>((x * 9) & 0xFF) << 16 | static_cast<uint32_t>((y * 7) & 0xFF) << 8 |
           static_cast<uint32_t>((x + y) & 0xFF);
}

}  // namespace testdib
