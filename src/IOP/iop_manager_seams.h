// Seams through which the tests replace what the manager reaches outside
// itself: the device it opens and the user-interface module it loads.
#pragma once

#include "iop_open_device.h"

// An empty factory restores the bridge.
void IopSetDeviceFactory(IopDeviceFactory factory);
// An absolute path of the user-interface module; null restores "scanui.dll"
// beside the manager's own module.
void IopSetUiModulePath(const char* path);
