/*
 * Prepares a process to run the scanner driver against an emulated scanner, then scans with the
 * driver directly and measures it. UseStage comes first, as it points the environment at the stage
 * and at a fresh registry folder, which WriteInstallation then fills with the product and device
 * keys. ScanDriverAlone loads the driver, puts film into the emulator through LoadFilm, and reads
 * the pages block by block, hashing rows with HashRow. The state they share is the process
 * environment and the emulator that QfAspiEmulator returns. RemoveOwnRegistry deletes the registry
 * folder at the end.
 */
#include "road_setup.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "scsidrv_exports.h"
#include "win32/win32.h"

namespace scanroad {

namespace {

// Creates the key if it is missing, then writes the texts and numbers over values of the same
// name. False means the key could not be opened or created; the results of the single value writes
// are not looked at.
bool WriteKey(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& texts,
              const std::vector<std::pair<std::string, DWORD>>& numbers) {
    const std::string path = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\" + sub;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value counts the closing zero byte, hence the one added to the text's
    // length.
    for (const auto& [name, text] : texts)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD(text.size() + 1));
    for (const auto& [name, number] : numbers) {
        // A REG_DWORD is stored low byte first, so the bytes are laid out by shifts whatever the
        // host's byte order: 0x0102 becomes 02 01 00 00.
        const BYTE bytes[4] = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, bytes, 4);
    }
    RegCloseKey(key);
    return true;
}

// A text on one line: line breaks become spaces.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Gives null for a name the module does not export, so callers check the pointer before use. The
// cast checks nothing: Fn has to match the function's real signature.
template <typename Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

// `lastJoin` goes before the last number and `join` between the earlier ones: with ", " and " or
// ", three values read "a, b or c". Two values use `lastJoin` alone, and a single one uses
// neither.
std::string ResolutionsText(const char* join, const char* lastJoin) {
    std::string text;
    const size_t count = std::size(kScannerResolutions);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? lastJoin : join;
        text += std::to_string(kScannerResolutions[i]);
    }
    return text;
}

// Seconds on the monotonic clock, which setting the system time does not move. The start point is
// arbitrary, so only differences between two calls mean anything.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool UseStage(const std::filesystem::path& stage, const char* name, std::string* ownRegistry) {
    // The last argument 0 keeps a value the environment already has, so a caller can choose
    // another Windows folder or scanner from outside. Both variables stay set even when the
    // registry folder cannot be made.
    setenv("QF_WINDOWS_DIR", stage.c_str(), 0);
    setenv("QF_SCANNER", "emulated:qf90", 0);
    // The values it writes point at the stage: they go into a registry of
    // its own, never into one the environment names (the user's own, or an
    // installation's), made where temporary folders go.
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && *temporary ? temporary : "/tmp";
    std::string folder = base + "/" + name + "_XXXXXX";
    // mkdtemp replaces the six X's in place, so from here `folder` holds the real name. On failure
    // `ownRegistry` keeps what it held.
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "%s: cannot make a registry folder in %s: %s\n", name, base.c_str(),
                     std::strerror(errno));
        return false;
    }
    // The old value is reported before the setenv below replaces it, as the pointer from getenv
    // may not outlive that call.
    if (const char* named = std::getenv("QF_REGISTRY_DIR"); named && *named)
        std::fprintf(stderr, "%s: uses a registry of its own in %s; %s is left as it is\n", name, folder.c_str(),
                     named);
    *ownRegistry = folder;
    setenv("QF_REGISTRY_DIR", folder.c_str(), 1);
    // Has to follow the setenv calls, so that the values they set are the ones picked up.
    QfAspiUseEnvironment();
    return true;
}

