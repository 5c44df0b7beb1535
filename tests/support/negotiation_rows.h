// Negotiation cases that hold for the suite's source under any source
// manager. Each takes the application's way to the open source (`call`,
// the four last arguments of DSM_Entry) and checks the answers with
// GoogleTest; containers come back as plain blocks the application frees.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// The containers TWAIN gives a capability's MSG_GET (and MSG_RESET), as bits.
enum GetShape : unsigned { kOne = 1, kEnum = 2, kRange = 4, kArray = 8 };

inline unsigned ShapeBit(TW_UINT16 conType) {
  switch (conType) {
    case TWON_ONEVALUE: return kOne;
    case TWON_ENUMERATION: return kEnum;
    case TWON_RANGE: return kRange;
    case TWON_ARRAY: return kArray;
    default: return 0;
  }
}

struct TwainShape {
  TW_UINT16 cap;
  const char* name;
  TW_UINT16 itemType;
  unsigned get;  // GetShape bits
};

// What TWAIN makes of each standard capability the source may list.
inline const TwainShape* ShapeOf(TW_UINT16 cap) {
  static const TwainShape shapes[] = {
      {CAP_XFERCOUNT, "CAP_XFERCOUNT", TWTY_INT16, kOne},
      {CAP_FEEDERLOADED, "CAP_FEEDERLOADED", TWTY_BOOL, kOne},
      {CAP_DEVICEONLINE, "CAP_DEVICEONLINE", TWTY_BOOL, kOne},
      {CAP_DUPLEX, "CAP_DUPLEX", TWTY_UINT16, kOne},
      {CAP_UICONTROLLABLE, "CAP_UICONTROLLABLE", TWTY_BOOL, kOne},
      {CAP_ENABLEDSUIONLY, "CAP_ENABLEDSUIONLY", TWTY_BOOL, kOne},
      {CAP_CUSTOMDSDATA, "CAP_CUSTOMDSDATA", TWTY_BOOL, kOne},
      {ICAP_PHYSICALWIDTH, "ICAP_PHYSICALWIDTH", TWTY_FIX32, kOne},
      {ICAP_PHYSICALHEIGHT, "ICAP_PHYSICALHEIGHT", TWTY_FIX32, kOne},
      {ICAP_MINIMUMWIDTH, "ICAP_MINIMUMWIDTH", TWTY_FIX32, kOne},
      {ICAP_MINIMUMHEIGHT, "ICAP_MINIMUMHEIGHT", TWTY_FIX32, kOne},
      {ICAP_UNDEFINEDIMAGESIZE, "ICAP_UNDEFINEDIMAGESIZE", TWTY_BOOL, kOne},
      {CAP_SUPPORTEDCAPS, "CAP_SUPPORTEDCAPS", TWTY_UINT16, kArray},
      {CAP_FEEDERENABLED, "CAP_FEEDERENABLED", TWTY_BOOL, kOne | kEnum},
      {CAP_AUTOFEED, "CAP_AUTOFEED", TWTY_BOOL, kOne | kEnum},
      {CAP_INDICATORS, "CAP_INDICATORS", TWTY_BOOL, kOne | kEnum},
      {CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED", TWTY_BOOL, kOne | kEnum},
      {ICAP_AUTOBRIGHT, "ICAP_AUTOBRIGHT", TWTY_BOOL, kOne | kEnum},
      {CAP_JOBCONTROL, "CAP_JOBCONTROL", TWTY_UINT16, kOne | kEnum},
      {ICAP_COMPRESSION, "ICAP_COMPRESSION", TWTY_UINT16, kOne | kEnum},
      {ICAP_PIXELTYPE, "ICAP_PIXELTYPE", TWTY_UINT16, kOne | kEnum},
      {ICAP_UNITS, "ICAP_UNITS", TWTY_UINT16, kOne | kEnum},
      {ICAP_XFERMECH, "ICAP_XFERMECH", TWTY_UINT16, kOne | kEnum},
      {ICAP_IMAGEFILEFORMAT, "ICAP_IMAGEFILEFORMAT", TWTY_UINT16, kOne | kEnum},
      {ICAP_ORIENTATION, "ICAP_ORIENTATION", TWTY_UINT16, kOne | kEnum},
      {ICAP_FRAMES, "ICAP_FRAMES", TWTY_FRAME, kOne | kEnum},
      {ICAP_BITORDER, "ICAP_BITORDER", TWTY_UINT16, kOne | kEnum},
      {ICAP_PIXELFLAVOR, "ICAP_PIXELFLAVOR", TWTY_UINT16, kOne | kEnum},
      {ICAP_PLANARCHUNKY, "ICAP_PLANARCHUNKY", TWTY_UINT16, kOne | kEnum},
      {ICAP_SUPPORTEDSIZES, "ICAP_SUPPORTEDSIZES", TWTY_UINT16, kOne | kEnum},
      {ICAP_BITDEPTH, "ICAP_BITDEPTH", TWTY_UINT16, kOne | kEnum},
      {ICAP_CCITTKFACTOR, "ICAP_CCITTKFACTOR", TWTY_UINT16, kOne},
      {ICAP_GAMMA, "ICAP_GAMMA", TWTY_FIX32, kOne | kRange},
      {ICAP_MAXFRAMES, "ICAP_MAXFRAMES", TWTY_UINT16, kOne | kEnum | kRange},
      {ICAP_XNATIVERESOLUTION, "ICAP_XNATIVERESOLUTION", TWTY_FIX32, kOne | kEnum},
      {ICAP_YNATIVERESOLUTION, "ICAP_YNATIVERESOLUTION", TWTY_FIX32, kOne | kEnum},
      {ICAP_BRIGHTNESS, "ICAP_BRIGHTNESS", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_CONTRAST, "ICAP_CONTRAST", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_HIGHLIGHT, "ICAP_HIGHLIGHT", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_SHADOW, "ICAP_SHADOW", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_THRESHOLD, "ICAP_THRESHOLD", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_ROTATION, "ICAP_ROTATION", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_XRESOLUTION, "ICAP_XRESOLUTION", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_YRESOLUTION, "ICAP_YRESOLUTION", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_XSCALING, "ICAP_XSCALING", TWTY_FIX32, kOne | kEnum | kRange},
      {ICAP_YSCALING, "ICAP_YSCALING", TWTY_FIX32, kOne | kEnum | kRange},
  };
  for (const TwainShape& shape : shapes)
    if (shape.cap == cap) return &shape;
  return nullptr;
}

// Every capability in CAP_SUPPORTEDCAPS answers as its MSG_QUERYSUPPORT
// says: each operation it names works, with the container TWAIN gives the
// capability and its item type (a capability of the source's own keeps one
// item type throughout), and each operation it leaves out is refused as one
// the capability does not have. SET sends back the current value as read.
inline void ExpectEveryListedCapabilityAnswersAsItSays(const Call& call) {
  TW_CAPABILITY list{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &list), TWRC_SUCCESS) << Condition(call);
  ASSERT_EQ(list.ConType, TWON_ARRAY);
  std::vector<TW_UINT16> ids;
  {
    TW_ARRAY head;
    std::memcpy(&head, list.hContainer, offsetof(TW_ARRAY, ItemList));
    const auto* items = static_cast<const uint8_t*>(list.hContainer) + offsetof(TW_ARRAY, ItemList);
    ids.resize(head.NumItems);
    if (head.ItemType == TWTY_UINT16) std::memcpy(ids.data(), items, ids.size() * 2);
    std::free(list.hContainer);
    ASSERT_EQ(head.ItemType, TWTY_UINT16);
  }
  ASSERT_FALSE(ids.empty());
  struct Operation {
    TW_UINT16 msg;
    TW_UINT32 bit;
    const char* name;
  };
  const Operation reads[] = {
      {MSG_GET, TWQC_GET, "MSG_GET"},
      {MSG_GETCURRENT, TWQC_GETCURRENT, "MSG_GETCURRENT"},
      {MSG_GETDEFAULT, TWQC_GETDEFAULT, "MSG_GETDEFAULT"},
      {MSG_RESET, TWQC_RESET, "MSG_RESET"},
  };
  for (const TW_UINT16 id : ids) {
    const TwainShape* shape = ShapeOf(id);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(id));
    SCOPED_TRACE(std::string(hex) + " " + (shape ? shape->name : "of the source's own"));
    TW_UINT16 queryType = 0;
    TW_UINT32 operations = 0;
    if (!OneValue(call, id, MSG_QUERYSUPPORT, &queryType, &operations)) {
      ADD_FAILURE() << "listed, but MSG_QUERYSUPPORT gives no one value, condition " << Condition(call);
      continue;
    }
    EXPECT_EQ(queryType, TWTY_INT32);
    EXPECT_NE(operations & TWQC_GET, 0u) << "a listed capability can be read";
    TW_UINT16 itemType = shape ? shape->itemType : 0;
    TW_CAPABILITY current{id, TWON_DONTCARE16, nullptr};
    for (const Operation& op : reads) {
      SCOPED_TRACE(op.name);
      TW_CAPABILITY capability{id, TWON_DONTCARE16, nullptr};
      const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, op.msg, &capability);
      if (!(operations & op.bit)) {
        EXPECT_EQ(rc, TWRC_FAILURE) << "QUERYSUPPORT leaves it out";
        if (rc == TWRC_FAILURE) {
          EXPECT_EQ(Condition(call), TWCC_CAPBADOPERATION);
        }
        std::free(capability.hContainer);
        continue;
      }
      EXPECT_EQ(rc, TWRC_SUCCESS) << "QUERYSUPPORT names it; condition " << Condition(call);
      if (rc != TWRC_SUCCESS || !capability.hContainer) {
        std::free(capability.hContainer);
        continue;
      }
      // A list for MSG_GET and MSG_RESET; one value for the current and the default.
      const bool whole = op.msg == MSG_GET || op.msg == MSG_RESET;
      const unsigned allowed = !shape ? (kOne | kEnum | kRange | kArray) : whole ? shape->get : kOne;
      EXPECT_NE(ShapeBit(capability.ConType) & allowed, 0u) << "container " << capability.ConType;
      // Every container begins with its item type.
      TW_UINT16 type = 0;
      std::memcpy(&type, capability.hContainer, sizeof type);
      if (!itemType) itemType = type;
      EXPECT_EQ(type, itemType) << "item type";
      if (op.msg == MSG_GETCURRENT)
        current = capability;
      else
        std::free(capability.hContainer);
    }
    SCOPED_TRACE("MSG_SET of the current value");
    if (!current.hContainer) {
      // Nothing read to send back: a value of no meaning, which a capability without SET refuses all the same.
      current.ConType = TWON_ONEVALUE;
      current.hContainer = std::calloc(1, sizeof(TW_ONEVALUE));
      static_cast<TW_ONEVALUE*>(current.hContainer)->ItemType = itemType ? itemType : TWTY_UINT16;
      EXPECT_FALSE(operations & TWQC_SET) << "QUERYSUPPORT names SET but the current value cannot be read";
    }
    const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &current);
    if (operations & TWQC_SET) {
      EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) << "rc " << rc << ", condition " << Condition(call);
    } else {
      EXPECT_EQ(rc, TWRC_FAILURE) << "QUERYSUPPORT leaves it out";
      if (rc == TWRC_FAILURE) {
        EXPECT_EQ(Condition(call), TWCC_CAPBADOPERATION);
      }
    }
    std::free(current.hContainer);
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
