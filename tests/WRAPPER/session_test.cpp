// Opening, closing and restarting the driver through the bridge, shared by
// every object of the process.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge_fixture.h"

namespace bridgetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kKey[] = "OrvaneLumivueQF";

// Sets up a key, a driver and a panel that work, so these tests deal with the order of calls
// alone.
class BridgeSessionTest : public BridgeTest {
protected:
    BridgeSessionTest() {
        WriteDeviceKey(kKey, {{"DeviceDriver", "fakedrv.dll"}, {"DriverUI", "devpanel.dll"}});
        Install(FAKEDRV_PATH, "fakedrv.so");
        Install(FAKEPANEL_PATH, "devpanel.so");
    }
    // May be called before the bridge opens, to set answers, or afterwards, to read the record.
    // Repeated calls find the same probe.
    FakeDriverProbe& Driver() { return *PreloadDriver("fakedrv.so"); }
};

TEST_F(BridgeSessionTest, OpenAndCloseCyclesRestartTheDriverEachTime) {
    Bridge bridge(Module(), kKey);
    std::vector<std::string> expected;
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(bridge.Open(), 0);
        EXPECT_EQ(bridge.Close(), 0);
        // Close undoes Open in reverse order, so a cycle adds four calls and three cycles give
        // twelve.
        for (const std::string& call : {FakeCall("StartDriver", {kKey}), FakeCall("Open"), FakeCall("Close"),
                                        FakeCall("StopDriver")})
            expected.push_back(call);
    }
    // Nothing is loaded now: a further Close loads nothing and calls nothing.
    EXPECT_EQ(bridge.Close(), 0);
    // Driver() is first called here, after the last Close. It still finds the earlier calls
    // because the image is expected to have stayed in memory.
    EXPECT_THAT(Driver().calls, ElementsAreArray(expected));
}

TEST_F(BridgeSessionTest, EveryOpenRestartsTheLoadedDriver) {
    Bridge bridge(Module(), kKey);
    EXPECT_EQ(bridge.Open(), 0);
    // A second Open without a Close starts and opens the driver again, with neither Close nor
    // StopDriver in between.
    EXPECT_EQ(bridge.Open(), 0);
    EXPECT_THAT(Driver().calls, ElementsAre(FakeCall("StartDriver", {kKey}), FakeCall("Open"),
                                            FakeCall("StartDriver", {kKey}), FakeCall("Open")));
}

TEST_F(BridgeSessionTest, ForwardedCallOnAFreshObjectOpensTheDriverFirst) {
    Bridge bridge(Module(), kKey);
    EXPECT_EQ(bridge.GetCapabilityUnits(0x8068), 0);
    EXPECT_EQ(bridge.Close(), 0);
    // After Close the object counts as fresh again, so even StopScan starts and opens the driver
    // before it is passed on.
    EXPECT_EQ(bridge.StopScan(), 0);
    EXPECT_THAT(Driver().calls,
                ElementsAre(FakeCall("StartDriver", {kKey}), FakeCall("Open"),
                            FakeCall("GetCapabilityUnits", {"32872"}), FakeCall("Close"), FakeCall("StopDriver"),
                            FakeCall("StartDriver", {kKey}), FakeCall("Open"), FakeCall("StopScan")));
}

TEST_F(BridgeSessionTest, FailedStartOrOpenIsReturnedAndTheLoadedDriverStaysBound) {
    FakeDriverProbe& driver = Driver();
    Bridge bridge(Module(), kKey);

    // A failed start ends Open at once: its code is returned and the driver's Open is not called.
    driver.results["StartDriver"] = DRV_ERR_NO_ASPI;
    EXPECT_EQ(bridge.Open(), DRV_ERR_NO_ASPI);
    EXPECT_EQ(CountCalls(driver, "Open"), 0);

    driver.results["StartDriver"] = 0;
    driver.results["Open"] = DRV_ERR_WRONG_SCANNER;
    EXPECT_EQ(bridge.Open(), DRV_ERR_WRONG_SCANNER);
    // The driver stays loaded and bound: forwarders reach it without restarting it.
    uint32_t value = 0;
    EXPECT_EQ(bridge.GetCapabilityValue(0x1123, &value), 0);
    // The two starts come from the two calls of Open above; the forwarder added none.
    EXPECT_EQ(CountCalls(driver, "StartDriver"), 2);

    // Although the driver's Open failed, Close must still stop the driver.
    EXPECT_EQ(bridge.Close(), 0);
    EXPECT_EQ(driver.calls.back(), FakeCall("StopDriver"));
}

