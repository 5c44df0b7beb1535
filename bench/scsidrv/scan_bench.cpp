// Driver-level scan benchmark: frames scanned through the driver's exports
// from the emulated scanner without throttling. Prints pages and bytes per
// second and the CPU time per megabyte, of the whole process and of the
// calling thread alone (the driver; the scanner runs on the ASPI completion
// thread).
//
//   scsidrv_bench [frames [dpi [model]]]     defaults: 12 400 QF90
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "scsidrv_exports.h"
#include "win32/registry.h"

namespace {

// Joins whole seconds and nanoseconds into one number, so 2 s and 500000000 ns give 2.5. Only the
// difference between two readings of the same clock is used here.
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Creates the key when it is missing, so the calls can come in any order. The size is in bytes
// and, for a string, includes its closing null.
void WriteValue(const char* key2, const char* name, DWORD type, const void* data, DWORD size) {
    const std::string path = std::string("Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\") + key2 +
                             "\\OrvaneLumivueQF";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        std::fprintf(stderr, "scsidrv_bench: cannot write the registry\n");
        std::exit(1);
    }
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// A letter page at 200 dpi with text-like stripes and blocks.
qfemu::FilmFrame Frame(uint32_t index) {
    qfemu::FilmFrame f;
    f.width = 1700;
    f.height = 2200;
    f.dpi = 200;
    f.grey.assign(size_t(f.width) * f.height, 255);
    // The first test draws slanted stripes 5 pixels wide every 35, the second fills 24 rows out of
    // every 72. On row 24 of frame 0 the stripes cover x 0 to 2, then 33 to 37; frame 1 shifts
    // them 17 pixels left, to 16 to 20, so neighbouring frames differ.
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            if (((x + 3 * y + 17 * index) / 5) % 7 == 0 || (y / 24) % 3 == 0) f.grey[size_t(y) * f.width + x] = 30;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t frames = argc > 1 ? uint32_t(std::atoi(argv[1])) : 12;
    const uint32_t dpi = argc > 2 ? uint32_t(std::atoi(argv[2])) : 400;
    const bool qf70 = argc > 3 && std::strcmp(argv[3], "QF70") == 0;

    // An array, not a literal pointer, because mkdtemp writes the final name over the X's.
    char registry[] = "/tmp/scsidrv_bench_XXXXXX";
    if (!mkdtemp(registry)) return 1;
    setenv("QF_REGISTRY_DIR", registry, 1);
    // The last argument 0 keeps a value the caller has already set, while the registry folder
    // above is always replaced.
    setenv("QF_WINDOWS_DIR", QF_STAGE_DIR, 0);
    const char* model = qf70 ? "QF70" : "QF90";
    WriteValue("Lumivue QF Devices", "ProductId", REG_SZ, model, DWORD(std::strlen(model) + 1));
    const DWORD one = 1, zero = 0;
    WriteValue("Lumivue QF Devices", "SCSI Id", REG_DWORD, &one, 4);
    WriteValue("Lumivue QF Devices", "LUN Number", REG_DWORD, &zero, 4);
    WriteValue("Lumivue QF Devices", "Host Adapter", REG_DWORD, &zero, 4);

    qfemu::ScannerConfig config;
    config.model = qf70 ? qfemu::ScannerModel::QF70 : qfemu::ScannerModel::QF90;
    auto scanner = QfAspiUseEmulator(config);
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < frames; ++i) film.push_back(Frame(i));
    // The film is drawn in full before the clocks start, so Frame costs nothing in the figures.
    scanner->SetFrames(std::move(film));

    char key[] = "OrvaneLumivueQF";
    StartDriver(key, nullptr);
    if (Open() != 0) {
        std::fprintf(stderr, "scsidrv_bench: the driver did not open\n");
        return 1;
    }
    SetCapability(0x1118, dpi);
    SetCapability(0x1119, dpi);
    SetCapability(0x807A, 3);  // until the film ends
    // Multiplying before halving keeps the half inch: at 400 dpi the width is 6800 / 2 = 3400,
    // where 17 / 2 first would give 3200. The height is 4400.
    const uint32_t frame[4] = {0, 0, dpi * 17 / 2, dpi * 11};
    // The array's address travels as an integer, so the array must outlive the call; it lasts
    // until main returns.
    SetCapability(0x8080, reinterpret_cast<uintptr_t>(frame));

    std::vector<char> buffer(0x200000);
    // Read before StartScan and again after StopScan, so starting and stopping count in the
    // figures.
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    if (StartScan() != 0) {
        std::fprintf(stderr, "scsidrv_bench: the scan did not start\n");
        return 1;
    }
    uint32_t pages = 0;
    uint64_t bytes = 0;
    // A result of 0 means keep reading, -83 closes a page, and anything else ends the loop. Bytes
    // are added before the result is looked at, so those delivered along with a page's end count
    // too.
    while (true) {
        uint32_t got = 0;
        const int result = GetDataImage(buffer.data(), int(buffer.size()), &got);
        bytes += got;
        if (result == -83) {
            ++pages;
            continue;
        }
        if (result != 0) break;
    }
    StopScan();
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double thread = Seconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    Close();

    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("scsidrv scan: %s, %u dpi, %u pages, %.1f MB in %.3f s\n", model, dpi, pages, mb, wall);
    std::printf("  pages per second      %10.2f\n", pages / wall);
    std::printf("  bytes per second      %10.0f (%.1f MB/s)\n", double(bytes) / wall, mb / wall);
    std::printf("  CPU ms per MB process %10.3f (emulator rendering included)\n", mb > 0 ? cpu * 1000 / mb : 0.0);
    std::printf("  CPU ms per MB driver  %10.3f (calling thread)\n", mb > 0 ? thread * 1000 / mb : 0.0);
    // With an error code remove_all reports failure without throwing, so a leftover folder does
    // not change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(registry, ignored);
    return 0;
}
