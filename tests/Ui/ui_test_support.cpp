/*
 * Backs the UI tests with a shared offscreen application, an in-memory manager and sample bitmaps.
 * Capability ids pick one of three maps, so a value set through SetCurrentCapability is what
 * GetCurrentCapabilitySetting returns later. Set, range and scan calls are also logged as text,
 * which tests read back through Calls or Called. One mutex guards the log and the capability
 * calls.
 */
#include "ui_test_support.h"

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

#include "iop_capabilities.h"
#include "previewwnd.h"
#include "uiglobals.h"

QApplication& TestApp() {
  // QApplication keeps references to argc and argv, so they must outlive it. The platform variable
  // has to be set before the constructor reads it.
  static int argc = 1;
  static char name[] = "scanui_tests";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Pump() {
  // A handler run in one pass may queue more work, which later passes pick up.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool IsFrameCap(uint32_t id) { return id == IOP_ICAP_FRAMES || id == IOP_CAP_DEVICEFRAME; }
bool IsDoubleCap(uint32_t id) {
  return id == IOP_ICAP_PHYSICALWIDTH || id == IOP_ICAP_PHYSICALHEIGHT;
}

// An id that was never set reads as zero, because operator[] inserts an empty entry. The buffer
// must fit the id's type.
int FakeManager::GetCurrentCapabilitySetting(uint32_t id, void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsFrameCap(id))
    std::memcpy(value, &frames[id], sizeof(S_IopRect<double>));
  else if (IsDoubleCap(id))
    std::memcpy(value, &doubles[id], sizeof(double));
  else
    std::memcpy(value, &u32[id], sizeof(uint32_t));
  return 0;
}

int FakeManager::SetCurrentCapability(uint32_t id, void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsFrameCap(id))
    std::memcpy(&frames[id], value, sizeof(S_IopRect<double>));
  else if (IsDoubleCap(id))
    std::memcpy(&doubles[id], value, sizeof(double));
  else
    std::memcpy(&u32[id], value, sizeof(uint32_t));
  calls_.push_back("Set " + std::to_string(id));
  return 0;
}

int FakeManager::GetDefaultCapabilitySetting(uint32_t id, void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = defaults.find(id);
  if (it == defaults.end()) return int(0xC000FFFBu);
  std::memcpy(value, &it->second, sizeof(uint32_t));
  return 0;
}

int FakeManager::GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Range " + std::to_string(id));
  if (auto it = ranges.find(id); it != ranges.end()) {
    std::memcpy(values, it->second.data(), 3 * sizeof(uint32_t));
    return 0;
  }
  auto it = enums.find(id);
  if (it == enums.end()) return int(0xC000FFFBu);
  // The count is room on entry and the needed size on return, even on failure: room 2 for 3 values
  // gives 3 and copies nothing.
  const int32_t n = int32_t(it->second.size()), room = *count;
  *count = n;
  if (room < n) return int(0xC000FFE3u);
  std::memcpy(values, it->second.data(), size_t(n) * sizeof(uint32_t));
  return 0;
}

int FakeManager::FinalScan(HWND) {
  previewFlagAtScan = u32[IOP_CAP_PREVIEWAFTERSCAN];
  Record("FinalScan");
  return finalScanResult;
}

FakeManager::~FakeManager() { Dispatch().ForgetIopManager(this); }

// Takes the non-recursive mutex itself, so methods already holding it push to calls_ directly.
void FakeManager::Record(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(what);
}

std::vector<std::string> FakeManager::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool FakeManager::Called(const std::string& what) {
  for (const std::string& c : Calls())
    if (c == what) return true;
  return false;
}

std::vector<unsigned char> MakeDib(int width, int height, int pelsPerMeter) {
  // Rows are padded to four bytes: width 10 needs 30 bytes and gets 32.
  const size_t stride = ((size_t(width) * 24 + 31) / 32) * 4;
  std::vector<unsigned char> dib(sizeof(DibHeader) + stride * height, 0x80);
  DibHeader h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biXPelsPerMeter = pelsPerMeter;
  h.biYPelsPerMeter = pelsPerMeter;
  std::memcpy(dib.data(), &h, sizeof(h));
  return dib;
}
