// Building the capability model and the capability operations.
#include "iop_cap_model.h"

#include <cmath>
#include <cstring>
#include <new>

#include "iop_device.h"
#include "iop_events.h"
#include "iop_messages.h"
#include "iop_registry.h"
#include "scsidrv_records.h"

namespace {

constexpr double kMmPerInch = 25.4;
// The driver's base unit; stands in for a resolution of 0.
constexpr uint32_t kBaseDpi = 400;

// Converts a length in pixels: 3400 at 400 dpi gives 3400 * 25.4 / 400 = 215.9 mm. A dpi of 0 is
// replaced, which also avoids a division by zero.
double ToMillimetres(double value, uint32_t dpi) {
  return value * kMmPerInch / static_cast<double>(dpi ? dpi : kBaseDpi);
}

constexpr uint32_t kFotrixItems[] = {0};
constexpr IopEnumInit kFotrixInit{1, 0, 0, kFotrixItems};
// If the driver already reported a pixel type, SetSoftwareCap uses only the items of this row; its
// flags of 3 count only when a new object is built.
constexpr IopCapMatrixRow kFotrixPixelType{IOP_ICAP_PIXELTYPE, 2, 6, 0, 3, &kFotrixInit};

}  // namespace

// The three pointers are borrowed and may be null. Deferred actions keep plain copies of messages
// and host, so both must stay alive until those actions have run.
IopCapModel::IopCapModel(IopDevice* device, IopMessages* messages, IopModelHost* host)
    : device_(device), messages_(messages), host_(host) {}

IopCapModel::~IopCapModel() { DeleteCapabilities(); }

// The mutex is recursive, so a method holding a Guard can call others that take their own. The
// depth is changed only under the lock.
IopCapModel::Guard::Guard(IopCapModel& model) : model_(model) {
  model_.mutex_.lock();
  ++model_.depth_;
}

// Only the outermost Guard takes the queue, so actions queued in nested calls wait for the whole
// operation. The queue is swapped out under the lock, and the actions run after unlocking, in the
// order queued, so they can call back into the model or wait for other threads without holding the
// mutex.
IopCapModel::Guard::~Guard() {
  std::vector<std::function<void()>> run;
  if (--model_.depth_ == 0) run.swap(model_.pending_);
  model_.mutex_.unlock();
  for (auto& action : run) action();
}

// A depth above 0 seen under the lock means that this very thread holds a Guard, whose end will
// run the action. Otherwise the lock is released first and the action runs at once.
void IopCapModel::Defer(std::function<void()> action) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  if (depth_ > 0) {
    pending_.push_back(std::move(action));
    return;
  }
  lock.unlock();
  action();
}

void IopCapModel::Notify(uint32_t event, uint32_t id) {
  if (!host_) return;
  // The lambda captures copies instead of this, so it does not touch the model when it runs later.
  IopModelHost* host = host_;
  Defer([host, event, id] { host->NotifyClients(event, id); });
}

// The message is deferred but the result is computed at once. Callers should pass on the returned
// id, which comes from DisplayedId and need not equal the one given.
uint32_t IopCapModel::ReportError(uint32_t id) {
  if (messages_) {
    IopMessages* messages = messages_;
    Defer([messages, id] { messages->ErrorMessage(id); });
  }
  return IopMessages::DisplayedId(id);
}

const char* IopCapModel::DriverName() { return device_ ? device_->GetDriverName() : nullptr; }

// Takes ownership in every case. Null is accepted so that the result of a nothrow new can be
// passed straight in, and an object the list refuses is deleted here, so the caller must not use
// cap after a failure.
uint32_t IopCapModel::InsertNew(IopCap* cap) {
  if (!cap) return ReportError(IOP_ERR_NO_MEMORY);
  if (list_->InsertCap(cap) < 1) {
    delete cap;
    return ReportError(IOP_ERR_NO_MEMORY);
  }
  return IOP_OK;
}

