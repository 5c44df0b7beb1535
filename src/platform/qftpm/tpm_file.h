// File transfers: a page's DIB written as a BMP file, or as a TIFF file
// through the suite's TIFF writer (tiff32.so).
#pragma once

#include <cstddef>
#include <cstdint>

#include "twain.h"

enum class TpmFileResult { kWritten, kFailed };

// The formats file transfers write: TWFF_BMP and TWFF_TIFF.
bool TpmFileFormatSupported(TW_UINT16 format);

// Writes the packed DIB (bytes long) to the file, replacing what it held.
TpmFileResult TpmWriteImageFile(const char* path, TW_UINT16 format, const uint8_t* dib, size_t bytes);
