// The manager's capability model: the device capabilities imported from the
// driver (sizes and frames in millimetres), the software capabilities of
// IOPCAPMATRIX, CAP_SUPPORTEDCAPS, the couplings between them, the paper
// model and the capability operations that read and write them.
//
// One recursive lock guards the model: the window thread, the page thread and
// the driver-event handler all reach it. Client events, preview refreshes and
// message boxes raised while it is held are queued and delivered, in order,
// once the outermost holder lets go, so no client runs inside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "iop_cap.h"
#include "iop_cap_list.h"
#include "iop_cap_matrix.h"
#include "iop_frame_transform.h"

class IopDevice;
class IopMessages;

// What the model asks of the manager around it.
class IopModelHost {
public:
  virtual ~IopModelHost() = default;
  virtual void NotifyClients(uint32_t event, uintptr_t parameter) = 0;
  virtual void RefreshPreview() = 0;
  // Deletes the preview image, when one exists.
  virtual void DropPreviewImage() = 0;
};

// Tone source of the preview rendering.
enum IopToneSource : int32_t {
  IOP_TONE_BRIGHTNESS_CONTRAST = 1,
  IOP_TONE_GAMMA = 2,
  IOP_TONE_MASTER_CURVE = 3,
  IOP_TONE_RGB_CURVES = 4,
};

class IopCapModel {
public:
  IopCapModel(IopDevice* device, IopMessages* messages, IopModelHost* host);
  ~IopCapModel();
  IopCapModel(const IopCapModel&) = delete;
  IopCapModel& operator=(const IopCapModel&) = delete;

  // Holds the model's lock; deferred deliveries run when the outermost guard ends.
  class Guard {
  public:
    explicit Guard(IopCapModel& model);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    IopCapModel& model_;
  };

  // Building the model.
  uint32_t InitCapability();
  uint32_t InitDeviceCaps();
  uint32_t InitSoftwareCaps();
  uint32_t SetSoftwareCap(IopCapMatrixRow row);
  uint32_t InitCapList();
  void DeleteCapabilities();
  static bool IsCapHidden(uint32_t id);

  // Couplings and write-through.
  void SynchronizeCaps(uint32_t id);
  // The driver's answer (0 when nothing was written).
  int SynchronizeCapWithDriver(uint32_t id, const void* value);
  uint32_t SynchronizeBitdepths(uint32_t depth);
  static uint32_t TranslateClassToCompBpp(int imageClass, uint32_t* pixelType,
                                          uint32_t* bitDepth);
  uint32_t ResetCurrentCap(uint32_t id);

  // Paper model.
  uint32_t InitDefaultPaperSize();
  void ValidateSupportedsizesFinalRange();

  // Preview frame.
  void ResetPreviewFrame();
  bool FrameTransformIsIdentity();

  // Capability operations.
  uint32_t GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count);
  int HasCapChanged(uint32_t id);
  uint32_t GetCurrentCapabilitySetting(uint32_t id, void* value);
  uint32_t GetDefaultCapabilitySetting(uint32_t id, void* value);
  uint32_t GetDeviceCapabilityRange(uint32_t id, void* values, int32_t* count);
  uint32_t GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count);
  uint32_t ResetCurrentCapability(uint32_t id);
  uint32_t ResetCapabilityRange(uint32_t id);
  uint32_t SetCurrentCapability(uint32_t id, const void* value);
  uint32_t SetCurrentCapabilityNoSyn(uint32_t id, const void* value);
  uint32_t SetFinalCapabilityRange(uint32_t id, const void* values, int32_t* count);
  uint32_t SetDefaultCapability(uint32_t id, const void* value);

  int32_t ToneSource();
  // The identifier whose next driver event is dropped (written before every
  // write to the driver).
  std::atomic<uint32_t>& IgnoreScanEvent() { return ignoreScanEvent_; }
  // The list itself, for callers that hold a Guard.
  IopCapList* CapList() { return list_.get(); }

  // Queues a delivery for when the lock is let go (runs at once without a lock).
  void Defer(std::function<void()> action);

private:
  uint32_t SetCurrent(uint32_t id, const void* value, bool couplings);
  uint32_t ReportError(uint32_t id);
  void Notify(uint32_t event, uint32_t id);
  uint32_t InsertNew(IopCap* cap);
  const char* DriverName();
  static bool Refused(uint32_t id) { return id == IOP_CAP_SUPPORTEDCAPS || id == IOP_CAP_ALLCAPS; }

  IopDevice* device_;
  IopMessages* messages_;
  IopModelHost* host_;
  std::unique_ptr<IopCapList> list_;
  IopFrameTransform transform_;
  int32_t toneSource_ = IOP_TONE_BRIGHTNESS_CONTRAST;
  std::atomic<uint32_t> ignoreScanEvent_{0};

  std::recursive_mutex mutex_;
  int depth_ = 0;  // guarded by mutex_
  std::vector<std::function<void()>> pending_;  // guarded by mutex_
};
