// A QApplication for the tests and a test double of the manager that keeps
// capability values and records the calls the interface makes.
#pragma once

#include <QApplication>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "iop_manager.h"

QApplication& TestApp();
// Runs the window thread's queued work.
void Pump();

class FakeManager : public Iop_Manager {
public:
  ~FakeManager() override;
  int GetCurrentCapabilitySetting(uint32_t id, void* value) override;
  int SetCurrentCapability(uint32_t id, void* value) override;
  int GetDefaultCapabilitySetting(uint32_t id, void* value) override;
  int GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) override;
  int FinalScan(HWND) override;
  void Cancel() override { Record("Cancel"); }
  int RefreshPreview() override {
    Record("RefreshPreview");
    return 0;
  }
  void ResetPreviewFrame() override { Record("ResetPreviewFrame"); }
  void CloseUIRequest() override { Record("CloseUIRequest"); }
  int Register(IopClientCallback cb) override {
    callback = cb;
    Record("Register");
    return 0;
  }
  int Unregister(IopClientCallback) override {
    Record("Unregister");
    return 0;
  }
  ScannerInterface* GetDeviceObject() override { return nullptr; }

  void Record(const std::string& what);
  int finalScanCalls() {
    int n = 0;
    for (const std::string& c : Calls()) n += c == "FinalScan";
    return n;
  }
  std::vector<std::string> Calls();
  bool Called(const std::string& what);
  uint32_t U32(uint32_t id) { return u32[id]; }

  std::map<uint32_t, uint32_t> u32;
  std::map<uint32_t, double> doubles;
  std::map<uint32_t, S_IopRect<double>> frames;
  // Final ranges: the listed values of an enumeration, or {maximum, minimum,
  // step} of a range; a capability without an entry is not supported.
  std::map<uint32_t, std::vector<uint32_t>> enums;
  std::map<uint32_t, std::vector<uint32_t>> ranges;
  std::map<uint32_t, uint32_t> defaults;
  // Value of 0x8081 at the moment FinalScan ran.
  uint32_t previewFlagAtScan = 99;
  int finalScanResult = 0;
  IopClientCallback callback = nullptr;

private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A packed 24-bit bitmap of the given size.
std::vector<unsigned char> MakeDib(int width, int height, int pelsPerMeter = 3937);
