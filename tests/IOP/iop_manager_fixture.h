// A manager opened on the test driver through the device seam, with a
// recording client and recorded message boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "iop_manager.h"
#include "iop_manager_seams.h"
#include "iop_manager_state.h"
#include "iop_test_support.h"
#include "temp_folder.h"
#include "test_driver.h"

namespace ioptest {

// The open device around a TestDriver.
class TestOpenDevice : public IopOpenDevice {
public:
  struct Log {
    int opens = 0;
    int closes = 0;
    int destroyed = 0;
  };
  TestOpenDevice(TestDriver& driver, int openResult, Log& log) : driver_(driver), openResult_(openResult), log_(log) {}
  ~TestOpenDevice() override { ++log_.destroyed; }
  IopDevice* Capabilities() override { return &driver_; }
  int Open() override {
    ++log_.opens;
    return openResult_;
  }
  int Close() override {
    ++log_.closes;
    return 0;
  }
  int GetScanInfo(DrvScanInfo* info) override {
    *info = scanInfo;
    return 0;
  }
  ScannerInterface* Scanner() override { return nullptr; }

  DrvScanInfo scanInfo{};

private:
  TestDriver& driver_;
  int openResult_;
  Log& log_;
};

// Events seen by the registered client of the fixture.
struct ClientLog {
  static std::vector<std::pair<uint32_t, uintptr_t>>& Events();
  static void Callback(uint32_t event, uintptr_t parameter);
  static std::vector<uint32_t> Ids(uint32_t event);
};

class ManagerTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the manager on the driver; the driver reports through the handler
  // the manager gave it.
  int Open(int openResult = 0);
  void RegisterClient();

  uint32_t U32(uint32_t id);
  double Real(uint32_t id);

  qftest::TempRegistry registry_;
  RecordingBoxes boxes_;
  TestDriver driver_;
  TestOpenDevice::Log deviceLog_;
  TestOpenDevice* device_ = nullptr;
  DrvNotifyProc notify_ = nullptr;
  std::unique_ptr<Iop_Manager> manager_;
  Iop_Manager* iop_ = nullptr;  // the interface as a caller holds it
  int openResult_ = 0;
};

inline int Code(uint32_t code) { return static_cast<int>(code); }

}  // namespace ioptest
