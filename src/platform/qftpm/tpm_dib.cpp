/*
 * Packs page rows, stored top line first, into a DIB block with its rows bottom up, and reads
 * single lines back out. A page holds its pixels either as plain rows in data or as a block in
 * dib, and CopyLine gives the same lines from both. Packing and reading share the stride and
 * header size helpers, so a change of layout must reach both sides. The block is a handle that is
 * locked for each access; the page owns it until it is moved away or released, and the destructor
 * frees what is left.
 */
#include "tpm_dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "tpm_handles.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;
constexpr double kInchesPerMetre = 1000.0 / 25.4;

// Stores the low byte first, the order DIB fields have, whatever the byte order or alignment of
// the host.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header wants pixels per metre: 300 dpi becomes 11811.02 and is rounded to 11811.
uint32_t PixelsPerMetre(double dpi) { return static_cast<uint32_t>(std::lround(dpi * kInchesPerMetre)); }

}  // namespace

// The assignment frees the block it finds in dib, so this relies on dib starting out null.
TpmPage::TpmPage(TpmPage&& other) noexcept { *this = std::move(other); }

TpmPage& TpmPage::operator=(TpmPage&& other) noexcept {
  if (this == &other) return *this;
  if (dib) TpmFree(dib);
  width = other.width;
  lines = other.lines;
  bytesPerLine = other.bytesPerLine;
  bitsPerPixel = other.bitsPerPixel;
  xResolution = other.xResolution;
  yResolution = other.yResolution;
  data = std::move(other.data);
  // Clearing the other page's handle leaves one owner, so its destructor does not free the same
  // block again. Its shape fields keep their values.
  dib = std::exchange(other.dib, nullptr);
  dibBytes = std::exchange(other.dibBytes, 0);
  return *this;
}

TpmPage::~TpmPage() {
  if (dib) TpmFree(dib);
}

// From here on the caller must free the block. The size is reset too, so read dibBytes before
// calling this.
void* TpmPage::ReleaseDib() {
  dibBytes = 0;
  return std::exchange(dib, nullptr);
}

namespace {

TpmPage ShapeOf(const TpmPageRecord& record) {
  TpmPage page;
  page.width = record.width;
  page.lines = record.lines;
  page.bytesPerLine = record.bytesPerLine;
  page.bitsPerPixel = record.bitsPerPixel;
  page.xResolution = record.xResolution;
  page.yResolution = record.yResolution;
  return page;
}

}  // namespace

// Copies the rows, so the record's buffer is not needed afterwards. Without rows the page reports
// zero lines but keeps its width, depth and resolution.
TpmPage TpmPage::FromRecord(const TpmPageRecord& record) {
  TpmPage page = ShapeOf(record);
  const size_t bytes = static_cast<size_t>(record.lines) * record.bytesPerLine;
  if (record.data && bytes > 0) page.data.assign(record.data, record.data + bytes);
  else page.lines = 0;
  return page;
}

TpmPage TpmPage::DibFromRecord(const TpmPageRecord& record, uint32_t pixelFlavor) {
  TpmPage page = ShapeOf(record);
  // dibBytes is written only when the block was made; a failure leaves the page with zero lines
  // and no block.
  page.dib = record.data ? TpmMakeDibOfRows(page, record.data, pixelFlavor, &page.dibBytes) : nullptr;
  if (!page.dib) page.lines = 0;
  return page;
}

// y counts from the top and must be below lines, or the row index wraps around. The buffer at to
// needs room for bytesPerLine bytes in either case.
void TpmPage::CopyLine(uint32_t y, uint8_t* to) const {
  if (!dib) {
    std::memcpy(to, data.data() + static_cast<size_t>(y) * bytesPerLine, bytesPerLine);
    return;
  }
  const uint32_t stride = TpmDibStride(width, bitsPerPixel);
  const auto* base = static_cast<const uint8_t*>(TpmLock(dib));
  const uint8_t* from = base + TpmDibHeaderBytes(bitsPerPixel) + static_cast<size_t>(lines - 1 - y) * stride;
  const uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8);
  // The source's line may be longer than its pixels need, so the rest of the buffer is cleared
  // rather than left with old bytes.
  std::memset(to, 0, bytesPerLine);
  if (bitsPerPixel == 24) {
    for (uint32_t x = 0; x < width; ++x) {
      to[3 * x + 0] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x + 0];
    }
  } else {
    std::memcpy(to, from, std::min(rowBytes, bytesPerLine));
  }
  TpmUnlock(dib);
}

