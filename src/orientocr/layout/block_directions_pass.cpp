/*
 * Measures a line pitch for each line record of a result list and fills in the writing direction
 * where it is still undetermined; other records are reset to no pitch and no direction.
 */
#include "block_direction.h"
#include "result_records.h"

namespace orientocr::layout {

int SetBlockWritingDirections(const LayoutImageRecord* image, LayoutResultRecord* first, int count, int mode) {
  if (count <= 0) return kResultNoRecords;
  for (LayoutResultRecord* r = first; r; r = r->next) {
    if (!IsLineResult(r->type)) {
      r->pitch = kNoPitch;
      r->direction = kDirectionUndetermined;
      continue;
    }
    int32_t direction = 0, pitch = 0;
    const int code = EstimateBlockDirectionAndPitch(image, r->left, r->top, r->width, r->height, &direction, &pitch);
    r->pitch = code == 0 ? static_cast<int16_t>(pitch) : kNoPitch;
    // An earlier direction stands although the pitch was just measured. A forced mode goes before
    // the measurement, and without either the direction stays undetermined.
    if (r->direction != kDirectionUndetermined) continue;
    if (mode == kWritingHorizontal) r->direction = kDirectionHorizontal;
    else if (mode == kWritingVertical) r->direction = kDirectionVertical;
    else if (code == 0) r->direction = static_cast<int16_t>(direction);
  }
  return 0;
}

}  // namespace orientocr::layout
