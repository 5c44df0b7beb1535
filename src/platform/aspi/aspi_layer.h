// The adapters of the process's ASPI layer, built from the environment on
// first use: the emulated scanner's bus when QF_SCANNER names one, then the
// SCSI generic hosts; QF_SCANNER_TRACE names a file where each command sent
// to the emulated scanner adds a line. The module stays loaded once loaded,
// so a changed environment builds the adapters again when ASPI is next
// asked for them.
// The adapters (their queues and threads, the device files they hold) are
// the process's that built them: a child forked from it has none, and every
// request it makes of ASPI ends at once, sent nowhere.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "aspi/scanner_emulator.h"
#include "win32/process_mark.h"

namespace qfaspi {

class AspiLayer {
public:
    static AspiLayer& Instance();

    std::vector<std::shared_ptr<Adapter>> Adapters();
    std::shared_ptr<Adapter> AdapterAt(BYTE index);

    void UseEnvironment();
    std::shared_ptr<qfemu::ScannerEmulator> UseEmulator(const qfemu::ScannerConfig& config);
    std::shared_ptr<qfemu::ScannerEmulator> Emulator();
    void SetSgDirectory(const std::string& folder);

    // Whether this process is a child forked from the one that built the
    // adapters. Read without the lock, which the child may hold as a thread
    // of the parent held it.
    bool ForkedChild() const;

private:
    // Rebuilds the adapters; returns the old ones, to be let go outside the lock.
    std::vector<std::shared_ptr<Adapter>> BuildLocked(const qfemu::ScannerConfig* config);

    // The settings the adapters were built from, when they came from the environment.
    struct Settings {
        std::string scanner, filmDir, faults, timing, trace;
        bool operator==(const Settings&) const = default;
    };
    static Settings ReadEnvironment();

    std::mutex mutex_;
    bool built_ = false;
    bool fromEnvironment_ = false;
    Settings environment_;
    std::string sgDirectory_ = "/dev";
    std::vector<std::shared_ptr<Adapter>> adapters_;
    std::shared_ptr<qfemu::ScannerEmulator> emulator_;
    QfProcessMark owner_;
};

}  // namespace qfaspi
