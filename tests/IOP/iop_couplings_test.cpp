// Couplings between capabilities and the write-through to the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "iop_test_support.h"

using ioptest::ModelTest;

namespace {

// The device's height: 4724 / 400 inch.
constexpr double kHeight = 4724 * 25.4 / 400;

// Each section covers one way of reading a size in inches: Paper3 lacks a height, Paper7 mixes a
// decimal comma with a height of 355.6 mm that exceeds the device, Paper17 is complete, and Paper1
// holds two values that cannot be used. Paper2 is absent on purpose, since its row below expects
// the defaults.
const char* kPaperIni =
    "[Paper3]\nPaperWidth=8.5\n"
    "[Paper7]\nPaperWidth=8,5\nPaperHeight=14\n"
    "[Paper17]\nPaperWidth=7.5\nPaperHeight=10\n"
    "[Paper1]\nPaperWidth=nan\nPaperHeight=-3\n";

}  // namespace

// Prepares the fake driver's definitions and the paper file, and then builds the model from them.
// The order matters: a definition altered after Build needs another Build to count. The host's log
// is cleared last, so the tests see just the events, refreshes and image drops they cause
// themselves.
class CouplingTest : public ModelTest {
protected:
  void SetUp() override {
    driver_.AddEnum(IOP_ICAP_PIXELTYPE, {0, 1, 2, 3}, 0, 0, 0, 2);
    driver_.AddEnum(IOP_ICAP_SUPPORTEDSIZES, {0, 1, 3, 2, 4, 7}, 3, 3, 0, 2);
    // A device 215.9 mm wide and almost 300 mm high.
    driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {3400, 3400};
    // Lengths of the device are in 1/400 inch: 3400 / 400 * 25.4 = 215.9 mm and 4724 / 400 * 25.4
    // = 299.974 mm.
    driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {4724, 4724};
    ioptest::InstallPaperIni(install_, kPaperIni);
    Build();
    host_.Clear();
  }

  // A failed ASSERT leaves this helper but not the calling test, which goes on with its next line.
  void Set(uint32_t id, uint32_t value) {
    ASSERT_EQ(model_->SetCurrentCapability(id, &value), IOP_OK) << std::hex << id;
  }

  qftest::TempFolder install_;
};

TEST_F(CouplingTest, ToneSourceFollowsTheToneSettings) {
  // The rows run in order on one model, and the tone source carries over from row to row. The
  // first row leaves the starting value alone; the third still expects gamma because the second
  // row chose it. Colour matching keeps the tone source and asks for a refresh with pixel type 1,
  // but not with 0.
  struct Case {
    uint32_t pixelType;
    uint32_t id;
    int32_t toneSource;
    int refreshes;
  } cases[] = {
      {0, IOP_ICAP_BRIGHTNESS, IOP_TONE_BRIGHTNESS_CONTRAST, 0},
      {0, IOP_ICAP_GAMMA, IOP_TONE_GAMMA, 1},
      {0, IOP_ICAP_BRIGHTNESS, IOP_TONE_GAMMA, 0},  // black and white: untouched
      {1, IOP_ICAP_CONTRAST, IOP_TONE_BRIGHTNESS_CONTRAST, 1},
      {1, IOP_CAP_MASTERCURVE, IOP_TONE_MASTER_CURVE, 1},
      {1, IOP_CAP_GREENCURVE, IOP_TONE_RGB_CURVES, 1},
      {1, IOP_CAP_COLORMATCH, IOP_TONE_RGB_CURVES, 1},
      {0, IOP_CAP_COLORMATCH, IOP_TONE_RGB_CURVES, 0},
  };
  for (const Case& c : cases) {
    Set(IOP_ICAP_PIXELTYPE, c.pixelType);
    // Setting the pixel type may refresh as well, so the count starts after it.
    host_.Clear();
    // A curve is passed as a table of 256 bytes, the other settings as one 32-bit value.
    if (c.id == IOP_CAP_MASTERCURVE || c.id == IOP_CAP_GREENCURVE) {
      uint8_t table[256] = {};
      ASSERT_EQ(model_->SetCurrentCapability(c.id, table), IOP_OK);
    } else if (c.id == IOP_CAP_COLORMATCH) {
      Set(c.id, 1);
    } else {
      Set(c.id, 20);
    }
    EXPECT_EQ(model_->ToneSource(), c.toneSource) << std::hex << c.id << " " << c.pixelType;
    EXPECT_EQ(host_.refreshes, c.refreshes) << std::hex << c.id << " " << c.pixelType;
  }
}

