// Capability negotiation through the source manager, the data source and
// the protocol manager, over the stand-in manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fake_manager.h"
#include "test_app.h"
#include <cstdlib>

namespace tpmtest {
namespace {

// The tests play the application: they send triplets through app_ and then look into the fake
// manager to see what arrived. GoogleTest builds a new fixture for each test, so settings made in
// one do not reach the next, while rows of a table inside one test share an open source.
class Capabilities : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a source
  // that did not open.
  void SetUp() override { ASSERT_EQ(app_.OpenSource(), TWRC_SUCCESS); }
  FakeManager& manager() { return *FakeManager::Latest(); }

  // Items of an enumeration container, as numbers.
  std::vector<double> Items(void* block, TW_ENUMERATION* head) {
    // The header is copied only up to ItemList, and the items are read with memcpy because their
    // place in the block need not suit their alignment. Item types other than UINT16 and FIX32 add
    // nothing, so the result is then shorter than NumItems. The block stays the caller's to free.
    auto* p = static_cast<uint8_t*>(block);
    std::memcpy(head, p, offsetof(TW_ENUMERATION, ItemList));
    std::vector<double> items;
    for (uint32_t i = 0; i < head->NumItems; ++i) {
      const uint8_t* at = p + offsetof(TW_ENUMERATION, ItemList);
      if (head->ItemType == TWTY_UINT16) {
        uint16_t v;
        std::memcpy(&v, at + 2 * i, 2);
        items.push_back(v);
      } else if (head->ItemType == TWTY_FIX32) {
        TW_FIX32 f;
        std::memcpy(&f, at + 4 * i, 4);
        items.push_back(Fix32Value(f));
      }
    }
    return items;
  }

