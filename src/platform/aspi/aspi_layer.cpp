// ASPI's two entry points over the adapters of the process.
#include "aspi_layer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulated_adapter.h"
#include "qf_export.h"
#include "request_completion.h"
#include "sg_adapter.h"
#include "win32/sync.h"
#include "never_destroyed.h"

namespace qfaspi {
namespace {

// Returns a copy, so the result stays valid when the environment changes later.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The emulated scanner the environment asks for. QF_SCANNER unset: the
// emulated QF90 when no SCSI generic device is present; "none" or "sg": none.
// A setting not understood leaves none: a run with a fault list it cannot
// read would otherwise pass without the faults it was meant to meet.
bool EmulatorFromEnvironment(bool sgPresent, qfemu::ScannerConfig* config) {
    // Names the variable, its value and the reason on stderr, and returns false so that a caller
    // can return the call itself. The config may be partly filled by then; BuildLocked does not
    // use it after a false.
    const auto refuse = [](const char* name, const std::string& value, const std::string& why) {
        std::fprintf(stderr, "wnaspi32: %s=\"%s\" is not understood: %s; no emulated scanner is on the bus\n", name,
                     value.c_str(), why.c_str());
        return false;
    };
    const std::string setting = Environment("QF_SCANNER");
    if (setting == "none" || setting == "sg") return false;
    std::string why;
    if (setting.empty()) {
        // With no setting, a real SCSI device takes precedence; without one, the config's defaults
        // describe the scanner.
        if (sgPresent) return false;
    } else if (!qfemu::ParseScannerSetting(setting, config, &why)) {
        return refuse("QF_SCANNER", setting, why);
    }
    // Applied after the scanner setting is parsed, so this folder replaces one already in the
    // config.
    if (const std::string folder = Environment("QF_FILM_DIR"); !folder.empty()) config->filmDir = folder;
    const std::string timing = Environment("QF_SCANNER_TIMING");
    if (!timing.empty() && timing != "real" && timing != "fast")
        return refuse("QF_SCANNER_TIMING", timing, "it is real or fast");
    if (timing == "real") config->realTiming = true;
    const std::string faults = Environment("QF_SCANNER_FAULTS");
    if (!faults.empty() && !qfemu::ParseFaultList(faults, &config->faults, &why))
        return refuse("QF_SCANNER_FAULTS", faults, why);
    return true;
}

}  // namespace

// A snapshot to compare with the one taken at the last build. A new variable that shapes the
// adapters has to be added here and to Settings, or changing it would not cause a rebuild.
AspiLayer::Settings AspiLayer::ReadEnvironment() {
    return {Environment("QF_SCANNER"), Environment("QF_FILM_DIR"), Environment("QF_SCANNER_FAULTS"),
            Environment("QF_SCANNER_TIMING"), Environment("QF_SCANNER_TRACE")};
}

// A command may still be under way on a completion thread while another
// thread of the application exits: nothing stops those threads, which end
// with the process.
AspiLayer& AspiLayer::Instance() {
    static AspiLayer& layer = NeverDestroyed<AspiLayer>();
    return layer;
}

// The caller holds mutex_. A given config puts the emulated scanner on the bus without the SCSI
// generic hosts; otherwise those hosts are listed first and the environment decides whether an
// emulated one joins them.
std::vector<std::shared_ptr<Adapter>> AspiLayer::BuildLocked(const qfemu::ScannerConfig* given) {
    std::vector<std::shared_ptr<Adapter>> adapters = MakeSgAdapters(sgDirectory_);
    qfemu::ScannerConfig config;
    std::shared_ptr<qfemu::ScannerEmulator> emulator;
    if (given) {
        config = *given;
        adapters.clear();
        emulator = std::make_shared<qfemu::ScannerEmulator>(config);
    } else if (EmulatorFromEnvironment(!adapters.empty(), &config)) {
        emulator = std::make_shared<qfemu::ScannerEmulator>(config);
    }
    if (emulator) {
        // Empty buses fill the numbers below the wanted one, which also keeps the insert position
        // inside the vector. With hostAdapter 2 and no real hosts, 0 and 1 become empty and the
        // scanner gets 2; with hostAdapter 0 and one real host, the scanner gets 0 and the real
        // host moves to 1.
        while (adapters.size() < config.hostAdapter)
            adapters.push_back(std::make_shared<EmulatedAdapter>(nullptr, 0, 0));
        adapters.insert(adapters.begin() + config.hostAdapter,
                        std::make_shared<EmulatedAdapter>(emulator, config.target, config.lun,
                                                          given ? std::string() : Environment("QF_SCANNER_TRACE")));
    }
    // After the swap the local vector holds the previous adapters, which are returned to the
    // caller.
    adapters_.swap(adapters);
    emulator_ = emulator;
    built_ = true;
    owner_.Mark();
    // While a given config is in use this is false, so environment changes are not looked at and
    // the stale environment_ does no harm.
    fromEnvironment_ = given == nullptr;
    if (fromEnvironment_) environment_ = ReadEnvironment();
    // The old adapters end their completion threads when the last user lets go.
    return adapters;
}

bool AspiLayer::ForkedChild() const { return owner_.Elsewhere(); }

std::vector<std::shared_ptr<Adapter>> AspiLayer::Adapters() {
    // Declared before the lock, so it is destroyed after the unlock. Dropping the last reference
    // to an adapter joins its completion thread, which may be completing a request whose owner
    // calls back into this layer and needs mutex_.
    std::vector<std::shared_ptr<Adapter>> old;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!built_ || (fromEnvironment_ && ReadEnvironment() != environment_)) old = BuildLocked(nullptr);
    // The copied shared pointers keep these adapters alive for the caller even if another thread
    // rebuilds the list.
    return adapters_;
}

