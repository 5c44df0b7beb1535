#include "road_setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "scsidrv_exports.h"
#include "win32/win32.h"

namespace scanroad {

namespace {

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

template <typename Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool UseStage(const std::filesystem::path& stage, const char* name, std::string* ownRegistry) {
    setenv("QF_WINDOWS_DIR", stage.c_str(), 0);
    setenv("QF_SCANNER", "emulated:qf90", 0);
    // The values it writes point at the stage: they go into a registry of
    // its own, never into one the environment names (the user's own, or an
    // installation's).
    std::string folder = std::string("/tmp/") + name + "_XXXXXX";
    if (!mkdtemp(folder.data())) return false;
    if (const char* named = std::getenv("QF_REGISTRY_DIR"); named && *named)
        std::fprintf(stderr, "%s: uses a registry of its own in %s; %s is left as it is\n", name, folder.c_str(),
                     named);
    *ownRegistry = folder;
    setenv("QF_REGISTRY_DIR", folder.c_str(), 1);
    QfAspiUseEnvironment();
    return true;
}

void RemoveOwnRegistry(const std::string& ownRegistry) {
    if (ownRegistry.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(ownRegistry, ignored);
}

bool WriteInstallation(const std::string& install) {
    // The product the installer was told of is the model that answers.
    const auto emulator = QfAspiEmulator();
    const bool qf70 = emulator && emulator->Config().model == qfemu::ScannerModel::QF70;
    const bool trn = emulator && emulator->Config().trn;
    const std::string productId = std::string(qf70 ? "QF70" : "QF90") + (trn ? "TRN" : "");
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

DriverScan ScanDriverAlone(const std::filesystem::path& install, uint32_t frames, uint32_t dpi) {
    DriverScan run;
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
            const double start = Now();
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
                run.scanned = true;
            }
            run.seconds = Now() - start;
            close();
        }
        stopDriver();
    }
    FreeLibrary(driver);
    return run;
}

}  // namespace scanroad