// Can be called again when there is no list. Afterwards list_ is null, and InitCapability must
// build a new one before the methods that fill it can run.
void IopCapModel::DeleteCapabilities() {
  Guard guard(*this);
  if (!list_) return;
  while (IopCap* cap = list_->Last()) {
    list_->RemoveCurrent();
    delete cap;
  }
  list_.reset();
}

// InitCapList leaves these ids out of the supported capabilities. Their objects stay in the
// model's list.
bool IopCapModel::IsCapHidden(uint32_t id) {
  switch (id) {
    case IOP_CAP_JOBCONTROL:
    case IOP_ICAP_AUTOBRIGHT:
    case IOP_ICAP_GAMMA:
    case IOP_ICAP_HIGHLIGHT:
    case IOP_ICAP_SHADOW:
    case IOP_ICAP_CCITTKFACTOR:
    case IOP_ICAP_XSCALING:
    case IOP_ICAP_YSCALING:
      return true;
    default:
      return false;
  }
}

// Every step is run; the first failure is the result.
uint32_t IopCapModel::InitCapability() {
  // Held for the whole rebuild, so a thread that takes a Guard never meets a half-built list, and
  // messages wait until the end.
  Guard guard(*this);
  DeleteCapabilities();
  list_.reset(new (std::nothrow) IopCapList(200));
  if (!list_) return ReportError(IOP_ERR_NO_MEMORY);
  uint32_t result = InitDeviceCaps();
  // A device failure ends the build before the software rows. After a failure in those rows
  // InitCapList still runs, but the earlier error is returned.
  if (result != IOP_OK) return result;
  result = InitSoftwareCaps();
  uint32_t listResult = InitCapList();
  return result != IOP_OK ? result : listResult;
}

