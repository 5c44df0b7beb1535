// qfinstall: writes the installation's machine registry values, as the
// product's installer does, so the suite runs from a staged Windows folder.
//
//   qfinstall [--windows DIR] [--model QF90|QF70|QF90TRN|QF70TRN]
//             [--system | --uninstall-system] [--prefix DIR] [--wait SECONDS]
//   qfinstall --show
//
// The Windows folder is the one qfinstall lies in (a staged build, or a copy
// of one), unless --windows names another; nothing of the build it was
// compiled in is used. Running it again writes the same values again.
// --show only prints the values the registry holds and writes nothing.
//
// --system also installs the data source where Linux TWAIN source managers
// look for sources: regular files in <prefix>/OrvaneLumivueQF/ (prefix
// /usr/local/lib/twain unless --prefix names another), the installation
// folder's files together with the libraries they link from the Windows
// folder (qfwin32.so, qfui.so), the ASPI layer and the TIFF writer, so that
// everything loads from that one folder. InstallDirectory then names that
// folder. A list of the files placed, each with a checksum, is kept beside
// them (.qfinstall-placed), and qfinstall says which folder it copied from.
// A file in the way that qfinstall did not place, or that changed since, is
// refused and nothing is installed. paper.ini is the user's to change: a changed one
// is kept as it stands, and the shipped one, with the user's own sizes
// (Custom1 to Custom10) carried into it, goes beside it as paper.ini.new;
// an unchanged one is replaced. Temporary files are made new beside their
// file under a name of the run's own, never written through a link, and
// renamed over it.
// --uninstall-system removes the placed files nobody changed, the list
// and the folder when nothing else is left in it, names what it keeps, and
// writes the staged installation's values again. One run at a time works
// in a folder: a second waits for the first (up to 60 s, or --wait
// SECONDS), then refuses by name and does nothing. Every value lives under
// HKEY_LOCAL_MACHINE\Software\Orvane\LumivueQF\1.0\Devices\QF70/90:
//
// "Lumivue QF"\"OrvaneLumivueQF" (the installation and the data source's
// identity; the key is named after the folder that holds scands.ds):
//   InstallDirectory  REG_SZ     <windows>/twain_32/OrvaneLumivueQF
//   VersionInfo       REG_SZ     "1.00 Jan,2000"
//   Manufacturer      REG_SZ     "Orvane Incorporation"
//   ProductFamily     REG_SZ     "TWAIN Scanners"
//   ProductName       REG_SZ     "Orvane QF-70/90"
//   DeviceName        REG_SZ     "OrvaneLumivueQF" (the device key the
//                                protocol manager opens the device with)
//   LangID            REG_DWORD  1 when the user's locale is Japanese (as the
//                                installer in that language writes: the kanji
//                                recogniser), else 0 (alphanumeric recogniser,
//                                inch units)
//
// "Lumivue QF Devices"\"OrvaneLumivueQF" (the device key):
//   ProductId         REG_SZ     the model: "QF90" (or QF70, QF90TRN, QF70TRN)
//   SCSI Id           REG_DWORD  1
//   LUN Number        REG_DWORD  0
//   Host Adapter      REG_DWORD  0
//   DeviceDriver      REG_SZ     "scsidrv.dll"
//   DriverUI          REG_SZ     "devpanel.dll"
//   TabNames          REG_SZ     "QF-70/90"
//   HelpFile          REG_SZ     <install>/lvqfui.hlp
//   DataSourcePath    REG_SZ     <install>/scands.ds
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "install_lock.h"
#include "system_install.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

constexpr char kRootKey[] = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";
constexpr char kFolderName[] = "OrvaneLumivueQF";

struct Setting {
    std::string name;
    DWORD type;
    std::string text;  // REG_SZ
    DWORD number;      // REG_DWORD
};

Setting text(const char* name, std::string value) { return {name, REG_SZ, std::move(value), 0}; }
Setting number(const char* name, DWORD value) { return {name, REG_DWORD, {}, value}; }

bool writeKey(const std::string& path, const std::vector<Setting>& settings) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, const_cast<char*>("option"),
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        fprintf(stderr, "qfinstall: cannot create %s (error %d)\n", path.c_str(), static_cast<int>(rc));
        return false;
    }
    bool ok = true;
    for (const Setting& s : settings) {
        BYTE dword[4] = {static_cast<BYTE>(s.number), static_cast<BYTE>(s.number >> 8),
                         static_cast<BYTE>(s.number >> 16), static_cast<BYTE>(s.number >> 24)};
        const BYTE* data = s.type == REG_SZ ? reinterpret_cast<const BYTE*>(s.text.c_str()) : dword;
        DWORD size = s.type == REG_SZ ? static_cast<DWORD>(s.text.size() + 1) : 4;
        rc = RegSetValueExA(key, s.name.c_str(), 0, s.type, data, size);
        if (rc != ERROR_SUCCESS) {
            fprintf(stderr, "qfinstall: cannot write %s\\%s (error %d)\n", path.c_str(), s.name.c_str(),
                    static_cast<int>(rc));
            ok = false;
        }
    }
    RegCloseKey(key);
    return ok;
}

void showKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        printf("HKEY_LOCAL_MACHINE\\%s: missing\n", path.c_str());
        return;
    }
    printf("HKEY_LOCAL_MACHINE\\%s\n", path.c_str());
    for (DWORD i = 0;; ++i) {
        char name[260];
        DWORD nameSize = sizeof name;
        BYTE data[1024];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        if (type == REG_DWORD && size == 4)
            printf("  %-16s %u\n", name, data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<unsigned>(data[3]) << 24));
        else
            printf("  %-16s \"%.*s\"\n", name, static_cast<int>(strnlen(reinterpret_cast<char*>(data), size)),
                   reinterpret_cast<char*>(data));
    }
    RegCloseKey(key);
}

