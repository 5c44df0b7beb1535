// The device driver's exported functions (scsidrv.so), as the bridge binds
// them by name: one function-pointer type per export. The driver itself and
// the programs that link its core declare the functions with
// SCSIDRV_DECLARE_EXPORTS.
#pragma once

#include <cstdint>

#include "scsidrv_records.h"

// Holds one set of C signatures in two forms: pointer types for a loader that looks the entries up
// by name at run time and, when SCSIDRV_DECLARE_EXPORTS is defined before the include, function
// declarations for code that defines or links them. C linkage keeps the exported names plain, so a
// lookup by plain name can find them. No line ties a pointer type to its declaration, so a
// signature changed in one list must be changed in the other too.
class ScannerInterface;
struct QfWindowTag;

extern "C" {
using StartDriverFn = int (*)(char* deviceKey, DrvNotifyProc notify);
using StopDriverFn = int (*)();
using OpenFn = int (*)();
using CloseFn = int (*)();
using ResetFn = int (*)();
using GetCapabilityListFn = int (*)(uint32_t** ids, uint32_t* count);
using GetCapabilityUnitsFn = int (*)(uint32_t id);
using GetCapabilityFlagsFn = int (*)(uint32_t id, uint32_t* flags);
using GetCapabilityFn = int (*)(uint32_t id, int* containerType, void** container);
using GetCapabilityValueFn = int (*)(uint32_t id, uint32_t* value);
// For a frame the value is the address of four numbers (left, top, width, height).
using SetCapabilityFn = int (*)(uint32_t id, uintptr_t value);
using GetScanInfoFn = int (*)(DrvScanInfo* info);
using GetOriginalScanInfoFn = int (*)(DrvScanInfo* info);
using GetScanModeFn = int (*)(DrvScanMode* mode);
using StartScanFn = int (*)();
using StopScanFn = int (*)();
using GetDataFn = int (*)();
using GetDataFSFn = int (*)(char* status);
using GetDataSizeFn = int (*)(DrvSize* size);
using GetDataImageFn = int (*)(char* buffer, int length, uint32_t* got);
using ClipWindowFn = int (*)(char* buffer, int length, uint32_t* got);
using GetDeviceNameFn = int (*)(char* buffer, int* length);
using GetDeviceTabNamesFn = char** (*)();
using GetLastErrorInfoFn = int (*)(DrvErrorInfo* info);
using DeviceControlFn = int (*)(int code, void* in, int inLength, void* out, int outLength);
using HasUserInterfaceFn = int (*)();
using CreateUserInterfaceFn = QfWindowTag* (*)(QfWindowTag* parent, ScannerInterface* scanner);
}

#ifdef SCSIDRV_DECLARE_EXPORTS
extern "C" {
// Names as general as Open, Close and Reset land in the global namespace, so the list stays behind
// the macro and does not clash in code that needs just the pointer types.
int StartDriver(char* deviceKey, DrvNotifyProc notify);
int StopDriver();
int Open();
int Close();
int Reset();
int GetCapabilityList(uint32_t** ids, uint32_t* count);
int GetCapabilityUnits(uint32_t id);
int GetCapabilityFlags(uint32_t id, uint32_t* flags);
int GetCapability(uint32_t id, int* containerType, void** container);
int GetCapabilityValue(uint32_t id, uint32_t* value);
// A frame goes in as left, top, width, height: an area from column 100 to column 300 is passed
// with width 200, not 300.
int SetCapability(uint32_t id, uintptr_t value);
int GetScanInfo(DrvScanInfo* info);
int GetOriginalScanInfo(DrvScanInfo* info);
int GetScanMode(DrvScanMode* mode);
int StartScan();
int StopScan();
int GetData();
int GetDataFS(char* status);
int GetDataSize(DrvSize* size);
int GetDataImage(char* buffer, int length, uint32_t* got);
// Has the same shape as GetDataImage, so the compiler cannot notice when one is bound under the
// other's name.
int ClipWindow(char* buffer, int length, uint32_t* got);
int GetDeviceName(char* buffer, int* length);
char** GetDeviceTabNames();
int GetLastErrorInfo(DrvErrorInfo* info);
int DeviceControl(int code, void* in, int inLength, void* out, int outLength);
int HasUserInterface();
QfWindowTag* CreateUserInterface(QfWindowTag* parent, ScannerInterface* scanner);
}
#endif