uint32_t IopCapModel::InitDeviceCaps() {
  Guard guard(*this);
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  // A count of 0 with null ids is accepted and yields a model without driver capabilities; a count
  // without ids is an error.
  if (!device_ || device_->GetCapabilityList(&ids, &count) != 0 || (count > 0 && !ids))
    return IOP_ERR_DEVICE_INIT;

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = ids[i];
    // Preset to a value meant to match no container, so a type left unset by the driver falls into
    // the default branch.
    int type = -1;
    void* container = nullptr;
    // A capability that cannot be read is skipped and does not fail the build.
    if (device_->GetCapability(id, &type, &container) != 0 || !container) continue;
    int unitsCode = device_->GetCapabilityUnits(id);
    // A negative code becomes 0, as a plain cast would turn it into some large unit number.
    uint8_t units = unitsCode < 0 ? 0 : static_cast<uint8_t>(unitsCode);
    uint32_t driverFlags = 0;
    // Cleared again on failure, so a value left behind by the failed call is not used.
    if (device_->GetCapabilityFlags(id, &driverFlags) != 0) driverFlags = 0;
    uint8_t flags = static_cast<uint8_t>(driverFlags & 0xFF);

    IopCap* cap = nullptr;
    switch (type) {
      case DRV_CONTAINER_ONEVALUE: {
        const auto* c = static_cast<const DrvCapOneValue*>(container);
        // The current value also serves as device and final value, and the set value of 0 marks it
        // as absent.
        cap = new (std::nothrow) IopCapOneValue(id, IOP_CONTAINER_ONEVALUE, IOP_ITEM_UINT32, units,
                                                flags, c->current, c->current, 0, c->current,
                                                c->defaultValue);
        break;
      }
      case DRV_CONTAINER_FRAME: {
        const auto* c = static_cast<const DrvCapFrame*>(container);
        // The driver gives a position and a size, while IopFrame holds edges: left 100 and width
        // 200 give right 300. Converting left and top first makes the sums run in double.
        IopFrame f{double(c->left), double(c->top), double(c->left) + c->width,
                   double(c->top) + c->height};
        cap = new (std::nothrow)
            IopCapFrame(id, IOP_CONTAINER_FRAME, IOP_ITEM_DOUBLE, units, flags, f, f, f, f);
        break;
      }
      case DRV_CONTAINER_RANGE: {
        const auto* c = static_cast<const DrvCapRange*>(container);
        // The set triplet passed below has step 0, so Reference() uses the device triplet.
        IopRange r{c->maximum, c->minimum, c->step};
        cap = new (std::nothrow) IopCapRange(id, IOP_CONTAINER_RANGE, IOP_ITEM_UINT32, units, flags,
                                             r, r, IopRange{0, 0, 0}, c->current, c->defaultValue);
        break;
      }
      case DRV_CONTAINER_ENUMERATION: {
        const auto* c = static_cast<const DrvCapEnumeration*>(container);
        // Without items the count is ignored, which gives an empty and thus unsupported
        // enumeration.
        int32_t n = c->items ? static_cast<int32_t>(c->count) : 0;
        cap = new (std::nothrow)
            IopCapEnum(id, IOP_CONTAINER_ENUMERATION, IOP_ITEM_UINT32, units, flags, c->items, n,
                       c->items, n, nullptr, 0, c->current, c->defaultValue);
        break;
      }
      default:
        // Continues the loop over the ids, not just the switch; otherwise the null cap would reach
        // InsertNew and be reported as lack of memory.
        continue;
    }
    uint32_t result = InsertNew(cap);
    if (result != IOP_OK) return result;
  }

  // Physical sizes become millimetres.
  struct SizeRow {
    uint32_t id;
    uint32_t nativeId;
  };
  // Width goes with the horizontal native resolution and height with the vertical one.
  for (SizeRow row : {SizeRow{IOP_ICAP_PHYSICALWIDTH, IOP_ICAP_XNATIVERESOLUTION},
                      SizeRow{IOP_ICAP_PHYSICALHEIGHT, IOP_ICAP_YNATIVERESOLUTION}}) {
    uint32_t native = 0;
    uint32_t size = 0;
    // The result is not tested, because a native resolution of 0 makes ToMillimetres use the base
    // unit.
    GetCurrentCapabilitySetting(row.nativeId, &native);
    if (GetCurrentCapabilitySetting(row.id, &size) != IOP_OK) continue;
    uint32_t driverFlags = 0;
    if (device_->GetCapabilityFlags(row.id, &driverFlags) != 0) driverFlags = 0;
    double mm = ToMillimetres(size, native);
    // The value changes from uint32_t to double, so the object must be replaced. The old one goes
    // first, since FindCap would otherwise keep returning it. From here on, readers of this id
    // must pass a double.
    delete list_->RemoveCap(row.id);
    uint32_t result = InsertNew(new (std::nothrow) IopCapOneValueReal(
        row.id, IOP_CONTAINER_ONEVALUE, IOP_ITEM_DOUBLE, IOP_UNIT_MM,
        static_cast<uint8_t>(driverFlags & 0xFF), mm, mm, 0.0, mm, mm));
    if (result != IOP_OK) return result;
  }

  // Frames become millimetres at the current resolutions.
  uint32_t xres = 0;
  // Resolutions that stay 0 lead to the base unit, as above.
  uint32_t yres = 0;
  GetCurrentCapabilitySetting(IOP_ICAP_XRESOLUTION, &xres);
  GetCurrentCapabilitySetting(IOP_ICAP_YRESOLUTION, &yres);
  // Each frame must be converted exactly once, as a second pass would scale millimetres again.
  // InitCapability ensures this by starting from a new list.
  for (uint32_t id : {uint32_t(IOP_CAP_DEVICEFRAME), uint32_t(IOP_ICAP_FRAMES)}) {
    IopFrame f{};
    if (GetCurrentCapabilitySetting(id, &f) != IOP_OK) continue;
    uint32_t driverFlags = 0;
    if (device_->GetCapabilityFlags(id, &driverFlags) != 0) driverFlags = 0;
    delete list_->RemoveCap(id);
    // The horizontal edges use xres and the vertical ones yres. At 400 dpi a right edge of 4960
    // becomes 314.96 mm.
    IopFrame mm{ToMillimetres(static_cast<uint32_t>(f.left), xres),
                ToMillimetres(static_cast<uint32_t>(f.top), yres),
                ToMillimetres(static_cast<uint32_t>(f.right), xres),
                ToMillimetres(static_cast<uint32_t>(f.bottom), yres)};
    uint32_t result = InsertNew(new (std::nothrow)
                                    IopCapFrame(id, IOP_CONTAINER_FRAME, IOP_ITEM_DOUBLE, IOP_UNIT_MM,
                                                static_cast<uint8_t>(driverFlags & 0xFF), mm, mm, mm, mm));
    if (result != IOP_OK) return result;
  }
  return IOP_OK;
}

