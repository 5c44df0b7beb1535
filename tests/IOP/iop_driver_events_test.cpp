// Driver events: value changes, replaced definitions, the identifier the
// manager just wrote, and the binding of each manager's handler.
#include <algorithm>
#include <cmath>

#include "iop_manager_fixture.h"

using ioptest::ClientLog;
using ioptest::Code;
using ioptest::ManagerTest;

TEST_F(ManagerTest, ValueChangeOfTheDeviceReachesModelAndClients) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  ASSERT_NE(notify_, nullptr);
  // The value is changed in the fake driver first, because the notice carries just a code and an
  // identifier; the manager has to fetch the new value from the driver.
  driver_.At(IOP_CAP_SHARPNESS).range.current = 5;
  EXPECT_EQ(notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS), 0);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 5u);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED),
            std::vector<uint32_t>{IOP_CAP_SHARPNESS});

  // An unchanged value raises nothing.
  ClientLog::Events().clear();
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS);
  EXPECT_TRUE(ClientLog::Events().empty());

  // Enumeration and one value.
  driver_.At(IOP_CAP_FILMPOLARITY).enumeration.current = 2;
  driver_.At(IOP_CAP_PAGECOUNT).one.current = 7;
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_FILMPOLARITY);
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_PAGECOUNT);
  EXPECT_EQ(U32(IOP_CAP_FILMPOLARITY), 2u);
  EXPECT_EQ(U32(IOP_CAP_PAGECOUNT), 7u);

  // Unknown identifiers and other codes change nothing.
  ClientLog::Events().clear();
  // Notices that lead nowhere still return 0, the same as those that are handled.
  EXPECT_EQ(notify_(DRV_NOTIFY_VALUE_CHANGED, 0x7777), 0);
  EXPECT_EQ(notify_(0x12345678, IOP_CAP_SHARPNESS), 0);
  EXPECT_TRUE(ClientLog::Events().empty());
}

TEST_F(ManagerTest, TheEventOfTheValueJustWrittenIsDropped) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  // The driver notifies from inside the write; that event is the manager's own.
  uint32_t v = 4;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_SHARPNESS, &v), 0);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED).front(), IOP_CAP_SHARPNESS);

  // The handler set for the next write drops exactly one event.
  manager_->State()->model->IgnoreScanEvent() = IOP_CAP_SHARPNESS;
  driver_.At(IOP_CAP_SHARPNESS).range.current = 1;
  ClientLog::Events().clear();
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 4u);
  EXPECT_TRUE(ClientLog::Events().empty());
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 1u);
}

TEST_F(ManagerTest, SupportedSizesEventOnlyClearsTheCustomDataFlag) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  // An empty replay sets the flag and changes no capability, which gives the event below something
  // to clear.
  manager_->SetCustomDataForTriplet(nullptr, 0);
  EXPECT_EQ(manager_->State()->customDataApplied.load(), 1);
  driver_.At(IOP_ICAP_SUPPORTEDSIZES).enumeration.current = 1;
  // The mark is set to the very identifier of the event and is still there afterwards. Supported
  // sizes are thus handled ahead of the check that would use the mark up, and the driver's new
  // current size raises no client event.
  manager_->State()->model->IgnoreScanEvent() = IOP_ICAP_SUPPORTEDSIZES;
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_ICAP_SUPPORTEDSIZES);
  EXPECT_EQ(manager_->State()->customDataApplied.load(), 0);
  EXPECT_EQ(manager_->State()->model->IgnoreScanEvent().load(), uint32_t(IOP_ICAP_SUPPORTEDSIZES));
  EXPECT_TRUE(ClientLog::Events().empty());
}

