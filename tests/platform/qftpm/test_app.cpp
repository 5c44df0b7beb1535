/*
 * Plays the application's side of TWAIN so that a test can drive the source with short calls. The
 * constructor writes the installation values, chooses the manager factory, and looks up DSM_Entry,
 * through which the other methods send their triplets. OpenSource comes first: it fills the source
 * identity that Call addresses. Notices arrive only while WaitNotice pumps: it offers each message
 * to the source and dispatches what the source leaves, which may reach WindowProc. The two open
 * flags tell the destructor what is left to close.
 */
#include "test_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fake_manager.h"
#include "qftpm.h"
#include "staged_installation.h"
#include "win32/clock.h"
#include <cstdlib>

namespace tpmtest {

double Fix32Value(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

// Rounds to the nearest 1/65536 and splits the result. 1.5 becomes 98304: Whole 1, Frac 32768.
// -0.5 becomes -32768: Whole -1, Frac 32768, which Fix32Value adds up to -0.5 again. The value
// must fit a signed 16-bit whole part.
TW_FIX32 ToFix32(double value) {
  const int32_t n = static_cast<int32_t>(std::floor(value * 65536.0 + 0.5));
  return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

void WriteInstallation() { qftest::WriteInstallation(QF_INSTALL_STAGE); }

TestApp::TestApp(bool fake) {
  // The member registry_ is built before this body runs, so the values go into the test's own
  // registry.
  WriteInstallation();
  tpmModule_ = LoadLibraryA(QF_INSTALL_STAGE "/qftpm.so");
  EXPECT_NE(tpmModule_, nullptr);
  if (tpmModule_) {
    auto setFactory = reinterpret_cast<void (*)(TpmManagerFactory)>(GetProcAddress(tpmModule_, "tpmSetManagerFactory"));
    EXPECT_NE(setFactory, nullptr);
    if (setFactory) setFactory(fake ? &FakeManager::Make : nullptr);
  }
  // Only the log starts afresh; FakeManager's other static settings keep what a test gave them.
  FakeManager::Log() = FakeLog{};
  dsmModule_ = LoadLibraryA(QF_STAGE_DIR "/twain_32.so");
  EXPECT_NE(dsmModule_, nullptr);
  if (dsmModule_) dsm_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(dsmModule_, "DSM_Entry"));
  window_ = QfCreateHeadlessWindow(&TestApp::WindowProc, this);
  parent_ = window_;
  std::strcpy(app.ProductName, "qftpm test application");
  app.ProtocolMajor = 1;
  app.ProtocolMinor = 9;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE;
}

TestApp::~TestApp() {
  // Steps down through the states: reset to 5, disable to 4, close to 3. Results are ignored
  // because a test may have left the source lower already, where a step is refused.
  if (sourceOpen_) {
    TW_PENDINGXFERS pending{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    Disable();
    CloseSource();
  }
  // Must precede FreeLibrary, as dsm_ points into that module.
  if (managerOpen_) dsm_(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
  if (window_) DestroyWindow(window_);
  if (dsmModule_) FreeLibrary(dsmModule_);
  if (tpmModule_) FreeLibrary(tpmModule_);
}

LRESULT TestApp::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<TestApp*>(QfWindowUserData(window));
  if (message == WM_USER + 77 && self) {
    ++self->ownerMessages_;
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TW_UINT16 TestApp::OpenSource() {
  if (!dsm_) return TWRC_FAILURE;
  TW_UINT16 rc = TWRC_SUCCESS;
  // The source manager stays open over CloseSource, so a second opening only searches for the
  // source again.
  if (!managerOpen_) {
    rc = dsm_(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_);
    if (rc != TWRC_SUCCESS) return rc;
    managerOpen_ = true;
  }
  // Each answer overwrites source, so the loop ends with the wanted identity in place for
  // MSG_OPENDS. Running off the list counts as a failure.
  rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
  while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, "Orvane QF-70/90") != 0)
    rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
  if (rc != TWRC_SUCCESS) return TWRC_FAILURE;
  rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
  sourceOpen_ = rc == TWRC_SUCCESS;
  return rc;
}

TW_UINT16 TestApp::CloseSource() {
  const TW_UINT16 rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  if (rc == TWRC_SUCCESS) sourceOpen_ = false;
  return rc;
}

TW_UINT16 TestApp::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return dsm_(&app, &source, dg, dat, msg, data);
}

TW_UINT16 TestApp::Condition() {
  TW_STATUS status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

TW_UINT16 TestApp::SetOne(TW_UINT16 cap, TW_UINT16 type, uint32_t item) {
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, std::calloc(1, sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(capability.hContainer);
  one->ItemType = type;
  one->Item = item;
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  std::free(capability.hContainer);
  return rc;
}

TW_UINT16 TestApp::SetFix32(TW_UINT16 cap, double value) {
  TW_FIX32 f = ToFix32(value);
  uint32_t item = 0;
  // The two halves go into the item bit for bit: on a little-endian machine 400 gives 0x00000190,
  // Whole in the low half.
  std::memcpy(&item, &f, 4);
  return SetOne(cap, TWTY_FIX32, item);
}

TW_UINT16 TestApp::Get(TW_UINT16 cap, TW_UINT16 msg, TW_UINT16* conType, void** container) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, msg, &capability);
  *conType = capability.ConType;
  *container = static_cast<void*>(capability.hContainer);
  return rc;
}

double TestApp::Current(TW_UINT16 cap) {
  TW_UINT16 conType = 0;
  void* block = nullptr;
  // -12345 stands for a refused call or an answer that is no single value.
  if (Get(cap, MSG_GETCURRENT, &conType, &block) != TWRC_SUCCESS || conType != TWON_ONEVALUE) return -12345;
  auto* one = static_cast<TW_ONEVALUE*>(block);
  double value = one->Item;
  if (one->ItemType == TWTY_FIX32) {
    TW_FIX32 f;
    std::memcpy(&f, &one->Item, 4);
    value = Fix32Value(f);
  } else if (one->ItemType == TWTY_INT16) {
    // Takes the low 16 bits as signed, so 0xFFFF reads as -1, not 65535.
    value = static_cast<int16_t>(one->Item & 0xFFFF);
  }
  std::free(block);
  return value;
}

TW_UINT16 TestApp::Enable(bool showUI) {
  TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI ? 1 : 0), 0, parent_};
  return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 TestApp::Disable() {
  TW_USERINTERFACE ui{0, 0, parent_};
  return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

TW_UINT16 TestApp::WaitNotice(int milliseconds) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps round to 0.
  while (static_cast<int>(GetTickCount() - start) < milliseconds) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      Sleep(1);
      continue;
    }
    TW_EVENT event{&msg, MSG_NULL};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    // A message the source took without a notice is used up: it is not dispatched, and the wait
    // goes on.
    if (rc == TWRC_DSEVENT && event.TWMessage != MSG_NULL) return event.TWMessage;
    if (rc == TWRC_NOTDSEVENT) DispatchMessageA(&msg);
  }
  return MSG_NULL;
}

}  // namespace tpmtest
