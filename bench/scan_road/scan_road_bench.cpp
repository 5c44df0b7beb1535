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
// as a child; the figure is its peak resident size as the system counted it
// (ru_maxrss). A batch costs memory flat in the film's length when the two
// are close.
//
// The emulated scanner draws every page it sends, and that drawing is part
// of both figures. The road's threads overlap, so its time per page hides
// what a layer costs until that layer is the slowest; the CPU time of the
// whole process per page is counted too, and the emulator's drawing of the
// same frames for the window the road set is timed apart, so the CPU time
// the layers above the emulator spend per page, their own cost, shows beside
// the ratio.
//
//   scan_road_bench [--frames N] [--runs R]     (defaults 20 and 3)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// The CPU time the emulator spends drawing one page of the film for the
// window it holds; the film's frames are made outside the time, as the
// emulator's film is made by the road's setting, not by the scanner.
double DrawingMs(uint32_t frames) {
    double seconds = 0;
    size_t bytes = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const qfemu::FilmFrame frame = scanroad::Frame(i);
        const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        bytes += qfemu::RenderLikeLastScan(*QfAspiEmulator(), frame).size();
        seconds += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    return bytes ? seconds * 1000 / double(frames) : 0;
}

Run WholeRoad(DSMENTRYPROC dsm, uint32_t frames, uint32_t dpi) {
    Run run;
    scanroad::LoadFilm(frames);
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
                run.pageTimes.push_back(Now());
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

#if defined(QF_SCANROAD) && defined(QF_UTILITY_BATCH)
// A program run to its end, its output thrown away: its peak resident size
// in megabytes, or a negative number when it did not end with status 0.
double PeakMegabytes(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void PrintPeaks() {
    constexpr uint32_t kShort = 10, kLong = 300;
    std::printf("\npeak memory of a batch, MB (resident, ru_maxrss), and the long film's peak over the short one's:\n");
    std::printf("  %-34s  %10s  %10s  %8s\n", "", "10 frames", "300 frames", "ratio");
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> (*args)(uint32_t frames);
    } batches[] = {
        {"scanroad (driver alone, then road)", QF_SCANROAD,
         [](uint32_t frames) { return std::vector<std::string>{"--frames", std::to_string(frames)}; }},
        {"scanroad, application 50 ms a page", QF_SCANROAD,
         [](uint32_t frames) {
             return std::vector<std::string>{"--frames", std::to_string(frames), "--page-delay", "50"};
         }},
        {"utility's batch (QF90TRN)", QF_UTILITY_BATCH,
         [](uint32_t frames) { return std::vector<std::string>{std::to_string(frames)}; }},
    };
    for (const auto& batch : batches) {
        const double peakShort = PeakMegabytes(batch.program, batch.args(kShort));
        const double peakLong = PeakMegabytes(batch.program, batch.args(kLong));
        if (peakShort < 0 || peakLong < 0) {
            std::printf("  %-34s  (a run failed: run %s alone to see why)\n", batch.name, batch.program);
            continue;
        }
        std::printf("  %-34s  %10.1f  %10.1f  %7.2fx\n", batch.name, peakShort, peakLong, peakLong / peakShort);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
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
