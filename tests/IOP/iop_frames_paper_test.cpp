// Frames of a final scan: the paper from paper.ini, the device frame and the
// user's frame before the scan, automatic page size, the frame of each page
// read and the check that the crop lies on the page.
#include <gtest/gtest.h>

#include "iop_errors.h"
#include "iop_scan_fake.h"
#include "temp_folder.h"

namespace ioptest {
namespace {

class FramesTest : public FakeScanTest {
protected:
  void SetUp() override {
    FakeScanTest::SetUp();
    InstallPaperIni(folder_,
                    "[Paper1]\nPaperWidth=1.3\nPaperHeight=2.5\n"
                    "[Paper2]\nPaperWidth=30\nPaperHeight=40\n"
                    "[Paper3]\nPaperWidth=5\nPaperHeight=7\n"
                    "[Paper17]\nPaperWidth=2\nPaperHeight=3\n");
    // No scan window yet: the device frame comes from the paper.
    DrvScanInfo none{};
    none.xres = none.yres = 400;
    port_->scanInfo = none;
  }
  void ScanWindow(uint32_t l, uint32_t t, uint32_t w, uint32_t h, uint32_t bytesPerLine = 0) {
    DrvScanInfo info{};
    info.left = l;
    info.top = t;
    info.width = w;
    info.height = h;
    info.xres = info.yres = 400;
    info.bitsPerPixel = 1;
    info.bytesPerLine = info.bytesPerLine2 = bytesPerLine ? bytesPerLine : (w + 7) / 8;
    port_->scanInfo = info;
  }

