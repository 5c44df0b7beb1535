/*
 * Carries ASPI execute requests to Linux SCSI generic nodes. A folder scan yields a sorted device
 * list, which is cut into one adapter per host and channel. For each request, Run checks the size,
 * builds an sg header, takes a descriptor from Open, issues a blocking SG_IO and has the kernel's
 * host, driver and target statuses translated into ASPI ones. Descriptors are opened on first use,
 * kept in a map guarded by a mutex because resets use them too, and closed on destruction.
 */
#include "sg_adapter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <tuple>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qfaspi {
namespace {

// Linux host status codes.
constexpr unsigned short kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                         kDidBadTarget = 0x04, kDidAbort = 0x05, kDidParity = 0x06, kDidReset = 0x08;
constexpr unsigned short kDriverSense = 0x08;

// Codes without a case, kDidAbort among them, become HASTAT_PHASE_ERR; ApplySgIoResult reports the
// abort itself through the request status.
BYTE HostStatus(unsigned short host) {
    switch (host) {
    case kDidOk: return HASTAT_OK;
    case kDidNoConnect:
    case kDidBadTarget: return HASTAT_SEL_TO;
    case kDidBusBusy: return HASTAT_BUS_FREE;
    case kDidTimeOut: return HASTAT_COMMAND_TIMEOUT;
    case kDidParity: return HASTAT_PARITY_ERROR;
    case kDidReset: return HASTAT_BUS_RESET;
    default: return HASTAT_PHASE_ERR;
    }
}

bool IsSgName(const char* name) {
    if (std::strncmp(name, "sg", 2) != 0 || !name[2]) return false;
    for (const char* p = name + 2; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

// The header only points at the CDB, the data buffer and `sense`, so all three must stay valid
// until the ioctl returns.
bool BuildSgIoRequest(SRB_ExecSCSICmd* srb, BYTE* sense, sg_io_hdr_t* hdr) {
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16) return false;
    if ((srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)) == (SRB_DIR_IN | SRB_DIR_OUT)) return false;
    std::memset(hdr, 0, sizeof *hdr);
    hdr->interface_id = 'S';
    hdr->cmd_len = srb->SRB_CDBLen;
    hdr->cmdp = srb->CDBByte;
    // The minimum is taken as unsigned, before the narrowing to the header's one-byte field.
    hdr->mx_sb_len = static_cast<unsigned char>(std::min<unsigned>(srb->SRB_SenseLen, SRB_SENSE_AREA_LEN));
    hdr->sbp = sense;
    // A null buffer counts as length 0, so the command goes out without a data phase whatever
    // SRB_BufLen says.
    const DWORD length = srb->SRB_BufPointer ? srb->SRB_BufLen : 0;
    if (length == 0) {
        hdr->dxfer_direction = SG_DXFER_NONE;
    } else if (srb->SRB_Flags & SRB_DIR_OUT) {
        hdr->dxfer_direction = SG_DXFER_TO_DEV;
    } else {
        // A request with a buffer but neither direction flag is sent as a read.
        hdr->dxfer_direction = SG_DXFER_FROM_DEV;
    }
    hdr->dxfer_len = length;
    hdr->dxferp = length ? srb->SRB_BufPointer : nullptr;
    hdr->timeout = kSgTimeoutMs;
    hdr->pack_id = 0;
    return true;
}

Outcome ApplySgIoResult(const sg_io_hdr_t& hdr, const BYTE* sense, SRB_ExecSCSICmd* srb) {
    Outcome outcome;
    std::memset(srb->SenseArea, 0, sizeof srb->SenseArea);
    // The residue replaces the requested length: a 4096-byte read that delivered 3584 bytes leaves
    // 512 here. A negative residue is stored as 0.
    if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb->SRB_BufLen = hdr.resid > 0 ? DWORD(hdr.resid) : 0;
    outcome.targStat = hdr.status;
    outcome.haStat = HostStatus(hdr.host_status);
    // Sense bytes count only when the kernel wrote some and either the target status or the driver
    // status vouches for them.
    const bool senseGiven = hdr.sb_len_wr > 0 && (hdr.status == STATUS_CHKCOND || (hdr.driver_status & kDriverSense));
    if (senseGiven) {
        // The smallest of three limits: 18 bytes written with an SRB_SenseLen of 14 copies 14, and
        // the rest of the area keeps the zeros set above.
        const size_t n = std::min<size_t>({size_t(hdr.sb_len_wr), srb->SRB_SenseLen, sizeof srb->SenseArea});
        std::memcpy(srb->SenseArea, sense, n);
        // Sense flagged by the driver alone can come with a good target status; check condition
        // tells the caller to look at the sense area.
        if (outcome.targStat == STATUS_GOOD) outcome.targStat = STATUS_CHKCOND;
    }
    if (hdr.host_status == kDidAbort) {
        outcome.status = SS_ABORTED;
    } else if (hdr.host_status == kDidTimeOut) {
        // A time-out has no request status of its own here; HASTAT_COMMAND_TIMEOUT in haStat tells
        // it from other errors.
        outcome.status = SS_ERR;
    } else if ((hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK && hdr.status == STATUS_GOOD && !senseGiven) {
        outcome.status = SS_COMP;
    } else {
        outcome.status = SS_ERR;
    }
    return outcome;
}

std::vector<SgDevice> FindSgDevices(const std::string& folder) {
    std::vector<SgDevice> devices;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return devices;
    while (dirent* entry = readdir(dir)) {
        if (!IsSgName(entry->d_name)) continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        int version = 0;
        struct sg_scsi_id id {};
        // Version 30000 stands for sg 3.0, the driver generation that brought in the SG_IO header
        // used here.
        if (ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000 && ioctl(fd, SG_GET_SCSI_ID, &id) == 0)
            devices.push_back(SgDevice{path, id.host_no, id.channel, id.scsi_id, id.lun, id.scsi_type});
        close(fd);
    }
    closedir(dir);
    // readdir gives no useful order, and MakeSgAdapters needs devices of one host and channel side
    // by side.
    std::sort(devices.begin(), devices.end(), [](const SgDevice& a, const SgDevice& b) {
        return std::tie(a.host, a.channel, a.target, a.lun) < std::tie(b.host, b.channel, b.target, b.lun);
    });
    return devices;
}

std::vector<std::shared_ptr<Adapter>> MakeSgAdapters(const std::string& folder) {
    std::vector<std::shared_ptr<Adapter>> adapters;
    std::vector<SgDevice> devices = FindSgDevices(folder);
    size_t i = 0;
    // Each pass consumes one run of equal host and channel: devices on 0:0, 0:0 and 1:0 give two
    // adapters, the first with two devices.
    while (i < devices.size()) {
        std::vector<SgDevice> bus;
        const int host = devices[i].host, channel = devices[i].channel;
        while (i < devices.size() && devices[i].host == host && devices[i].channel == channel) bus.push_back(devices[i++]);
        adapters.push_back(std::make_shared<SgAdapter>(host, channel, std::move(bus)));
    }
    return adapters;
}

SgAdapter::SgAdapter(int host, int channel, std::vector<SgDevice> devices)
    : host_(host), channel_(channel), devices_(std::move(devices)) {}

SgAdapter::~SgAdapter() {
    // Shutdown comes before the closes, since a descriptor number closed under a running command
    // could be reused by another open.
    Shutdown();
    for (auto& [address, fd] : fds_) close(fd);
}

std::string SgAdapter::Identifier() const { return "LINUX SG " + std::to_string(host_) + ":" + std::to_string(channel_); }

bool SgAdapter::HasDevice(BYTE target, BYTE lun) {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const SgDevice& d) { return d.target == target && d.lun == lun; });
}

