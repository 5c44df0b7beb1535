// Records, codes and entry-point types of the device driver that the bridge,
// the manager and the option panel share with it.
//
// Every "32-bit" field is a fixed-width integer; the one pointer (the items of
// an enumeration) is native. SetCapability carries either a number or, for a
// frame, the address of four numbers, so its value is pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

// Container codes of the driver (the manager maps 0, 1, 2, 3 to its 1, 4, 3, 2).
enum DrvContainerType : int32_t {
  DRV_CONTAINER_ONEVALUE = 0,
  DRV_CONTAINER_FRAME = 1,
  DRV_CONTAINER_RANGE = 2,
  DRV_CONTAINER_ENUMERATION = 3,
};

struct DrvCapOneValue {
  uint32_t current;
  uint32_t defaultValue;
};
static_assert(sizeof(DrvCapOneValue) == 8);

// A frame holds a width and a height, not right and bottom edges; pixels at the
// scan resolution.
struct DrvCapFrame {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(DrvCapFrame) == 16);

struct DrvCapRange {
  uint32_t minimum;
  uint32_t maximum;
  uint32_t step;
  uint32_t defaultValue;
  uint32_t current;
};
static_assert(sizeof(DrvCapRange) == 20);

// Current and default are item values, not positions.
struct DrvCapEnumeration {
  uint32_t count;
  uint32_t current;
  uint32_t defaultValue;
  uint32_t* items;
};

// Scan geometry and mode for the current settings.
struct DrvScanInfo {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
  uint32_t xres;
  uint32_t yres;
  uint8_t mode;
  uint8_t bitsPerPixel;
  uint32_t physWidth;   // 1/400 inch
  uint32_t physHeight;  // 1/400 inch
  uint32_t bytesPerLine;
  uint32_t bytesPerLine2;
};
static_assert(offsetof(DrvScanInfo, mode) == 24);
static_assert(offsetof(DrvScanInfo, physWidth) == 28);
static_assert(sizeof(DrvScanInfo) == 44);

struct DrvScanMode {
  uint8_t flags;
  uint16_t pageCount;
};

// The image area that the scanner found on the page, in pixels.
struct DrvSize {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(DrvSize) == 16);

// The driver's last error.
struct DrvErrorInfo {
  int32_t size;      // always 296
  int32_t code;      // the last error code as a positive number
  char device[30];   // device name, zero-terminated
  char message[258]; // message text, zero-terminated, at most 255 characters
};
static_assert(sizeof(DrvErrorInfo) == 296);
static_assert(offsetof(DrvErrorInfo, message) == 38);

// Results of the driver and of the bridge: 0 success, negative failures.
enum DrvErrorCode : int32_t {
  DRV_OK = 0,
  DRV_ERR_GENERAL = -1,           // closed driver for DeviceControl; a set callback refused
  DRV_ERR_LIBRARY_MISSING = -2,   // bridge: module missing; driver: read outside a scan
  DRV_ERR_FUNCTION_MISSING = -3,  // bridge: entry missing; driver: image read failed
  DRV_ERR_BUFFER_SHORT = -4,
  DRV_ERR_NOT_IN_ENUM = -5,
  DRV_ERR_OFF_STEP = -6,
  DRV_ERR_OUT_OF_RANGE = -7,
  DRV_ERR_BAD_CONTAINER = -8,
  DRV_ERR_UNKNOWN_CAP = -9,
  DRV_ERR_BAD_CALLBACK = -11,
  DRV_ERR_UNSUPPORTED_CONTROL = -12,
  DRV_ERR_NULL_POINTER = -14,
  DRV_ERR_FILM_JAMMED = -21,
  DRV_ERR_NOT_READY = -24,
  DRV_ERR_READ_ONLY = -25,
  DRV_ERR_WRONG_SCANNER = -26,
  DRV_ERR_OUTPUT_NOT_WRITABLE = -27,
  DRV_ERR_NO_DEVICE_NAME = -28,
  DRV_ERR_READ_TOO_LONG = -29,
  DRV_ERR_NO_WINDOW_MEMORY = -37,
  DRV_ERR_NAME_BUFFER_SHORT = -38,
  DRV_ERR_NO_ASPI = -41,
  DRV_ERR_NO_SUCH_DEVICE = -44,
  DRV_ERR_NO_COMMUNICATION = -47,
  DRV_ERR_TIMEOUT = -49,
  DRV_ERR_ASPI_NOT_READY = -51,
  DRV_ERR_NO_HOST_ADAPTER = -53,
  DRV_ERR_ASPI_SUPPORT = -54,
  DRV_ERR_SYNC_OBJECT = -55,
  DRV_ERR_NO_PAPER = -82,
  DRV_ERR_END_OF_PAGE = -83,
  DRV_ERR_RETRIEVER_NOT_READY = -84,
  DRV_ERR_TRIMMING_FIRMWARE = -85,
  DRV_ERR_WRONG_CONTROLLER = -86,
  DRV_ERR_WINDOW_NOT_KEPT = -87,  // the window read back is not the one set
};

// Notification codes the driver sends with a capability identifier.
enum DrvNotifyCode : int32_t {
  DRV_NOTIFY_VALUE_CHANGED = 0x19191901,
  DRV_NOTIFY_CONTAINER_REPLACED = 0x19191902,
};

using DrvNotifyProc = int (*)(int code, uint32_t id);

// Codes of DeviceControl.
enum DeviceControlCode : int32_t {
  DEVCTL_SELF_TEST = 4,
  DEVCTL_DEVICE_INFO = 5,     // 44-byte text block
  DEVCTL_MEMORY_CHECK = 104,  // answered -12 by this driver
  DEVCTL_SCSI_TARGET = 103,
  DEVCTL_IDENTIFIED_CODE = 112,
};

// Entry points of the driver that the bridge binds by name.
extern "C" {
using DrvStartDriverFn = int (*)(char* deviceKey, DrvNotifyProc notify);
using DrvVoidFn = int (*)();  // StopDriver, Open, Close, Reset, StartScan, StopScan
using DrvGetCapabilityListFn = int (*)(uint32_t** ids, uint32_t* count);
using DrvGetCapabilityUnitsFn = int (*)(uint32_t id);
using DrvGetCapabilityFlagsFn = int (*)(uint32_t id, uint32_t* flags);
using DrvGetCapabilityFn = int (*)(uint32_t id, int* containerType, void** container);
using DrvGetCapabilityValueFn = int (*)(uint32_t id, uint32_t* value);
using DrvSetCapabilityFn = int (*)(uint32_t id, uintptr_t value);
using DrvDeviceControlFn = int (*)(int code, void* in, int inLength, void* out, int outLength);
using DrvGetLastErrorInfoFn = int (*)(DrvErrorInfo* info);
using DrvGetScanInfoFn = int (*)(DrvScanInfo* info);
using DrvGetScanModeFn = int (*)(DrvScanMode* mode);
using DrvGetDataImageFn = int (*)(char* buffer, int length, uint32_t* got);  // also ClipWindow
using DrvGetDataSizeFn = int (*)(DrvSize* size);
using DrvGetDataFSFn = int (*)(char* status);
using DrvGetDeviceNameFn = int (*)(char* buffer, int* length);
using DrvGetDeviceTabNamesFn = char** (*)();
}
