// Opening the data source in a new process, from a copy of the stage and
// from a folder `qfinstall --system --prefix` placed the modules in (with
// its list of checksums): the time from the program's start until the scan
// has started (the scanner's SCAN command), the whole process, and the
// process's CPU time (which a busy machine disturbs least). Every
// module is checked before the loader maps it, and a placed module that
// no longer stands as its list records it is hashed against the list; a
// process checks each file once, so both layouts should open alike. Prints figures; never fails on time.
//
// Each run is a new process, the two layouts interleaved; best and median.
//
//   module_open_bench [--runs R]          (default 15)
//   module_open_bench --open WINDOWS      (one run: the child's side)
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "run_figures.h"
#include "twain.h"
#include "win32/win32.h"

namespace fs = std::filesystem;

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

// The child: the source manager of the Windows folder opens the source the
// registry names and starts a scan without its window; the milliseconds
// since the program started go to standard output.
int OpenOnce(const fs::path& windows, double started) {
    QfSetMessageBoxHandler(&Silent, nullptr);
    HMODULE manager = LoadLibraryA((windows / "twain_32.so").c_str());
    auto dsm = manager ? reinterpret_cast<DSMENTRYPROC>(GetProcAddress(manager, "DSM_Entry")) : nullptr;
    if (!dsm) {
        std::fprintf(stderr, "module_open_bench: %s\n", QfModuleLoadError());
        return 1;
    }
    TW_IDENTITY app{}, source{};
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 9;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.ProductName, "module open bench");
    HWND window = QfCreateHeadlessWindow(&Proc, nullptr);
    TW_HANDLE parent = window;
    if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) return 1;
    TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
    while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, "Orvane QF-70/90") != 0)
        rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
    if (rc != TWRC_SUCCESS || dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source) != TWRC_SUCCESS) {
        std::fprintf(stderr, "module_open_bench: the source did not open\n");
        return 1;
    }
    TW_USERINTERFACE ui{0, 0, window};
    if (dsm(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
        std::fprintf(stderr, "module_open_bench: the scan did not start\n");
        return 1;
    }
    std::printf("%.3f\n", (Now() - started) * 1000);
    std::fflush(stdout);
    // The source ends its scan as the process ends.
    std::exit(0);
}

struct Layout {
    const char* name;
    fs::path windows, registry;
    std::vector<double> opened, whole, cpu;
};

double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_usec)) / 1000;
}

bool Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One new process opening the layout's source.
bool OpenInChild(Layout* layout, const std::string& self) {
    const std::string command = "QF_WINDOWS_DIR='" + layout->windows.string() + "' QF_REGISTRY_DIR='" +
                                layout->registry.string() + "' QF_SCANNER=emulated:qf90 '" + self + "' --open '" +
                                layout->windows.string() + "'";
    const double start = Now(), cpuStart = ChildrenCpuMs();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    double ms = 0;
    const bool read = std::fscanf(pipe, "%lf", &ms) == 1;
    const int status = pclose(pipe);
    if (!read || status != 0) return false;
    layout->whole.push_back((Now() - start) * 1000);
    layout->opened.push_back(ms);
    layout->cpu.push_back(ChildrenCpuMs() - cpuStart);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double started = Now();
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return OpenOnce(argv[2], started);
    unsigned runs = 15;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
        runs = unsigned(std::strtoul(argv[2], nullptr, 10));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: module_open_bench [--runs R]\n");
        return 2;
    }
    if (runs < 1 || runs > 100) return 2;
    const fs::path stage = QF_STAGE_DIR;
    std::string root = (fs::temp_directory_path() / "module_open_bench_XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // A copy of the stage, its installer writing the values for the copy's
    // installation folder; and a copy whose installation folder qfinstall
    // placed from the stage, with the values for that folder.
    Layout plain{"plain stage", fs::path(root) / "plain", fs::path(root) / "plain-registry", {}, {}, {}};
    Layout installed{
        "installed folder", fs::path(root) / "installed", fs::path(root) / "installed-registry", {}, {}, {}};
    bool ready = true;
    for (Layout* layout : {&plain, &installed}) {
        fs::create_directories(layout->registry);
        fs::copy(stage, layout->windows, fs::copy_options::recursive);
    }
    fs::remove_all(installed.windows / "twain_32" / "OrvaneLumivueQF");
    ready = Run("QF_REGISTRY_DIR='" + plain.registry.string() + "' '" + (plain.windows / "qfinstall").string() +
                "' >/dev/null") &&
            Run("QF_REGISTRY_DIR='" + installed.registry.string() + "' '" + (stage / "qfinstall").string() +
                "' --system --prefix '" + (installed.windows / "twain_32").string() + "' >/dev/null");
    // A file read just after it changed is checked again at every load:
    // let the copies stand as an installation does.
    timespec settle{2, 500000000};
    nanosleep(&settle, nullptr);

    std::printf("opening the data source in a new process (emulated QF90), %u runs per layout, ms best / median:\n",
                runs);
    std::printf("  %-18s  %19s  %19s  %19s\n", "layout", "start to scan", "whole process", "CPU time");
    for (unsigned i = 0; ready && i < runs; ++i)
        for (Layout* layout : {&plain, &installed}) ready = ready && OpenInChild(layout, self);
    if (ready) {
        for (Layout* layout : {&plain, &installed})
            std::printf("  %-18s  %8.2f / %8.2f  %8.2f / %8.2f  %8.2f / %8.2f\n", layout->name,
                        Best(layout->opened), Median(layout->opened), Best(layout->whole), Median(layout->whole),
                        Best(layout->cpu), Median(layout->cpu));
        const auto ratio = [](const std::vector<double>& installed, const std::vector<double>& plain) {
            std::printf("  %7.1f%% / %7.1f%%", 100 * Best(installed) / Best(plain),
                        100 * Median(installed) / Median(plain));
        };
        std::printf("  %-18s", "installed / plain");
        ratio(installed.opened, plain.opened);
        ratio(installed.whole, plain.whole);
        ratio(installed.cpu, plain.cpu);
        std::printf("\n");
    } else {
        std::fprintf(stderr, "module_open_bench: a layout could not be made or did not open (kept in %s)\n",
                     root.c_str());
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
