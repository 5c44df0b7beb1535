// Frame capabilities: rectangles of doubles in millimetres.
#include <algorithm>

#include "iop_cap.h"

namespace {

// std::clamp needs its lower bound to be no greater than the upper one, so outer must have ordered
// edges; SetFinalRange checks that first. With outer edges 0 and 100, a span from 50 to 150
// becomes 50 to 100, and one from 120 to 150 collapses to 100 at both ends.
IopFrame ClipInto(IopFrame f, const IopFrame& outer) {
  f.left = std::clamp(f.left, outer.left, outer.right);
  f.right = std::clamp(f.right, outer.left, outer.right);
  f.top = std::clamp(f.top, outer.top, outer.bottom);
  f.bottom = std::clamp(f.bottom, outer.top, outer.bottom);
  return f;
}

}  // namespace

bool IopCapFrame::IsAbsent(const IopFrame& f) {
  return f.left == 0.0 && f.top == 0.0 && f.right == 0.0 && f.bottom == 0.0;
}

// Looks only at the outer borders and not at the order of the edges of f, so callers that need
// ordered edges must test that themselves.
bool IopCapFrame::Inside(const IopFrame& f, const IopFrame& outer) {
  return f.left >= outer.left && f.top >= outer.top && f.right <= outer.right &&
         f.bottom <= outer.bottom;
}

uint32_t IopCapFrame::ResetCurrent() {
  if (IsAbsent(finalFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  current = defaultFrame;
  return IOP_OK;
}

// Undoes a narrowing; current and default stay where they are.
uint32_t IopCapFrame::ResetRange() {
  if (IsAbsent(finalFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  finalFrame = deviceFrame;
  return IOP_OK;
}

uint32_t IopCapFrame::GetCurrent(void* value) {
  if (IsAbsent(finalFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopFrame*>(value) = current;
  return IOP_OK;
}

uint32_t IopCapFrame::GetDefault(void* value) {
  if (IsAbsent(finalFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopFrame*>(value) = defaultFrame;
  return IOP_OK;
}

// Tests the device frame, unlike the other getters, which test the final one. One frame is written
// and count is neither read nor changed.
uint32_t IopCapFrame::GetDeviceRange(void* values, int32_t*) {
  if (IsAbsent(deviceFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopFrame*>(values) = deviceFrame;
  return IOP_OK;
}

uint32_t IopCapFrame::GetFinalRange(void* values, int32_t*) {
  if (IsAbsent(finalFrame)) return IOP_ERR_CAP_UNSUPPORTED;
  *static_cast<IopFrame*>(values) = finalFrame;
  return IOP_OK;
}

uint32_t IopCapFrame::SetCurrent(const void* value) {
  if (!supported) return IOP_ERR_CAP_DISABLED;
  current = *static_cast<const IopFrame*>(value);
  return IOP_OK;
}

// Current and default move into the narrowed frame.
uint32_t IopCapFrame::SetFinalRange(const void* values, int32_t) {
  const IopFrame& f = *static_cast<const IopFrame*>(values);
  // Inside alone would accept left 80 and right 20 within 0 to 100, hence the tests of edge order.
  // Four zeros are refused because they would mark the capability as absent. Equal edges are
  // accepted.
  if (!Inside(f, deviceFrame) || IsAbsent(f) || f.left > f.right || f.top > f.bottom)
    return IOP_ERR_OUT_OF_RANGE;
  finalFrame = f;
  // Must follow the checks above, since ClipInto relies on ordered edges.
  defaultFrame = ClipInto(defaultFrame, f);
  current = ClipInto(current, f);
  return IOP_OK;
}

uint32_t IopCapFrame::SetRange(const void* values, int32_t) {
  finalFrame = *static_cast<const IopFrame*>(values);
  return IOP_ERR_NOT_IMPLEMENTED;
}

uint32_t IopCapFrame::SetDefault(const void* value) {
  const IopFrame& f = *static_cast<const IopFrame*>(value);
  // Measured against the final frame, so after a narrowing the default cannot leave the narrowed
  // area.
  if (!Inside(f, finalFrame)) return IOP_ERR_OUT_OF_RANGE;
  defaultFrame = f;
  return IOP_OK;
}
