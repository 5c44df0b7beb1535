// A TWAIN application without Qt that links nothing of the suite: it asks
// for the source's window, then scans without it, under either manager:
//
//   display_host <source manager .so> <foreign root or ->
//
// Prints "window rc R condition C" for MSG_ENABLEDS with ShowUI TRUE, then
// "pages N" for the native transfers of a scan without the window, and ends
// with 0 when it got that far. A second argument other than "-" names the
// root of the installed sources for the foreign manager.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foreign_dsm.h"
#include "one_value.h"
#include "twain.h"

namespace {

constexpr char kProduct[] = "Orvane QF-70/90";

DSMENTRYPROC dsm = nullptr;
TW_IDENTITY app{};
TW_IDENTITY source{};
std::atomic<bool> ready{false};

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL && msg == MSG_XFERREADY) ready = true;
  return TWRC_SUCCESS;
}

TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return dsm(&app, &source, dg, dat, msg, data); }

TW_UINT16 Condition() {
  TW_STATUS status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  return SetOneValue([](TW_CAPABILITY* c) { return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c); }, cap, type, item);
}

bool OpenSource() {
  if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) return false;
  TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
  while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, kProduct) != 0)
    rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
  if (rc != TWRC_SUCCESS || dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source) != TWRC_SUCCESS)
    return false;
  TW_CALLBACK callback{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  return Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) == TWRC_SUCCESS;
}

int ScanWithoutWindow() {
  TW_FIX32 dpi{200, 0};
  TW_UINT32 item = 0;
  std::memcpy(&item, &dpi, 4);
  if (SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE) != TWRC_SUCCESS ||
      SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW) != TWRC_SUCCESS ||
      SetOne(ICAP_XRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS ||
      SetOne(ICAP_YRESOLUTION, TWTY_FIX32, item) != TWRC_SUCCESS)
    return -1;
  TW_USERINTERFACE ui{0, 0, nullptr};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return -1;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* manager = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!manager) {
    std::printf("failed: %s\n", dlerror());
    return 3;
  }
  dsm = reinterpret_cast<DSMENTRYPROC>(dlsym(manager, "DSM_Entry"));
  if (!dsm) return 3;
  if (std::strcmp(argv[2], "-") != 0) {
    auto control = reinterpret_cast<ForeignDsmControlProc>(dlsym(manager, "ForeignDsmControl"));
    if (!control) return 3;
    control()->root = argv[2];
  }
  app.ProtocolMajor = 2;
  app.ProtocolMinor = 4;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app.ProductName, "Display host");
  if (!OpenSource()) {
    std::printf("not opened\n");
    return 3;
  }
  TW_USERINTERFACE ui{1, 0, nullptr};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  std::printf("window rc %u condition %u\n", unsigned(rc), unsigned(Condition()));
  std::fflush(stdout);
  if (rc == TWRC_SUCCESS) Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  const int pages = ScanWithoutWindow();
  std::printf("pages %d\n", pages);
  dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
  std::fflush(stdout);
  return pages > 0 ? 0 : 1;
}

// Fontconfig keeps its caches for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