  TestApp app_;
};

// Checks both ends of a setting: the number the manager holds under its own id, and the number the
// application reads back. The rows build on one another, so the bit depth of 24 is sent while the
// pixel type is already colour.
TEST_F(Capabilities, TheApplicationsSettingsReachTheManagerAndReadBack) {
  struct Case {
    const char* what;
    TW_UINT16 cap;
    TW_UINT16 type;
    double sent;
    uint32_t managerId;
    uint32_t managerValue;
    double readBack;
  } cases[] = {
      {"pixel type grey", ICAP_PIXELTYPE, TWTY_UINT16, 1, IOP_ICAP_PIXELTYPE, 1, 1},
      {"pixel type colour", ICAP_PIXELTYPE, TWTY_UINT16, 2, IOP_ICAP_PIXELTYPE, 2, 2},
      {"bit depth of colour", ICAP_BITDEPTH, TWTY_UINT16, 24, IOP_ICAP_BITDEPTH, 24, 24},
      {"x resolution", ICAP_XRESOLUTION, TWTY_FIX32, 600, IOP_ICAP_XRESOLUTION, 600, 600},
      {"y resolution", ICAP_YRESOLUTION, TWTY_FIX32, 150, IOP_ICAP_YRESOLUTION, 150, 150},
      {"page size US letter", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_USLETTER, IOP_ICAP_SUPPORTEDSIZES, 3, 3},
      {"transfer count", CAP_XFERCOUNT, TWTY_INT16, 4, IOP_CAP_XFERCOUNT, 4, 4},
      {"all pages", CAP_XFERCOUNT, TWTY_INT16, -1, IOP_CAP_XFERCOUNT, 0xFFFFFFFFu, -1},
      {"image mode of the suite", IOP_CAP_IMAGEMODE, TWTY_UINT16, 2, IOP_CAP_IMAGEMODE, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TW_UINT16 rc;
    if (c.type == TWTY_FIX32) rc = app_.SetFix32(c.cap, c.sent);
    else rc = app_.SetOne(c.cap, c.type, static_cast<uint32_t>(static_cast<int32_t>(c.sent)));
    ASSERT_EQ(rc, TWRC_SUCCESS) << app_.Condition();
    EXPECT_EQ(manager().Current(c.managerId), c.managerValue);
    EXPECT_DOUBLE_EQ(app_.Current(c.cap), c.readBack);
  }
}

TEST_F(Capabilities, RefusedValuesKeepTheCurrentValueAndSayWhy) {
  struct Case {
    const char* what;
    TW_UINT16 cap;
    TW_UINT16 type;
    uint32_t item;
    TW_UINT16 condition;
  } cases[] = {
      {"pixel type not offered", ICAP_PIXELTYPE, TWTY_UINT16, 7, TWCC_BADVALUE},
      {"resolution off the range", ICAP_XRESOLUTION, TWTY_FIX32, 5000u << 16, TWCC_BADVALUE},
      {"no transfers", CAP_XFERCOUNT, TWTY_INT16, 0, TWCC_BADVALUE},
      {"transfer count below -1", CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-3), TWCC_BADVALUE},
      {"unknown capability", CAP_AUTHOR, TWTY_UINT16, 1, TWCC_CAPUNSUPPORTED},
      {"paper record of the manager", IOP_CAP_PAPER, TWTY_UINT16, 1, TWCC_CAPUNSUPPORTED},
      {"item type without a number", ICAP_PIXELTYPE, TWTY_STR32, 1, TWCC_BADVALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app_.SetOne(c.cap, c.type, c.item), TWRC_FAILURE);
    // The condition code belongs to the last failed call, so it is read before another triplet is
    // sent.
    EXPECT_EQ(app_.Condition(), c.condition);
  }
  // None of the calls in the loop may succeed, so these are still the values held before it: a
  // refusal must not leave a half-made change in the manager.
  EXPECT_EQ(manager().Current(IOP_ICAP_PIXELTYPE), 0u);
  EXPECT_EQ(manager().Current(IOP_ICAP_XRESOLUTION), 300u);
  EXPECT_EQ(manager().Current(IOP_CAP_XFERCOUNT), 0xFFFFFFFFu);
}

TEST_F(Capabilities, EnumerationsAndRangesComeAsTheirContainers) {
  TW_UINT16 conType = 0;
  void* block = nullptr;
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(app_.Get(ICAP_PIXELTYPE, MSG_GET, &conType, &block), TWRC_SUCCESS);
  ASSERT_EQ(conType, TWON_ENUMERATION);
  TW_ENUMERATION head{};
  EXPECT_EQ(Items(block, &head), (std::vector<double>{0, 1, 2}));
  // The unary plus gives the macro a promoted copy of the field instead of a reference into the
  // struct, which matters where a header packs its structs.
  EXPECT_EQ(+head.ItemType, TWTY_UINT16);
  // The indexes are positions in the item list, not values. Setting grey moves the current index
  // to 1 and leaves the default at 0.
  EXPECT_EQ(+head.CurrentIndex, 1u);
  EXPECT_EQ(+head.DefaultIndex, 0u);
  std::free(block);  // the application frees the container with free

  ASSERT_EQ(app_.Get(ICAP_XRESOLUTION, MSG_GET, &conType, &block), TWRC_SUCCESS);
  ASSERT_EQ(conType, TWON_RANGE);
  TW_RANGE range{};
  std::memcpy(&range, block, sizeof range);
  std::free(block);
  // The range keeps its numbers in TW_UINT32 fields whatever the item type, so for FIX32 the same
  // four bytes must be reinterpreted. A numeric conversion would give a wrong value.
  auto fix = [](TW_UINT32 v) {
    TW_FIX32 f;
    std::memcpy(&f, &v, 4);
    return Fix32Value(f);
  };
  EXPECT_EQ(+range.ItemType, TWTY_FIX32);
  EXPECT_DOUBLE_EQ(fix(range.MinValue), 50);
  EXPECT_DOUBLE_EQ(fix(range.MaxValue), 1200);
  EXPECT_DOUBLE_EQ(fix(range.StepSize), 1);
  EXPECT_DOUBLE_EQ(fix(range.CurrentValue), 300);

  // Asking for the default yields a single value, even for a capability whose MSG_GET may return a
  // larger container.
  ASSERT_EQ(app_.Get(ICAP_BRIGHTNESS, MSG_GETDEFAULT, &conType, &block), TWRC_SUCCESS);
  EXPECT_EQ(conType, TWON_ONEVALUE);
  std::free(block);
}

TEST_F(Capabilities, AnEnumerationNarrowsTheChoiceAndResetRestoresIt) {
  // The application offers grey and colour only, colour current.
  const size_t bytes = offsetof(TW_ENUMERATION, ItemList) + 2 * 2;
  TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ENUMERATION, std::calloc(1, bytes)};
  auto* p = static_cast<uint8_t*>(cap.hContainer);
  // Two items, current index 1, default index 0. Index 1 picks the second item, which is 2, and
  // that is the value the manager must hold after the call.
  TW_ENUMERATION head{TWTY_UINT16, 2, 1, 0, {}};
  std::memcpy(p, &head, offsetof(TW_ENUMERATION, ItemList));
  const uint16_t items[2] = {1, 2};
  std::memcpy(p + offsetof(TW_ENUMERATION, ItemList), items, sizeof items);
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
  std::free(cap.hContainer);
  EXPECT_EQ(manager().Current(IOP_ICAP_PIXELTYPE), 2u);

