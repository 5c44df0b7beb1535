// The capability model built against the test driver: list order, device
// capabilities in millimetres, the software table and CAP_SUPPORTEDCAPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "iop_test_support.h"

using ioptest::ModelTest;

namespace {

bool Contains(const std::vector<uint32_t>& v, uint32_t id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

TEST_F(ModelTest, ListOrderFollowsTheInsertions) {
  Build();
  // Device capabilities in reverse driver order but the first, then the
  // software rows the driver does not define, CAP_SUPPORTEDCAPS, the first
  // driver capability.
  std::vector<uint32_t> expected(driver_.order.rbegin(), driver_.order.rend() - 1);
  // The loop starts at row 1, so row 0 of the table is not expected in the list. Rows the driver
  // also reports are skipped because the device part already holds them.
  for (int row = 1; row < kIopCapMatrixRows; ++row)
    if (!Contains(driver_.order, IOPCAPMATRIX[row].id)) expected.push_back(IOPCAPMATRIX[row].id);
  expected.push_back(IOP_CAP_SUPPORTEDCAPS);
  expected.push_back(driver_.order.front());

  std::vector<uint32_t> ids = SupportedIds();
  EXPECT_EQ(ids, expected);
  // Literal ids pin the same order once more, so that a mistake in the driver list or the table
  // cannot pass by shifting both sides alike.
  EXPECT_EQ(ids.front(), IOP_CAP_AUTOTONE);
  auto online = std::find(ids.begin(), ids.end(), IOP_CAP_DEVICEONLINE);
  ASSERT_NE(online, ids.end());
  EXPECT_EQ(*(online + 1), IOP_CAP_INDICATORS);
  EXPECT_EQ(ids.back(), IOP_CAP_AUTOFEED);

  // A buffer that is too small is refused, but the count comes back as the number needed, so a
  // caller can allocate and ask again.
  int32_t tooFew = 3;
  std::vector<S_IopSupportedCaps> caps(3);
  EXPECT_EQ(model_->GetSupportedCapabilities(caps.data(), &tooFew), IOP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(tooFew, static_cast<int32_t>(ids.size()));

  // IOP_CAP_ALLCAPS delivers the ids as 16-bit values, and count changes from the capacity to the
  // number of items, which is why it can index the last one.
  std::vector<uint16_t> all(ids.size());
  int32_t count = static_cast<int32_t>(all.size());
  ASSERT_EQ(model_->GetFinalCapabilityRange(IOP_CAP_ALLCAPS, all.data(), &count), IOP_OK);
  EXPECT_EQ(all[0], IOP_CAP_AUTOTONE);
  EXPECT_EQ(all[static_cast<size_t>(count - 1)], IOP_CAP_AUTOFEED);
}

TEST_F(ModelTest, SupportedCapsListsStandardVisibleIdsOnly) {
  Build();
  std::vector<uint32_t> items = FinalItems(IOP_CAP_SUPPORTEDCAPS);
  EXPECT_TRUE(Contains(items, IOP_CAP_SUPPORTEDCAPS));
  for (uint32_t id : items) {
    EXPECT_LE(id, 0x8000u);
    EXPECT_FALSE(IopCapModel::IsCapHidden(id)) << std::hex << id;
  }
  // These ids are spelled out so that the check does not rest on IsCapHidden alone, which the loop
  // above uses.
  for (uint32_t hidden : {0x1017u, 0x1100u, 0x1108u, 0x110Au, 0x1113u, 0x111Du, 0x1124u, 0x1125u})
    EXPECT_FALSE(Contains(items, hidden));
  EXPECT_TRUE(Contains(items, IOP_ICAP_XRESOLUTION));
  uint32_t v = 0;
  // The list can be read as a final range, but it has no current value to get or set.
  EXPECT_EQ(model_->GetCurrentCapabilitySetting(IOP_CAP_SUPPORTEDCAPS, &v), IOP_ERR_CAP_UNSUPPORTED);
  EXPECT_EQ(model_->SetCurrentCapability(IOP_CAP_SUPPORTEDCAPS, &v), IOP_ERR_CAP_UNSUPPORTED);
}

TEST_F(ModelTest, DeviceCapabilitiesTakeTheManagersContainers) {
  Build();
  // The container number tells which value class holds the capability: 1 one value, 2 enumeration,
  // 3 range, 4 frame, 5 paper, 6 lookup table. A caller needs it together with itemType to size
  // the buffer.
  struct Row {
    uint32_t id;
    uint8_t container, itemType, units, flags;
  } rows[] = {
      {IOP_CAP_AUTOFEED, 2, 6, 0, 3},        {IOP_ICAP_BRIGHTNESS, 3, 6, 0, 0},
      {IOP_ICAP_FRAMES, 4, 7, 1, 0},         {IOP_CAP_DEVICEFRAME, 4, 7, 1, 0},
      {IOP_ICAP_PHYSICALWIDTH, 1, 7, 1, 0},  {IOP_ICAP_XRESOLUTION, 2, 6, 4, 2},
      {IOP_CAP_AUTOTONE, 1, 6, 0, 0},        {IOP_CAP_DRVPHYSWIDTH, 1, 6, 3, 0},
      {IOP_CAP_PAPER, 5, 8, 1, 0},           {IOP_CAP_MASTERCURVE, 6, 2, 0, 0},
      {IOP_ICAP_BITDEPTH, 2, 6, 0, 0},       {IOP_ICAP_MINIMUMWIDTH, 1, 6, 1, 0},
  };
  // count goes in as the capacity and comes back as the number of entries, so the search below
  // must stop at count and not at the end of the vector.
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t count = 256;
  ASSERT_EQ(model_->GetSupportedCapabilities(caps.data(), &count), IOP_OK);
  for (const Row& row : rows) {
    auto it = std::find_if(caps.begin(), caps.begin() + count,
                           [&](const S_IopSupportedCaps& c) { return c.id == row.id; });
    ASSERT_NE(it, caps.begin() + count) << std::hex << row.id;
    EXPECT_EQ(it->container, row.container) << std::hex << row.id;
    EXPECT_EQ(it->itemType, row.itemType) << std::hex << row.id;
    EXPECT_EQ(it->units, row.units) << std::hex << row.id;
    EXPECT_EQ(it->flags, row.flags) << std::hex << row.id;
  }
}

TEST_F(ModelTest, SizesAndFramesBecomeMillimetres) {
  // 3400 pixels at 400 per inch are 3400 * 25.4 / 400 = 215.9 mm.
  driver_.At(IOP_ICAP_PHYSICALWIDTH).one = {3400, 3400};
  // The driver gives left, top, width and height, while the model returns edges: right is 40 + 800
  // = 840 pixels, or 53.34 mm.
  driver_.At(IOP_ICAP_FRAMES).frame = {40, 80, 800, 1600};
  // The frame's vertical edges follow this current resolution, so top is 80 * 25.4 / 200 = 10.16
  // mm. The physical height does not follow it and still divides by 400.
  driver_.At(IOP_ICAP_YRESOLUTION).enumeration.current = 200;
  Build();
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALWIDTH), 215.9, 1e-9);
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALHEIGHT), 4688 * 25.4 / 400, 1e-9);
  IopFrame f = Frame(IOP_ICAP_FRAMES);
  EXPECT_NEAR(f.left, 40 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(f.top, 80 * 25.4 / 200, 1e-9);
  EXPECT_NEAR(f.right, 840 * 25.4 / 400, 1e-9);
  EXPECT_NEAR(f.bottom, 1680 * 25.4 / 200, 1e-9);
  IopFrame device{};
  EXPECT_EQ(model_->GetDeviceCapabilityRange(IOP_ICAP_FRAMES, &device, nullptr), IOP_OK);
  EXPECT_NEAR(device.right, f.right, 1e-9);
}

