// ScannerInterface: every member works on the module's one bridge state.
#include "scanner_interface.h"

#include <utility>

#include "bridge_state.h"

using namespace devbridge;

namespace {

// Calls the driver's entry with the caller's arguments, opening the driver first when needed.
template <typename Fn, typename... Args>
int Forward(DriverEntry which, Args... args) {
    FARPROC entry = nullptr;
    // Only required rows may go through here: for an unbound optional row EntryForCall returns
    // DRV_OK with a null entry, and the next line would call it.
    if (const int rc = EntryForCall(which, &entry); rc != DRV_OK) return rc;
    // EntryForCall has released the bridge's lock by now, so the driver's function runs outside
    // it. The cast checks nothing: Fn must match the export's real signature.
    return reinterpret_cast<Fn>(entry)(args...);
}

// The path of a string value of the device key, else the file in the bridge's folder.
void FileNameOf(const char* valueName, const char* defaultFile, std::string& result) {
    // Text from the device key is taken as it stands, path or not. If the value is missing and the
    // bridge's folder cannot be formed, found stays empty and so does the result.
    std::string found;
    if (const char* text = SettingText(valueName))
        found = text;
    else
        FileInBridgeFolder(defaultFile, &found);
    // An unchanged result keeps its storage, so an earlier pointer stays valid.
    if (found != result) result = std::move(found);
}

}  // namespace

// The last object constructed decides the key and callback for all of them.
ScannerInterface::ScannerInterface(const char* deviceKey, DrvNotifyProc notify) { UseDeviceKey(deviceKey, notify); }

// The driver stays loaded, since other objects may be using it; only Close frees it.
ScannerInterface::~ScannerInterface() = default;

// The class has no data members, so there is nothing to assign.
ScannerInterface& ScannerInterface::operator=(const ScannerInterface&) { return *this; }

// A second Open does not load the driver again, but it does call the driver's StartDriver, and on
// success its Open, once more. If the driver's Open returns a negative result, that is returned
// before the panel is loaded, and the driver stays loaded.
int ScannerInterface::Open() { return OpenDriver(); }

// Returns the result of the driver's Close entry and drops that of StopDriver; the modules are
// freed either way. With no driver loaded it returns DRV_OK. A forwarded call made afterwards
// opens the driver again.
int ScannerInterface::Close() { return CloseDriver(); }

int ScannerInterface::Reset() { return Forward<DrvVoidFn>(kReset); }

int ScannerInterface::GetCapabilityList(uint32_t** ids, uint32_t* count) {
    return Forward<DrvGetCapabilityListFn>(kGetCapabilityList, ids, count);
}

int ScannerInterface::GetCapability(uint32_t id, int* containerType, void** container) {
    return Forward<DrvGetCapabilityFn>(kGetCapability, id, containerType, container);
}

int ScannerInterface::GetCapabilityValue(uint32_t id, uint32_t* value) {
    return Forward<DrvGetCapabilityValueFn>(kGetCapabilityValue, id, value);
}

// Does not use Forward, because this entry is optional and may be null even when EntryForCall
// succeeds.
int ScannerInterface::GetCapabilityFlags(uint32_t id, uint32_t* flags) {
    FARPROC entry = nullptr;
    if (const int rc = EntryForCall(kGetCapabilityFlags, &entry); rc != DRV_OK) return rc;
    if (!entry) {
        // The driver has no flags of its own.
        if (flags) *flags = 0;
        // Success, so that a caller sees an empty set of flags and not a failed call.
        return DRV_OK;
    }
    return reinterpret_cast<DrvGetCapabilityFlagsFn>(entry)(id, flags);
}

int ScannerInterface::GetCapabilityUnits(uint32_t id) {
    return Forward<DrvGetCapabilityUnitsFn>(kGetCapabilityUnits, id);
}

int ScannerInterface::SetCapability(uint32_t id, uintptr_t value) {
    return Forward<DrvSetCapabilityFn>(kSetCapability, id, value);
}

int ScannerInterface::DeviceControl(int code, void* in, int inLength, void* out, int outLength) {
    return Forward<DrvDeviceControlFn>(kDeviceControl, code, in, inLength, out, outLength);
}

// The result is a pointer, so a failure to open the driver can only show as null; the error code
// is lost.
char** ScannerInterface::GetDeviceTabNames() {
    FARPROC entry = nullptr;
    if (EntryForCall(kGetDeviceTabNames, &entry) != DRV_OK) return nullptr;
    return reinterpret_cast<DrvGetDeviceTabNamesFn>(entry)();
}

// Passes this object on so that the panel can reach the driver through it. Returns null when the
// driver does not open or no panel is bound.
HWND ScannerInterface::CreateUserInterface(HWND parent, int page) { return CreatePanel(parent, page, this); }

int ScannerInterface::GetLastErrorInfo(DrvErrorInfo* info) {
    return Forward<DrvGetLastErrorInfoFn>(kGetLastErrorInfo, info);
}

int ScannerInterface::GetScanInfo(DrvScanInfo* info) { return Forward<DrvGetScanInfoFn>(kGetScanInfo, info); }

int ScannerInterface::GetOriginalScanInfo(DrvScanInfo* info) {
    return Forward<DrvGetScanInfoFn>(kGetOriginalScanInfo, info);
}

int ScannerInterface::StartScan() { return Forward<DrvVoidFn>(kStartScan); }

int ScannerInterface::StopScan() { return Forward<DrvVoidFn>(kStopScan); }

int ScannerInterface::GetDataImage(char* buffer, int length, uint32_t* got) {
    return Forward<DrvGetDataImageFn>(kGetDataImage, buffer, length, got);
}

int ScannerInterface::GetDataSize(DrvSize* size) { return Forward<DrvGetDataSizeFn>(kGetDataSize, size); }

int ScannerInterface::GetDataFS(char* status) { return Forward<DrvGetDataFSFn>(kGetDataFS, status); }

// Shares the function type of GetDataImage, as both take a buffer, its length and a count; only
// the table row differs.
int ScannerInterface::ClipWindow(char* buffer, int length, uint32_t* got) {
    return Forward<DrvGetDataImageFn>(kClipWindow, buffer, length, got);
}

int ScannerInterface::GetDeviceName(char* buffer, int* length) {
    return Forward<DrvGetDeviceNameFn>(kGetDeviceName, buffer, length);
}

// Points into the shared state, not at a copy: constructing another object changes the text, and a
// refused key leaves it empty.
char* ScannerInterface::GetDriverName() { return State().deviceKey; }

char* ScannerInterface::GetHelpFileName() {
    BridgeState& state = State();
    // Held across the lookup and the update, because SettingText does not lock.
    std::lock_guard guard(state.lock);
    FileNameOf("HelpFile", "lvqfui.hlp", state.helpFileName);
    return state.helpFileName.data();
}

// Has its own string, so a call here leaves a pointer from GetHelpFileName valid.
char* ScannerInterface::GetDSFileName() {
    BridgeState& state = State();
    std::lock_guard guard(state.lock);
    FileNameOf("DataSourcePath", "pw58ds.ds", state.dsFileName);
    return state.dsFileName.data();
}