  TW_UINT16 conType = 0;
  void* block = nullptr;
  ASSERT_EQ(app_.Get(ICAP_PIXELTYPE, MSG_GET, &conType, &block), TWRC_SUCCESS);
  TW_ENUMERATION got{};
  EXPECT_EQ(Items(block, &got), (std::vector<double>{1, 2}));
  // The index now counts within the narrowed list {1, 2}, so 1 means colour here, while in the
  // full list it would mean grey.
  EXPECT_EQ(+got.CurrentIndex, 1u);
  std::free(block);
  EXPECT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_FAILURE) << "black and white is no longer offered";

  // MSG_RESET both restores the full choice and returns it in a container, which has to be freed
  // like one from MSG_GET.
  ASSERT_EQ(app_.Get(ICAP_PIXELTYPE, MSG_RESET, &conType, &block), TWRC_SUCCESS);
  EXPECT_EQ(Items(block, &got), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(+got.CurrentIndex, 0u);
  std::free(block);
  EXPECT_EQ(manager().Current(IOP_ICAP_PIXELTYPE), 0u);
}

TEST_F(Capabilities, ARangeFromTheApplicationNarrowsTheResolutions) {
  TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_RANGE, std::calloc(1, sizeof(TW_RANGE))};
  TW_RANGE range{};
  range.ItemType = TWTY_FIX32;
  auto put = [](TW_UINT32* at, double v) {
    TW_FIX32 f = ToFix32(v);
    std::memcpy(at, &f, 4);
  };
  put(&range.MinValue, 100);
  put(&range.MaxValue, 400);
  put(&range.StepSize, 100);
  put(&range.CurrentValue, 200);
  std::memcpy(cap.hContainer, &range, sizeof range);
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
  EXPECT_EQ(manager().Current(IOP_ICAP_XRESOLUTION), 200u);
  EXPECT_EQ(manager().Caps()[IOP_ICAP_XRESOLUTION].range.step, 100u);
  // 250 lies between 100 and 400 but not on a step of 100 from the minimum, so it is refused and
  // not rounded to a neighbour.
  EXPECT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 250), TWRC_FAILURE);

  put(&range.MaxValue, 2400);  // beyond the device
  std::memcpy(cap.hContainer, &range, sizeof range);
  // A range that reaches past the device is refused as a whole, not cut to fit. The container is
  // reused from the first call, which is why it is freed only after this one.
  EXPECT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
  EXPECT_EQ(app_.Condition(), TWCC_BADVALUE);
  std::free(cap.hContainer);
}

