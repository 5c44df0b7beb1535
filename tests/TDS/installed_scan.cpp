// A TWAIN application that links nothing of the suite: it scans through the
// source installed with qfinstall --system, under the foreign source manager,
// then, with the source still open, names every file mapped into its
// process, so a test can see where each module the source loaded came from.
//
//   installed_scan <root of the installed sources>
//   installed_scan --windows-folder <a qfwin32.so>
//
// Prints "pages N", or "not opened, condition C" when the source does not
// open, then one "mapped <path>" line per file. With --windows-folder it
// loads that platform layer alone and prints "windows <folder>", the
// Windows folder it answers.
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "foreign_dsm.h"
#include "one_value.h"
#include "twain.h"

namespace {

constexpr char kProduct[] = "Orvane QF-70/90";

DSMENTRYPROC dsm = nullptr;
TW_IDENTITY app{};
TW_IDENTITY source{};
bool ready = false;

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL && msg == MSG_XFERREADY) ready = true;
  return TWRC_SUCCESS;
}

TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return dsm(&app, &source, dg, dat, msg, data);
}

TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  return SetOneValue([](TW_CAPABILITY* c) { return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c); }, cap, type, item);
}

// Opens the installed source; false with the manager's condition code.
bool OpenSource(TW_UINT16* condition) {
  if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) return false;
  TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
  while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, kProduct) != 0)
    rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
  if (rc == TWRC_SUCCESS) rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
  if (rc != TWRC_SUCCESS) {
    TW_STATUS status{};
    dsm(&app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    *condition = status.ConditionCode;
    return false;
  }
  TW_CALLBACK callback{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
  return true;
}

// Black-and-white pages at 200 dpi until the film ends, as native transfers.
int ScanAll() {
  TW_FIX32 dpi{200, 0};
  TW_UINT32 item = 0;
  std::memcpy(&item, &dpi, 4);
  if (SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE) != TWRC_SUCCESS ||
      SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW) != TWRC_SUCCESS ||
      SetOne(ICAP_XRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS ||
      SetOne(ICAP_YRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS ||
      SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) != TWRC_SUCCESS)
    return 0;
  TW_USERINTERFACE ui{0, 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int pages = 0;
  for (TW_UINT16 left = ready ? 1 : 0; left != 0 && pages < 100;) {
    TW_HANDLE image = nullptr;
    if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE) break;
    std::free(image);
    ++pages;
    TW_PENDINGXFERS pending{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    left = pending.Count;
  }
  Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  return pages;
}

void PrintMapped() {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && info->dlpi_name[0] == '/') static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        return 0;
      },
      &files);
  for (const std::string& file : files) std::printf("mapped %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--windows-folder") == 0) {
    void* layer = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    using WindowsDirectoryProc = unsigned (*)(char*, unsigned);
    auto windows = layer ? reinterpret_cast<WindowsDirectoryProc>(dlsym(layer, "GetWindowsDirectoryA")) : nullptr;
    char folder[4096];
    const unsigned n = windows ? windows(folder, sizeof folder) : 0;
    if (n == 0 || n >= sizeof folder) return 2;
    std::printf("windows %s\n", folder);
    return 0;
  }
  if (argc != 2) return 2;
  void* manager = dlopen(FOREIGN_DSM_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!manager) return 2;
  dsm = reinterpret_cast<DSMENTRYPROC>(dlsym(manager, "DSM_Entry"));
  reinterpret_cast<ForeignDsmControlProc>(dlsym(manager, "ForeignDsmControl"))()->root = argv[1];
  app.ProtocolMajor = 2;
  app.ProtocolMinor = 4;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app.ProductName, "Installed scan");

  TW_UINT16 condition = 0;
  int pages = 0;
  if (OpenSource(&condition)) {
    pages = ScanAll();
    std::printf("pages %d\n", pages);
    PrintMapped();
    dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  } else {
    std::printf("not opened, condition %u\n", unsigned(condition));
    PrintMapped();
  }
  dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
  std::fflush(stdout);
  return pages > 0 ? 0 : 1;
}

// Fontconfig keeps its caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
