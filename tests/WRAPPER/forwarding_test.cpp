// Every forwarder hands its arguments to the driver entry of the same name
// and gives back that entry's result.
#include <gmock/gmock.h>

#include <functional>

#include "bridge_fixture.h"

namespace bridgetest {
namespace {

constexpr char kKey[] = "OrvaneLumivueQF";

// One row of the table: the entry's name, which also keys the driver's result, and a call that
// should reach it.
struct ForwardCase {
    const char* entry;
    std::function<int(Bridge&)> call;
    std::string expected;  // the driver's record of the call
};

TEST_F(BridgeTest, EveryForwarderReachesTheDriver) {
    // The registry names a .dll while the installed file ends in .so; the bridge is expected to
    // map one to the other.
    WriteDeviceKey(kKey, {{"DeviceDriver", "fakedrv.dll"}});
    Install(FAKEDRV_PATH, "fakedrv.so");
    // Loaded before the bridge opens. The bridge then loads the same file and so reaches the same
    // image, which makes this probe the one that records its calls.
    FakeDriverProbe& driver = *PreloadDriver("fakedrv.so");
    Bridge bridge(Module(), kKey);
    ASSERT_EQ(bridge.Open(), 0);

    uint32_t* ids = nullptr;
    uint32_t count = 0;
    int type = -1;
    void* container = nullptr;
    uint32_t value = 0;
    uint32_t flags = 0;
    char in[4] = {};
    char out[44] = {};
    DrvErrorInfo error{};
    DrvScanInfo scan{};
    DrvScanInfo original{};
    char buffer[64] = {};
    uint32_t got = 0;
    DrvSize size{};
    char status = 0;
    char name[20] = {};
    int length = 20;
    // An address serves as the capability's value, so a forwarder that cut the value to 32 bits
    // would be noticed wherever addresses are wider than that.
    const uintptr_t frameAddress = reinterpret_cast<uintptr_t>(&size);

    // The expected texts hold the addresses of the locals above, so the calls must pass those same
    // variables, captured by reference. Ids are written in hex in the call and recorded in
    // decimal: 0x1123 becomes "4387" and 0x8068 becomes "32872". ClipWindow gets a pointer moved
    // on by 8 and the 56 bytes that remain of 64, which tells its arguments apart from those of
    // GetDataImage.
    const std::vector<ForwardCase> cases = {
        {"Reset", [](Bridge& b) { return b.Reset(); }, FakeCall("Reset")},
        {"GetCapabilityList", [&](Bridge& b) { return b.GetCapabilityList(&ids, &count); },
         FakeCall("GetCapabilityList", {FakeArg(&ids), FakeArg(&count)})},
        {"GetCapability", [&](Bridge& b) { return b.GetCapability(0x1123, &type, &container); },
         FakeCall("GetCapability", {"4387", FakeArg(&type), FakeArg(&container)})},
        {"GetCapabilityValue", [&](Bridge& b) { return b.GetCapabilityValue(0x8068, &value); },
         FakeCall("GetCapabilityValue", {"32872", FakeArg(&value)})},
        {"GetCapabilityFlags", [&](Bridge& b) { return b.GetCapabilityFlags(0x8080, &flags); },
         FakeCall("GetCapabilityFlags", {"32896", FakeArg(&flags)})},
        {"GetCapabilityUnits", [](Bridge& b) { return b.GetCapabilityUnits(0x1118); },
         FakeCall("GetCapabilityUnits", {"4376"})},
        {"SetCapability", [&](Bridge& b) { return b.SetCapability(0x8080, frameAddress); },
         FakeCall("SetCapability", {"32896", FakeArg(static_cast<uint64_t>(frameAddress))})},
        {"DeviceControl", [&](Bridge& b) { return b.DeviceControl(103, in, 4, out, 44); },
         FakeCall("DeviceControl", {"103", FakeArg(in), "4", FakeArg(out), "44"})},
        {"GetLastErrorInfo", [&](Bridge& b) { return b.GetLastErrorInfo(&error); },
         FakeCall("GetLastErrorInfo", {FakeArg(&error)})},
        {"GetScanInfo", [&](Bridge& b) { return b.GetScanInfo(&scan); }, FakeCall("GetScanInfo", {FakeArg(&scan)})},
        {"GetOriginalScanInfo", [&](Bridge& b) { return b.GetOriginalScanInfo(&original); },
         FakeCall("GetOriginalScanInfo", {FakeArg(&original)})},
        {"StartScan", [](Bridge& b) { return b.StartScan(); }, FakeCall("StartScan")},
        {"StopScan", [](Bridge& b) { return b.StopScan(); }, FakeCall("StopScan")},
        {"GetDataImage", [&](Bridge& b) { return b.GetDataImage(buffer, 64, &got); },
         FakeCall("GetDataImage", {FakeArg(buffer), "64", FakeArg(&got)})},
        {"GetDataSize", [&](Bridge& b) { return b.GetDataSize(&size); }, FakeCall("GetDataSize", {FakeArg(&size)})},
        {"GetDataFS", [&](Bridge& b) { return b.GetDataFS(&status); },
         FakeCall("GetDataFS", {FakeArg(static_cast<const void*>(&status))})},
        {"ClipWindow", [&](Bridge& b) { return b.ClipWindow(buffer + 8, 56, &got); },
         FakeCall("ClipWindow", {FakeArg(buffer + 8), "56", FakeArg(&got)})},
        {"GetDeviceName", [&](Bridge& b) { return b.GetDeviceName(name, &length); },
         FakeCall("GetDeviceName", {FakeArg(name), FakeArg(&length)})},
    };

    int result = -100;
    for (const ForwardCase& row : cases) {
        SCOPED_TRACE(row.entry);
        // Each row gets a result of its own, from -101 for Reset down to -118 for GetDeviceName. A
        // forwarder that returned a fixed value, or the result of another entry, would fail. None
        // is 0, the fake's answer when no result is set.
        driver.results[row.entry] = --result;
        EXPECT_EQ(row.call(bridge), result);
        // Comparing the last record shows both that the right entry was reached and that no
        // further driver call followed it.
        EXPECT_EQ(driver.calls.back(), row.expected);
    }
    // What the driver wrote through the caller's pointers arrives unchanged.
    EXPECT_EQ(ids, driver.capabilityIds);
    EXPECT_EQ(count, 3u);
    // The container is likewise the driver's own record, so it stays the driver's to own.
    EXPECT_EQ(container, &driver.oneValue);
    EXPECT_EQ(type, DRV_CONTAINER_ONEVALUE);
    // 17 is the current value the fake's probe starts with, and 5 below is the constant its flags
    // entry writes.
    EXPECT_EQ(value, 17u);
    EXPECT_EQ(flags, 5u);

    // Stands outside the table because it returns a pointer, while the rows compare int results.
    EXPECT_EQ(bridge.GetDeviceTabNames(), driver.tabNames);
    EXPECT_EQ(driver.calls.back(), FakeCall("GetDeviceTabNames"));
    // One start and one open, before all of the calls above.
    EXPECT_EQ(CountCalls(driver, "StartDriver"), 1);
    // A forwarder that reopened a driver already open would raise this count.
    EXPECT_EQ(CountCalls(driver, "Open"), 1);
}

}  // namespace
}  // namespace bridgetest
