// The two recognition cores behind the library's exports.
#pragma once

#include <cstdint>

#include "direction_decision.h"
#include "segmenter.h"
#include "text_lines.h"

namespace orientocr {

// The work buffer of one recognition call: block, bytes in use, size.
using RecognizerWorkMemory = SegmenterBuffer;

// Where a core gets the page's text lines (ExtractTextLines in the library).
using TextLineSource = int (*)(const OcrImageDescriptor* image, TextLineRecord* lines, int maxLines, int layoutMode);

int InitRecognizer(const OcrImageDescriptor* image, SegmenterContext** segmenter, RecognizerWorkMemory* work);
int ReleaseRecognizer(SegmenterContext* segmenter, RecognizerWorkMemory* work);
int RecognizeDirectionKanji(const OcrImageDescriptor* image, int* angle, int pitchMode, int layoutMode,
                            TextLineSource source);
int RecognizeDirectionAlnum(const OcrImageDescriptor* image, int* angle, int layoutMode, TextLineSource source);

}  // namespace orientocr
