/*
 * Drives the scanner through chains of SCSI commands built elsewhere and run one at a time.
 * Opening searches the ASPI adapters for the scanner, waits until it is ready, reserves it and
 * reads its vendor page; a scan start, image reads and a stop then work on that device, and
 * closing stops, releases and terminates ASPI. The probes write the address they try into the
 * shared ASPI device, so the last address set is the one later commands use. Inquiry data, the
 * vendor page and a record of an earlier stop outlive a single open.
 */
#include "device_sequences.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "driver_errors.h"
#include "scsidrv_records.h"
#include "sense_translation.h"
#include "settings.h"
#include "win32/clock.h"

namespace {

// The registered product identity and revision are read and written under this one key, so a probe
// and the firmware check see the same values.
constexpr char kProductSubKey[] = "OrvaneLumivueQF";
constexpr uint32_t kOpenReadyMs = 10000;
constexpr uint32_t kScanReadyMs = 5000;
constexpr uint32_t kReadyRetryPauseMs = 100;
constexpr uint32_t kDrainChunk = 1023;
// The drain reads at most a whole frame at the largest window and then some.
constexpr uint32_t kMaxDrainReads = 8192;
// Target ids 0 to 7 are tried on each adapter.
constexpr uint32_t kTargetsPerAdapter = 8;
// Sense key 5, 2Ch/00h: the scanner has nothing more to read.
constexpr int kSequenceError = -70;

// Kept for the life of the module.
uint8_t standardInquiry[kInquiryLength];
// The buffers hold meaningful bytes only while their flag is set; clearing the flag is enough to
// force a new read.
bool standardInquiryRead = false;
uint8_t vendorPage[kVendorPageLength];
bool vendorPageRead = false;
bool stopStepRan = false;

// Takes the block by value so that a freshly built command can be passed directly. The transfer
// count stays in the copy and is lost, so a caller that needs it must use ExecScsiCommand on its
// own block.
int Exec(ScsiCommandBlock block) { return ExecScsiCommand(&block); }

int Fail(int code) {
    SetLastDriverError(code);
    return code;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Works on a local page and copies it only after the command and the conversion, so a failed read
// leaves the kept page and its flag as they were.
int ReadVendorPage() {
    uint8_t page[kVendorPageLength];
    PresetVendorPage(page);
    const int result = Exec(VendorInquiryCommand(page));
    if (result != DRV_OK) return result;
    ConvertVendorPage(page);
    std::memcpy(vendorPage, page, sizeof vendorPage);
    vendorPageRead = true;
    return DRV_OK;
}

}  // namespace

// Besides the identity this clears the stop record, so the next stop of a running scan counts as
// the first and does not drain.
void ResetDeviceSequences() {
    standardInquiryRead = false;
    vendorPageRead = false;
    stopStepRan = false;
}

void ForgetScannerIdentity() {
    standardInquiryRead = false;
    vendorPageRead = false;
}

// The view carries its length, so the bytes need no terminating zero. The TRN answer is written
// even when no model name matches; pass null when it is not wanted.
bool FindModelName(const uint8_t* bytes, size_t count, bool* trn) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    const bool model = Contains(text, "QF70") || Contains(text, "QF90");
    if (trn) *trn = Contains(text, "TRN");
    return model;
}

