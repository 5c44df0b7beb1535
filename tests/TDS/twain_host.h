// What the suite's test hosts share: TWAIN applications of their own that
// link nothing of the suite, load a source manager by path and drive the
// installed source through it.
#pragma once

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

namespace twainhost {

inline constexpr char kProduct[] = "Orvane QF-70/90";

inline DSMENTRYPROC dsm = nullptr;
inline TW_IDENTITY app{};
inline TW_IDENTITY source{};
// Set by the source's notice that a page is ready.
inline std::atomic<bool> ready{false};

inline TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return dsm(&app, &source, dg, dat, msg, data);
}

inline TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  return SetOneValue([](TW_CAPABILITY* c) { return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c); }, cap, type, item);
}

// The condition code of the source's last answer.
inline TW_UINT16 Condition() {
  TW_STATUS status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

inline TW_UINT16 NoteReady(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL && msg == MSG_XFERREADY) ready = true;
  return TWRC_SUCCESS;
}

// Loads the source manager and names the application. A root other than
// "-" is where the foreign manager finds the installed sources. Prints why
// the manager did not load.
inline bool LoadManager(const char* path, const char* root, const char* name) {
  void* manager = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!manager) {
    std::printf("failed: %s\n", dlerror());
    return false;
  }
  dsm = reinterpret_cast<DSMENTRYPROC>(dlsym(manager, "DSM_Entry"));
  if (!dsm) return false;
  if (std::strcmp(root, "-") != 0) {
    auto control = reinterpret_cast<ForeignDsmControlProc>(dlsym(manager, "ForeignDsmControl"));
    if (!control) return false;
    control()->root = root;
  }
  app.ProtocolMajor = 2;
  app.ProtocolMinor = 4;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strncpy(app.ProductName, name, sizeof app.ProductName - 1);
  return true;
}

// Opens the manager and the installed source and registers the callback;
// false with the manager's condition code when the source does not open.
// beforeOpenDs, if any, runs just before MSG_OPENDS.
inline bool OpenSource(TW_UINT16* condition, DSMENTRYPROC callback = &NoteReady, void (*beforeOpenDs)() = nullptr) {
  *condition = 0;
  if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) return false;
  TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
  while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, kProduct) != 0)
    rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
  if (rc == TWRC_SUCCESS && beforeOpenDs) beforeOpenDs();
  if (rc == TWRC_SUCCESS) rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
  if (rc != TWRC_SUCCESS) {
    TW_STATUS status{};
    dsm(&app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    *condition = status.ConditionCode;
    return false;
  }
  TW_CALLBACK registered{reinterpret_cast<TW_MEMREF>(callback), 0, 0};
  return Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &registered) == TWRC_SUCCESS;
}

// Black-and-white pages at 200 dpi by the given transfer, the whole film
// when `wholeFilm`; false when a value is refused.
inline bool NegotiateScan(bool wholeFilm, TW_UINT16 mech = TWSX_NATIVE) {
  TW_FIX32 dpi{200, 0};
  TW_UINT32 item = 0;
  std::memcpy(&item, &dpi, 4);
  return SetOne(ICAP_XFERMECH, TWTY_UINT16, mech) == TWRC_SUCCESS &&
         SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW) == TWRC_SUCCESS &&
         SetOne(ICAP_XRESOLUTION, TWTY_FIX32, item) == TWRC_SUCCESS &&
         SetOne(ICAP_YRESOLUTION, TWTY_FIX32, item) == TWRC_SUCCESS &&
         (!wholeFilm || SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) == TWRC_SUCCESS);
}

// One page by the transfer; false when it did not come whole. A file
// transfer writes `file` and removes it.
inline bool TakePage(TW_UINT16 mech, const char* file) {
  if (mech == TWSX_MEMORY) {
    TW_SETUPMEMXFER setup{};
    if (Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS || setup.Preferred == 0) return false;
    void* buffer = std::malloc(setup.Preferred);
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      TW_IMAGEMEMXFER strip{};
      strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, setup.Preferred, buffer};
      rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    }
    std::free(buffer);
    return rc == TWRC_XFERDONE;
  }
  if (mech == TWSX_FILE) {
    TW_SETUPFILEXFER setup{};
    std::strncpy(setup.FileName, file, sizeof setup.FileName - 1);
    setup.Format = TWFF_BMP;
    if (Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) return false;
    const bool done = Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) == TWRC_XFERDONE;
    std::remove(file);
    return done;
  }
  TW_HANDLE image = nullptr;
  if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE) return false;
  std::free(image);
  return true;
}

// Enables without the source's window and takes the pages as negotiated
// until the source has no more; -1 when the source did not enable.
inline int ScanNegotiated(TW_UINT16 mech = TWSX_NATIVE, const char* file = nullptr) {
  TW_USERINTERFACE ui{0, 0, nullptr};
  ready = false;
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int pages = 0;
  TW_UINT16 left = ready ? 1 : 0;
  while (left != 0 && pages < 100) {
    if (!TakePage(mech, file)) break;
    ++pages;
    TW_PENDINGXFERS pending{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    left = pending.Count;
  }
  // A page that did not come leaves the source in state 6 or 7.
  if (left != 0) {
    TW_PENDINGXFERS pending{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }
  Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  return pages;
}

// Black-and-white pages at 200 dpi as native transfers, without the
// source's window, until the source has no more (the whole film when
// `wholeFilm`); -1 when the scan could not be set up.
inline int ScanWithoutWindow(bool wholeFilm) {
  if (!NegotiateScan(wholeFilm)) return -1;
  return ScanNegotiated();
}

}  // namespace twainhost
