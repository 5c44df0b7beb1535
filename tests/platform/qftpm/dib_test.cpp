// Packed DIBs of native transfers.
#include <gtest/gtest.h>

#include <cstring>

#include "tpm_dib.h"
#include <cstdlib>

namespace {

// Reads a little-endian value. The top byte is cast first because shifting it by 24 as an int
// could reach the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Rows are packed to whole bytes only, so 37 pixels at 1 bit take 5 bytes. The vertical resolution
// is half the horizontal one, so that swapped axes show, and the factor 37 is odd, so 256
// successive bytes all differ.
TpmPage Page(uint32_t width, uint32_t lines, uint32_t bpp, double dpi) {
  TpmPage page;
  page.width = width;
  page.lines = lines;
  page.bitsPerPixel = bpp;
  page.bytesPerLine = (width * bpp + 7) / 8;
  page.xResolution = dpi;
  page.yResolution = dpi / 2;
  page.data.resize(size_t(page.bytesPerLine) * lines);
  for (size_t i = 0; i < page.data.size(); ++i) page.data[i] = static_cast<uint8_t>(i * 37 + 5);
  return page;
}

// The stride is the expected row length rounded up to four bytes: 37 pixels at 24 bits are 111
// bytes, stored as 112. Flavor 1 swaps the first and last palette levels.
struct DibCase {
  uint32_t width, bpp, flavor;
  uint32_t stride, entries;
  uint8_t firstLevel, lastLevel;  // grey level of palette entry 0 and of the last entry
};

class DibLayout : public ::testing::TestWithParam<DibCase> {};

TEST_P(DibLayout, HeaderPaletteAndBottomUpRows) {
  const DibCase c = GetParam();
  const TpmPage page = Page(c.width, 5, c.bpp, 300);
  size_t bytes = 0;
  void* block = TpmMakeDib(page, c.flavor, &bytes);
  ASSERT_NE(block, nullptr);
  const auto* dib = static_cast<const uint8_t*>(block);
  // For 37 pixels at 8 bits this is 40 + 256 * 4 + 40 * 5 = 1264 bytes.
  ASSERT_EQ(bytes, 40 + c.entries * 4 + size_t(c.stride) * 5);
  EXPECT_EQ(U32(dib), 40u);
  EXPECT_EQ(U32(dib + 4), c.width);
  EXPECT_EQ(U32(dib + 8), 5u) << "positive height: bottom-up";
  EXPECT_EQ(dib[14], c.bpp);
  EXPECT_EQ(U32(dib + 20), c.stride * 5);
  EXPECT_EQ(U32(dib + 24), 11811u) << "300 dpi in pixels per metre";
  // 150 dpi is 5905.51 pixels per metre, so 5906 also shows that the value is rounded and not cut
  // off.
  EXPECT_EQ(U32(dib + 28), 5906u);
  EXPECT_EQ(U32(dib + 32), c.entries);
  if (c.entries) {
    const uint8_t* palette = dib + 40;
    EXPECT_EQ(palette[0], c.firstLevel);
    // Palette entries are four bytes, blue first, so this reads the green byte of the last entry,
    // at offset 1021 for 256 entries.
    EXPECT_EQ(palette[(c.entries - 1) * 4 + 1], c.lastLevel);
  }
  const uint8_t* rows = dib + 40 + c.entries * 4;
  for (uint32_t line = 0; line < 5; ++line) {
    const uint8_t* from = page.data.data() + line * page.bytesPerLine;
    const uint8_t* to = rows + (4 - line) * c.stride;
    if (c.bpp == 24) {
      for (uint32_t x = 0; x < c.width; ++x) {
        EXPECT_EQ(to[3 * x], from[3 * x + 2]) << "blue first";
        EXPECT_EQ(to[3 * x + 2], from[3 * x]);
      }
    } else if (c.bpp == 8) {
      EXPECT_EQ(std::memcmp(to, from, c.width), 0) << "line " << line;
    } else {
      // Only whole bytes are compared: 37 pixels give 4. The fifth byte also holds spare bits,
      // which the page fills with its pattern and a DIB row need not keep.
      EXPECT_EQ(std::memcmp(to, from, c.width / 8), 0) << "line " << line;
    }
    for (uint32_t pad = page.bytesPerLine; pad < c.stride; ++pad) EXPECT_EQ(to[pad], 0) << "padding";
  }
  std::free(block);
}

// 64 pixels at 1 bit and 4 pixels at 24 bits fill 8 and 12 bytes, already multiples of four, and
// cover rows without padding.
INSTANTIATE_TEST_SUITE_P(Depths, DibLayout,
                         ::testing::Values(DibCase{37, 1, 0, 8, 2, 0, 255}, DibCase{37, 1, 1, 8, 2, 255, 0},
                                           DibCase{64, 1, 0, 8, 2, 0, 255}, DibCase{37, 8, 0, 40, 256, 0, 255},
                                           DibCase{37, 8, 1, 40, 256, 255, 0}, DibCase{37, 24, 0, 112, 0, 0, 0},
                                           DibCase{4, 24, 0, 12, 0, 0, 0}));

TEST(Dib, BitsBeyondTheLastPixelOfAOneBitRowAreClear) {
  TpmPage page = Page(11, 2, 1, 200);
  std::fill(page.data.begin(), page.data.end(), 0xFF);
  void* block = TpmMakeDib(page, 0);
  ASSERT_NE(block, nullptr);
  // The rows follow the 40-byte header and two palette entries of four bytes each.
  const auto* rows = static_cast<const uint8_t*>(block) + 40 + 8;
  EXPECT_EQ(rows[0], 0xFF);
  EXPECT_EQ(rows[1], 0xE0) << "11 pixels: 3 bits of the second byte";
  std::free(block);
}

TEST(Dib, EmptyOrUnknownPagesGiveNoImage) {
  EXPECT_EQ(TpmMakeDib(TpmPage{}, 0), nullptr);
  TpmPage odd = Page(8, 2, 4, 100);
  EXPECT_EQ(TpmMakeDib(odd, 0), nullptr);
  // Four lines of 8 bytes need 32 bytes of data, but only 10 are there, so the size must be
  // checked before rows are copied.
  TpmPage shortData = Page(8, 4, 8, 100);
  shortData.data.resize(10);
  EXPECT_EQ(TpmMakeDib(shortData, 0), nullptr);
}

}  // namespace
