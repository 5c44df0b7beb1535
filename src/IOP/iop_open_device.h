// The open scanner as the manager's lifecycle sees it: the capability side
// for the model and messages, plus opening, closing and the scan geometry.
// The manager builds one on the bridge's ScannerInterface.
#pragma once

#include <functional>
#include <memory>

#include "iop_device.h"
#include "scsidrv_records.h"

class ScannerInterface;

class IopOpenDevice {
public:
  virtual ~IopOpenDevice() = default;
  virtual IopDevice* Capabilities() = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int GetScanInfo(DrvScanInfo* info) = 0;
  // The bridge object behind it; null when there is none.
  virtual ScannerInterface* Scanner() = 0;
};

// Builds the device of a device key; the driver reports to notify.
using IopDeviceFactory =
    std::function<std::unique_ptr<IopOpenDevice>(char* deviceKey, DrvNotifyProc notify)>;

// The factory of the library (the bridge); replaced by the tests.
std::unique_ptr<IopOpenDevice> IopCreateBridgeDevice(char* deviceKey, DrvNotifyProc notify);
