// An adapter whose bus holds the emulated scanner (or nothing: an empty bus
// that stands before the scanner's adapter number).
#pragma once

#include <memory>

#include "adapter.h"
#include "aspi/scanner_emulator.h"

namespace qfaspi {

class EmulatedAdapter : public QueuedAdapter {
public:
    // A null scanner makes an empty bus.
    EmulatedAdapter(std::shared_ptr<qfemu::ScannerEmulator> scanner, BYTE target, BYTE lun);
    ~EmulatedAdapter() override;

    std::string Identifier() const override;
    int DeviceType(BYTE target, BYTE lun) override;
    DWORD ResetDevice(BYTE target, BYTE lun) override;

    const std::shared_ptr<qfemu::ScannerEmulator>& Scanner() const { return scanner_; }

protected:
    Outcome Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>& abort) override;
    bool HasDevice(BYTE target, BYTE lun) override;

private:
    std::shared_ptr<qfemu::ScannerEmulator> scanner_;
    BYTE target_;
    BYTE lun_;
};

}  // namespace qfaspi