TEST_F(ManagerTest, PhysicalWidthChangeBecomesMillimetres) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  // The device reports 1/400 inch: 3400 / 400 * 25.4 = 215.9 mm.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one.current = 3400;
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_ICAP_PHYSICALWIDTH);
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALWIDTH), 215.9, 1e-9);
  // The driver's own width keeps its unit, 1/400 inch.
  EXPECT_EQ(U32(IOP_CAP_DRVPHYSWIDTH), 3400u);
  auto changed = ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED);
  ASSERT_GE(changed.size(), 2u);
  // The width in millimetres is announced first; the event of the driver's own width has no fixed
  // place after it.
  EXPECT_EQ(changed[0], IOP_ICAP_PHYSICALWIDTH);
  EXPECT_NE(std::find(changed.begin(), changed.end(), IOP_CAP_DRVPHYSWIDTH), changed.end());
}

TEST_F(ManagerTest, FrameChangeUsesTheCurrentResolutions) {
  ASSERT_EQ(Open(), 0);
  // Only the horizontal resolution changes; the vertical one stays at 400, so mixing up the two
  // would give wrong edges.
  uint32_t res = 200;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &res), 0);
  RegisterClient();
  // The driver's frame is left, top, width and height in pixels, while the model keeps edges in
  // millimetres. The right edge is (100 + 1000) * 25.4 / 200 = 139.7 and the bottom (200 + 2000) *
  // 25.4 / 400 = 139.7.
  driver_.At(IOP_ICAP_FRAMES).frame = {100, 200, 1000, 2000};
  notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_ICAP_FRAMES);
  IopFrame f{};
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &f), 0);
  EXPECT_NEAR(f.left, 100 * 25.4 / 200, 1e-9);
  EXPECT_NEAR(f.top, 200 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(f.right, 1100 * 25.4 / 200, 1e-9);
  EXPECT_NEAR(f.bottom, 2200 * 25.4 / 400, 1e-9);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED).front(), IOP_ICAP_FRAMES);
}

TEST_F(ManagerTest, ReplacedDefinitionsBuildNewCapabilities) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  // The value 2 lies below the minimum of the range that comes next, so the clamping shows.
  uint32_t v = 2;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_SHARPNESS, &v), 0);
  ClientLog::Events().clear();

  // Range: the old current stays, clamped to the new limits.
  driver_.At(IOP_CAP_SHARPNESS).range = {3, 9, 1, 4, 4};
  EXPECT_EQ(notify_(DRV_NOTIFY_CONTAINER_REPLACED, IOP_CAP_SHARPNESS), 0);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 3u);
  IopRange range{};
  int32_t count = 1;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_CAP_SHARPNESS, &range, &count), 0);
  EXPECT_EQ(range.maximum, 9u);
  EXPECT_EQ(range.minimum, 3u);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_RANGE_CHANGED), std::vector<uint32_t>{IOP_CAP_SHARPNESS});

  // Enumeration: the driver's current and items.
  driver_.At(IOP_CAP_FILMPOLARITY).items = {1, 2};
  // The items are assigned first, as that may move the vector's storage, and the pointer is taken
  // afterwards.
  driver_.At(IOP_CAP_FILMPOLARITY).enumeration = {2, 2, 1, driver_.At(IOP_CAP_FILMPOLARITY).items.data()};
  EXPECT_EQ(notify_(DRV_NOTIFY_CONTAINER_REPLACED, IOP_CAP_FILMPOLARITY), 0);
  EXPECT_EQ(U32(IOP_CAP_FILMPOLARITY), 2u);
  uint32_t items[4] = {};
  count = 4;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_CAP_FILMPOLARITY, items, &count), 0);
  EXPECT_EQ(count, 2);

  // The replaced object is the last of the list and keeps the old flags.
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t n = 256;
  ASSERT_EQ(iop_->GetSupportedCapabilities(caps.data(), &n), 0);
  // A replaced capability leaves its old place and goes to the end of the list, so code that walks
  // the list must not rely on a fixed position.
  EXPECT_EQ(caps[size_t(n - 1)].id, uint32_t(IOP_CAP_FILMPOLARITY));
  EXPECT_EQ(caps[size_t(n - 1)].container, IOP_CONTAINER_ENUMERATION);

  // Physical height: a one value of doubles in millimetres.
  driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {4000, 4400};
  EXPECT_EQ(notify_(DRV_NOTIFY_CONTAINER_REPLACED, IOP_ICAP_PHYSICALHEIGHT), 0);
  double def = 0;
  ASSERT_EQ(iop_->GetDefaultCapabilitySetting(IOP_ICAP_PHYSICALHEIGHT, &def), 0);
  EXPECT_NEAR(def, 4400 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALHEIGHT), 4688 * 25.4 / 400, 1e-9);  // the old current

  // The scan frames are left alone.
  ClientLog::Events().clear();
  driver_.At(IOP_ICAP_FRAMES).frame = {1, 2, 3, 4};
  EXPECT_EQ(notify_(DRV_NOTIFY_CONTAINER_REPLACED, IOP_ICAP_FRAMES), 0);
  EXPECT_EQ(notify_(DRV_NOTIFY_CONTAINER_REPLACED, IOP_CAP_DEVICEFRAME), 0);
  EXPECT_TRUE(ClientLog::Events().empty());
}

