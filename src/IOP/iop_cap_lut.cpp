// Look-up-table capabilities: 256 bytes, current and default.
#include <algorithm>
#include <cstring>

#include "iop_cap.h"

// Starts as the identity table: entry 10 holds 10, and current and default are equal.
IopCapLut::IopCapLut() : IopCap(0, 0, 0, 0, 0) {
  for (int i = 0; i < 256; ++i) current[i] = defaultTable[i] = static_cast<uint8_t>(i);
}

IopCapLut::IopCapLut(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units,
                     uint8_t flags, const uint8_t* initial, int supportedFlag)
    : IopCap(id, container, itemType, units, flags) {
  // Both tables start as copies of initial, so a later ResetCurrent returns to it until SetDefault
  // stores another table.
  std::memcpy(current, initial, 256);
  std::memcpy(defaultTable, initial, 256);
  supported = supportedFlag;
}

uint32_t IopCapLut::ResetCurrent() {
  std::memcpy(current, defaultTable, 256);
  return IOP_OK;
}

// A table has no range of values to choose from, so the range calls answer unsupported, apart from
// SetRange, which loads entries.
uint32_t IopCapLut::ResetRange() { return IOP_ERR_CAP_UNSUPPORTED; }

uint32_t IopCapLut::GetCurrent(void* value) {
  std::memcpy(value, current, 256);
  return IOP_OK;
}

uint32_t IopCapLut::GetDefault(void* value) {
  std::memcpy(value, defaultTable, 256);
  return IOP_OK;
}

uint32_t IopCapLut::GetDeviceRange(void*, int32_t*) { return IOP_ERR_CAP_UNSUPPORTED; }
uint32_t IopCapLut::GetFinalRange(void*, int32_t*) { return IOP_ERR_CAP_UNSUPPORTED; }

uint32_t IopCapLut::SetCurrent(const void* value) {
  std::memcpy(current, value, 256);
  return IOP_OK;
}

uint32_t IopCapLut::SetFinalRange(const void*, int32_t) { return IOP_ERR_CAP_UNSUPPORTED; }

// A short count replaces just the first entries: 16 changes entries 0 to 15 and keeps the others.
// A count of 300 is cut to 256, and a negative one copies nothing. The default table is not
// touched.
uint32_t IopCapLut::SetRange(const void* values, int32_t count) {
  int32_t n = std::clamp(count, 0, 256);
  if (n > 0) std::memcpy(current, values, static_cast<size_t>(n));
  return IOP_OK;
}

uint32_t IopCapLut::SetDefault(const void* value) {
  std::memcpy(defaultTable, value, 256);
  return IOP_OK;
}
