// Negotiation cases that hold for the suite's source under any source
// manager. Each takes the application's way to the open source (`call`,
// the four last arguments of DSM_Entry) and checks the answers with
// GoogleTest; containers come back as plain blocks the application frees.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "twain.h"

namespace negotiation {

using Call = std::function<TW_UINT16(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data)>;

inline TW_UINT16 Condition(const Call& call) {
  TW_STATUS status{};
  call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

inline TW_FIX32 Fix32(double value) {
  const int32_t n = static_cast<int32_t>(std::floor(value * 65536.0 + 0.5));
  return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

inline double Number(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

// The one value of a MSG_GETCURRENT or MSG_QUERYSUPPORT as raw item and type;
// false when the call fails or answers another container.
inline bool OneValue(const Call& call, TW_UINT16 cap, TW_UINT16 msg, TW_UINT16* type, TW_UINT32* item) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, msg, &capability);
  const bool one = rc == TWRC_SUCCESS && capability.ConType == TWON_ONEVALUE && capability.hContainer;
  if (one) {
    const auto* value = static_cast<const TW_ONEVALUE*>(capability.hContainer);
    *type = value->ItemType;
    *item = value->Item;
  }
  std::free(capability.hContainer);
  return one;
}

inline TW_UINT16 SetOne(const Call& call, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, std::calloc(1, sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(capability.hContainer);
  one->ItemType = type;
  one->Item = item;
  const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  std::free(capability.hContainer);
  return rc;
}

inline TW_UINT32 FixItem(double value) {
  const TW_FIX32 f = Fix32(value);
  TW_UINT32 item = 0;
  std::memcpy(&item, &f, sizeof f);
  return item;
}

// What the scanner is and what it reports: the application reads these and
// cannot change them. A set or a reset is refused as an operation the
// capability does not have, the value stays, and the query leaves both out.
inline void ExpectReadOnlyCapabilities(const Call& call) {
  struct Row {
    TW_UINT16 cap;
    const char* name;
    TW_UINT16 type;    // of the value the application tries to set
    TW_UINT32 other;   // a value the capability does not have now
  };
  const Row rows[] = {
      {ICAP_PHYSICALWIDTH, "ICAP_PHYSICALWIDTH", TWTY_FIX32, FixItem(200)},
      {ICAP_PHYSICALHEIGHT, "ICAP_PHYSICALHEIGHT", TWTY_FIX32, FixItem(200)},
      {ICAP_XNATIVERESOLUTION, "ICAP_XNATIVERESOLUTION", TWTY_FIX32, FixItem(1200)},
      {ICAP_YNATIVERESOLUTION, "ICAP_YNATIVERESOLUTION", TWTY_FIX32, FixItem(1200)},
      {CAP_DEVICEONLINE, "CAP_DEVICEONLINE", TWTY_BOOL, 0},
      {CAP_FEEDERLOADED, "CAP_FEEDERLOADED", TWTY_BOOL, 1},
      {CAP_UICONTROLLABLE, "CAP_UICONTROLLABLE", TWTY_BOOL, 0},
      {ICAP_MAXFRAMES, "ICAP_MAXFRAMES", TWTY_UINT16, 4},
      {CAP_DUPLEX, "CAP_DUPLEX", TWTY_UINT16, 2},  // two-pass duplex
      {ICAP_MINIMUMWIDTH, "ICAP_MINIMUMWIDTH", TWTY_FIX32, FixItem(0.01)},
      {ICAP_MINIMUMHEIGHT, "ICAP_MINIMUMHEIGHT", TWTY_FIX32, FixItem(0.01)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TW_UINT16 type = 0, queryType = 0;
    TW_UINT32 before = 0, after = 0, operations = 0;
    ASSERT_TRUE(OneValue(call, row.cap, MSG_GETCURRENT, &type, &before)) << Condition(call);
    EXPECT_EQ(SetOne(call, row.cap, row.type, row.other), TWRC_FAILURE);
    EXPECT_EQ(Condition(call), TWCC_CAPBADOPERATION);
    TW_CAPABILITY reset{row.cap, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &reset), TWRC_FAILURE);
    EXPECT_EQ(Condition(call), TWCC_CAPBADOPERATION);
    std::free(reset.hContainer);
    ASSERT_TRUE(OneValue(call, row.cap, MSG_GETCURRENT, &type, &after));
    EXPECT_EQ(after, before) << "the value the scanner has stays";
    ASSERT_TRUE(OneValue(call, row.cap, MSG_QUERYSUPPORT, &queryType, &operations));
    EXPECT_EQ(operations, TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT);
  }
}

struct Frame {
  double left, top, right, bottom;
};

inline Frame FrameOf(const TW_FRAME& f) { return {Number(f.Left), Number(f.Top), Number(f.Right), Number(f.Bottom)}; }

inline TW_FRAME TwFrame(const Frame& f) { return {Fix32(f.left), Fix32(f.top), Fix32(f.right), Fix32(f.bottom)}; }

inline bool CurrentFrame(const Call& call, Frame* frame) {
  TW_CAPABILITY capability{ICAP_FRAMES, TWON_DONTCARE16, nullptr};
  const bool ok = call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) == TWRC_SUCCESS &&
                  capability.ConType == TWON_ONEVALUE && capability.hContainer;
  if (ok) {
    TW_FRAME f;
    std::memcpy(&f, static_cast<const uint8_t*>(capability.hContainer) + offsetof(TW_ONEVALUE, Item), sizeof f);
    *frame = FrameOf(f);
  }
  std::free(capability.hContainer);
  return ok;
}

inline TW_UINT16 SetFrameByCapability(const Call& call, const Frame& frame) {
  TW_CAPABILITY capability{ICAP_FRAMES, TWON_ONEVALUE,
                           std::calloc(1, offsetof(TW_ONEVALUE, Item) + sizeof(TW_FRAME))};
  const TW_UINT16 type = TWTY_FRAME;
  auto* block = static_cast<uint8_t*>(capability.hContainer);
  std::memcpy(block, &type, sizeof type);
  const TW_FRAME f = TwFrame(frame);
  std::memcpy(block + offsetof(TW_ONEVALUE, Item), &f, sizeof f);
  const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  std::free(capability.hContainer);
  return rc;
}

inline TW_UINT16 SetFrameByLayout(const Call& call, const Frame& frame) {
  TW_IMAGELAYOUT layout{};
  layout.Frame = TwFrame(frame);
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
  return call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
}

inline double Inches(const Call& call, TW_UINT16 cap) {
  TW_UINT16 type = 0;
  TW_UINT32 item = 0;
  if (!OneValue(call, cap, MSG_GETCURRENT, &type, &item) || type != TWTY_FIX32) return -1;
  TW_FIX32 f;
  std::memcpy(&f, &item, sizeof f);
  return Number(f);
}

inline void ExpectFrame(const Frame& got, const Frame& want) {
  EXPECT_NEAR(got.left, want.left, 1e-3);
  EXPECT_NEAR(got.top, want.top, 1e-3);
  EXPECT_NEAR(got.right, want.right, 1e-3);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-3);
}

// A frame reaching past the scanner's physical area is cut to it and said
// to be so (TWRC_CHECKSTATUS); the current frame is the one that is scanned.
// A frame with nothing inside the area is refused and changes nothing. Both
// ways of setting it, the capability and the image layout, answer alike.
// Leaves the frame past the area set, cut to the whole area.
inline void ExpectFramesHeldToThePhysicalArea(const Call& call) {
  ASSERT_EQ(SetOne(call, ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);
  const double width = Inches(call, ICAP_PHYSICALWIDTH), height = Inches(call, ICAP_PHYSICALHEIGHT);
  ASSERT_GT(width, 1);
  ASSERT_GT(height, 1);
  struct Row {
    const char* name;
    Frame set;
    TW_UINT16 rc;
    Frame current;  // what the source answers afterwards
  };
  const Frame inside{0.5, 0.5, 4, 6};
  const Row rows[] = {
      {"inside", inside, TWRC_SUCCESS, inside},
      {"the whole area", {0, 0, width, height}, TWRC_SUCCESS, {0, 0, width, height}},
      {"past the bottom", {1, 2, 5, height + 3}, TWRC_CHECKSTATUS, {1, 2, 5, height}},
      {"past the right", {1, 2, width + 0.5, 6}, TWRC_CHECKSTATUS, {1, 2, width, 6}},
      {"left of the area", {-1, -0.5, 4, 6}, TWRC_CHECKSTATUS, {0, 0, 4, 6}},
      {"wholly right of the area", {width + 1, 0, width + 3, 6}, TWRC_FAILURE, {0, 0, 4, 6}},
      {"wholly below the area", {0, height + 1, 4, height + 2}, TWRC_FAILURE, {0, 0, 4, 6}},
      {"200 inches square", {0, 0, 200, 200}, TWRC_CHECKSTATUS, {0, 0, width, height}},
  };
  for (const bool byLayout : {false, true}) {
    ASSERT_EQ(SetFrameByCapability(call, inside), TWRC_SUCCESS);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (byLayout ? " (DAT_IMAGELAYOUT)" : " (ICAP_FRAMES)"));
      const TW_UINT16 rc = byLayout ? SetFrameByLayout(call, row.set) : SetFrameByCapability(call, row.set);
      EXPECT_EQ(rc, row.rc);
      if (rc == TWRC_FAILURE) {
        EXPECT_EQ(Condition(call), TWCC_BADVALUE);
      }
      Frame current{};
      ASSERT_TRUE(CurrentFrame(call, &current));
      ExpectFrame(current, row.current);
      TW_IMAGELAYOUT layout{};
      ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
      ExpectFrame(FrameOf(layout.Frame), row.current);
    }
  }
}

