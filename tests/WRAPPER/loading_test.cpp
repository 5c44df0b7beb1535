// Which modules the bridge loads, from where, and what it answers when a
// module or an entry is missing.
#include <gmock/gmock.h>

#include "bridge_fixture.h"
#include "win32/module.h"

namespace bridgetest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kKey[] = "OrvaneLumivueQF";
const HWND kParent = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x99));
// The value the fake panel returns. Neither handle is a real window; they are just compared.
const HWND kPanelWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));

TEST_F(BridgeTest, DefaultsStandInWhenTheDeviceKeyIsAbsent) {
    // These are the names the bridge falls back to, so no WriteDeviceKey comes first.
    Install(FAKEDRV_PATH, "scsidrv.so");
    Install(FAKEPANEL_PATH, "devpanel.so");
    Bridge bridge(Module(), kKey);

    EXPECT_EQ(bridge.Open(), 0);
    // Asked for after Open, since the getter finds nothing until the bridge has loaded the module.
    FakeDriverProbe* driver = DriverProbe("scsidrv.so");
    ASSERT_NE(driver, nullptr);
    // The full list in order: the start comes first and carries the device key, and nothing else
    // reaches the driver during Open.
    EXPECT_THAT(driver->calls, ElementsAre(FakeCall("StartDriver", {kKey}), FakeCall("Open")));

    EXPECT_EQ(bridge.CreateUserInterface(kParent, 0), kPanelWindow);
    EXPECT_TRUE(IsHeld(folder_ + "/devpanel.so"));
    FakePanelProbe* panel = PanelProbe("devpanel.so");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parent, kParent);
    EXPECT_EQ(panel->page, 0);
    // The panel must receive the bridge's own scanner object, through which it can call back.
    EXPECT_EQ(panel->scanner, bridge.Self());
    EXPECT_STREQ(bridge.GetDriverName(), kKey);

    EXPECT_EQ(bridge.Close(), 0);
    // Close has to release the panel as well as the driver. The check is for a held load, not for
    // the module having left memory.
    EXPECT_FALSE(IsHeld(folder_ + "/scsidrv.so"));
    EXPECT_FALSE(IsHeld(folder_ + "/devpanel.so"));
}

TEST_F(BridgeTest, HelpAndDataSourceNamesDefaultToTheBridgesFolderAndKeepTheirOwnResults) {
    // No module is installed here, so both names must be answered without a driver.
    Bridge bridge(Module(), kKey);
    const char* help = bridge.GetHelpFileName();
    const char* dataSource = bridge.GetDSFileName();
    EXPECT_EQ(std::string(help), folder_ + "/lvqfui.hlp");
    EXPECT_EQ(std::string(dataSource), folder_ + "/pw58ds.ds");
    // The two results need separate storage. The help name is asked for again below, and the data
    // source pointer from before must still read the same.
    EXPECT_NE(help, dataSource);
    EXPECT_EQ(std::string(bridge.GetHelpFileName()), folder_ + "/lvqfui.hlp");
    EXPECT_EQ(std::string(dataSource), folder_ + "/pw58ds.ds");
}

TEST_F(BridgeTest, HelpAndDataSourceNamesComeFromTheDeviceKey) {
    // Both values are full paths outside the bridge's folder and come back as written, unlike
    // module names, which are confined to that folder.
    WriteDeviceKey(kKey, {{"HelpFile", "/opt/qf/help/lvqfui.hlp"}, {"DataSourcePath", "/opt/qf/scands.ds"}});
    Bridge bridge(Module(), kKey);
    EXPECT_STREQ(bridge.GetHelpFileName(), "/opt/qf/help/lvqfui.hlp");
    EXPECT_STREQ(bridge.GetDSFileName(), "/opt/qf/scands.ds");
}

TEST_F(BridgeTest, KeyWithoutDeviceDriverLoadsTheDefaultDriverAndNoPanel) {
    // The key exists but lacks DeviceDriver and DriverUI. The driver still falls back to its
    // default name; the panel does not, although its default file is installed. A key that is
    // absent altogether gives both defaults.
    WriteDeviceKey(kKey, {{"ProductId", "QF90"}});
    Install(FAKEDRV_PATH, "scsidrv.so");
    Install(FAKEDRV_PATH, "empty.so");  // what a name read as "empty" would load
    Install(FAKEPANEL_PATH, "devpanel.so");
    Bridge bridge(Module(), kKey);

    EXPECT_EQ(bridge.Open(), 0);
    ASSERT_NE(DriverProbe("scsidrv.so"), nullptr);
    EXPECT_EQ(CountCalls(*DriverProbe("scsidrv.so"), "Open"), 1);
    EXPECT_FALSE(IsLoaded(folder_ + "/empty.so"));
    EXPECT_EQ(bridge.CreateUserInterface(kParent, 0), nullptr);
    EXPECT_FALSE(IsLoaded(folder_ + "/devpanel.so"));
}

