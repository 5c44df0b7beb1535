// IopImage: one scanned image (the preview image or the final image): its
// geometry, the orientation settings last applied, the orientation state of
// the page pipeline and, for the preview, the image memory.
#pragma once

#include <cstdint>
#include <vector>

struct IopImage {
  std::vector<unsigned char> data;  // preview only
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t bytesPerLine = 0;
  uint32_t totalBytes = 0;
  uint32_t xResolution = 0;
  uint32_t yResolution = 0;
  uint32_t bits = 0;
  uint32_t imageClass = 0;
  uint32_t orientation = 0;
  uint32_t flip = 0;
  uint32_t mirror = 0;
  uint32_t invert = 0;
  int state = 0;
  uint32_t writePosition = 0;
  double xScale = 1.0;
  double yScale = 1.0;
  uint32_t linesPerBand = 0;
};

// Lines per band for a scan: the budget grows with the driver's x resolution.
uint32_t IopLinesInaBand(uint32_t xResolution, uint32_t bytesPerLine, uint32_t height, bool autoPageSize);
// Lines per band of the band store: 0x20000 / bytes per line, at least 1.
uint32_t IopStoreLinesInaBand(uint32_t bytesPerLine);
// Width adjustment of a turned and scaled page by bit depth.
uint32_t IopTurnedScaledWidth(uint32_t width, uint32_t bits);
