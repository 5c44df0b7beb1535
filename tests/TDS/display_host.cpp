// A TWAIN application without Qt that links nothing of the suite: it asks
// for the source's window, then scans without it, under either manager:
//
//   display_host <source manager .so> <foreign root or -> [<display> | <mech> <ms>]
//
// Prints "window rc R condition C" for MSG_ENABLEDS with ShowUI TRUE, then
// "pages N" for the transfers of a scan without the window, and ends with 0
// when it got that far. A second argument other than "-" names the root of
// the installed sources for the foreign manager.
//
// With a transfer (native, memory or file) and a time, the whole film is
// negotiated for that transfer before the window, which stays up for that
// many milliseconds; "before" and "after" lines give CAP_XFERCOUNT,
// ICAP_FRAMES and a hash of the custom data (every value) around the
// window, and the scan after it negotiates nothing.
//
// With a display named instead, it then sets DISPLAY to it, opens the
// source again and asks for the window once more: "second window rc R
// condition C".
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "twain_host.h"

using namespace twainhost;

namespace {

// The one value's item as the bytes of its type; empty when not answered.
std::string CurrentItem(TW_UINT16 cap, size_t size) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS || !capability.hContainer)
    return {};
  std::string item;
  if (capability.ConType == TWON_ONEVALUE)
    item.assign(static_cast<const char*>(capability.hContainer) + offsetof(TW_ONEVALUE, Item), size);
  std::free(capability.hContainer);
  return item;
}

double Number(const char* fix32) {
  TW_FIX32 f;
  std::memcpy(&f, fix32, sizeof f);
  return f.Whole + f.Frac / 65536.0;
}

// Every value of the source as its custom data: length and FNV-1a hash.
std::string CustomData() {
  TW_CUSTOMDSDATA custom{};
  if (Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &custom) != TWRC_SUCCESS || !custom.hData) return "none";
  const auto* bytes = static_cast<const unsigned char*>(custom.hData);
  uint32_t hash = 2166136261u;
  for (TW_UINT32 i = 0; i < custom.InfoLength; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  std::free(custom.hData);
  char text[40];
  std::snprintf(text, sizeof text, "%u %08x", unsigned(custom.InfoLength), unsigned(hash));
  return text;
}

void PrintValues(const char* when) {
  const std::string count = CurrentItem(CAP_XFERCOUNT, sizeof(TW_INT16));
  const std::string frame = CurrentItem(ICAP_FRAMES, sizeof(TW_FRAME));
  TW_INT16 n = 0;
  if (count.size() == sizeof n) std::memcpy(&n, count.data(), sizeof n);
  std::printf("%s xfercount %s frames", when, count.empty() ? "none" : std::to_string(n).c_str());
  if (frame.size() == sizeof(TW_FRAME))
    for (int i = 0; i < 4; ++i) std::printf(" %.3f", Number(frame.data() + i * sizeof(TW_FIX32)));
  else
    std::printf(" none");
  std::printf(" custom %s\n", CustomData().c_str());
}

TW_UINT16 Mechanism(const char* name) {
  if (std::strcmp(name, "memory") == 0) return TWSX_MEMORY;
  if (std::strcmp(name, "file") == 0) return TWSX_FILE;
  return std::strcmp(name, "native") == 0 ? TWSX_NATIVE : 0xFFFF;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  const bool rows = argc == 5;
  const TW_UINT16 mech = rows ? Mechanism(argv[3]) : TWSX_NATIVE;
  const int shownMs = rows ? std::atoi(argv[4]) : 0;
  if (mech == 0xFFFF) return 2;
  if (!LoadManager(argv[1], argv[2], "Display host")) return 3;
  TW_UINT16 condition = 0;
  if (!OpenSource(&condition)) {
    std::printf("not opened\n");
    return 3;
  }
  if (rows) {
    if (!NegotiateScan(true, mech)) {
      std::printf("not negotiated, condition %u\n", unsigned(Condition()));
      return 3;
    }
    PrintValues("before");
  }
  TW_USERINTERFACE ui{1, 0, nullptr};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  std::printf("window rc %u condition %u\n", unsigned(rc), unsigned(Condition()));
  std::fflush(stdout);
  if (rc == TWRC_SUCCESS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(shownMs));
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }
  int pages = 0;
  if (rows) {
    PrintValues("after");
    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/display_host-" + std::to_string(getpid()) + ".bmp";
    pages = ScanNegotiated(mech, file.c_str());
  } else {
    pages = ScanWithoutWindow(false);
  }
  std::printf("pages %d\n", pages);
  dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
  std::fflush(stdout);
  if (argc == 4) {
    setenv("DISPLAY", argv[3], 1);
    if (!OpenSource(&condition)) {
      std::printf("not opened again\n");
      return 3;
    }
    TW_USERINTERFACE shown{1, 0, nullptr};
    const TW_UINT16 again = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &shown);
    std::printf("second window rc %u condition %u\n", unsigned(again), unsigned(Condition()));
    if (again == TWRC_SUCCESS) Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &shown);
    dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    std::fflush(stdout);
  }
  return pages > 0 ? 0 : 1;
}
