// The road of a scan through the bridge, the real driver and the emulated QF90.
#include <gmock/gmock.h>

#include <atomic>
#include <vector>

#include "bridge_fixture.h"

namespace bridgetest {
namespace {

constexpr char kKey[] = "OrvaneLumivueQF";

// Kept at file level because the notify procedure is a plain function and can carry no state of
// its own.
std::atomic<int> valueChanges{0};
int CountValueChanges(int code, uint32_t) {
    if (code == DRV_NOTIFY_VALUE_CHANGED) ++valueChanges;
    return 0;
}

class RealDriverTest : public BridgeTest {
protected:
    // The base class has made the folder before this runs, and the environment variable is set
    // before any test body loads the driver. It selects the emulated scanner and lasts as long as
    // the fixture.
    RealDriverTest() : scanner_("QF_SCANNER", "emulated:qf90") { Install(SCSIDRV_PATH, "scsidrv.so"); }

    // The device key as the installer writes it.
    void InstallDeviceKey() const {
        // Names a panel that this fixture does not install; Open is still expected to succeed
        // without it.
        WriteDeviceKey(kKey, {{"ProductId", "QF90"},
                              {"DeviceDriver", "scsidrv.dll"},
                              {"DriverUI", "devpanel.dll"},
                              {"TabNames", "QF-70/90"}});
        WriteDeviceNumber(kKey, "SCSI Id", 1);
        WriteDeviceNumber(kKey, "LUN Number", 0);
        WriteDeviceNumber(kKey, "Host Adapter", 0);
    }

private:
    qftest::ScopedEnv scanner_;
};

TEST_F(RealDriverTest, ScansAPageThroughTheBridge) {
    InstallDeviceKey();
    Bridge bridge(Module(), kKey, CountValueChanges);
    ASSERT_EQ(bridge.Open(), 0);

    char name[20] = {};
    // Passes in the buffer's size, so the driver knows how much it may write.
    int length = sizeof name;
    EXPECT_EQ(bridge.GetDeviceName(name, &length), 0);
    EXPECT_STREQ(name, "QF90");
    int32_t identified = 0;
    EXPECT_EQ(bridge.DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &identified, 4), 0);
    EXPECT_EQ(identified, 7);
    // An unsupported control code must come back as the driver's own error, not be hidden by the
    // bridge.
    EXPECT_EQ(bridge.DeviceControl(DEVCTL_MEMORY_CHECK, nullptr, 0, &identified, 4), DRV_ERR_UNSUPPORTED_CONTROL);
    EXPECT_EQ(bridge.GetDeviceTabNames(), nullptr);

    uint32_t* ids = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(bridge.GetCapabilityList(&ids, &count), 0);
    ASSERT_GT(count, 0u);
    ASSERT_NE(ids, nullptr);
    uint32_t flags = 0;
    EXPECT_EQ(bridge.GetCapabilityFlags(ids[0], &flags), 0);
    uint32_t threshold = 0;
    EXPECT_EQ(bridge.GetCapabilityValue(0x1123, &threshold), 0);
    // Picks 21 when the value is already 20, so the set is a real change and a notification can be
    // expected.
    EXPECT_EQ(bridge.SetCapability(0x1123, threshold == 20 ? 21 : 20), 0);
    EXPECT_GT(valueChanges, 0);

    ASSERT_EQ(bridge.StartScan(), 0);
    DrvScanInfo original{};
    ASSERT_EQ(bridge.GetOriginalScanInfo(&original), 0);
    ASSERT_GT(original.bytesPerLine, 0u);
    ASSERT_GT(original.height, 0u);
    char status = 0;
    EXPECT_EQ(bridge.GetDataFS(&status), 0);
    EXPECT_EQ(status, 0x10);  // page ready

    // Room for 64 whole lines per read, sized from the scan information, which is why that is
    // fetched after StartScan and before the reads.
    std::vector<char> buffer(original.bytesPerLine * 64);
    uint64_t total = 0;
    int rc = 0;
    // The limit ends the test if the driver never reports the end of the page.
    for (int reads = 0; reads < 100000; ++reads) {
        uint32_t got = 0;
        rc = bridge.GetDataImage(buffer.data(), static_cast<int>(buffer.size()), &got);
        // Added before the result is checked, so bytes delivered together with the end of the page
        // count too.
        total += got;
        if (rc != 0) break;
    }
    EXPECT_EQ(rc, DRV_ERR_END_OF_PAGE);
    // The default frame has an even height, so the page is exactly its lines.
    EXPECT_EQ(total, uint64_t{original.bytesPerLine} * original.height);

    EXPECT_EQ(bridge.StopScan(), 0);
    EXPECT_EQ(bridge.Close(), 0);
}

TEST_F(RealDriverTest, WithoutADeviceKeyTheDefaultDriverFindsNoScannerOfItsOwn) {
    Bridge bridge(Module(), kKey);
    // The default driver is installed, so it does load and the error comes from opening it. The
    // emulated scanner is the same as in the test above; what differs is the missing device key.
    EXPECT_EQ(bridge.Open(), DRV_ERR_WRONG_SCANNER);
    EXPECT_EQ(bridge.Close(), 0);
}

}  // namespace
}  // namespace bridgetest