TEST_F(BridgeTest, MissingDriverModuleGivesLibraryMissingAndLoadsNothing) {
    WriteDeviceKey(kKey, {{"DeviceDriver", "nothere.dll"}, {"DriverUI", "devpanel.dll"}});
    Install(FAKEPANEL_PATH, "devpanel.so");
    Bridge bridge(Module(), kKey);

    ::testing::internal::CaptureStderr();
    // The failed load must be reported on stderr with the full path after mapping, ending in .so,
    // and with the registry value that named it.
    EXPECT_EQ(bridge.Open(), DRV_ERR_LIBRARY_MISSING);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(folder_ + "/nothere.so"), std::string::npos) << said;
    EXPECT_NE(said.find("DeviceDriver"), std::string::npos) << said;
    uint32_t value = 0;
    // Later forwarders give the same code as Open instead of a general failure. GetDeviceTabNames
    // and CreateUserInterface return pointers, so for them the failure is null.
    EXPECT_EQ(bridge.GetCapabilityValue(0x1123, &value), DRV_ERR_LIBRARY_MISSING);
    EXPECT_EQ(bridge.StartScan(), DRV_ERR_LIBRARY_MISSING);
    EXPECT_EQ(bridge.GetDeviceTabNames(), nullptr);
    EXPECT_EQ(bridge.CreateUserInterface(kParent, 0), nullptr);
    // With no driver bound there is nothing to close, and that counts as success.
    EXPECT_EQ(bridge.Close(), 0);
    // The panel file is present and named in the key, yet it is not loaded once the driver has
    // failed.
    EXPECT_FALSE(IsLoaded(folder_ + "/devpanel.so"));
}

// A module name from the registry names a file of the bridge's folder, never a path.
TEST_F(BridgeTest, ModuleNamesThatAreNotPlainFileNamesAreRefused) {
    // Real drivers wait where the names would lead, so a name that was followed would open one.
    // For example, "../fakedrv.dll" would reach fakedrv.so in the folder above the bridge's.
    Install(FAKEDRV_PATH, "../fakedrv.so");
    Install(FAKEDRV_PATH, "sub/fakedrv.so");
    Install(FAKEDRV_PATH, "../abs/fakedrv.so");
    const std::string absolute = root_.file("abs/fakedrv.dll");
    // Covers both kinds of slash, an absolute path and a bare "..", as a test for "/" alone would
    // let the backslash forms through.
    const std::vector<std::string> names = {"../fakedrv.dll", "sub/fakedrv.dll", "sub\\fakedrv.dll",
                                            "..\\fakedrv.dll", absolute, ".."};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Overwrites the value of the round before; the new bridge object then reads this one.
        WriteDeviceKey(kKey, {{"DeviceDriver", name}});
        Bridge bridge(Module(), kKey);
        EXPECT_EQ(bridge.Open(), DRV_ERR_LIBRARY_MISSING);
        // A forwarder after the refused Open must be refused too, rather than fall back to a
        // default driver.
        EXPECT_EQ(bridge.Reset(), DRV_ERR_LIBRARY_MISSING);
        EXPECT_EQ(bridge.Close(), 0);
    }
    EXPECT_FALSE(IsLoaded(root_.file("fakedrv.so")));
    EXPECT_FALSE(IsLoaded(folder_ + "/sub/fakedrv.so"));
    EXPECT_FALSE(IsLoaded(root_.file("abs/fakedrv.so")));
}

TEST_F(BridgeTest, MissingRequiredEntryGivesFunctionMissingAndNoCallReachesTheDriver) {
    WriteDeviceKey(kKey, {{"DeviceDriver", "notabs.dll"}, {"DriverUI", "devpanel.dll"}});
    Install(FAKEDRV_NOTABS_PATH, "notabs.so");
    Install(FAKEPANEL_PATH, "devpanel.so");
    Bridge bridge(Module(), kKey);

    // This build lacks GetDeviceTabNames, so binding fails after the module has loaded. The driver
    // must not be started in that state.
    EXPECT_EQ(bridge.Open(), DRV_ERR_FUNCTION_MISSING);
    // The entries bound before the missing one are unbound again.
    uint32_t value = 0;
    uint32_t flags = 0;
    EXPECT_EQ(bridge.GetCapabilityValue(0x1123, &value), DRV_ERR_FUNCTION_MISSING);
    EXPECT_EQ(bridge.GetCapabilityFlags(0x1123, &flags), DRV_ERR_FUNCTION_MISSING);
    EXPECT_EQ(bridge.StartScan(), DRV_ERR_FUNCTION_MISSING);
    EXPECT_EQ(bridge.GetDeviceTabNames(), nullptr);
    EXPECT_EQ(bridge.CreateUserInterface(kParent, 0), nullptr);
    EXPECT_EQ(bridge.Close(), 0);

    // The image is expected to be still in memory although no load is held any more, which lets
    // the test read its record: no calls at all.
    ASSERT_NE(DriverProbe("notabs.so"), nullptr);
    EXPECT_THAT(DriverProbe("notabs.so")->calls, IsEmpty());
    EXPECT_FALSE(IsHeld(folder_ + "/notabs.so"));
    EXPECT_FALSE(IsLoaded(folder_ + "/devpanel.so"));
}

