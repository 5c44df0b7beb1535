/*
 * Keeps a table of capabilities in memory and answers the manager's device calls from it. The
 * constructor fills the table through the Add helpers, and a test may edit it before or between
 * calls. The map holds the entries, while a separate list keeps the order in which ids are
 * reported. SetCapability checks a value against the entry's container, stores it and then
 * notifies, so the getters and the containers already handed out show the new value.
 */
#include "test_driver.h"

#include <algorithm>
#include <cstring>

#include "iop_capabilities.h"

TestDriver::TestDriver() {
  // After the items come the current value, the default, the units and the flags; here the units
  // are 0 and the flags 3.
  AddEnum(IOP_CAP_AUTOFEED, {0, 1}, 1, 1, 0, 3);
  AddEnum(IOP_CAP_DEVICEONLINE, {0, 1}, 0, 0);
  AddEnum(IOP_CAP_FEEDERENABLED, {0, 1}, 1, 1, 0, 3);
  AddEnum(IOP_CAP_FEEDERLOADED, {0, 1}, 0, 0, 0, 3);
  // Set after the Add call, which has no parameter for it. Adding the same id again builds a fresh
  // entry and so makes it writable.
  entries[IOP_CAP_FEEDERLOADED].readOnly = true;
  AddEnum(IOP_CAP_UICONTROLLABLE, {0, 1}, 1, 1);
  entries[IOP_CAP_UICONTROLLABLE].readOnly = true;
  AddEnum(IOP_CAP_HALFTONE, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0);
  AddOneValue(IOP_CAP_DRVPHYSHEIGHT, 4688, 4688, 3);
  AddOneValue(IOP_CAP_DRVPHYSWIDTH, 3408, 3408, 3);
  AddOneValue(IOP_CAP_DEVICEVALUE6F, 840, 840, 3);
  AddOneValue(IOP_CAP_DEVICEVALUE6E, 660, 660, 3);
  AddOneValue(IOP_ICAP_AUTOBRIGHT, 0, 0);
  AddEnum(IOP_ICAP_BITORDER, {1, 0}, 1, 1);
  // AddRange takes the default before the current value, the reverse of AddOneValue and AddEnum:
  // minimum 0, maximum 33, step 1, default 17, current 17.
  AddRange(IOP_ICAP_BRIGHTNESS, 0, 33, 1, 17, 17);
  AddRange(IOP_ICAP_CONTRAST, 0, 255, 1, 128, 128);
  AddFrame(IOP_ICAP_FRAMES, 0, 0, 3408, 4400);
  AddOneValue(IOP_ICAP_MAXFRAMES, 1, 1);
  AddOneValue(IOP_ICAP_PHYSICALHEIGHT, 4688, 4688, 3);
  AddOneValue(IOP_ICAP_PHYSICALWIDTH, 3408, 3408, 3);
  entries[IOP_ICAP_PHYSICALHEIGHT].readOnly = true;
  entries[IOP_ICAP_PHYSICALWIDTH].readOnly = true;
  AddEnum(IOP_ICAP_PIXELFLAVOR, {0, 1}, 0, 0);
  AddEnum(IOP_ICAP_PIXELTYPE, {0}, 0, 0, 0, 2);
  AddEnum(IOP_ICAP_PLANARCHUNKY, {0}, 0, 0);
  AddRange(IOP_ICAP_THRESHOLD, 0, 33, 1, 17, 17);
  AddOneValue(IOP_ICAP_XNATIVERESOLUTION, 400, 400, 3);
  AddEnum(IOP_ICAP_XRESOLUTION, {200, 300, 400}, 400, 400, 4, 2);
  AddOneValue(IOP_ICAP_YNATIVERESOLUTION, 400, 400, 3);
  AddEnum(IOP_ICAP_YRESOLUTION, {200, 300, 400}, 400, 400, 4, 2);
  AddEnum(IOP_ICAP_COMPRESSION, {0}, 0, 0);
  AddOneValue(IOP_ICAP_CCITTKFACTOR, 4, 4);
  AddOneValue(IOP_CAP_DUPLEXENABLED, 0, 0);
  AddOneValue(IOP_CAP_DEVICEVALUE72, 0, 0);
  AddEnum(IOP_CAP_JOBCONTROL, {0, 1, 2, 3, 4}, 0, 0);
  AddEnum(IOP_CAP_JOBMODE, {0, 1, 2, 3, 4}, 0, 0);
  AddOneValue(IOP_CAP_PAGECOUNT, 0, 0);
  AddEnum(IOP_CAP_PAGESMODE, {0, 1, 2, 3, 4}, 0, 0);
  AddEnum(IOP_CAP_IMAGEMODE, {0, 1, 2}, 0, 0);
  AddEnum(IOP_CAP_PAPERINDEX, {0, 1, 3, 2, 14, 17, 15, 16}, 3, 3);
  AddEnum(IOP_ICAP_SUPPORTEDSIZES, {1, 3, 2}, 3, 3, 0, 2);
  AddFrame(IOP_CAP_DEVICEFRAME, 0, 0, 3408, 4400);
  AddEnum(IOP_CAP_CROPSETTING, {0, 1}, 0, 0);
  AddOneValue(IOP_ICAP_UNDEFINEDIMAGESIZE, 0, 0, 0, 2);
  AddOneValue(IOP_CAP_AUTOPAGESIZE, 0, 0, 0, 2);
  AddOneValue(IOP_CAP_TRIMMING, 0, 0, 0, 2);
  AddRange(IOP_CAP_SHARPNESS, 0, 5, 1, 3, 3);
  AddRange(IOP_CAP_AUTOEXPOSURE, 0, 17, 1, 9, 9);
  AddEnum(IOP_CAP_FILMPOLARITY, {0, 1, 2}, 0, 0);
  AddOneValue(IOP_CAP_IMAGEROTATION, 0, 0);
  AddOneValue(IOP_CAP_MAXIMUMPAPER, 0, 0);
  AddOneValue(IOP_CAP_AUTOTONE, 1, 1);
}

