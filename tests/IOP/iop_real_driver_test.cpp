// The manager on the real driver, through the bridge, against the emulated
// QF90: open, negotiate, take and replay custom data, the user interface,
// and close.
#include <algorithm>
#include <cstring>
#include <vector>

#include "iop_custom_data.h"
#include "iop_manager_fixture.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/registry.h"

using ioptest::ClientLog;
using ioptest::Code;

namespace {

// The last part of the registry path and the key given to OpenIopManager must be the same text, so
// both come from here. As an array, its sizeof includes the terminating null that Open copies.
constexpr char kDriverKey[] = "OrvaneLumivueQF";

// Creates the key on the first call and opens it on later ones, so the values gather under one
// device. A failed assertion leaves only this function; SetUp still goes on.
void WriteDeviceValue(const char* name, const char* text) {
  std::string path = std::string("Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF Devices\\") + kDriverKey;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

// The registry and the scanner setting are members, so they are in place before SetUp writes the
// device values. They are declared ahead of manager_ and therefore outlive it.
class RealDriverManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientLog::Events().clear();
    WriteDeviceValue("ProductId", "QF90");
    WriteDeviceValue("DeviceDriver", "scsidrv.dll");
    WriteDeviceValue("DriverUI", "devpanel.dll");
    manager_ = std::make_unique<Iop_Manager>();
    iop_ = manager_.get();
  }
  void TearDown() override {
    // A test may have closed the manager already, as the first one does, so CloseIopManager has to
    // bear a second call.
    if (manager_) manager_->CloseIopManager();
    manager_.reset();
  }

  // The key goes into a writable local copy, and the text buffer is printed if opening fails. The
  // result is returned so that each test can stop itself with ASSERT, which a function returning a
  // value cannot use.
  int Open() {
    char key[sizeof kDriverKey];
    std::memcpy(key, kDriverKey, sizeof key);
    char text[512] = {};
    int result = iop_->OpenIopManager(key, text, sizeof text);
    EXPECT_EQ(result, 0) << text;
    return result;
  }

  // The starting pattern makes a value that was never written easy to recognise in a failure.
  uint32_t U32(uint32_t id) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(iop_->GetCurrentCapabilitySetting(id, &v), 0) << std::hex << id;
    return v;
  }

  std::vector<uint32_t> Items(uint32_t id) {
    std::vector<uint32_t> items(64);
    int32_t count = 64;
    EXPECT_EQ(iop_->GetFinalCapabilityRange(id, items.data(), &count), 0) << std::hex << id;
    // The count goes in as the room available and comes back as the number of items. A negative
    // count is raised to 0 first, because as size_t it would ask for a huge vector.
    items.resize(size_t(std::max(count, 0)));
    return items;
  }

  qftest::TempRegistry registry_;
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90"};
  ioptest::RecordingBoxes boxes_;
  std::unique_ptr<Iop_Manager> manager_;
  Iop_Manager* iop_ = nullptr;
};

}  // namespace