TEST_F(Capabilities, LengthsFollowTheApplicationsUnits) {
  struct Case {
    uint32_t units;
    double width;        // ICAP_PHYSICALWIDTH of 216 mm
    double resolution;   // 300 dpi
    TW_FRAME frame;      // sent
    S_IopRect<double> mm;
  } cases[] = {
      {TWUN_INCHES, 216 / 25.4, 300, {{1, 0}, {2, 0}, {5, 0}, {7, 0}}, {25.4, 50.8, 127, 177.8}},
      {TWUN_CENTIMETERS, 21.6, 300 / 2.54, {{1, 0}, {2, 0}, {5, 0}, {7, 0}}, {10, 20, 50, 70}},
      {TWUN_PIXELS, 216 / 25.4 * 300, 300, {{300, 0}, {600, 0}, {900, 0}, {1200, 0}}, {25.4, 50.8, 76.2, 101.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    // The units come first because the values read and sent below are taken in them.
    ASSERT_EQ(app_.SetOne(ICAP_UNITS, TWTY_UINT16, c.units), TWRC_SUCCESS);
    // FIX32 counts in steps of 1/65536, so converted lengths come back only nearly equal and need
    // a tolerance.
    EXPECT_NEAR(app_.Current(ICAP_PHYSICALWIDTH), c.width, 1e-3);
    EXPECT_NEAR(app_.Current(ICAP_XRESOLUTION), c.resolution, 1e-3);

    // A frame is four FIX32 numbers and does not fit the 32-bit Item of TW_ONEVALUE. The container
    // is therefore sized and filled by hand: two bytes of item type, then the frame directly after
    // it.
    TW_CAPABILITY cap{ICAP_FRAMES, TWON_ONEVALUE, std::calloc(1, 2 + sizeof(TW_FRAME))};
    auto* p = static_cast<uint8_t*>(cap.hContainer);
    const TW_UINT16 type = TWTY_FRAME;
    std::memcpy(p, &type, 2);
    std::memcpy(p + 2, &c.frame, sizeof c.frame);
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS) << app_.Condition();
    std::free(cap.hContainer);
    const S_IopRect<double> got = manager().Caps()[IOP_ICAP_FRAMES].frame;
    EXPECT_NEAR(got.left, c.mm.left, 1e-3);
    EXPECT_NEAR(got.top, c.mm.top, 1e-3);
    EXPECT_NEAR(got.right, c.mm.right, 1e-3);
    EXPECT_NEAR(got.bottom, c.mm.bottom, 1e-3);

    TW_IMAGELAYOUT layout{};
    // The image layout must show the frame just set through ICAP_FRAMES, turned back from
    // millimetres into the units of this row.
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    EXPECT_NEAR(Fix32Value(layout.Frame.Right), Fix32Value(c.frame.Right), 1e-3);
    EXPECT_NEAR(Fix32Value(layout.Frame.Bottom), Fix32Value(c.frame.Bottom), 1e-3);
    EXPECT_EQ(+layout.DocumentNumber, 1u);
  }
}

TEST_F(Capabilities, ImageLayoutSetsTheFrameAndCutsOneBeyondThePage) {
  TW_IMAGELAYOUT layout{};
  layout.Frame = TW_FRAME{ToFix32(0.5), ToFix32(0.5), ToFix32(4), ToFix32(6)};
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  // The units were not changed in this test, so the layout is in inches: 4 inches are 101.6 mm.
  EXPECT_NEAR(manager().Caps()[IOP_ICAP_FRAMES].frame.right, 101.6, 1e-3);
  layout.Frame.Right = ToFix32(20);
  // 20 inches are 508 mm, past the 216 mm page. The frame is cut and still set, and
  // TWRC_CHECKSTATUS tells the application that it did not get exactly what it asked for.
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
  EXPECT_NEAR(manager().Caps()[IOP_ICAP_FRAMES].frame.right, 216, 1e-3) << "the physical width";
  // A left edge at 10 inches is 254 mm, already past the page width. Cutting would leave no area,
  // so the call fails outright.
  layout.Frame.Left = ToFix32(10);
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE) << "nothing inside the page";
  EXPECT_EQ(app_.Condition(), TWCC_BADVALUE);
  // Both edges are within the page, but the left one at 3 inches lies beyond the right one at 1.
  layout.Frame = TW_FRAME{ToFix32(3), ToFix32(0), ToFix32(1), ToFix32(6)};
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE) << "right of left";
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout), TWRC_SUCCESS);
  // The reset frame is 210 mm wide, narrower than the physical width of 216 mm that the cut above
  // ran up to.
  EXPECT_NEAR(Fix32Value(layout.Frame.Right), 210 / 25.4, 1e-3);
}

