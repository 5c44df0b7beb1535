// What the scan-road program and the scan-road benchmark both set up: the
// environment and registry of the staged installation, the emulated film,
// and a scan through the driver's exports alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace scanroad {

// The resolutions the scanner takes, in dots per inch: the driver's
// enumeration of them, which the road offers too.
inline constexpr uint32_t kScannerResolutions[] = {200, 300, 400};
// Those resolutions as a list, joined by `join`, the last by `lastJoin`:
// "200, 300 or 400", "200|300|400".
std::string ResolutionsText(const char* join, const char* lastJoin);

// Seconds on the monotonic clock.
double Now();

// Points the process at the stage and the emulated QF90 (where the
// environment names neither) and always at a fresh registry folder
// <name>_XXXXXX in $TMPDIR (else /tmp) that ownRegistry receives; then
// builds the ASPI layer from that environment. False, said on the error
// output, when the folder cannot be made.
bool UseStage(const std::filesystem::path& stage, const char* name, std::string* ownRegistry);

// Removes the registry folder UseStage made, if it made one.
void RemoveOwnRegistry(const std::string& ownRegistry);

// The machine values the installer writes for the installation folder, for
// the model of the emulated scanner.
bool WriteInstallation(const std::string& install);

// A letter page at 200 dpi with text-like stripes and a block that moves with the index.
qfemu::FilmFrame Frame(uint32_t index);
// Puts a film of `frames` frames at its first in the emulated scanner: the
// first images of the folder QF_FILM_DIR names (fewer when it holds fewer),
// else frames of these pages, each drawn as the scanner comes to it, so a
// long film costs no more memory than a short one.
void LoadFilm(uint32_t frames);

// What a check needs of a page: its width in pixels, the count and width of
// its rows and a hash of them, so a page is reduced to it as it arrives.
struct PageDigest {
    uint32_t width = 0;
    uint32_t rows = 0;
    uint32_t rowBytes = 0;
    uint64_t hash = 0;
    bool operator==(const PageDigest&) const = default;
};
// Adds one row to the hash.
uint64_t HashRow(uint64_t hash, const uint8_t* row, uint32_t bytes);

// The film scanned black and white through the driver's exports alone; a
// setting the driver refuses (a resolution it does not take) ends it before
// the scan.
struct DriverScan {
    bool scanned = false;           // every frame arrived, then the film ended
    std::string failure;            // else why not: the driver's own message when it gave one
    std::vector<double> pageTimes;  // when each page ended
    std::vector<PageDigest> pages;  // each page that ended
    uint64_t bytes = 0;
    // From just before the scan starts until it stops; the time the pages'
    // hashes took and the emulated scanner's drawing of its film (see
    // ScannerEmulator::FilmSeconds) are left out of it and of pageTimes.
    double seconds = 0;
};
DriverScan ScanDriverAlone(const std::filesystem::path& install, uint32_t frames, uint32_t dpi);

}  // namespace scanroad
