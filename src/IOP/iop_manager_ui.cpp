// Binding the user-interface library: "scanui.dll" beside the manager's own
// module, spoken to through its one export UI_Entry. The module is loaded
// once and freed whenever the manager lets the interface go.
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

using Record = std::pair<uint32_t, std::string_view>;

// Each whole record of a custom-data block with its capability, in order.
std::vector<Record> Records(const std::vector<unsigned char>& block) {
  std::vector<Record> records;
  size_t at = 0;
  while (block.size() - at >= size_t(kIopRecordHeader)) {
    const unsigned char* record = block.data() + at;
    const int size = IopCustomValueSize(record[4], record[5]);
    if (size < 0 || block.size() - at - kIopRecordHeader < size_t(size)) break;
    const size_t length = size_t(kIopRecordHeader) + size_t(size);
    records.emplace_back(IopReadLe32(record), std::string_view(reinterpret_cast<const char*>(record), length));
    at += length;
  }
  return records;
}

std::map<uint32_t, std::string_view> ById(const std::vector<Record>& records) {
  return std::map<uint32_t, std::string_view>(records.begin(), records.end());
}

}  // namespace

void IopManagerState::KeepApplicationValues() {
  applicationValues = model ? IopBuildCustomRecords(*model) : std::vector<unsigned char>();
  windowValues.clear();
  userValues.clear();
}

void IopManagerState::KeepWindowValues() {
  if (!applicationValues.empty() && model) windowValues = IopBuildCustomRecords(*model);
}

void IopManagerState::NoteUserValues() {
  if (applicationValues.empty() || !model) return;
  const auto opened = ById(Records(windowValues));
  const std::vector<unsigned char> current = IopBuildCustomRecords(*model);
  for (const auto& [id, now] : Records(current)) {
    const auto set = opened.find(id);
    if (set != opened.end() && set->second != now) userValues.insert(id);
  }
}

void IopManagerState::RestoreApplicationValues() {
  std::vector<unsigned char> application = std::move(applicationValues);
  std::vector<unsigned char> window = std::move(windowValues);
  std::set<uint32_t> user = std::move(userValues);
  applicationValues.clear();
  windowValues.clear();
  userValues.clear();
  if (application.empty() || !model) return;
  // The window sets every control's capability from its stored choices as it
  // opens; only what has moved since, or had moved when the user scanned
  // from it, is the user's.
  const std::vector<unsigned char> current = IopBuildCustomRecords(*model);
  const auto before = ById(Records(application));
  const auto opened = ById(Records(window));
  std::vector<unsigned char> kept;
  kept.reserve(current.size());
  bool changed = false;
  for (const auto& [id, now] : Records(current)) {
    std::string_view take = now;
    const auto app = before.find(id);
    const auto set = opened.find(id);
    const bool users = user.count(id) != 0 || (set != opened.end() && set->second != now);
    // A record of another shape than the capability's now is not put back.
    if (!users && app != before.end() && app->second.size() == now.size() &&
        app->second.substr(0, kIopRecordHeader) == now.substr(0, kIopRecordHeader))
      take = app->second;
    changed = changed || take != now;
    kept.insert(kept.end(), take.begin(), take.end());
  }
  if (!changed) return;
  // The whole block in list order, as a replayed custom-data block goes; a
  // value that a later one's coupling moved again (the device frame, which
  // the paper size resets) is set once more on its own.
  IopApplyCustomRecords(*model, kept.data(), kept.size());
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<unsigned char> now = IopBuildCustomRecords(*model);
    const auto settled = ById(Records(now));
    std::vector<unsigned char> again;
    for (const auto& [id, want] : Records(kept)) {
      const auto it = settled.find(id);
      if (it != settled.end() && it->second != want) again.insert(again.end(), want.begin(), want.end());
    }
    if (again.empty()) return;
    IopApplyCustomRecords(*model, again.data(), again.size());
  }
}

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
  const bool opening = !s->uiActive;
  if (opening) s->KeepApplicationValues();
  const int result = s->ShowUi(parent, UI_ENTRY_ENABLE, false);
  if (opening && result == 0) s->KeepWindowValues();
  // A window that did not open leaves the application's values as they were.
  if (opening && result != 0) s->RestoreApplicationValues();
  return result;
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
  s->RestoreApplicationValues();
  return 0;
}

int Iop_Manager::AppWindowMsg(MSG msg) {
  IopManagerState* s = state_.get();
  if (!s->uiActive || !s->uiEntry) return 0;
  return s->uiEntry(UI_ENTRY_PROCESSEVENT, 0, &msg);
}
