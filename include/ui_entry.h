// The one export of the user-interface library scanui and the codes the
// image-operations manager sends it.
#pragma once

enum UiEntryCode : int {
  UI_ENTRY_NULL = 1492,
  UI_ENTRY_OPEN = 1493,          // arg: Iop_Manager*
  UI_ENTRY_ENABLE = 1494,        // arg: parent window (not used)
  UI_ENTRY_CLOSE = 1495,
  UI_ENTRY_GETHWND = 1496,       // arg: HWND* to fill
  UI_ENTRY_PREVIEWIMAGE = 1497,  // arg: packed DIB or null
  UI_ENTRY_BUSY = 1498,          // param: 1 busy, 0 idle
  UI_ENTRY_PROCESSEVENT = 1499,  // arg: MSG*; 1 when handled
  UI_ENTRY_ENABLEUIONLY = 1500,  // arg: parent window (not used)
};

extern "C" {
using UiEntryFn = int (*)(int code, int param, void* arg);
}
