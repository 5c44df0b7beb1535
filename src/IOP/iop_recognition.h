// Binding of the page-orientation recogniser (orientocr), loaded once per
// process from the installation folder. Every failure counts as no turn.
#pragma once

#include <cstdint>

#include "orientocr_entry.h"

// 0 when an entry is bound, -1 otherwise.
int InitRecognizeDirection(const char* driverName);
void CloseRecognizeDirection();
// Always 0; *angle 0, 90, 180 or 270. pixelFlavor 0 means 0 is ink, so the
// page is handed over complemented; width is the page's pixel width, which
// keeps padding bits of the complemented copy white.
int RecognizeDirection(const char* driverName, int* angle, unsigned char* data, long bytes, int bytesPerLine,
                       uint32_t width, uint32_t pixelFlavor);
// Kind 1: complement; kinds 4 and 8: grey to 1 bit (ink below half).
void MakeNewDataForRDD(char* destination, const char* source, int kind, unsigned long count,
                       unsigned long sourceCount);
// The descriptor handed to the recogniser: whole lines only.
OcrImageDescriptor IopRecognitionDescriptor(unsigned char* data, long bytes, int bytesPerLine);

// Tests bind an entry of their own; null restores the library's.
void IopSetRecognizerForTest(OcrRecognizeDirectionProc entry);