// An empty name, as when no folder was made, removes nothing. Errors are dropped, so a folder that
// cannot be removed stays without a message.
void RemoveOwnRegistry(const std::string& ownRegistry) {
    if (ownRegistry.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(ownRegistry, ignored);
}

bool WriteInstallation(const std::string& install) {
    // The product the installer was told of is the model that answers.
    const auto emulator = QfAspiEmulator();
    // Without an emulator both tests are false and the product is written as plain QF90.
    const bool qf70 = emulator && emulator->Config().model == qfemu::ScannerModel::QF70;
    const bool trn = emulator && emulator->Config().trn;
    const std::string productId = std::string(qf70 ? "QF70" : "QF90") + (trn ? "TRN" : "");
    // The second key is written only if the first could be created. Both end in OrvaneLumivueQF,
    // the name ScanDriverAlone hands to StartDriver.
    return WriteKey("Lumivue QF\\OrvaneLumivueQF",
                    {{"InstallDirectory", install},
                     {"VersionInfo", "1.00 Jan,2000"},
                     {"Manufacturer", "Orvane Incorporation"},
                     {"ProductFamily", "TWAIN Scanners"},
                     {"ProductName", "Orvane QF-70/90"},
                     {"DeviceName", "OrvaneLumivueQF"}},
                    {{"LangID", 0}}) &&
           WriteKey("Lumivue QF Devices\\OrvaneLumivueQF",
                    {{"ProductId", productId},
                     {"DeviceDriver", "scsidrv.dll"},
                     {"DriverUI", "devpanel.dll"},
                     {"TabNames", "QF-70/90"},
                     {"DataSourcePath", install + "/scands.ds"}},
                    {{"SCSI Id", 1}, {"LUN Number", 0}, {"Host Adapter", 0}});
}

// Draws page `index` from the index alone, so the same page can be drawn again for comparison. The
// stripes shift with the index over 35 positions and the block over 10, so the pattern comes round
// again after 70 pages.
qfemu::FilmFrame Frame(uint32_t index) {
    constexpr uint8_t kInk = 30, kPaper = 255;
    qfemu::FilmFrame f;
    f.width = 1700;
    f.height = 2200;
    f.grey.resize(size_t(f.width) * f.height);
    // The slanted stripes: a pixel is ink where (x + 3y + 17 index) / 5 % 7 is 0,
    // which repeats every 35 pixels, so each line is a piece of one long line.
    constexpr uint32_t kPeriod = 35;
    // One period longer than a line, because a copy may start up to 34 pixels in and still needs a
    // full width behind it.
    std::vector<uint8_t> stripes(f.width + kPeriod);
    for (uint32_t j = 0; j < stripes.size(); ++j) stripes[j] = (j % kPeriod) / 5 == 0 ? kInk : kPaper;
    // The left edge runs from 100 to 1180, so the block's last pixel, 299 further on, stays inside
    // the 1700 of the line.
    const uint32_t blockLeft = 100 + 120 * (index % 10);
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* line = &f.grey[size_t(y) * f.width];
        if ((y / 24) % 3 == 0) {
            std::memset(line, kInk, f.width);
            continue;
        }
        std::memcpy(line, &stripes[(3 * y + 17 * index) % kPeriod], f.width);
        // The block that moves with the index, its edges left out.
        if (y > 300 && y < 700) std::memset(line + blockLeft + 1, kInk, 400 - 100 - 1);
    }
    return f;
}

// Needs an emulator to exist, as neither branch checks for one. A folder named in QF_FILM_DIR
// takes the place of the drawn frames.
void LoadFilm(uint32_t frames) {
    const char* folder = std::getenv("QF_FILM_DIR");
    if (folder && *folder)
        QfAspiEmulator()->SetFilmFolder(folder, frames);
    else
        QfAspiEmulator()->SetFilm(frames, Frame);
}

