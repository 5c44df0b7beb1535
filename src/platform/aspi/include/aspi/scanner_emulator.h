// The emulated QF70/QF90 film scanner: a SCSI target inside the ASPI layer.
//
// It answers the scanner's command set from the device side (inquiry and
// the vendor page, unit ready, reserve/release, mode select/sense, set/get
// window, scan, read of image data / image size / page status, object
// position, the vendor status, mode page, stop and clip-window commands,
// send diagnostic, request sense) and checks what it receives. A film
// carrier holds frames, each a page image, rendered 1 bit per pixel for the
// window the initiator set.
//
// Configuration: QF_SCANNER="emulated:qf90[trn][,option...]" (see
// ParseScannerSetting), QF_FILM_DIR (PBM/PGM/TIFF frames instead of the
// built-in pages), QF_SCANNER_FAULTS (see ParseFaultList) and
// QF_SCANNER_TIMING=real|fast. Without QF_SCANNER the emulated QF90 stands in
// when no SCSI generic device is present; QF_SCANNER=sg (or none) leaves it
// out. A setting that is not understood leaves no emulated scanner on the
// bus, and the error output names the setting and the part not understood.
// The layer reads these settings again when ASPI is next asked for its
// adapters after one of them changed. Tests configure the device in-process
// through QfAspiUseEmulator and the methods below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qf_export.h"

namespace qfemu {

enum class ScannerModel { QF70, QF90 };

// One page image of the film: grey levels, 0 black to 255 white.
struct FilmFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 200;
    std::vector<uint8_t> grey;
};

// A fault applied to commands the device receives.
struct CommandFault {
    enum class Kind {
        Sense,                // CHECK CONDITION with the sense below
        Busy,                 // BUSY status
        ReservationConflict,  // RESERVATION CONFLICT status
        Hang,                 // the command never completes (until aborted)
        TornRead,             // a READ delivers `tornBytes`, then fails with the sense below
        Stall,                // the device's thread is held up `stallMs` of real time, then answers
                              // as usual: what a busy machine does to it, not a delay on purpose
        FlippedByte,          // a READ delivers its data with byte `flipByte` of it turned over
        NarrowWindow,         // SET WINDOW is answered GOOD, but the device keeps the window
                              // `narrowUnits` narrower than it was given
    };
    Kind kind = Kind::Sense;
    int opcode = -1;  // -1: any command
    int skip = 0;     // matching commands let through before the fault applies
    int count = 1;    // times it applies; -1 for every matching command
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint32_t tornBytes = 0;
    uint32_t stallMs = 0;
    uint32_t flipByte = 0;
    uint32_t narrowUnits = 0;
};

struct ScannerConfig {
    ScannerModel model = ScannerModel::QF90;
    bool trn = false;                 // the "TRN" controller variant
    std::string vendor = "ORVANE";
    std::string revision = "1.18";
    uint16_t deviceInfo = 400;        // vendor inquiry page, bytes 5-6
    uint8_t hostAdapter = 0;          // ASPI adapter index of the emulated bus
    uint8_t target = 1;
    uint8_t lun = 0;
    std::string filmDir;              // empty: built-in synthetic pages
    uint32_t builtInFrames = 4;
    bool negativeFilm = true;         // film polarity of the carrier
    bool carrierLoaded = true;
    uint32_t warmUpMs = 0;            // not ready for this long after start
    bool realTiming = false;          // film transport and data-rate delays
    uint32_t bytesPerSecond = 0;      // data-rate throttle; 0 none (real timing: 1.5 MB/s)
    uint32_t shortFrameBytes = 0;     // every frame ends after this many bytes; 0 none
    std::vector<CommandFault> faults;
};

