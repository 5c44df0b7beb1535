// The page-orientation recogniser's entry points as the image-operations
// manager binds them and the orientocr module defines them: one page
// descriptor and one function type for all six exports.
#pragma once

#include <cstdint>

#include "qf_export.h"

// A 1-bit page: rows packed 1 bit per pixel, leftmost pixel in bit 7, 1 = ink.
struct OcrImageDescriptor {
  const uint8_t* data;
  int32_t bytesPerLine;
  int32_t width;
  int32_t height;
  int32_t dpi;
};

extern "C" {

// Every export: the page and the angle it finds (0, 90, 180, 270, or 999
// when undecided); 0 when it decided.
using OcrRecognizeDirectionProc = int (*)(OcrImageDescriptor* image, int* angle);

QF_EXPORT int OcrRecognizeDirection(OcrImageDescriptor* image, int* angle);
QF_EXPORT int OcrRecognizeDirection_J(OcrImageDescriptor* image, int* angle);
QF_EXPORT int OcrRecognizeDirection_E(OcrImageDescriptor* image, int* angle);
QF_EXPORT int F_OcrRecognizeDirection(OcrImageDescriptor* image, int* angle);
QF_EXPORT int F_OcrRecognizeDirection_J(OcrImageDescriptor* image, int* angle);
QF_EXPORT int F_OcrRecognizeDirection_E(OcrImageDescriptor* image, int* angle);

}  // extern "C"