void TestDriver::Add(uint32_t id, Entry entry) {
  // An id added twice keeps its first place in the list and is not reported twice; only its entry
  // is replaced.
  if (entries.find(id) == entries.end()) order.push_back(id);
  entries[id] = std::move(entry);
  Entry& e = entries[id];
  if (e.type == DRV_CONTAINER_ENUMERATION) {
    // Points the container at the items of the stored entry, not at those of the argument. A test
    // that resizes items through At leaves this pointer and count stale; adding the enumeration
    // again renews both.
    e.enumeration.items = e.items.data();
    e.enumeration.count = static_cast<uint32_t>(e.items.size());
  }
}

void TestDriver::Remove(uint32_t id) {
  entries.erase(id);
  // The list must lose the id together with the map, or the manager would be told of a capability
  // that then answers -9.
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
}

void TestDriver::AddOneValue(uint32_t id, uint32_t current, uint32_t def, int units,
                             uint32_t flags) {
  Entry e;
  e.type = DRV_CONTAINER_ONEVALUE;
  e.units = units;
  e.flags = flags;
  e.one = {current, def};
  Add(id, std::move(e));
}

void TestDriver::AddEnum(uint32_t id, std::vector<uint32_t> items, uint32_t current, uint32_t def,
                         int units, uint32_t flags) {
  Entry e;
  e.type = DRV_CONTAINER_ENUMERATION;
  e.units = units;
  e.flags = flags;
  e.items = std::move(items);
  e.enumeration.current = current;
  e.enumeration.defaultValue = def;
  Add(id, std::move(e));
}

void TestDriver::AddRange(uint32_t id, uint32_t min, uint32_t max, uint32_t step, uint32_t def,
                          uint32_t current, int units, uint32_t flags) {
  Entry e;
  e.type = DRV_CONTAINER_RANGE;
  e.units = units;
  e.flags = flags;
  e.range = {min, max, step, def, current};
  Add(id, std::move(e));
}

void TestDriver::AddFrame(uint32_t id, uint32_t l, uint32_t t, uint32_t w, uint32_t h, int units,
                          uint32_t flags) {
  Entry e;
  e.type = DRV_CONTAINER_FRAME;
  e.units = units;
  e.flags = flags;
  e.frame = {l, t, w, h};
  Add(id, std::move(e));
}

int TestDriver::GetCapabilityList(uint32_t** ids, uint32_t* count) {
  if (!ids || !count) return -14;
  // Simulates a driver that cannot list its capabilities. Otherwise the caller gets the driver's
  // own array, which holds until an id is added or removed.
  if (failList) return -47;
  *ids = order.data();
  *count = static_cast<uint32_t>(order.size());
  return 0;
}

