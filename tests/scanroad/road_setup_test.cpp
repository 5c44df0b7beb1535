// The set-up scanroad and its benchmark share: the resolutions offered are
// the ones the driver takes, the driver-alone pass ends before its scan
// when the driver refuses a setting it needs, and the registry folder of its
// own is made where temporary folders go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "road_setup.h"
#include "scsidrv_exports.h"
#include "temp_folder.h"
#include "win32/win32.h"

namespace {

const std::filesystem::path kStage = QF_STAGE_DIR;
const std::filesystem::path kInstall = kStage / QF_INSTALL_SUBDIR;

// The stage, the emulated QF90 and a registry of the set-up's own, with the
// installation's values; the registry the environment named comes back after.
class RoadSetup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scanroad::UseStage(kStage, "scanroad_tests", &registry_));
        ASSERT_NE(QfAspiEmulator(), nullptr);
        ASSERT_TRUE(scanroad::WriteInstallation(kInstall.string()));
    }
    void TearDown() override { scanroad::RemoveOwnRegistry(registry_); }

    qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90"};
    qftest::ScopedEnv registryEnv_{"QF_REGISTRY_DIR", ""};
    std::string registry_;
};

std::vector<uint32_t> DriverEnumeration(HMODULE driver, uint32_t id) {
    auto startDriver = reinterpret_cast<StartDriverFn>(GetProcAddress(driver, "StartDriver"));
    auto stopDriver = reinterpret_cast<StopDriverFn>(GetProcAddress(driver, "StopDriver"));
    auto getCapability = reinterpret_cast<GetCapabilityFn>(GetProcAddress(driver, "GetCapability"));
    if (!startDriver || !stopDriver || !getCapability) return {};
    char key[] = "OrvaneLumivueQF";
    startDriver(key, nullptr);
    int type = 0;
    void* container = nullptr;
    std::vector<uint32_t> items;
    if (getCapability(id, &type, &container) == 0 && type == DRV_CONTAINER_ENUMERATION && container) {
        const auto* enumeration = static_cast<const DrvCapEnumeration*>(container);
        items.assign(enumeration->items, enumeration->items + enumeration->count);
    }
    stopDriver();
    return items;
}

TEST_F(RoadSetup, TheResolutionsOfferedAreThoseTheDriverTakes) {
    HMODULE driver = LoadLibraryA((kInstall / "scsidrv.so").c_str());
    ASSERT_NE(driver, nullptr);
    const std::vector<uint32_t> offered(std::begin(scanroad::kScannerResolutions),
                                        std::end(scanroad::kScannerResolutions));
    for (const uint32_t id : {0x1118u, 0x1119u}) {
        std::vector<uint32_t> taken = DriverEnumeration(driver, id);
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, offered) << std::hex << id;
    }
    FreeLibrary(driver);
    EXPECT_EQ(scanroad::ResolutionsText(", ", " or "), "200, 300 or 400");
    EXPECT_EQ(scanroad::ResolutionsText("|", "|"), "200|300|400");
}

// A resolution the driver does not take ends the pass before any scan, saying
// which setting was refused; one it takes scans the film.
TEST_F(RoadSetup, ADriverPassEndsBeforeItsScanWhenTheDriverRefusesASetting) {
    for (const uint32_t dpi : {50u, 75u, 100u, 150u, 250u, 600u}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        QfAspiEmulator()->ClearLog();
        const scanroad::DriverScan run = scanroad::ScanDriverAlone(kInstall, 2, dpi);
        EXPECT_FALSE(run.scanned);
        EXPECT_EQ(run.failure.rfind("the driver refused a horizontal resolution of " + std::to_string(dpi) + " dpi", 0),
                  0u)
            << run.failure;
        EXPECT_TRUE(run.pages.empty()) << run.pages.size() << " pages, the first " << run.pages[0].width
                                       << " pixels wide";
        for (const auto& command : QfAspiEmulator()->Log())
            EXPECT_NE(command.cdb.at(0), 0x1B) << "a SCAN was sent";
    }
    for (const uint32_t dpi : scanroad::kScannerResolutions) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        const scanroad::DriverScan run = scanroad::ScanDriverAlone(kInstall, 2, dpi);
        EXPECT_TRUE(run.scanned) << run.failure;
        ASSERT_EQ(run.pages.size(), 2u);
        // The letter width at that resolution, as the scanner rounds its window.
        EXPECT_LT(std::abs(int(run.pages[0].width) - int(dpi * 17 / 2)), 16) << run.pages[0].width;
    }
}

// The registry folder of the set-up's own goes where TMPDIR points, /tmp
// without it; a TMPDIR that cannot hold it is said, and nothing is set up.
TEST(RoadSetupFolder, TheRegistryFolderIsMadeWhereTmpdirPoints) {
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
    qftest::ScopedEnv registryEnv("QF_REGISTRY_DIR", "");
    qftest::TempFolder temporary;
    const std::string missing = temporary.file("missing");
    const struct {
        const char* name;
        std::string tmpdir;
        std::string folder;  // where the registry goes; empty: nowhere
    } cases[] = {
        {"TMPDIR names a folder", temporary.path(), temporary.path() + "/scanroad_tests_"},
        {"TMPDIR is empty", "", "/tmp/scanroad_tests_"},
        {"TMPDIR names no folder", missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qftest::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        std::string registry;
        testing::internal::CaptureStderr();
        const bool made = scanroad::UseStage(kStage, "scanroad_tests", &registry);
        const std::string said = testing::internal::GetCapturedStderr();
        struct Removed {
            const std::string& folder;
            ~Removed() { scanroad::RemoveOwnRegistry(folder); }
        } removed{registry};
        if (c.folder.empty()) {
            EXPECT_FALSE(made);
            EXPECT_TRUE(registry.empty()) << registry;
            EXPECT_NE(said.find("cannot make a registry folder in " + missing), std::string::npos) << said;
            continue;
        }
        ASSERT_TRUE(made) << said;
        EXPECT_EQ(registry.rfind(c.folder, 0), 0u) << registry;
        EXPECT_TRUE(std::filesystem::is_directory(registry)) << registry;
        EXPECT_EQ(std::getenv("QF_REGISTRY_DIR"), registry);
    }
}

}  // namespace
