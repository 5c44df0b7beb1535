// The six exports of orientocr.so.
#include "orientocr_entry.h"
#include "recognizer.h"

extern "C" {

// The two zeros are switches that the other kanji exports set: the _J exports pass 1 for the
// first, the F_ exports pass 1 for the second.
QF_EXPORT int OcrRecognizeDirection(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionKanji(image, angle, 0, 0, orientocr::ExtractTextLines);
}

QF_EXPORT int OcrRecognizeDirection_J(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionKanji(image, angle, 1, 0, orientocr::ExtractTextLines);
}

// Goes to RecognizeDirectionAlnum, which takes one switch instead of two;
// F_OcrRecognizeDirection_E is the export that sets it.
QF_EXPORT int OcrRecognizeDirection_E(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionAlnum(image, angle, 0, orientocr::ExtractTextLines);
}

QF_EXPORT int F_OcrRecognizeDirection(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionKanji(image, angle, 0, 1, orientocr::ExtractTextLines);
}

QF_EXPORT int F_OcrRecognizeDirection_J(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionKanji(image, angle, 1, 1, orientocr::ExtractTextLines);
}

QF_EXPORT int F_OcrRecognizeDirection_E(OcrImageDescriptor* image, int* angle) {
  return orientocr::RecognizeDirectionAlnum(image, angle, 1, orientocr::ExtractTextLines);
}

}  // extern "C"
