// The device calls that the capability model and the messages need, named
// and shaped as the bridge's ScannerInterface members. The manager binds it to
// its ScannerInterface; tests bind it to a driver of their own.
#pragma once

#include <cstdint>

#include "scsidrv_records.h"

class IopDevice {
public:
  virtual ~IopDevice() = default;

  virtual int GetCapabilityList(uint32_t** ids, uint32_t* count) = 0;
  virtual int GetCapability(uint32_t id, int* containerType, void** container) = 0;
  virtual int GetCapabilityValue(uint32_t id, uint32_t* value) = 0;
  virtual int GetCapabilityFlags(uint32_t id, uint32_t* flags) = 0;
  virtual int GetCapabilityUnits(uint32_t id) = 0;
  virtual int SetCapability(uint32_t id, uintptr_t value) = 0;
  virtual int GetLastErrorInfo(DrvErrorInfo* info) = 0;
  virtual char* GetDriverName() = 0;
};
