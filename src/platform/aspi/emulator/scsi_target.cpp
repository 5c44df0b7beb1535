// The emulated scanner's command set, answered from the device side.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "aspi/scanner_emulator.h"
#include "emulator/film_carrier.h"
#include "win32/clock.h"

namespace qfemu {
namespace {

// Operation codes.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kReserveUnit = 0x16;
constexpr uint8_t kReleaseUnit = 0x17;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kScan = 0x1B;
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kSetWindow = 0x24;
constexpr uint8_t kGetWindow = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kObjectPosition = 0x31;
constexpr uint8_t kVendorStatus = 0xD5;
constexpr uint8_t kVendorModePage = 0xD6;
constexpr uint8_t kVendorStop = 0xD8;
constexpr uint8_t kVendorClipWindow = 0xE4;

// Sense keys and codes the device answers with.
constexpr uint8_t kNoSense = 0x0, kNotReady = 0x2, kMediumError = 0x3, kIllegalRequest = 0x5,
                  kUnitAttention = 0x6;
constexpr uint8_t kAscInvalidOpcode = 0x20, kAscInvalidCdbField = 0x24, kAscInvalidParamField = 0x26,
                  kAscSequenceError = 0x2C, kAscNoMedium = 0x3A, kAscNotReady = 0x04, kAscReset = 0x29,
                  kAscUnrecoveredRead = 0x11;

constexpr uint8_t kStatusGood = 0x00, kStatusCheck = 0x02, kStatusBusy = 0x08, kStatusConflict = 0x18;

// The single byte that READ returns for data type 81h.
constexpr uint8_t kPageStatusReady = 0x10;
constexpr uint8_t kPageStatusNoFilm = 0x91;

constexpr uint16_t kWindowDescriptorLength = 44;
// This and the other kReal times apply only when the configuration asks for real timing.
constexpr uint32_t kRealFrameAdvanceMs = 800;
constexpr uint32_t kRealSelfTestMs = 2000;
constexpr uint32_t kRealUnloadMs = 1000;
constexpr uint32_t kRealBytesPerSecond = 1500000;
// When the log reaches this size Execute drops the older half in one go, so the cost of shifting
// the vector is paid once in 4096 commands.
constexpr size_t kLogLimit = 8192;

// SCSI sends numbers with the most significant byte first: the bytes 01 90 are 400.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// 6-byte commands are group 0 and the vendor commands D5h-D8h; 10-byte ones group 1 and E4h.
int ExpectedCdbLength(uint8_t op) {
    // The target compares this with the length it was given before it looks at the opcode's
    // meaning, so an unknown opcode of the wrong length is answered as a bad CDB, not as an
    // unknown command.
    if (op < 0x20) return 6;
    if (op < 0x40) return 10;
    if (op == kVendorClipWindow) return 10;
    return 6;
}

// INQUIRY text fields have a fixed width, are filled with spaces and carry no terminating zero.
// Longer text is cut at the width.
void PadCopy(uint8_t* out, const std::string& text, size_t width) {
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

// Compares "1.18"-style revisions as numbers.
double RevisionNumber(const std::string& text) {
    // scale is zero until a separator is seen, so it also tells whole digits from decimals. For
    // "1.18" value goes 1, 1.1, 1.18 while scale shrinks from 0.1. The first other character ends
    // the number, and text without leading digits gives 0.
    double value = 0, scale = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                value += (c - '0') * scale;
                scale /= 10;
            }
        } else if ((c == '.' || c == ',') && scale == 0) {
            scale = 0.1;
        } else {
            break;
        }
    }
    return value;
}

// An answer of one command while the lock is held; delays run after it is released.
struct Answer {
    // Copied to the initiator by Execute, and only when the command ends with good status and no
    // phase error. Image data does not pass through here; ReadImage writes it straight into the
    // request's buffer.
    std::vector<uint8_t> dataIn;  // data for the initiator (data-in commands)
    // Waited out on the platform clock in small steps, so an abort can cut it short.
    uint32_t delayMs = 0;
    // Execute turns this into extra delay at the configured transfer rate.
    uint32_t throttleBytes = 0;
    uint32_t stallMs = 0;  // real time, not the platform clock
};

}  // namespace

// Everything the device remembers between commands. After construction it is read and changed
// under the emulator's mutex only; CommandRun relies on Execute holding that lock for the whole
// command.
struct ScannerEmulator::State {
    explicit State(const ScannerConfig& config) : carrier(config.filmDir, config.builtInFrames) {}

    FilmCarrier carrier;
    double filmSeconds = 0;  // commands spent drawing, loading or waiting for frames
    bool carrierLoaded = true;
    uint32_t notReadyFrom = 0;
    // Zero means ready; otherwise the device is not ready for this many milliseconds from
    // notReadyFrom.
    uint32_t notReadyFor = 0;
    // Set by a reset and reported once, to the next command other than INQUIRY or REQUEST SENSE.
    bool unitAttention = false;
    bool reserved = false;
    // Window coordinates are counted in units of 1/divisor inch; MODE SELECT changes it.
    uint16_t divisor = 400;
    ScanWindow window;
    uint8_t modeFlags = 0;
    uint16_t pageCount = 0;
    // Applies to a single frame and is dropped when that frame is finished.
    std::optional<DeviceRect> clip;
    uint8_t clipPadding = 0;

    bool scanning = false;
    uint32_t position = 0;      // next frame of the carrier
    uint32_t framesScanned = 0; // frames finished in this scan
    // Worked out when a scan starts from the mode flags and the page count; the scan ends once
    // framesScanned reaches it.
    uint32_t frameBudget = 1;
    // Empty between frames. StartFrame fills it on demand, and offset and limit have meaning only
    // while it is set.
    std::optional<RenderedFrame> current;
    uint32_t offset = 0;  // bytes of the current frame delivered
    uint32_t limit = 0;   // bytes of the current frame the device delivers

