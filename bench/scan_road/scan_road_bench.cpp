// The scan road's cost per page: the emulated film scanned through the
// driver's exports alone, then through the whole road (source manager, data
// source, protocol manager, image operations, bridge, driver, ASPI) by a
// small TWAIN application taking native transfers, at 200, 300 and 400 dpi
// in one run. Each figure is the time from the first page to the last
// divided by the pages between them, so opening the source and starting the
// scan do not count. Prints figures; never fails on time.
//
// Each resolution runs both several times, interleaved, and shows the best
// and the median run, so a busy machine shows as the gap between the two.
//
// Then the peak memory of a batch on a short and on a long film (10 and 300
// frames): of the scanroad program (the driver alone, then the road), the
// same with an application slower than the scanner (50 ms over each page),
// and of the utility's batch (its main dialog on the offscreen platform
// scanning the emulated QF90TRN's film, scan_road_utility_batch). Each runs
// as a child; the figure is the program's own peak resident size (its VmHWM
// as it ends, see child_peak.h), checked first against a child that holds
// nothing and one that holds 100 MB beside this process holding 200 MB. A
// batch costs memory flat in the film's length when the two are close. The
// utility's peak ranges widely between runs of the same film, so it runs
// seven times on each film, and its figures are the median with the lowest
// and highest: the long film's peak is higher, beyond chance, only when
// every long run is above every short one.
//
// The emulated scanner renders every page it sends from its film's frame for
// the window set, and that rendering is part of both figures; the time its
// commands spend drawing the film's frames themselves (or waiting for one
// drawn ahead), which a scanner whose film is there never spends, is left
// out of both, as scanroad leaves it out. The road's threads overlap, so its
// time per page hides what a layer costs until that layer is the slowest;
// the CPU time of the whole process per page is counted too, and the
// emulator's drawing of the same frames (the film's frame and the page
// rendered from it for the window the road set) is timed apart, so the CPU
// time the layers above the emulator spend per page, their own cost, shows
// beside the ratio.
//
//   scan_road_bench [--frames N] [--runs R]     (defaults 20 and 3)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_peak.h"
#include "road_setup.h"
#include "run_figures.h"
#include "twain.h"
#include "win32/win32.h"

namespace {

using scanroad::Now;

constexpr uint32_t kResolutions[] = {200, 300, 400};

// When each page arrived; the figure is the mean gap between them.
struct Run {
    std::vector<double> pageTimes;
    std::vector<double> cpuTimes;  // the process's CPU time as each page arrived
    uint64_t bytes = 0;
    bool ok = false;
    double drawingMs = 0;  // CPU time of the emulator's drawing of one page
    double MsPerPage() const { return PerPage(pageTimes); }
    double CpuMsPerPage() const { return PerPage(cpuTimes); }
    static double PerPage(const std::vector<double>& times) {
        if (times.size() < 2) return 0;
        return (times.back() - times.front()) * 1000 / double(times.size() - 1);
    }
};

// The driver alone through its exports; a run counts when every frame arrived.
Run DriverAlone(const std::filesystem::path& install, uint32_t frames, uint32_t dpi) {
    const scanroad::DriverScan scan = scanroad::ScanDriverAlone(install, frames, dpi);
    Run run;
    run.pageTimes = scan.pageTimes;
    run.bytes = scan.bytes;
    run.ok = scan.scanned && run.pageTimes.size() == frames;
    return run;
}

// A TWAIN application on the suite's source manager.
class Application {
public:
    explicit Application(DSMENTRYPROC dsm) : dsm_(dsm) {
        app_.ProtocolMajor = 1;
        app_.ProtocolMinor = 9;
        app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(app_.ProductName, "scan road bench");
    }

