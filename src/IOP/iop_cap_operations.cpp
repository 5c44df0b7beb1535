// Capability operations: the entry points through which every setting is
// read and written. Identifiers without an object answer 0xC000FFFB.
#include <cstring>
#include <new>

#include "iop_cap_model.h"
#include "iop_device.h"
#include "iop_events.h"
#include "scsidrv_records.h"

// A caller can pass a *count of 0 to learn the size: when *count is below the number of
// capabilities, it receives that number and entries stays untouched. Without a list the number is
// 0 and the call succeeds.
uint32_t IopCapModel::GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count) {
  Guard guard(*this);
  int32_t n = list_ ? list_->GetCount() : 0;
  if (*count < n) {
    *count = n;
    return IOP_ERR_BUFFER_TOO_SMALL;
  }
  int32_t i = 0;
  if (list_) {
    // First and Next take no position, so the list keeps the place itself; the guard keeps other
    // threads from moving it during the walk.
    for (IopCap* cap = list_->First(); cap; cap = list_->Next(), ++i)
      entries[i] = S_IopSupportedCaps{cap->id, cap->container, cap->itemType, cap->units,
                                      cap->flags};
  }
  *count = n;
  return IOP_OK;
}

// The changed mark is set by the setters before they try the value, so it records an attempt, even
// one that was refused. An unknown identifier answers 0.
int IopCapModel::HasCapChanged(uint32_t id) {
  Guard guard(*this);
  if (Refused(id) || !list_) return 0;
  IopCap* cap = list_->FindCap(id);
  return cap ? cap->changed : 0;
}

uint32_t IopCapModel::GetCurrentCapabilitySetting(uint32_t id, void* value) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  // With the read-driver flag the driver is asked first: its value is brought to the model's
  // layout in driverValue and stored through SetCurrentCapability when it differs. If the driver
  // fails or gives no container, the model's own value is returned.
  if ((cap->flags & IOP_CAPFLAG_READ_DRIVER) && device_) {
    int type = -1;
    void* container = nullptr;
    if (device_->GetCapability(id, &type, &container) == 0 && container) {
      alignas(8) unsigned char driverValue[sizeof(IopFrame)] = {};
      size_t size = sizeof(uint32_t);
      switch (type) {
        case DRV_CONTAINER_ONEVALUE: {
          uint32_t v = static_cast<const DrvCapOneValue*>(container)->current;
          std::memcpy(driverValue, &v, sizeof v);
          break;
        }
        case DRV_CONTAINER_FRAME: {
          const auto* c = static_cast<const DrvCapFrame*>(container);
          // The driver gives width and height while the model's frame holds the far edges: left
          // 10, top 20, width 100, height 50 becomes 10, 20, 110, 70.
          IopFrame f{double(c->left), double(c->top), double(c->left) + c->width,
                     double(c->top) + c->height};
          std::memcpy(driverValue, &f, sizeof f);
          size = sizeof f;
          break;
        }
        case DRV_CONTAINER_RANGE: {
          uint32_t v = static_cast<const DrvCapRange*>(container)->current;
          std::memcpy(driverValue, &v, sizeof v);
          break;
        }
        case DRV_CONTAINER_ENUMERATION: {
          uint32_t v = static_cast<const DrvCapEnumeration*>(container)->current;
          std::memcpy(driverValue, &v, sizeof v);
          break;
        }
        default:
          // A size of 0 marks a container kind that is not converted here; the driver's answer is
          // then ignored.
          size = 0;
          break;
      }
      // Only a value the model does not hold yet goes back to the driver and the clients.
      alignas(8) unsigned char held[sizeof(IopFrame)] = {};
      bool plainValue = cap->container != IOP_CONTAINER_PAPER && cap->container != IOP_CONTAINER_LUT;
      bool same = plainValue && cap->GetCurrent(held) == IOP_OK &&
                  std::memcmp(held, driverValue, size) == 0;
      if (size > 0 && !same) SetCurrentCapability(id, driverValue);
      // Looked up afresh because SetCurrentCapability ran the couplings in between; an identifier
      // no longer in the list answers as unsupported.
      cap = list_->FindCap(id);
      if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
    }
  }
  return cap->GetCurrent(value);
}

uint32_t IopCapModel::GetDefaultCapabilitySetting(uint32_t id, void* value) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  return cap ? cap->GetDefault(value) : IOP_ERR_CAP_UNSUPPORTED;
}

