// The manager's device calls on the bridge's ScannerInterface. Header only:
// the manager module links devbridge where it uses it.
#pragma once

#include <cstdint>

#include "iop_device.h"
#include "scanner_interface.h"

// Passes each call on unchanged to a scanner object and hands its result straight back, so code
// written against IopDevice can drive a ScannerInterface. It adds no state, checks or conversion.
// Return codes and the pointers written through the out parameters are the scanner's own.
class IopScannerDevice final : public IopDevice {
public:
    explicit IopScannerDevice(ScannerInterface& scanner) : scanner_(scanner) {}

    int GetCapabilityList(uint32_t** ids, uint32_t* count) override { return scanner_.GetCapabilityList(ids, count); }
    int GetCapability(uint32_t id, int* containerType, void** container) override {
        return scanner_.GetCapability(id, containerType, container);
    }
    int GetCapabilityValue(uint32_t id, uint32_t* value) override { return scanner_.GetCapabilityValue(id, value); }
    int GetCapabilityFlags(uint32_t id, uint32_t* flags) override { return scanner_.GetCapabilityFlags(id, flags); }
    int GetCapabilityUnits(uint32_t id) override { return scanner_.GetCapabilityUnits(id); }
    int SetCapability(uint32_t id, uintptr_t value) override { return scanner_.SetCapability(id, value); }
    int GetLastErrorInfo(DrvErrorInfo* info) override { return scanner_.GetLastErrorInfo(info); }
    char* GetDriverName() override { return scanner_.GetDriverName(); }

private:
    // Held by reference and not owned: the scanner must outlive this object, since each call goes
    // through it.
    ScannerInterface& scanner_;
};
