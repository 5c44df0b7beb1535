// The device of a device key, reached through the driver bridge.
#include <new>

#include "iop_open_device.h"
#include "scanner_interface.h"

namespace {

// One object serves both interfaces, so Capabilities() can hand out the object itself. The
// IopDevice pointer it returns is a second view of the same instance and is valid only while the
// device exists.
class IopBridgeDevice : public IopOpenDevice, public IopDevice {
public:
  IopBridgeDevice(char* deviceKey, DrvNotifyProc notify) : scanner_(deviceKey, notify) {}

  // IopOpenDevice
  IopDevice* Capabilities() override { return this; }
  int Open() override { return scanner_.Open(); }
  int Close() override { return scanner_.Close(); }
  int GetScanInfo(DrvScanInfo* info) override { return scanner_.GetScanInfo(info); }
  // The pointer leads to the member below, so it must not be deleted or kept after this device is
  // gone.
  ScannerInterface* Scanner() override { return &scanner_; }

  // IopDevice
  int GetCapabilityList(uint32_t** ids, uint32_t* count) override {
    return scanner_.GetCapabilityList(ids, count);
  }
  int GetCapability(uint32_t id, int* containerType, void** container) override {
    return scanner_.GetCapability(id, containerType, container);
  }
  int GetCapabilityValue(uint32_t id, uint32_t* value) override {
    return scanner_.GetCapabilityValue(id, value);
  }
  int GetCapabilityFlags(uint32_t id, uint32_t* flags) override {
    return scanner_.GetCapabilityFlags(id, flags);
  }
  int GetCapabilityUnits(uint32_t id) override { return scanner_.GetCapabilityUnits(id); }
  int SetCapability(uint32_t id, uintptr_t value) override {
    return scanner_.SetCapability(id, value);
  }
  int GetLastErrorInfo(DrvErrorInfo* info) override { return scanner_.GetLastErrorInfo(info); }
  char* GetDriverName() override { return scanner_.GetDriverName(); }

private:
  // Held by value, so it is built with the device and destroyed with it. Both interfaces work on
  // this one instance.
  ScannerInterface scanner_;
};

}  // namespace

// Returns an empty pointer when the object's memory cannot be allocated, so the caller must test
// the result before use.
std::unique_ptr<IopOpenDevice> IopCreateBridgeDevice(char* deviceKey, DrvNotifyProc notify) {
  return std::unique_ptr<IopOpenDevice>(new (std::nothrow) IopBridgeDevice(deviceKey, notify));
}