// The count pointer goes to the object unchecked: one-value and range capabilities ignore it,
// while paper reads the buffer's room from it and writes the number back.
uint32_t IopCapModel::GetDeviceCapabilityRange(uint32_t id, void* values, int32_t* count) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  return cap ? cap->GetDeviceRange(values, count) : IOP_ERR_CAP_UNSUPPORTED;
}

uint32_t IopCapModel::GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  Guard guard(*this);
  if (!list_) return IOP_ERR_CAP_UNSUPPORTED;
  if (id == IOP_CAP_ALLCAPS) {
    int32_t n = list_->GetCount();
    if (*count < n) {
      *count = n;
      return IOP_ERR_BUFFER_TOO_SMALL;
    }
    uint16_t* out = static_cast<uint16_t*>(values);
    int32_t i = 0;
    // Identifiers are written as 16-bit values in list order, so the buffer needs two bytes for
    // each capability.
    for (IopCap* cap = list_->First(); cap; cap = list_->Next()) out[i++] = static_cast<uint16_t>(cap->id);
    *count = n;
    return IOP_OK;
  }
  // CAP_SUPPORTEDCAPS answers here: its items are the supported identifiers.
  IopCap* cap = list_->FindCap(id);
  return cap ? cap->GetFinalRange(values, count) : IOP_ERR_CAP_UNSUPPORTED;
}

uint32_t IopCapModel::ResetCapabilityRange(uint32_t id) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  // One-value, range and paper objects leave their current value alone here, so only the range
  // event follows, with no driver write.
  uint32_t result = cap->ResetRange();
  if (result == IOP_OK) Notify(IOP_EVENT_RANGE_CHANGED, id);
  return result;
}

uint32_t IopCapModel::SetDefaultCapability(uint32_t id, const void* value) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  cap->changed = 1;
  uint32_t result = cap->SetDefault(value);
  if (result == IOP_OK) Notify(IOP_EVENT_DEFAULT_CHANGED, id);
  return result;
}

namespace {

// The current value of a capability that may go to the driver, kept so that
// a refusal by the driver can be undone.
struct SavedCurrent {
  alignas(8) unsigned char bytes[sizeof(IopFrame)];
  bool valid = false;
};

// Saves only for write-through capabilities of the plain container kinds. Otherwise valid stays
// false, bytes holds nothing usable and the callers skip the undo.
SavedCurrent SaveCurrent(IopCap* cap) {
  SavedCurrent saved;
  bool plainValue = cap->container >= IOP_CONTAINER_ONEVALUE &&
                    cap->container <= IOP_CONTAINER_FRAME;
  plainValue = plainValue || cap->container == IOP_CONTAINER_IDARRAY;
  if ((cap->flags & IOP_CAPFLAG_WRITE_THROUGH) && plainValue)
    saved.valid = cap->GetCurrent(saved.bytes) == IOP_OK;
  return saved;
}

}  // namespace

// Narrowing may move the current value into the new range; the driver, the
// clients and the couplings then learn of it as of any other change.
uint32_t IopCapModel::SetFinalCapabilityRange(uint32_t id, const void* values, int32_t* count) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  cap->changed = 1;
  bool plainValue = cap->container != IOP_CONTAINER_PAPER && cap->container != IOP_CONTAINER_LUT;
  // Both buffers start as zeros because GetCurrent may fill only four of their bytes while memcmp
  // looks at all of them. If a range is narrowed to a maximum of 200 while the current value is
  // 300, before holds 300 and after 200, so the change is passed on.
  alignas(8) unsigned char before[sizeof(IopFrame)] = {};
  alignas(8) unsigned char after[sizeof(IopFrame)] = {};
  bool haveBefore = plainValue && cap->GetCurrent(before) == IOP_OK;
  uint32_t result = cap->SetFinalRange(values, count ? *count : 0);
  if (result != IOP_OK) return result;
  Notify(IOP_EVENT_RANGE_CHANGED, id);
  if (haveBefore && cap->GetCurrent(after) == IOP_OK &&
      std::memcmp(before, after, sizeof before) != 0) {
    SynchronizeCapWithDriver(id, after);
    Notify(IOP_EVENT_CURRENT_CHANGED, id);
    SynchronizeCaps(id);
  }
  return IOP_OK;
}

