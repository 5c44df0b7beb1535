#include "aspi_transport.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aspi/wnaspi32.h"
#include "driver_errors.h"
#include "scsidrv_records.h"
#include "sense_translation.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/sync.h"

namespace {

// The loaded ASPI module and its two entry points.
struct AspiModule {
    HMODULE module = nullptr;
    GetASPI32SupportInfoFn supportInfo = nullptr;
    SendASPI32CommandFn sendCommand = nullptr;
};

AspiModule aspi;
AspiDevice device{};
// Guards the making and the closing of the device's mutex and event: the
// first commands of two threads must meet the same pair, or both run at
// once and one takes the other's completion notice.
std::mutex handlesLock;
std::atomic<SendASPI32CommandFn> testSendCommand{nullptr};

DWORD SendCommand(void* request) {
    const SendASPI32CommandFn entry = testSendCommand.load(std::memory_order_acquire);
    return entry ? entry(request) : aspi.sendCommand(request);
}

BYTE RequestStatus(const SRB_ExecSCSICmd& srb) {
    return std::atomic_ref<BYTE>(const_cast<BYTE&>(srb.SRB_Status)).load(std::memory_order_acquire);
}

// The folders ASPI is looked for in, by absolute path: the driver's own
// folder first, so an installation that carries its ASPI layer needs
// nothing of the Windows folder, then the system folder.
std::vector<std::string> AspiFolders() {
    std::vector<std::string> folders;
    char file[MAX_PATH * 4];
    const HMODULE self = QfModuleOfAddress(reinterpret_cast<const void*>(&AspiFolders));
    const DWORD length = self ? GetModuleFileNameA(self, file, sizeof file) : 0;
    if (length > 0 && length < sizeof file) {
        const std::string path(file, length);
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) folders.push_back(path.substr(0, slash));
    }
    const UINT n = GetSystemDirectoryA(file, sizeof file);
    if (n > 0 && n < sizeof file) folders.emplace_back(file, n);
    return folders;
}

// Loads "WNASPI32.DLL" and binds its two entry points.
bool LoadAspi() {
    char file[64];
    if (!QfModuleFileName("WNASPI32.DLL", file, sizeof file)) return false;
    HMODULE module = nullptr;
    for (const std::string& folder : AspiFolders()) {
        const std::string path = folder + "/" + file;
        struct stat status{};
        if (stat(path.c_str(), &status) != 0) continue;
        // The first copy found is the one: a broken one is not passed over.
        module = LoadLibraryA(path.c_str());
        break;
    }
    if (!module) return false;
    auto supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(GetProcAddress(module, "GetASPI32SupportInfo"));
    auto sendCommand = reinterpret_cast<SendASPI32CommandFn>(GetProcAddress(module, "SendASPI32Command"));
    if (!supportInfo || !sendCommand) {
        FreeLibrary(module);
        return false;
    }
    aspi = AspiModule{module, supportInfo, sendCommand};
    return true;
}

// Waits for the request's completion notice until the time-out; a notice
// while the status is still pending (left from an earlier request) does not end the wait.
bool WaitForEvent(const SRB_ExecSCSICmd& srb, HANDLE event, uint32_t timeout, uint32_t start) {
    while (true) {
        if (RequestStatus(srb) != SS_PENDING) return true;
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= timeout) return false;
        const DWORD wait = WaitForSingleObject(event, timeout - elapsed);
        if (RequestStatus(srb) != SS_PENDING) return true;
        if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) return false;
    }
}

// Reads the status again and again, yielding between reads.
bool PollStatus(const SRB_ExecSCSICmd& srb, uint32_t timeout, uint32_t start) {
    for (unsigned spin = 0;; ++spin) {
        if (RequestStatus(srb) != SS_PENDING) return true;
        if (GetTickCount() - start > timeout) return false;
        if (spin < 1000) {
            std::this_thread::yield();
        } else {
            Sleep(1);
        }
    }
}

// After a time-out the request is aborted and waited for, so no late
// completion writes the caller's buffer or wakes the next command.
void AbortAndDrain(SRB_ExecSCSICmd& srb, HANDLE event, bool polled) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = srb.SRB_HaId;
    abort.SRB_ToAbort = &srb;
    SendCommand(&abort);
    bool noticeTaken = false;
    while (RequestStatus(srb) == SS_PENDING) {
        if (polled) {
            Sleep(1);
        } else if (WaitForSingleObject(event, 50) == WAIT_OBJECT_0) {
            noticeTaken = true;
        }
    }
    if (!polled && !noticeTaken) {
        // The notice follows the status from the completion thread: wait until
        // it arrives, so it can never wake the next command.
        WaitForSingleObject(event, kAspiTimeoutMs);
    }
}

int StatusResult(BYTE status, const SRB_ExecSCSICmd& srb, uint8_t opcode) {
    switch (status) {
    case SS_COMP: return DRV_OK;
    case SS_ERR: {
        std::memset(device.senseCopy, 0, sizeof device.senseCopy);
        std::memcpy(device.senseCopy, srb.SenseArea, SENSE_LEN);
        return RecordSenseData(opcode, device.senseCopy);
    }
    case SS_NO_DEVICE: return DRV_ERR_NO_SUCH_DEVICE;
    case SS_INVALID_SRB: return -42;
    case SS_ASPI_IS_BUSY: return -46;
    case SS_BUFFER_TO_BIG: return -43;
    default: return -45;
    }
}

// States of the device that pass by themselves: it is busy, another
// initiator holds it for a moment, or it reports a reset or a change once.
bool IsPassingState(const SRB_ExecSCSICmd& srb) {
    if (srb.SRB_TargStat == STATUS_BUSY || srb.SRB_TargStat == STATUS_RESCONF) return true;
    constexpr uint8_t kUnitAttention = 0x6;
    return srb.SRB_TargStat == STATUS_CHKCOND && (srb.SenseArea[2] & 0x0F) == kUnitAttention;
}

