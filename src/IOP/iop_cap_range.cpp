// Range capabilities: triplets (maximum, minimum, step), unsigned comparisons.
#include "iop_cap.h"

namespace {

bool OnRange(const IopRange& r, uint32_t v) {
  // The minimum test must come before the subtraction, which would wrap for a smaller v, and the
  // step must not be 0. With minimum 100, maximum 600 and step 50, 250 is on the range and 260 is
  // not, as 160 leaves 10.
  return v <= r.maximum && v >= r.minimum && (v - r.minimum) % r.step == 0;
}

// The nearest value of the range at or below v (minimum when below it).
uint32_t IntoRange(const IopRange& r, uint32_t v) {
  if (v < r.minimum) return r.minimum;
  if (v > r.maximum) v = r.maximum;
  // On that same range 260 becomes 250, 700 is first cut to 600, and 50 has already returned as
  // 100.
  return v - (v - r.minimum) % r.step;
}

}  // namespace

uint32_t IopCapRange::ResetCurrent() {
  if (finalRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  current = defaultValue;
  return IOP_OK;
}

uint32_t IopCapRange::ResetRange() {
  // A step of 0 marks a range as absent. A range stored by SetRange comes before the device's, and
  // the current value is not moved.
  if (setRange.step != 0)
    finalRange = setRange;
  else if (deviceRange.step != 0)
    finalRange = deviceRange;
  else
    return IOP_ERR_CAP_UNSUPPORTED;
  return IOP_OK;
}

uint32_t IopCapRange::GetCurrent(void* value) {
  if (finalRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<uint32_t*>(value) = current;
  return IOP_OK;
}

uint32_t IopCapRange::GetDefault(void* value) {
  if (finalRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<uint32_t*>(value) = defaultValue;
  return IOP_OK;
}

uint32_t IopCapRange::GetDeviceRange(void* values, int32_t*) {
  if (setRange.step == 0 && deviceRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopRange*>(values) = Reference();
  return IOP_OK;
}

uint32_t IopCapRange::GetFinalRange(void* values, int32_t*) {
  if (finalRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopRange*>(values) = finalRange;
  return IOP_OK;
}

uint32_t IopCapRange::SetCurrent(const void* value) {
  // A disabled capability gets its own error, ahead of any look at the range or the value.
  if (!supported) return IOP_ERR_CAP_DISABLED;
  if (finalRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  uint32_t v = *static_cast<const uint32_t*>(value);
  if (!OnRange(finalRange, v)) return IOP_ERR_OUT_OF_RANGE;
  current = v;
  return IOP_OK;
}

// Current and default move into the narrowed range.
uint32_t IopCapRange::SetFinalRange(const void* values, int32_t) {
  if (setRange.step == 0 && deviceRange.step == 0) return IOP_ERR_CAP_UNSUPPORTED;
  const IopRange& ref = Reference();
  IopRange t = *static_cast<const IopRange*>(values);
  // The order matters: minimum against maximum is tested before their subtraction, and a step of 0
  // before the division by it. Against a reference of 1200, 100, 50, the triplet 600, 200, 100
  // passes, while a step of 75 fails because it is no multiple of 50.
  if (t.maximum > ref.maximum || t.minimum < ref.minimum || t.minimum > t.maximum ||
      t.step == 0 || t.step % ref.step != 0 || (t.maximum - t.minimum) % t.step != 0)
    return IOP_ERR_OUT_OF_RANGE;
  // Reached only after all checks, so a refused triplet leaves range, default and current as they
  // were.
  finalRange = t;
  defaultValue = IntoRange(t, defaultValue);
  current = IntoRange(t, current);
  return IOP_OK;
}

uint32_t IopCapRange::SetRange(const void* values, int32_t) {
  // Stored without checks, and kept in setRange so that ResetRange can return to it; current and
  // default are not moved.
  setRange = finalRange = *static_cast<const IopRange*>(values);
  return IOP_OK;
}

uint32_t IopCapRange::SetDefault(const void* value) {
  uint32_t v = *static_cast<const uint32_t*>(value);
  if (v > finalRange.maximum || v < finalRange.minimum) return IOP_ERR_OUT_OF_RANGE;
  defaultValue = v;
  return IOP_OK;
}
