// The driver's module state and state machine, shared by its groups of
// exports. One driver serves one scanner for the whole process.
#pragma once

#include <cstdint>
#include <mutex>

#include "scsidrv_records.h"

enum DrvState : int32_t {
    DRV_STATE_CLOSED = 0,
    DRV_STATE_OPEN = 1,
    DRV_STATE_DEVICE_CONTROL = 2,
    DRV_STATE_SCAN_STARTING = 3,
    DRV_STATE_SCANNING = 4,
};

constexpr int32_t kDeviceCodeIdentified = 7;

struct DriverModule {
    int32_t state = DRV_STATE_CLOSED;
    char productId[40] = "";
    uint32_t hostAdapter = 0;
    uint32_t target = 1;
    uint32_t lun = 0;
    char deviceKey[32] = "";
    int32_t deviceCode = -1;
    int32_t identifiedCode = 0;
    DrvNotifyProc notify = nullptr;
    char deviceName[5] = "";
    bool nameCached = false;
    // The start read the device key but could not open the scanner: the
    // first open that succeeds finishes it (identity, capability list).
    bool startUnfinished = false;
    uint32_t registryAdapter = 0;
    uint32_t registryTarget = 0;
    // The scanner answered with a model the registry's product does not name.
    bool otherModel = false;
};

// Guarded by DriverLock: the page thread and the window thread both call the driver.
DriverModule& Driver();

// Serialises the exports; recursive, so an export may use another and a
// notification handler may call back. Holds the driver's lock. Notifications raised while it is held reach the
// notify procedure after the outermost guard has released the lock, because
// the manager calls the driver under its own lock and its handler takes it.
class DriverGuard {
public:
    DriverGuard();
    ~DriverGuard();
    DriverGuard(const DriverGuard&) = delete;
    DriverGuard& operator=(const DriverGuard&) = delete;
};
DriverGuard DriverLock();

inline bool DriverIsOpen() { return Driver().state != DRV_STATE_CLOSED; }
inline bool DriverIsScanning() {
    return Driver().state == DRV_STATE_SCAN_STARTING || Driver().state == DRV_STATE_SCANNING;
}

// Sends (0x19191901, id) to the notification procedure, when there is one.
void NotifyValueChanged(uint32_t id);

// The online test of CAP_DEVICEONLINE.
bool DeviceIsOnline();

// The bodies of Open, Close and Reset, for the other groups.
int OpenDriver();
int CloseDriver();
int ResetDriver();

// Puts every module-wide state of the driver back as loading the module
// leaves it (ASPI terminated); for the programs that link the driver's code
// and run several sessions in one process.
void ResetDriverModule();
