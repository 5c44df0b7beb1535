// A copy of devbridge.so in a folder of one test, so that the folder the
// bridge loads its driver and panel from belongs to that test alone. The
// test program does not link the bridge: it loads the copy by its path and
// reaches ScannerInterface's members through their exported names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fake_probe.h"

namespace bridgetest {

enum Member : int {
    kConstruct,
    kDestruct,
    kOpen,
    kClose,
    kReset,
    kGetCapabilityList,
    kGetCapability,
    kGetCapabilityValue,
    kGetCapabilityFlags,
    kGetCapabilityUnits,
    kSetCapability,
    kDeviceControl,
    kGetDeviceTabNames,
    kCreateUserInterface,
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
    kGetDriverName,
    kGetHelpFileName,
    kGetDSFileName,
    kMemberCount
};

// The bridge module copied into a folder and loaded from there.
class BridgeModule {
public:
    // Copies the built devbridge.so into folder (once) and loads that copy.
    explicit BridgeModule(const std::string& folder);
    void* Entry(Member member) const { return entries_[member]; }

private:
    void* entries_[kMemberCount] = {};
};

// One ScannerInterface object of a loaded copy.
class Bridge {
public:
    Bridge(const BridgeModule& module, const char* deviceKey, DrvNotifyProc notify = nullptr);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    ScannerInterface* Self() { return reinterpret_cast<ScannerInterface*>(storage_); }

    int Open() { return Call<int>(kOpen); }
    int Close() { return Call<int>(kClose); }
    int Reset() { return Call<int>(kReset); }
    int GetCapabilityList(uint32_t** ids, uint32_t* count) { return Call<int>(kGetCapabilityList, ids, count); }
    int GetCapability(uint32_t id, int* type, void** container) {
        return Call<int>(kGetCapability, id, type, container);
    }
    int GetCapabilityValue(uint32_t id, uint32_t* value) { return Call<int>(kGetCapabilityValue, id, value); }
    int GetCapabilityFlags(uint32_t id, uint32_t* flags) { return Call<int>(kGetCapabilityFlags, id, flags); }
    int GetCapabilityUnits(uint32_t id) { return Call<int>(kGetCapabilityUnits, id); }
    int SetCapability(uint32_t id, uintptr_t value) { return Call<int>(kSetCapability, id, value); }
    int DeviceControl(int code, void* in, int inLength, void* out, int outLength) {
        return Call<int>(kDeviceControl, code, in, inLength, out, outLength);
    }
    char** GetDeviceTabNames() { return Call<char**>(kGetDeviceTabNames); }
    HWND CreateUserInterface(HWND parent, int page) { return Call<HWND>(kCreateUserInterface, parent, page); }
    int GetLastErrorInfo(DrvErrorInfo* info) { return Call<int>(kGetLastErrorInfo, info); }
    int GetScanInfo(DrvScanInfo* info) { return Call<int>(kGetScanInfo, info); }
    int GetOriginalScanInfo(DrvScanInfo* info) { return Call<int>(kGetOriginalScanInfo, info); }
    int StartScan() { return Call<int>(kStartScan); }
    int StopScan() { return Call<int>(kStopScan); }
    int GetDataImage(char* buffer, int length, uint32_t* got) { return Call<int>(kGetDataImage, buffer, length, got); }
    int GetDataSize(DrvSize* size) { return Call<int>(kGetDataSize, size); }
    int GetDataFS(char* status) { return Call<int>(kGetDataFS, status); }
    int ClipWindow(char* buffer, int length, uint32_t* got) { return Call<int>(kClipWindow, buffer, length, got); }
    int GetDeviceName(char* buffer, int* length) { return Call<int>(kGetDeviceName, buffer, length); }
    char* GetDriverName() { return Call<char*>(kGetDriverName); }
    char* GetHelpFileName() { return Call<char*>(kGetHelpFileName); }
    char* GetDSFileName() { return Call<char*>(kGetDSFileName); }

private:
    // A non-virtual member takes the object's address as its first argument.
    template <typename R, typename... Args>
    R Call(Member member, Args... args) {
        return reinterpret_cast<R (*)(void*, Args...)>(module_.Entry(member))(storage_, args...);
    }

    const BridgeModule& module_;
    alignas(16) unsigned char storage_[16] = {};
};

}  // namespace bridgetest