std::shared_ptr<Adapter> AspiLayer::AdapterAt(BYTE index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds when nothing was built yet but does not compare the environment, so a changed setting
    // waits for Adapters or Emulator. The result can be dropped under the lock because no older
    // adapters exist at this point.
    if (!built_) BuildLocked(nullptr);
    return index < adapters_.size() ? adapters_[index] : nullptr;
}

// Rebuilds even when the settings are unchanged, and so also ends the use of a scanner given to
// UseEmulator.
void AspiLayer::UseEnvironment() {
    std::vector<std::shared_ptr<Adapter>> old;
    std::lock_guard<std::mutex> lock(mutex_);
    old = BuildLocked(nullptr);
}

std::shared_ptr<qfemu::ScannerEmulator> AspiLayer::UseEmulator(const qfemu::ScannerConfig& config) {
    std::vector<std::shared_ptr<Adapter>> old;
    std::lock_guard<std::mutex> lock(mutex_);
    old = BuildLocked(&config);
    return emulator_;
}

std::shared_ptr<qfemu::ScannerEmulator> AspiLayer::Emulator() {
    std::vector<std::shared_ptr<Adapter>> old;
    std::lock_guard<std::mutex> lock(mutex_);
    // The scanner the next command reaches: rebuilt as Adapters does when the settings changed.
    if (!built_ || (fromEnvironment_ && ReadEnvironment() != environment_)) old = BuildLocked(nullptr);
    return emulator_;
}

void AspiLayer::SetSgDirectory(const std::string& folder) {
    std::vector<std::shared_ptr<Adapter>> old;
    std::lock_guard<std::mutex> lock(mutex_);
    // Set first, because BuildLocked lists the hosts from it. The rebuild comes from the
    // environment, so it also replaces a scanner given to UseEmulator.
    sgDirectory_ = folder;
    old = BuildLocked(nullptr);
}