// One command as the device received it.
struct LoggedCommand {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
    uint32_t dataInLength = 0;   // bytes the initiator offered for data in
    uint8_t status = 0;          // SCSI status answered (0xFF: never completed)
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

// The window the initiator set, as received.
struct ScanWindow {
    bool defined = false;
    uint16_t xres = 0, yres = 0;
    uint32_t left = 0, top = 0, width = 0, length = 0;  // units of 1/divisor inch
    uint8_t brightness = 0, threshold = 0, contrast = 0, composition = 0, bitsPerPixel = 0;
    uint16_t halftone = 0;
    uint8_t padding = 0;  // byte 37: 80h reverses the image
    uint8_t vendorA = 0, vendorB = 0, vendorC = 0;
};

// Direction of the data phase a command asks for.
enum class DataPhase { None, In, Out };

// One command for the target, and what the target answers.
struct TargetRequest {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLength = 0;
    uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    DataPhase phase = DataPhase::None;  // the initiator's direction
    const std::atomic<bool>* abort = nullptr;
    // Told when the device starts (true) and ends (false) waiting on purpose.
    std::function<void(bool)> pacing;

    // Answers.
    uint8_t status = 0;
    uint32_t transferred = 0;
    bool hang = false;        // never completes
    bool aborted = false;     // gave up on the abort flag
    bool phaseError = false;  // the data phase did not match the initiator's buffer
    uint8_t sense[18] = {};
    uint8_t senseLength = 0;
};

class FilmCarrier;

class QF_EXPORT ScannerEmulator {
public:
    explicit ScannerEmulator(const ScannerConfig& config);
    ~ScannerEmulator();
    ScannerEmulator(const ScannerEmulator&) = delete;
    ScannerEmulator& operator=(const ScannerEmulator&) = delete;

    // Runs one command; thread-safe. Throttled reads sleep without the lock.
    void Execute(TargetRequest& request);

    // Faults and film.
    void AddFault(const CommandFault& fault);
    void ClearFaults();
    void SetCarrierLoaded(bool loaded);
    void SetNotReadyFor(uint32_t milliseconds);
    void SetFrames(std::vector<FilmFrame> frames);
    // A film of count frames that draw(index) draws for the scanner: the
    // first when the film is set, each next one while the scanner reads the
    // frame before it within one scan, any other when the scanner comes to
    // it. The scanner keeps the frame it scans, the one before and the one
    // being drawn, and draws again one asked for again, so a long film costs
    // no more memory than a short one. draw runs on a thread of its own, one
    // call at a time, or on the thread that sends the command, with the
    // device held.
    void SetFilm(uint32_t count, std::function<FilmFrame(uint32_t)> draw);
    // A film of the folder's images, loaded as SetFilm draws, at most `most`
    // of them (the first in name order); the built-in pages when it holds
    // none. The film starts again at its first frame. An image that cannot
    // be loaded (damaged, cut short, too large, not a regular file) is named
    // with its fault once on the error output, and the read that comes to
    // its frame ends the scan with a medium error (3/11h, unrecovered read
    // error), the carrier staying at that frame.
    void SetFilmFolder(const std::string& folder, uint32_t most = UINT32_MAX);
    void SetShortFrameBytes(uint32_t bytes);
    void SetBytesPerSecond(uint32_t bytesPerSecond);
    void SetRevision(const std::string& revision);
    // Resets the device as a bus device reset does: ends a scan, drops the
    // reservation, and reports a unit attention on the next command.
    void Reset();

    // What the device saw and holds.
    std::vector<LoggedCommand> Log() const;
    void ClearLog();
    ScanWindow Window() const;
    uint16_t Divisor() const;
    bool ScanInProgress() const;
    bool Reserved() const;
    uint32_t CarrierPosition() const;  // index of the next frame to scan
    uint32_t FrameCount() const;
    // Seconds of real time the commands spent drawing or loading frames of
    // the film, or waiting for one drawn ahead: what a scanner whose film is
    // there never spends, so a measurement can leave it out.
    double FilmSeconds() const;
    // The frame of the film, drawn or loaded afresh (the frames the scanner
    // keeps stay as they are); std::out_of_range past the end, a
    // std::runtime_error naming the file and its fault for an image that
    // cannot be loaded.
    FilmFrame FrameOnFilm(uint32_t index) const;
    const ScannerConfig& Config() const { return config_; }

