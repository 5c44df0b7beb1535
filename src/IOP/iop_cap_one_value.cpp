// One-value capabilities (32-bit and double). A zero device or final value
// counts as absent.
#include "iop_cap.h"

template <typename V>
uint32_t IopCapOneValueT<V>::ResetCurrent() {
  current = defaultValue;
  return IOP_OK;
}

// A device capability has no set value; falling back to the device value
// keeps its final value instead of erasing it.
template <typename V>
uint32_t IopCapOneValueT<V>::ResetRange() {
  // An absent final value stays absent, and the call still answers IOP_OK. With a device value of
  // 600 and a final value of 300, the final value becomes 600 when nothing was set, or 200 when
  // SetRange stored 200.
  if (finalValue != V{}) {
    if (setValue != V{})
      finalValue = setValue;
    else if (deviceValue != V{})
      finalValue = deviceValue;
  }
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::GetCurrent(void* value) {
  *static_cast<V*>(value) = current;
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::GetDefault(void* value) {
  *static_cast<V*>(value) = defaultValue;
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::GetDeviceRange(void* values, int32_t*) {
  if (deviceValue == V{}) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<V*>(values) = deviceValue;
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::GetFinalRange(void* values, int32_t*) {
  if (finalValue == V{}) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<V*>(values) = finalValue;
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::SetCurrent(const void* value) {
  // Stored unchecked: neither the device value nor the final value limits it.
  current = *static_cast<const V*>(value);
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::SetFinalRange(const void*, int32_t) {
  return IOP_ERR_CAP_UNSUPPORTED;
}

template <typename V>
uint32_t IopCapOneValueT<V>::SetRange(const void* values, int32_t) {
  // Keeping a nonzero value in setValue too is what lets a later ResetRange return to it; current
  // and default stay as they were.
  setValue = finalValue = *static_cast<const V*>(values);
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::SetDefault(const void* value) {
  V v = *static_cast<const V*>(value);
  // The final value is the whole range here, so it is the one default accepted; for double the
  // match is exact.
  if (v != finalValue) return IOP_ERR_OUT_OF_RANGE;
  defaultValue = v;
  return IOP_OK;
}

template <typename V>
uint32_t IopCapOneValueT<V>::UnsupportedOp(const void*) {
  return IOP_ERR_CAP_UNSUPPORTED;
}

// The member definitions live in this source file, so other files can link only these two
// instantiations.
template class IopCapOneValueT<uint32_t>;
template class IopCapOneValueT<double>;

int IopCapSize(int itemType) {
  // The sign test comes before the cast, which would turn -1 into a huge unsigned number.
  return itemType >= 0 ? IopItemSize(static_cast<unsigned>(itemType)) : 0;
}
