// A driver for the manager's tests: the device capability table of the
// scanner with its containers, range and item checks, read-only refusals and
// notifications, behind the manager's device interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "iop_device.h"

class TestDriver : public IopDevice {
public:
  struct Entry {
    int type = 0;
    int units = 0;
    bool readOnly = false;
    uint32_t flags = 0;
    DrvCapOneValue one{};
    DrvCapFrame frame{};
    DrvCapRange range{};
    DrvCapEnumeration enumeration{};
    std::vector<uint32_t> items;
  };

  TestDriver();

  int GetCapabilityList(uint32_t** ids, uint32_t* count) override;
  int GetCapability(uint32_t id, int* containerType, void** container) override;
  int GetCapabilityValue(uint32_t id, uint32_t* value) override;
  int GetCapabilityFlags(uint32_t id, uint32_t* flags) override;
  int GetCapabilityUnits(uint32_t id) override;
  int SetCapability(uint32_t id, uintptr_t value) override;
  int GetLastErrorInfo(DrvErrorInfo* info) override;
  char* GetDriverName() override { return driverName.data(); }

  // Table editing for a test.
  void Remove(uint32_t id);
  void AddOneValue(uint32_t id, uint32_t current, uint32_t def, int units = 0, uint32_t flags = 0);
  void AddEnum(uint32_t id, std::vector<uint32_t> items, uint32_t current, uint32_t def,
               int units = 0, uint32_t flags = 0);
  void AddRange(uint32_t id, uint32_t min, uint32_t max, uint32_t step, uint32_t def,
                uint32_t current, int units = 0, uint32_t flags = 0);
  void AddFrame(uint32_t id, uint32_t l, uint32_t t, uint32_t w, uint32_t h, int units = 3,
                uint32_t flags = 0);
  Entry& At(uint32_t id) { return entries.at(id); }
  uint32_t Current(uint32_t id);

  std::vector<uint32_t> order;
  std::map<uint32_t, Entry> entries;
  std::vector<std::pair<uint32_t, uintptr_t>> setCalls;
  std::function<void(int, uint32_t)> notify;  // called as the driver notifies
  int refuseSetWith = 0;                      // nonzero: every change is refused with it
  bool failList = false;
  std::string driverName = "OrvaneLumivueQF";
  std::string lastErrorText = "Scanner is not ready.";

private:
  void Add(uint32_t id, Entry entry);
};
