// The six recognition exports and the layout engine on arbitrary 1-bit pages;
// page_input.h describes the input.
#include <cstddef>
#include <cstdint>

#include "orientocr_entry.h"
#include "page_input.h"

namespace {

using Export = int (*)(OcrImageDescriptor*, int*);
// Indexed by PageInput::entry, so reordering the table sends saved inputs to a different export.
constexpr Export kExports[] = {OcrRecognizeDirection,   OcrRecognizeDirection_J,   OcrRecognizeDirection_E,
                               F_OcrRecognizeDirection, F_OcrRecognizeDirection_J, F_OcrRecognizeDirection_E};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fuzzinput = orientocr::fuzzinput;
  // ReadPageInput reads all eight header bytes and computes size - kHeader unsigned, which would
  // wrap for a shorter input.
  if (size < fuzzinput::kHeader) return 0;
  const fuzzinput::PageInput input = fuzzinput::ReadPageInput(data, size);
  if (input.entry < 6) {
    OcrImageDescriptor image = input.Descriptor();
    int angle = 0;
    const int result = kExports[input.entry](&image, &angle);
    // The trap turns an angle off the quarter turns into a crash the fuzzer reports; a nonzero
    // result leaves the angle unchecked.
    if (result == 0 && angle != 0 && angle != 90 && angle != 180 && angle != 270) __builtin_trap();
    return 0;
  }
  fuzzinput::RunLayout(input);
  return 0;
}