// Leaves the shared device pointing at the probed address whatever the result, so a search has to
// end on the right one.
int ProbeTarget(uint16_t hostAdapter, uint16_t target) {
    AspiDevice& device = TheAspiDevice();
    device.hostAdapter = hostAdapter;
    device.target = target;
    uint8_t data[kInquiryLength] = {};
    const int result = Exec(InquiryCommand(data, true));
    // Every probe leaves the revision it read (none after a failed inquiry);
    // the firmware check reads the one of the probe that found the scanner.
    char revision[5] = "";
    if (result == DRV_OK) {
        // The four revision bytes carry no terminator of their own, hence the fifth byte.
        std::memcpy(revision, &data[32], 4);
        revision[4] = '\0';
    }
    SetDeviceString("ProductRev", revision, kProductSubKey);
    // An empty address is an ordinary miss, not a failure, so the search does not remember it as
    // the cause.
    if (result == DRV_ERR_NO_SUCH_DEVICE) return PROBE_NOT_FOUND;
    if (result != DRV_OK) return result;
    bool scannerTrn = false;
    // The product identification and the revision, bytes 16 to 35.
    if (!FindModelName(&data[16], 20, &scannerTrn)) return PROBE_NOT_FOUND;
    char productId[255];
    QueryDeviceValue("ProductId", productId, "", kProductSubKey, 0);
    const bool registeredTrn = std::strstr(productId, "TRN") != nullptr;
    // Scanner and registered product must agree on TRN, present in both or in neither. A mismatch
    // is a failure, so the search goes on but can report it at the end.
    if (scannerTrn != registeredTrn) return DRV_ERR_WRONG_CONTROLLER;
    return PROBE_FOUND;
}

int FindScanner(uint32_t* hostAdapter, uint32_t* target, uint16_t adapterCount, const ProbeFunction& probe) {
    int firstFailure = DRV_OK;
    // Keeps only the first negative result; later failures do not replace it, and a later find
    // makes it irrelevant.
    auto tryAddress = [&](uint16_t adapter, uint16_t id) {
        const int result = probe(adapter, id);
        if (result < 0 && firstFailure == DRV_OK) firstFailure = result;
        return result == PROBE_FOUND;
    };
    // The usual address is tried first to spare the full scan. The loop below starts from adapter
    // 0 and may probe this address again.
    if (tryAddress(static_cast<uint16_t>(*hostAdapter), 0)) {
        *target = 0;
        return DRV_OK;
    }
    for (uint16_t adapter = 0; adapter < adapterCount; ++adapter) {
        for (uint16_t id = 0; id < kTargetsPerAdapter; ++id) {
            if (tryAddress(adapter, id)) {
                *hostAdapter = adapter;
                *target = id;
                TheAspiDevice().hostAdapter = adapter;
                TheAspiDevice().target = id;
                return DRV_OK;
            }
        }
    }
    return Fail(firstFailure != DRV_OK ? firstFailure : DRV_ERR_NO_SUCH_DEVICE);
}

// ASPI has to be initialised first, because the search takes its adapter count from the device. On
// success the caller's adapter and target hold the address found, which can differ from the one
// passed in.
int ConnectDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun) {
    int result = InitAspiDevice(static_cast<uint16_t>(*hostAdapter), static_cast<uint16_t>(*target),
                                static_cast<uint16_t>(lun));
    if (result != DRV_OK) return result;
    *target = 0;
    result = FindScanner(hostAdapter, target, TheAspiDevice().adapterCount, ProbeTarget);
    if (result != DRV_OK) return result;
    TheAspiDevice().hostAdapter = static_cast<uint16_t>(*hostAdapter);
    TheAspiDevice().target = static_cast<uint16_t>(*target);
    return DRV_OK;
}

int TestUnitReadyWithin(uint32_t milliseconds) {
    const uint32_t start = GetTickCount();
    while (true) {
        const int result = Exec(TestUnitReadyCommand());
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. The command runs at least once even for a limit of 0, and the last failure
        // is what the caller gets.
        if (result == DRV_OK || GetTickCount() - start > milliseconds) return result;
        Sleep(kReadyRetryPauseMs);
    }
}

// The scanner is reserved only once it answers ready, and the vendor page is read under that
// reservation. Each step is skipped after a failure, and the failing code becomes the last driver
// error.
int OpenDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun) {
    int result = ConnectDevice(hostAdapter, target, lun);
    if (result == DRV_OK) result = TestUnitReadyWithin(kOpenReadyMs);
    if (result == DRV_OK) result = Exec(ReserveUnitCommand());
    if (result == DRV_OK) result = ReadVendorPage();
    if (result != DRV_OK) SetLastDriverError(result);
    return result;
}

int CloseDevice() {
    int result = StopDevice();
    // The release and the ASPI termination run even when the stop failed; the stop's failure then
    // takes precedence over the release's.
    const int release = Exec(ReleaseUnitCommand());
    if (result == DRV_OK) result = release;
    TermAspi();
    return result;
}

