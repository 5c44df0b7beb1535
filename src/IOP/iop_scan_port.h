// The driver calls of final and preview scans, shaped as the bridge's
// ScannerInterface members. The manager binds a port over its
// ScannerInterface; tests bind a scanner of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "scsidrv_records.h"

class Iop_Manager;

class IopScanPort {
public:
  virtual ~IopScanPort() = default;
  virtual int GetCapabilityValue(uint32_t id, uint32_t* value) = 0;
  virtual int SetCapability(uint32_t id, uintptr_t value) = 0;
  virtual int GetCapabilityList(uint32_t** ids, uint32_t* count) = 0;
  virtual int GetScanInfo(DrvScanInfo* info) = 0;
  virtual int GetOriginalScanInfo(DrvScanInfo* info) = 0;
  virtual int StartScan() = 0;
  virtual int StopScan() = 0;
  virtual int GetDataImage(char* buffer, int length, uint32_t* got) = 0;
  virtual int GetDataSize(DrvSize* size) = 0;
  virtual int GetDataFS(char* status) = 0;
  virtual int GetDeviceName(char* buffer, int* length) = 0;
};

// A port forwarding to any object with the ScannerInterface members.
template <class Scanner>
class IopForwardingScanPort final : public IopScanPort {
public:
  explicit IopForwardingScanPort(Scanner& scanner) : s_(scanner) {}
  int GetCapabilityValue(uint32_t id, uint32_t* value) override { return s_.GetCapabilityValue(id, value); }
  int SetCapability(uint32_t id, uintptr_t value) override { return s_.SetCapability(id, value); }
  int GetCapabilityList(uint32_t** ids, uint32_t* count) override { return s_.GetCapabilityList(ids, count); }
  int GetScanInfo(DrvScanInfo* info) override { return s_.GetScanInfo(info); }
  int GetOriginalScanInfo(DrvScanInfo* info) override { return s_.GetOriginalScanInfo(info); }
  int StartScan() override { return s_.StartScan(); }
  int StopScan() override { return s_.StopScan(); }
  int GetDataImage(char* buffer, int length, uint32_t* got) override { return s_.GetDataImage(buffer, length, got); }
  int GetDataSize(DrvSize* size) override { return s_.GetDataSize(size); }
  int GetDataFS(char* status) override { return s_.GetDataFS(status); }
  int GetDeviceName(char* buffer, int* length) override { return s_.GetDeviceName(buffer, length); }

private:
  Scanner& s_;
};

// Binds the scan port of a manager (null unbinds it). Without a port the
// scan operations fail as a device that cannot be read.
void IopSetScanPort(Iop_Manager* manager, std::shared_ptr<IopScanPort> port);
