// devbridge: the one road from the rest of the suite to a device driver.
//
// ScannerInterface reads the device key, loads the driver and the option
// panel named there from the bridge's own folder, binds their exports by
// name and forwards every call. All state is module-wide: every object of
// the class in one process shares one driver and one panel.
#pragma once

#include <cstdint>

#include "qf_export.h"
#include "scsidrv_records.h"
#include "win32/types.h"

class ScannerInterface;

// The option panel's one export: builds the panel's page inside parent.
extern "C" {
using PanelCreateUserInterfaceFn = HWND (*)(HWND parent, int page, ScannerInterface* scanner);
}

class QF_EXPORT ScannerInterface {
public:
    // Reads the device key (defaults stand in when it cannot be read); loads nothing.
    ScannerInterface(const char* deviceKey, DrvNotifyProc notify);
    ~ScannerInterface();
    ScannerInterface(const ScannerInterface&) = default;
    ScannerInterface& operator=(const ScannerInterface& other);

    // Loads and binds the driver when needed, starts and opens it, loads the panel.
    int Open();
    // Closes and stops the driver and frees the driver and the panel.
    int Close();

    // Forwarders: the driver's entry of the same name (opening it first when unbound).
    int Reset();
    int GetCapabilityList(uint32_t** ids, uint32_t* count);
    int GetCapability(uint32_t id, int* containerType, void** container);
    int GetCapabilityValue(uint32_t id, uint32_t* value);
    int GetCapabilityFlags(uint32_t id, uint32_t* flags);
    int GetCapabilityUnits(uint32_t id);
    // A frame travels as the address of four numbers, so the value is pointer-sized.
    int SetCapability(uint32_t id, uintptr_t value);
    int DeviceControl(int code, void* in, int inLength, void* out, int outLength);
    char** GetDeviceTabNames();
    HWND CreateUserInterface(HWND parent, int page);
    int GetLastErrorInfo(DrvErrorInfo* info);
    int GetScanInfo(DrvScanInfo* info);
    int GetOriginalScanInfo(DrvScanInfo* info);
    int StartScan();
    int StopScan();
    int GetDataImage(char* buffer, int length, uint32_t* got);
    int GetDataSize(DrvSize* size);
    int GetDataFS(char* status);
    int ClipWindow(char* buffer, int length, uint32_t* got);
    int GetDeviceName(char* buffer, int* length);

    // The device key given to the constructor.
    char* GetDriverName();
    // Paths from the device key, or the default file in the bridge's folder;
    // each member keeps its own result.
    char* GetHelpFileName();
    char* GetDSFileName();
};
