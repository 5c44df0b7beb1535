// A stand-in image-operations manager for the protocol manager's tests: a
// small capability model with the real one's rules, and a film of frames
// that a page thread of its own delivers through the client events, as the
// manager's page thread does.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iop_manager.h"

namespace tpmtest {

struct FakeCap {
  uint8_t container = IOP_CONTAINER_ONEVALUE;
  uint8_t itemType = IOP_ITEM_UINT32;
  uint8_t units = IOP_UNIT_NONE;
  std::vector<uint32_t> deviceItems;  // enumerations
  std::vector<uint32_t> items;
  IopRange deviceRange{};             // ranges
  IopRange range{};
  uint32_t current = 0, deflt = 0;
  double realCurrent = 0, realDefault = 0;
  S_IopRect<double> frame{}, frameDefault{}, frameLimit{};
  uint8_t lut[256] = {};
};

// What the tests read back after the source is closed.
struct FakeLog {
  int opens = 0;
  int closes = 0;
  int deleted = 0;
  int enables = 0;       // EnableIop with show
  int disables = 0;
  int finalScans = 0;
  int threadStarts = 0;
  int stops = 0;
  int callsInsideCallback = 0;  // DisableIop, StopFinalScanThread or Cancel from a callback
  int sentToOwner = 0;          // messages the page thread sent to the owner window
  int pagesDelivered = 0;
  std::string deviceKey;
  std::string applicationName;
};

class FakeManager : public Iop_Manager {
public:
  FakeManager();
  ~FakeManager() override;

  // Set-up of the next manager that the protocol manager creates.
  static FakeLog& Log();
  static int& OpenResult();   // nonzero: OpenIopManager fails with this code
  static std::string& OpenLoads();  // a module OpenIopManager loads, as the bridge loads the driver
  static int& FilmFrames();   // frames on the film
  static int& FinalScanResult();
  // The job ends (event 0) before this page of the film, -1 never; the
  // out-of-paper field holds outOfPaper when it does.
  static int& AbortBefore();
  static int& AbortOutOfPaper();
  // This page of the film comes without lines, -1 none.
  static int& EmptyPage();
  static FakeManager*& Latest();
  static Iop_Manager* Make();

  int OpenIopManager(char* deviceKey, char* errorText, size_t errorSize) override;
  void CloseIopManager() override;
  int EnableIop(HWND parent, int show) override;
  int DisableIop() override;
  int GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count) override;
  int GetCurrentCapabilitySetting(uint32_t id, void* value) override;
  int GetDefaultCapabilitySetting(uint32_t id, void* value) override;
  int GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) override;
  int ResetCurrentCapability(uint32_t id) override;
  int ResetCapabilityRange(uint32_t id) override;
  int SetCurrentCapability(uint32_t id, void* value) override;
  int SetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) override;
  int FinalScan(HWND owner) override;
  int StartFinalScanThread() override;
  int StopFinalScanThread() override;
  void Cancel() override;
  void CloseUIRequest() override;
  int Register(IopClientCallback callback) override;
  int Unregister(IopClientCallback callback) override;

  // Raises a client event as the manager would, from the calling thread.
  void Raise(uint32_t event, uintptr_t parameter);
  // The pixels of a frame of the film at the current settings, top line first.
  static std::vector<uint8_t> FramePixels(int frame, uint32_t width, uint32_t lines, uint32_t bitsPerPixel);
  uint32_t Current(uint32_t id) { return caps_[id].current; }
  // Pages of the current job handed to the client, from any thread; the
  // last one may still be inside the client's callback.
  int PagesOffered() const { return offered_; }
  std::map<uint32_t, FakeCap>& Caps() { return caps_; }

  static constexpr uint32_t kWidth = 37;  // odd on purpose: rows need padding
  static constexpr uint32_t kLines = 23;

private:
  void PageThread(int pages, HWND owner);
  FakeCap* Find(uint32_t id);

  std::map<uint32_t, FakeCap> caps_;
  std::vector<uint32_t> order_;
  IopClientCallback client_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> inCallback_{false};
  std::atomic<int> offered_{0};
  int pending_ = 0;
  HWND owner_ = nullptr;
};

}  // namespace tpmtest