TEST_F(ManagerTest, ChangeCapabilityWithAnUnknownContainerOnlyTellsTheClients) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  uint32_t dummy[4] = {};
  // Container 9 matches no known kind, so no new capability is built and the data is not used. The
  // range event goes out all the same and the value stays 3.
  EXPECT_EQ(manager_->ChangeCapability(IOP_CAP_SHARPNESS, 9, 6, 0, dummy), 0);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_RANGE_CHANGED), std::vector<uint32_t>{IOP_CAP_SHARPNESS});
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 3u);
}

TEST_F(ManagerTest, EachManagerHearsOnlyItsOwnDriver) {
  ASSERT_EQ(Open(), 0);
  DrvNotifyProc first = notify_;
  // Driver and log are declared before the second manager, so they are still there when it is
  // destroyed.
  TestDriver otherDriver;
  ioptest::TestOpenDevice::Log otherLog;
  DrvNotifyProc second = nullptr;
  // The factory has to be in place before the second manager opens its device, as that is when it
  // receives the handler.
  IopSetDeviceFactory([&](char*, DrvNotifyProc notify) -> std::unique_ptr<IopOpenDevice> {
    second = notify;
    return std::make_unique<ioptest::TestOpenDevice>(otherDriver, 0, otherLog);
  });
  auto other = std::make_unique<Iop_Manager>();
  char key[] = "key";
  char text[256];
  ASSERT_EQ(other->OpenIopManager(key, text, sizeof text), 0);
  ASSERT_NE(second, nullptr);
  // A handler is a plain function without a context argument, so two managers can be told apart
  // only if each is given a function of its own.
  EXPECT_NE(first, second);

  otherDriver.At(IOP_CAP_SHARPNESS).range.current = 5;
  second(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS);
  uint32_t v = 0;
  ASSERT_EQ(other->GetCurrentCapabilitySetting(IOP_CAP_SHARPNESS, &v), 0);
  // The second manager takes the 5 while the first keeps its 3.
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 3u);

  // A destroyed manager's handler reaches nothing.
  other->CloseIopManager();
  other.reset();
  // The function can still be called after its manager is gone, and it answers 0 without touching
  // a model.
  EXPECT_EQ(second(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS), 0);
  // The class-wide handler works on the manager that is left... once it is the latest.
  driver_.At(IOP_CAP_SHARPNESS).range.current = 1;
  first(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 1u);
}

TEST_F(ManagerTest, TheClassWideHandlerWorksOnTheLatestLiveManager) {
  ASSERT_EQ(Open(), 0);
  driver_.At(IOP_CAP_SHARPNESS).range.current = 5;
  // This handler is not tied to one manager; it looks for the live one when the event arrives.
  EXPECT_EQ(Iop_Manager::ScanEventProc(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS), 0);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 5u);
  manager_->CloseIopManager();
  // With the only manager destroyed, both kinds of handler must cope with having no target and
  // return 0.
  manager_.reset();
  // Nothing is left to reach, by either handler.
  EXPECT_EQ(Iop_Manager::ScanEventProc(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS), 0);
  EXPECT_EQ(notify_(DRV_NOTIFY_VALUE_CHANGED, IOP_CAP_SHARPNESS), 0);
}
