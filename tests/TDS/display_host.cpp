// A TWAIN application without Qt that links nothing of the suite: it asks
// for the source's window, then scans without it, under either manager:
//
//   display_host <source manager .so> <foreign root or -> [<display>]
//
// Prints "window rc R condition C" for MSG_ENABLEDS with ShowUI TRUE, then
// "pages N" for the native transfers of a scan without the window, and ends
// with 0 when it got that far. A second argument other than "-" names the
// root of the installed sources for the foreign manager. With a display
// named, it then sets DISPLAY to it, opens the source again and asks for
// the window once more: "second window rc R condition C".
#include <cstdio>
#include <cstdlib>

#include "twain_host.h"

using namespace twainhost;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (!LoadManager(argv[1], argv[2], "Display host")) return 3;
  TW_UINT16 condition = 0;
  if (!OpenSource(&condition)) {
    std::printf("not opened\n");
    return 3;
  }
  TW_USERINTERFACE ui{1, 0, nullptr};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  std::printf("window rc %u condition %u\n", unsigned(rc), unsigned(Condition()));
  std::fflush(stdout);
  if (rc == TWRC_SUCCESS) Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  const int pages = ScanWithoutWindow(false);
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