int SgAdapter::DeviceType(BYTE target, BYTE lun) {
    for (const auto& d : devices_)
        if (d.target == target && d.lun == lun) return d.type;
    return -1;
}

int SgAdapter::Open(BYTE target, BYTE lun) {
    // Held across both lookup and open, so two threads asking for the same device cannot each open
    // it and lose a descriptor. A failed open is not remembered, and the next call tries again.
    std::lock_guard<std::mutex> lock(fdMutex_);
    const auto key = std::make_pair(int(target), int(lun));
    if (auto it = fds_.find(key); it != fds_.end()) return it->second;
    for (const auto& d : devices_) {
        if (d.target != target || d.lun != lun) continue;
        const int fd = open(d.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) fds_[key] = fd;
        return fd;
    }
    return -1;
}

DWORD SgAdapter::ResetDevice(BYTE target, BYTE lun) {
    // An address outside the device list gives SS_NO_DEVICE, while a listed device that cannot be
    // opened or reset gives SS_ERR.
    if (!HasDevice(target, lun)) return SS_NO_DEVICE;
    AbortTarget(target, lun);
    const int fd = Open(target, lun);
    int what = SG_SCSI_RESET_DEVICE;
    if (fd < 0 || ioctl(fd, SG_SCSI_RESET, &what) != 0) return SS_ERR;
    return SS_COMP;
}

// The early returns leave the request's sense area and SRB_BufLen as the caller set them; only
// ApplySgIoResult writes to those.
Outcome SgAdapter::Run(SRB_ExecSCSICmd* srb, const std::atomic<bool>&) {
    Outcome outcome;
    BYTE sense[SRB_SENSE_AREA_LEN] = {};
    sg_io_hdr_t hdr;
    if (srb->SRB_BufLen > kMaxTransfer) {
        outcome.status = SS_BUFFER_TO_BIG;
        return outcome;
    }
    if (!BuildSgIoRequest(srb, sense, &hdr)) {
        outcome.status = SS_INVALID_SRB;
        return outcome;
    }
    const int fd = Open(srb->SRB_Target, srb->SRB_Lun);
    if (fd < 0) {
        outcome.status = SS_NO_DEVICE;
        return outcome;
    }
    // The kernel ends the command by its own time-out; an abort waits for it.
    if (ioctl(fd, SG_IO, &hdr) != 0) {
        // ENOMEM means the kernel could not find memory for the transfer, so it is reported as a
        // buffer too big, which a smaller request may avoid.
        outcome.status = errno == ENOMEM ? SS_BUFFER_TO_BIG : errno == ENODEV ? SS_NO_DEVICE : SS_ERR;
        if (outcome.status == SS_ERR) outcome.haStat = HASTAT_PHASE_ERR;
        return outcome;
    }
    return ApplySgIoResult(hdr, sense, srb);
}

}  // namespace qfaspi
