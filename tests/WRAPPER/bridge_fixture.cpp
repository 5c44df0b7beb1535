/*
 * Gives the bridge tests a folder and a registry of their own, plus a view into the fake modules
 * loaded from that folder. A test writes device keys and installs modules first, then calls
 * Module() and opens a bridge, which reads what was put there. The probe getters look up a module
 * that is already in memory and hand back its record, so a test can see which calls arrived.
 * PreloadDriver loads the driver itself, for tests that must set answers before the bridge starts
 * it.
 */
#include "bridge_fixture.h"

#include <dlfcn.h>

#include <filesystem>

#include "win32/module.h"
#include "win32/registry.h"

namespace bridgetest {

namespace fs = std::filesystem;

namespace {

// Ends in a separator because the device key's name is appended directly.
constexpr char kDevicesKey[] = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF Devices\\";

// RTLD_NOLOAD yields a handle just for a module already in memory, so asking never loads one. A
// handle that is returned counts as a further load, which the caller has to close.
void* LoadedHandle(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); }

}  // namespace

BridgeTest::BridgeTest() : folder_(root_.file("bridge")) { fs::create_directories(folder_); }

const BridgeModule& BridgeTest::Module() {
    // Built once per test, so a test's bridge objects share one module. As the last member it is
    // destroyed before the registry and the folder.
    if (!module_) module_ = std::make_unique<BridgeModule>(folder_);
    return *module_;
}

void BridgeTest::Install(const char* builtPath, const std::string& relativeName) const {
    const fs::path target = fs::path(folder_) / relativeName;
    // The name may lead through "sub/" or "../", so the parent folder is made first.
    fs::create_directories(target.parent_path());
    fs::copy_file(builtPath, target, fs::copy_options::overwrite_existing);
}

void BridgeTest::WriteDeviceKey(const std::string& deviceKey, const TextValues& values) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kDevicesKey + deviceKey).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Creating a key that exists opens it, so a second call replaces the named values and keeps
    // the others. The size counts the closing NUL, which belongs to REG_SZ data.
    for (const auto& [name, text] : values)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

void BridgeTest::WriteDeviceNumber(const std::string& deviceKey, const std::string& name, uint32_t value) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kDevicesKey + deviceKey).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = value;
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
}

FakeDriverProbe* BridgeTest::DriverProbe(const std::string& fileName) const {
    void* handle = LoadedHandle(folder_ + "/" + fileName);
    if (!handle) return nullptr;
    auto probe = reinterpret_cast<FakeDriverProbeFn>(dlsym(handle, "FakeDriverProbeOf"));
    // Gives back the load LoadedHandle added. The probe stays usable as long as the module remains
    // in memory.
    dlclose(handle);
    return probe ? probe() : nullptr;
}

FakePanelProbe* BridgeTest::PanelProbe(const std::string& fileName) const {
    void* handle = LoadedHandle(folder_ + "/" + fileName);
    if (!handle) return nullptr;
    auto probe = reinterpret_cast<FakePanelProbeFn>(dlsym(handle, "FakePanelProbeOf"));
    dlclose(handle);
    return probe ? probe() : nullptr;
}

FakeDriverProbe* BridgeTest::PreloadDriver(const std::string& fileName) const {
    // The handle stays open on success, so the image and the answers set in its probe outlive the
    // bridge's own loads and frees.
    void* handle = dlopen((folder_ + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto probe = reinterpret_cast<FakeDriverProbeFn>(dlsym(handle, "FakeDriverProbeOf"));
    return probe ? probe() : nullptr;
}

bool BridgeTest::IsLoaded(const std::string& path) {
    void* handle = LoadedHandle(path);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

bool BridgeTest::IsHeld(const std::string& path) {
    // Without this check the LoadLibraryA below would bring in a module nobody had loaded.
    if (!IsLoaded(path)) return false;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return false;
    FreeLibrary(module);
    // The first free undoes this function's own load; a second one succeeds just when someone else
    // holds a load. With one holder the count goes 1, 2, 1, 0 and then back to 1.
    if (!FreeLibrary(module)) return false;
    LoadLibraryA(path.c_str());  // gives the holder its load back
    return true;
}

int CountCalls(const FakeDriverProbe& probe, const std::string& name) {
    int count = 0;
    for (const std::string& call : probe.calls)
        if (call.compare(0, name.size() + 1, name + "(") == 0) ++count;
    return count;
}

}  // namespace bridgetest