    bool Open(HWND window) {
        parent_ = window;
        if (dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_) != TWRC_SUCCESS) return false;
        managerOpen_ = true;
        TW_UINT16 rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source_);
        while (rc == TWRC_SUCCESS && std::strcmp(source_.ProductName, "Orvane QF-70/90") != 0)
            rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source_);
        if (rc != TWRC_SUCCESS) return false;
        sourceOpen_ = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) == TWRC_SUCCESS;
        return sourceOpen_;
    }

    ~Application() {
        if (sourceOpen_) dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
        if (managerOpen_) dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return dsm_(&app_, &source_, dg, dat, msg, data);
    }

    // The utility's settings: black and white, the page size, the whole film.
    bool Set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
        TW_CAPABILITY capability{cap, TWON_ONEVALUE, std::calloc(1, sizeof(TW_ONEVALUE))};
        auto* one = static_cast<TW_ONEVALUE*>(capability.hContainer);
        one->ItemType = type;
        one->Item = item;
        const bool ok = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability) == TWRC_SUCCESS;
        std::free(capability.hContainer);
        return ok;
    }

private:
    DSMENTRYPROC dsm_;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    TW_HANDLE parent_ = nullptr;
    bool managerOpen_ = false;
    bool sourceOpen_ = false;
};

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU time the emulator spends on one page: drawing the film's frame
// (on its thread ahead of the scan, still this process's CPU time) and
// rendering the page from it for the window it holds.
double DrawingMs(uint32_t frames) {
    double seconds = 0;
    size_t bytes = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const qfemu::FilmFrame frame = scanroad::Frame(i);
        bytes += qfemu::RenderLikeLastScan(*QfAspiEmulator(), frame).size();
        seconds += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    return bytes ? seconds * 1000 / double(frames) : 0;
}

Run WholeRoad(DSMENTRYPROC dsm, uint32_t frames, uint32_t dpi) {
    Run run;
    scanroad::LoadFilm(frames);
    // The time the commands spend on the film's drawing is left out, as the driver-alone pass leaves it out.
    const auto emulator = QfAspiEmulator();
    const double filmBefore = emulator->FilmSeconds();
    HWND window = QfCreateHeadlessWindow(&Proc, nullptr);
    {
        Application app(dsm);
        TW_FIX32 resolution{TW_INT16(dpi), 0};
        TW_UINT32 fix = 0;
        std::memcpy(&fix, &resolution, 4);
        const bool negotiated = app.Open(window) && app.Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE) &&
                                app.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW) && app.Set(ICAP_BITDEPTH, TWTY_UINT16, 1) &&
                                app.Set(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES) &&
                                app.Set(ICAP_XRESOLUTION, TWTY_FIX32, fix) && app.Set(ICAP_YRESOLUTION, TWTY_FIX32, fix) &&
                                app.Set(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 1) &&
                                app.Set(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF);
        TW_USERINTERFACE ui{0, 0, window};
        if (negotiated && app.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS) {
            // The source is in state 6 once it has said MSG_XFERREADY.
            for (TW_UINT16 left = 1; left != 0;) {
                TW_HANDLE image = nullptr;
                if (app.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE || !image) break;
                run.pageTimes.push_back(Now() - (emulator->FilmSeconds() - filmBefore));
                run.cpuTimes.push_back(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID));
                const auto* dib = static_cast<const uint8_t*>(image);
                uint32_t imageBytes = 0;
                std::memcpy(&imageBytes, dib + 20, 4);
                run.bytes += imageBytes;
                std::free(image);
                TW_PENDINGXFERS pending{};
                if (app.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) break;
                left = pending.Count;
            }
            app.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
            run.ok = run.pageTimes.size() == frames;
            run.drawingMs = DrawingMs(frames);
        }
    }
    DestroyWindow(window);
    return run;
}

int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

// Writes every page of the block, so all of it is resident.
void Touch(std::vector<char>& block) {
    for (size_t at = 0; at < block.size(); at += 4096) block[at] = 1;
    // The pages are written for good: no store may be left out.
    asm volatile("" : : "r"(block.data()) : "memory");
}

// The child of the peak measure's check: holds `megabytes` written, then ends.
int HoldMegabytes(uint32_t megabytes) {
    std::vector<char> block(size_t(megabytes) << 20);
    Touch(block);
    return 0;
}