TEST_F(CouplingTest, PixelTypeImageClassAndBitDepth) {
  struct Case {
    uint32_t pixelType;
    std::vector<uint32_t> depth;
  } cases[] = {{1, {8}}, {2, {24}}, {3, {8}}, {0, {1}}};
  for (const Case& c : cases) {
    Set(IOP_ICAP_PIXELTYPE, c.pixelType);
    // The bit depth is not set here; it follows the pixel type as a list with a single item, for
    // example 24 for type 2.
    EXPECT_EQ(FinalItems(IOP_ICAP_BITDEPTH), c.depth) << c.pixelType;
  }
  // The software table offers class 0 only: the class never follows.
  EXPECT_EQ(U32(IOP_CAP_IMAGECLASS), 0u);
}

TEST_F(CouplingTest, ImageClassDrivesPixelTypeAndTheDriver) {
  {
    // The range is widened on the capability object itself, past the model's own setters, so the
    // lock is taken by hand. The block ends the lock before the cases run. Without the wider range
    // the classes 1 to 4 would be refused.
    IopCapModel::Guard guard(*model_);
    uint32_t classes[] = {0, 1, 2, 3, 4};
    model_->CapList()->FindCap(IOP_CAP_IMAGECLASS)->SetRange(classes, 5);
  }
  struct Case {
    uint32_t imageClass, pixelType, depth;
  } cases[] = {{1, 1, 8}, {3, 2, 24}, {2, 3, 8}, {4, 0, 1}, {0, 0, 1}};
  // Classes 2 and 3 cross over to pixel types 3 and 2, while 4 and 0 both give type 0. Class 0
  // comes straight after class 4 for a reason: the model's pixel type stays 0, yet the driver has
  // to be brought back from 1 to 0.
  for (const Case& c : cases) {
    Set(IOP_CAP_IMAGECLASS, c.imageClass);
    EXPECT_EQ(U32(IOP_ICAP_PIXELTYPE), c.pixelType) << c.imageClass;
    EXPECT_EQ(FinalItems(IOP_ICAP_BITDEPTH), (std::vector<uint32_t>{c.depth})) << c.imageClass;
    // Text enhancement scans grey: the driver is set to 1 behind the model's back.
    EXPECT_EQ(driver_.Current(IOP_ICAP_PIXELTYPE), c.imageClass == 4 ? 1u : c.pixelType)
        << c.imageClass;
  }
}

TEST_F(CouplingTest, FeederSetsTheMinimumSizes) {
  Set(IOP_CAP_AUTOFEED, 0);
  EXPECT_EQ(U32(IOP_ICAP_MINIMUMWIDTH), 25u);
  EXPECT_EQ(U32(IOP_ICAP_MINIMUMHEIGHT), 25u);
  Set(IOP_CAP_AUTOFEED, 1);
  EXPECT_EQ(U32(IOP_ICAP_MINIMUMWIDTH), 55u);
  EXPECT_EQ(U32(IOP_ICAP_MINIMUMHEIGHT), 70u);
  // The log covers both settings, and its first entry is the feeder, ahead of the sizes derived
  // from it.
  EXPECT_EQ(host_.Ids(IOP_EVENT_CURRENT_CHANGED).front(), static_cast<uint32_t>(IOP_CAP_AUTOFEED));
}