namespace {

// The notice is a function or an event handle depending on the flags; when both flags are set, the
// function is called and no event is set.
void Notify(BYTE flags, void* notice, void* srb) {
    if (!notice) return;
    if (flags & SRB_POSTING) {
        reinterpret_cast<void (*)(void*)>(notice)(srb);
    } else if (flags & SRB_EVENT_NOTIFY) {
        SetEvent(static_cast<HANDLE>(notice));
    }
}

// Fills a fixed-width field with no terminator: nine characters in a field of 16 are followed by
// seven blanks, and longer text is cut.
void CopyText(BYTE* out, const std::string& text, size_t width) {
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

DWORD HostAdapterInquiry(SRB_HAInquiry* srb) {
    AspiLayer& layer = AspiLayer::Instance();
    // Adapters rather than AdapterAt, so an inquiry picks up a changed environment. The bounds
    // check, the count and the identifier all use this one copy.
    const auto adapters = layer.Adapters();
    if (srb->SRB_HaId >= adapters.size()) return SS_INVALID_HA;
    srb->HA_Count = static_cast<BYTE>(adapters.size());
    srb->HA_SCSI_ID = 7;
    CopyText(srb->HA_ManagerId, "ASPI for WIN32", 16);
    CopyText(srb->HA_Identifier, adapters[srb->SRB_HaId]->Identifier(), 16);
    std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
    srb->HA_Unique[2] = 1;  // residual counts are supported
    srb->HA_Unique[3] = 8;  // targets per bus
    const DWORD max = kMaxTransfer;
    // HA_Unique is a byte array, so the limit is copied into bytes 4 to 7 in the host's byte
    // order.
    std::memcpy(&srb->HA_Unique[4], &max, 4);
    return SS_COMP;
}

DWORD GetDeviceType(SRB_GDEVBlock* srb) {
    auto adapter = AspiLayer::Instance().AdapterAt(srb->SRB_HaId);
    if (!adapter) return SS_INVALID_HA;
    const int type = adapter->DeviceType(srb->SRB_Target, srb->SRB_Lun);
    // Tested before the cast, which would turn -1 into the device type 255.
    if (type < 0) return SS_NO_DEVICE;
    srb->SRB_DeviceType = static_cast<BYTE>(type);
    return SS_COMP;
}

// Each refusal here goes through CompleteExecRequest, because SendASPI32Command returns this
// result directly and stores no status of its own.
DWORD ExecuteScsiCommand(SRB_ExecSCSICmd* srb) {
    auto adapter = AspiLayer::Instance().AdapterAt(srb->SRB_HaId);
    if (!adapter) {
        CompleteExecRequest(srb, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    const bool bothDirections = (srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)) == (SRB_DIR_IN | SRB_DIR_OUT);
    // A command block of 1 to 16 bytes passes, as does a request with no direction flag; a data
    // length without a buffer does not.
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16 || bothDirections || (srb->SRB_BufLen && !srb->SRB_BufPointer)) {
        CompleteExecRequest(srb, SS_INVALID_SRB);
        return SS_INVALID_SRB;
    }
    return adapter->Execute(srb);
}

DWORD AbortRequest(SRB_Abort* srb) {
    AspiLayer& layer = AspiLayer::Instance();
    if (!srb->SRB_ToAbort) return SS_INVALID_SRB;
    if (auto adapter = layer.AdapterAt(srb->SRB_HaId); adapter && adapter->Abort(srb->SRB_ToAbort)) return SS_COMP;
    // The adapter number in the abort may not be the one the request went to, so the others are
    // asked too; an adapter where it is not pending answers false.
    for (const auto& adapter : layer.Adapters())
        if (adapter->Abort(srb->SRB_ToAbort)) return SS_COMP;
    return SS_ABORT_FAIL;
}

DWORD ResetDevice(SRB_BusDeviceReset* srb) {
    auto adapter = AspiLayer::Instance().AdapterAt(srb->SRB_HaId);
    if (!adapter) return SS_INVALID_HA;
    return adapter->ResetDevice(srb->SRB_Target, srb->SRB_Lun);
}

}  // namespace
}  // namespace qfaspi

using namespace qfaspi;