TEST_F(BridgeSessionTest, CloseReturnsTheDriversCloseAndStillFreesIt) {
    FakeDriverProbe& driver = Driver();
    driver.results["Close"] = DRV_ERR_TIMEOUT;
    // Both steps fail with different codes, which shows whose result is returned: that of Close,
    // with the -1 of StopDriver dropped.
    driver.results["StopDriver"] = -1;
    Bridge bridge(Module(), kKey);
    EXPECT_EQ(bridge.Open(), 0);
    EXPECT_EQ(bridge.Close(), DRV_ERR_TIMEOUT);
    // The failed Close has still let go of the driver, so this one returns 0 and calls nothing.
    EXPECT_EQ(bridge.Close(), 0);
    EXPECT_EQ(CountCalls(driver, "Close"), 1);
}

TEST_F(BridgeSessionTest, ObjectsShareOneDriver) {
    Bridge first(Module(), kKey);
    Bridge second(Module(), kKey);
    EXPECT_EQ(first.Open(), 0);
    uint32_t value = 0;
    // The second object was never opened, yet its call reaches the driver the first one started.
    EXPECT_EQ(second.GetCapabilityValue(0x1123, &value), 0);
    EXPECT_EQ(CountCalls(Driver(), "StartDriver"), 1);
    // Closing through one object closes the driver for both. The next call through the first
    // object has to start it again, which makes two starts.
    EXPECT_EQ(second.Close(), 0);
    EXPECT_EQ(first.GetCapabilityValue(0x1123, &value), 0);
    EXPECT_EQ(CountCalls(Driver(), "StartDriver"), 2);
}

std::atomic<int> notifications{0};
std::atomic<uint32_t> notifiedId{0};
int RecordNotification(int code, uint32_t id) {
    if (code == DRV_NOTIFY_VALUE_CHANGED) ++notifications;
    // Stored whatever the code is, while the counter above rises for value changes alone.
    notifiedId = id;
    return 0;
}

TEST_F(BridgeSessionTest, TheDriverNotifiesTheConstructorsProcedure) {
    Bridge bridge(Module(), kKey, RecordNotification);
    ASSERT_EQ(bridge.Open(), 0);
    // The driver must hold the very procedure given to the constructor, not a wrapper of the
    // bridge's.
    ASSERT_EQ(Driver().notify, &RecordNotification);
    Driver().notify(DRV_NOTIFY_VALUE_CHANGED, 0x1123);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(notifiedId, 0x1123u);
}

TEST_F(BridgeSessionTest, ConcurrentFirstCallsStartTheDriverOnce) {
    // Set before the threads run. A start that takes 20 ms leaves time for the other threads to
    // arrive while it is under way.
    Driver().startDelayMs = 20;
    Bridge bridge(Module(), kKey);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            uint32_t value = 0;
            // Threads just count failures, and the test checks the count after joining them. A
            // thread that went ahead of the start, or was turned away, would raise it.
            if (bridge.GetCapabilityValue(0x1123, &value) != 0 || value != 17) ++failures;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // Eight first calls must give one start and still eight forwarded calls: the threads that wait
    // go on to make their own call.
    EXPECT_EQ(CountCalls(Driver(), "StartDriver"), 1);
    EXPECT_EQ(CountCalls(Driver(), "GetCapabilityValue"), 8);
}

}  // namespace
}  // namespace bridgetest
