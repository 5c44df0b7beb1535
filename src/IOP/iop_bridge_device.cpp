// The device of a device key, reached through the driver bridge.
#include "iop_open_device.h"

// The bridge is not part of this build yet: no device can be opened.
std::unique_ptr<IopOpenDevice> IopCreateBridgeDevice(char*, DrvNotifyProc) { return nullptr; }
