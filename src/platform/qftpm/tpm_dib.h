// Packed device-independent bitmaps of pages for native transfers: a 40-byte
// header, the palette that the pixel flavour asks for, and the rows bottom
// up, each padded to a multiple of four bytes.
#pragma once

#include <cstdint>

#include "tpm_page.h"
#include "win32/types.h"

// Bytes of one DIB row of the page.
uint32_t TpmDibStride(uint32_t width, uint32_t bitsPerPixel);
// Palette entries of a depth: 2 for 1 bit, 256 for 8 bits, none above.
uint32_t TpmDibPaletteEntries(uint32_t bitsPerPixel);
// A global memory block holding the page's DIB (the receiver frees it);
// null when memory is short or the page is empty. pixelFlavor 0 makes pixel
// value 0 black, 1 makes it white. 24-bit rows go from RGB to BGR order.
HGLOBAL TpmMakeDib(const TpmPage& page, uint32_t pixelFlavor);
