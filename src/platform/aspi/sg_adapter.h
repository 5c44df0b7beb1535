// Adapters over Linux SCSI generic devices (/dev/sg*): one adapter per SCSI
// host and channel, requests sent with the SG_IO ioctl.
#pragma once

#include <scsi/sg.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapter.h"

namespace qfaspi {

// The SG_IO time-out: longer than any time-out of the suite's own, so the
// caller's time-out and abort come first and the kernel's ends the command.
constexpr unsigned kSgTimeoutMs = 300000;

// Builds the SG_IO request for an execute request. `sense` receives up to
// SRB_SENSE_AREA_LEN bytes. False when the request cannot be sent.
bool BuildSgIoRequest(SRB_ExecSCSICmd* srb, BYTE* sense, sg_io_hdr_t* hdr);

// Turns the result of SG_IO into the request's status bytes, sense area and
// residue; returns the outcome to complete it with.
Outcome ApplySgIoResult(const sg_io_hdr_t& hdr, const BYTE* sense, SRB_ExecSCSICmd* srb);

struct SgDevice {
    std::string path;
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;
    int type = 0;
};

// The SCSI generic devices of a folder ("sg" followed by digits) that answer
// SG_GET_SCSI_ID, in host, channel, target and LUN order.
std::vector<SgDevice> FindSgDevices(const std::string& folder);

class SgAdapter : public QueuedAdapter {
public:
    SgAdapter(int host, int channel, std::vector<SgDevice> devices);
    ~SgAdapter() override;

    std::string Identifier() const override;
    int DeviceType(BYTE target, BYTE lun) override;
    DWORD ResetDevice(BYTE target, BYTE lun) override;

protected:
    Outcome Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>& abort) override;
    bool HasDevice(BYTE target, BYTE lun) override;

private:
    int Open(BYTE target, BYTE lun);

    int host_;
    int channel_;
    std::vector<SgDevice> devices_;
    std::map<std::pair<int, int>, int> fds_;  // touched by the completion thread and resets
    std::mutex fdMutex_;
};

// One adapter per host and channel of the devices found in the folder.
std::vector<std::shared_ptr<Adapter>> MakeSgAdapters(const std::string& folder);

}  // namespace qfaspi
