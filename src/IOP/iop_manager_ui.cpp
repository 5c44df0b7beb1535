// Binding the user-interface library: "scanui.dll" beside the manager's own
// module, spoken to through its one export UI_Entry. The module is loaded
// once and freed whenever the manager lets the interface go.
#include <cstring>
#include <string>

#include "iop_custom_data.h"
#include "iop_manager_seams.h"
#include "iop_manager_state.h"
#include "never_destroyed.h"
#include "win32/global_memory.h"
#include "win32/module.h"

namespace {

std::string& UiModulePath() {
  static std::string& path = NeverDestroyed<std::string>();
  return path;
}

// "scanui.dll" in the folder of the module that holds this code.
std::string DefaultUiModulePath() {
  char file[4096] = {};
  HMODULE self = QfModuleOfAddress(reinterpret_cast<const void*>(&DefaultUiModulePath));
  DWORD n = GetModuleFileNameA(self, file, sizeof file);
  if (n == 0 || n >= sizeof file) return {};
  std::string path(file, n);
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + "scanui.dll";
}

}  // namespace

void IopSetUiModulePath(const char* path) { UiModulePath() = path ? path : ""; }

uint32_t IopManagerState::BindUi() {
  if (!uiModule) {
    std::string path = UiModulePath().empty() ? DefaultUiModulePath() : UiModulePath();
    if (path.empty()) return IOP_ERR_NO_SCANUI;
    uiModule = LoadLibraryA(path.c_str());
    if (!uiModule) return IOP_ERR_NO_SCANUI;
  }
  if (!uiEntry) uiEntry = reinterpret_cast<UiEntryFn>(GetProcAddress(uiModule, "UI_Entry"));
  return uiEntry ? IOP_OK : IOP_ERR_NO_UI_ENTRY;
}

void IopManagerState::FreeUi() {
  if (uiModule) FreeLibrary(uiModule);
  uiModule = nullptr;
  uiEntry = nullptr;
  uiActive = 0;
  uiWindow = nullptr;
  messages.SetUiWindow(nullptr, false);
}

int IopManagerState::ShowUi(HWND parent, int enableCode, bool reload) {
  // The settings-only window always takes the module afresh from its file.
  if (reload) {
    if (uiModule) FreeLibrary(uiModule);
    uiModule = nullptr;
    uiEntry = nullptr;
  }
  uint32_t failure = BindUi();
  HWND window = nullptr;
  if (failure == IOP_OK && uiEntry(UI_ENTRY_OPEN, 0, owner) != 0) failure = IOP_ERR_UI_INIT;
  if (failure == IOP_OK && uiEntry(enableCode, 0, parent) != 0) failure = IOP_ERR_SHOW_UI;
  if (failure == IOP_OK && uiEntry(UI_ENTRY_GETHWND, 0, &window) != 0) failure = IOP_ERR_SHOW_UI;
  if (failure != IOP_OK) return static_cast<int>(messages.ErrorMessage(failure));
  uiWindow = window;
  uiActive = 1;
  messages.SetUiWindow(window, true);
  return 0;
}

int Iop_Manager::EnableIop(HWND parent, int show) {
  IopManagerState* s = state_.get();
  s->uiParameters.parent = parent;
  s->messages.SetParentWindow(parent);
  if (!show) {
    // The common controls are part of the window layer here.
    return 0;
  }
  return s->ShowUi(parent, UI_ENTRY_ENABLE, false);
}

int Iop_Manager::EnableIopUIOnly(HWND parent) {
  IopManagerState* s = state_.get();
  s->uiParameters.parent = parent;
  s->messages.SetParentWindow(parent);
  s->FreeSnapshot();
  void* handle = nullptr;
  int size = 0;
  if (GetCustomDataForTriplet(&handle, &size) == 0) s->settingsSnapshot = static_cast<HGLOBAL>(handle);
  return s->ShowUi(parent, UI_ENTRY_ENABLEUIONLY, true);
}

int Iop_Manager::DisableIopUIOnly(int ok) {
  IopManagerState* s = state_.get();
  s->uiActive = 0;
  s->messages.SetUiWindow(s->uiWindow, false);
  if (s->uiEntry) s->uiEntry(UI_ENTRY_CLOSE, 0, nullptr);
  if (!ok && s->settingsSnapshot) {
    size_t blockSize = GlobalSize(s->settingsSnapshot);
    auto* block = static_cast<unsigned char*>(GlobalLock(s->settingsSnapshot));
    if (block && blockSize >= 4) {
      uint32_t recordBytes = IopReadLe32(block);
      // The block's own size bounds what its first field claims.
      if (recordBytes > blockSize - 4) recordBytes = static_cast<uint32_t>(blockSize - 4);
      SetCustomDataForTriplet(block + 4, static_cast<int>(recordBytes));
    }
    if (block) GlobalUnlock(s->settingsSnapshot);
  }
  s->FreeSnapshot();
  NotifyClients(IOP_EVENT_SETTINGS_UI_ENDED, ok ? 1 : 0);
  return 0;
}

int Iop_Manager::DisableIop() {
  IopManagerState* s = state_.get();
  // A running page or preview thread ends before the window goes away.
  if (s->scan) {
    StopFinalScanThread();
    Cancel();
    s->cancelPage = 0;
  }
  if (s->uiActive && s->uiEntry) {
    if (s->uiEntry(UI_ENTRY_CLOSE, 0, nullptr) != 0)
      return static_cast<int>(s->messages.ErrorMessage(IOP_ERR_CLOSE_UI));
  }
  s->FreeUi();
  return 0;
}

int Iop_Manager::AppWindowMsg(MSG msg) {
  IopManagerState* s = state_.get();
  if (!s->uiActive || !s->uiEntry) return 0;
  return s->uiEntry(UI_ENTRY_PROCESSEVENT, 0, &msg);
}
