// The reading-order driver: the area tree flattened into result records,
// block directions set, blocks ordered, order numbers written back.
#include <cstdlib>

#include "reading_order.h"
#include "region_segmentation.h"
#include "result_records.h"

namespace orientocr::layout {

namespace {

constexpr int16_t kOrderRectOutside = 11201;
constexpr int16_t kOrderNoMemory = 11202;
constexpr int16_t kOrderTooFewRecords = 11204;

// The record array of the last run, freed at the start of the next one when
// an earlier run left it behind.
LayoutResultRecord* HeldRecords = nullptr;

void ReleaseRecords() {
  std::free(HeldRecords);
  HeldRecords = nullptr;
}

}  // namespace

int16_t AssignReadingOrder(LayoutImageRecord* image, const LayoutRect* rect, AreaRecord* root, int16_t mode,
                           int16_t orderArg) {
  image->width = image->bytesPerLine * 8;
  if (CheckResultRect(image, rect) > 0) return kOrderRectOutside;
  const int count = CountResultRecords(root);
  if (count < 2) return kOrderTooFewRecords;
  ReleaseRecords();
  HeldRecords = static_cast<LayoutResultRecord*>(std::calloc(static_cast<size_t>(count), sizeof(LayoutResultRecord)));
  if (!HeldRecords) return kOrderNoMemory;
  int n = 0;
  int code = FlattenAreaTree(root, HeldRecords, count, &n, rect);
  if (code == 0) code = SetBlockWritingDirections(image, HeldRecords, n, mode);
  if (code == 0) code = OrderTextBlocks(image, rect, HeldRecords, n, mode, orderArg);
  if (code != 0) {
    ReleaseRecords();
    return static_cast<int16_t>(code);
  }
  for (LayoutResultRecord* r = HeldRecords; r; r = r->next) {
    if (!r->area) continue;
    r->area->sequence = r->order;
    r->area->order = r->order;
  }
  ReleaseRecords();
  return 0;
}

}  // namespace orientocr::layout