TEST_F(ModelTest, ZeroResolutionsDoNotDivideByZero) {
  // With both the native and the selectable resolution at zero, 400 serves as the divisor, and
  // 3408 pixels become 216.408 mm. Floating-point division by zero would give infinity without
  // stopping the test, hence the isfinite checks.
  driver_.At(IOP_ICAP_XNATIVERESOLUTION).one = {0, 0};
  driver_.AddEnum(IOP_ICAP_XRESOLUTION, {0}, 0, 0, 4, 2);
  Build();
  double width = Real(IOP_ICAP_PHYSICALWIDTH);
  EXPECT_TRUE(std::isfinite(width));
  EXPECT_NEAR(width, 3408 * 25.4 / 400, 1e-9);
  EXPECT_TRUE(std::isfinite(Frame(IOP_ICAP_FRAMES).right));
}

TEST_F(ModelTest, ImageClassPixelTypeAndBitDepthAfterTheBuild) {
  Build();
  EXPECT_EQ(U32(IOP_CAP_IMAGECLASS), 0u);
  EXPECT_EQ(U32(IOP_ICAP_PIXELTYPE), 0u);
  EXPECT_EQ(FinalItems(IOP_ICAP_BITDEPTH), (std::vector<uint32_t>{1}));
  // Drops the events recorded during the build, so that the empty list below speaks only for the
  // refused set call.
  host_.Clear();
  uint32_t grey = 1;
  EXPECT_EQ(model_->SetCurrentCapability(IOP_CAP_IMAGECLASS, &grey), IOP_ERR_OUT_OF_RANGE);
  EXPECT_TRUE(host_.events.empty());
  // The flag is raised here even though the set call just before was refused.
  EXPECT_EQ(model_->HasCapChanged(IOP_CAP_IMAGECLASS), 1);
  EXPECT_EQ(model_->HasCapChanged(IOP_CAP_ALLCAPS), 0);
}

