// Loading, starting, opening and closing the driver and the option panel.
#include <cstdio>
#include <string>

#include "bridge_state.h"
#include "scanner_interface.h"

namespace devbridge {

namespace {

constexpr char kDefaultDriver[] = "scsidrv.dll";

template <typename Fn>
Fn DriverEntryOf(BridgeState& state, DriverEntry which) {
    return reinterpret_cast<Fn>(state.driverTable[which].slot);
}

int LoadModule(const char* name, HMODULE* module, std::string* why) {
    std::string path;
    if (!FileInBridgeFolder(name, &path)) {
        *why = std::string("\"") + name + "\" is not a file name of the bridge's folder";
        return DRV_ERR_LIBRARY_MISSING;
    }
    *module = LoadLibraryA(path.c_str());
    if (!*module) *why = QfModuleLoadError();
    return *module ? DRV_OK : DRV_ERR_LIBRARY_MISSING;
}

int LoadDriver(BridgeState& state) {
    if (state.keyRefused) return DRV_ERR_LIBRARY_MISSING;
    const char* name = SettingText("DeviceDriver");
    if (!name || !*name) name = kDefaultDriver;
    HMODULE module = nullptr;
    std::string why;
    if (const int rc = LoadModule(name, &module, &why); rc != DRV_OK) {
        // The caller only learns that the driver is missing; the file and the cause go to the error output.
        std::fprintf(stderr, "devbridge: cannot load the driver (DeviceDriver of device key \"%s\"): %s\n",
                     state.deviceKey, why.c_str());
        return rc;
    }
    if (const int rc = BindTable(module, state.driverTable, kDriverEntryCount); rc != DRV_OK) {
        FreeLibrary(module);
        return rc;
    }
    state.driver = module;
    return DRV_OK;
}

// The panel is optional: a panel that does not load or bind leaves none.
// The module layer keeps the file and the cause of a refused one for whoever
// opened the device to tell the user.
void LoadPanel(BridgeState& state) {
    const char* name = SettingText("DriverUI");
    if (!name || !*name) return;
    HMODULE module = nullptr;
    std::string why;
    if (LoadModule(name, &module, &why) != DRV_OK) {
        std::fprintf(stderr, "devbridge: cannot load the option panel (DriverUI of device key \"%s\"): %s\n",
                     state.deviceKey, why.c_str());
        return;
    }
    if (BindTable(module, state.panelTable, kPanelEntryCount) != DRV_OK) {
        char path[4096] = {};
        GetModuleFileNameA(module, path, sizeof path);
        FreeLibrary(module);
        // Named as a panel that does not load is: the module layer keeps it with its failures.
        why = std::string(path) + " is not an option panel: it lacks the entry \"" + state.panelTable[0].name + "\"";
        std::fprintf(stderr, "devbridge: cannot use the option panel (DriverUI of device key \"%s\"): %s\n",
                     state.deviceKey, why.c_str());
        QfModuleRefused(why.c_str());
        return;
    }
    state.panel = module;
}

void FreeModules(BridgeState& state) {
    UnbindTable(state.driverTable, kDriverEntryCount);
    UnbindTable(state.panelTable, kPanelEntryCount);
    if (state.driver) FreeLibrary(state.driver);
    if (state.panel) FreeLibrary(state.panel);
    state.driver = nullptr;
    state.panel = nullptr;
}

}  // namespace

int OpenDriver() {
    BridgeState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.driver) {
        if (const int rc = LoadDriver(state); rc != DRV_OK) return rc;
    }
    int result = DriverEntryOf<DrvStartDriverFn>(state, kStartDriver)(state.deviceKey, state.notify);
    if (result == DRV_OK) {
        result = DriverEntryOf<DrvVoidFn>(state, kOpen)();
        if (result < 0) return result;
    }
    if (!state.panel) LoadPanel(state);
    return result;
}

int CloseDriver() {
    BridgeState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.driver) return DRV_OK;
    const int result = DriverEntryOf<DrvVoidFn>(state, kClose)();
    DriverEntryOf<DrvVoidFn>(state, kStopDriver)();
    FreeModules(state);
    return result;
}

int EntryForCall(DriverEntry which, FARPROC* entry) {
    BridgeState& state = State();
    std::lock_guard guard(state.lock);
    // Bound tables are whole, so only an unloaded driver needs opening; an
    // optional entry the driver lacks never restarts it.
    if (!state.driver) {
        if (const int rc = OpenDriver(); rc != DRV_OK) return rc;
    }
    *entry = state.driverTable[which].slot;
    if (!*entry && state.driverTable[which].required) return DRV_ERR_FUNCTION_MISSING;
    return DRV_OK;
}

HWND CreatePanel(HWND parent, int page, ScannerInterface* scanner) {
    BridgeState& state = State();
    FARPROC entry = nullptr;
    {
        std::lock_guard guard(state.lock);
        if (!state.driver) {
            if (OpenDriver() != DRV_OK) return nullptr;
        } else if (!state.panel) {
            LoadPanel(state);
        }
        entry = state.panelTable[0].slot;
    }
    if (!entry) return nullptr;
    return reinterpret_cast<PanelCreateUserInterfaceFn>(entry)(parent, page, scanner);
}

}  // namespace devbridge
