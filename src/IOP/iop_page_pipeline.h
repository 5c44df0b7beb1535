// Text enhancement, preview memory and the band store of the manager's
// images, beside the page pipeline (ImageProcessing, iop_scan_threads.h).
#pragma once

#include <cstdint>
#include <string>

struct IopImage;
struct IopManagerState;
class IopScanPort;

// Text enhancement applies: bit depth 1 with 0x83EC on, or image class 4.
bool IopTextEnhanced(IopManagerState* s);
// Text enhancement of lines of 8-bit grey pixels (stride bytes apart; 0
// means width) into 1-bit lines of (width + 7) / 8 bytes at the start of
// data. 0, 0xFFFD (no memory) or 0xC000FFDE (the enhancement failed).
int ClarivoProcess(IopManagerState* s, uint32_t lines, uint32_t width, char* data, uint32_t stride = 0);
// The device name for text enhancement: a 20-character buffer, then one of
// the size the driver asks for; 16 blanks when no name comes.
std::string IopClarivoDeviceName(IopScanPort* port);

// Memory of the preview image (released first, with its bands). 0, 0xFFFD,
// 0xC000FFD5 or 0xC000FFD7.
uint32_t InitializePreviewMemory(IopManagerState* s);
// The bands of an image for the driver's current scan geometry.
uint32_t InitializeFinalScanMemory(IopManagerState* s, IopImage* image);