extern "C" QF_EXPORT DWORD GetASPI32SupportInfo() {
    // Tested before Adapters, which takes the mutex that a forked child may have inherited locked.
    if (AspiLayer::Instance().ForkedChild()) return DWORD(SS_NO_ADAPTERS) << 8;
    const size_t count = AspiLayer::Instance().Adapters().size();
    if (count == 0) return DWORD(SS_NO_ADAPTERS) << 8;
    // The status goes in the second byte and the adapter count in the lowest, so the count is
    // capped at 255 to keep it from spilling into the status.
    return DWORD(SS_COMP) << 8 | DWORD(std::min<size_t>(count, 255));
}

extern "C" QF_EXPORT DWORD SendASPI32Command(LPSRB request) {
    if (!request) return SS_INVALID_SRB;
    auto* header = static_cast<SRB_Header*>(request);
    // A forked child sends nothing through its parent's adapters.
    if (AspiLayer::Instance().ForkedChild()) {
        // Execute and reset requests can carry a notice their sender waits for, so they are
        // completed with it; the others only need a status.
        if (header->SRB_Cmd == SC_EXEC_SCSI_CMD) {
            CompleteExecRequest(static_cast<SRB_ExecSCSICmd*>(request), SS_ASPI_IS_SHUTDOWN);
        } else if (header->SRB_Cmd == SC_RESET_DEV) {
            auto* reset = static_cast<SRB_BusDeviceReset*>(request);
            const BYTE flags = reset->SRB_Flags;
            void* notice = reset->SRB_PostProc;
            StoreStatus(&reset->SRB_Status, SS_ASPI_IS_SHUTDOWN);
            Notify(flags, notice, request);
        } else {
            StoreStatus(&header->SRB_Status, SS_ASPI_IS_SHUTDOWN);
        }
        return SS_ASPI_IS_SHUTDOWN;
    }
    DWORD status;
    switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY: status = HostAdapterInquiry(static_cast<SRB_HAInquiry*>(request)); break;
    case SC_GET_DEV_TYPE: status = GetDeviceType(static_cast<SRB_GDEVBlock*>(request)); break;
    // Returns without touching the request again: it may already be complete on another thread,
    // and its owner may have reused or freed it.
    case SC_EXEC_SCSI_CMD: return ExecuteScsiCommand(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_ABORT_SRB: status = AbortRequest(static_cast<SRB_Abort*>(request)); break;
    case SC_RESET_DEV: {
        auto* reset = static_cast<SRB_BusDeviceReset*>(request);
        // Read before the status is stored, since a caller polling the status may reuse the
        // request as soon as it is final.
        const BYTE flags = reset->SRB_Flags;
        void* notice = reset->SRB_PostProc;
        status = ResetDevice(reset);
        reset->SRB_HaStat = HASTAT_OK;
        reset->SRB_TargStat = STATUS_GOOD;
        // Stored after the other result fields, so a caller that sees the final status finds them
        // filled in.
        StoreStatus(&reset->SRB_Status, static_cast<BYTE>(status));
        Notify(flags, notice, request);
        return status;
    }
    default: status = SS_INVALID_CMD; break;
    }
    StoreStatus(&header->SRB_Status, static_cast<BYTE>(status));
    return status;
}

// The given scanner stays in use, whatever the environment says, until another of these calls
// rebuilds the adapters.
QF_EXPORT std::shared_ptr<qfemu::ScannerEmulator> QfAspiUseEmulator(const qfemu::ScannerConfig& config) {
    return AspiLayer::Instance().UseEmulator(config);
}

QF_EXPORT void QfAspiUseEnvironment() { AspiLayer::Instance().UseEnvironment(); }

QF_EXPORT std::shared_ptr<qfemu::ScannerEmulator> QfAspiEmulator() { return AspiLayer::Instance().Emulator(); }

QF_EXPORT void QfAspiSetSgDirectory(const std::string& folder) { AspiLayer::Instance().SetSgDirectory(folder); }