// Hands out a pointer into the stored entry, not a copy, so a later SetCapability shows through
// it. Map entries do not move when others are added, so it lasts until this id is removed.
int TestDriver::GetCapability(uint32_t id, int* containerType, void** container) {
  auto it = entries.find(id);
  if (it == entries.end()) return -9;
  Entry& e = it->second;
  *containerType = e.type;
  switch (e.type) {
    case DRV_CONTAINER_ONEVALUE: *container = &e.one; break;
    case DRV_CONTAINER_FRAME: *container = &e.frame; break;
    case DRV_CONTAINER_RANGE: *container = &e.range; break;
    default: *container = &e.enumeration; break;
  }
  return 0;
}

uint32_t TestDriver::Current(uint32_t id) {
  // Throws for an unknown id, so GetCapabilityValue looks the id up first. A frame has no single
  // value and yields 0 here.
  Entry& e = entries.at(id);
  switch (e.type) {
    case DRV_CONTAINER_ONEVALUE: return e.one.current;
    case DRV_CONTAINER_RANGE: return e.range.current;
    case DRV_CONTAINER_ENUMERATION: return e.enumeration.current;
    default: return 0;
  }
}

int TestDriver::GetCapabilityValue(uint32_t id, uint32_t* value) {
  auto it = entries.find(id);
  // A frame is answered like an unknown id, since its four numbers do not fit one value.
  if (it == entries.end() || it->second.type == DRV_CONTAINER_FRAME) return -9;
  *value = Current(id);
  return 0;
}

int TestDriver::GetCapabilityFlags(uint32_t id, uint32_t* flags) {
  auto it = entries.find(id);
  if (it == entries.end()) return -9;
  *flags = it->second.flags;
  return 0;
}

int TestDriver::GetCapabilityUnits(uint32_t id) {
  auto it = entries.find(id);
  // Units and the error share the return value, so a negative result means an unknown id.
  return it == entries.end() ? -9 : it->second.units;
}

int TestDriver::SetCapability(uint32_t id, uintptr_t value) {
  // Recorded before any check, so tests also see the attempts that were refused.
  setCalls.emplace_back(id, value);
  auto it = entries.find(id);
  if (it == entries.end()) return -9;
  Entry& e = it->second;
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t* slot = nullptr;
  switch (e.type) {
    case DRV_CONTAINER_ONEVALUE:
      slot = &e.one.current;
      break;
    case DRV_CONTAINER_RANGE:
      // The bounds come before the step, so the unsigned subtraction below cannot wrap.
      // Brightness, 0 to 33, refuses 34 with -7.
      if (v > e.range.maximum || v < e.range.minimum) return -7;
      // Steps count from the minimum: with minimum 10 and step 20, 30 passes, while 40 leaves a
      // remainder of 10 and gives -6. The step must not be 0.
      if ((v - e.range.minimum) % e.range.step != 0) return -6;
      slot = &e.range.current;
      break;
    case DRV_CONTAINER_ENUMERATION:
      // The value must be one of the items: a resolution of 250 is refused with -5 where 200, 300
      // and 400 are listed.
      if (std::find(e.items.begin(), e.items.end(), v) == e.items.end()) return -5;
      slot = &e.enumeration.current;
      break;
    default:
      return -8;
  }
  // Writing the value already in force succeeds without a notification, even on a read-only entry.
  // The physical width accepts 3408 but answers -25 to 3000.
  if (*slot == v) return 0;
  if (e.readOnly) return -25;
  // Comes after the other checks, so an invalid value still gets its own code and an unchanged one
  // still succeeds.
  if (refuseSetWith != 0) return refuseSetWith;
  *slot = v;
  // Sent after the value is stored, so a listener that reads the capability back gets the new one.
  if (notify) notify(DRV_NOTIFY_VALUE_CHANGED, id);
  return 0;
}

int TestDriver::GetLastErrorInfo(DrvErrorInfo* info) {
  // Clearing first and copying at most one byte less than each field keeps both texts terminated,
  // even when lastErrorText is too long and gets cut.
  std::memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  info->code = 47;
  std::strncpy(info->device, "QF90", sizeof info->device - 1);
  std::strncpy(info->message, lastErrorText.c_str(), sizeof info->message - 1);
  return 0;
}
