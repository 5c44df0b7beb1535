// The utility's batch on the whole road (source manager, data source,
// protocol manager, image operations, bridge, driver, ASPI) against the
// emulated QF90: what the user is told when the scanner fails the start.
#ifdef QF_BATCHSCAN_REAL_ROAD

#include <gtest/gtest.h>

#include <string>

#include "aspi/scanner_emulator.h"
#include "recorded_boxes.h"
#include "road_pages.h"
#include "staged_installation.h"
#include "utility_core.h"
#include "utility_fixture.h"
#include "win32/window.h"

namespace {

using namespace batchscan;

// The main dialog's part, headless: whether the window is given back, and
// whether the utility would end.
class RecordingHost : public UtilityHost {
public:
    void EnableMainWindow(bool enable) override { enabled = enable; }
    bool BuildThumbnails() override {
        ++batchesEnded;
        return true;
    }
    void EndDialog(int result) override { endedWith = result; }
    bool enabled = true;
    int batchesEnded = 0;
    int endedWith = 0;
};

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A scanner that answers SET WINDOW GOOD and keeps a window 16 units
// narrower: no page, and the user reads that the scanner kept another scan
// area or resolution and what to do, once; the utility stays, its window
// comes back, and the next batch scans.
TEST(ThroughTheRoad, AWindowTheScannerDidNotKeepIsToldAsSuch) {
    qftest::TempRegistry registry;
    qfemu::ScannerConfig config;
    config.model = qfemu::ScannerModel::QF90;
    const auto scanner = QfAspiUseEmulator(config);
    ASSERT_NE(scanner, nullptr);
    struct FreshScannerAfter {
        ~FreshScannerAfter() { QfAspiUseEnvironment(); }
    } freshScannerAfter;
    qftest::WriteInstallation(QF_INSTALL_STAGE);
    scanner->SetFrames({roadtest::Frame(0), roadtest::Frame(1)});
    qfemu::CommandFault narrow;
    narrow.kind = qfemu::CommandFault::Kind::NarrowWindow;
    narrow.narrowUnits = 16;
    scanner->AddFault(narrow);

    qftest::RecordedBoxes boxes;
    batchtest::SettingsFolders folders;
    CUtilSettings& s = folders.settings;
    s.autoSave = 0;
    s.scanRange = 1;
    CPageFiles store;
    HWND window = QfCreateHeadlessWindow(&Proc, nullptr);
    {
        tw_Interface client;
        ASSERT_EQ(client.Open(), 0);
        TwainScanClient scanClient(client);
        RecordingHost host;
        host.SetMainWindow(window);
        CUtilityCore core(s, store, scanClient, host);
        core.OnScan(false);
        EXPECT_EQ(core.nextPageNumber, 1) << "no page";
        EXPECT_EQ(host.endedWith, 0) << "the utility goes on";
        EXPECT_TRUE(host.enabled);
        const std::string all = boxes.All();
        ASSERT_EQ(boxes.Count(), 1u) << all;
        EXPECT_NE(all.find(": The scanner kept a different scan area or resolution than the one asked for"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("Choose another scan area or resolution"), std::string::npos) << all;
        EXPECT_EQ(all.find("unrecoverable"), std::string::npos) << all;

        // The next batch, on a window the scanner keeps.
        core.OnScan(false);
        roadtest::PumpClient(client, [&] { return host.batchesEnded > 0; });
        EXPECT_EQ(host.batchesEnded, 1);
        EXPECT_EQ(core.nextPageNumber, 2) << boxes.All();
        EXPECT_EQ(boxes.Count(), 1u) << boxes.All();
        client.Close();
    }
    DestroyWindow(window);
}

}  // namespace

#endif