    uint32_t shortFrameBytes = 0;
    uint32_t bytesPerSecond = 0;
    std::vector<CommandFault> faults;
    std::vector<LoggedCommand> log;
    uint8_t lastSense[18] = {};
    bool hasSense = false;
};

ScannerEmulator::ScannerEmulator(const ScannerConfig& config)
    : config_(config), state_(std::make_unique<State>(config)) {
    State& s = *state_;
    s.carrierLoaded = config.carrierLoaded;
    s.faults = config.faults;
    s.shortFrameBytes = config.shortFrameBytes;
    // An explicit rate wins; without one, real timing uses the built-in rate, and otherwise 0
    // turns throttling off.
    s.bytesPerSecond = config.bytesPerSecond ? config.bytesPerSecond : (config.realTiming ? kRealBytesPerSecond : 0);
    if (config.warmUpMs) {
        s.notReadyFrom = GetTickCount();
        s.notReadyFor = config.warmUpMs;
    }
}

// Defined here and not in the header because unique_ptr needs the complete State type to delete
// it.
ScannerEmulator::~ScannerEmulator() = default;

void ScannerEmulator::AddFault(const CommandFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->faults.push_back(fault);
}

void ScannerEmulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->faults.clear();
}

// Taking the carrier out rewinds the film; putting it in leaves the position alone. A frame
// already rendered can still be read, since the carrier is checked again only when the next one
// starts.
void ScannerEmulator::SetCarrierLoaded(bool loaded) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->carrierLoaded = loaded;
    if (!loaded) state_->position = 0;
}

// The time counts from this call and replaces any warm-up still running; 0 makes the device ready
// at once.
void ScannerEmulator::SetNotReadyFor(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->notReadyFrom = GetTickCount();
    state_->notReadyFor = milliseconds;
}

// The rendered frame belongs to the old film, so it is dropped together with the position. The
// same holds for the other two ways of changing the film.
void ScannerEmulator::SetFrames(std::vector<FilmFrame> frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->carrier = FilmCarrier(std::move(frames));
    state_->position = 0;
    state_->current.reset();
}

void ScannerEmulator::SetFilm(uint32_t count, std::function<FilmFrame(uint32_t)> draw) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->carrier = FilmCarrier(count, std::move(draw));
    state_->position = 0;
    state_->current.reset();
    state_->carrier.Prepare(0);
}

void ScannerEmulator::SetFilmFolder(const std::string& folder, uint32_t most) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->carrier = FilmCarrier(folder, config_.builtInFrames);
    // The film is shortened before its first frame is prepared, so the preparation works on the
    // final set of frames.
    state_->carrier.KeepFirst(most);
    state_->position = 0;
    state_->current.reset();
    state_->carrier.Prepare(0);
}

void ScannerEmulator::SetShortFrameBytes(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->shortFrameBytes = bytes;
}

// Replaces the rate chosen at construction; 0 means that transfers add no delay.
void ScannerEmulator::SetBytesPerSecond(uint32_t bytesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->bytesPerSecond = bytesPerSecond;
}

void ScannerEmulator::SetRevision(const std::string& revision) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.revision = revision;
}

// A reset ends the scan, drops the clip and the reservation, and makes the next ordinary command
// report unit attention. The window, divisor, mode flags, film position and pending faults all
// survive it.
void ScannerEmulator::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.scanning = false;
    s.current.reset();
    s.clip.reset();
    s.reserved = false;
    s.unitAttention = true;
}

std::vector<LoggedCommand> ScannerEmulator::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->log;
}

void ScannerEmulator::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->log.clear();
}

// This is the window as accepted by the device, so it includes any reduction made by a
// NarrowWindow fault and may differ from what the initiator sent.
ScanWindow ScannerEmulator::Window() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->window;
}

uint16_t ScannerEmulator::Divisor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->divisor;
}

bool ScannerEmulator::ScanInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->scanning;
}

bool ScannerEmulator::Reserved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->reserved;
}

uint32_t ScannerEmulator::CarrierPosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->position;
}

uint32_t ScannerEmulator::FrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->carrier.Count();
}

double ScannerEmulator::FilmSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->filmSeconds;
}

FilmFrame ScannerEmulator::FrameOnFilm(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->carrier.Fresh(index);
}

// Takes no lock on purpose: Inquiry calls it while Execute already holds the mutex, and a
// std::mutex must not be locked twice by the same thread.
std::vector<uint8_t> ScannerEmulator::InquiryData() const {
    std::vector<uint8_t> data(36, 0);
    data[0] = 0x06;  // scanner device
    data[2] = 0x02;  // SCSI-2
    data[3] = 0x02;  // response data format
    // Counts the bytes after this one: 36 - 5 = 31.
    data[4] = 31;    // additional length
    PadCopy(&data[8], config_.vendor, 8);
    std::string product = config_.model == ScannerModel::QF70 ? "QF70" : "QF90";
    if (config_.trn) product += "TRN";
    PadCopy(&data[16], product, 16);
    PadCopy(&data[32], config_.revision, 4);
    return data;
}

namespace {

// Carries out one command and lives only as long as Execute holds the lock. A handler answers in
// one of three ways: it fills dataIn, calls Check for an error with sense data, or sets phaseError
// when the buffer does not suit the transfer. The constructor reads cdb[0], so Execute must have
// made sure that there is a CDB.
class CommandRun {
public:
    CommandRun(ScannerEmulator::State& s, const ScannerConfig& config, const ScannerEmulator& device, TargetRequest& r)
        : s_(s), config_(config), device_(device), r_(r), cdb_(r.cdb), op_(r.cdb[0]) {}