#if defined(QF_SCANROAD) && defined(QF_UTILITY_BATCH)
// The peak measure reads the child's memory, not the parent's: a child that
// holds nothing and one that holds 100 MB, measured while this process holds
// 200 MB. False (and the figures said) when a figure is off.
bool PeakMeasureIsTheChilds() {
    constexpr uint32_t kParent = 200, kChild = 100;
    std::vector<char> parent(size_t(kParent) << 20);
    Touch(parent);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const double idle = childpeak::PeakMegabytes(self, {"--hold-mb", "0"});
    const double holding = childpeak::PeakMegabytes(self, {"--hold-mb", std::to_string(kChild)});
    // The program's own start costs a few megabytes; the parent's 200 must not show.
    const bool right = idle > 0 && idle < 50 && holding >= kChild && holding < kChild + idle + 10;
    std::printf("\npeak measure, beside this process at a peak of %.1f MB (%u MB of it held for the check): "
                "a child holding nothing %.1f MB, a child holding %u MB %.1f MB%s\n",
                double(childpeak::HighWaterKb(getpid())) / 1024.0, kParent, idle, kChild, holding,
                right ? "" : " (wrong: the peaks are left out)");
    return right;
}

// The peaks of one program on the short and the long film, `runs` of each,
// interleaved; empty when a run failed.
struct Peaks {
    std::vector<double> shortFilm, longFilm;
};

Peaks MeasurePeaks(const char* program, std::vector<std::string> (*args)(uint32_t frames), uint32_t shortFrames,
                   uint32_t longFrames, uint32_t runs) {
    Peaks peaks;
    for (uint32_t i = 0; i < runs; ++i) {
        const double peakShort = childpeak::PeakMegabytes(program, args(shortFrames));
        const double peakLong = childpeak::PeakMegabytes(program, args(longFrames));
        if (peakShort < 0 || peakLong < 0) return {};
        peaks.shortFilm.push_back(peakShort);
        peaks.longFilm.push_back(peakLong);
    }
    return peaks;
}

double Highest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// "41.8" for one run, "75.2 (62.0-108.3)" for several: the median, then the lowest and highest.
std::string PeakText(const std::vector<double>& values) {
    char text[64];
    if (values.size() == 1)
        std::snprintf(text, sizeof text, "%.1f", values[0]);
    else
        std::snprintf(text, sizeof text, "%.1f (%.1f-%.1f)", Median(values), Best(values), Highest(values));
    return text;
}

