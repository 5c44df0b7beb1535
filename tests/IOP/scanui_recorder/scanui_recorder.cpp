// A stand-in user-interface module: records every UI_Entry call, registers
// a client with the manager on open and removes it on close like the real
// interface, and refuses the codes a test asks it to refuse.
#include <cstdint>
#include <mutex>
#include <vector>

#include "iop_manager.h"
#include "qf_export.h"
#include "ui_entry.h"

namespace {

// Logs the codes passed to UI_Entry and the events its client receives, for a test to read back
// through the exported controls. An open registers OnIopNotify with the manager passed in, and a
// close unregisters it. The logs and the refusal are globals under one mutex, and RecorderReset
// starts a new record.
std::mutex g_mutex;
std::vector<int> g_codes;
std::vector<uint32_t> g_events;
int g_refuseCode = 0;
int g_refuseResult = 0;
Iop_Manager* g_manager = nullptr;

void OnIopNotify(uint32_t event, uintptr_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Keeps the low 16 bits, so the log compares equal to plain event ids.
  g_events.push_back(event & 0xFFFF);
}

}  // namespace

extern "C" {

QF_EXPORT int UI_Entry(int code, int, void* arg) {
  {
    // The lock ends before the switch: a manager that notified from inside Register would reach
    // OnIopNotify, which takes the same mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_codes.push_back(code);
    // A refused code is logged but has no effect: a refused open registers no client, a refused
    // close leaves it registered.
    if (code == g_refuseCode) return g_refuseResult;
  }
  switch (code) {
    case UI_ENTRY_OPEN:
      g_manager = static_cast<Iop_Manager*>(arg);
      if (g_manager) g_manager->Register(&OnIopNotify);
      return 0;
    case UI_ENTRY_CLOSE:
      if (g_manager) g_manager->Unregister(&OnIopNotify);
      return 0;
    case UI_ENTRY_GETHWND:
      if (!arg) return 2;
      *static_cast<HWND*>(arg) = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5C41));
      return 0;
    case UI_ENTRY_PROCESSEVENT:
      return 1;
    default:
      return code >= UI_ENTRY_NULL && code <= UI_ENTRY_ENABLEUIONLY ? 0 : 3;
  }
}

// Test controls.
QF_EXPORT void RecorderReset(int refuseCode, int refuseResult) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_codes.clear();
  g_events.clear();
  g_refuseCode = refuseCode;
  g_refuseResult = refuseResult;
  g_manager = nullptr;
}

// Copies at most room entries but returns the full count, so the caller can tell when its buffer
// was too small.
QF_EXPORT int RecorderCodes(int* out, int room) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = static_cast<int>(g_codes.size());
  for (int i = 0; i < n && i < room; ++i) out[i] = g_codes[static_cast<size_t>(i)];
  return n;
}

QF_EXPORT int RecorderEvents(uint32_t* out, int room) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = static_cast<int>(g_events.size());
  for (int i = 0; i < n && i < room; ++i) out[i] = g_events[static_cast<size_t>(i)];
  return n;
}
}
