// Band budgets and the width rule of turned pages.
#include "iop_image.h"

uint32_t IopLinesInaBand(uint32_t xResolution, uint32_t bytesPerLine, uint32_t height, bool autoPageSize) {
  const uint64_t budget = xResolution > 500 ? 0xA0000 : xResolution > 400 ? 0x60000 : xResolution > 200 ? 0x40000 : 0x20000;
  if (autoPageSize) return 64;
  if (bytesPerLine == 0) return height ? height : 64;
  if (uint64_t{bytesPerLine} * height <= budget) return height;
  if (uint64_t{bytesPerLine} * 64 <= budget) return 64;
  uint64_t lines = budget / bytesPerLine;
  if (lines % 8) lines += 8 - lines % 8;
  return lines ? static_cast<uint32_t>(lines) : 1;
}

uint32_t IopStoreLinesInaBand(uint32_t bytesPerLine) {
  const uint32_t lines = bytesPerLine ? 0x20000 / bytesPerLine : 0;
  return lines < 2 ? 1 : lines;
}

uint32_t IopTurnedScaledWidth(uint32_t width, uint32_t bits) {
  switch (bits) {
    case 1: return width ? (width + 7) / 8 * 8 : 32;
    case 8: return width ? width : 8;
    case 24: return width ? (width + 3) / 4 * 4 : 8;
    default: return width;
  }
}
