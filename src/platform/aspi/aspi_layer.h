// The adapters of the process's ASPI layer, built from the environment on
// first use: the emulated scanner's bus when QF_SCANNER names one, then the
// SCSI generic hosts. The module stays loaded once loaded, so a changed
// environment builds the adapters again when ASPI is next asked for them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "aspi/scanner_emulator.h"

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

private:
    // Rebuilds the adapters; returns the old ones, to be let go outside the lock.
    std::vector<std::shared_ptr<Adapter>> BuildLocked(const qfemu::ScannerConfig* config);

    // The settings the adapters were built from, when they came from the environment.
    struct Settings {
        std::string scanner, filmDir, faults, timing;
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
};

}  // namespace qfaspi
