// The scan road end to end: a small TWAIN application on tw_Interface scans
// the emulated film, without throttling, through the source manager, the
// data source, the protocol manager, image operations, the bridge, the
// driver and ASPI. It first scans the same film through the driver's exports
// alone, so the time the layers above the driver add shows (the time the
// emulated scanner spends drawing its film is left out of both; a pass that
// fails there names the driver's message, gives no figure, and the program
// ends with status 1), and it checks every page of both passes against the
// emulator's frame.
//
//   scanroad [--frames N] [--dpi 200|300|400] [--out DIR] [--no-driver] [--page-delay MS]
//     defaults: 6 frames, 200 dpi; a resolution the scanner does not take is
//     refused before the scan, naming those it takes (kScannerResolutions);
//     --out writes each page as DIR/page-NNN.bmp
//     (a page that cannot be written whole is named with the reason, leaves
//     no file behind, and the program ends with status 1; the folder is
//     named as holding the pages only when every page went there);
//     --page-delay makes the application slow: it sleeps MS after each page
//
// With QF_FILM_DIR set the film is that folder's images (N of them) instead
// of the drawn frames, in both passes; each page of either pass is compared
// with its frame, and one that differs (in its size or its pixels) is named
// and the program ends with status 1.
//
// It writes the installation's values into a registry of its own, removed
// when it ends (QF_REGISTRY_DIR names none it writes); without QF_SCANNER it
// uses the emulated QF90.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "road_setup.h"
#include "tw_interface.h"
#include "win32/win32.h"

namespace {

using scanroad::Now;

std::filesystem::path StageDir() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The program lives in the stage's utility folder; the benchmark elsewhere.
    if (!ec && self.parent_path().filename() == "utility") return self.parent_path().parent_path();
    return QF_STAGE_DIR;
}

using scanroad::HashRow;
using scanroad::PageDigest;

// The page a second scanner of the same kind sends for the frame of the
// film, with the units and window the emulated scanner holds from the last
// scan: they stay there however long the film, unlike the commands that set
// them. The frame is drawn or loaded again here, once the pass has run, so
// the check costs memory for one frame at a time and no time of the pass's.
// A frame the scanner ends before its first whole row is one row: its bytes,
// then white (pixel value 1).
PageDigest ScannerPage(uint32_t index) {
    const auto emulator = QfAspiEmulator();
    if (index >= emulator->FrameCount()) return {};
    PageDigest digest;
    std::vector<uint8_t> page = qfemu::RenderLikeLastScan(*emulator, emulator->FrameOnFilm(index), &digest.width);
    digest.rowBytes = (digest.width + 7) / 8;
    if (!page.empty() && page.size() < digest.rowBytes) page.resize(digest.rowBytes, 0xFF);
    for (uint32_t at = 0; digest.rowBytes && at + digest.rowBytes <= page.size(); at += digest.rowBytes, ++digest.rows)
        digest.hash = HashRow(digest.hash, page.data() + at, digest.rowBytes);
    return digest;
}

// Checks each page against its frame; each that differs is named on the
// error output. The count of those that differ.
uint32_t CheckPages(const std::vector<PageDigest>& pages, const char* pass) {
    uint32_t mismatches = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PageDigest& page = pages[i];
        const PageDigest frame = ScannerPage(uint32_t(i));
        if (page == frame && page.rows != 0) continue;
        ++mismatches;
        if (page.rows == 0) {
            std::fprintf(stderr, "scanroad: %s, page %zu: no black-and-white rows\n", pass, i + 1);
        } else if (page.width != frame.width || page.rows != frame.rows) {
            std::fprintf(stderr, "scanroad: %s, page %zu: %u by %u pixels, its frame %u by %u\n", pass, i + 1,
                         page.width, page.rows, frame.width, frame.rows);
        } else {
            std::fprintf(stderr, "scanroad: %s, page %zu: differs from its frame\n", pass, i + 1);
        }
    }
    return mismatches;
}