void PrintPeaks() {
    if (!PeakMeasureIsTheChilds()) return;
    constexpr uint32_t kShort = 10, kLong = 300;
    // The utility's peak ranges widely between runs of the same film (its
    // threads' arenas and Qt's caches), so one run of each film cannot tell
    // growth from chance: it runs several times, and the figures are the
    // median and the spread.
    constexpr uint32_t kUtilityRuns = 7;
    std::printf("peak memory of a batch, MB (the program's own peak resident size, VmHWM); for several runs the "
                "median (lowest-highest); the long film's median over the short one's:\n");
    std::printf("  %-34s  %5s  %20s  %20s  %8s\n", "", "runs", "10 frames", "300 frames", "ratio");
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> (*args)(uint32_t frames);
        uint32_t runs;
    } batches[] = {
        {"scanroad (driver alone, then road)", QF_SCANROAD,
         [](uint32_t frames) { return std::vector<std::string>{"--frames", std::to_string(frames)}; }, 1},
        {"scanroad, application 50 ms a page", QF_SCANROAD,
         [](uint32_t frames) {
             return std::vector<std::string>{"--frames", std::to_string(frames), "--page-delay", "50"};
         },
         1},
        {"utility's batch (QF90TRN)", QF_UTILITY_BATCH,
         [](uint32_t frames) { return std::vector<std::string>{std::to_string(frames)}; }, kUtilityRuns},
    };
    for (const auto& batch : batches) {
        const Peaks peaks = MeasurePeaks(batch.program, batch.args, kShort, kLong, batch.runs);
        if (peaks.shortFilm.empty()) {
            std::printf("  %-34s  (a run failed: run %s alone to see why)\n", batch.name, batch.program);
            continue;
        }
        std::printf("  %-34s  %5u  %20s  %20s  %7.2fx\n", batch.name, batch.runs, PeakText(peaks.shortFilm).c_str(),
                    PeakText(peaks.longFilm).c_str(), Median(peaks.longFilm) / Median(peaks.shortFilm));
        if (batch.runs > 1) {
            // Only a long film's runs all above the short one's say more than the spread between runs.
            std::printf("  %-34s  %s\n", "",
                        Best(peaks.longFilm) > Highest(peaks.shortFilm)
                            ? "every 300-frame run above every 10-frame run: the long film's peak is higher"
                            : "the two films' runs overlap: no growth with the film beyond the spread between runs");
        }
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // The child of the peak measure's check.
    if (argc == 3 && std::strcmp(argv[1], "--hold-mb") == 0)
        return HoldMegabytes(uint32_t(std::strtoul(argv[2], nullptr, 10)));
    uint32_t frames = 20, runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: scan_road_bench [--frames N] [--runs R]\n");
            return 2;
        }
    }
    if (frames < 2 || frames > 200 || runs < 1 || runs > 20) return 2;
    const std::filesystem::path stage = QF_STAGE_DIR;
    const std::filesystem::path install = stage / QF_INSTALL_SUBDIR;
    std::string registry;
    if (!scanroad::UseStage(stage, "scan_road_bench", &registry)) return 1;
    if (!QfAspiEmulator() || !scanroad::WriteInstallation(install.string())) {
        std::fprintf(stderr, "scan_road_bench: no emulated scanner or no registry\n");
        return 1;
    }
    QfSetMessageBoxHandler(&Silent, nullptr);
    HMODULE manager = LoadLibraryA((stage / "twain_32.so").c_str());
    auto dsm = manager ? reinterpret_cast<DSMENTRYPROC>(GetProcAddress(manager, "DSM_Entry")) : nullptr;
    if (!dsm) {
        std::fprintf(stderr, "scan_road_bench: the source manager did not load\n");
        return 1;
    }

    std::printf("scan road, QF90 emulated, black and white, %u pages a run, %u runs each;\n"
                "ms per page from the first page to the last (best / median); the last three in CPU time:\n"
                "the whole process, the emulator's drawing, and the rest (the layers above the emulator)\n",
                frames, runs);
    std::printf("  %5s  %17s  %17s  %18s  %17s  %17s  %17s  %8s\n", "dpi", "driver alone", "whole road",
                "road/driver", "road, CPU", "emulator drawing", "above emulator", "MB/page");
    for (uint32_t dpi : kResolutions) {
        std::vector<double> driver, road, cpu, drawing, above;
        bool complete = true;
        double megabytes = 0;
        for (uint32_t i = 0; i < runs; ++i) {
            const Run d = DriverAlone(install, frames, dpi);
            const Run r = WholeRoad(dsm, frames, dpi);
            complete = complete && d.ok && r.ok;
            if (d.ok) driver.push_back(d.MsPerPage());
            if (r.ok) {
                road.push_back(r.MsPerPage());
                cpu.push_back(r.CpuMsPerPage());
                drawing.push_back(r.drawingMs);
                above.push_back(r.CpuMsPerPage() - r.drawingMs);
            }
            if (!r.pageTimes.empty()) megabytes = double(r.bytes) / double(r.pageTimes.size()) / (1024.0 * 1024.0);
        }
        const double bestRatio = Best(driver) > 0 ? 100.0 * Best(road) / Best(driver) : 0;
        const double medianRatio = Median(driver) > 0 ? 100.0 * Median(road) / Median(driver) : 0;
        std::printf("  %5u  %8.2f / %6.2f  %8.2f / %6.2f  %7.1f%% / %6.1f%%  %8.2f / %6.2f  %8.2f / %6.2f  %8.2f / %6.2f  "
                    "%8.2f%s\n",
                    dpi, Best(driver), Median(driver), Best(road), Median(road), bestRatio, medianRatio, Best(cpu),
                    Median(cpu), Best(drawing), Median(drawing), Best(above), Median(above), megabytes,
                    complete ? "" : "  (a run did not deliver every page)");
    }
    QfSetMessageBoxHandler(nullptr, nullptr);
#if defined(QF_SCANROAD) && defined(QF_UTILITY_BATCH)
    PrintPeaks();
#endif
    scanroad::RemoveOwnRegistry(registry);
    return 0;
}