TEST_F(CouplingTest, PaperSizeGivesTheFrame) {
  // Size 4 from the driver's list does not survive the build. The rest keep the driver's order,
  // which is why 3 stands before 2.
  EXPECT_EQ(FinalItems(IOP_ICAP_SUPPORTEDSIZES), (std::vector<uint32_t>{0, 1, 3, 2, 7}));
  // Row order counts: size 7 has no paper index of its own and keeps the 3 that the first row
  // left. Worked values: 8.5 inches are 215.9 mm, 14 inches are 355.6 mm and are cut to the
  // device's 299.974 mm, and Paper17 gives 7.5 * 25.4 = 190.5 by 10 * 25.4 = 254 mm.
  struct Case {
    uint32_t size;
    uint32_t maximum;
    uint32_t paperIndex;
    double width, height;
  } cases[] = {
      {3, 0, 3, 215.9, 296.926},      // width from the file, height defaulted
      {7, 0, 3, 215.9, kHeight},      // comma decimal, clipped; 0x8078 offers no 7
      {2, 0, 2, 209.804, 296.926},    // no section in the file: both defaults
      {1, 0, 1, 209.804, 296.926},    // not finite, not positive: the defaults
      {0, 0, 0, 215.9, kHeight},      // a size without a section: the whole device
      {2, 1, 17, 190.5, 254.0},       // maximum paper takes Paper17
  };
  for (const Case& c : cases) {
    // Once set, the maximum paper stays in force for later rows, so the row that uses it stands
    // last.
    if (c.maximum) Set(IOP_CAP_MAXIMUMPAPER, c.maximum);
    Set(IOP_ICAP_SUPPORTEDSIZES, c.size);
    EXPECT_EQ(U32(IOP_CAP_PAPERINDEX), c.paperIndex) << c.size;
    IopFrame f = Frame(IOP_ICAP_FRAMES);
    EXPECT_EQ(f.left, 0.0);
    EXPECT_EQ(f.top, 0.0);
    EXPECT_NEAR(f.right, c.width, 1e-6) << c.size;
    EXPECT_NEAR(f.bottom, c.height, 1e-6) << c.size;
    // The device frame takes the same right and bottom edges as the scan frame.
    IopFrame device = Frame(IOP_CAP_DEVICEFRAME);
    EXPECT_NEAR(device.right, c.width, 1e-6);
    EXPECT_NEAR(device.bottom, c.height, 1e-6);
  }
}

TEST_F(CouplingTest, LegalPaperOnThisDevice) {
  // 8.5 x 14 inches on a device 216 mm wide and 300 mm high.
  ioptest::InstallPaperIni(install_, "[Paper4]\nPaperWidth=8.5\nPaperHeight=14\n");
  // 3402 / 400 inch is 216.027 mm, just wider than the paper's 215.9 mm, so the width passes
  // uncut. The height of 355.6 mm is cut to 299.974 mm.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {3402, 3402};
  driver_.At(IOP_ICAP_PHYSICALHEIGHT).one = {4724, 4724};
  // The paper index has to offer 4, or the last check could not find it. Count and item pointer
  // are kept apart from the vector, and push_back may move its storage, so both are brought up to
  // date before Build reads them.
  driver_.At(IOP_CAP_PAPERINDEX).items.push_back(4);
  driver_.At(IOP_CAP_PAPERINDEX).enumeration.count += 1;
  driver_.At(IOP_CAP_PAPERINDEX).enumeration.items = driver_.At(IOP_CAP_PAPERINDEX).items.data();
  Build();
  {
    // The model would drop LEGAL from the supported sizes on this device; put it back.
    uint32_t sizes[] = {4};
    IopCapModel::Guard guard(*model_);
    model_->CapList()->FindCap(IOP_ICAP_SUPPORTEDSIZES)->SetRange(sizes, 1);
  }
  Set(IOP_ICAP_SUPPORTEDSIZES, 4);
  IopFrame f = Frame(IOP_ICAP_FRAMES);
  EXPECT_NEAR(f.right, 215.9, 1e-9);
  EXPECT_NEAR(f.bottom, kHeight, 1e-9);
  EXPECT_EQ(U32(IOP_CAP_PAPERINDEX), 4u);
}