// An object already in the list is kept and just receives the values of the row through SetRange;
// if its shape differs, the row is skipped and the result is still IOP_OK. Otherwise a new object
// is built. The list must exist.
uint32_t IopCapModel::SetSoftwareCap(IopCapMatrixRow row) {
  Guard guard(*this);
  IopCap* existing = list_->FindCap(row.id);
  // SetRange casts its argument blindly, so a row of another shape must not reach it. Identifier
  // arrays and enumerations count as equal because IopCapEnum implements both. Call this only when
  // existing is not null.
  auto sameShape = [&](uint8_t container) {
    auto norm = [](uint8_t c) -> uint8_t {
      return c == IOP_CONTAINER_IDARRAY ? uint8_t(IOP_CONTAINER_ENUMERATION) : c;
    };
    return norm(existing->container) == norm(container);
  };
  IopCap* cap = nullptr;

  switch (row.container) {
    case IOP_CONTAINER_ONEVALUE: {
      const auto* init = static_cast<const IopOneValueInit*>(row.data);
      if (existing) {
        // An existing object gets the default value of the row, not its start value.
        if (sameShape(row.container)) existing->SetRange(&init->defaultValue, 1);
        return IOP_OK;
      }
      cap = new (std::nothrow) IopCapOneValue(row.id, row.container, row.itemType, row.units,
                                              row.flags, 0, init->value, init->value, init->value,
                                              init->defaultValue);
      break;
    }
    case IOP_CONTAINER_ENUMERATION:
    case IOP_CONTAINER_IDARRAY: {
      const auto* init = static_cast<const IopEnumInit*>(row.data);
      int32_t n = static_cast<int32_t>(init->count);
      if (existing) {
        if (sameShape(row.container)) existing->SetRange(init->items, n);
        return IOP_OK;
      }
      // No device items are given, and the row's items serve as both final and set list, so
      // ReferenceItems() returns them.
      cap = new (std::nothrow)
          IopCapEnum(row.id, row.container, row.itemType, row.units, row.flags, nullptr, 0,
                     init->items, n, init->items, n, init->current, init->defaultValue);
      break;
    }
    case IOP_CONTAINER_RANGE: {
      const auto* init = static_cast<const IopRangeInit*>(row.data);
      // Reorders the fields: a row of 25 to 400 in steps of 1 becomes 400, 25, 1.
      IopRange r{init->maximum, init->minimum, init->step};
      if (existing) {
        if (sameShape(row.container)) existing->SetRange(&r, 1);
        return IOP_OK;
      }
      cap = new (std::nothrow) IopCapRange(row.id, row.container, row.itemType, row.units,
                                           row.flags, IopRange{0, 0, 0}, r, r, init->current,
                                           init->defaultValue);
      break;
    }
    case IOP_CONTAINER_FRAME: {
      const auto* init = static_cast<const IopFrameInit*>(row.data);
      IopFrame f{double(init->left), double(init->top), double(init->left) + init->width,
                 double(init->top) + init->height};
      if (existing) {
        if (sameShape(row.container)) existing->SetRange(&f, 1);
        return IOP_OK;
      }
      cap = new (std::nothrow)
          IopCapFrame(row.id, row.container, row.itemType, row.units, row.flags, f, f, f, f);
      break;
    }
    case IOP_CONTAINER_PAPER:
      // This row has null data, so nothing may be read from it here.
      InitDefaultPaperSize();
      return IOP_OK;
    case IOP_CONTAINER_LUT: {
      // The identity table, where each entry holds its own index. A local array is enough because
      // IopCapLut copies it.
      uint8_t ramp[256];
      for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
      if (existing) {
        if (sameShape(row.container)) existing->SetRange(ramp, 256);
        return IOP_OK;
      }
      // Item type, units and flags are fixed here and not taken from the row, because the entries
      // are single bytes.
      cap = new (std::nothrow)
          IopCapLut(row.id, IOP_CONTAINER_LUT, IOP_ITEM_UINT8, IOP_UNIT_NONE, 0, ramp, 1);
      break;
    }
    default:
      return IOP_OK;
  }
  return InsertNew(cap);
}

