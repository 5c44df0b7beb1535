#include "tpm_dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "win32/global_memory.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;
constexpr double kInchesPerMetre = 1000.0 / 25.4;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t PixelsPerMetre(double dpi) { return static_cast<uint32_t>(std::lround(dpi * kInchesPerMetre)); }

}  // namespace

TpmPage TpmPage::FromRecord(const TpmPageRecord& record) {
  TpmPage page;
  page.width = record.width;
  page.lines = record.lines;
  page.bytesPerLine = record.bytesPerLine;
  page.bitsPerPixel = record.bitsPerPixel;
  page.xResolution = record.xResolution;
  page.yResolution = record.yResolution;
  const size_t bytes = static_cast<size_t>(record.lines) * record.bytesPerLine;
  if (record.data && bytes > 0) page.data.assign(record.data, record.data + bytes);
  else page.lines = 0;
  return page;
}

uint32_t TpmDibStride(uint32_t width, uint32_t bitsPerPixel) {
  const uint64_t bits = static_cast<uint64_t>(width) * bitsPerPixel;
  return static_cast<uint32_t>(((bits + 31) / 32) * 4);
}

uint32_t TpmDibPaletteEntries(uint32_t bitsPerPixel) {
  if (bitsPerPixel == 1) return 2;
  if (bitsPerPixel == 8) return 256;
  return 0;
}

HGLOBAL TpmMakeDib(const TpmPage& page, uint32_t pixelFlavor) {
  const uint32_t bpp = page.bitsPerPixel;
  if (page.width == 0 || page.lines == 0 || (bpp != 1 && bpp != 8 && bpp != 24)) return nullptr;
  const uint32_t stride = TpmDibStride(page.width, bpp);
  const uint32_t entries = TpmDibPaletteEntries(bpp);
  const uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(page.width) * bpp + 7) / 8);
  if (page.bytesPerLine < rowBytes || page.data.size() < static_cast<size_t>(page.lines) * page.bytesPerLine)
    return nullptr;
  const size_t imageBytes = static_cast<size_t>(stride) * page.lines;
  HGLOBAL block = GlobalAlloc(GHND, kHeaderBytes + entries * 4 + imageBytes);
  if (!block) return nullptr;
  auto* dib = static_cast<uint8_t*>(GlobalLock(block));

  Put32(dib + 0, kHeaderBytes);
  Put32(dib + 4, page.width);
  Put32(dib + 8, page.lines);  // positive: bottom-up rows
  Put16(dib + 12, 1);
  Put16(dib + 14, bpp);
  Put32(dib + 16, 0);  // no compression
  Put32(dib + 20, static_cast<uint32_t>(imageBytes));
  Put32(dib + 24, PixelsPerMetre(page.xResolution));
  Put32(dib + 28, PixelsPerMetre(page.yResolution));
  Put32(dib + 32, entries);
  Put32(dib + 36, 0);

  uint8_t* palette = dib + kHeaderBytes;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t level = entries == 2 ? i * 255 : i;
    if (pixelFlavor == 1) level = 255 - level;
    palette[4 * i + 0] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(level);
    palette[4 * i + 3] = 0;
  }

  uint8_t* rows = palette + entries * 4;
  for (uint32_t line = 0; line < page.lines; ++line) {
    const uint8_t* from = page.data.data() + static_cast<size_t>(line) * page.bytesPerLine;
    uint8_t* to = rows + static_cast<size_t>(page.lines - 1 - line) * stride;
    if (bpp == 24) {
      for (uint32_t x = 0; x < page.width; ++x) {
        to[3 * x + 0] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x + 0];
      }
    } else {
      std::memcpy(to, from, rowBytes);
      // Bits beyond the last pixel of a 1-bit row stay clear.
      if (bpp == 1 && page.width % 8) to[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - page.width % 8));
    }
  }
  GlobalUnlock(block);
  return block;
}