TEST_F(CouplingTest, PhysicalSizeRebuildsThePaperModel) {
  // A flip other than 0 is set first, so that the reset caused by the new width shows as a change.
  uint32_t flip = 1;
  ASSERT_EQ(model_->SetCurrentCapability(IOP_CAP_FLIP, &flip), IOP_OK);
  host_.Clear();
  double narrower = 200.0;
  ASSERT_EQ(model_->SetCurrentCapability(IOP_ICAP_PHYSICALWIDTH, &narrower), IOP_OK);
  // Sizes 1 and 3 drop out of the list at a width of 200 mm; 0, 2 and 7 keep their order.
  EXPECT_EQ(FinalItems(IOP_ICAP_SUPPORTEDSIZES), (std::vector<uint32_t>{0, 2, 7}));
  std::vector<IopPaperSize> papers(12);
  // The count goes in as the room in the buffer and comes back as the number of papers written,
  // here 5.
  int32_t count = 12;
  ASSERT_EQ(model_->GetFinalCapabilityRange(IOP_CAP_PAPER, papers.data(), &count), IOP_OK);
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(papers[size_t(i)].id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{10, 7, 5, 2, 0}));
  // The last paper, with id 0, stands for the whole device and so takes on the new width.
  EXPECT_DOUBLE_EQ(papers[size_t(count - 1)].width, 200.0);

  // The preview frame was reset: flip back to 0 with its event, image dropped, refreshed.
  EXPECT_EQ(U32(IOP_CAP_FLIP), 0u);
  std::vector<uint32_t> changed = host_.Ids(IOP_EVENT_CURRENT_CHANGED);
  EXPECT_NE(std::find(changed.begin(), changed.end(), IOP_CAP_FLIP), changed.end());
  EXPECT_EQ(host_.drops, 1);
  EXPECT_GE(host_.refreshes, 1);
  EXPECT_TRUE(model_->FrameTransformIsIdentity());
  std::vector<uint32_t> ranges = host_.Ids(IOP_EVENT_RANGE_CHANGED);
  // One change of the width raises the range event of the supported sizes twice.
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), IOP_ICAP_SUPPORTEDSIZES), 2);
}

TEST_F(CouplingTest, WriteThroughReachesTheDriverOnlyForFlaggedCapabilities) {
  driver_.setCalls.clear();
  Set(IOP_ICAP_XRESOLUTION, 300);  // flags 2
  Set(IOP_CAP_HALFTONE, 3);        // flags 0
  ASSERT_EQ(driver_.setCalls.size(), 1u);
  EXPECT_EQ(driver_.setCalls[0], (std::pair<uint32_t, uintptr_t>(IOP_ICAP_XRESOLUTION, 300)));
  EXPECT_EQ(driver_.Current(IOP_ICAP_XRESOLUTION), 300u);
  // The identifier just written is remembered, so that the driver's own notice of that write can
  // be told from a change made at the device.
  EXPECT_EQ(model_->IgnoreScanEvent().load(), static_cast<uint32_t>(IOP_ICAP_XRESOLUTION));
  // The model accepted 3 for the halftone, but the driver still holds its old 0.
  EXPECT_EQ(driver_.Current(IOP_CAP_HALFTONE), 0u);
}

TEST_F(CouplingTest, ADriverRefusalRollsBack) {
  // This value must go in while the driver still accepts writes. It differs from the default of
  // 400, so a rollback to 300 cannot be mistaken for a reset.
  Set(IOP_ICAP_XRESOLUTION, 300);
  host_.Clear();
  driver_.refuseSetWith = -1;
  uint32_t v = 200;
  EXPECT_EQ(model_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &v), IOP_ERR_OUT_OF_RANGE);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 300u);
  // A refused write must leave no identifier behind, or the next real change of the resolution at
  // the device would be dropped as an echo.
  EXPECT_EQ(model_->IgnoreScanEvent().load(), 0u);
  EXPECT_TRUE(host_.Ids(IOP_EVENT_CURRENT_CHANGED).empty());

  // A reset whose default the driver refuses keeps the current value too.
  EXPECT_EQ(model_->ResetCurrentCapability(IOP_ICAP_XRESOLUTION), IOP_ERR_OUT_OF_RANGE);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 300u);
  driver_.refuseSetWith = 0;
  EXPECT_EQ(model_->ResetCurrentCapability(IOP_ICAP_XRESOLUTION), IOP_OK);
  EXPECT_EQ(driver_.Current(IOP_ICAP_XRESOLUTION), 400u);
}