uint32_t IopCapModel::InitSoftwareCaps() {
  Guard guard(*this);
  // Runs after the driver capabilities are in the list, so that SetSoftwareCap can find and keep
  // them. The first failure stops the loop.
  for (const IopCapMatrixRow& row : IOPCAPMATRIX) {
    uint32_t result = SetSoftwareCap(row);
    if (result != IOP_OK) return result;
  }
  // Camera mode: a "Fotrix" value in the user's device key limits the pixel type to 0.
  if (IopUserDeviceValueExists(DriverName(), "Fotrix")) {
    // On an enumeration from the driver this makes 0 the only reference item, so SetFinalRange
    // then refuses other pixel types. The outcome does not affect the result of this method.
    SetSoftwareCap(kFotrixPixelType);
  }
  ValidateSupportedsizesFinalRange();
  return IOP_OK;
}

uint32_t IopCapModel::InitCapList() {
  Guard guard(*this);
  std::vector<uint32_t> ids;
  try {
    ids.reserve(static_cast<size_t>(list_->GetCount()));
    // The walk relies on the list's cursor, so the loop body must not call a lookup on the same
    // list. Ids above 0x8000 and hidden ones are left out.
    for (IopCap* cap = list_->First(); cap; cap = list_->Next())
      if (cap->id <= 0x8000 && !IsCapHidden(cap->id)) ids.push_back(cap->id);
  } catch (const std::bad_alloc&) {
    return ReportError(IOP_ERR_NO_MEMORY);
  }
  // With the empty object from the table gone, SetSoftwareCap builds a new one instead of calling
  // SetRange on it. The ids had to be gathered before this.
  delete list_->RemoveCap(IOP_CAP_SUPPORTEDCAPS);
  // Points into the local vector, which is enough because IopCapEnum copies the items during the
  // call below.
  IopEnumInit init{static_cast<uint32_t>(ids.size()), 0, 0, ids.data()};
  // Copied because the table is constant; only the data pointer of the copy is redirected.
  IopCapMatrixRow row = IOPCAPMATRIX[0];
  row.data = &init;
  uint32_t result = SetSoftwareCap(row);
  SynchronizeCaps(IOP_CAP_IMAGECLASS);
  return result;
}

int32_t IopCapModel::ToneSource() {
  Guard guard(*this);
  // A snapshot: another thread may change the value once the Guard is released.
  return toneSource_;
}

void IopCapModel::ResetPreviewFrame() {
  Guard guard(*this);
  ResetCurrentCap(IOP_CAP_FLIP);
  if (host_) {
    IopModelHost* host = host_;
    // Both host calls are queued, and run in this order once the outermost Guard ends: the old
    // image is dropped first, then the preview is refreshed. By then the transform is already the
    // identity, although it is reset after this line.
    Defer([host] { host->DropPreviewImage(); });
  }
  transform_.ResetToIdentity();
  if (host_) {
    IopModelHost* host = host_;
    Defer([host] { host->RefreshPreview(); });
  }
}

bool IopCapModel::FrameTransformIsIdentity() {
  Guard guard(*this);
  return transform_.IsIdentity();
}