  qftest::TempFolder folder_;
};

TEST_F(FramesTest, ThePaperSizeComesFromItsSectionInPixels) {
  struct Case {
    int32_t size;
    int32_t maximum;
    int32_t autoSize;
    uint32_t index;
    std::array<uint32_t, 4> device;
  };
  // 400 dpi; the physical size (3408 x 4688 pixels) limits the paper.
  const Case cases[] = {
      {1, 0, 0, 1, {0, 0, 520, 1000}},    // 1.3 inches make 520 pixels, not 519
      {3, 0, 0, 3, {0, 0, 2000, 2800}},
      {2, 0, 0, 2, {0, 0, 3408, 4688}},   // larger than the scanner
      {3, 1, 0, 17, {0, 0, 800, 1200}},   // maximum paper
      {3, 0, 1, 3, {0, 0, 3408, 4688}},   // automatic page size: the whole scan area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size * 100 + c.maximum * 10 + c.autoSize);
    Set(IOP_ICAP_SUPPORTEDSIZES, c.size);
    Set(IOP_CAP_MAXIMUMPAPER, c.maximum);
    Set(IOP_CAP_AUTOPAGESIZE, c.autoSize);
    port_->sets.clear();
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_EQ(U32(IOP_CAP_PAPERINDEX), c.index);
    const auto device = port_->Sets(IOP_CAP_DEVICEFRAME);
    ASSERT_FALSE(device.empty());
    // With automatic page size the driver's page size follows; the paper's frame comes before it.
    EXPECT_EQ(device[device.size() - (c.autoSize ? 2 : 1)].frame, c.device);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FramesTest, TheDriversScanWindowIsTheDeviceFrame) {
  Set(IOP_ICAP_SUPPORTEDSIZES, 3);
  ScanWindow(40, 60, 1500, 1700);
  SetFrame(IOP_ICAP_FRAMES, PixelFrame(40, 60, 1500, 1700));
  ASSERT_EQ(iop_->FinalScan(nullptr), 0);
  EXPECT_EQ(LastFrame(IOP_CAP_DEVICEFRAME), Px(40, 60, 1500, 1700));
  EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), Px(40, 60, 1500, 1700));
}

TEST_F(FramesTest, TheUsersFrameAgainstTheDeviceFrame) {
  struct Case {
    const char* name;
    bool feeder;
    std::array<uint32_t, 4> user;
    std::array<uint32_t, 4> deviceAfter, framesAfter;
    uint32_t cropAfter;
  };
  // Device frame: the scan window 100, 100, 1000 x 1200.
  const Case cases[] = {
      {"inside, film", false, {150, 200, 500, 600}, {100, 100, 1000, 1200}, {150, 200, 500, 600}, 0},
      {"inside, feeder", true, {150, 200, 500, 600}, {150, 200, 500, 600}, {150, 200, 500, 600}, 1},
      {"left of it", false, {50, 200, 500, 600}, {100, 100, 1000, 1200}, {100, 100, 1000, 1200}, 1},
      {"beyond the bottom", true, {150, 200, 500, 1200}, {100, 100, 1000, 1200}, {100, 100, 1000, 1200}, 1},
      {"the same", false, {100, 100, 1000, 1200}, {100, 100, 1000, 1200}, {100, 100, 1000, 1200}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(IOP_ICAP_SUPPORTEDSIZES, 3);
    ScanWindow(100, 100, 1000, 1200);
    if (c.feeder) {
      Feeder();
    } else {
      port_->autofeed = 0;
      Set(IOP_CAP_AUTOFEED, 0);
    }
    Set(IOP_CAP_CROPSETTING, 1);
    SetFrame(IOP_ICAP_FRAMES, PixelFrame(c.user[0], c.user[1], c.user[2], c.user[3]));
    port_->sets.clear();
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_EQ(LastFrame(IOP_CAP_DEVICEFRAME), c.deviceAfter);
    EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), c.framesAfter);
    EXPECT_EQ(U32(IOP_CAP_CROPSETTING), c.cropAfter);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FramesTest, WithTheInterfaceActiveThePagesAndPaperStepsAreSkipped) {
  Set(IOP_ICAP_SUPPORTEDSIZES, 3);
  Set(IOP_CAP_XFERCOUNT, 3);
  Set(IOP_CAP_PAGESMODE, 0);
  for (int active = 1; active >= 0; --active) {
    SCOPED_TRACE(active);
    iop_->State()->uiActive = active;
    port_->sets.clear();
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    iop_->State()->uiActive = 0;
    // The settings' device frame always; the paper's only without the interface.
    EXPECT_EQ(port_->Sets(IOP_CAP_DEVICEFRAME).size(), active ? 1u : 2u);
    EXPECT_EQ(U32(IOP_CAP_PAGESMODE), active ? 0u : 4u);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

class NoSectionTest : public FramesTest {
protected:
  void PrepareDriver() override {
    TestDriver::Entry& sizes = driver_.At(IOP_ICAP_SUPPORTEDSIZES);
    sizes.items.push_back(0);
    sizes.enumeration.items = sizes.items.data();
    sizes.enumeration.count = static_cast<uint32_t>(sizes.items.size());
  }
};

TEST_F(NoSectionTest, APaperWithoutSectionEndsQuietlyWithoutScanning) {
  Set(IOP_ICAP_SUPPORTEDSIZES, 0);
  Set(IOP_CAP_MAXIMUMPAPER, 0);
  EXPECT_EQ(iop_->FinalScan(nullptr), -1);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(port_->starts, 0);
  EXPECT_TRUE(JobLog::Get().start.empty());
  EXPECT_EQ(iop_->StartFinalScanThread(), Code(IOP_ERR_UNRECOVERABLE));
}

// A paper of paper.ini that is less than a pixel high or wide at the scan's
// resolution cannot be scanned: the user is told to correct paper.ini, and
// the scanner is not started with an empty window.
TEST_F(FramesTest, APaperTooSmallToScanIsRefusedNamingPaperIni) {
  for (const char* section : {"[Paper1]\nPaperWidth=1.3\nPaperHeight=0.001\n",
                              "[Paper1]\nPaperWidth=0.001\nPaperHeight=2.5\n"}) {
    SCOPED_TRACE(section);
    InstallPaperIni(folder_, section);
    Set(IOP_ICAP_SUPPORTEDSIZES, 1);
    boxes_.boxes.clear();
    EXPECT_EQ(iop_->FinalScan(nullptr), Code(IOP_ERR_PAPER_TOO_SMALL));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_NE(boxes_.boxes[0].text.find("paper.ini"), std::string::npos) << boxes_.boxes[0].text;
    EXPECT_EQ(boxes_.boxes[0].text.find("unrecoverable"), std::string::npos) << boxes_.boxes[0].text;
    EXPECT_EQ(port_->starts, 0);
  }
}

// Papers wider or longer than 16 bits of pixels hold the whole scan area,
// as any other paper larger than the scanner does.
TEST_F(FramesTest, PapersPastSixteenBitsOfPixelsAreClampedToTheScanArea) {
  struct Case {
    const char* section;
    std::array<uint32_t, 4> device;
  };
  // 400 dpi; the physical size is 3408 x 4688 pixels.
  const Case cases[] = {
      {"[Paper1]\nPaperWidth=163.8375\nPaperHeight=5\n", {0, 0, 3408, 2000}},  // 65535 pixels
      {"[Paper1]\nPaperWidth=163.84\nPaperHeight=5\n", {0, 0, 3408, 2000}},    // 65536
      {"[Paper1]\nPaperWidth=163.85\nPaperHeight=5\n", {0, 0, 3408, 2000}},    // 65540
      {"[Paper1]\nPaperWidth=327.68\nPaperHeight=5\n", {0, 0, 3408, 2000}},    // 131072
      {"[Paper1]\nPaperWidth=5\nPaperHeight=163.84\n", {0, 0, 2000, 4688}},
      {"[Paper1]\nPaperWidth=5\nPaperHeight=655.36\n", {0, 0, 2000, 4688}},
      {"[Paper1]\nPaperWidth=655.36\nPaperHeight=327.68\n", {0, 0, 3408, 4688}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    InstallPaperIni(folder_, c.section);
    Set(IOP_ICAP_SUPPORTEDSIZES, 1);
    boxes_.boxes.clear();
    port_->sets.clear();
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(LastFrame(IOP_CAP_DEVICEFRAME), c.device);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FramesTest, AutomaticPageSizeRoundsTheWidthUpToSixteenPixels) {
  Set(IOP_CAP_AUTOPAGESIZE, 1);
  Set(IOP_CAP_XFERCOUNT, 1);
  Film(1, 203, 151);
  port_->scanInfo.reset();
  port_->dataSize = DrvSize{0, 5, 1001, 700};
  port_->sets.clear();
  ASSERT_EQ(iop_->FinalScan(nullptr), 0);
  EXPECT_EQ(port_->sizeQueries, 1);
  EXPECT_EQ(LastFrame(IOP_CAP_DEVICEFRAME), Px(0, 5, 1008, 700));

  // Each page: the size again, the device frame from it, then the page read.
  ASSERT_EQ(iop_->StartFinalScanThread(), 0);
  WaitForThread();
  EXPECT_EQ(port_->sizeQueries, 2);
  auto device = port_->Sets(IOP_CAP_DEVICEFRAME);
  ASSERT_GE(device.size(), 3u);
  EXPECT_EQ(device[device.size() - 2].frame, Px(0, 5, 1008, 700));
  EXPECT_EQ(device.back().frame, Px(0, 5, 1008, 151));
  EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), Px(0, 5, 1008, 151));
  ASSERT_EQ(JobLog::Get().pages.size(), 1u);
  EXPECT_EQ(JobLog::Get().pages[0].lines, 151u);
}

TEST_F(FramesTest, AFailingPageSizeIsReported) {
  Set(IOP_CAP_AUTOPAGESIZE, 1);
  Film(1);
  port_->scanInfo.reset();
  port_->failDataSize = true;
  EXPECT_EQ(iop_->FinalScan(nullptr), Code(IOP_ERR_DEVICE_READ));
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_GE(port_->stops, 1);
  EXPECT_TRUE(JobLog::Get().start.empty());
}

TEST_F(FramesTest, EachPageSetsTheFramesItWasReadWith) {
  // 203 x 151 pixels read: the width becomes 208 on both frames.
  Film(2, 203, 151);
  port_->scanInfo.reset();
  Set(IOP_CAP_XFERCOUNT, 2);
  ASSERT_EQ(RunJob(), 0);
  ASSERT_EQ(JobLog::Get().pages.size(), 2u);
  EXPECT_EQ(LastFrame(IOP_CAP_DEVICEFRAME), Px(0, 0, 208, 151));
  EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), Px(0, 0, 208, 151));
  // In millimetres at the manager's 400 dpi.
  const S_IopRect<double> frames = Frame(IOP_ICAP_FRAMES);
  EXPECT_NEAR(frames.left, 0.0, 1e-9);
  EXPECT_NEAR(frames.right, 208 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(frames.bottom, 151 * 25.4 / 400, 1e-9);
  const S_IopRect<double> device = Frame(IOP_CAP_DEVICEFRAME);
  EXPECT_NEAR(device.right, 208 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(device.bottom, 151 * 25.4 / 400, 1e-9);
  // Every one of those writes was the manager's own.
  EXPECT_EQ(iop_->State()->model->IgnoreScanEvent().load(), 0u);
}

TEST_F(FramesTest, ACropOffThePageIsAnInvalidCropArea) {
  // The user's frame lies outside the scan window, so it stays as the crop.
  Film(2, 203, 151);
  port_->scanInfo.reset();
  Set(IOP_CAP_XFERCOUNT, 2);
  SetFrame(IOP_ICAP_FRAMES, PixelFrame(0, 0, 1200, 1600));
  Set(IOP_CAP_CROPSETTING, 1);
  ASSERT_EQ(RunJob(), 0);
  EXPECT_TRUE(JobLog::Get().pages.empty());
  // Shown once; event 0 carries no code.
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(JobLog::Get().ended, std::vector<uint32_t>{0});
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_EQ(port_->readsOutsideScan, 0);
}

TEST_F(FramesTest, ACropOnThePageTakesTheScanWindow) {
  struct Case {
    std::array<uint32_t, 4> user;
    bool valid;
  };
  // The driver crops to the window 10, 20, 104 x 80 (13 bytes a line); the
  // page read is 104 x 80, so the delivered frame is 112 wide and 80 high.
  const Case cases[] = {
      {{12, 22, 90, 50}, true},
      {{12, 22, 90, 58}, true},   // bottom edge on the last line
      {{12, 22, 90, 70}, false},  // beyond the lines read
      {{12, 22, 101, 50}, false}, // beyond the delivered width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user[3] * 1000 + c.user[2]);
    JobLog::Get().Clear();
    boxes_.boxes.clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    port_->ignoreFlag = &iop_->State()->model->IgnoreScanEvent();
    IopSetScanPort(iop_, port_);
    Film(1, 104, 80);
    ScanWindow(10, 20, 104, 80, 13);
    Feeder();
    Set(IOP_CAP_XFERCOUNT, 1);
    SetFrame(IOP_ICAP_FRAMES, PixelFrame(c.user[0], c.user[1], c.user[2], c.user[3]));
    Set(IOP_CAP_CROPSETTING, 1);
    ASSERT_EQ(RunJob(), 0);
    if (c.valid) {
      ASSERT_EQ(JobLog::Get().pages.size(), 1u);
      EXPECT_EQ(JobLog::Get().pages[0].lines, 80u);
      EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), Px(10, 20, 104, 80));
      EXPECT_TRUE(boxes_.boxes.empty());
    } else {
      EXPECT_TRUE(JobLog::Get().pages.empty());
      EXPECT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(JobLog::Get().ended, std::vector<uint32_t>{0});
    }
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

}  // namespace
}  // namespace ioptest
