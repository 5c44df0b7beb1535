// Device-independent bitmaps of the preview and of final pages, tone tables
// applied to them, and histograms.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One packed DIB: a 40-byte header, the palette, then the rows bottom-up,
// each DWORD-aligned.
using IopDib = std::vector<unsigned char>;

constexpr uint32_t kDibHeaderSize = 40;

uint32_t IopDibRowBytes(uint32_t width, uint32_t bits);
unsigned short GetNumPaletteTableEntries(int bits);
// Builds a DIB from top-down rows of (width x bits + 7) / 8 bytes. For 1 bit,
// whiteIsZero puts white at palette entry 0 (pixel flavour 1). Null when
// there is no memory for it.
std::shared_ptr<IopDib> IopMakeDib(const unsigned char* rows, uint32_t width, uint32_t height, uint32_t bits,
                                   uint32_t xResolution, uint32_t yResolution, bool whiteIsZero);
// Pointer to the first bitmap row (the image's last line) and its geometry.
unsigned char* IopDibBits(IopDib& dib);
struct IopDibInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 0;
  uint32_t rowBytes = 0;
  uint32_t paletteEntries = 0;
};
IopDibInfo IopDibGeometry(const IopDib& dib);
// Exchanges the first and third byte of every pixel of 24-bit rows.
void SwapRGB(unsigned char* data, uint32_t rows, uint32_t pixelsPerRow, uint32_t rowBytes);

// Counts the pixels of top-down rows into four arrays of 256 counters;
// 0 for 8 and 24 bits, 1 for depths without a histogram.
int IopHistogram(const unsigned char* rows, uint32_t lines, uint32_t rowBytes, uint32_t width, uint32_t bits,
                 uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* max);
