// Records handed to the manager's clients with events 4 (a finished page)
// and 6 (the final scan started). Both are valid only during the call.
#pragma once

#include <cstdint>

struct S_IopPageData {
  int32_t size;  // sizeof(S_IopPageData)
  int32_t width;
  int32_t bytesPerLine;
  int32_t lines;
  int16_t bitsPerPixel;
  uint8_t reserved1[6];
  double xResolution;
  double yResolution;
  int32_t imageBytes;
  int32_t totalBytes;
  unsigned char* data;  // first line; lines follow top line first
  int32_t reserved2;
};

struct S_IopScanStart {
  int32_t feeder;
  int32_t paper;
  int32_t both;
};
static_assert(sizeof(S_IopScanStart) == 12);
