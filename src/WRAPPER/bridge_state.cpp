// The bridge's module state and the device key it reads.
#include "bridge_state.h"

#include <cstring>

#include "never_destroyed.h"

namespace devbridge {

namespace {

// The three parts given to Load for a device are the root key, this name and the device key
// itself.
constexpr char kDevicesKey[] = "Lumivue QF Devices";

// Rows must stand in the order of DriverEntry, because the session code indexes the table by
// enumerator: kGetCapabilityFlags is 9 and must find row 9, the one optional row here.
constexpr ExportBinding kDriverTable[kDriverEntryCount] = {
    {"StartDriver", 1, nullptr},        {"StopDriver", 1, nullptr},
    {"Open", 1, nullptr},               {"Close", 1, nullptr},
    {"Reset", 1, nullptr},              {"GetCapabilityList", 1, nullptr},
    {"GetCapabilityUnits", 1, nullptr}, {"GetCapability", 1, nullptr},
    {"GetCapabilityValue", 1, nullptr}, {"GetCapabilityFlags", 0, nullptr},
    {"SetCapability", 1, nullptr},      {"DeviceControl", 1, nullptr},
    {"GetLastErrorInfo", 1, nullptr},   {"GetScanInfo", 1, nullptr},
    {"GetOriginalScanInfo", 1, nullptr}, {"StartScan", 1, nullptr},
    {"StopScan", 1, nullptr},           {"GetDataImage", 1, nullptr},
    {"GetDataSize", 1, nullptr},        {"GetDataFS", 1, nullptr},
    {"ClipWindow", 1, nullptr},         {"GetDeviceName", 1, nullptr},
    {"GetDeviceTabNames", 1, nullptr},
};

constexpr ExportBinding kPanelTable[kPanelEntryCount] = {
    {"CreateUserInterface", 1, nullptr},
};

struct NumberDefault {
    const char* name;
    uint32_t value;
};
constexpr NumberDefault kNumberDefaults[] = {{"SCSI Id", 1}, {"LUN Number", 0}, {"Host Adapter", 0}};

struct TextDefault {
    const char* name;
    const char* text;
};
constexpr TextDefault kTextDefaults[] = {
    {"DeviceDriver", "scsidrv.dll"}, {"DriverUI", "devpanel.dll"}, {"TabNames", "QF-70/90"}};

// The values that stand in, in memory only, when the device key cannot be read.
void SetDefaults(CRegValueList& settings) {
    for (const NumberDefault& entry : kNumberDefaults)
        if (CRegValue* value = settings.Get(entry.name)) value->SetBinary(&entry.value, 4, RegValueNumber32);
    // The type must be RegValueString, or SettingText would reject the default and return null.
    for (const TextDefault& entry : kTextDefaults)
        if (CRegValue* value = settings.Get(entry.name)) value->SetString(entry.text, RegValueString);
}

}  // namespace

BridgeState::BridgeState() {
    // The slots start null in these writable copies, and BindTable fills them later; the constant
    // tables stay unbound.
    std::memcpy(driverTable, kDriverTable, sizeof driverTable);
    std::memcpy(panelTable, kPanelTable, sizeof panelTable);
}

BridgeState& State() {
    static BridgeState& state = NeverDestroyed<BridgeState>();
    return state;
}

// Replaces the key, callback and settings for every ScannerInterface object. It neither loads nor
// frees a driver, so the new key takes effect at the next OpenDriver.
void UseDeviceKey(const char* deviceKey, DrvNotifyProc notify) {
    BridgeState& state = State();
    std::lock_guard guard(state.lock);
    state.notify = notify;
    // A key that does not fit is refused whole: a cut key would name another device.
    const size_t length = deviceKey ? strnlen(deviceKey, kDeviceKeyMax + 1) : 0;
    // The count stops at 20, so 20 means too long; 19 characters and the terminator just fill the
    // array. A null key counts as empty.
    if (length == 0 || length > kDeviceKeyMax) {
        // LoadDriver checks this flag first. Without it, the emptied settings would make it fall
        // back to the default driver.
        state.keyRefused = true;
        state.deviceKey[0] = '\0';
        state.settings.RemoveAll();
        return;
    }
    std::memcpy(state.deviceKey, deviceKey, length);
    state.deviceKey[length] = '\0';
    state.keyRefused = false;
    // An unreadable key is not a refused one: keyRefused stays false and the driver can still be
    // loaded from the defaults.
    if (state.settings.Load(QF_DEVICE_ROOT_KEY, kDevicesKey, state.deviceKey, HKEY_LOCAL_MACHINE) != 0)
        SetDefaults(state.settings);
}

// Returns the list's data pointer and takes no lock, so callers hold state.lock while they use the
// text. An empty string comes back as such, not as null.
const char* SettingText(const char* name) {
    CRegValue* value = State().settings.Find(name);
    if (!value || value->GetType() != RegValueString || !value->GetData()) return nullptr;
    return static_cast<const char*>(value->GetData());
}

}  // namespace devbridge