TEST_F(Capabilities, SupportedCapabilitiesQueriesAndTables) {
  TW_UINT16 conType = 0;
  void* block = nullptr;
  ASSERT_EQ(app_.Get(CAP_SUPPORTEDCAPS, MSG_GET, &conType, &block), TWRC_SUCCESS);
  ASSERT_EQ(conType, TWON_ARRAY);
  auto* p = static_cast<uint8_t*>(block);
  TW_ARRAY head;
  std::memcpy(&head, p, offsetof(TW_ARRAY, ItemList));
  // The array header gives the number of ids, and the items follow as 16-bit values, hence the two
  // bytes for each in the copy.
  std::vector<uint16_t> ids(head.NumItems);
  std::memcpy(ids.data(), p + offsetof(TW_ARRAY, ItemList), ids.size() * 2);
  std::free(block);
  for (uint16_t id : {ICAP_PIXELTYPE, ICAP_XRESOLUTION, CAP_XFERCOUNT, CAP_CUSTOMDSDATA, ICAP_FRAMES})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;

  ASSERT_EQ(app_.Get(ICAP_PIXELTYPE, MSG_QUERYSUPPORT, &conType, &block), TWRC_SUCCESS);
  auto* one = static_cast<TW_ONEVALUE*>(block);
  // The answer is a bit mask compared as a whole, so an operation too many fails the test as much
  // as a missing one.
  EXPECT_EQ(+one->Item, uint32_t(TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET));
  std::free(block);
  EXPECT_EQ(app_.Current(CAP_CUSTOMDSDATA), 1);
  // Custom data support is a fact the source reports, so it can be read but not switched off.
  EXPECT_EQ(app_.SetOne(CAP_CUSTOMDSDATA, TWTY_BOOL, 0), TWRC_FAILURE);

  // A tone table goes as an array of 256 bytes.
  TW_CAPABILITY cap{IOP_CAP_MASTERCURVE, TWON_ARRAY, std::calloc(1, offsetof(TW_ARRAY, ItemList) + 256)};
  p = static_cast<uint8_t*>(cap.hContainer);
  TW_ARRAY table{TWTY_UINT8, 256, {}};
  std::memcpy(p, &table, offsetof(TW_ARRAY, ItemList));
  // The table runs backwards, from 255 down to 0, so neither a zeroed table nor a straight one
  // could pass the two checks at its ends.
  for (int i = 0; i < 256; ++i) p[offsetof(TW_ARRAY, ItemList) + i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
  std::free(cap.hContainer);
  EXPECT_EQ(manager().Caps()[IOP_CAP_MASTERCURVE].lut[0], 255);
  EXPECT_EQ(manager().Caps()[IOP_CAP_MASTERCURVE].lut[255], 0);
}

// An application's container is a plain pointer: its own counts are all
// that bound it, so counts no capability has are refused before any item is read.
TEST_F(Capabilities, ContainersWithCountsNoCapabilityHasAreRefused) {
  struct Case {
    const char* what;
    TW_UINT16 conType;
    TW_UINT32 count;
    TW_UINT32 current;
  } cases[] = {
      {"an enumeration of millions", TWON_ENUMERATION, 0x7FFFFFFF, 0},
      {"an enumeration pointing past its items", TWON_ENUMERATION, 1, 1},
      {"an empty enumeration", TWON_ENUMERATION, 0, 0},
      {"an array of millions", TWON_ARRAY, 0x00FFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Room for the header and one item only.
    void* block = std::calloc(1, offsetof(TW_ENUMERATION, ItemList) + 2);
    if (c.conType == TWON_ENUMERATION) {
      // Indexes start at 0, so the row with one item and current index 1 points just past its
      // list. The empty list fails likewise, as index 0 has no item there.
      TW_ENUMERATION head{TWTY_UINT16, c.count, c.current, 0, {}};
      std::memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
    } else {
      // The array header has no index fields and is shorter than the enumeration header the block
      // was sized for, so it fits.
      TW_ARRAY head{TWTY_UINT16, c.count, {}};
      std::memcpy(block, &head, offsetof(TW_ARRAY, ItemList));
    }
    TW_CAPABILITY cap{ICAP_PIXELTYPE, c.conType, block};
    EXPECT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
    EXPECT_EQ(app_.Condition(), TWCC_BADVALUE);
    std::free(block);
  }
  // A missing container must fail as well. Only the return code is checked here, not the
  // condition.
  TW_CAPABILITY none{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
  EXPECT_EQ(app_.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &none), TWRC_FAILURE);
}

}  // namespace
}  // namespace tpmtest
