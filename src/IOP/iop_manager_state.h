// The state behind Iop_Manager: the device, the capability model, the
// messages, the client table, the user-interface binding and the flags of
// the scan operations.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "imgenhance.h"
#include "iop_cap_model.h"
#include "iop_events.h"
#include "iop_manager.h"
#include "iop_messages.h"
#include "iop_open_device.h"
#include "ui_entry.h"
#include "win32/types.h"

constexpr int kIopClientSlots = 32;

// Parameters handed to the user interface.
struct IopUiParameters {
  uint32_t size = 264;
  HWND parent = nullptr;
  char text[256] = {};
};

struct IopScanState;

struct IopManagerState : public IopModelHost {
  explicit IopManagerState(Iop_Manager* owner) : owner(owner) {}

  // IopModelHost
  void NotifyClients(uint32_t event, uintptr_t parameter) override {
    owner->NotifyClients(event, parameter);
  }
  void RefreshPreview() override { owner->RefreshPreview(); }
  void DropPreviewImage() override {}

  // Driver events of this manager.
  int HandleScanEvent(int code, uint32_t id);
  // Replaces and releases the device and the model (no user interface work).
  void ReleaseDevice();
  // Loads and binds the user-interface module (once); 0 or a failure code.
  uint32_t BindUi();
  void FreeUi();
  // Opens the user interface with the code of the kind of window asked for;
  // reload loads the module again even when it is loaded.
  int ShowUi(HWND parent, int enableCode, bool reload);
  void FreeSnapshot();
  // Takes the application's values before the window sets itself up, and
  // the window's own after; puts back, when the window has gone, every
  // value the user did not change in it.
  void KeepApplicationValues();
  void KeepWindowValues();
  // Marks the values that differ from the window's own as the user's.
  void NoteUserValues();
  void RestoreApplicationValues();

  Iop_Manager* owner;
  IopMessages messages;
  C_ImageEnhanceInterface enhance;
  std::unique_ptr<IopOpenDevice> device;
  std::unique_ptr<IopCapModel> model;
  int eventSlot = -1;  // slot of the driver-event handler bound to this manager

  // Client callbacks; 0 when free.
  std::mutex clientsMutex;
  std::array<IopClientCallback, kIopClientSlots> clients{};

  // User interface.
  HMODULE uiModule = nullptr;
  UiEntryFn uiEntry = nullptr;
  int uiActive = 0;
  HWND uiWindow = nullptr;
  IopUiParameters uiParameters;
  HGLOBAL settingsSnapshot = nullptr;
  // Custom-data records (iop_custom_data.h) of the application's values and
  // of the window's once set up; empty while no window of EnableIop is up.
  std::vector<unsigned char> applicationValues;
  std::vector<unsigned char> windowValues;
  // Capabilities the user had changed when a scan from the window started.
  std::set<uint32_t> userValues;

  char applicationName[256] = {};
  int refreshEnabled = 1;
  int toneEnabled = 0;
  std::atomic<int> cancelPage{0};
  std::atomic<int> stop{0};
  // Set when a custom-data block is replayed; a driver event for
  // ICAP_SUPPORTEDSIZES clears it.
  std::atomic<int> customDataApplied{0};

  // The final image's geometry, when one exists.
  bool haveFinalImage = false;
  uint32_t finalWidth = 0;
  uint32_t finalLines = 0;

  HANDLE finalMutex = nullptr;
  HANDLE previewMutex = nullptr;
  HANDLE startedEvent = nullptr;
  // Final and preview scans: images, page thread, preview bitmap, tone tables.
  std::shared_ptr<IopScanState> scan;
};