// Rounds up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which makes 4 words or 16
// bytes for 15 bytes of pixels. The 64-bit product keeps wide rows from overflowing.
uint32_t TpmDibStride(uint32_t width, uint32_t bitsPerPixel) {
  const uint64_t bits = static_cast<uint64_t>(width) * bitsPerPixel;
  return static_cast<uint32_t>(((bits + 31) / 32) * 4);
}

uint32_t TpmDibPaletteEntries(uint32_t bitsPerPixel) {
  if (bitsPerPixel == 1) return 2;
  if (bitsPerPixel == 8) return 256;
  return 0;
}

uint8_t TpmWhiteByte(uint32_t bitsPerPixel, uint32_t pixelFlavor) {
  return bitsPerPixel <= 8 && pixelFlavor == 1 ? 0x00 : 0xFF;
}

uint32_t TpmDibHeaderBytes(uint32_t bitsPerPixel) { return kHeaderBytes + TpmDibPaletteEntries(bitsPerPixel) * 4; }

void* TpmMakeDib(const TpmPage& page, uint32_t pixelFlavor, size_t* bytes) {
  // Guards the read of lines times bytesPerLine bytes below. An empty page passes here and is
  // turned down for its zero lines.
  if (page.data.size() < static_cast<size_t>(page.lines) * page.bytesPerLine) return nullptr;
  return TpmMakeDibOfRows(page, page.data.data(), pixelFlavor, bytes);
}

void* TpmMakeDibOfRows(const TpmPage& page, const uint8_t* source, uint32_t pixelFlavor, size_t* bytes) {
  const uint32_t bpp = page.bitsPerPixel;
  if (!source || page.width == 0 || page.lines == 0 || (bpp != 1 && bpp != 8 && bpp != 24)) return nullptr;
  const uint32_t stride = TpmDibStride(page.width, bpp);
  const uint32_t entries = TpmDibPaletteEntries(bpp);
  const uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(page.width) * bpp + 7) / 8);
  // Each row copy reads rowBytes from the source, so a shorter line would run into the next one or
  // past the end.
  if (page.bytesPerLine < rowBytes) return nullptr;
  const size_t imageBytes = static_cast<size_t>(stride) * page.lines;
  const size_t total = kHeaderBytes + entries * 4 + imageBytes;
  void* block = TpmAlloc(total);
  auto* dib = block ? static_cast<uint8_t*>(TpmLock(block)) : nullptr;
  if (!dib) {
    TpmFree(block);
    return nullptr;
  }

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
    // The flavour alters only the palette, and pixel bits are copied as they are. At 1 bit the
    // levels are 0 and 255, swapped for flavour 1; at 8 bits entry 10 then becomes 245.
    uint32_t level = entries == 2 ? i * 255 : i;
    if (pixelFlavor == 1) level = 255 - level;
    palette[4 * i + 0] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(level);
    palette[4 * i + 3] = 0;
  }

  uint8_t* rows = palette + entries * 4;
  for (uint32_t line = 0; line < page.lines; ++line) {
    const uint8_t* from = source + static_cast<size_t>(line) * page.bytesPerLine;
    uint8_t* to = rows + static_cast<size_t>(page.lines - 1 - line) * stride;
    if (bpp == 24) {
      for (uint32_t x = 0; x < page.width; ++x) {
        to[3 * x + 0] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x + 0];
      }
    } else {
      // For a width of 10 at 1 bit this copies 2 bytes, and the mask 0xC0 then keeps the top two
      // bits of the second.
      std::memcpy(to, from, rowBytes);
      // Bits beyond the last pixel of a 1-bit row stay clear.
      if (bpp == 1 && page.width % 8) to[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - page.width % 8));
    }
  }
  TpmUnlock(block);
  if (bytes) *bytes = total;
  return block;
}
