// Iop_Manager: construction, opening and closing the device, image
// information and the operations that only keep a flag.
#include "iop_manager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "iop_event_slots.h"
#include "iop_manager_seams.h"
#include "iop_manager_state.h"
#include "iop_orientation_tables.h"
#include "iop_preview_render.h"
#include "iop_registry.h"
#include "iop_scan_threads.h"
#include "never_destroyed.h"
#include "win32/global_memory.h"
#include "win32/sync.h"

namespace {

IopDeviceFactory& DeviceFactory() {
  static IopDeviceFactory& factory = NeverDestroyed<IopDeviceFactory>();
  return factory;
}

// Three driver errors keep a code of their own; other negative values become IOP_ERR_DEVICE_INIT,
// and zero or positive values count as success.
uint32_t OpenResult(int driverResult) {
  switch (driverResult) {
    case DRV_ERR_NO_COMMUNICATION: return IOP_ERR_NO_COMMUNICATION;
    case DRV_ERR_WRONG_SCANNER: return IOP_ERR_WRONG_SCANNER;
    case DRV_ERR_WRONG_CONTROLLER: return IOP_ERR_WRONG_CONTROLLER;
    default: return driverResult < 0 ? IOP_ERR_DEVICE_INIT : IOP_OK;
  }
}

int Result(uint32_t code) { return static_cast<int>(code); }

// A device that fails to open for a reason of the scanner's (not ready, no
// answer, a check condition) says why in the driver's own text; a module
// that cannot be loaded keeps the general text of a missing file.
bool DriverTextNamesCause(int driverResult) {
  // The last test also leaves out the errors for which OpenResult has its own code. A result of 0,
  // as when Open was never reached, is not a cause either.
  return driverResult < 0 && driverResult != DRV_ERR_LIBRARY_MISSING && driverResult != DRV_ERR_FUNCTION_MISSING &&
         driverResult != DRV_ERR_NO_ASPI && OpenResult(driverResult) == IOP_ERR_DEVICE_INIT;
}

}  // namespace

// Takes effect at the next OpenIopManager; an open device stays. With an empty factory,
// OpenIopManager uses IopCreateBridgeDevice.
void IopSetDeviceFactory(IopDeviceFactory factory) { DeviceFactory() = std::move(factory); }

Iop_Manager::Iop_Manager() : state_(new IopManagerState(this)) {
  IopManagerState* s = state_.get();
  // Both mutexes start without an owner.
  s->finalMutex = CreateMutexA(nullptr, FALSE, nullptr);
  s->previewMutex = CreateMutexA(nullptr, FALSE, nullptr);
  // Manual reset and not signalled at first: once set, it stays set until it is reset explicitly.
  s->startedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Comes last, so the registry gets a state whose handles have already been created.
  IopSetLatestManager(s);
}

Iop_Manager::~Iop_Manager() {
  IopManagerState* s = state_.get();
  // Workers still running end before the device and the model they use go.
  if (s->scan) {
    // The qualified name calls this class's own function without virtual dispatch.
    Iop_Manager::StopFinalScanThread();
    IopEndPreviewThread(s);
  }
  // The registry entry and the event slot are given up while the device, the model and the handles
  // still exist.
  IopForgetManager(s);
  IopReleaseEventSlot(s->eventSlot);
  s->eventSlot = -1;
  // A caller that skipped CloseIopManager still gets its module and memory back.
  s->FreeUi();
  s->FreeSnapshot();
  s->ReleaseDevice();
  for (HANDLE h : {s->finalMutex, s->previewMutex, s->startedEvent})
    if (h) CloseHandle(h);
}

// The messages and the model hold the device's capabilities from OpenIopManager, so they let go of
// them before the device is destroyed. Calling this again without a device does no harm.
void IopManagerState::ReleaseDevice() {
  if (device) device->Close();
  messages.SetDevice(nullptr);
  model.reset();
  device.reset();
}

void IopManagerState::FreeSnapshot() {
  if (settingsSnapshot) GlobalFree(settingsSnapshot);
  // Cleared because CloseIopManager and the destructor both come through here, and the block must
  // be freed once.
  settingsSnapshot = nullptr;
}