// Closing terminates ASPI, so the connection is built anew, search included. A failed close ends
// the sequence before anything is reconnected.
int ReopenDevice(uint32_t* hostAdapter, uint32_t* target, uint32_t lun) {
    int result = CloseDevice();
    if (result != DRV_OK) return result;
    result = ConnectDevice(hostAdapter, target, lun);
    if (result != DRV_OK) return result;
    // Whatever kept the unit from becoming ready is reported as not ready.
    if (TestUnitReadyWithin(kOpenReadyMs) != DRV_OK) return Fail(DRV_ERR_NOT_READY);
    result = Exec(ReserveUnitCommand());
    if (result != DRV_OK) return result;
    return ReadVendorPage();
}

int StopDevice() {
    // Cleared whole: a short answer must not leave the scan bit to chance.
    uint8_t status[kVendorStatusLength] = {};
    int result = Exec(VendorStatusCommand(status));
    if (result != DRV_OK) return result;
    // With the scan bit clear nothing is running, so the film position is unloaded instead of a
    // stop being sent.
    if ((status[10] & 0x80) == 0) return Exec(ObjectPositionUnloadCommand());
    result = Exec(VendorStopCommand());
    // Takes the old value before setting it: the first stop of a running scan returns after the
    // command, later ones also drain. The flag is set even if the stop command fails.
    const bool drain = stopStepRan;
    stopStepRan = true;
    if (result != DRV_OK || !drain) return result;
    // What the scanner still holds of the stopped frame; bounded, and any
    // failure ends it.
    uint8_t scratch[kDrainChunk];
    for (uint32_t i = 0; i < kMaxDrainReads; ++i) {
        const int read = Exec(ReadImageCommand(scratch, kDrainChunk));
        if (read == DRV_ERR_END_OF_PAGE || read == kSequenceError) return DRV_OK;
        if (read != DRV_OK) return read;
    }
    // Reaching the read limit, 8192 reads of 1023 bytes, counts as a completed stop.
    return DRV_OK;
}

int StartDeviceScan(const ScanParameterBlock& block, const VendorModeBlock& mode, uint16_t divisor,
                    uint32_t physicalWidth) {
    uint8_t units[kUnitsDataLength];
    BuildUnitsData(divisor, units);
    // The unit divisor goes out before the window, whose physical width is given in pixels at that
    // divisor.
    int result = Exec(ModeSelectUnitsCommand(units));
    if (result != DRV_OK) return result;
    uint8_t window[kWindowDataLength];
    BuildWindowData(block, physicalWidth, window);
    if ((result = Exec(SetWindowCommand(window))) != DRV_OK) return result;
    uint8_t windowRead[kWindowDataLength] = {};
    // Read back into a separate zeroed buffer, so that what was sent can be compared with what the
    // scanner holds.
    if ((result = Exec(GetWindowCommand(windowRead))) != DRV_OK) return result;
    // A scanner that answers SET WINDOW GOOD and keeps another window would
    // send lines the page does not expect; such a scan does not start, and
    // the user is told to choose another area or resolution (the driver
    // stays open: the scanner itself is not at fault).
    if (!WindowKept(window, windowRead)) return Fail(DRV_ERR_WINDOW_NOT_KEPT);
    uint8_t modeData[kVendorModeDataLength];
    BuildVendorModeData(mode, modeData);
    if ((result = Exec(VendorModePageCommand(modeData))) != DRV_OK) return result;
    uint8_t status[kVendorStatusLength];
    std::memset(status, 0, 6);
    if ((result = Exec(VendorStatusCommand(status))) != DRV_OK) return result;
    // The settings just sent may keep the scanner busy, so the scan command waits for it to be
    // ready again.
    if ((result = TestUnitReadyWithin(kScanReadyMs)) != DRV_OK) return result;
    uint8_t windowId = 0;
    return Exec(ScanCommand(&windowId));
}

int SelfTest() {
    const int result = TestUnitReadyWithin(kScanReadyMs);
    if (result != DRV_OK) return result;
    return Exec(SendDiagnosticCommand());
}