    Answer Run();

private:
    // Builds 18 bytes of fixed-format sense. Bit 80h in byte 0 says that bytes 3 to 6 hold a valid
    // information field, and bit 20h in byte 2 marks a length that did not match. A read that
    // falls 100 bytes short thus gives F0 in byte 0, 20 in byte 2 and 00 00 00 64 in the
    // information field.
    void Check(uint8_t key, uint8_t asc, uint8_t ascq = 0, bool ili = false, std::optional<uint32_t> info = {}) {
        r_.status = kStatusCheck;
        std::memset(r_.sense, 0, sizeof r_.sense);
        r_.sense[0] = 0x70 | (info ? 0x80 : 0);
        r_.sense[2] = uint8_t(key | (ili ? 0x20 : 0));
        if (info) PutBe32(&r_.sense[3], *info);
        r_.sense[7] = 10;
        r_.sense[12] = asc;
        r_.sense[13] = ascq;
        r_.senseLength = 18;
    }
    void IllegalCdb() { Check(kIllegalRequest, kAscInvalidCdbField); }
    void IllegalParameter() { Check(kIllegalRequest, kAscInvalidParamField); }
    void SequenceError() { Check(kIllegalRequest, kAscSequenceError); }
    void NoFilm() { Check(kMediumError, kAscNoMedium); }

    // Data out of `length` bytes; a shorter buffer or the wrong direction is a phase error.
    const uint8_t* DataOut(uint32_t length) {
        // This may hand back a null pointer, but the callers deal with a zero length before they
        // get here.
        if (length == 0) return r_.data;
        if (r_.phase != DataPhase::Out || r_.dataLength < length || !r_.data) {
            r_.phaseError = true;
            return nullptr;
        }
        return r_.data;
    }
    // Checks only the direction and that there is a buffer. Whether the answer fits is decided
    // later by Execute, when the real size is known.
    bool DataInAllowed(uint32_t length) {
        if (length == 0) return true;
        if (r_.phase != DataPhase::In || !r_.data) {
            r_.phaseError = true;
            return false;
        }
        return true;
    }

    std::optional<CommandFault> TakeFault(CommandFault::Kind kind);
    bool StartFrame(Answer& answer);
    void FinishFrame();
    std::vector<uint8_t> WindowData() const;

    void TestUnitReady(Answer&) {}
    void RequestSense(Answer& answer);
    void Inquiry(Answer& answer);
    void ModeSelect(Answer& answer);
    void ModeSense(Answer& answer);
    void Reserve(Answer&);
    void Scan(Answer& answer);
    void SendDiagnostic(Answer& answer);
    void SetWindow(Answer& answer);
    void GetWindow(Answer& answer);
    void Read(Answer& answer);
    void ReadImage(Answer& answer, uint32_t length);
    void ObjectPosition(Answer& answer);
    void VendorStatus(Answer& answer);
    void VendorModePage(Answer& answer);
    void VendorStop(Answer&);
    void ClipWindow(Answer& answer);