// Opens in steps, each needing the one before: image enhancement, event slot, device, driver,
// capability model. The first failure decides the result. A device whose Open failed stays held
// until the next open, CloseIopManager or the destructor releases it.
int Iop_Manager::OpenIopManager(char* deviceKey, char* errorText, size_t errorSize) {
  IopManagerState* s = state_.get();
  uint32_t result = IOP_OK;
  int driverResult = 0;
  if (s->device) s->ReleaseDevice();
  if (s->enhance.InitImageEnhanceInterface() != 0) {
    result = IOP_ERR_NO_MEMORY;
  } else {
    // The slot outlives a close and is used again at the next open; the destructor gives it back.
    if (s->eventSlot < 0) s->eventSlot = IopTakeEventSlot(s);
    DrvNotifyProc notify = IopEventProcOfSlot(s->eventSlot);
    const IopDeviceFactory& factory = DeviceFactory();
    s->device = factory ? factory(deviceKey, notify) : IopCreateBridgeDevice(deviceKey, notify);
    if (!s->device) {
      result = IOP_ERR_NO_MEMORY;
    } else {
      // Set before Open, so that the messages already know the device if a failed open has to be
      // put into words below.
      s->messages.SetDevice(s->device->Capabilities());
      driverResult = s->device->Open();
      result = OpenResult(driverResult);
      if (result == IOP_OK) {
        s->model.reset(new (std::nothrow) IopCapModel(s->device->Capabilities(), &s->messages, s));
        result = s->model ? s->model->InitCapability() : IOP_ERR_NO_MEMORY;
      }
    }
  }
  // The substitute code changes the text, not the return value: a driver error without a code of
  // its own returns IOP_ERR_DEVICE_INIT, while its text is formatted for IOP_ERR_DEVICE_READ.
  if (result != IOP_OK && errorText && errorSize > 0)
    s->messages.FormatErrorString(DriverTextNamesCause(driverResult) ? IOP_ERR_DEVICE_READ : result, errorText,
                                  errorSize);
  return Result(result);
}

void Iop_Manager::CloseIopManager() {
  IopManagerState* s = state_.get();
  // Asked before the teardown starts, because the answer is needed after the device has been
  // released.
  const bool camera = IopFotrix(s);
  // Both workers read through the device, use the model and call the user
  // interface: they end before any of these is released.
  StopFinalScanThread();
  IopEndPreviewThread(s);
  // The user interface is told to close while its entry point and the device are still there;
  // FreeUi and ReleaseDevice follow.
  if (s->uiActive && s->uiEntry) s->uiEntry(UI_ENTRY_CLOSE, 0, nullptr);
  s->FreeUi();
  s->ReleaseDevice();
  IopReleaseScanImages(s);
  s->haveFinalImage = false;
  if (!camera) s->enhance.CloseTintwell();
  s->FreeSnapshot();
  // Values kept for a window are of the device just closed.
  s->applicationValues.clear();
  s->windowValues.clear();
  s->userValues.clear();
  // The block has to come from the malloc family. Setting the pointer to null lets a second close
  // pass, since free accepts null.
  std::free(m_callerBlock);
  m_callerBlock = nullptr;
}

ScannerInterface* Iop_Manager::GetDeviceObject() {
  return state_->device ? state_->device->Scanner() : nullptr;
}

void Iop_Manager::GetImageLayout(S_IopImageLayout* layout) {
  if (!layout) return;
  *layout = S_IopImageLayout{};
  layout->size = sizeof(S_IopImageLayout);
  layout->documentNumber = 1;
}

