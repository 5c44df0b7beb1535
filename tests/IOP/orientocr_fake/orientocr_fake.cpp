// A stand-in of the recogniser module that tells its entries apart by the
// angle it answers: the kanji entry 90, the alphanumeric entry 270. Built
// once with both entries and once with the kanji entry only.
#include "orientocr_entry.h"

extern "C" {

QF_EXPORT int OcrRecognizeDirection_J(OcrImageDescriptor*, int* angle) {
  *angle = 90;
  return 0;
}

#ifdef WITH_ALNUM_ENTRY
QF_EXPORT int OcrRecognizeDirection_E(OcrImageDescriptor*, int* angle) {
  *angle = 270;
  return 0;
}
#endif

}  // extern "C"
