// The capability operations of the interface: the model answers them; a
// manager without an open device has no capabilities.
#include "iop_manager_state.h"

namespace {
// The model's codes are unsigned while the interface returns int, so a code with its top bit set
// comes out negative: 0xC000FFFB becomes -1073676293. Casting back to uint32_t gives the code
// again.
int Result(uint32_t code) { return static_cast<int>(code); }
// Returned both for a manager without a model and for a refused null pointer, so a caller cannot
// tell the two apart from the code.
constexpr int kNoCap = static_cast<int>(IOP_ERR_CAP_UNSUPPORTED);
}  // namespace

// Without a model this succeeds with a count of 0 rather than failing with kNoCap. Only count is
// checked; a null entries goes on to the model.
int Iop_Manager::GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count) {
  if (!count) return kNoCap;
  if (!state_->model) {
    *count = 0;
    return 0;
  }
  return Result(state_->model->GetSupportedCapabilities(entries, count));
}

// The answer is a flag, not a code, so it bypasses Result, and a missing model reads as unchanged.
int Iop_Manager::HasCapChanged(uint32_t id) {
  return state_->model ? state_->model->HasCapChanged(id) : 0;
}

int Iop_Manager::GetCurrentCapabilitySetting(uint32_t id, void* value) {
  if (!state_->model || !value) return kNoCap;
  return Result(state_->model->GetCurrentCapabilitySetting(id, value));
}

int Iop_Manager::GetDefaultCapabilitySetting(uint32_t id, void* value) {
  if (!state_->model || !value) return kNoCap;
  return Result(state_->model->GetDefaultCapabilitySetting(id, value));
}

// A null values is passed on to the model; only count must be there.
int Iop_Manager::GetDeviceCapabilityRange(uint32_t id, void* values, int32_t* count) {
  if (!state_->model || !count) return kNoCap;
  return Result(state_->model->GetDeviceCapabilityRange(id, values, count));
}

int Iop_Manager::GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  if (!state_->model || !count) return kNoCap;
  return Result(state_->model->GetFinalCapabilityRange(id, values, count));
}

int Iop_Manager::ResetCurrentCapability(uint32_t id) {
  return state_->model ? Result(state_->model->ResetCurrentCapability(id)) : kNoCap;
}

int Iop_Manager::ResetCapabilityRange(uint32_t id) {
  return state_->model ? Result(state_->model->ResetCapabilityRange(id)) : kNoCap;
}

int Iop_Manager::SetCurrentCapability(uint32_t id, void* value) {
  if (!state_->model || !value) return kNoCap;
  return Result(state_->model->SetCurrentCapability(id, value));
}

// Unlike the range getters, this refuses a null values too, since the range is read from it.
int Iop_Manager::SetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  if (!state_->model || !values || !count) return kNoCap;
  return Result(state_->model->SetFinalCapabilityRange(id, values, count));
}

int Iop_Manager::SetDefaultCapability(uint32_t id, void* value) {
  if (!state_->model || !value) return kNoCap;
  return Result(state_->model->SetDefaultCapability(id, value));
}