    ScannerEmulator::State& s_;
    const ScannerConfig& config_;
    const ScannerEmulator& device_;
    TargetRequest& r_;
    const uint8_t* cdb_;
    uint8_t op_;
};

// Finds the first fault of this kind that fits the opcode and uses up one application of it. With
// skip 2 and count 1, the first two matching calls only lower skip, the third gets the fault, and
// the entry is then removed. A count of -1 is not lowered, so such a fault stays until it is
// cleared.
std::optional<CommandFault> CommandRun::TakeFault(CommandFault::Kind kind) {
    for (auto it = s_.faults.begin(); it != s_.faults.end(); ++it) {
        if (it->kind != kind || (it->opcode >= 0 && it->opcode != op_)) continue;
        if (it->skip > 0) {
            --it->skip;
            // A skipped entry does not end the search, so a later entry may still strike the same
            // command.
            continue;
        }
        // Copied first, because erasing the entry invalidates the iterator.
        CommandFault taken = *it;
        if (it->count > 0 && --it->count == 0) s_.faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

// The order of the checks decides which error an initiator sees: injected faults first, then CDB
// length, unit attention, not ready, link bits, and finally the command itself. Each check that
// fails returns at once, so state the later steps would change stays as it was.
Answer CommandRun::Run() {
    Answer answer;
    // A stall is taken apart from the others because it only adds time; the same command may also
    // run normally or meet another fault.
    if (const auto stall = TakeFault(CommandFault::Kind::Stall)) answer.stallMs = stall->stallMs;
    for (auto kind : {CommandFault::Kind::Hang, CommandFault::Kind::Busy, CommandFault::Kind::ReservationConflict,
                      CommandFault::Kind::Sense}) {
        // Only the first kind that hits is used up; faults of the kinds after it wait for a later
        // command.
        if (const auto fault = TakeFault(kind)) {
            switch (kind) {
            case CommandFault::Kind::Hang: r_.hang = true; break;
            case CommandFault::Kind::Busy: r_.status = kStatusBusy; break;
            case CommandFault::Kind::ReservationConflict: r_.status = kStatusConflict; break;
            default: Check(fault->senseKey, fault->asc, fault->ascq); break;
            }
            return answer;
        }
    }
    if (r_.cdbLength != ExpectedCdbLength(op_)) {
        IllegalCdb();
        return answer;
    }
    // SCSI lets an initiator identify a device and fetch its sense at any time, so these two
    // neither wait for readiness nor use up the unit attention.
    const bool senseless = op_ == kInquiry || op_ == kRequestSense;
    if (s_.unitAttention && !senseless) {
        s_.unitAttention = false;
        Check(kUnitAttention, kAscReset);
        return answer;
    }
    if (s_.notReadyFor && !senseless) {
        // Unsigned subtraction stays right when the tick counter wraps: from FFFFFFF0h to 10h is
        // 32 ms.
        if (GetTickCount() - s_.notReadyFrom < s_.notReadyFor) {
            Check(kNotReady, kAscNotReady, 0x01);  // becoming ready
            return answer;
        }
        // Forgetting the period keeps the device from seeming unready again after the tick counter
        // has gone all the way round.
        s_.notReadyFor = 0;
    }
    // The control byte's link bits are not supported.
    if (cdb_[r_.cdbLength - 1] & 0x03) {
        IllegalCdb();
        return answer;
    }
    switch (op_) {
    case kTestUnitReady: TestUnitReady(answer); break;
    case kRequestSense: RequestSense(answer); break;
    case kInquiry: Inquiry(answer); break;
    case kModeSelect6: ModeSelect(answer); break;
    case kModeSense6: ModeSense(answer); break;
    case kReserveUnit:
    case kReleaseUnit: Reserve(answer); break;
    case kScan: Scan(answer); break;
    case kSendDiagnostic: SendDiagnostic(answer); break;
    case kSetWindow: SetWindow(answer); break;
    case kGetWindow: GetWindow(answer); break;
    case kRead10: Read(answer); break;
    case kObjectPosition: ObjectPosition(answer); break;
    case kVendorStatus: VendorStatus(answer); break;
    case kVendorModePage: VendorModePage(answer); break;
    case kVendorStop: VendorStop(answer); break;
    case kVendorClipWindow: ClipWindow(answer); break;
    default: Check(kIllegalRequest, kAscInvalidOpcode); break;
    }
    return answer;
}

void CommandRun::RequestSense(Answer& answer) {
    const uint32_t alloc = cdb_[4];
    if (!DataInAllowed(alloc)) return;
    std::vector<uint8_t> data(18, 0);
    // The sense is handed over once: the flag is cleared below, so a second request gets the plain
    // "no sense" answer. A phase error returns before that and leaves the sense in place.
    if (s_.hasSense) {
        std::memcpy(data.data(), s_.lastSense, 18);
    } else {
        data[0] = 0x70;
        data[7] = 10;
    }
    data.resize(std::min<size_t>(alloc, 18));
    answer.dataIn = std::move(data);
    s_.hasSense = false;
}

void CommandRun::Inquiry(Answer& answer) {
    const bool evpd = cdb_[1] & 0x01;
    const uint8_t page = cdb_[2];
    const uint32_t alloc = cdb_[4];
    // A page code has a meaning only together with the EVPD bit, so one without the other is
    // refused.
    if ((cdb_[1] & 0xFE) != 0 || (!evpd && page != 0)) return IllegalCdb();
    if (!DataInAllowed(alloc)) return;
    std::vector<uint8_t> data;
    if (!evpd) {
        data = device_.InquiryData();
    } else if (page == 0x00) {
        data = {0x06, 0x00, 0x00, 0x02, 0x00, 0xF0};  // supported pages
    } else if (page == 0xF0) {
        // Vendor page: device information, resolutions, the physical area.
        data.assign(30, 0);
        data[0] = 0x06;
        data[1] = 0xF0;
        data[2] = 0x02;
        // Length of the rest of the page: the 30 bytes less the five up to and including this one
        // make 25.
        data[4] = 0x19;
        PutBe16(&data[5], config_.deviceInfo);
        PutBe16(&data[7], 400);   // optical resolution
        data[9] = 0x01;           // bits per pixel
        PutBe16(&data[10], 200);  // resolutions offered: lowest
        PutBe16(&data[12], 400);  // highest
        PutBe16(&data[14], 100);  // step
        PutBe16(&data[16], kPhysicalWidth400 / 16);
        PutBe16(&data[18], 0);
        PutBe32(&data[20], kPhysicalWidth400);
        PutBe32(&data[24], kPhysicalHeight400);
    } else {
        return IllegalCdb();
    }
    // Answers are cut to the allocation length without an error, as SCSI has it; an initiator may
    // ask for a few bytes first to learn the full length.
    data.resize(std::min<size_t>(alloc, data.size()));
    answer.dataIn = std::move(data);
}

void CommandRun::ModeSelect(Answer&) {
    if ((cdb_[1] & 0x10) == 0 || (cdb_[1] & 0x01)) return IllegalCdb();  // page format, no save
    const uint32_t length = cdb_[4];
    if (length == 0) return;
    const uint8_t* data = DataOut(length);
    if (!data) return;
    if (length < 4 || data[0] != 0) return IllegalParameter();
    // The mode parameter header has four bytes, and its last one gives the length of the block
    // descriptors.
    size_t pos = 4 + data[3];  // skip the block descriptors
    // Collected in a local, so a bad page later in the list leaves the device's divisor unchanged.
    // A list with no page at all also keeps it.
    uint16_t divisor = s_.divisor;
    while (pos < length) {
        if (pos + 2 > length) return IllegalParameter();
        const uint8_t code = data[pos] & 0x3F;
        const uint8_t pageLength = data[pos + 1];
        // The page must lie wholly inside the list before its contents are read. A 12-byte list
        // without descriptors has its page at 4 with length 6, and 4 + 2 + 6 = 12 just fits.
        if (pos + 2 + pageLength > length) return IllegalParameter();
        if (code != 0x03 || pageLength < 6) return IllegalParameter();
        const uint8_t unit = data[pos + 2];
        const uint32_t value = Be16(&data[pos + 4]);
        // Units of the inch only, with a divisor the optics can honour.
        if (unit != 0 || value == 0 || value > 1200) return IllegalParameter();
        divisor = static_cast<uint16_t>(value);
        pos += 2 + pageLength;
    }
    s_.divisor = divisor;
}

void CommandRun::ModeSense(Answer& answer) {
    const uint8_t page = cdb_[2] & 0x3F;
    const uint32_t alloc = cdb_[4];
    if (page != 0x03 && page != 0x3F) return IllegalCdb();
    if ((cdb_[2] & 0xC0) == 0xC0) return IllegalCdb();  // no saved values
    if (!DataInAllowed(alloc)) return;
    std::vector<uint8_t> data(12, 0);
    // The mode data length does not count its own byte, so 12 bytes are announced as 11.
    data[0] = 11;
    data[4] = 0x03;
    data[5] = 0x06;
    PutBe16(&data[8], (cdb_[2] & 0xC0) == 0x80 ? 400 : s_.divisor);  // default or current
    data.resize(std::min<size_t>(alloc, data.size()));
    answer.dataIn = std::move(data);
}

void CommandRun::Reserve(Answer&) {
    if (cdb_[1] != 0 || cdb_[2] != 0 || cdb_[3] != 0 || cdb_[4] != 0) return IllegalCdb();
    // Both commands come here, and the opcode alone decides whether the flag is set or cleared.
    s_.reserved = op_ == kReserveUnit;
}

// Starts a scan but draws nothing; the first READ that needs a frame has StartFrame render it. A
// window has to be set beforehand, and film must be left at the current position.
void CommandRun::Scan(Answer& answer) {
    const uint32_t length = cdb_[4];
    if (length == 0) return IllegalCdb();
    const uint8_t* ids = DataOut(length);
    if (!ids) return;
    for (uint32_t i = 0; i < length; ++i)
        if (ids[i] != 0) return IllegalParameter();  // one window, identifier 0
    if (!s_.window.defined) return SequenceError();
    if (!s_.carrierLoaded || s_.position >= s_.carrier.Count()) return NoFilm();
    // A frame partly read when the scan restarts counts as done.
    if (s_.current && s_.offset > 0) FinishFrame();
    s_.current.reset();
    // Finishing the partly read frame above moved the position on, perhaps past the last frame, so
    // the film is checked a second time.
    s_.scanning = s_.position < s_.carrier.Count();
    if (!s_.scanning) return NoFilm();
    s_.framesScanned = 0;
    const uint8_t pages = s_.modeFlags & 0x30;
    if (pages == 0) {
        s_.frameBudget = 1;
    } else {
        // With neither page bit set the scan covers one frame. With one set, a page count of 3
        // allows three frames, while 0 and 7FFFh let it run until the film ends.
        s_.frameBudget = (s_.pageCount == 0 || s_.pageCount == 0x7FFF) ? UINT32_MAX : s_.pageCount;
    }
    if (config_.realTiming) answer.delayMs = kRealFrameAdvanceMs;
}

void CommandRun::SendDiagnostic(Answer& answer) {
    // Only the plain self-test is accepted: its bit must be set and no parameter data may follow.
    if ((cdb_[1] & 0x04) == 0 || Be16(&cdb_[3]) != 0) return IllegalCdb();
    if (config_.realTiming) answer.delayMs = kRealSelfTestMs;
}

// Reads the window into a local and stores it only when every field is acceptable, so a refused
// command leaves the former window in force.
void CommandRun::SetWindow(Answer&) {
    const uint32_t length = Be24(&cdb_[6]);
    if (length == 0) return;
    const uint8_t* d = DataOut(length);
    if (!d) return;
    if (length < 8) return IllegalParameter();
    const uint32_t wdl = Be16(&d[6]);
    // The fields up to byte 32 are read without further checks. This line makes that valid: the
    // descriptor has at least 40 bytes and all of it lies within the data sent.
    if (wdl < 40 || length < 8 + wdl) return IllegalParameter();
    const uint8_t* w = d + 8;
    ScanWindow win;
    win.defined = true;
    win.xres = static_cast<uint16_t>(Be16(&w[2]));
    win.yres = static_cast<uint16_t>(Be16(&w[4]));
    win.left = Be32(&w[6]);
    win.top = Be32(&w[10]);
    win.width = Be32(&w[14]);
    win.length = Be32(&w[18]);
    win.brightness = w[22];
    win.threshold = w[23];
    win.contrast = w[24];
    win.composition = w[25];
    win.bitsPerPixel = w[26];
    win.halftone = static_cast<uint16_t>(Be16(&w[27]));
    win.padding = w[29];
    const uint32_t bitOrdering = Be16(&w[30]);
    const uint8_t compression = w[32];
    // The last vendor byte is number 42, so a descriptor needs 43 bytes to contain all three.
    if (wdl >= 43) {
        win.vendorA = w[40];
        win.vendorB = w[41];
        win.vendorC = w[42];
    }
    // The physical size is kept in 1/400 inch and is converted to the current divisor: at 1200
    // units per inch the limits are three times as large. The 64-bit product cannot overflow on
    // the way. This ties the order of commands: the divisor has to be set before a window that
    // counts in it.
    const uint32_t physW = uint32_t(uint64_t(kPhysicalWidth400) * s_.divisor / 400);
    const uint32_t physH = uint32_t(uint64_t(kPhysicalHeight400) * s_.divisor / 400);
    // The origin must lie inside the scan area, but the width and length are only required not to
    // be zero.
    const bool bad = w[0] != 0 || win.xres < 50 || win.xres > 1200 || win.yres < 50 || win.yres > 1200 ||
                     win.width == 0 || win.length == 0 || win.left >= physW || win.top >= physH ||
                     win.bitsPerPixel != 1 || win.composition > 1 || win.halftone > 8 ||
                     (win.padding != 0x00 && win.padding != 0x80) || bitOrdering != 0 || compression != 0 ||
                     (win.vendorB & 0x3F) > 2;
    if (bad) return IllegalParameter();
    // Taken after validation, so a refused window does not use up the fault. At least one unit of
    // width remains: 100 less 500 gives 1, where a plain subtraction would wrap.
    if (const auto narrow = TakeFault(CommandFault::Kind::NarrowWindow))
        win.width -= std::min(win.width - 1, narrow->narrowUnits);
    s_.window = win;
}

std::vector<uint8_t> CommandRun::WindowData() const {
    std::vector<uint8_t> data(8 + kWindowDescriptorLength, 0);
    // The length field leaves out its own two bytes: 8 + 44 - 2 = 50.
    PutBe16(&data[0], uint32_t(data.size() - 2));
    PutBe16(&data[6], kWindowDescriptorLength);
    ScanWindow win = s_.window;
    // The defaults go into the local copy only. The device's window stays undefined, so reporting
    // it does not make a scan possible.
    if (!win.defined) {
        // The power-on window: the whole area at 400 dpi.
        win.xres = win.yres = 400;
        win.width = kPhysicalWidth400 * s_.divisor / 400;
        win.length = kPhysicalHeight400 * s_.divisor / 400;
        win.bitsPerPixel = 1;
        win.brightness = win.threshold = 17;
        win.padding = 0x80;
    }
    uint8_t* w = &data[8];
    PutBe16(&w[2], win.xres);
    PutBe16(&w[4], win.yres);
    PutBe32(&w[6], win.left);
    PutBe32(&w[10], win.top);
    PutBe32(&w[14], win.width);
    PutBe32(&w[18], win.length);
    w[22] = win.brightness;
    w[23] = win.threshold;
    w[24] = win.contrast;
    w[25] = win.composition;
    w[26] = win.bitsPerPixel;
    PutBe16(&w[27], win.halftone);
    w[29] = win.padding;
    w[40] = win.vendorA;
    w[41] = win.vendorB;
    w[42] = win.vendorC;
    return data;
}

void CommandRun::GetWindow(Answer& answer) {
    const uint32_t length = Be24(&cdb_[6]);
    // When a single window is asked for, its identifier must be 0, the only window there is.
    if ((cdb_[1] & 0x01) && cdb_[5] != 0) return IllegalCdb();
    if (!DataInAllowed(length)) return;
    std::vector<uint8_t> data = WindowData();
    data.resize(std::min<size_t>(length, data.size()));
    answer.dataIn = std::move(data);
}

// Makes sure that there is a rendered frame to read from. It returns at once while one is in
// progress; otherwise it renders the frame at the current position with the window, divisor and
// clip in force at this moment. On failure it ends the scan, sets the sense itself and returns
// false, so callers just return.
bool CommandRun::StartFrame(Answer& answer) {
    if (s_.current) return true;
    if (s_.framesScanned >= s_.frameBudget) {
        s_.scanning = false;
        SequenceError();
        return false;
    }
    if (!s_.carrierLoaded || s_.position >= s_.carrier.Count()) {
        s_.scanning = false;
        NoFilm();
        return false;
    }
    RenderSettings settings;
    settings.window = s_.window;
    settings.divisor = s_.divisor;
    settings.negativeFilm = config_.negativeFilm;
    // A clip replaces both the area and the padding for this frame only; the window itself is not
    // changed.
    if (s_.clip) {
        settings.clip = s_.clip;
        settings.window.padding = s_.clipPadding;
    }
    // Measured on the steady clock, as this is real time spent waiting for the film, not time on
    // the emulated device.
    const auto asked = std::chrono::steady_clock::now();
    const FilmFrame* frame = nullptr;
    try {
        frame = &s_.carrier.Frame(s_.position);
    } catch (const std::exception&) {
        // A frame the scanner cannot read ends the scan with a medium error;
        // the carrier stays at it.
        s_.filmSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        s_.scanning = false;
        Check(kMediumError, kAscUnrecoveredRead);
        return false;
    }
    s_.filmSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // The scan goes on to the next frame: it is drawn while this one is read.
    if (s_.framesScanned + 1 < s_.frameBudget) s_.carrier.Prepare(s_.position + 1);
    s_.current = RenderFrame(*frame, settings);
    s_.offset = 0;
    s_.limit = static_cast<uint32_t>(s_.current->bits.size());
    // A limit below the frame's size makes the device end the frame early; 0 leaves it whole.
    if (s_.shortFrameBytes) s_.limit = std::min(s_.limit, s_.shortFrameBytes);
    // The first frame's advance was already charged by SCAN, so only the later ones add it here.
    if (config_.realTiming && s_.framesScanned > 0) answer.delayMs += kRealFrameAdvanceMs;
    return true;
}

// Moves the film on by one frame, whether that frame was read to its end or given up partway. Once
// the budget is used up the scan is over, and further reads get a sequence error.
void CommandRun::FinishFrame() {
    s_.current.reset();
    s_.clip.reset();
    ++s_.position;
    ++s_.framesScanned;
    if (s_.framesScanned >= s_.frameBudget) s_.scanning = false;
}

// Delivers the next bytes of the current frame. A frame's end shows itself only as a read that
// comes up short. With 1000 bytes in the frame and reads of 600, the second delivers 400 and
// reports a residue of 200. With 1200 bytes both reads are full, and a third delivers nothing and
// reports 600.
void CommandRun::ReadImage(Answer& answer, uint32_t length) {
    if (!s_.scanning) return SequenceError();
    if (length == 0) return;
    if (r_.phase != DataPhase::In || r_.dataLength < length || !r_.data) {
        r_.phaseError = true;
        return;
    }
    if (!StartFrame(answer)) return;
    const uint32_t left = s_.limit - s_.offset;
    uint32_t n = std::min(length, left);
    if (const auto torn = TakeFault(CommandFault::Kind::TornRead)) {
        // The frame stays current and the offset moves by the bytes really delivered, so the next
        // read carries on from there. The sense reports the rest as its residue.
        n = std::min(n, torn->tornBytes);
        std::memcpy(r_.data, s_.current->bits.data() + s_.offset, n);
        s_.offset += n;
        r_.transferred = n;
        answer.throttleBytes = n;
        return Check(torn->senseKey, torn->asc, torn->ascq, false, length - n);
    }
    std::memcpy(r_.data, s_.current->bits.data() + s_.offset, n);
    // The byte is counted from the start of this read, not of the frame. The comparison with n
    // keeps the change within the bytes just copied.
    if (const auto flip = TakeFault(CommandFault::Kind::FlippedByte); flip && flip->flipByte < n)
        r_.data[flip->flipByte] ^= 0xFF;
    s_.offset += n;
    r_.transferred = n;
    answer.throttleBytes = n;
    if (n < length) {
        // The frame ends inside this read: the residue goes with the sense.
        FinishFrame();
        Check(kNoSense, 0, 0, true, length - n);
    }
}

void CommandRun::Read(Answer& answer) {
    if (cdb_[1] != 0) return IllegalCdb();
    const uint8_t type = cdb_[2];
    const uint32_t length = Be24(&cdb_[6]);
    if (type == 0x00) return ReadImage(answer, length);
    // Reports the area of the frame that image reads will deliver, rendering it if need be. No
    // image bytes are used up, so the offset stays 0 and a clip sent next can still have the frame
    // drawn again.
    if (type == 0x80) {
        if (!DataInAllowed(length)) return;
        if (!s_.scanning) return SequenceError();
        if (!StartFrame(answer)) return;
        std::vector<uint8_t> data(16, 0);
        PutBe32(&data[0], s_.current->areaLeft);
        PutBe32(&data[4], s_.current->areaTop);
        PutBe32(&data[8], s_.current->areaWidth);
        PutBe32(&data[12], s_.current->areaHeight);
        data.resize(std::min<size_t>(length, data.size()));
        answer.dataIn = std::move(data);
        return;
    }
    if (type == 0x81) {
        if (!DataInAllowed(length)) return;
        // A frame already rendered counts as film, and no scan has to be running for this
        // question.
        const bool ready = s_.carrierLoaded && (s_.current || s_.position < s_.carrier.Count());
        std::vector<uint8_t> data{ready ? kPageStatusReady : kPageStatusNoFilm};
        data.resize(std::min<size_t>(length, data.size()));
        answer.dataIn = std::move(data);
        return;
    }
    IllegalCdb();
}

void CommandRun::ObjectPosition(Answer& answer) {
    const uint8_t type = cdb_[1] & 0x07;
    if (cdb_[1] & 0xF8) return IllegalCdb();
    switch (type) {
    case 0:  // unload: the carrier rewinds; without a carrier there is nothing to do
        s_.scanning = false;
        s_.current.reset();
        s_.clip.reset();
        s_.position = 0;
        if (config_.realTiming) answer.delayMs = kRealUnloadMs;
        return;
    case 1:  // load
        if (!s_.carrierLoaded) return NoFilm();
        return;
    case 3: {  // relative: move by a count of frames
        if (!s_.carrierLoaded) return NoFilm();
        const uint32_t count = Be24(&cdb_[2]);
        // During a scan the position belongs to the reads, so moving the film by hand is refused.
        if (s_.scanning) return SequenceError();
        // The film may be moved to just behind its last frame: from position 3 of 5, a count of 2
        // is accepted and 3 is not. A scan started there then answers that there is no film. The
        // wide sum cannot wrap.
        if (uint64_t(s_.position) + count > s_.carrier.Count()) return NoFilm();
        s_.position += count;
        if (config_.realTiming) answer.delayMs = kRealFrameAdvanceMs * count;
        return;
    }
    default: return IllegalCdb();
    }
}

void CommandRun::VendorStatus(Answer& answer) {
    const uint32_t alloc = cdb_[4];
    if (cdb_[2] != 0x20) return IllegalCdb();
    if (!DataInAllowed(alloc)) return;
    std::vector<uint8_t> data(20, 0);
    data[0] = 0x20;
    // Number of bytes that follow the two-byte header: 20 - 2.
    data[1] = 18;
    data[10] = s_.scanning ? 0x80 : 0x00;
    const uint32_t count = s_.carrier.Count();
    // Frames left on the film. The inner min keeps the subtraction from wrapping when a changed
    // film is shorter than the position, and the outer one fits the result into a byte: 300 frames
    // at position 10 leave 290, reported as 255.
    data[11] = static_cast<uint8_t>(std::min<uint32_t>(count - std::min(count, s_.position), 255));
    data[12] = s_.carrierLoaded ? 0x01 : 0x00;
    data[13] = static_cast<uint8_t>(std::min<uint32_t>(s_.position, 255));
    data[14] = s_.modeFlags;
    PutBe16(&data[16], s_.divisor);
    data.resize(std::min<size_t>(alloc, data.size()));
    answer.dataIn = std::move(data);
}

void CommandRun::VendorModePage(Answer&) {
    if (cdb_[1] != 0x10) return IllegalCdb();
    const uint32_t length = cdb_[4];
    if (length == 0) return;
    const uint8_t* d = DataOut(length);
    if (!d) return;
    // The page starts behind a four-byte header, and 14 bytes are needed because the page count is
    // read from bytes 12 and 13.
    if (length < 14 || d[4] != 0x33 || d[5] != 0x0E) return IllegalParameter();
    const uint8_t flags = d[10];
    // Page-size detection came with firmware 1.18.
    if ((flags & 0x40) && RevisionNumber(config_.revision) < 1.18 - 1e-9) return IllegalParameter();
    s_.modeFlags = flags;
    // Takes effect with the next SCAN, which is where flags and count are turned into the frame
    // budget.
    s_.pageCount = static_cast<uint16_t>(Be16(&d[12]));
}

void CommandRun::VendorStop(Answer&) {
    if (s_.scanning) {
        // A frame of which something was read counts as done and the film moves on. One not yet
        // touched is only dropped, so the next scan begins with it.
        if (s_.current && s_.offset > 0) FinishFrame();
        s_.current.reset();
        s_.clip.reset();
        s_.scanning = false;
    }
}

void CommandRun::ClipWindow(Answer&) {
    const uint32_t length = Be24(&cdb_[6]);
    // The handler reads as far as byte 37, which this minimum covers.
    if (length < 52) return IllegalCdb();
    const uint8_t* d = DataOut(length);
    if (!d) return;
    // A clip belongs to a frame of the running scan, so it has no meaning before SCAN.
    if (!s_.scanning) return SequenceError();
    DeviceRect clip{Be32(&d[14]), Be32(&d[18]), Be32(&d[22]), Be32(&d[26])};
    if (clip.width == 0 || clip.length == 0 || (d[37] != 0x00 && d[37] != 0x80)) return IllegalParameter();
    s_.clip = clip;
    s_.clipPadding = d[37];
    // A frame not yet read is drawn again for the clip.
    if (s_.current && s_.offset == 0) s_.current.reset();
}

}  // namespace

// Runs one command in two stages. Under the lock it resets the request's results, lets CommandRun
// answer, copies the data, saves the sense and writes the log. After releasing the lock it waits
// out the delays, so status and data are already final while the initiator still sees the command
// as busy.
void ScannerEmulator::Execute(TargetRequest& r) {
    Answer answer;
    LoggedCommand entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        State& s = *state_;
        r.status = kStatusGood;
        r.transferred = 0;
        r.senseLength = 0;
        r.hang = r.aborted = r.phaseError = false;
        entry.cdb.assign(r.cdb, r.cdb + r.cdbLength);
        // At most 4096 bytes of outgoing data are kept for each command, which bounds the log's
        // memory.
        if (r.phase == DataPhase::Out && r.data)
            entry.dataOut.assign(r.data, r.data + std::min<uint32_t>(r.dataLength, 4096));
        if (r.phase == DataPhase::In) entry.dataInLength = r.dataLength;

        // CommandRun reads the first CDB byte in its constructor, so an absent or empty CDB must
        // be stopped here.
        if (r.cdbLength == 0 || r.cdbLength > 16 || !r.cdb) {
            r.phaseError = true;
        } else {
            CommandRun run(s, config_, *this, r);
            answer = run.Run();
        }
        if (!answer.dataIn.empty() && r.status == kStatusGood && !r.phaseError) {
            const uint32_t n = static_cast<uint32_t>(answer.dataIn.size());
            // A data-in answer is limited by the CDB's allocation length, not by the buffer. If
            // the buffer is smaller it is filled to its end and the mismatch is reported.
            if (n > r.dataLength) {
                r.phaseError = true;  // the device sends more than the buffer holds
                std::memcpy(r.data, answer.dataIn.data(), r.dataLength);
                r.transferred = r.dataLength;
            } else {
                std::memcpy(r.data, answer.dataIn.data(), n);
                r.transferred = n;
            }
        }
        // Kept for a later REQUEST SENSE. Any other command that ends without an error discards
        // it, since sense describes only the latest failure; a hung command leaves it alone.
        if (r.status == kStatusCheck) {
            std::memcpy(s.lastSense, r.sense, sizeof s.lastSense);
            s.hasSense = true;
        } else if (r.cdbLength && r.cdb[0] != kRequestSense && !r.hang) {
            s.hasSense = false;
        }
        // FFh marks a command that hung and so has no status of its own.
        entry.status = r.hang ? 0xFF : r.status;
        if (r.status == kStatusCheck) {
            entry.senseKey = r.sense[2] & 0x0F;
            entry.asc = r.sense[12];
            entry.ascq = r.sense[13];
        }
        // The log keeps the latest commands only, so a long session stays small.
        if (s.log.size() >= kLogLimit) s.log.erase(s.log.begin(), s.log.begin() + kLogLimit / 2);
        s.log.push_back(std::move(entry));
        // The command is logged by now but does not complete, so neither a stall nor a transfer
        // delay is applied.
        if (r.hang) return;
        // At 1500000 bytes per second a transfer of 150000 bytes adds 100 ms. The test for a zero
        // rate also guards the division.
        if (answer.throttleBytes && s.bytesPerSecond)
            answer.delayMs += static_cast<uint32_t>(uint64_t(answer.throttleBytes) * 1000 / s.bytesPerSecond);
    }
    // This sleep cannot be aborted and uses real time, so a stalled device holds its caller even
    // when the platform clock runs differently.
    if (answer.stallMs) std::this_thread::sleep_for(std::chrono::milliseconds(answer.stallMs));
    // Transport delays run without the lock, so the device can be aborted or inspected.
    if (!answer.delayMs) return;
    if (r.pacing) r.pacing(true);
    const uint32_t start = GetTickCount();
    while (true) {
        // Looked at before the time, so an abort raised during the last sleep still counts. Data
        // already copied stays in the buffer.
        if (r.abort && r.abort->load(std::memory_order_acquire)) {
            r.aborted = true;
            break;
        }
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= answer.delayMs) break;
        // Sleeping at most 20 ms at a time bounds how long an abort goes unnoticed: 50 ms are
        // waited as 20, 20 and 10.
        Sleep(std::min<uint32_t>(answer.delayMs - elapsed, 20));
    }
    if (r.pacing) r.pacing(false);
}

