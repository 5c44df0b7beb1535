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
//   scan_road_bench [--frames N] [--runs R]     (defaults 20 and 3)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "scsidrv_exports.h"
#include "twain.h"
#include "win32/win32.h"

namespace {

constexpr uint32_t kResolutions[] = {200, 300, 400};

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool WriteKey(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& texts,
              const std::vector<std::pair<std::string, DWORD>>& numbers) {
    const std::string path = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\" + sub;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    for (const auto& [name, text] : texts)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD(text.size() + 1));
    for (const auto& [name, number] : numbers) {
        const BYTE bytes[4] = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, bytes, 4);
    }
    RegCloseKey(key);
    return true;
}

bool WriteInstallation(const std::string& install) {
    return WriteKey("Lumivue QF\\OrvaneLumivueQF",
                    {{"InstallDirectory", install},
                     {"VersionInfo", "1.00 Jan,2000"},
                     {"Manufacturer", "Orvane Incorporation"},
                     {"ProductFamily", "TWAIN Scanners"},
                     {"ProductName", "Orvane QF-70/90"},
                     {"DeviceName", "OrvaneLumivueQF"}},
                    {{"LangID", 0}}) &&
           WriteKey("Lumivue QF Devices\\OrvaneLumivueQF",
                    {{"ProductId", "QF90"},
                     {"DeviceDriver", "scsidrv.dll"},
                     {"DriverUI", "devpanel.dll"},
                     {"TabNames", "QF-70/90"},
                     {"DataSourcePath", install + "/scands.ds"}},
                    {{"SCSI Id", 1}, {"LUN Number", 0}, {"Host Adapter", 0}});
}

// A letter page at 200 dpi with text-like stripes and a block that moves with the index.
qfemu::FilmFrame Frame(uint32_t index) {
    qfemu::FilmFrame f;
    f.width = 1700;
    f.height = 2200;
    f.grey.assign(size_t(f.width) * f.height, 255);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            if (((x + 3 * y + 17 * index) / 5) % 7 == 0 || (y / 24) % 3 == 0 ||
                (x > 100 + 120 * (index % 10) && x < 400 + 120 * (index % 10) && y > 300 && y < 700))
                f.grey[size_t(y) * f.width + x] = 30;
    return f;
}

std::vector<qfemu::FilmFrame> Film(uint32_t frames) {
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < frames; ++i) film.push_back(Frame(i));
    return film;
}

// When each page arrived; the figure is the mean gap between them.
struct Run {
    std::vector<double> pageTimes;
    uint64_t bytes = 0;
    bool ok = false;
    double MsPerPage() const {
        if (pageTimes.size() < 2) return 0;
        return (pageTimes.back() - pageTimes.front()) * 1000 / double(pageTimes.size() - 1);
    }
};

template <typename Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

Run DriverAlone(const std::filesystem::path& install, uint32_t frames, uint32_t dpi) {
    Run run;
    HMODULE driver = LoadLibraryA((install / "scsidrv.so").c_str());
    if (!driver) return run;
    auto startDriver = Bind<StartDriverFn>(driver, "StartDriver");
    auto stopDriver = Bind<StopDriverFn>(driver, "StopDriver");
    auto open = Bind<OpenFn>(driver, "Open");
    auto close = Bind<CloseFn>(driver, "Close");
    auto setCapability = Bind<SetCapabilityFn>(driver, "SetCapability");
    auto startScan = Bind<StartScanFn>(driver, "StartScan");
    auto stopScan = Bind<StopScanFn>(driver, "StopScan");
    auto getDataImage = Bind<GetDataImageFn>(driver, "GetDataImage");
    if (startDriver && stopDriver && open && close && setCapability && startScan && stopScan && getDataImage) {
        QfAspiEmulator()->SetFrames(Film(frames));
        char key[] = "OrvaneLumivueQF";
        startDriver(key, nullptr);
        if (open() == 0) {
            setCapability(0x1118, dpi);
            setCapability(0x1119, dpi);
            setCapability(0x807A, 3);  // until the film ends
            const uint32_t frame[4] = {0, 0, dpi * 17 / 2, dpi * 11};
            setCapability(0x8080, reinterpret_cast<uintptr_t>(frame));
            std::vector<char> buffer(0x200000);
            if (startScan() == 0) {
                while (true) {
                    uint32_t got = 0;
                    const int result = getDataImage(buffer.data(), int(buffer.size()), &got);
                    run.bytes += got;
                    if (result == -83) {
                        run.pageTimes.push_back(Now());
                        continue;
                    }
                    if (result != 0) break;
                }
                stopScan();
                run.ok = run.pageTimes.size() == frames;
            }
            close();
        }
        stopDriver();
    }
    FreeLibrary(driver);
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

Run WholeRoad(DSMENTRYPROC dsm, uint32_t frames, uint32_t dpi) {
    Run run;
    QfAspiEmulator()->SetFrames(Film(frames));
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
        }
    }
    DestroyWindow(window);
    return run;
}

int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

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
    setenv("QF_WINDOWS_DIR", stage.c_str(), 0);
    setenv("QF_SCANNER", "emulated:qf90", 0);
    std::string registry;
    if (!std::getenv("QF_REGISTRY_DIR")) {
        char folder[] = "/tmp/scan_road_bench_XXXXXX";
        if (!mkdtemp(folder)) return 1;
        registry = folder;
        setenv("QF_REGISTRY_DIR", folder, 1);
    }
    QfAspiUseEnvironment();
    if (!QfAspiEmulator() || !WriteInstallation(install.string())) {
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
                "ms per page from the first page to the last (best / median)\n",
                frames, runs);
    std::printf("  %5s  %17s  %17s  %18s  %8s\n", "dpi", "driver alone", "whole road", "road/driver", "MB/page");
    for (uint32_t dpi : kResolutions) {
        std::vector<double> driver, road;
        bool complete = true;
        double megabytes = 0;
        for (uint32_t i = 0; i < runs; ++i) {
            const Run d = DriverAlone(install, frames, dpi);
            const Run r = WholeRoad(dsm, frames, dpi);
            complete = complete && d.ok && r.ok;
            if (d.ok) driver.push_back(d.MsPerPage());
            if (r.ok) road.push_back(r.MsPerPage());
            if (!r.pageTimes.empty()) megabytes = double(r.bytes) / double(r.pageTimes.size()) / (1024.0 * 1024.0);
        }
        const double bestRatio = Best(driver) > 0 ? 100.0 * Best(road) / Best(driver) : 0;
        const double medianRatio = Median(driver) > 0 ? 100.0 * Median(road) / Median(driver) : 0;
        std::printf("  %5u  %8.2f / %6.2f  %8.2f / %6.2f  %7.1f%% / %6.1f%%  %8.2f%s\n", dpi, Best(driver),
                    Median(driver), Best(road), Median(road), bestRatio, medianRatio, megabytes,
                    complete ? "" : "  (a run did not deliver every page)");
    }
    QfSetMessageBoxHandler(nullptr, nullptr);
    if (!registry.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(registry, ignored);
    }
    return 0;
}