// The model named by QF_SCANNER ("emulated:qf70"), else the QF90.
std::string defaultModel() {
    const char* scanner = std::getenv("QF_SCANNER");
    if (scanner && strstr(scanner, "qf70")) return "QF70";
    return "QF90";
}

// The installation's language: 1 for Japanese, 0 for any other. The locale
// of the user's messages decides, as the C library picks it: LC_ALL, then
// LC_MESSAGES, then LANG ("ja", "ja_JP.UTF-8", "ja_JP@...": Japanese).
DWORD installerLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const bool japanese =
            std::strncmp(value, "ja", 2) == 0 && (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@');
        return japanese ? 1 : 0;
    }
    return 0;
}

// The seconds to wait for another qfinstall in the same folder: 0 to 3600.
bool waitSeconds(const char* text, int* seconds) {
    if (!*text || std::strlen(text) > 4) return false;
    int value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
    }
    if (value > 3600) return false;
    *seconds = value;
    return true;
}

int usage() {
    fprintf(stderr,
            "usage: qfinstall [--windows DIR] [--model QF90|QF70|QF90TRN|QF70TRN]\n"
            "                 [--system | --uninstall-system] [--prefix DIR] [--wait SECONDS]\n"
            "       qfinstall --show\n");
    return 2;
}

constexpr char kDefaultTwainPrefix[] = "/usr/local/lib/twain";

}  // namespace

int main(int argc, char** argv) {
    std::string windows;
    std::string model = defaultModel();
    bool show = false;
    enum { kStaged, kSystem, kUninstallSystem } placement = kStaged;
    std::string prefix = kDefaultTwainPrefix;
    int wait = qfinstall::kDefaultLockWait;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--windows" && i + 1 < argc) {
            windows = argv[++i];
        } else if (arg == "--model" && i + 1 < argc) {
            model = argv[++i];
            for (char& c : model) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (model != "QF90" && model != "QF70" && model != "QF90TRN" && model != "QF70TRN") return usage();
        } else if (arg == "--show" && argc == 2) {
            show = true;
        } else if (arg == "--system" && placement == kStaged) {
            placement = kSystem;
        } else if (arg == "--uninstall-system" && placement == kStaged) {
            placement = kUninstallSystem;
        } else if (arg == "--prefix" && i + 1 < argc && argv[i + 1][0] == '/') {
            prefix = argv[++i];
        } else if (arg == "--wait" && i + 1 < argc && waitSeconds(argv[i + 1], &wait)) {
            ++i;
        } else {
            return usage();
        }
    }
    const std::string productKey = std::string(kRootKey) + "\\Lumivue QF\\" + kFolderName;
    const std::string deviceKey = std::string(kRootKey) + "\\Lumivue QF Devices\\" + kFolderName;
    if (show) {
        showKey(productKey);
        showKey(deviceKey);
        return 0;
    }
    // What lies beside qfinstall is what it installs, wherever that was copied.
    if (windows.empty()) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            fprintf(stderr, "qfinstall: cannot find its own folder (%s); name it with --windows\n", strerror(errno));
            return 1;
        }
        windows.assign(self, static_cast<size_t>(n));
        windows.erase(windows.rfind('/') == 0 ? 1 : windows.rfind('/'));
    }
    char resolved[PATH_MAX];
    if (realpath(windows.c_str(), resolved)) windows = resolved;
    while (windows.size() > 1 && windows.back() == '/') windows.pop_back();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    const std::string systemFolder = prefix + "/" + kFolderName;
    std::string install = windows + "/twain_32/" + kFolderName;
    // Held until the registry points at what this run left.
    std::optional<qfinstall::InstallLock> lock;
    if (placement != kStaged) {
        lock.emplace(systemFolder,
                     placement == kSystem ? qfinstall::InstallLock::Purpose::Install
                                          : qfinstall::InstallLock::Purpose::Uninstall,
                     wait);
        if (lock->state() == qfinstall::InstallLock::State::Refused) return 1;
    }
    if (placement == kSystem) {
        if (!qfinstall::InstallSystem(windows, systemFolder)) return 1;
        install = systemFolder;
    } else if (placement == kUninstallSystem) {
        if (lock->state() == qfinstall::InstallLock::State::NoFolder) {
            fprintf(stderr, "qfinstall: nothing installed by qfinstall in %s\n", systemFolder.c_str());
            return 1;
        }
        if (!qfinstall::UninstallSystem(systemFolder)) return 1;
    }

    bool ok = writeKey(productKey, {
                                       text("InstallDirectory", install),
                                       text("VersionInfo", "1.00 Jan,2000"),
                                       text("Manufacturer", "Orvane Incorporation"),
                                       text("ProductFamily", "TWAIN Scanners"),
                                       text("ProductName", "Orvane QF-70/90"),
                                       text("DeviceName", kFolderName),
                                       number("LangID", installerLanguage()),
                                   });
    ok = writeKey(deviceKey, {
                                 text("ProductId", model),
                                 number("SCSI Id", 1),
                                 number("LUN Number", 0),
                                 number("Host Adapter", 0),
                                 text("DeviceDriver", "scsidrv.dll"),
                                 text("DriverUI", "devpanel.dll"),
                                 text("TabNames", "QF-70/90"),
                                 text("HelpFile", install + "/lvqfui.hlp"),
                                 text("DataSourcePath", install + "/scands.ds"),
                             }) &&
         ok;
    if (ok && placement != kSystem) printf("registered the installation in %s\n", install.c_str());
    return ok ? 0 : 1;
}