// The device's mutex and event, made on first use; false when one cannot be made.
bool DeviceHandles(HANDLE* mutex) {
    std::lock_guard guard(handlesLock);
    if (!device.mutex) device.mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!device.event) device.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    *mutex = device.mutex;
    return device.mutex && device.event;
}

}  // namespace

AspiDevice& TheAspiDevice() { return device; }

void AspiSetSendCommandForTest(SendASPI32CommandFn entry) { testSendCommand.store(entry, std::memory_order_release); }

int InitAspiDevice(uint16_t hostAdapter, uint16_t target, uint16_t lun) {
    if (!aspi.module && !LoadAspi()) {
        SetLastDriverError(DRV_ERR_NO_ASPI);
        return DRV_ERR_NO_ASPI;
    }
    const DWORD info = aspi.supportInfo();
    int count = static_cast<int>(info & 0xFF);
    if (((info >> 8) & 0xFF) != SS_COMP) {
        SetLastDriverError(DRV_ERR_ASPI_SUPPORT);
        count = 0;
    }
    if (count <= 0) {
        SetLastDriverError(DRV_ERR_NO_HOST_ADAPTER);
        return DRV_ERR_NO_HOST_ADAPTER;
    }
    device.adapterCount = static_cast<uint16_t>(count);
    device.hostAdapter = hostAdapter;
    device.target = target;
    device.lun = lun;
    device.timeout = kAspiTimeoutMs;
    device.longTimeout = kAspiLongTimeoutMs;
    device.veryLongTimeout = kAspiVeryLongTimeoutMs;
    device.targetsPerAdapter = 8;
    return DRV_OK;
}

int TermAspi() {
    // A command in flight ends before the handles go.
    HANDLE mutex = nullptr;
    {
        std::lock_guard guard(handlesLock);
        mutex = device.mutex;
    }
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    if (aspi.module) FreeLibrary(aspi.module);
    aspi = AspiModule{};
    device.adapterCount = 0;
    device.hostAdapter = 0;
    device.target = 0;
    device.lun = 0;
    {
        std::lock_guard guard(handlesLock);
        if (device.event) {
            CloseHandle(device.event);
            device.event = nullptr;
        }
        if (mutex) device.mutex = nullptr;
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return DRV_OK;
}

int ExecScsiCommand(ScsiCommandBlock* block) {
    if (device.adapterCount == 0) {
        SetLastDriverError(DRV_ERR_ASPI_NOT_READY);
        return DRV_ERR_ASPI_NOT_READY;
    }
    HANDLE mutex = nullptr;
    if (!DeviceHandles(&mutex)) {
        SetLastDriverError(DRV_ERR_SYNC_OBJECT);
        return DRV_ERR_SYNC_OBJECT;
    }
    WaitForSingleObject(mutex, INFINITE);
    if (device.adapterCount == 0 || !aspi.sendCommand) {
        // ASPI was terminated while this command waited for its turn.
        ReleaseMutex(mutex);
        SetLastDriverError(DRV_ERR_ASPI_NOT_READY);
        return DRV_ERR_ASPI_NOT_READY;
    }

    const bool polled = block->polled != 0;
    const uint32_t timeout = block->veryLongTimeout ? device.veryLongTimeout
                             : block->longTimeout   ? device.longTimeout
                                                    : device.timeout;
    block->transferred = 0;
    int result = DRV_OK;
    for (int attempt = 0;; ++attempt) {
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = static_cast<BYTE>(device.hostAdapter);
        srb.SRB_Flags = (block->direction == SCSI_DIR_OUT ? SRB_DIR_OUT : SRB_DIR_IN) |
                        (polled ? 0 : SRB_EVENT_NOTIFY) | SRB_ENABLE_RESIDUAL_COUNT;
        srb.SRB_Target = static_cast<BYTE>(device.target);
        srb.SRB_Lun = static_cast<BYTE>(device.lun);
        srb.SRB_BufLen = block->dataLength;
        srb.SRB_BufPointer = static_cast<BYTE*>(block->data);
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = static_cast<BYTE>(block->cdbLength > 16 ? 16 : block->cdbLength);
        if (!polled) srb.SRB_PostProc = device.event;
        std::memcpy(srb.CDBByte, block->cdb, srb.SRB_CDBLen);

        if (!polled) ResetEvent(device.event);
        SendCommand(&srb);
        // The time-out starts once the command is handed over: a caller held
        // up before that (waiting for a processor) has sent nothing yet, and
        // an emulated device holds a sped-up clock only once it has the command.
        const uint32_t start = GetTickCount();

        const bool done = polled ? PollStatus(srb, timeout, start) : WaitForEvent(srb, device.event, timeout, start);
        if (!done) {
            AbortAndDrain(srb, device.event, polled);
            result = DRV_ERR_TIMEOUT;
            break;
        }
        const BYTE status = RequestStatus(srb);
        if (status == SS_ERR && IsPassingState(srb) && attempt < kTransientRetries) {
            if (srb.SRB_TargStat != STATUS_CHKCOND) Sleep(kBusyRetryPauseMs);
            continue;
        }
        // The residual count tells what the data phase moved, also when the command failed.
        block->transferred = block->dataLength - std::min<uint32_t>(srb.SRB_BufLen, block->dataLength);
        result = StatusResult(status, srb, block->cdb[0]);
        break;
    }
    if (result != DRV_OK) SetLastDriverError(result);
    ReleaseMutex(mutex);
    return result;
}
