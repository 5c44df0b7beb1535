// Feeder jobs and device parameters: the job status before the scan and
// between pages, duplex switched on by the feeder, the paper refill question,
// the settings written to the driver and text enhancement with the page thread.
#include <gtest/gtest.h>

#include "iop_errors.h"
#include "iop_scan_fake.h"

namespace ioptest {
namespace {

class FeederJobTest : public FakeScanTest {
protected:
  void SetUp() override {
    FakeScanTest::SetUp();
    Feeder();
  }
  IopScanState& Scan() { return IopScanStateOf(iop_->State()); }
  // A new job on a fresh film port: nothing of the last one is left.
  void FreshJob() {
    JobLog::Get().Clear();
    iop_->m_outOfPaper = 0;
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
  }
};

TEST_F(FeederJobTest, StatusBeforeTheScanSwitchesDuplexAndImageMode) {
  struct Case {
    const char* name;
    int32_t jobControl, duplex, imageMode;
    std::vector<uint8_t> statuses;
    uint32_t duplexAfter, imageModeAfter;
    int queries;
  };
  const Case cases[] = {
      // 0x93 and 0x95 carry the bits of 0x91 and so end the loop too.
      {"duplex off", 1, 1, 0, {0x93, 0x91}, 0, 0, 1},
      {"image mode 1 reset", 1, 0, 1, {0x94, 0x91}, 0, 0, 2},
      {"0x94 leaves mode 0", 1, 0, 0, {0x94, 0x10}, 0, 0, 2},
      {"0x95 with mode 2 kept", 2, 0, 2, {0x95}, 0, 2, 1},
      {"0x95 with mode 0", 2, 0, 0, {0x95}, 0, 0, 1},
      {"0x93 without duplex", 1, 0, 1, {0x93}, 0, 1, 1},
      {"0x92 then 0x91", 1, 1, 1, {0x92, 0x91}, 1, 1, 2},
      {"0x10 ends at once", 1, 1, 1, {}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    Set(IOP_CAP_JOBCONTROL, c.jobControl);
    Set(IOP_CAP_DUPLEXENABLED, c.duplex);
    Set(IOP_CAP_IMAGEMODE, c.imageMode);
    port_->statuses.assign(c.statuses.begin(), c.statuses.end());
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_EQ(port_->statusQueries, c.queries);
    EXPECT_EQ(U32(IOP_CAP_DUPLEXENABLED), c.duplexAfter);
    EXPECT_EQ(U32(IOP_CAP_IMAGEMODE), c.imageModeAfter);
    EXPECT_EQ(Scan().duplex, c.duplexAfter);
    EXPECT_EQ(Scan().imageMode, c.imageModeAfter);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FeederJobTest, StatusBeforeTheScanCancelsOrFails) {
  struct Case {
    const char* name;
    int32_t jobControl, jobMode;
    std::vector<uint8_t> statuses;
    bool fail;
    uint32_t result;
    size_t boxes;
  };
  const Case cases[] = {
      {"job mode 4, 0x97", 0, 4, {0x92, 0x97}, false, kIopCancelled, 0},
      {"job control 4, 0x91", 4, 0, {0x91}, false, kIopCancelled, 0},
      {"status unreadable", 1, 0, {}, true, IOP_ERR_DEVICE_READ, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobLog::Get().Clear();
    boxes_.boxes.clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    Set(IOP_CAP_JOBCONTROL, c.jobControl);
    Set(IOP_CAP_JOBMODE, c.jobMode);
    port_->statuses.assign(c.statuses.begin(), c.statuses.end());
    port_->failDataFS = c.fail;
    EXPECT_EQ(iop_->FinalScan(nullptr), Code(c.result));
    EXPECT_EQ(boxes_.boxes.size(), c.boxes);
    if (c.result == kIopCancelled) {
      EXPECT_EQ(Scan().finalImage, nullptr);
    }
    EXPECT_EQ(Scan().fthread, nullptr);
    EXPECT_TRUE(JobLog::Get().start.empty());
    EXPECT_EQ(port_->starts, 1);
    EXPECT_EQ(port_->stops, 1);
  }
}

TEST_F(FeederJobTest, StatusBetweenPagesDrivesTheJob) {
  struct Case {
    const char* name;
    int32_t jobMode;
    std::vector<uint8_t> statuses;  // after the one read before the scan
    size_t pages;
    std::vector<uint32_t> ended;
    uint32_t duplexAfter, imageModeAfter;
    int queries;
  };
  // Three sheets; the statuses are read before the second page.
  const Case cases[] = {
      // 0x92 asks for the back side: the third page is that side, read without a status query.
      {"duplex from 0x92", 0, {0x10, 0x92, 0x91}, 3, {}, 1, 1, 3},
      // Job mode 1 keeps the next page a front side.
      {"duplex, job mode 1", 1, {0x10, 0x92, 0x97}, 3, {}, 1, 1, 4},
      {"image mode from 0x94", 0, {0x10, 0x94, 0x91}, 3, {}, 0, 0, 4},
      {"cancel from job mode 4", 4, {0x10, 0x97}, 1, {0}, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobLog::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    Film(3);
    Set(IOP_CAP_XFERCOUNT, 3);
    Set(IOP_CAP_PAGESMODE, 0);
    Set(IOP_CAP_JOBCONTROL, 1);
    Set(IOP_CAP_JOBMODE, c.jobMode);
    Set(IOP_CAP_DUPLEXENABLED, 0);
    Set(IOP_CAP_IMAGEMODE, 1);
    port_->statuses.assign(c.statuses.begin(), c.statuses.end());
    ASSERT_EQ(RunJob(), 0);
    EXPECT_EQ(JobLog::Get().pages.size(), c.pages);
    EXPECT_EQ(JobLog::Get().ended, c.ended);
    EXPECT_EQ(U32(IOP_CAP_DUPLEXENABLED), c.duplexAfter);
    EXPECT_EQ(U32(IOP_CAP_IMAGEMODE), c.imageModeAfter);
    EXPECT_EQ(port_->statusQueries, c.queries);
    EXPECT_EQ(Scan().status92Seen.load(), 0);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_EQ(port_->readsOutsideScan, 0);
  }
}

TEST_F(FeederJobTest, AnUnreadableStatusBetweenPagesEndsTheJobWithAMessage) {
  Film(3);
  Set(IOP_CAP_XFERCOUNT, 3);
  Set(IOP_CAP_JOBCONTROL, 1);
  ASSERT_EQ(iop_->FinalScan(nullptr), 0);
  port_->failDataFS = true;
  ASSERT_EQ(iop_->StartFinalScanThread(), 0);
  WaitForThread();
  EXPECT_EQ(JobLog::Get().pages.size(), 1u);
  EXPECT_EQ(JobLog::Get().ended, std::vector<uint32_t>{0});
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
}

TEST_F(FeederJobTest, TheLookAheadEndsAnOpenJobWhenThePaperRunsOut) {
  Film(2);
  Set(IOP_CAP_XFERCOUNT, -1);
  ASSERT_EQ(RunJob(), 0);
  EXPECT_EQ(U32(IOP_CAP_PAGESMODE), 3u);
  EXPECT_EQ(JobLog::Get().pages.size(), 2u);
  EXPECT_EQ(JobLog::Get().more, (std::vector<int>{1, 0}));
  EXPECT_TRUE(JobLog::Get().ended.empty());
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(FeederJobTest, AnEmptyFeederAsksForPaper) {
  struct Case {
    const char* name;
    int32_t count;
    int answer;  // to the refill question
    bool refill;
    size_t pages;
    std::vector<uint32_t> ended;
    size_t boxes;
    int starts;
    const char* text;  // the first message
    int32_t outOfPaper;
  };
  const Case cases[] = {
      {"paper put in, OK", 2, IDOK, true, 2, {}, 1, 2, "Scanner is not ready.", 0},
      {"Cancel", 2, IDCANCEL, false, 0, {0}, 1, 1, "Scanner is not ready.", 1},
      // OK with the feeder still empty asks again; Cancel then ends the job.
      {"OK, still empty, Cancel", 2, -1, false, 0, {0}, 2, 1, "Scanner is not ready.", 1},
      // A single page: no question; no film came at all, so the carrier is named.
      {"one page", 1, IDOK, false, 0, {0}, 1, 1, "Check the film carrier.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshJob();
    Feeder();
    Set(IOP_CAP_XFERCOUNT, c.count);
    int asked = 0;
    std::shared_ptr<FakeFilmPort> port = port_;
    ScriptedBoxes boxes([&](const std::string&, UINT type) {
      if ((type & 0xF) != MB_OKCANCEL) return IDOK;
      ++asked;
      if (c.answer == -1) {
        port->loaded = false;
        return asked == 1 ? IDOK : IDCANCEL;
      }
      if (c.refill) {
        port->AddFrame(DrawPage(203, 151, 1));
        port->AddFrame(DrawPage(203, 151, 2));
      }
      return c.answer;
    });
    ASSERT_EQ(RunJob(), 0);
    EXPECT_EQ(JobLog::Get().pages.size(), c.pages);
    EXPECT_EQ(JobLog::Get().ended, c.ended);
    EXPECT_EQ(boxes.Texts().size(), c.boxes);
    if (!boxes.Texts().empty()) {
      EXPECT_EQ(boxes.Texts()[0].rfind(c.text, 0), 0u) << boxes.Texts()[0];
    }
    EXPECT_EQ(port_->starts, c.starts);
    // A job that ends for want of paper says so to the protocol manager,
    // so that it ends the transfers as finished rather than failed.
    EXPECT_EQ(iop_->m_outOfPaper, c.outOfPaper);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_EQ(port_->readsOutsideScan, 0);
  }
}

TEST_F(FeederJobTest, ARefillThatCannotRestartIsReported) {
  struct Case {
    int startResult;
    const char* text;  // how the failure begins
  };
  const Case cases[] = {{DRV_ERR_NO_PAPER, "Cannot communicate with the scanner."}, {-47, "Scanner is not ready."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startResult);
    JobLog::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    Set(IOP_CAP_XFERCOUNT, 2);
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    port_->startResult = c.startResult;
    std::vector<UINT> types;
    ScriptedBoxes boxes([&](const std::string&, UINT type) {
      types.push_back(type & 0xF);
      return IDOK;
    });
    ASSERT_EQ(iop_->StartFinalScanThread(), 0);
    WaitForThread();
    // The question, then the failure once; the job ends as cancelled.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(types[1], static_cast<UINT>(MB_OK));
    EXPECT_EQ(boxes.Texts()[1].rfind(c.text, 0), 0u) << boxes.Texts()[1];
    EXPECT_EQ(JobLog::Get().ended, std::vector<uint32_t>{0});
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

// Device parameters: the manager's settings reach the driver, each write marked as its own.
class DeviceParametersTest : public FakeScanTest {
protected:
  void PrepareDriver() override {
    TestDriver::Entry& pixel = driver_.At(IOP_ICAP_PIXELTYPE);
    pixel.items = {0, 1};
    pixel.enumeration.items = pixel.items.data();
    pixel.enumeration.count = 2;
    driver_.AddEnum(IOP_ICAP_BITDEPTH, {1, 8}, 1, 1);
  }
};

TEST_F(DeviceParametersTest, EveryDriverWriteIsMarkedAsTheManagersOwn) {
  Set(IOP_ICAP_ORIENTATION, 1);
  port_->sets.clear();
  ASSERT_EQ(SetDeviceParameters(iop_->State(), 0), 0);
  ASSERT_FALSE(port_->sets.empty());
  for (const auto& call : port_->sets) EXPECT_EQ(call.ignoredBefore, call.id) << std::hex << call.id;
  EXPECT_EQ(iop_->State()->model->IgnoreScanEvent().load(), 0u);
}

TEST_F(DeviceParametersTest, TextEnhancementScansEightBitGreyAndTheManagerKeepsOneBit) {
  struct Case {
    const char* name;
    int32_t imageClass, textEnhance;
    bool grey;
  };
  const Case cases[] = {
      {"class 4", 4, 0, true},
      {"1 bit with text enhancement", 0, 1, true},
      {"1 bit", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllowEveryImageClass();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    port_->ignoreFlag = &iop_->State()->model->IgnoreScanEvent();
    port_->forwardSets = true;
    IopSetScanPort(iop_, port_);
    Set(IOP_CAP_IMAGECLASS, 0);
    driver_.SetCapability(IOP_ICAP_PIXELTYPE, 0);
    driver_.SetCapability(IOP_ICAP_BITDEPTH, 1);
    Set(IOP_CAP_TEXTENHANCE, c.textEnhance);
    Set(IOP_CAP_IMAGECLASS, c.imageClass);
    ASSERT_EQ(SetDeviceParameters(iop_->State(), 0), 0);
    EXPECT_EQ(driver_.Current(IOP_ICAP_PIXELTYPE), c.grey ? 1u : 0u);
    EXPECT_EQ(driver_.Current(IOP_ICAP_BITDEPTH), c.grey ? 8u : 1u);
    // The driver told of its new values; the manager dropped its own writes' events.
    EXPECT_EQ(U32(IOP_ICAP_PIXELTYPE), 0u);
    EXPECT_EQ(U32(IOP_ICAP_BITDEPTH), 1u);
    EXPECT_EQ(iop_->State()->model->IgnoreScanEvent().load(), 0u);
  }
  // A change the driver makes itself still reaches the manager.
  driver_.SetCapability(IOP_ICAP_PIXELTYPE, 1);
  EXPECT_EQ(U32(IOP_ICAP_PIXELTYPE), 1u);
}

TEST_F(DeviceParametersTest, TheImageClassDecidesThePixelType) {
  AllowEveryImageClass();
  Set(IOP_CAP_IMAGECLASS, 1);
  ASSERT_EQ(U32(IOP_ICAP_PIXELTYPE), 1u);
  // The class changes behind the couplings' back; the parameters follow the class.
  uint32_t cls = 0;
  ASSERT_EQ(iop_->State()->model->SetCurrentCapabilityNoSyn(IOP_CAP_IMAGECLASS, &cls), 0u);
  port_->sets.clear();
  ASSERT_EQ(SetDeviceParameters(iop_->State(), 0), 0);
  EXPECT_EQ(U32(IOP_ICAP_PIXELTYPE), 0u);
  ASSERT_FALSE(port_->Sets(IOP_ICAP_PIXELTYPE).empty());
  EXPECT_EQ(port_->Sets(IOP_ICAP_PIXELTYPE).back().value, 0u);
}

TEST_F(DeviceParametersTest, LandscapeSwapsTheResolutionsAndFramesUseTheDriversResolution) {
  struct Case {
    int32_t orientation;
    uint32_t x, y;
  };
  const Case cases[] = {{0, 400, 300}, {1, 300, 400}, {2, 400, 300}, {3, 300, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    Set(IOP_ICAP_XRESOLUTION, 400);
    Set(IOP_ICAP_YRESOLUTION, 300);
    Set(IOP_ICAP_ORIENTATION, c.orientation);
    port_->sets.clear();
    ASSERT_EQ(SetDeviceParameters(iop_->State(), 0), 0);
    EXPECT_EQ(port_->Sets(IOP_ICAP_XRESOLUTION).back().value, c.x);
    EXPECT_EQ(port_->Sets(IOP_ICAP_YRESOLUTION).back().value, c.y);
  }
  // The frames at the driver's 200 dpi scan geometry, after every other value.
  DrvScanInfo info{};
  info.xres = info.yres = 200;
  port_->scanInfo = info;
  SetFrame(IOP_ICAP_FRAMES, PixelFrame(30, 40, 500, 600, 200));
  port_->sets.clear();
  ASSERT_EQ(SetDeviceParameters(iop_->State(), 0), 0);
  ASSERT_GE(port_->sets.size(), 2u);
  EXPECT_EQ(port_->sets[port_->sets.size() - 2].id, static_cast<uint32_t>(IOP_ICAP_FRAMES));
  EXPECT_EQ(port_->sets.back().id, static_cast<uint32_t>(IOP_CAP_DEVICEFRAME));
  EXPECT_EQ(LastFrame(IOP_ICAP_FRAMES), Px(30, 40, 500, 600));
}

TEST_F(FeederJobTest, ThePageThreadStartsTextEnhancementWithTheDeviceName) {
  struct Case {
    const char* name;
    int32_t imageClass, textEnhance;
    bool failName;
    int queries;
  };
  const Case cases[] = {
      {"class 4", 4, 0, false, 1},
      {"1 bit with text enhancement", 0, 1, false, 1},
      {"no name", 4, 0, true, 1},
      {"1 bit", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllowEveryImageClass();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    Set(IOP_CAP_TEXTENHANCE, c.textEnhance);
    Set(IOP_CAP_IMAGECLASS, c.imageClass);
    port_->failDeviceName = c.failName;
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_EQ(port_->nameQueries, c.queries);
    if (c.queries) {
      EXPECT_EQ(port_->nameBufferLength, 256);
    }
    // The job goes on either way.
    EXPECT_NE(Scan().fthread, nullptr);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

// "No film" at the job's very first read: the film was there when the scan
// started, and no frame of it has come, so it is the film carrier, not the
// end of a film: one message, the job fails, nothing says the film ended.
// Only a job that may go on asks for more film instead.
TEST_F(FeederJobTest, NoFilmAtTheFirstReadOfTheJobIsTheFilmCarrier) {
  struct Case {
    const char* name;
    uint32_t feeder;
    int32_t count;
    const char* box;  // the start of the one message
  };
  const Case cases[] = {
      {"feeder, one page", 1, 1, "Check the film carrier."},
      {"feeder, every frame", 1, -1, "Check the film carrier."},
      {"film, every frame", 0, -1, "Check the film carrier."},
      {"film, one page", 0, 1, "Check the film carrier."},
      {"feeder, three pages", 1, 3, "Scanner is not ready."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshJob();
    port_->autofeed = c.feeder;
    Set(IOP_CAP_AUTOFEED, static_cast<int32_t>(c.feeder));
    Set(IOP_CAP_XFERCOUNT, c.count);
    Film(3);
    port_->noFilmInPage = 0;
    port_->noFilmAtByte = 0;
    std::vector<UINT> types;
    ScriptedBoxes boxes([&](const std::string&, UINT type) {
      types.push_back(type & 0xF);
      return IDCANCEL;
    });
    ASSERT_EQ(RunJob(), 0);
    EXPECT_TRUE(JobLog::Get().pages.empty());
    EXPECT_TRUE(JobLog::Get().more.empty());
    EXPECT_EQ(JobLog::Get().ended, std::vector<uint32_t>{0});
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0].rfind(c.box, 0), 0u) << boxes.Texts()[0];
    // The question of a job that may go on, answered Cancel: a cancel.
    const bool asked = c.feeder && c.count > 1;
    EXPECT_EQ(types[0], static_cast<UINT>(asked ? MB_OKCANCEL : MB_OK));
    EXPECT_EQ(iop_->m_outOfPaper, asked ? 1 : 0);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_EQ(port_->readsOutsideScan, 0);
  }
}

}  // namespace
}  // namespace ioptest

namespace ioptest {
namespace {

TEST_F(FeederJobTest, ThePaperCheckBeforeTheScan) {
  struct Case {
    const char* name;
    bool loaded, failQuery;
    int answer;  // IDOK puts paper in
    int result;
    size_t boxes;
    std::vector<int> start;
  };
  const Case cases[] = {
      {"paper", true, false, IDOK, 0, 0, {111}},
      // An unreadable paper sensor counts as paper.
      {"sensor unreadable", true, true, IDOK, 0, 0, {111}},
      {"no paper, OK after filling", false, false, IDOK, 0, 1, {111}},
      {"no paper, Cancel", false, false, IDCANCEL, Code(IOP_ERR_CHECK_FILM), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobLog::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Feeder();
    port_->loaded = c.loaded;
    port_->failLoadedQuery = c.failQuery;
    std::shared_ptr<FakeFilmPort> port = port_;
    ScriptedBoxes boxes([&](const std::string&, UINT) {
      if (c.answer == IDOK) port->loaded = true;
      return c.answer;
    });
    EXPECT_EQ(iop_->FinalScan(nullptr), c.result);
    EXPECT_EQ(boxes.Texts().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes.Texts()[0].rfind("Check the film carrier.", 0), 0u);
    }
    EXPECT_EQ(JobLog::Get().start, c.start);
    EXPECT_EQ(port_->starts, c.result == 0 ? 1 : 0);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

// "No film" when a page is read: before its first line it is the end of the
// film (the job ends where the film does, and the protocol manager hears it
// from the out-of-paper field); after part of the page arrived it is a lost
// page (the film-carrier message, the job fails and its final image goes),
// with the film carrier counted as a feeder or not.
TEST_F(FeederJobTest, NoFilmEndsTheFilmBeforeThePagesFirstLineAndLosesThePageAfter) {
  struct Case {
    const char* name;
    uint32_t feeder;
    size_t atByte;
    std::vector<int> more;
    std::vector<uint32_t> ended;
    const char* box;  // start of the one message shown, or none
    int32_t outOfPaper;
  };
  const std::string filmCarrier = "Check the film carrier.";
  const Case cases[] = {
      {"feeder, before the first line", 1, 0, {0}, {}, nullptr, 0},
      {"feeder, after the first lines", 1, 1000, {1}, {0}, "Check the film carrier.", 0},
      {"film, before the first line", 0, 0, {1}, {0}, "Scanner is not ready.", 1},
      {"film, after the first lines", 0, 1000, {1}, {0}, "Check the film carrier.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshJob();
    port_->autofeed = c.feeder;
    Set(IOP_CAP_AUTOFEED, static_cast<int32_t>(c.feeder));
    Set(IOP_CAP_XFERCOUNT, -1);
    Film(3);
    port_->noFilmInPage = 1;
    port_->noFilmAtByte = c.atByte;
    boxes_.boxes.clear();
    ASSERT_EQ(RunJob(), 0);
    EXPECT_EQ(JobLog::Get().pages.size(), 1u) << "the page before is kept";
    EXPECT_EQ(JobLog::Get().more, c.more);
    EXPECT_EQ(JobLog::Get().ended, c.ended);
    if (c.box) {
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].text.rfind(c.box, 0), 0u) << boxes_.boxes[0].text;
    } else {
      EXPECT_TRUE(boxes_.boxes.empty());
    }
    EXPECT_EQ(iop_->m_outOfPaper, c.outOfPaper);
    // A failed job keeps nothing of its own image; the last page's description stays.
    EXPECT_EQ(Scan().finalImage == nullptr, !c.ended.empty());
    S_IopImageInfo info{};
    iop_->GetImageInfo(&info);
    EXPECT_EQ(info.length, 151);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

}  // namespace
}  // namespace ioptest