TEST_F(ModelTest, SoftwareRowsOverDriverCapabilities) {
  Build();
  // The driver's own range stays; the row's triplet becomes the set and final range.
  IopRange r{};
  EXPECT_EQ(model_->GetFinalCapabilityRange(IOP_ICAP_CONTRAST, &r, nullptr), IOP_OK);
  EXPECT_EQ(r.maximum, 255u);
  EXPECT_EQ(FinalItems(IOP_ICAP_BITORDER), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(U32(IOP_ICAP_BITORDER), 1u);  // the driver's current stays
  EXPECT_EQ(U32(IOP_CAP_XFERCOUNT), 0xFFFFFFFFu);
  EXPECT_EQ(U32(IOP_CAP_DUPLEX), 1u);
  IopRange scaling{};
  EXPECT_EQ(model_->GetDeviceCapabilityRange(IOP_ICAP_XSCALING, &scaling, nullptr), IOP_OK);
  EXPECT_EQ(scaling.minimum, 25u);
  uint32_t out = 0;
  // A single value whose device slot is empty belongs to the software alone and has no device
  // range to report.
  EXPECT_EQ(model_->GetDeviceCapabilityRange(IOP_ICAP_MINIMUMWIDTH, &out, nullptr),
            IOP_ERR_CAP_UNSUPPORTED);
  // A curve is copied as a whole table, so the buffer needs 256 bytes. The curve starts as the
  // identity, which maps 77 to 77.
  uint8_t table[256];
  EXPECT_EQ(model_->GetCurrentCapabilitySetting(IOP_CAP_REDCURVE, table), IOP_OK);
  EXPECT_EQ(table[77], 77);
}

TEST_F(ModelTest, UnknownIdentifiersAreUnsupported) {
  Build();
  uint32_t v = 0;
  int32_t count = 4;
  EXPECT_EQ(model_->GetCurrentCapabilitySetting(IOP_CAP_RESOLUTIONCHECK, &v), IOP_ERR_CAP_UNSUPPORTED);
  EXPECT_EQ(model_->HasCapChanged(IOP_CAP_ALLCAPS), 0);
  EXPECT_EQ(model_->SetCurrentCapability(IOP_CAP_ALLCAPS, &v), IOP_ERR_CAP_UNSUPPORTED);
  // 0x9999 is an id without a capability, whereas ALLCAPS and SUPPORTEDCAPS are known ids that
  // still cannot be set or reset.
  EXPECT_EQ(model_->SetDefaultCapability(0x9999, &v), IOP_ERR_CAP_UNSUPPORTED);
  EXPECT_EQ(model_->SetFinalCapabilityRange(0x9999, &v, &count), IOP_ERR_CAP_UNSUPPORTED);
  EXPECT_EQ(model_->ResetCapabilityRange(IOP_CAP_SUPPORTEDCAPS), IOP_ERR_CAP_UNSUPPORTED);
  for (uint32_t id : {IOP_CAP_MIRROR, IOP_CAP_FLIP, IOP_CAP_INVERT})
    EXPECT_EQ(model_->ResetCurrentCapability(id), IOP_ERR_CAP_UNSUPPORTED) << std::hex << id;
}

TEST_F(ModelTest, FotrixLimitsThePixelType) {
  driver_.AddEnum(IOP_ICAP_PIXELTYPE, {0, 1, 2, 3}, 0, 0, 0, 2);
  ioptest::SetDeviceString(false, "Lumivue QF Devices", "Fotrix", "1");
  Build();
  // The device string cuts the four driver items down to 0 alone, so grey, value 1, is refused
  // although the driver offers it.
  EXPECT_EQ(FinalItems(IOP_ICAP_PIXELTYPE), (std::vector<uint32_t>{0}));
  uint32_t grey = 1;
  EXPECT_EQ(model_->SetCurrentCapability(IOP_ICAP_PIXELTYPE, &grey), IOP_ERR_OUT_OF_RANGE);
}

// The counterpart of the test above: the same driver items without the device string, which shows
// that the string causes the narrowing.
TEST_F(ModelTest, WithoutFotrixThePixelTypeKeepsTheDriversItems) {
  driver_.AddEnum(IOP_ICAP_PIXELTYPE, {0, 1, 2, 3}, 0, 0, 0, 2);
  Build();
  EXPECT_EQ(FinalItems(IOP_ICAP_PIXELTYPE), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(ModelTest, AFailingCapabilityListFailsTheBuild) {
  driver_.failList = true;
  Build(IOP_ERR_DEVICE_INIT);
}

TEST_F(ModelTest, CapabilitiesTheDriverCannotDescribeAreSkipped) {
  driver_.order.insert(driver_.order.begin() + 3, 0);  // an unfilled list entry
  driver_.order.push_back(0x9999);                     // not in the table
  // Both entries sit only in the order list with no value behind them. The build has to pass over
  // them and still succeed.
  Build();
  std::vector<uint32_t> ids = SupportedIds();
  EXPECT_FALSE(Contains(ids, 0));
  EXPECT_FALSE(Contains(ids, 0x9999));
}

// 0x4000 is 16384 entries. The added ids start at 0x9000 and stay below 0xD000, so they still fit
// in 16 bits.
TEST_F(ModelTest, AFullListFailsTheSoftwareStepsAndSaysSo) {
  // The driver fills the list to its limit, so no software capability fits.
  for (uint32_t id = 0x9000; driver_.order.size() < 0x4000; ++id) driver_.AddOneValue(id, 1, 1);
  // Has to exist before Build, because the message box it records is raised during the build.
  ioptest::RecordingBoxes boxes;
  Build(IOP_ERR_OUT_OF_MEMORY);
  ASSERT_FALSE(boxes.boxes.empty());
  // The expected text comes from the message table, so rewording the message does not break the
  // test.
  EXPECT_EQ(boxes.boxes[0].text, IopMessages::FormatText(IopMessages::TableText(0xC000FFED)));
  // The type also carries button bits, so the mask isolates the icon before the comparison.
  EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  // The device part stands.
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALWIDTH), 3408 * 25.4 / 400, 1e-9);
}
