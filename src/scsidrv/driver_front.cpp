// The driver's front: start, open, close, reset, identity, last error and
// device control.
#include "driver_front.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aspi_transport.h"
#include "capability_table.h"
#include "data_transfer.h"
#include "device_sequences.h"
#include "driver_errors.h"
#include "qf_export.h"
#include "scsidrv_exports.h"
#include "sense_translation.h"
#include "settings.h"
#include "win32/process_mark.h"

namespace {

constexpr char kDevicesKey[] = "Lumivue QF Devices";
constexpr uint32_t kDefaultTarget = 1;
constexpr uint32_t kDefaultLun = 0;
constexpr uint32_t kDefaultHostAdapter = 0;
constexpr uint32_t kOnlineWaitMs = 10000;
constexpr int kNameCapacity = 5;
constexpr int kDeviceInfoLength = 44;
// DeviceControl's answer while a scan holds the scanner.
constexpr int kDriverBusy = -46;
constexpr int kWrongScannerMessage = 101;

DriverModule module;

// A number of the device key; a missing value or one of another type gives
// the bridge's default, and a value without data counts as 0.
uint32_t DeviceNumber(CRegValueList& list, const char* name, uint32_t fallback) {
    CRegValue* value = list.Find(name);
    if (!value) return fallback;
    if (!value->data || value->length == 0) return 0;
    if (value->type == RegValueNumber32 && value->length >= 4) {
        const auto* b = static_cast<const uint8_t*>(value->data);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    if (value->type == RegValueNumber16 && value->length >= 2) {
        const auto* b = static_cast<const uint8_t*>(value->data);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    return fallback;
}

void CopyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// On unloading (or at exit) an open scanner is closed. Armed after the first
// open, so it runs before the ASPI layer it needs goes away. A child forked
// from the process closes nothing: the open scanner is its parent's, and the
// driver's lock may stand as a thread of the parent held it.
struct CloseOnDetach {
    CloseOnDetach() { armedIn.Mark(); }
    ~CloseOnDetach() {
        if (armedIn.Elsewhere()) return;
        auto lock = DriverLock();
        if (DriverIsOpen()) {
            CloseDriver();
            module.state = DRV_STATE_CLOSED;
        }
    }
    QfProcessMark armedIn;
};

void ArmCloseOnDetach() { static CloseOnDetach detach; }

// The model name from the inquiry data.
int ReadDeviceName(char* buffer, int* capacity) {
    const uint8_t* inquiry = nullptr;
    const int result = StandardInquiry(&inquiry);
    if (result != DRV_OK) return result;
    if (*capacity < kNameCapacity) {
        *capacity = kNameCapacity;
        SetLastDriverError(DRV_ERR_NAME_BUFFER_SHORT);
        return DRV_ERR_NAME_BUFFER_SHORT;
    }
    std::memcpy(buffer, &inquiry[16], 4);
    buffer[4] = '\0';
    return DRV_OK;
}

void CacheName(const char* name) {
    if (module.nameCached) return;
    std::memcpy(module.deviceName, name, 5);
    module.nameCached = true;
}

int CopyCachedName(char* buffer, int* capacity) {
    if (*capacity < kNameCapacity) {
        *capacity = kNameCapacity;
        return DRV_ERR_NAME_BUFFER_SHORT;
    }
    std::memcpy(buffer, module.deviceName, 5);
    return DRV_OK;
}

int DeviceNameLocked(char* buffer, int* capacity) {
    if (!buffer || !capacity) return DRV_ERR_NULL_POINTER;
    if (DriverIsScanning()) {
        if (!module.nameCached) return DRV_ERR_NO_DEVICE_NAME;
        return CopyCachedName(buffer, capacity);
    }
    if (!DriverIsOpen()) {
        const int opened = OpenDriver();
        if (opened != DRV_OK) {
            if (module.nameCached && *capacity >= kNameCapacity) std::memcpy(buffer, module.deviceName, 5);
            return opened;
        }
    }
    const int result = ReadDeviceName(buffer, capacity);
    if (result == DRV_OK) CacheName(buffer);
    return result;
}

void PutDecimal(uint8_t* out, size_t digits, uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%u", value);
    const size_t n = std::min(std::strlen(text), digits);
    std::memcpy(out, text, n);
    out[n] = 0;
}

int DeviceInformation(uint8_t* out) {
    int result = DRV_OK;
    const uint8_t* inquiry = nullptr;
    const int inquiryResult = StandardInquiry(&inquiry);
    if (inquiryResult == DRV_OK) {
        std::memcpy(&out[1], &inquiry[8], 8);
        out[9] = 0;
        std::memcpy(&out[10], &inquiry[16], 5);
        out[15] = 0;
        std::memcpy(&out[27], &inquiry[32], 4);
        out[31] = 0;
    } else {
        result = inquiryResult;
    }
    const uint8_t* page = nullptr;
    const int pageResult = VendorPage(&page);
    if (pageResult == DRV_OK) {
        PutDecimal(&out[32], 4, VendorPageDeviceValue(page));
    } else if (result == DRV_OK) {
        result = pageResult;
    }
    PutDecimal(&out[38], 2, module.target);
    PutDecimal(&out[41], 2, module.hostAdapter);
    return result;
}

}  // namespace

DriverModule& Driver() { return module; }

namespace {
std::recursive_mutex driverMutex;
// Only the thread holding the lock runs driver code, so its nesting depth
// and the notices it raised are its own.
thread_local int guardDepth = 0;
thread_local std::vector<uint32_t> pendingNotices;
}  // namespace

DriverGuard::DriverGuard() {
    driverMutex.lock();
    ++guardDepth;
}

DriverGuard::~DriverGuard() {
    if (--guardDepth > 0) {
        driverMutex.unlock();
        return;
    }
    std::vector<uint32_t> notices;
    notices.swap(pendingNotices);
    const DrvNotifyProc notify = module.notify;
    driverMutex.unlock();
    if (!notify) return;
    for (uint32_t id : notices) notify(DRV_NOTIFY_VALUE_CHANGED, id);
}

DriverGuard DriverLock() { return DriverGuard(); }

void NotifyValueChanged(uint32_t id) {
    if (guardDepth > 0) {
        pendingNotices.push_back(id);
        return;
    }
    if (module.notify) module.notify(DRV_NOTIFY_VALUE_CHANGED, id);
}

bool DeviceIsOnline() {
    if (!DriverIsOpen()) return false;
    if (DriverIsScanning()) return CapCurrent(0x100F) != 0;
    return TestUnitReadyWithin(kOnlineWaitMs) == DRV_OK;
}

namespace {

// The steps of the start that need the open scanner: the target found
// elsewhere is kept for the user, the scanner is identified against the
// registry's product, and the capability list is filled. A name that could
// not be read says nothing of which scanner answers: its failure is returned
// and the start stays unfinished, so the next open asks again.
int FinishStart() {
    if (module.hostAdapter != module.registryAdapter || module.target != module.registryTarget)
        SetDeviceDword("SCSI Id", module.target, module.deviceKey, 0);
    char name[20];
    int capacity = sizeof name;
    const int read = DeviceNameLocked(name, &capacity);
    if (read != DRV_OK) return read;
    module.startUnfinished = false;
    module.deviceCode = -1;
    if (std::strstr(module.productId, name)) {
        module.deviceCode = kDeviceCodeIdentified;
        module.identifiedCode = kDeviceCodeIdentified;
    }
    module.otherModel = module.deviceCode == -1;
    FillCapabilityIdList();
    return DRV_OK;
}

// No scanner of the series identified: the refusal is the last error, so
// that what is shown afterwards names it rather than an older failure.
int RefuseUnidentified() {
    SetLastDriverError(DRV_ERR_WRONG_SCANNER);
    return DRV_ERR_WRONG_SCANNER;
}

}  // namespace

int OpenDriver() {
    if (module.deviceCode == -1) return RefuseUnidentified();
    if (DriverIsOpen()) {
        const int closed = CloseDriver();
        if (closed != DRV_OK) return closed;
    }
    const int result = OpenDevice(&module.hostAdapter, &module.target, module.lun);
    if (result != DRV_OK) return result;
    module.state = DRV_STATE_OPEN;
    ArmCloseOnDetach();
    if (module.startUnfinished) {
        const int finished = FinishStart();
        if (finished != DRV_OK) {
            CloseDriver();
            SetLastDriverError(finished);
            return finished;
        }
        if (module.deviceCode == -1) {
            // Not the scanner the registry names.
            CloseDriver();
            return RefuseUnidentified();
        }
    }
    return DRV_OK;
}

int CloseDriver() {
    if (!DriverIsOpen()) return DRV_OK;
    module.state = DRV_STATE_OPEN;
    const int result = CloseDevice();
    // The close always ends closed, ASPI terminated; the first failure is reported.
    module.state = DRV_STATE_CLOSED;
    return result;
}

int ResetDriver() {
    const int opened = OpenDriver();
    if (opened != DRV_OK) return opened;
    const int result = ReopenDevice(&module.hostAdapter, &module.target, module.lun);
    module.state = DRV_STATE_OPEN;
    return result;
}

void ResetDriverModule() {
    auto lock = DriverLock();
    TermAspi();
    std::memset(TheAspiDevice().senseCopy, 0, sizeof TheAspiDevice().senseCopy);
    module = DriverModule{};
    ResetCapabilityTable();
    ResetDeviceSequences();
    ResetSenseRecord();
    BeginFrames(0);
    SetLastDriverError(DRV_ERR_NO_COMMUNICATION);
}

extern "C" {

QF_EXPORT int StartDriver(char* deviceKey, DrvNotifyProc notify) {
    auto lock = DriverLock();
    module.state = DRV_STATE_CLOSED;
    module.notify = notify;
    module.startUnfinished = false;
    // Each start identifies the scanner afresh: the module stays loaded
    // after the bridge frees it, and the scanner may have been exchanged.
    ForgetScannerIdentity();
    module.nameCached = false;
    module.otherModel = false;
    CRegValueList list;
    if (!deviceKey || list.Load(QF_DEVICE_ROOT_KEY, kDevicesKey, deviceKey, HKEY_LOCAL_MACHINE) != 0) return DRV_OK;

    CRegValue* productId = list.Find("ProductId");
    CopyText(module.productId, sizeof module.productId,
             productId && productId->type == RegValueString ? static_cast<const char*>(productId->data) : "");
    module.target = DeviceNumber(list, "SCSI Id", kDefaultTarget);
    module.lun = DeviceNumber(list, "LUN Number", kDefaultLun);
    module.hostAdapter = DeviceNumber(list, "Host Adapter", kDefaultHostAdapter);
    CopyText(module.deviceKey, sizeof module.deviceKey, deviceKey);
    module.deviceCode = kDeviceCodeIdentified;

    module.registryAdapter = module.hostAdapter;
    module.registryTarget = module.target;
    // The open finishes the start; when it fails, the first open that succeeds does.
    module.startUnfinished = true;
    if (OpenDriver() != DRV_OK) return DRV_OK;
    CloseDriver();
    return DRV_OK;
}

QF_EXPORT int StopDriver() { return DRV_OK; }

QF_EXPORT int Open() {
    auto lock = DriverLock();
    return OpenDriver();
}

QF_EXPORT int Close() {
    auto lock = DriverLock();
    return CloseDriver();
}

QF_EXPORT int Reset() {
    auto lock = DriverLock();
    return ResetDriver();
}

QF_EXPORT int GetDeviceName(char* buffer, int* length) {
    auto lock = DriverLock();
    return DeviceNameLocked(buffer, length);
}

QF_EXPORT int GetLastErrorInfo(DrvErrorInfo* info) {
    auto lock = DriverLock();
    if (!info) return DRV_ERR_NULL_POINTER;
    // A closed driver opens first. An open that fails is the error to tell;
    // one that succeeds, or a refused scanner, leaves the error asked about
    // (what the open met on its way, a scanner getting ready, is not it).
    if (!DriverIsOpen()) {
        const int32_t asked = GetLastDriverError();
        const int opened = OpenDriver();
        if (opened == DRV_OK || opened == DRV_ERR_WRONG_SCANNER) SetLastDriverError(asked);
    }
    const int32_t code = GetLastDriverError();
    info->size = sizeof(DrvErrorInfo);
    info->code = -code;
    // A scanner of another model than the installation's is the wrong scanner.
    if (code == DRV_ERR_WRONG_SCANNER && module.otherModel)
        LoadDriverString(kWrongScannerMessage, info->message, 256);
    else
        LoadErrorMessage(code, info->message, 256);
    info->device[0] = '\0';
    int capacity = sizeof info->device;
    const int result = DeviceNameLocked(info->device, &capacity);
    SetLastDriverError(code);
    return result;
}

QF_EXPORT int DeviceControl(int code, void* in, int inLength, void* out, int outLength) {
    (void)in;
    (void)inLength;
    auto lock = DriverLock();
    if (!DriverIsOpen()) return DRV_ERR_GENERAL;
    switch (code) {
    case DEVCTL_SELF_TEST: {
        if (DriverIsScanning()) return kDriverBusy;
        module.state = DRV_STATE_DEVICE_CONTROL;
        const int result = SelfTest();
        module.state = DRV_STATE_OPEN;
        return result;
    }
    case DEVCTL_DEVICE_INFO: {
        if (DriverIsScanning()) return kDriverBusy;
        if (!out || outLength < kDeviceInfoLength) return DRV_ERR_OUTPUT_NOT_WRITABLE;
        module.state = DRV_STATE_DEVICE_CONTROL;
        const int result = DeviceInformation(static_cast<uint8_t*>(out));
        module.state = DRV_STATE_OPEN;
        return result;
    }
    case DEVCTL_SCSI_TARGET:
    case DEVCTL_IDENTIFIED_CODE: {
        if (!out || outLength < static_cast<int>(sizeof(int32_t))) return DRV_ERR_OUTPUT_NOT_WRITABLE;
        const int32_t value =
            code == DEVCTL_SCSI_TARGET ? static_cast<int32_t>(module.target) : module.identifiedCode;
        std::memcpy(out, &value, sizeof value);
        return DRV_OK;
    }
    default: return DRV_ERR_UNSUPPORTED_CONTROL;
    }
}

QF_EXPORT char** GetDeviceTabNames() { return nullptr; }

QF_EXPORT int HasUserInterface() { return 0; }

QF_EXPORT QfWindowTag* CreateUserInterface(QfWindowTag*, ScannerInterface*) { return nullptr; }

QF_EXPORT int GetData() { return DRV_OK; }

}  // extern "C"