struct Road {
    tw_Interface* client = nullptr;
    std::filesystem::path out;
    uint32_t pages = 0;
    uint32_t mismatches = 0;
    uint32_t unreadable = 0;
    uint32_t failedTransfers = 0;
    uint32_t unwritten = 0;  // pages --out could not write
    uint64_t bytes = 0;
    int ended = -1;
    bool closed = false;
    std::vector<PageDigest> received;
};
Road road;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes the page under a new name beside the file and renames it into
// place once every byte is on the disk, so a full disk leaves no cut page
// behind. "" when written, else the system's reason.
std::string WriteBmp(const std::filesystem::path& file, const uint8_t* dib, size_t size) {
    uint32_t header = 0, colours = 0;
    std::memcpy(&header, dib, 4);
    std::memcpy(&colours, dib + 32, 4);
    const uint16_t bits = uint16_t(dib[14] | dib[15] << 8);
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    const uint32_t offset = 14 + header + 4 * colours;
    const uint32_t total = uint32_t(14 + size);
    uint8_t fileHeader[14] = {'B', 'M'};
    std::memcpy(fileHeader + 2, &total, 4);
    std::memcpy(fileHeader + 10, &offset, 4);
    std::string hidden = file.filename().string();
    hidden.insert(hidden.begin(), '.');
    hidden.append(".XXXXXX");
    std::string temporary = (file.parent_path() / hidden).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    bool ok = WriteAll(fd, fileHeader, sizeof fileHeader) && WriteAll(fd, dib, size) && ::fchmod(fd, 0644) == 0 &&
              ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return {};
    ::unlink(temporary.c_str());
    return std::strerror(error);
}

// The rows of a packed 1-bit DIB, top first, without padding; no rows for other depths.
PageDigest PageOfDib(const uint8_t* dib) {
    int32_t width = 0, height = 0;
    uint32_t header = 0, colours = 0;
    std::memcpy(&header, dib, 4);
    std::memcpy(&width, dib + 4, 4);
    std::memcpy(&height, dib + 8, 4);
    std::memcpy(&colours, dib + 32, 4);
    if (dib[14] != 1 || width <= 0 || height <= 0) return {};
    const uint32_t stride = ((uint32_t(width) + 31) / 32) * 4;
    const uint8_t* bits = dib + header + 4 * (colours ? colours : 2);
    PageDigest digest{uint32_t(width), uint32_t(height), (uint32_t(width) + 7) / 8, 0};
    for (int32_t y = height - 1; y >= 0; --y) digest.hash = HashRow(digest.hash, bits + size_t(y) * stride, digest.rowBytes);
    return digest;
}

// An application slower than the scanner, for the memory figures: --page-delay.
uint32_t pageDelayMs = 0;

int Callback(uint32_t kind, int value) {
    if (kind == tw_BatchEnded) road.ended = value;
    if (kind == tw_SourceClosed) road.closed = true;
    if (kind != tw_ImageTransferred) return 0;
    if (value != 1) {
        ++road.failedTransfers;
        std::fprintf(stderr, "scanroad: the road, page %u: the transfer failed\n", road.pages + 1);
        return 0;
    }
    HGLOBAL image = static_cast<HGLOBAL>(road.client->GetScanImage());
    const auto* dib = image ? static_cast<const uint8_t*>(GlobalLock(image)) : nullptr;
    if (dib) {
        const size_t size = GlobalSize(image);
        road.bytes += size;
        road.received.push_back(PageOfDib(dib));
        if (!road.out.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%03u.bmp", road.pages + 1);
            if (const std::string why = WriteBmp(road.out / name, dib, size); !why.empty()) {
                std::fprintf(stderr, "scanroad: cannot write page %u to %s: %s\n", road.pages + 1,
                             (road.out / name).c_str(), why.c_str());
                ++road.unwritten;
            }
        }
        GlobalUnlock(image);
    } else {
        ++road.unreadable;
    }
    road.client->FreeScanImage();
    ++road.pages;
    if (pageDelayMs) Sleep(pageDelayMs);
    return 1;
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each message the user would see goes to the error output, one line, and
// is answered as a headless box answers it.
int Shown(HWND, const char* text, const char*, UINT type, void*) {
    std::string line = text ? text : "";
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "scanroad: message: %s\n", line.c_str());
    return QfDefaultMessageBoxAnswer(type);
}

