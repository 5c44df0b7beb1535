/*
 * Connects a manager to the test driver before each test and takes the connection down afterwards.
 * SetUp installs a device factory; when the manager opens, that factory keeps the notification
 * handler the manager passes in and hands back a TestOpenDevice around the fixture's driver.
 * Events sent to the registered client land in one process-wide list, which SetUp empties so that
 * no test sees another's events.
 */
#include "iop_manager_fixture.h"

namespace ioptest {

std::vector<std::pair<uint32_t, uintptr_t>>& ClientLog::Events() {
  static std::vector<std::pair<uint32_t, uintptr_t>> events;
  return events;
}

void ClientLog::Callback(uint32_t event, uintptr_t parameter) {
  Events().emplace_back(event, parameter);
}

std::vector<uint32_t> ClientLog::Ids(uint32_t event) {
  std::vector<uint32_t> ids;
  for (const auto& e : Events())
    if (e.first == event) ids.push_back(static_cast<uint32_t>(e.second));
  return ids;
}

void ManagerTest::SetUp() {
  ClientLog::Events().clear();
  IopSetDeviceFactory([this](char*, DrvNotifyProc notify) -> std::unique_ptr<IopOpenDevice> {
    notify_ = notify;
    driver_.notify = [notify](int code, uint32_t id) { notify(code, id); };
    auto device = std::make_unique<TestOpenDevice>(driver_, openResult_, deviceLog_);
    // Borrowed only: the manager owns the device and destroys it on closing, after which device_
    // dangles.
    device_ = device.get();
    return device;
  });
  manager_ = std::make_unique<Iop_Manager>();
  iop_ = manager_.get();
}

void ManagerTest::TearDown() {
  // Closing comes first because the device refers to driver_ and deviceLog_, which must still
  // exist.
  if (manager_) manager_->CloseIopManager();
  manager_.reset();
  IopSetDeviceFactory(nullptr);
  IopSetUiModulePath(nullptr);
}

int ManagerTest::Open(int openResult) {
  // The factory reads openResult_ during the open, so it has to be set before the call.
  openResult_ = openResult;
  char key[] = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";
  char text[512] = {};
  return iop_->OpenIopManager(key, text, sizeof text);
}

void ManagerTest::RegisterClient() { ASSERT_EQ(iop_->Register(&ClientLog::Callback), 0); }

uint32_t ManagerTest::U32(uint32_t id) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(iop_->GetCurrentCapabilitySetting(id, &v), 0) << std::hex << id;
  return v;
}

double ManagerTest::Real(uint32_t id) {
  double v = -1;
  EXPECT_EQ(iop_->GetCurrentCapabilitySetting(id, &v), 0) << std::hex << id;
  return v;
}

}  // namespace ioptest