uint32_t IopCapModel::SetCurrent(uint32_t id, const void* value, bool couplings) {
  Guard guard(*this);
  if (Refused(id) || !list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  cap->changed = 1;
  SavedCurrent saved = SaveCurrent(cap);
  // The object checks the value first, so one it rejects never reaches the driver. The event and
  // the couplings come last, once the driver has accepted the value or no write was due.
  uint32_t result = cap->SetCurrent(value);
  if (result != IOP_OK) return result;
  if (SynchronizeCapWithDriver(id, value) != 0) {
    // The driver refused: the model keeps what the driver keeps.
    if (saved.valid) cap->SetCurrent(saved.bytes);
    return IOP_ERR_OUT_OF_RANGE;
  }
  Notify(IOP_EVENT_CURRENT_CHANGED, id);
  // Without couplings the driver write and the event still happen; only SynchronizeCaps is
  // skipped.
  if (couplings) SynchronizeCaps(id);
  return IOP_OK;
}

uint32_t IopCapModel::SetCurrentCapability(uint32_t id, const void* value) {
  return SetCurrent(id, value, true);
}

uint32_t IopCapModel::SetCurrentCapabilityNoSyn(uint32_t id, const void* value) {
  return SetCurrent(id, value, false);
}

uint32_t IopCapModel::ResetCurrentCapability(uint32_t id) {
  Guard guard(*this);
  if (Refused(id) || id == IOP_CAP_MIRROR || id == IOP_CAP_FLIP || id == IOP_CAP_INVERT || !list_)
    return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  SavedCurrent saved = SaveCurrent(cap);
  uint32_t result = cap->ResetCurrent();
  if (result != IOP_OK) return result;
  uint32_t defaultValue = 0;
  // Only 32-bit items send their default to the driver, since the write carries one 32-bit word;
  // for other types this step is passed over.
  if (cap->itemType == IOP_ITEM_UINT32 && cap->GetDefault(&defaultValue) == IOP_OK &&
      SynchronizeCapWithDriver(id, &defaultValue) != 0) {
    if (saved.valid) cap->SetCurrent(saved.bytes);
    return IOP_ERR_OUT_OF_RANGE;
  }
  Notify(IOP_EVENT_CURRENT_CHANGED, id);
  SynchronizeCaps(id);
  return IOP_OK;
}

// Resets the model's object without a driver write of its own, unlike ResetCurrentCapability, and
// so needs no saved value.
uint32_t IopCapModel::ResetCurrentCap(uint32_t id) {
  Guard guard(*this);
  if (!list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* cap = list_->FindCap(id);
  if (!cap) return IOP_ERR_CAP_UNSUPPORTED;
  uint32_t result = cap->ResetCurrent();
  if (result == IOP_OK) {
    Notify(IOP_EVENT_CURRENT_CHANGED, id);
    SynchronizeCaps(id);
  }
  return result;
}

int IopCapModel::SynchronizeCapWithDriver(uint32_t id, const void* value) {
  Guard guard(*this);
  // An answer of 0 means no refusal, not that a write took place: these identifiers, capabilities
  // without the write-through flag and those the driver cannot report all give 0, and callers
  // carry on as after an accepted write.
  if (id == IOP_ICAP_PHYSICALWIDTH || id == IOP_ICAP_PHYSICALHEIGHT || id == IOP_ICAP_FRAMES ||
      id == IOP_CAP_DEVICEFRAME)
    return 0;
  if (!device_ || !list_ || !(list_->GetCapFlags(id) & IOP_CAPFLAG_WRITE_THROUGH)) return 0;
  int type = -1;
  void* container = nullptr;
  if (device_->GetCapability(id, &type, &container) != 0) return 0;
  uint32_t word = 0;
  // Just the first four bytes of value go to the driver, so it must point to at least that many.
  std::memcpy(&word, value, sizeof word);
  // Marked before the write, because the driver's event may arrive on another thread before
  // SetCapability returns.
  ignoreScanEvent_ = id;
  int result = device_->SetCapability(id, word);
  if (result != 0) {
    // No event follows a refusal; the flag must not swallow a later one.
    uint32_t expected = id;
    // The exchange clears the mark only while it still holds id, so one changed in the meantime is
    // left alone.
    ignoreScanEvent_.compare_exchange_strong(expected, 0);
  }
  return result;
}