TEST_F(BridgeTest, DriverWithoutFlagsAnswersNoFlagsWithoutRestarting) {
    WriteDeviceKey(kKey, {{"DeviceDriver", "noflags.dll"}});
    Install(FAKEDRV_NOFLAGS_PATH, "noflags.so");
    Bridge bridge(Module(), kKey);

    uint32_t flags = 0xFFFF;
    // There is no Open before this; the forwarder opens the driver itself. The flags entry is
    // optional, so its absence means success with flags of 0. Starting from 0xFFFF shows that the
    // bridge really writes the 0.
    EXPECT_EQ(bridge.GetCapabilityFlags(0x1123, &flags), 0);
    EXPECT_EQ(flags, 0u);
    flags = 0xFFFF;
    EXPECT_EQ(bridge.GetCapabilityFlags(0x8068, &flags), 0);
    EXPECT_EQ(flags, 0u);
    // The second request must not treat the absent entry as a reason to bind or start again.
    EXPECT_THAT(DriverProbe("noflags.so")->calls, ElementsAre(FakeCall("StartDriver", {kKey}), FakeCall("Open")));
}

// A panel module that does not load, or loads without the panel's entry, is
// named among the module layer's failed loads, for the user to be told.
TEST_F(BridgeTest, PanelThatCannotBeUsedLeavesTheDriverOpen) {
    Install(FAKEDRV_PATH, "fakedrv.so");
    Install(FAKEPANEL_PATH, "../devpanel.so");
    const struct {
        const char* panel;
        std::string named;  // what the failed loads say, "" for nothing
    } cases[] = {
        {"nopanel.dll", folder_ + "/nopanel.so: "},
        {"fakedrv.dll", folder_ + "/fakedrv.so is not an option panel: it lacks the entry \"CreateUserInterface\""},
        {"../devpanel.dll", ""},
        {"", ""},
    };
    for (const auto& [panel, named] : cases) {
        SCOPED_TRACE(panel);
        WriteDeviceKey(kKey, {{"DeviceDriver", "fakedrv.dll"}, {"DriverUI", panel}});
        Bridge bridge(Module(), kKey);
        // Taken before Open, so that failures from earlier rounds do not count in this one.
        const uint64_t mark = QfModuleLoadFailures();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(bridge.Open(), 0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string failures = QfModuleLoadFailuresSince(mark);
        if (named.empty()) {
            EXPECT_EQ(failures, "");
        } else {
            EXPECT_NE(failures.find(named), std::string::npos) << failures;
            EXPECT_NE(said.find(named), std::string::npos) << said;
        }
        EXPECT_EQ(bridge.CreateUserInterface(kParent, 0), nullptr);
        uint32_t value = 0;
        // The driver must go on working whatever became of the panel.
        EXPECT_EQ(bridge.GetCapabilityValue(0x1123, &value), 0);
        EXPECT_EQ(value, 17u);
        EXPECT_EQ(bridge.Close(), 0);
        // In the second round the same file was loaded as driver and as panel, so both loads must
        // have been given back.
        EXPECT_FALSE(IsHeld(folder_ + "/fakedrv.so"));
    }
    EXPECT_FALSE(IsLoaded(root_.file("devpanel.so")));
}

TEST_F(BridgeTest, OverlongDeviceKeyIsRefusedNotCut) {
    // The longest key accepted has 19 characters. The refused one is the same text plus an "X", so
    // cutting it to 19 would give a valid key and open the wrong device's driver.
    const std::string longest(19, 'K');
    const std::string tooLong = longest + "X";
    WriteDeviceKey(longest, {{"DeviceDriver", "fakedrv.dll"}});
    WriteDeviceKey(tooLong, {{"DeviceDriver", "fakedrv.dll"}});
    Install(FAKEDRV_PATH, "fakedrv.so");
    // Present so that falling back to the default driver would be noticed as well.
    Install(FAKEDRV_PATH, "scsidrv.so");

    {
        Bridge bridge(Module(), tooLong.c_str());
        EXPECT_EQ(bridge.Open(), DRV_ERR_LIBRARY_MISSING);
        // A refused key is not kept in part: the name reads as empty.
        EXPECT_STREQ(bridge.GetDriverName(), "");
        EXPECT_FALSE(IsLoaded(folder_ + "/fakedrv.so"));
        EXPECT_FALSE(IsLoaded(folder_ + "/scsidrv.so"));
    }
    Bridge bridge(Module(), longest.c_str());
    EXPECT_EQ(bridge.Open(), 0);
    EXPECT_STREQ(bridge.GetDriverName(), longest.c_str());
    EXPECT_THAT(DriverProbe("fakedrv.so")->calls, ElementsAre(FakeCall("StartDriver", {longest.c_str()}),
                                                               FakeCall("Open")));
}

}  // namespace
}  // namespace bridgetest