// Continues from `hash`, so passing each row's result into the next makes a page's hash depend on
// the order of its rows. Words are read in the host's byte order, so hashes compare only between
// machines that share it.
uint64_t HashRow(uint64_t hash, const uint8_t* row, uint32_t bytes) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    for (uint32_t at = 0; at < bytes; at += 8) {
        uint64_t word = 0;
        // The last word may be short: a row of 213 bytes gives 26 full words and 5 bytes, with the
        // other 3 left zero. Copying also avoids a misaligned read.
        std::memcpy(&word, row + at, std::min<uint32_t>(8, bytes - at));
        hash = (std::rotl(hash, 29) ^ word) * kMultiplier;
    }
    return (hash ^ (hash >> 31)) * kMultiplier;
}

DriverScan ScanDriverAlone(const std::filesystem::path& install, uint32_t frames, uint32_t dpi) {
    DriverScan run;
    const std::string path = (install / "scsidrv.so").string();
    // The count is taken before loading, so that the reason given below covers this load and not
    // earlier failures.
    const uint64_t loadFailures = QfModuleLoadFailures();
    HMODULE driver = LoadLibraryA(path.c_str());
    if (!driver) {
        const std::string why = QfModuleLoadFailuresSince(loadFailures);
        run.failure = path + " did not load" + (why.empty() ? "" : ": " + OneLine(why));
        return run;
    }
    auto startDriver = Bind<StartDriverFn>(driver, "StartDriver");
    auto stopDriver = Bind<StopDriverFn>(driver, "StopDriver");
    auto open = Bind<OpenFn>(driver, "Open");
    auto close = Bind<CloseFn>(driver, "Close");
    auto setCapability = Bind<SetCapabilityFn>(driver, "SetCapability");
    auto startScan = Bind<StartScanFn>(driver, "StartScan");
    auto stopScan = Bind<StopScanFn>(driver, "StopScan");
    auto getDataImage = Bind<GetDataImageFn>(driver, "GetDataImage");
    auto getLastErrorInfo = Bind<GetLastErrorInfoFn>(driver, "GetLastErrorInfo");
    auto getScanInfo = Bind<GetScanInfoFn>(driver, "GetScanInfo");
    if (!startDriver || !stopDriver || !open || !close || !setCapability || !startScan || !stopScan || !getDataImage ||
        !getLastErrorInfo || !getScanInfo) {
        run.failure = path + " lacks a function the driver exports";
        FreeLibrary(driver);
        return run;
    }
    // The driver's own message for what failed, and its code.
    const auto driverSays = [&](const std::string& what) {
        DrvErrorInfo info{};
        info.size = sizeof info;
        getLastErrorInfo(&info);
        info.message[sizeof info.message - 1] = '\0';
        run.failure = what + ": " + OneLine(info.message) + " (driver error " + std::to_string(-info.code) + ")";
    };
    LoadFilm(frames);
    char key[] = "OrvaneLumivueQF";
    startDriver(key, nullptr);
    // A setting the driver refuses ends the pass at once: the scan would
    // run on the driver's own value and its pages would not be the frames'.
    const uint32_t frame[4] = {0, 0, dpi * 17 / 2, dpi * 11};
    const struct {
        uint32_t id;
        uintptr_t value;
        std::string what;
    } settings[] = {
        {0x1118, dpi, "a horizontal resolution of " + std::to_string(dpi) + " dpi"},
        {0x1119, dpi, "a vertical resolution of " + std::to_string(dpi) + " dpi"},
        {0x807A, 3, "scanning until the film ends"},
        {0x8080, reinterpret_cast<uintptr_t>(frame), "a letter-size frame"},
    };
    const auto refused = [&] {
        for (const auto& setting : settings)
            if (const int result = setCapability(setting.id, setting.value); result != 0) {
                run.failure = "the driver refused " + setting.what + " (driver error " + std::to_string(result) + ")";
                return true;
            }
        return false;
    };
    if (open() != 0) {
        driverSays("the driver did not open");
    } else if (refused()) {
        close();
    } else {
        std::vector<char> buffer(0x200000);
        // Each page is hashed row by row as it arrives; a row a read leaves
        // unfinished waits in `row`. A page that ends inside a row is checked
        // as the road delivers it: that row goes, unless it is the page's
        // only one, which is completed with white.
        DrvScanInfo info{};
        std::vector<uint8_t> row;
        PageDigest page;
        double hashing = 0;
        // A read need not end at a row's edge. With rows of 213 bytes, a read of 500 hashes two
        // rows straight from the buffer and keeps 74 bytes; the next read first takes 139 to
        // complete that row. `rowBytes` must not be zero, or the loop would take nothing and never
        // end.
        const auto digest = [&](const uint8_t* data, uint32_t size, bool pageEnds) {
            const double from = Now();
            while (size > 0) {
                const uint32_t take = std::min<uint32_t>(size, page.rowBytes - uint32_t(row.size()));
                if (row.empty() && take == page.rowBytes) {
                    page.hash = HashRow(page.hash, data, take);
                    ++page.rows;
                } else {
                    row.insert(row.end(), data, data + take);
                    if (row.size() == page.rowBytes) {
                        page.hash = HashRow(page.hash, row.data(), page.rowBytes);
                        ++page.rows;
                        row.clear();
                    }
                }
                data += take;
                size -= take;
            }
            if (pageEnds) {
                if (!row.empty() && page.rows == 0) {
                    row.resize(page.rowBytes, 0xFF);
                    page.hash = HashRow(page.hash, row.data(), page.rowBytes);
                    ++page.rows;
                }
                row.clear();
                run.pages.push_back(page);
                page = PageDigest{info.width, 0, info.bytesPerLine, 0};
            }
            hashing += Now() - from;
        };
        // The time the emulated scanner spends drawing its film is left out.
        const auto emulator = QfAspiEmulator();
        const double filmBefore = emulator->FilmSeconds();
        // Hashing and film drawing happen between the driver's calls or inside them, so their
        // seconds are subtracted from the elapsed time: 2.0 s with 0.3 s of hashing and 0.5 s of
        // drawing counts as 1.2 s.
        const auto leftOut = [&] { return hashing + emulator->FilmSeconds() - filmBefore; };
        const double start = Now();
        if (startScan() != 0) {
            driverSays("the scan did not start");
        } else if (getScanInfo(&info) != 0 || info.bytesPerLine == 0) {
            driverSays("the scan has no page size");
            stopScan();
        } else {
            page = PageDigest{info.width, 0, info.bytesPerLine, 0};
            while (true) {
                uint32_t got = 0;
                const int result = getDataImage(buffer.data(), int(buffer.size()), &got);
                run.bytes += got;
                // Bytes can come along with the end-of-page result, so they are digested before
                // the result is acted on.
                digest(reinterpret_cast<const uint8_t*>(buffer.data()), got, result == DRV_ERR_END_OF_PAGE);
                if (result == DRV_ERR_END_OF_PAGE) {
                    // A reading of the clock with the left-out time taken off, not a duration: the
                    // difference between two entries is the net time of the pages between them.
                    run.pageTimes.push_back(Now() - leftOut());
                    continue;
                }
                if (result == DRV_OK) continue;
                // No more film is the end of the scan; anything else is a failure.
                if (result != DRV_ERR_NO_PAPER) {
                    driverSays("page " + std::to_string(run.pageTimes.size() + 1) + " failed");
                } else if (run.pageTimes.size() != frames) {
                    run.failure = "the film ended after " + std::to_string(run.pageTimes.size()) + " of " +
                                  std::to_string(frames) + " pages";
                }
                break;
            }
            stopScan();
            run.scanned = run.failure.empty();
        }
        run.seconds = Now() - start - leftOut();
        close();
    }
    // Reached whether the open, a setting or the scan failed, or all went well, so a started
    // driver is stopped before its library is released.
    stopDriver();
    FreeLibrary(driver);
    return run;
}

}  // namespace scanroad
