// Iop_Manager: the exported class of the image-operations manager, one
// object per open scanner. The protocol manager creates it and drives it
// through its virtual operations, whose order is fixed; the user interface
// receives the same object with UI_ENTRY_OPEN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "iop_capabilities.h"
#include "iop_events.h"
#include "qf_export.h"
#include "win32/types.h"
#include "win32/window.h"

class ScannerInterface;
struct IopManagerState;

// Image information of the current final image (80 bytes).
struct S_IopImageInfo {
  int32_t size;  // 80
  int32_t xResolution;
  int32_t yResolution;
  int32_t width;
  int32_t length;
  int32_t samplesPerPixel;
  int32_t bitsPerSample[8];
  int32_t bitsPerPixel;
  int32_t planar;
  int32_t pixelType;
  int32_t compression;
  int32_t imageBytes;
  int32_t pixelFlavor;
};
static_assert(sizeof(S_IopImageInfo) == 80);

// Image layout (56 bytes).
struct S_IopImageLayout {
  int32_t size;  // 56
  int32_t reserved1;
  S_IopRect<double> frame;
  int32_t documentNumber;
  int32_t pageNumber;
  int32_t frameNumber;
  int32_t reserved2;
};
static_assert(sizeof(S_IopImageLayout) == 56);
static_assert(offsetof(S_IopImageLayout, frame) == 8);

class QF_EXPORT Iop_Manager {
public:
  Iop_Manager();
  // The object owns handles, threads and modules: it is never copied.
  Iop_Manager(const Iop_Manager&) = delete;
  Iop_Manager& operator=(const Iop_Manager&) = delete;

  // Virtual operations, in their fixed order.
  virtual ~Iop_Manager();
  // errorText receives the message of a failure, at most errorSize bytes.
  virtual int OpenIopManager(char* deviceKey, char* errorText, size_t errorSize);
  virtual void CloseIopManager();
  virtual int EnableIop(HWND parent, int show);
  virtual int DisableIop();
  virtual int GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count);
  virtual int HasCapChanged(uint32_t id);
  virtual int GetCurrentCapabilitySetting(uint32_t id, void* value);
  virtual int GetDefaultCapabilitySetting(uint32_t id, void* value);
  virtual int GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count);
  virtual int ResetCurrentCapability(uint32_t id);
  virtual int ResetCapabilityRange(uint32_t id);
  virtual int SetCurrentCapability(uint32_t id, void* value);
  virtual int SetFinalCapabilityRange(uint32_t id, void* values, int32_t* count);
  virtual int SetDefaultCapability(uint32_t id, void* value);
  virtual int Preview();
  virtual int FinalScan(HWND owner);
  virtual int StartFinalScanThread();
  virtual int StopFinalScanThread();
  virtual int PumpMessageLoop();
  virtual void Cancel();
  virtual void CancelPage();
  virtual int RefreshPreview();
  virtual void ResetPreviewFrame();
  virtual void CloseUIRequest();
  virtual void GetImageInfo(S_IopImageInfo* info);
  virtual void GetImageLayout(S_IopImageLayout* layout);
  virtual int Register(IopClientCallback callback);
  virtual int Unregister(IopClientCallback callback);
  virtual ScannerInterface* GetDeviceObject();
  virtual int AppWindowMsg(MSG msg);

private:
  virtual int GetDeviceCapabilityRange(uint32_t id, void* values, int32_t* count);

public:
  void SetApplicationName(const char* name);
  const char* GetApplicationName();
  void EnableRefresh(int enable);
  void EnableTone(int enable);
  void SetMonitorProfile(unsigned kind, const char* file);

  // Settings-only user interface: snapshot of every value on enable,
  // restored on disable unless ok.
  int EnableIopUIOnly(HWND parent);
  int DisableIopUIOnly(int ok);

  // Client events and driver events.
  void NotifyClients(uint32_t event, uintptr_t parameter);
  // Whether the page thread is asked to end (stopped or cancelled), from any
  // thread: a client that holds the page thread in a callback lets it go.
  bool PageThreadStopping();
  int ChangeCapability(uint32_t id, int container, int itemType, int units, void* data);
  // Driver-event handler for the manager constructed last; each manager
  // hands the bridge a handler bound to itself.
  static int ScanEventProc(int code, uint32_t id);

  // Custom data: a block of one record per capability.
  int GetCustomDataForTriplet(void** handle, int* size);
  int GetCapData(unsigned char* records);
  static int IopCapSize(int itemType);
  int SetCustomDataForTriplet(unsigned char* records, int length);

  // Histogram of the preview bitmap: four arrays of 256 counters and the
  // largest count; 1 without a preview bitmap or image.
  int GetHistogram(uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* max);

  // Orientation states of the front and back tables, entry [i][j][k]
  // (i 0 to 3, j and k 0 or 1); 0 outside the tables.
  int GetFrontState(int i, int j, int k);
  int GetBackState(int i, int j, int k);
  // Part of the interface; it reads nothing and changes nothing.
  void GetPaletteFromDIB(void* dib, void* palette);
  // Palette entries of a bitmap of that depth: 2, 16, 256, else 0.
  unsigned short GetNumPaletteTableEntries(int bits);
  // The preview bitmap of a final page from its rows (top row first), laid
  // out as GetImageInfo describes the final image; replaces the old bitmap.
  int CreateBitmap(unsigned char* data);
  // Hands the user interface the bitmap of a final page, or no bitmap when
  // data is null; a failure of CreateBitmap is returned without a message.
  int SetPreview(unsigned char* data);

  // Fields the protocol manager may read or set.
  int32_t m_endAfterPage = 0;
  int32_t m_topmostProgress = 0;
  int32_t m_userCancel = 0;
  int32_t m_outOfPaper = 0;
  void* m_callerBlock = nullptr;  // released with free() at close

  // Internal state, for the library's own files.
  IopManagerState* State() { return state_.get(); }

private:
  std::unique_ptr<IopManagerState> state_;
};