// In state 6, with `mech` negotiated: every transfer triplet of another
// mechanism fails as out of sequence and hands out nothing: no strip, no
// image, no file. The page stays for the transfer of the right mechanism.
inline void ExpectOtherMechanismsRefused(const Call& call, TW_UINT16 mech, const std::string& fileName) {
  if (mech != TWSX_NATIVE) {
    SCOPED_TRACE("DAT_IMAGENATIVEXFER");
    TW_HANDLE image = nullptr;
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_FAILURE);
    EXPECT_EQ(Condition(call), TWCC_SEQERROR);
    EXPECT_EQ(image, nullptr);
  }
  if (mech != TWSX_MEMORY) {
    SCOPED_TRACE("DAT_IMAGEMEMXFER");
    std::string buffer(64 * 1024, '\x5a');
    TW_IMAGEMEMXFER strip{};
    strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip), TWRC_FAILURE);
    EXPECT_EQ(Condition(call), TWCC_SEQERROR);
    EXPECT_EQ(+strip.BytesWritten, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\x5a'), static_cast<long>(buffer.size()))
        << "no row reached the buffer";
  }
  if (mech != TWSX_FILE) {
    SCOPED_TRACE("DAT_IMAGEFILEXFER");
    TW_SETUPFILEXFER setup{};
    std::strcpy(setup.FileName, fileName.c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(call), TWCC_SEQERROR);
    EXPECT_FALSE(std::filesystem::exists(fileName)) << "no file is written";
  }
}

}  // namespace negotiation