// Size and resolution stay 0 unless a final image is held and the device reports its scan. The
// capability values further down are filled in either case.
void Iop_Manager::GetImageInfo(S_IopImageInfo* info) {
  if (!info) return;
  IopManagerState* s = state_.get();
  DrvScanInfo scan{};
  uint32_t width = 0;
  uint32_t lines = 0;
  uint32_t xres = 0;
  uint32_t yres = 0;
  uint32_t bits = 0;
  if (s->haveFinalImage && s->device && s->device->GetScanInfo(&scan) == 0) {
    width = s->finalWidth;
    lines = s->finalLines;
    GetCurrentCapabilitySetting(IOP_ICAP_XRESOLUTION, &xres);
    GetCurrentCapabilitySetting(IOP_ICAP_YRESOLUTION, &yres);
    bits = scan.bitsPerPixel;
  }
  // Clears the value first, so a capability that cannot be read counts as 0 instead of keeping the
  // previous answer in v.
  auto current = [this](uint32_t id, uint32_t* value) {
    *value = 0;
    return static_cast<uint32_t>(GetCurrentCapabilitySetting(id, value));
  };
  uint32_t depth = 0, text = 0, imageClass = 0;
  current(IOP_ICAP_BITDEPTH, &depth);
  current(IOP_CAP_TEXTENHANCE, &text);
  current(IOP_CAP_IMAGECLASS, &imageClass);
  // Text enhancement at depth 1, or the text-enhanced class, overrides the depth the scan
  // reported, and sets 1 bit even when there is no final image.
  if ((depth == 1 && text == 1) || imageClass == IOP_CLASS_BW_TEXTENHANCED) bits = 1;

  *info = S_IopImageInfo{};
  info->size = sizeof(S_IopImageInfo);
  info->xResolution = static_cast<int32_t>(xres);
  info->yResolution = static_cast<int32_t>(yres);
  info->width = static_cast<int32_t>(width);
  info->length = static_cast<int32_t>(lines);
  info->bitsPerPixel = static_cast<int32_t>(bits);
  switch (bits) {
    case 1:
    case 8:
      info->samplesPerPixel = 1;
      info->bitsPerSample[0] = static_cast<int32_t>(bits);
      break;
    case 24:
      info->samplesPerPixel = 3;
      info->bitsPerSample[0] = info->bitsPerSample[1] = info->bitsPerSample[2] = 8;
      break;
    // Other depths, 0 among them, leave the sample fields at the zeros set above.
    default:
      break;
  }
  uint32_t v = 0;
  current(IOP_ICAP_PLANARCHUNKY, &v);
  info->planar = static_cast<int32_t>(v);
  current(IOP_ICAP_PIXELTYPE, &v);
  info->pixelType = static_cast<int32_t>(v);
  current(IOP_ICAP_PIXELFLAVOR, &v);
  info->pixelFlavor = static_cast<int32_t>(v);
  if (current(IOP_ICAP_COMPRESSION, &v) == IOP_ERR_CAP_UNSUPPORTED) v = 0;
  info->compression = static_cast<int32_t>(v);
  // A whole page: every line of the final image.
  uint64_t bytes = (uint64_t(width) * bits + 7) / 8 * lines;
  info->imageBytes = static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes);
}

void Iop_Manager::SetApplicationName(const char* name) {
  char* field = state_->applicationName;
  // Clearing the whole field and copying at most one byte less than its size keeps the name
  // terminated; a longer name is cut. Null leaves an empty name.
  std::memset(field, 0, sizeof state_->applicationName);
  if (name) std::strncpy(field, name, sizeof state_->applicationName - 1);
}

// The pointer leads into the manager's own state: the next SetApplicationName changes the text,
// and it ends with the manager.
const char* Iop_Manager::GetApplicationName() { return state_->applicationName; }
void Iop_Manager::EnableRefresh(int enable) { state_->refreshEnabled = enable; }
void Iop_Manager::EnableTone(int enable) { state_->toneEnabled = enable; }

void Iop_Manager::SetMonitorProfile(unsigned kind, const char* file) {
  state_->enhance.SetMonitorProfile(kind, file);
}

// Handles at most one message and does not wait. 0 means one was dispatched; with an empty queue,
// -1 means the user interface is active with a window and -2 that it is not.
int Iop_Manager::PumpMessageLoop() {
  MSG msg{};
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    return state_->uiActive && state_->uiWindow ? -1 : -2;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return 0;
}

void Iop_Manager::ResetPreviewFrame() {
  // There is no model before the first successful driver open or after a close; the call then does
  // nothing.
  if (state_->model) state_->model->ResetPreviewFrame();
}

// The leading :: picks the free function; without it the method would call itself without end.
int Iop_Manager::GetFrontState(int i, int j, int k) { return ::GetFrontState(i, j, k); }
int Iop_Manager::GetBackState(int i, int j, int k) { return ::GetBackState(i, j, k); }

// Sends the request to the clients and releases nothing itself; the teardown is in
// CloseIopManager.
void Iop_Manager::CloseUIRequest() { NotifyClients(IOP_EVENT_CLOSE_REQUEST, 0); }
