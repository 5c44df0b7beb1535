// An adapter whose bus holds the emulated scanner (or nothing: an empty bus
// that stands before the scanner's adapter number).
#pragma once

#include <memory>
#include <string>

#include "adapter.h"
#include "aspi/scanner_emulator.h"

namespace qfaspi {

class EmulatedAdapter : public QueuedAdapter {
public:
    // A null scanner makes an empty bus. With a trace file, each command
    // sent to the scanner adds a line to it: the sending process's id and
    // the command's operation code ("1234 1b"), readable by a test whose
    // processes share the file.
    EmulatedAdapter(std::shared_ptr<qfemu::ScannerEmulator> scanner, BYTE target, BYTE lun,
                    std::string trace = {});
    ~EmulatedAdapter() override;

    std::string Identifier() const override;
    int DeviceType(BYTE target, BYTE lun) override;
    DWORD ResetDevice(BYTE target, BYTE lun) override;
    DWORD Execute(SRB_ExecSCSICmd* srb) override;

    const std::shared_ptr<qfemu::ScannerEmulator>& Scanner() const { return scanner_; }

protected:
    Outcome Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>& abort) override;
    bool HasDevice(BYTE target, BYTE lun) override;

private:
    std::shared_ptr<qfemu::ScannerEmulator> scanner_;
    BYTE target_;
    BYTE lun_;
    std::string trace_;
};

}  // namespace qfaspi