// 32767 bytes; a request for 70000 is read as 32767, 32767 and 4466.
uint32_t ImageReadChunk() { return 0x7FFF; }

int ReadImageData(void* buffer, uint32_t length, uint32_t* got) {
    *got = 0;
    // Refused before any command is sent, so the scanner's position in the image does not move.
    if (length > kMaxImageRead) return Fail(DRV_ERR_READ_TOO_LONG);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t chunkSize = ImageReadChunk();
    uint32_t delivered = 0;
    int result = DRV_OK;
    while (delivered < length) {
        const uint32_t chunk = std::min(chunkSize, length - delivered);
        // Kept as a named block because its transfer count is read after the command.
        ScsiCommandBlock read = ReadImageCommand(bytes + delivered, chunk);
        result = ExecScsiCommand(&read);
        // Only what the data phase moved counts; a failed chunk may have moved nothing.
        uint32_t arrived = std::min(read.transferred, chunk);
        if (result == DRV_OK) {
            delivered += arrived;
            // A short chunk ends the read as a success, so the caller may get fewer bytes than it
            // asked for.
            if (arrived < chunk) break;  // the scanner had no more for now
            continue;
        }
        // The residue the scanner reports, with the sense's valid bit, bounds it too.
        const SenseRecord& sense = LastSenseRecord();
        // For a chunk of 32767 with a residue of 30000, at most 2767 bytes count. The inner
        // minimum keeps a residue larger than the chunk from wrapping below zero; it gives 0
        // instead.
        if ((sense.sense[0] & 0x80) != 0) arrived = std::min(arrived, chunk - std::min(SenseInformation(), chunk));
        delivered += arrived;
        break;
    }
    *got = delivered;
    // Bytes can arrive together with a failure such as the end of a page, so callers must look at
    // the count whatever the result.
    return result;
}

int ReadPageStatus(uint8_t* status) {
    *status = 0;
    return Exec(ReadPageStatusCommand(status));
}

int ReadImageSize(uint8_t* data16) { return Exec(ReadImageSizeCommand(data16)); }

int SendClipWindow(const uint8_t* data52) {
    uint8_t data[kWindowDataLength];
    // The caller must supply kWindowDataLength bytes; the command runs on a local copy.
    std::memcpy(data, data52, sizeof data);
    return Exec(ClipWindowCommand(data));
}

// Hands out the module's own buffer, which the caller must not free. A failure leaves the pointer
// unset, and the next call tries again.
int StandardInquiry(const uint8_t** data) {
    if (!standardInquiryRead) {
        uint8_t buffer[kInquiryLength] = {};
        const int result = Exec(InquiryCommand(buffer, false));
        if (result != DRV_OK) return result;
        std::memcpy(standardInquiry, buffer, sizeof standardInquiry);
        standardInquiryRead = true;
    }
    *data = standardInquiry;
    return DRV_OK;
}

int VendorPage(const uint8_t** data) {
    if (!vendorPageRead) {
        const int result = ReadVendorPage();
        if (result != DRV_OK) return result;
    }
    *data = vendorPage;
    return DRV_OK;
}

// " 1,18b" gives 1.18, and "1.1.8" stops at the second separator and gives 1.1.
double RevisionNumber(const char* text) {
    // The leading number, '.' or ',' as the separator, without the C locale.
    std::string number;
    bool separator = false;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            number += *p;
        } else if ((*p == '.' || *p == ',') && !separator) {
            separator = true;
            number += '.';
        } else if (*p == ' ' && number.empty()) {
            continue;
        } else {
            break;
        }
    }
    double value = 0;
    // Leaves the value at 0 when the text held no number, so an empty revision ranks below every
    // real one.
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

bool IsFirmwareAtLeast118() {
    char revision[255];
    QueryDeviceValue("ProductRev", revision, "1.18", kProductSubKey, 1);
    // Compared as decimals, so 1.2 passes and 1.09 does not. The fallback text 1.18 parses to the
    // same double as the literal and passes too.
    return RevisionNumber(revision) >= 1.18;
}