TEST_F(RealDriverManagerTest, OpensNegotiatesAndCloses) {
  ASSERT_EQ(Open(), 0);
  ASSERT_NE(iop_->GetDeviceObject(), nullptr);
  ASSERT_EQ(iop_->Register(&ClientLog::Callback), 0);

  // Every capability answers its current value, or refuses it with one of the manager's codes.
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t n = 256;
  ASSERT_EQ(iop_->GetSupportedCapabilities(caps.data(), &n), 0);
  ASSERT_GT(n, 40);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<unsigned char> value(1024);
    IopPaperSize paper;
    // A paper capability writes an IopPaperSize, so it gets a real object; the other containers
    // write into the plain byte buffer.
    void* out = caps[size_t(i)].container == IOP_CONTAINER_PAPER ? static_cast<void*>(&paper)
                                                                   : value.data();
    int rc = iop_->GetCurrentCapabilitySetting(caps[size_t(i)].id, out);
    // The list of supported capabilities names itself too, but it is read through
    // GetSupportedCapabilities and must refuse a plain read of its value.
    if (caps[size_t(i)].id == IOP_CAP_SUPPORTEDCAPS)
      EXPECT_EQ(rc, Code(IOP_ERR_CAP_UNSUPPORTED));
    else
      EXPECT_TRUE(rc == 0 || rc == Code(IOP_ERR_CAP_UNSUPPORTED) || rc == Code(IOP_ERR_CAP_DISABLED))
          << std::hex << caps[size_t(i)].id << " " << rc;
  }

  // Resolution: the driver follows the manager, and the manager's own write raises one event.
  std::vector<uint32_t> resolutions = Items(IOP_ICAP_XRESOLUTION);
  ASSERT_GE(resolutions.size(), 2u);
  uint32_t current = U32(IOP_ICAP_XRESOLUTION);
  // Picks a value that differs from the current one: with 200, 300, 400 and 200 current it takes
  // 400, otherwise the first. This is why at least two resolutions are required.
  uint32_t other = resolutions.front() == current ? resolutions.back() : resolutions.front();
  // Opening and the reads above may have logged events; clearing them lets the count below cover
  // this one write.
  ClientLog::Events().clear();
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &other), 0);
  uint32_t driverValue = 0;
  ASSERT_EQ(iop_->GetDeviceObject() != nullptr, true);
  // Reads the driver's own value directly, so a manager that updated only its own copy would be
  // caught.
  auto* device = manager_->State()->device->Capabilities();
  ASSERT_EQ(device->GetCapabilityValue(IOP_ICAP_XRESOLUTION, &driverValue), 0);
  EXPECT_EQ(driverValue, other);
  auto changed = ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), uint32_t(IOP_ICAP_XRESOLUTION)), 1);

  // Default, reset and range.
  ClientLog::Events().clear();
  EXPECT_EQ(iop_->ResetCurrentCapability(IOP_ICAP_XRESOLUTION), 0);
  ASSERT_EQ(device->GetCapabilityValue(IOP_ICAP_XRESOLUTION, &driverValue), 0);
  EXPECT_EQ(driverValue, U32(IOP_ICAP_XRESOLUTION));
  EXPECT_EQ(iop_->ResetCapabilityRange(IOP_ICAP_XRESOLUTION), 0);
  // The whole list is compared, so a second range event, or one for another capability, would fail
  // here.
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_RANGE_CHANGED), std::vector<uint32_t>{IOP_ICAP_XRESOLUTION});

  // A value out of the device's range is refused and changes nothing.
  uint32_t threshold = U32(IOP_ICAP_THRESHOLD);
  uint32_t tooHigh = 100000;
  // Only a nonzero result is required, so the test does not depend on which code refuses the
  // value.
  EXPECT_NE(iop_->SetCurrentCapability(IOP_ICAP_THRESHOLD, &tooHigh), 0);
  EXPECT_EQ(U32(IOP_ICAP_THRESHOLD), threshold);

  S_IopImageInfo info{};
  iop_->GetImageInfo(&info);
  // The structure starts zeroed, so the 80 must have been filled in by GetImageInfo.
  EXPECT_EQ(info.size, 80);

  iop_->CloseIopManager();
  EXPECT_EQ(iop_->GetDeviceObject(), nullptr);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(RealDriverManagerTest, CustomDataRoundTrip) {
  ASSERT_EQ(Open(), 0);
  void* handle = nullptr;
  int size = 0;
  ASSERT_EQ(manager_->GetCustomDataForTriplet(&handle, &size), 0);
  ASSERT_GT(size, 0);
  // The reported size leaves out the first 4 bytes of the block. For a size of 100, 104 bytes are
  // copied here, and the replay below passes the address 4 bytes in with the size 100.
  std::vector<unsigned char> block(size_t(size) + 4);
  std::memcpy(block.data(), GlobalLock(static_cast<HGLOBAL>(handle)), block.size());
  GlobalUnlock(static_cast<HGLOBAL>(handle));
  // The caller frees the handle; the test keeps only its own copy.
  GlobalFree(static_cast<HGLOBAL>(handle));

  std::vector<uint32_t> resolutions = Items(IOP_ICAP_XRESOLUTION);
  uint32_t before = U32(IOP_ICAP_XRESOLUTION);
  uint32_t other = resolutions.front() == before ? resolutions.back() : resolutions.front();
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &other), 0);
  uint32_t brightnessBefore = U32(IOP_ICAP_THRESHOLD);
  // Any value other than the current one will do: 21 if it is 20, otherwise 20. What
  // brightnessBefore holds is the threshold.
  uint32_t threshold = brightnessBefore == 20 ? 21 : 20;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_THRESHOLD, &threshold), 0);

  // The block was taken before both changes, so replaying it must bring back both old values, in
  // the manager and, for the resolution, in the driver as well.
  ASSERT_EQ(manager_->SetCustomDataForTriplet(block.data() + 4, size), 0);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), before);
  EXPECT_EQ(U32(IOP_ICAP_THRESHOLD), brightnessBefore);
  uint32_t driverValue = 0;
  auto* device = manager_->State()->device->Capabilities();
  ASSERT_EQ(device->GetCapabilityValue(IOP_ICAP_XRESOLUTION, &driverValue), 0);
  EXPECT_EQ(driverValue, before);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(RealDriverManagerTest, UserInterfaceOverTheRealDevice) {
  ASSERT_EQ(Open(), 0);
  // A made-up handle; no window is created for it here.
  HWND parent = reinterpret_cast<HWND>(uintptr_t(0x77));
  ASSERT_EQ(iop_->EnableIop(parent, 1), 0);
  EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 1);
  ASSERT_EQ(iop_->DisableIop(), 0);
  ASSERT_EQ(manager_->EnableIopUIOnly(parent), 0);
  uint32_t threshold = U32(IOP_ICAP_THRESHOLD);
  uint32_t changed = threshold == 20 ? 21 : 20;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_THRESHOLD, &changed), 0);
  // Ending the interface-only session with 0 drops the change made during it, so the old threshold
  // is back afterwards.
  ASSERT_EQ(manager_->DisableIopUIOnly(0), 0);
  EXPECT_EQ(U32(IOP_ICAP_THRESHOLD), threshold);
}