std::vector<uint8_t> RenderLikeLastScan(const ScannerEmulator& logged, const FilmFrame& frame) {
    return RenderLikeLastScan(logged, frame, nullptr);
}

// Renders a frame with the device's current window and units, giving a caller the bytes to compare
// a scan with. A clip sent for one frame is not taken into account. The result is empty while no
// window has been set.
std::vector<uint8_t> RenderLikeLastScan(const ScannerEmulator& logged, const FilmFrame& frame,
                                        uint32_t* pixelsPerLine) {
    // The window and units the device holds, not the commands that set them:
    // those leave the log on a long film.
    RenderSettings settings;
    settings.window = logged.Window();
    // Cleared before the early return, so the caller reads 0 and not a stale width when there is
    // no window.
    if (pixelsPerLine) *pixelsPerLine = 0;
    if (!settings.window.defined) return {};
    settings.divisor = logged.Divisor();
    settings.negativeFilm = logged.Config().negativeFilm;
    RenderedFrame rendered = RenderFrame(frame, settings);
    if (pixelsPerLine) *pixelsPerLine = rendered.pixelsPerLine;
    std::vector<uint8_t> page = std::move(rendered.bits);
    // Cuts the page to the configured short-frame length, as StartFrame limits what a read can
    // deliver.
    if (const uint32_t shortFrame = logged.Config().shortFrameBytes; shortFrame && page.size() > shortFrame)
        page.resize(shortFrame);
    return page;
}

}  // namespace qfemu
