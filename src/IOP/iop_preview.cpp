// DIB building, byte exchange and histograms.
#include "iop_preview.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Writes the low byte first, as the DIB header demands, whatever the byte order of the machine.
void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which take 3 words or 12
// bytes.
uint32_t IopDibRowBytes(uint32_t width, uint32_t bits) {
  return static_cast<uint32_t>((uint64_t{width} * bits + 31) / 32 * 4);
}

unsigned short GetNumPaletteTableEntries(int bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

std::shared_ptr<IopDib> IopMakeDib(const unsigned char* rows, uint32_t width, uint32_t height, uint32_t bits,
                                   uint32_t xResolution, uint32_t yResolution, bool whiteIsZero) {
  const uint32_t entries = GetNumPaletteTableEntries(static_cast<int>(bits));
  const uint32_t rowBytes = IopDibRowBytes(width, bits);
  const uint32_t srcRow = static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8);
  std::shared_ptr<IopDib> dib;
  // A bitmap too large for memory is a failure of the caller, not the end of the process.
  try {
    // The zero fill matters: it clears the padding at the row ends, the fourth byte of the palette
    // entries and the header fields not written below. When rows is null it is also the whole
    // picture.
    dib = std::make_shared<IopDib>(kDibHeaderSize + entries * 4 + size_t{rowBytes} * height, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  unsigned char* h = dib->data();
  Put32(h, kDibHeaderSize);
  Put32(h + 4, width);
  Put32(h + 8, height);
  Put16(h + 12, 1);
  Put16(h + 14, static_cast<uint16_t>(bits));
  Put32(h + 16, 0);
  Put32(h + 20, rowBytes * height);
  // The header wants pixels per metre: 300 dpi becomes 300 * 100 / 2.54, cut to 11811.
  Put32(h + 24, static_cast<uint32_t>(xResolution * 100 / 2.54));
  Put32(h + 28, static_cast<uint32_t>(yResolution * 100 / 2.54));
  Put32(h + 32, entries);
  unsigned char* palette = h + kDibHeaderSize;
  for (uint32_t i = 0; i < entries; ++i) {
    // For 8 bits the palette is a grey ramp in which an index is its own level. For 1 bit it is
    // black and white, exchanged when whiteIsZero is set.
    unsigned char level = bits == 1 ? static_cast<unsigned char>(i ? 255 : 0) : static_cast<unsigned char>(i);
    if (bits == 1 && whiteIsZero) level = static_cast<unsigned char>(255 - level);
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
  }
  if (rows) {
    unsigned char* bitsOut = palette + entries * 4;
    // Row 0 of the source goes to the last row of the bitmap, because a DIB is stored bottom-up.
    // The source rows must be packed without padding.
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(bitsOut + size_t{height - 1 - y} * rowBytes, rows + size_t{y} * srcRow, std::min(srcRow, rowBytes));
  }
  return dib;
}

IopDibInfo IopDibGeometry(const IopDib& dib) {
  IopDibInfo info;
  // A buffer too short for a header gives a geometry of zeros instead of a read past its end.
  if (dib.size() < kDibHeaderSize) return info;
  info.width = static_cast<int32_t>(Get32(dib.data() + 4));
  info.height = static_cast<int32_t>(Get32(dib.data() + 8));
  info.bits = static_cast<uint16_t>(dib[14] | dib[15] << 8);
  info.rowBytes = IopDibRowBytes(static_cast<uint32_t>(info.width), info.bits);
  info.paletteEntries = Get32(dib.data() + 32);
  return info;
}

// The palette size comes from the header, so a 1-bit bitmap starts at 40 + 2 * 4 = 48.
unsigned char* IopDibBits(IopDib& dib) {
  const IopDibInfo info = IopDibGeometry(dib);
  return dib.data() + kDibHeaderSize + info.paletteEntries * 4;
}

void SwapRGB(unsigned char* data, uint32_t rows, uint32_t pixelsPerRow, uint32_t rowBytes) {
  for (uint32_t y = 0; y < rows; ++y) {
    unsigned char* p = data + size_t{y} * rowBytes;
    for (uint32_t x = 0; x < pixelsPerRow; ++x) std::swap(p[3 * x], p[3 * x + 2]);
  }
}

// The arrays and max are cleared before the input is checked, so a caller gets zeros even when the
// result is 1. Any of the arrays may be null and is then skipped.
int IopHistogram(const unsigned char* rows, uint32_t lines, uint32_t rowBytes, uint32_t width, uint32_t bits,
                 uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* max) {
  for (uint32_t* a : {gray, red, green, blue})
    if (a) std::fill(a, a + 256, 0u);
  if (max) *max = 0;
  if (!rows || (bits != 8 && bits != 24)) return 1;
  for (uint32_t y = 0; y < lines; ++y) {
    const unsigned char* p = rows + size_t{y} * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      if (bits == 8) {
        if (gray) ++gray[p[x]];
      } else {
        const unsigned char r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
        if (red) ++red[r];
        if (green) ++green[g];
        if (blue) ++blue[b];
        // The weights add up to 1, so the index stays within the 256 counters. Pure red, 255,
        // counts at level 76.
        if (gray) ++gray[static_cast<int>(0.3 * r + 0.6 * g + 0.1 * b)];
      }
    }
  }
  // One peak is taken over all the arrays given, not one for each channel.
  uint32_t m = 0;
  for (uint32_t* a : {gray, red, green, blue})
    if (a) m = std::max(m, *std::max_element(a, a + 256));
  if (max) *max = m;
  return 0;
}
