// A TWAIN application that links nothing of the suite: it scans through the
// source installed with qfinstall --system, under the foreign source manager,
// then, with the source still open, names every file mapped into its
// process, so a test can see where each module the source loaded came from.
//
//   installed_scan [--opens-after-refused-entry-point] <root of the installed sources>
//   installed_scan --windows-folder <a qfwin32.so>
//
// Prints "pages N", or "not opened, condition C" when the source does not
// open, then one "mapped <path>" line per file. The manager fails the open
// when the source refuses DAT_ENTRYPOINT, as libtwaindsm does, or sends
// MSG_OPENDS anyway, as the suite's own does. With --windows-folder it
// loads that platform layer alone and prints "windows <folder>", the
// Windows folder it answers.
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "twain_host.h"

namespace {

using namespace twainhost;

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
  const bool opensAnyway = argc == 3 && std::strcmp(argv[1], "--opens-after-refused-entry-point") == 0;
  if (argc != 2 && !opensAnyway) return 2;
  if (!LoadManager(FOREIGN_DSM_PATH, argv[argc - 1], "Installed scan")) return 2;
  if (opensAnyway) {
    void* manager = dlopen(FOREIGN_DSM_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto control = reinterpret_cast<ForeignDsmControlProc>(dlsym(manager, "ForeignDsmControl"));
    control()->refusedEntryPoint = ForeignDsm::RefusedEntryPoint::kOpensAnyway;
  }

  TW_UINT16 condition = 0;
  int pages = 0;
  if (OpenSource(&condition)) {
    pages = std::max(ScanWithoutWindow(true), 0);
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