TEST_F(CouplingTest, ReadingAFlaggedCapabilityTakesTheDriversValue) {
  // The value changes in the fake driver without a notice, so nothing but the read below can bring
  // it into the model.
  driver_.At(IOP_CAP_AUTOFEED).enumeration.current = 0;  // flags 3
  EXPECT_EQ(U32(IOP_CAP_AUTOFEED), 0u);
  EXPECT_EQ(U32(IOP_ICAP_MINIMUMWIDTH), 25u);  // the read ran the coupling
  EXPECT_EQ(model_->HasCapChanged(IOP_CAP_AUTOFEED), 1);
}

TEST_F(CouplingTest, DefaultsAndRangesRaiseTheirEvents) {
  uint32_t v = 10;
  EXPECT_EQ(model_->SetDefaultCapability(IOP_ICAP_BRIGHTNESS, &v), IOP_OK);
  // The members are maximum, minimum and step, so the allowed values are 10, 12, 14, 16, 18 and
  // 20.
  IopRange narrowed{20, 10, 2};
  int32_t one = 1;
  EXPECT_EQ(model_->SetFinalCapabilityRange(IOP_ICAP_BRIGHTNESS, &narrowed, &one), IOP_OK);
  EXPECT_EQ(model_->ResetCapabilityRange(IOP_ICAP_BRIGHTNESS), IOP_OK);
  EXPECT_EQ(host_.Ids(IOP_EVENT_DEFAULT_CHANGED), (std::vector<uint32_t>{IOP_ICAP_BRIGHTNESS}));
  EXPECT_EQ(host_.Ids(IOP_EVENT_RANGE_CHANGED),
            (std::vector<uint32_t>{IOP_ICAP_BRIGHTNESS, IOP_ICAP_BRIGHTNESS}));
  // The later range reset brings back the limits but not the earlier value, and the new default of
  // 10 does not touch the current value either.
  EXPECT_EQ(U32(IOP_ICAP_BRIGHTNESS), 16u);  // moved into the narrowed range and kept

  // A one-value device capability keeps its value through a range reset.
  EXPECT_EQ(model_->ResetCapabilityRange(IOP_CAP_AUTOTONE), IOP_OK);
  uint32_t finalValue = 0;
  // A one-value capability fills a single value, so no count is passed.
  EXPECT_EQ(model_->GetFinalCapabilityRange(IOP_CAP_AUTOTONE, &finalValue, nullptr), IOP_OK);
  EXPECT_EQ(finalValue, 1u);
}

