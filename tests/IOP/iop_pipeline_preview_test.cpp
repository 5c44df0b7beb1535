// The preview thread: bands of the budget, a cancel between bands, failures
// shown once with the scanner stopped, and the preview read by the caller's
// thread while bands arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "iop_errors.h"
#include "iop_manager_fixture.h"
#include "iop_pipeline_fake.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"
#include "win32/sync.h"

namespace ioptest {
namespace {

std::atomic<IopManagerState*> cancelAfterFirstBand{nullptr};
std::atomic<int> bandsShown{0};
// Bands shown once the device was closed.
std::atomic<const TestOpenDevice::Log*> closedWatch{nullptr};
std::atomic<int> bandsAfterClose{0};

int ShowBand(int code, int, void* arg) {
  if (code != UI_ENTRY_PREVIEWIMAGE || !arg) return 0;
  ++bandsShown;
  if (const TestOpenDevice::Log* log = closedWatch.load(); log && log->closes > 0) ++bandsAfterClose;
  if (IopManagerState* s = cancelAfterFirstBand.exchange(nullptr)) s->cancelPage = 1;
  return 0;
}

class PreviewThreadTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_EQ(Open(), 0);
    RegisterClient();
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    bandsShown = 0;
    cancelAfterFirstBand = nullptr;
    closedWatch = nullptr;
    bandsAfterClose = 0;
    iop_->State()->uiEntry = &ShowBand;
  }
  void TearDown() override {
    closedWatch = nullptr;
    iop_->State()->uiEntry = nullptr;
    ManagerTest::TearDown();
  }
  // A page of 2048 x 1000 pixels, 256 bytes a line: at 200 dpi the band
  // budget of 128 kilobytes gives 64-line bands.
  void Page() { port_->frames.push_back(DrawGrey(2048, 1000, 4)); }
  void Finish() {
    IopScanState& scan = IopScanStateOf(iop_->State());
    ASSERT_NE(scan.hPreviewThread, nullptr);
    WaitForSingleObject(scan.hPreviewThread, INFINITE);
    iop_->Cancel();
  }
  const IopImage& Image() { return *IopScanStateOf(iop_->State()).previewImage; }

  std::shared_ptr<GreyFilmPort> port_;
};

TEST_F(PreviewThreadTest, EachBandOfTheBudgetIsShown) {
  Page();
  ASSERT_EQ(iop_->Preview(), 0);
  Finish();
  EXPECT_EQ(Image().linesPerBand, 64u);
  EXPECT_EQ(bandsShown, 16);  // 15 bands of 64 lines and one of 40
  EXPECT_TRUE(Image().data == Threshold(port_->frames[0]));
  EXPECT_EQ(port_->stops, 1);
  EXPECT_TRUE(ClientLog::Ids(IOP_EVENT_PREVIEW_STOPPED).empty());
}

TEST_F(PreviewThreadTest, ACancelBetweenBandsStopsTheScanOnce) {
  Page();
  cancelAfterFirstBand = iop_->State();
  ASSERT_EQ(iop_->Preview(), 0);
  WaitForSingleObject(IopScanStateOf(iop_->State()).hPreviewThread, INFINITE);
  // The thread took the cancel back.
  EXPECT_EQ(iop_->State()->cancelPage, 0);
  Finish();
  EXPECT_EQ(bandsShown, 1);
  EXPECT_EQ(Image().writePosition, 64u * 256);
  EXPECT_EQ(port_->stops, 1);
  EXPECT_EQ(ClientLog::Ids(IOP_EVENT_PREVIEW_STOPPED).size(), 1u);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(PreviewThreadTest, FailuresAreShownOnceAndTheNextPreviewRuns) {
  struct Case {
    bool failStart, failReads;
    int stops;
  };
  // A scan that never started is not stopped; one that did is.
  for (const Case c : {Case{true, false, 0}, Case{false, true, 1}}) {
    SCOPED_TRACE(c.failStart);
    boxes_.boxes.clear();
    bandsShown = 0;
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Page();
    port_->failStart = c.failStart;
    port_->failReads = c.failReads;
    ASSERT_EQ(iop_->Preview(), 0);
    Finish();
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(port_->stops, c.stops);
    EXPECT_EQ(bandsShown, 0);
    // The mutex went back: the next preview scans the page.
    port_->failStart = false;
    port_->failReads = false;
    ASSERT_EQ(iop_->Preview(), 0);
    Finish();
    EXPECT_TRUE(Image().data == Threshold(port_->frames[0]));
    EXPECT_EQ(boxes_.boxes.size(), 1u);
  }
}

TEST_F(PreviewThreadTest, ClosingEndsARunningPreviewBeforeTheDeviceGoes) {
  // A long page: the preview still runs when the manager is closed.
  port_->frames.push_back(DrawGrey(2048, 20000, 4));
  closedWatch = &deviceLog_;
  IopManagerState* s = iop_->State();
  ASSERT_EQ(iop_->Preview(), 0);
  while (bandsShown < 2) std::this_thread::yield();
  iop_->CloseIopManager();
  IopScanState& scan = IopScanStateOf(s);
  EXPECT_EQ(scan.hPreviewThread, nullptr);
  EXPECT_EQ(deviceLog_.closes, 1);
  EXPECT_EQ(bandsAfterClose, 0);
  EXPECT_LT(bandsShown, 20000 / 64);
  EXPECT_EQ(port_->stops, 1);
  // The preview image and its bitmap went with the device.
  EXPECT_EQ(scan.previewImage, nullptr);
  EXPECT_EQ(IopPreviewBitmap(s), nullptr);
}

TEST_F(PreviewThreadTest, TheCallerReadsThePreviewWhileBandsArrive) {
  Page();
  port_->oddReads = true;
  IopManagerState* s = iop_->State();
  ASSERT_EQ(iop_->Preview(), 0);
  IopScanState& scan = IopScanStateOf(s);
  uint32_t gray[256], red[256], green[256], blue[256], max = 0;
  int reads = 0;
  while (WaitForSingleObject(scan.hPreviewThread, 0) == WAIT_TIMEOUT) {
    iop_->RefreshPreview();
    GetHistogram(s, gray, red, green, blue, &max);
    ++reads;
  }
  Finish();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(Image().data == Threshold(port_->frames[0]));
  EXPECT_EQ(iop_->RefreshPreview(), 0);
  auto dib = IopPreviewBitmap(s);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(IopDibGeometry(*dib).height, 1000);
  EXPECT_EQ(std::memcmp(IopDibBits(*dib) + 999 * 256, Image().data.data(), 256), 0);
}

}  // namespace
}  // namespace ioptest