// A decimal count from the command line, checked against its range before
// it is narrowed; false for anything else (signs, other characters, overflow).
bool ParseCount(const char* text, uint32_t lowest, uint32_t highest, uint32_t* out) {
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: scanroad [--frames N] [--dpi %s] [--out DIR] [--no-driver] [--page-delay MS]\n",
                 scanroad::ResolutionsText("|", "|").c_str());
    return 2;
}

bool ScannerTakes(uint32_t dpi) {
    const auto& taken = scanroad::kScannerResolutions;
    return std::find(std::begin(taken), std::end(taken), dpi) != std::end(taken);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t frames = 6, dpi = 200;
    bool driverPass = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            if (!ParseCount(argv[++i], 1, 1000, &frames)) return Usage();
        } else if (arg == "--dpi" && i + 1 < argc) {
            if (!ParseCount(argv[++i], 0, UINT32_MAX, &dpi)) return Usage();
            // Refused here, before any scan, rather than scanned at another resolution.
            if (!ScannerTakes(dpi)) {
                std::fprintf(stderr, "scanroad: the scanner takes %s dpi, not %u\n",
                             scanroad::ResolutionsText(", ", " or ").c_str(), dpi);
                return 2;
            }
        } else if (arg == "--out" && i + 1 < argc) {
            road.out = argv[++i];
        } else if (arg == "--no-driver") {
            driverPass = false;
        } else if (arg == "--page-delay" && i + 1 < argc) {
            if (!ParseCount(argv[++i], 0, 60000, &pageDelayMs)) return Usage();
        } else {
            return Usage();
        }
    }
    // A page larger than the file size limit is a page not written, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!road.out.empty()) {
        std::error_code ec;
        road.out = std::filesystem::absolute(road.out, ec);
        if (!ec) std::filesystem::create_directories(road.out, ec);
        if (ec) {
            std::fprintf(stderr, "scanroad: cannot create %s: %s\n", road.out.c_str(), ec.message().c_str());
            return 1;
        }
    }

    const std::filesystem::path stage = StageDir();
    const std::filesystem::path install = stage / QF_INSTALL_SUBDIR;
    std::string registry;
    if (!scanroad::UseStage(stage, "scanroad", &registry)) return 1;
    if (!QfAspiEmulator()) {
        std::fprintf(stderr, "scanroad: no emulated scanner is on the bus to scan with\n");
        scanroad::RemoveOwnRegistry(registry);
        return 1;
    }
    if (!scanroad::WriteInstallation(install.string())) {
        std::fprintf(stderr, "scanroad: cannot write the registry\n");
        scanroad::RemoveOwnRegistry(registry);
        return 1;
    }
    QfSetMessageBoxHandler(&Shown, nullptr);

    scanroad::DriverScan driver;
    uint32_t driverMismatches = 0;
    int failure = 0;
    if (driverPass) {
        driver = scanroad::ScanDriverAlone(install, frames, dpi);
        // A pass that failed gives no figure; the road still runs, and the run fails.
        if (!driver.scanned) {
            std::fprintf(stderr, "scanroad: the driver alone failed: %s\n", driver.failure.c_str());
            failure = 1;
        }
        // Checked while the scanner holds the driver's window.
        driverMismatches = CheckPages(driver.pages, "the driver alone");
        if (driverMismatches) failure = 1;
    }

    // The whole road, on the film from its first frame.
    scanroad::LoadFilm(frames);
    QfAspiEmulator()->ClearLog();
    HWND window = QfCreateHeadlessWindow(&Proc, nullptr);
    tw_Interface client;
    road.client = &client;
    bool roadRan = false;
    double seconds = 0, filmSeconds = 0;
    const uint64_t loadFailures = QfModuleLoadFailures();
    if (const int opened = client.Open(); opened != 0) {
        std::string why = QfModuleLoadFailuresSince(loadFailures);
        for (char& c : why)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "scanroad: the source manager did not load (%#x)%s%s\n", unsigned(opened),
                     why.empty() ? "" : ": ", why.c_str());
    } else {
        __ScanSetInterface settings{};
        settings.xResolution = settings.yResolution = float(dpi);
        settings.transferCount = -1;
        settings.pageSize = 1;  // letter
        const double filmBefore = QfAspiEmulator()->FilmSeconds();
        const double start = Now();
        if (const int started = client.StartScan(window, &Callback, &settings); started != 0) {
            std::fprintf(stderr, "scanroad: the scan did not start (%#x)\n", unsigned(started));
        } else {
            roadRan = true;
            while (road.ended < 0 && !road.closed && Now() - start < 600) {
                MSG msg{};
                if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    Sleep(1);
                    continue;
                }
                if (!client.HandleMessage(nullptr, &msg)) DispatchMessageA(&msg);
            }
        }
        // The emulated scanner's drawing of its film is no part of the road.
        filmSeconds = QfAspiEmulator()->FilmSeconds() - filmBefore;
        seconds = Now() - start - filmSeconds;
        client.Close();
    }
    DestroyWindow(window);

    if (!roadRan) {
        failure = 1;
    } else {
        road.mismatches = CheckPages(road.received, "the road");
        const double mb = double(road.bytes) / (1024.0 * 1024.0);
        const bool qf70 = QfAspiEmulator()->Config().model == qfemu::ScannerModel::QF70;
        std::printf("scan road: %s emulated, %u dpi, %u of %u pages, %.1f MB in %.3f s "
                    "(the emulated film's drawing, %.3f s, left out)\n",
                    qf70 ? "QF70" : "QF90", dpi, road.pages, frames, mb, seconds, filmSeconds);
        if (seconds > 0) {
            std::printf("  pages per second            %10.2f\n", road.pages / seconds);
            std::printf("  megabytes per second        %10.2f\n", mb / seconds);
        }
        const uint32_t driverPages = uint32_t(driver.pageTimes.size());
        if (driver.scanned && road.pages) {
            const double driverPage = driver.seconds / driverPages, roadPage = seconds / road.pages;
            std::printf("  driver alone, ms per page   %10.2f (%u pages, %.2f MB/s; the emulated film's drawing and "
                        "the pages' hashing left out)\n",
                        driverPage * 1000, driverPages, double(driver.bytes) / (1024.0 * 1024.0) / driver.seconds);
            std::printf("  whole road, ms per page     %10.2f\n", roadPage * 1000);
            std::printf("  added above the driver      %10.2f ms per page (manager, source, protocol manager, "
                        "image operations, bridge, client)\n",
                        (roadPage - driverPage) * 1000);
        }
        std::printf("  pages matching the frame    %10u of %u\n", road.pages - road.mismatches, road.pages);
        if (driverPass)
            std::printf("  driver alone, pages matching%10u of %zu\n", uint32_t(driver.pages.size()) - driverMismatches,
                        driver.pages.size());
        if (!road.out.empty() && road.pages && !road.unwritten) std::printf("  pages written to %s\n", road.out.c_str());
        if (road.unwritten) {
            std::fprintf(stderr, "scanroad: %u of %u pages could not be written to %s\n", road.unwritten, road.pages,
                         road.out.c_str());
            failure = 1;
        }
        if (road.ended != 1 || road.pages != frames || road.mismatches || road.unreadable || road.failedTransfers) {
            std::fprintf(stderr, "scanroad: the road did not deliver every frame intact (end %d, failed %u)\n",
                         road.ended, road.failedTransfers);
            failure = 1;
        }
    }
    QfSetMessageBoxHandler(nullptr, nullptr);
    scanroad::RemoveOwnRegistry(registry);
    return failure;
}
