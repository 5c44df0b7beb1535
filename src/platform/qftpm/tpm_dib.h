// Packed device-independent bitmaps of pages for native transfers: a 40-byte
// header, the palette that the pixel flavour asks for, and the rows bottom
// up, each padded to a multiple of four bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tpm_page.h"

// Bytes of one DIB row of the page.
uint32_t TpmDibStride(uint32_t width, uint32_t bitsPerPixel);
// Palette entries of a depth: 2 for 1 bit, 256 for 8 bits, none above.
uint32_t TpmDibPaletteEntries(uint32_t bitsPerPixel);
// Bytes before the rows: the header and the palette.
uint32_t TpmDibHeaderBytes(uint32_t bitsPerPixel);

// The byte of a white row: all bits set, or all clear at 1 and 8 bits when
// pixel value 0 is white (pixelFlavor 1).
uint8_t TpmWhiteByte(uint32_t bitsPerPixel, uint32_t pixelFlavor);

// A TWAIN handle (a plain block, tpm_handles.h) holding the DIB of the
// rows (top line first, bytesPerLine apart); the receiver frees it. Null
// when memory is short or the page is empty. pixelFlavor 0 makes pixel value
// 0 black, 1 makes it white. 24-bit rows go from RGB to BGR order.
void* TpmMakeDibOfRows(const TpmPage& shape, const uint8_t* rows, uint32_t pixelFlavor, size_t* bytes);
// The same for a page that holds its rows.
void* TpmMakeDib(const TpmPage& page, uint32_t pixelFlavor, size_t* bytes = nullptr);
