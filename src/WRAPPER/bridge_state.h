// The bridge's module-wide state and the steps behind ScannerInterface.
// Every object of the class shares this one state; `lock` guards all of it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "scsidrv_records.h"
#include "settings.h"
#include "win32/module.h"

class ScannerInterface;

namespace devbridge {

// One row of a bind table.
struct ExportBinding {
    const char* name;
    int required;  // 1 required, 0 optional
    FARPROC slot;  // null while unbound
};

// Rows of the driver's bind table, in table order.
enum DriverEntry : int {
    kStartDriver,
    kStopDriver,
    kOpen,
    kClose,
    kReset,
    kGetCapabilityList,
    kGetCapabilityUnits,
    kGetCapability,
    kGetCapabilityValue,
    kGetCapabilityFlags,
    kSetCapability,
    kDeviceControl,
    kGetLastErrorInfo,
    kGetScanInfo,
    kGetOriginalScanInfo,
    kStartScan,
    kStopScan,
    kGetDataImage,
    kGetDataSize,
    kGetDataFS,
    kClipWindow,
    kGetDeviceName,
    kGetDeviceTabNames,
    kDriverEntryCount
};

constexpr size_t kPanelEntryCount = 1;
constexpr size_t kDeviceKeyMax = 19;  // characters of a device key

struct BridgeState {
    std::recursive_mutex lock;
    CRegValueList settings;
    char deviceKey[kDeviceKeyMax + 1] = {};
    bool keyRefused = true;  // no usable device key was given
    DrvNotifyProc notify = nullptr;
    HMODULE driver = nullptr;
    HMODULE panel = nullptr;
    ExportBinding driverTable[kDriverEntryCount];
    ExportBinding panelTable[kPanelEntryCount];
    // GetHelpFileName and GetDSFileName keep separate results.
    std::string helpFileName;
    std::string dsFileName;

    BridgeState();
};

BridgeState& State();

// Device key (bridge_state.cpp). Reads the key into the settings list, with
// the defaults in memory when it cannot be read.
void UseDeviceKey(const char* deviceKey, DrvNotifyProc notify);
// The text of a string value of the device key; null when missing or not text.
const char* SettingText(const char* name);

// Bind tables (export_binding.cpp). Binds every row or none: 0, or -3 with
// every row unbound when a required entry is missing.
int BindTable(HMODULE module, ExportBinding* rows, size_t count);
void UnbindTable(ExportBinding* rows, size_t count);

// The bridge's folder (module_folder.cpp). A plain file name only: no
// separator, no "..". False when the name is refused or the path cannot be formed.
bool FileInBridgeFolder(const char* name, std::string* path);

// The driver session (driver_session.cpp).
int OpenDriver();
int CloseDriver();
// The bound entry for a forwarded call, opening the driver first when it is
// unbound: 0 with *entry set (null for an unbound optional entry), or the
// failure of the open, or -3.
int EntryForCall(DriverEntry which, FARPROC* entry);
HWND CreatePanel(HWND parent, int page, ScannerInterface* scanner);

}  // namespace devbridge
