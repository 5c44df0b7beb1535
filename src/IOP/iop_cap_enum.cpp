// Enumeration capabilities (also the identifier array of CAP_SUPPORTEDCAPS).
#include <algorithm>
#include <new>

#include "iop_cap.h"

namespace {

// Null, zero and negative counts all give an empty list, which is how callers say that a range is
// absent. It can throw std::bad_alloc, which the callers here catch.
std::vector<uint32_t> CopyItems(const uint32_t* items, int32_t count) {
  if (!items || count <= 0) return {};
  return std::vector<uint32_t>(items, items + count);
}

}  // namespace

IopCapEnum::IopCapEnum(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units,
                       uint8_t flags, const uint32_t* deviceItemsIn, int32_t deviceCount,
                       const uint32_t* finalItemsIn, int32_t finalCount,
                       const uint32_t* setItemsIn, int32_t setCount, uint32_t current,
                       uint32_t defaultValue)
    : IopCap(id, container, itemType, units, flags), current(current), defaultValue(defaultValue) {
  // Caught here because the model creates these objects with nothrow new, which covers only the
  // memory of the object itself; an exception from the constructor would still reach the model.
  try {
    deviceItems = CopyItems(deviceItemsIn, deviceCount);
    finalItems = CopyItems(finalItemsIn, finalCount);
    setItems = CopyItems(setItemsIn, setCount);
  } catch (const std::bad_alloc&) {
    // Clearing all three lists avoids a half-filled object. The getters then answer
    // IOP_ERR_CAP_UNSUPPORTED.
    deviceItems.clear();
    finalItems.clear();
    setItems.clear();
    supported = 0;
  }
}

bool IopCapEnum::Contains(const std::vector<uint32_t>& items, uint32_t value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

uint32_t IopCapEnum::ResetCurrent() {
  if (finalItems.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  current = defaultValue;
  return IOP_OK;
}

// Undoes a narrowing by copying the reference items back. Current and default keep their values.
uint32_t IopCapEnum::ResetRange() {
  const std::vector<uint32_t>& ref = ReferenceItems();
  if (ref.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  try {
    finalItems = ref;
  } catch (const std::bad_alloc&) {
    return IOP_ERR_NO_MEMORY;
  }
  return IOP_OK;
}

uint32_t IopCapEnum::GetCurrent(void* value) {
  if (finalItems.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<uint32_t*>(value) = current;
  return IOP_OK;
}

uint32_t IopCapEnum::GetDefault(void* value) {
  if (finalItems.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<uint32_t*>(value) = defaultValue;
  return IOP_OK;
}

uint32_t IopCapEnum::GetDeviceRange(void* values, int32_t* count) {
  // Once SetRange has stored items, these are reported in place of the device's own.
  const std::vector<uint32_t>& ref = ReferenceItems();
  int32_t n = static_cast<int32_t>(ref.size());
  if (n <= 0) return IOP_ERR_CAP_UNSUPPORTED;
  // The room must be read before count is overwritten with the number needed. With three items and
  // room for two, count becomes 3, no item is written and the caller can retry. A first call with
  // room 0 therefore just asks for the size.
  int32_t room = *count;
  *count = n;
  if (room < n) return IOP_ERR_BUFFER_TOO_SMALL;
  std::copy(ref.begin(), ref.end(), static_cast<uint32_t*>(values));
  return IOP_OK;
}

uint32_t IopCapEnum::GetFinalRange(void* values, int32_t* count) {
  int32_t n = static_cast<int32_t>(finalItems.size());
  if (n == 0) return IOP_ERR_CAP_UNSUPPORTED;
  int32_t room = *count;
  *count = n;
  if (room < n) return IOP_ERR_BUFFER_TOO_SMALL;
  std::copy(finalItems.begin(), finalItems.end(), static_cast<uint32_t*>(values));
  return IOP_OK;
}

uint32_t IopCapEnum::SetCurrent(const void* value) {
  if (finalItems.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  // Tested after the empty list, so an absent capability reports unsupported rather than disabled.
  if (!supported) return IOP_ERR_CAP_DISABLED;
  uint32_t v = *static_cast<const uint32_t*>(value);
  if (!Contains(finalItems, v)) return IOP_ERR_OUT_OF_RANGE;
  current = v;
  return IOP_OK;
}

// Validates every value before anything changes and never narrows to an
// empty list; current and default move into the new items.
uint32_t IopCapEnum::SetFinalRange(const void* values, int32_t count) {
  if (count <= 0 || !values) return IOP_ERR_OUT_OF_RANGE;
  const uint32_t* given = static_cast<const uint32_t*>(values);
  // Checked against the reference and not against finalItems, so an earlier narrowing can be
  // widened again. With reference 0, 1, 2 and final 0, a request for 1, 2 is accepted.
  const std::vector<uint32_t>& ref = ReferenceItems();
  for (int32_t i = 0; i < count; ++i)
    if (!Contains(ref, given[i])) return IOP_ERR_OUT_OF_RANGE;
  // Built aside so that running out of memory leaves the old list in place. Duplicates are dropped
  // and the first occurrence keeps its position: 2, 0, 2 becomes 2, 0.
  std::vector<uint32_t> narrowed;
  try {
    for (int32_t i = 0; i < count; ++i)
      if (!Contains(narrowed, given[i])) narrowed.push_back(given[i]);
  } catch (const std::bad_alloc&) {
    return IOP_ERR_NO_MEMORY;
  }
  finalItems.swap(narrowed);
  // Default must be settled before current, which falls back to it. Narrowing 0, 1, 2 with default
  // 0 and current 1 to just 2 moves default to 2 and then current to 2.
  if (!Contains(finalItems, defaultValue)) defaultValue = finalItems.front();
  if (!Contains(finalItems, current)) current = defaultValue;
  return IOP_OK;
}

// Makes the given items both the new reference and the final list, without comparing them with the
// device items. A null pointer or a count of 0 empties both; ResetRange can then bring back the
// device items.
uint32_t IopCapEnum::SetRange(const void* values, int32_t count) {
  try {
    std::vector<uint32_t> items = CopyItems(static_cast<const uint32_t*>(values), count);
    // Both copies exist before the first swap, so a failed allocation changes neither list.
    std::vector<uint32_t> copy = items;
    setItems.swap(items);
    finalItems.swap(copy);
  } catch (const std::bad_alloc&) {
    return IOP_ERR_NO_MEMORY;
  }
  return IOP_OK;
}

// The default must be one of the final items, and current is left alone.
uint32_t IopCapEnum::SetDefault(const void* value) {
  if (finalItems.empty()) return IOP_ERR_CAP_UNSUPPORTED;
  uint32_t v = *static_cast<const uint32_t*>(value);
  if (!Contains(finalItems, v)) return IOP_ERR_OUT_OF_RANGE;
  defaultValue = v;
  return IOP_OK;
}
