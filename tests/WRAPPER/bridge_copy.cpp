/*
 * Loads a private copy of the bridge and turns each Member value into a callable address.
 * BridgeModule fills its entry table once, by walking the name list and the enum in step, so a
 * name added, dropped or moved in one must change in the other. Bridge then builds an object in
 * its own storage through that table and keeps only a reference to the module, which must outlive
 * it.
 */
#include "bridge_copy.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace bridgetest {

namespace {

// ScannerInterface's exported names, in Member order.
constexpr const char* kMangled[kMemberCount] = {
    "_ZN16ScannerInterfaceC1EPKcPFiijE",
    "_ZN16ScannerInterfaceD1Ev",
    "_ZN16ScannerInterface4OpenEv",
    "_ZN16ScannerInterface5CloseEv",
    "_ZN16ScannerInterface5ResetEv",
    "_ZN16ScannerInterface17GetCapabilityListEPPjS0_",
    "_ZN16ScannerInterface13GetCapabilityEjPiPPv",
    "_ZN16ScannerInterface18GetCapabilityValueEjPj",
    "_ZN16ScannerInterface18GetCapabilityFlagsEjPj",
    "_ZN16ScannerInterface18GetCapabilityUnitsEj",
    "_ZN16ScannerInterface13SetCapabilityEjm",
    "_ZN16ScannerInterface13DeviceControlEiPviS0_i",
    "_ZN16ScannerInterface17GetDeviceTabNamesEv",
    "_ZN16ScannerInterface19CreateUserInterfaceEP11QfWindowTagi",
    "_ZN16ScannerInterface16GetLastErrorInfoEP12DrvErrorInfo",
    "_ZN16ScannerInterface11GetScanInfoEP11DrvScanInfo",
    "_ZN16ScannerInterface19GetOriginalScanInfoEP11DrvScanInfo",
    "_ZN16ScannerInterface9StartScanEv",
    "_ZN16ScannerInterface8StopScanEv",
    "_ZN16ScannerInterface12GetDataImageEPciPj",
    "_ZN16ScannerInterface11GetDataSizeEP7DrvSize",
    "_ZN16ScannerInterface9GetDataFSEPc",
    "_ZN16ScannerInterface10ClipWindowEPciPj",
    "_ZN16ScannerInterface13GetDeviceNameEPcPi",
    "_ZN16ScannerInterface13GetDriverNameEv",
    "_ZN16ScannerInterface15GetHelpFileNameEv",
    "_ZN16ScannerInterface13GetDSFileNameEv",
};

}  // namespace

BridgeModule::BridgeModule(const std::string& folder) {
    const std::string path = folder + "/devbridge.so";
    // A copy already in the folder is reused, since copy_file without options throws when the
    // target exists.
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(DEVBRIDGE_PATH, path);
    // Local binding, so that a copy in another folder never answers for this one.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load the bridge copy: ") + dlerror());
    for (int i = 0; i < kMemberCount; ++i) {
        entries_[i] = dlsym(handle, kMangled[i]);
        // Stops here with the missing name, so that no later call goes through a null pointer;
        // entry 2, for example, must resolve for Open().
        if (!entries_[i]) throw std::runtime_error(std::string("the bridge exports no ") + kMangled[i]);
    }
}

Bridge::Bridge(const BridgeModule& module, const char* deviceKey, DrvNotifyProc notify) : module_(module) {
    // Runs the constructor in place on storage_, so the object has to fit its 16 bytes and 16-byte
    // alignment.
    reinterpret_cast<void (*)(void*, const char*, DrvNotifyProc)>(module_.Entry(kConstruct))(storage_, deviceKey,
                                                                                           notify);
}

// The D1 destructor ends the object without freeing memory, as storage_ is part of this Bridge.
Bridge::~Bridge() { reinterpret_cast<void (*)(void*)>(module_.Entry(kDestruct))(storage_); }

}  // namespace bridgetest