    // The inquiry data this device answers (36 bytes).
    std::vector<uint8_t> InquiryData() const;

    struct State;  // the device's inner state

private:
    ScannerConfig config_;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

// The bytes a second scanner of the same kind sends for the frame when given
// the units and window this one holds (those of its last scan, however long
// the film was); empty when no window was set. The second scanner has none
// of this one's faults, warm-up or timing. Lets tests compare pages with the
// device's own rendering; the second form also gives the width of its lines.
QF_EXPORT std::vector<uint8_t> RenderLikeLastScan(const ScannerEmulator& logged, const FilmFrame& frame);
QF_EXPORT std::vector<uint8_t> RenderLikeLastScan(const ScannerEmulator& logged, const FilmFrame& frame,
                                                  uint32_t* pixelsPerLine);

// Parses a QF_SCANNER value: "emulated:qf70", "emulated:qf90", "emulated:qf70trn",
// "emulated:qf90trn", followed by comma-separated options:
//   ha=N, target=N, lun=N       0 to 7
//   rev=TEXT                    1 to 4 characters
//   frames=N                    built-in frames on the film, 1 to 1000
//   filmdir=FOLDER              frames from image files instead
//   film=negative|positive, nocarrier, trn
//   warmup=MS                   not ready for 0 to 600000 ms after start
//   rate=BYTES_PER_SECOND       0 to 1073741824 (0: no throttle)
//   shortframe=BYTES            every frame ends after 0 to 1073741824 bytes (0: never)
//   timing=real|fast
//   faults=LIST                 as ParseFaultList
// False when it names no emulated scanner or a part is not understood; *why
// (when given) then names that part and what it takes.
QF_EXPORT bool ParseScannerSetting(const std::string& text, ScannerConfig* config, std::string* why = nullptr);

// Parses a fault list separated by ';':
//   sense=OP:K/ASC/ASCQ         CHECK CONDITION with that sense (hexadecimal)
//   busy=OP, conflict=OP        BUSY or RESERVATION CONFLICT status
//   hang=OP                     the command never completes until aborted
//   torn=BYTES:K/ASC/ASCQ       a READ delivers 0 to 1073741824 bytes, then fails with that sense
//   stall=OP:MS                 the device is held up 1 to 60000 ms of real time, then answers
//   flip=BYTE                   a READ delivers its data with byte 0 to 1073741823 of it turned over
//   narrow=UNITS                SET WINDOW is taken 1 to 65535 units (of the device's) narrower
// each optionally followed by "*N" (1 to 1000000 times, "*-1" always) and
// "@N" (0 to 1000000 matching commands let through first). OP is a
// hexadecimal operation code, 00 to FF, or "any". False on an entry not
// understood, with *why (when given) naming the entry and what it takes;
// nothing is added then.
QF_EXPORT bool ParseFaultList(const std::string& text, std::vector<CommandFault>* faults, std::string* why = nullptr);

}  // namespace qfemu

// Replaces the ASPI layer's adapters with an emulated bus holding this scanner
// (adapters below config.hostAdapter are empty buses) and returns it.
QF_EXPORT std::shared_ptr<qfemu::ScannerEmulator> QfAspiUseEmulator(const qfemu::ScannerConfig& config);
// Rebuilds the adapters from the environment (QF_SCANNER, /dev/sg*).
QF_EXPORT void QfAspiUseEnvironment();
// The emulated scanner of the current adapters, or null.
QF_EXPORT std::shared_ptr<qfemu::ScannerEmulator> QfAspiEmulator();
// Folder searched for SCSI generic devices (default "/dev"); rebuilds the adapters.
QF_EXPORT void QfAspiSetSgDirectory(const std::string& folder);
