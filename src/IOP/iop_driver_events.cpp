// Driver events: the driver reports changed values (0x19191901) and replaced
// capability definitions (0x19191902); the manager brings its model in line
// and tells its clients.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "iop_cap_list.h"
#include "iop_event_slots.h"
#include "iop_manager_state.h"

namespace {

constexpr int kEventSlots = 8;
// The entries are atomic because the handlers read them without the mutex; the mutex keeps two
// managers from taking the same free entry.
std::atomic<IopManagerState*> g_slots[kEventSlots];
std::mutex g_slotsMutex;
std::atomic<IopManagerState*> g_latest{nullptr};

// Each N gives a function with its own address. The address the driver calls is what tells the
// managers apart: SlotProc<3> looks only at g_slots[3].
template <int N>
int SlotProc(int code, uint32_t id) {
  IopManagerState* state = g_slots[N].load();
  return state ? state->HandleScanEvent(code, id) : 0;
}

template <int... N>
constexpr std::array<DrvNotifyProc, sizeof...(N)> MakeProcs(std::integer_sequence<int, N...>) {
  return {&SlotProc<N>...};
}

constexpr auto kSlotProcs = MakeProcs(std::make_integer_sequence<int, kEventSlots>{});

constexpr double kMmPerInch = 25.4;
constexpr uint32_t kBaseDpi = 400;

// A resolution of 0 counts as 400: 3400 pixels then make 3400 * 25.4 / 400 = 215.9 mm.
double ToMillimetres(double value, uint32_t dpi) {
  return value * kMmPerInch / static_cast<double>(dpi ? dpi : kBaseDpi);
}

uint32_t CurrentU32(IopCapModel& model, uint32_t id) {
  // The getter writes the capability's own shape, so the buffer has room for a whole frame though
  // only the first 4 bytes are used. It starts as zeros, so a read that writes nothing gives 0.
  alignas(8) unsigned char bytes[sizeof(IopFrame)] = {};
  model.GetCurrentCapabilitySetting(id, bytes);
  uint32_t v = 0;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

}  // namespace

int IopTakeEventSlot(IopManagerState* state) {
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  for (int i = 0; i < kEventSlots; ++i) {
    if (!g_slots[i].load()) {
      g_slots[i] = state;
      return i;
    }
  }
  return -1;
}

// Ignores a slot of -1, so the result of a failed IopTakeEventSlot can be passed on unchecked.
void IopReleaseEventSlot(int slot) {
  if (slot < 0 || slot >= kEventSlots) return;
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  g_slots[slot] = nullptr;
}

DrvNotifyProc IopEventProcOfSlot(int slot) {
  return slot >= 0 && slot < kEventSlots ? kSlotProcs[static_cast<size_t>(slot)]
                                         : &Iop_Manager::ScanEventProc;
}

void IopSetLatestManager(IopManagerState* state) { g_latest = state; }

void IopForgetManager(IopManagerState* state) {
  // Clears the pointer only if it still names this manager; a newer one stays in place.
  IopManagerState* expected = state;
  g_latest.compare_exchange_strong(expected, nullptr);
}

IopManagerState* IopLatestManager() { return g_latest.load(); }

int Iop_Manager::ScanEventProc(int code, uint32_t id) {
  IopManagerState* state = IopLatestManager();
  return state ? state->HandleScanEvent(code, id) : 0;
}

// Runs for events from a slot handler or from ScanEventProc. A changed value goes into the model
// only when it differs; a replaced definition goes through ChangeCapability. Events it ignores
// return 0.
int IopManagerState::HandleScanEvent(int code, uint32_t id) {
  if (id == IOP_ICAP_SUPPORTEDSIZES) {
    // A supported-sizes event ends the hold of applied custom data, so FinalScan works out the
    // pages mode and the paper frame itself again.
    customDataApplied = 0;
    return 0;
  }
  if (!model || !device) return 0;
  uint32_t expected = id;
  // IgnoreScanEvent holds the identifier of one event to drop, and 0 when there is none, which is
  // why 0 is not compared. The exchange puts 0 back in the same step, so a second event for the
  // identifier is handled.
  if (id != 0 && model->IgnoreScanEvent().compare_exchange_strong(expected, 0)) return 0;

  IopDevice* dev = device->Capabilities();
  IopCapModel::Guard guard(*model);
  int type = -1;
  void* container = nullptr;
  if (dev->GetCapability(id, &type, &container) != 0 || !container) return 0;

  if (code == DRV_NOTIFY_VALUE_CHANGED) {
    switch (type) {
      case DRV_CONTAINER_ONEVALUE: {
        uint32_t driverValue = static_cast<const DrvCapOneValue*>(container)->current;
        if (id == IOP_ICAP_PHYSICALWIDTH || id == IOP_ICAP_PHYSICALHEIGHT) {
          bool width = id == IOP_ICAP_PHYSICALWIDTH;
          // Physical sizes come from the driver in pixels at the native resolution, not at the one
          // chosen for the scan.
          uint32_t native =
              CurrentU32(*model, width ? IOP_ICAP_XNATIVERESOLUTION : IOP_ICAP_YNATIVERESOLUTION);
          double mm = ToMillimetres(driverValue, native);
          double current = 0.0;
          // Exact comparison works here: the same pixels and resolution give the same double. An
          // equal value also skips the driver's own size capability.
          if (model->GetCurrentCapabilitySetting(id, &current) == IOP_OK && current == mm) break;
          model->SetCurrentCapability(id, &mm);
          // The driver's own size capability keeps the unit of its item type.
          uint32_t own = width ? IOP_CAP_DRVPHYSWIDTH : IOP_CAP_DRVPHYSHEIGHT;
          IopCap* ownCap = model->CapList() ? model->CapList()->FindCap(own) : nullptr;
          if (ownCap && ownCap->itemType == IOP_ITEM_DOUBLE)
            model->SetCurrentCapability(own, &mm);
          else if (ownCap)
            model->SetCurrentCapability(own, &driverValue);
          break;
        }
        if (CurrentU32(*model, id) != driverValue) model->SetCurrentCapability(id, &driverValue);
        break;
      }
      case DRV_CONTAINER_FRAME: {
        if (id != IOP_ICAP_FRAMES && id != IOP_CAP_DEVICEFRAME) break;
        const auto* c = static_cast<const DrvCapFrame*>(container);
        uint32_t xres = CurrentU32(*model, IOP_ICAP_XRESOLUTION);
        uint32_t yres = CurrentU32(*model, IOP_ICAP_YRESOLUTION);
        // The driver gives left, top, width and height, the model wants edges. The sum is made as
        // double so that it cannot wrap as an integer. Left 100 and width 2000 at 400 dpi become
        // edges at 6.35 and 133.35 mm.
        IopFrame mm{ToMillimetres(c->left, xres), ToMillimetres(c->top, yres),
                    ToMillimetres(double(c->left) + c->width, xres),
                    ToMillimetres(double(c->top) + c->height, yres)};
        IopFrame current{};
        bool same = model->GetCurrentCapabilitySetting(id, &current) == IOP_OK &&
                    current.left == mm.left && current.top == mm.top &&
                    current.right == mm.right && current.bottom == mm.bottom;
        if (!same) model->SetCurrentCapability(id, &mm);
        break;
      }
      case DRV_CONTAINER_RANGE: {
        uint32_t v = static_cast<const DrvCapRange*>(container)->current;
        if (CurrentU32(*model, id) != v) model->SetCurrentCapability(id, &v);
        break;
      }
      case DRV_CONTAINER_ENUMERATION: {
        uint32_t v = static_cast<const DrvCapEnumeration*>(container)->current;
        if (CurrentU32(*model, id) != v) model->SetCurrentCapability(id, &v);
        break;
      }
      default:
        break;
    }
    return 0;
  }

  if (code == DRV_NOTIFY_CONTAINER_REPLACED) {
    int unitsCode = dev->GetCapabilityUnits(id);
    if (unitsCode < 0) return 0;
    switch (type) {
      case DRV_CONTAINER_ONEVALUE: {
        const auto* c = static_cast<const DrvCapOneValue*>(container);
        if (id == IOP_ICAP_PHYSICALWIDTH || id == IOP_ICAP_PHYSICALHEIGHT) {
          uint32_t native = CurrentU32(*model, id == IOP_ICAP_PHYSICALWIDTH
                                                   ? IOP_ICAP_XNATIVERESOLUTION
                                                   : IOP_ICAP_YNATIVERESOLUTION);
          // Current and default in millimetres; with IOP_ITEM_DOUBLE, ChangeCapability reads its
          // data as two doubles instead of a driver container.
          double pair[2] = {ToMillimetres(c->current, native),
                            ToMillimetres(c->defaultValue, native)};
          return owner->ChangeCapability(id, DRV_CONTAINER_ONEVALUE, IOP_ITEM_DOUBLE, IOP_UNIT_MM,
                                         pair);
        }
        return owner->ChangeCapability(id, DRV_CONTAINER_ONEVALUE, IOP_ITEM_UINT32, unitsCode,
                                       container);
      }
      case DRV_CONTAINER_FRAME:
        // The definition of these two stays the model's; only their changed values are taken over,
        // in the branch above.
        if (id == IOP_ICAP_FRAMES || id == IOP_CAP_DEVICEFRAME) return 0;
        return owner->ChangeCapability(id, DRV_CONTAINER_FRAME, IOP_ITEM_DOUBLE, unitsCode,
                                       container);
      case DRV_CONTAINER_RANGE:
      case DRV_CONTAINER_ENUMERATION:
        return owner->ChangeCapability(id, type, IOP_ITEM_UINT32, unitsCode, container);
      default:
        return 0;
    }
  }
  return 0;
}

// Builds a new capability from a driver container and puts it in place of the old one. The shape
// of data follows from container and itemType. Flags are carried over, and for single values and
// ranges of the same item type the current value too.
int Iop_Manager::ChangeCapability(uint32_t id, int container, int itemType, int units,
                                  void* data) {
  IopManagerState* s = state_.get();
  if (!s->model || !data) return static_cast<int>(IOP_ERR_CAP_UNSUPPORTED);
  IopCapModel& model = *s->model;
  IopCapModel::Guard guard(model);
  IopCapList* list = model.CapList();
  if (!list) return static_cast<int>(IOP_ERR_CAP_UNSUPPORTED);
  auto notifyRange = [s, id] {
    s->owner->NotifyClients(IOP_EVENT_RANGE_CHANGED, id);
  };

  IopCap* old = list->FindCap(id);
  uint8_t flags = old ? old->flags : 0;
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  // The old object's current value, when it has the shape of the new one.
  alignas(8) unsigned char oldBytes[sizeof(IopFrame)] = {};
  // Papers and LUTs are left out because oldBytes has room for a frame at most.
  bool haveOld = old && old->itemType == itemType && old->container != IOP_CONTAINER_PAPER &&
                 old->container != IOP_CONTAINER_LUT && old->GetCurrent(oldBytes) == IOP_OK;

  IopCap* cap = nullptr;
  switch (container) {
    case DRV_CONTAINER_ONEVALUE:
      if (itemType == IOP_ITEM_DOUBLE) {
        const auto* pair = static_cast<const double*>(data);
        double current = pair[0];
        if (haveOld) std::memcpy(&current, oldBytes, sizeof current);
        cap = new (std::nothrow) IopCapOneValueReal(id, IOP_CONTAINER_ONEVALUE, u8(itemType),
                                                    u8(units), flags, pair[0], pair[0], 0.0,
                                                    current, pair[1]);
      } else {
        const auto* c = static_cast<const DrvCapOneValue*>(data);
        uint32_t current = c->current;
        if (haveOld) std::memcpy(&current, oldBytes, sizeof current);
        cap = new (std::nothrow) IopCapOneValue(id, IOP_CONTAINER_ONEVALUE, u8(itemType), u8(units),
                                                flags, c->current, c->current, 0, current,
                                                c->defaultValue);
      }
      break;
    case DRV_CONTAINER_FRAME: {
      const auto* c = static_cast<const DrvCapFrame*>(data);
      IopFrame f{double(c->left), double(c->top), double(c->left) + c->width,
                 double(c->top) + c->height};
      cap = new (std::nothrow)
          IopCapFrame(id, IOP_CONTAINER_FRAME, u8(itemType), u8(units), flags, f, f, f, f);
      break;
    }
    case DRV_CONTAINER_RANGE: {
      const auto* c = static_cast<const DrvCapRange*>(data);
      uint32_t current = c->current;
      if (haveOld) std::memcpy(&current, oldBytes, sizeof current);
      // std::clamp needs a lower bound not above the upper one, so the minimum is held to the
      // maximum. An old value of 1200 in a new range of 100 to 600 becomes 600.
      current = std::clamp(current, std::min(c->minimum, c->maximum), c->maximum);
      IopRange r{c->maximum, c->minimum, c->step};
      cap = new (std::nothrow) IopCapRange(id, IOP_CONTAINER_RANGE, u8(itemType), u8(units), flags,
                                           r, r, IopRange{0, 0, 0}, current, c->defaultValue);
      break;
    }
    case DRV_CONTAINER_ENUMERATION: {
      const auto* c = static_cast<const DrvCapEnumeration*>(data);
      // A missing item array counts as an empty list. The enumeration takes the driver's current
      // value, not the old one.
      int32_t n = c->items ? static_cast<int32_t>(c->count) : 0;
      cap = new (std::nothrow) IopCapEnum(id, IOP_CONTAINER_ENUMERATION, u8(itemType), u8(units),
                                          flags, c->items, n, c->items, n, nullptr, 0, c->current,
                                          c->defaultValue);
      break;
    }
    default:
      // Other containers leave the definition alone; clients are still told.
      model.Defer(notifyRange);
      return 0;
  }
  if (!cap) return static_cast<int>(IOP_ERR_NO_MEMORY);
  cap->supported = 1;
  // Removed only once the new object exists, so a failed allocation above leaves the old
  // capability in the list. Replacing moves the capability to the end, and with it its record in
  // the custom data.
  delete list->RemoveCap(id);
  list->Last();
  if (list->InsertAfter(cap) < 1) {
    delete cap;
    return static_cast<int>(IOP_ERR_NO_MEMORY);
  }
  model.Defer(notifyRange);
  return 0;
}