TEST_F(CouplingTest, ClientsAreCalledOutsideTheLock) {
  // A client that reaches the model from another thread must not wait on
  // the thread that raised the event.
  int answered = 0;
  // The query has to come from another thread, because the thread that holds the model's lock can
  // enter it again and would notice nothing. If the lock were held during the event, ToneSource
  // would wait and miss the five seconds.
  host_.onEvent = [&](uint32_t, uintptr_t) {
    auto other = std::async(std::launch::async, [&] { return model_->ToneSource(); });
    if (other.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++answered;
  };
  Set(IOP_CAP_AUTOFEED, 0);
  EXPECT_EQ(answered, static_cast<int>(host_.events.size()));
  EXPECT_GE(answered, 3);  // the minimum sizes and the feeder itself
}

TEST_F(CouplingTest, ResetPreviewFrameWithoutChanges) {
  // The event, the image drop and the refresh come with each call, even when the flip is already
  // 0: two calls give two of each.
  model_->ResetPreviewFrame();
  model_->ResetPreviewFrame();
  EXPECT_TRUE(model_->FrameTransformIsIdentity());
  EXPECT_EQ(host_.drops, 2);
  EXPECT_EQ(host_.refreshes, 2);
  EXPECT_EQ(host_.Ids(IOP_EVENT_CURRENT_CHANGED),
            (std::vector<uint32_t>{IOP_CAP_FLIP, IOP_CAP_FLIP}));
}

TEST_F(CouplingTest, ThreadsSeeTheModelOnlyBetweenChanges) {
  // The window thread, the page thread and driver events all reach the model;
  // a reader never sees a coupling half done, nor an object being replaced.
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 150; ++i) {
      uint32_t feeder = i % 2;
      model_->SetCurrentCapability(IOP_CAP_AUTOFEED, &feeder);
      // The width is 215.9 for i = 0, 3, 6 and so on, and 200 otherwise, so the paper list is
      // rebuilt again and again while the reader copies it.
      double width = i % 3 ? 200.0 : 215.9;
      model_->SetCurrentCapability(IOP_ICAP_PHYSICALWIDTH, &width);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 300; ++i) {
      // The guard spans both reads. With the lock taken per call alone, the writer could get in
      // between them and give a pair such as 25 and 70, which belongs to no state of the model.
      // The calls below take the lock again on this thread, so it has to be re-enterable.
      IopCapModel::Guard guard(*model_);
      uint32_t w = 0, h = 0;
      model_->GetCurrentCapabilitySetting(IOP_ICAP_MINIMUMWIDTH, &w);
      model_->GetCurrentCapabilitySetting(IOP_ICAP_MINIMUMHEIGHT, &h);
      if (!((w == 25 && h == 25) || (w == 55 && h == 70))) torn = true;
      std::vector<IopPaperSize> papers(12);
      int32_t count = 12;
      model_->GetFinalCapabilityRange(IOP_CAP_PAPER, papers.data(), &count);
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(torn.load());
}

TEST_F(CouplingTest, NarrowingMovesTheCurrentValueLikeAnyChange) {
  Set(IOP_ICAP_SUPPORTEDSIZES, 7);
  host_.Clear();
  driver_.setCalls.clear();
  // The current size 7 is left out of the new list, which forces a move. The move acts like a
  // normal set: the driver is written, the event is raised, and paper index and frame follow.
  uint32_t sizes[] = {1, 3};
  int32_t count = 2;
  ASSERT_EQ(model_->SetFinalCapabilityRange(IOP_ICAP_SUPPORTEDSIZES, sizes, &count), IOP_OK);
  EXPECT_EQ(U32(IOP_ICAP_SUPPORTEDSIZES), 3u);  // the default
  EXPECT_EQ(driver_.Current(IOP_ICAP_SUPPORTEDSIZES), 3u);
  EXPECT_EQ(host_.Ids(IOP_EVENT_RANGE_CHANGED), (std::vector<uint32_t>{IOP_ICAP_SUPPORTEDSIZES}));
  std::vector<uint32_t> changed = host_.Ids(IOP_EVENT_CURRENT_CHANGED);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front(), static_cast<uint32_t>(IOP_ICAP_SUPPORTEDSIZES));
  EXPECT_EQ(U32(IOP_CAP_PAPERINDEX), 3u);
  EXPECT_NEAR(Frame(IOP_ICAP_FRAMES).bottom, 296.926, 1e-6);

  // A narrowing that keeps the current value changes nothing else.
  host_.Clear();
  // The current value 3 is the one item left, so it stays and raises no change event.
  uint32_t keep[] = {3};
  count = 1;
  ASSERT_EQ(model_->SetFinalCapabilityRange(IOP_ICAP_SUPPORTEDSIZES, keep, &count), IOP_OK);
  EXPECT_TRUE(host_.Ids(IOP_EVENT_CURRENT_CHANGED).empty());
}
