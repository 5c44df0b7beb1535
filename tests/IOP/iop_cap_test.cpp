// Slot rules of the capability value classes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iop_cap.h"
#include "iop_cap_list.h"

namespace {

// Short names for the results the slot rules give: FFFA when the supported flag is off, FFFB when
// the slot is empty or the operation does not exist, FFFC when a value breaks the range, FFE3 when
// the caller's buffer is too small.
constexpr uint32_t FFFA = IOP_ERR_CAP_DISABLED;
constexpr uint32_t FFFB = IOP_ERR_CAP_UNSUPPORTED;
constexpr uint32_t FFFC = IOP_ERR_OUT_OF_RANGE;
constexpr uint32_t FFE3 = IOP_ERR_BUFFER_TOO_SMALL;

// A zero in the device, final or set slot means that the slot is absent. Current and default both
// start at 7, whatever the final value is.
IopCapOneValue OneValue(uint32_t device, uint32_t finalValue, uint32_t setValue) {
  return IopCapOneValue(0x1000, 1, 6, 0, 0, device, finalValue, setValue, 7, 7);
}

// An IopRange is written maximum, minimum, step, so {400, 25, 1} runs from 25 to 400. Current and
// default start at 17.
IopCapRange Range(IopRange device, IopRange finalRange, IopRange setRange = {0, 0, 0}) {
  return IopCapRange(IOP_ICAP_BRIGHTNESS, 3, 6, 0, 0, device, finalRange, setRange, 17, 17);
}

// An empty list is passed with count 0, and its data pointer may then be null, so the constructor
// has to go by the count.
IopCapEnum Enum(std::vector<uint32_t> device, std::vector<uint32_t> finalItems,
                std::vector<uint32_t> setItems = {}, uint32_t current = 0, uint32_t def = 0) {
  return IopCapEnum(0x100B, 2, 6, 0, 0, device.data(), int32_t(device.size()), finalItems.data(),
                    int32_t(finalItems.size()), setItems.data(), int32_t(setItems.size()),
                    current, def);
}

}  // namespace

TEST(IopCapOneValue, SlotRules) {
  IopCapOneValue cap = OneValue(0, 1, 0);
  uint32_t v = 2;
  EXPECT_EQ(cap.SetDefault(&v), FFFC);   // differs from the final value
  EXPECT_EQ(cap.SetCurrent(&v), 0u);     // no check
  EXPECT_EQ(cap.current, 2u);
  v = 1;
  EXPECT_EQ(cap.SetDefault(&v), 0u);
  // Current returns from 2 to the default just set, 1, and not to the 7 it was built with.
  EXPECT_EQ(cap.ResetCurrent(), 0u);
  EXPECT_EQ(cap.current, 1u);
  uint32_t out = 0;
  int32_t count = 0;
  EXPECT_EQ(cap.GetDeviceRange(&out, &count), FFFB);  // software capability
  EXPECT_EQ(cap.GetFinalRange(&out, &count), 0u);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(cap.SetFinalRange(&v, 1), FFFB);
  EXPECT_EQ(cap.UnsupportedOp(&v), FFFB);
  v = 9;
  // SetRange writes the set slot and the final slot together, while SetFinalRange is refused for a
  // single value.
  EXPECT_EQ(cap.SetRange(&v, 1), 0u);
  EXPECT_EQ(cap.setValue, 9u);
  EXPECT_EQ(cap.finalValue, 9u);
}

TEST(IopCapOneValue, ResetRangeTable) {
  struct Case {
    uint32_t device, finalValue, setValue, expectedFinal;
  } cases[] = {
      {0, 5, 3, 3},   // back to the set value
      {4, 5, 0, 4},   // a device capability keeps its device value
      {4, 0, 3, 0},   // an absent final value stays absent
      {0, 5, 0, 5},   // nothing to fall back on
  };
  for (const Case& c : cases) {
    // Each case gets a new object, as the reset overwrites the final slot. Zero means absent:
    // device 4 replaces final 5, set 3 replaces it when there is no device value, and a final
    // value of 0 is not revived by either.
    IopCapOneValue cap = OneValue(c.device, c.finalValue, c.setValue);
    EXPECT_EQ(cap.ResetRange(), 0u);
    EXPECT_EQ(cap.finalValue, c.expectedFinal) << c.device << " " << c.finalValue << " " << c.setValue;
  }
}

TEST(IopCapOneValueReal, AbsentIsZeroPointZero) {
  IopCapOneValueReal cap(IOP_ICAP_PHYSICALWIDTH, 1, 7, 1, 0, 215.9, 215.9, 0.0, 215.9, 215.9);
  double out = 0;
  int32_t count = 0;
  EXPECT_EQ(cap.GetDeviceRange(&out, &count), 0u);
  EXPECT_DOUBLE_EQ(out, 215.9);
  // The set slot is 0.0, so the reset has only the device value 215.9 to return to.
  EXPECT_EQ(cap.ResetRange(), 0u);
  EXPECT_DOUBLE_EQ(cap.finalValue, 215.9);
  double other = 100.0;
  EXPECT_EQ(cap.SetDefault(&other), FFFC);
  IopCapOneValueReal absent(0x1131, 1, 7, 1, 0, 0.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(absent.GetFinalRange(&out, &count), FFFB);
}

TEST(IopCapRange, SetCurrentAndDefault) {
  IopCapRange cap = Range({33, 0, 1}, {33, 0, 1});
  struct Case {
    uint32_t value;
    uint32_t current, def;
  } cases[] = {{34, FFFC, FFFC}, {20, 0, 0}, {33, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    uint32_t v = c.value;
    EXPECT_EQ(cap.SetCurrent(&v), c.current) << c.value;
    EXPECT_EQ(cap.SetDefault(&v), c.def) << c.value;
  }
  // The values run 10, 15, 20 and so on to 100. 12 is within the bounds but off the step, which
  // only SetCurrent checks.
  IopCapRange stepped = Range({100, 10, 5}, {100, 10, 5});
  uint32_t off = 12;
  EXPECT_EQ(stepped.SetCurrent(&off), FFFC);
  EXPECT_EQ(stepped.SetDefault(&off), 0u);  // no step test for the default
  stepped.SetSupported(0);
  uint32_t on = 15;
  // 15 is a valid value, so this refusal comes from the supported flag alone.
  EXPECT_EQ(stepped.SetCurrent(&on), FFFA);
}

// A new range must lie inside the device range, have a step above zero and a maximum not below its
// minimum, and its span must be a multiple of the step: 300 - 50 = 250 divides by 2, 301 - 50 =
// 251 does not.
TEST(IopCapRange, SetFinalRangeTable) {
  struct Case {
    IopRange given;
    uint32_t result;
  } cases[] = {
      {{300, 50, 2}, 0},      {{300, 50, 0}, FFFC},  {{20, 50, 1}, FFFC},
      {{401, 50, 1}, FFFC},   {{300, 24, 1}, FFFC},  {{301, 50, 2}, FFFC},
      {{400, 25, 1}, 0},
  };
  for (const Case& c : cases) {
    IopCapRange cap = Range({400, 25, 1}, {400, 25, 1});
    // Kept to show that a refused range leaves the old one in force.
    IopRange before = cap.finalRange;
    EXPECT_EQ(cap.SetFinalRange(&c.given, 1), c.result)
        << c.given.maximum << " " << c.given.minimum << " " << c.given.step;
    if (c.result != 0) {
      EXPECT_EQ(cap.finalRange.maximum, before.maximum);
    }
  }
  IopCapRange stepOf3 = Range({99, 0, 3}, {99, 0, 3});
  // This range is consistent in itself, since 98 divides by 2, but a step of 2 is not a multiple
  // of the device step 3 and would reach values the device lacks.
  IopRange notMultiple{98, 0, 2};
  EXPECT_EQ(stepOf3.SetFinalRange(&notMultiple, 1), FFFC);
}

TEST(IopCapRange, SetFinalRangeMovesCurrentAndDefaultInside) {
  IopCapRange cap(IOP_ICAP_CONTRAST, 3, 6, 0, 0, {255, 0, 1}, {255, 0, 1}, {0, 0, 0}, 200, 10);
  IopRange narrowed{150, 20, 2};
  ASSERT_EQ(cap.SetFinalRange(&narrowed, 1), 0u);
  // Current 200 lies above the new maximum and drops to 150, while default 10 lies below the new
  // minimum and rises to 20.
  EXPECT_EQ(cap.current, 150u);
  EXPECT_EQ(cap.defaultValue, 20u);
  uint32_t v = 0;
  EXPECT_EQ(cap.GetCurrent(&v), 0u);
  EXPECT_EQ(cap.SetCurrent(&v), 0u);  // what it reads it can set again
}

TEST(IopCapRange, ReferenceAndReset) {
  IopCapRange software = Range({0, 0, 0}, {400, 25, 1}, {400, 25, 1});
  IopRange r{};
  EXPECT_EQ(software.GetDeviceRange(&r, nullptr), 0u);  // the set triplet stands in
  EXPECT_EQ(r.maximum, 400u);
  // With no triplet filled, the calls report the capability as unsupported and do not hand out
  // zeros as a range.
  IopCapRange none = Range({0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(none.ResetRange(), FFFB);
  EXPECT_EQ(none.GetDeviceRange(&r, nullptr), FFFB);
  EXPECT_EQ(none.GetCurrent(&r), FFFB);
  EXPECT_EQ(none.ResetCurrent(), FFFB);
  // The reset drops the narrowed {20, 2, 2} and takes the whole device triplet back, step
  // included.
  IopCapRange device = Range({33, 0, 1}, {20, 2, 2});
  EXPECT_EQ(device.ResetRange(), 0u);
  EXPECT_EQ(device.finalRange.maximum, 33u);
  EXPECT_EQ(device.finalRange.step, 1u);
}

TEST(IopCapEnum, SetFinalRangeKeepsOrderAndDropsRepeats) {
  IopCapEnum cap = Enum({0, 1, 5}, {0, 1, 5});
  // The caller's order is kept and the second 5 is dropped, leaving {5, 0}.
  uint32_t narrowed[] = {5, 0, 5};
  ASSERT_EQ(cap.SetFinalRange(narrowed, 3), 0u);
  EXPECT_EQ(cap.finalItems, (std::vector<uint32_t>{5, 0}));
  uint32_t foreign[] = {2};
  EXPECT_EQ(cap.SetFinalRange(foreign, 1), FFFC);
  EXPECT_EQ(cap.finalItems, (std::vector<uint32_t>{5, 0}));
  EXPECT_EQ(cap.SetFinalRange(narrowed, 0), FFFC);  // never narrowed to nothing
  EXPECT_EQ(cap.finalItems.size(), 2u);
}

TEST(IopCapEnum, SetFinalRangeMovesCurrentAndDefaultInside) {
  IopCapEnum cap = Enum({200, 300, 400}, {200, 300, 400}, {}, 400, 400);
  uint32_t narrowed[] = {300, 200};
  ASSERT_EQ(cap.SetFinalRange(narrowed, 2), 0u);
  // 400 is no longer in the list, so default and current both move to 300, the first and also the
  // largest item left.
  EXPECT_EQ(cap.defaultValue, 300u);
  EXPECT_EQ(cap.current, 300u);
  uint32_t keep[] = {200, 300};
  // 200 is still in the new list, so it must stay although it is not the default.
  cap.current = 200;
  ASSERT_EQ(cap.SetFinalRange(keep, 2), 0u);
  EXPECT_EQ(cap.current, 200u);
}

TEST(IopCapEnum, RangeCopiesAndCounts) {
  IopCapEnum cap = Enum({0, 1, 5}, {0, 1, 5});
  uint32_t out[3] = {};
  // The refused call raises count from 2 to 3, and the next call succeeds by passing that count
  // back unchanged.
  int32_t count = 2;
  EXPECT_EQ(cap.GetFinalRange(out, &count), FFE3);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(cap.GetFinalRange(out, &count), 0u);
  EXPECT_EQ(out[2], 5u);
  count = 1;
  EXPECT_EQ(cap.GetDeviceRange(out, &count), FFE3);
  EXPECT_EQ(count, 3);

  IopCapEnum software = Enum({}, {0, 1}, {0, 1});
  count = 4;
  EXPECT_EQ(software.GetDeviceRange(out, &count), 0u);  // the set items stand in
  EXPECT_EQ(count, 2);
  IopCapEnum empty = Enum({}, {});
  count = 4;
  EXPECT_EQ(empty.GetDeviceRange(out, &count), FFFB);
  EXPECT_EQ(empty.GetFinalRange(out, &count), FFFB);
  EXPECT_EQ(empty.ResetRange(), FFFB);
}

TEST(IopCapEnum, SetCurrentChecksInOrder) {
  IopCapEnum cap = Enum({0, 1}, {0, 1});
  uint32_t v = 2;
  EXPECT_EQ(cap.SetCurrent(&v), FFFC);
  EXPECT_EQ(cap.SetDefault(&v), FFFC);
  cap.SetSupported(0);
  // 1 is in the list, so only the supported flag can cause the refusal that follows.
  v = 1;
  EXPECT_EQ(cap.SetCurrent(&v), FFFA);
  IopCapEnum empty = Enum({}, {});
  empty.SetSupported(0);
  EXPECT_EQ(empty.SetCurrent(&v), FFFB);  // an empty list answers before the supported flag
}

TEST(IopCapEnum, SetRangeReplacesSetAndFinalItems) {
  IopCapEnum cap = Enum({0, 1, 2}, {0, 1});
  uint32_t items[] = {0};
  EXPECT_EQ(cap.SetRange(items, 1), 0u);
  EXPECT_EQ(cap.setItems, (std::vector<uint32_t>{0}));
  EXPECT_EQ(cap.finalItems, (std::vector<uint32_t>{0}));
  // The reset goes back to the set items {0}, not to the device's {0, 1, 2}.
  EXPECT_EQ(cap.ResetRange(), 0u);
  EXPECT_EQ(cap.finalItems, (std::vector<uint32_t>{0}));  // the set items are the reference
  uint32_t v = 1;
  EXPECT_EQ(cap.SetCurrent(&v), FFFC);
}

TEST(IopCapFrame, SlotRules) {
  // Frames are left, top, right, bottom, and the same frame fills the device, final, current and
  // default slots.
  IopFrame device{0, 0, 216, 279};
  IopCapFrame cap(IOP_ICAP_FRAMES, 4, 7, 1, 0, device, device, device, device);
  IopFrame inside{10, 10, 100, 100};
  IopFrame outside{10, 10, 300, 100};
  EXPECT_EQ(cap.SetCurrent(&outside), 0u);  // no range check
  EXPECT_EQ(cap.SetDefault(&outside), FFFC);
  EXPECT_EQ(cap.SetFinalRange(&outside, 1), FFFC);
  EXPECT_EQ(cap.SetFinalRange(&inside, 1), 0u);
  // Current still held the outside frame with its right edge at 300, and narrowing the final frame
  // pulled it in to 100.
  EXPECT_EQ(cap.current.right, 100.0);  // moved inside the new final frame
  EXPECT_EQ(cap.defaultFrame.bottom, 100.0);
  EXPECT_EQ(cap.SetRange(&device, 1), IOP_ERR_NOT_IMPLEMENTED);
  // SetRange answers with an error code, yet the final right edge has gone from 100 back to the
  // 216 of the frame it was given.
  EXPECT_EQ(cap.finalFrame.right, 216.0);
  EXPECT_EQ(cap.ResetRange(), 0u);
  IopFrame zero{};
  EXPECT_EQ(cap.SetFinalRange(&zero, 1), FFFC);
  cap.SetSupported(0);
  EXPECT_EQ(cap.SetCurrent(&inside), FFFA);

  // A frame of four zeros marks an empty slot, so reads and resets answer as unsupported.
  IopCapFrame absent(0x1114, 4, 7, 1, 0, zero, zero, zero, zero);
  IopFrame out{};
  EXPECT_EQ(absent.GetCurrent(&out), FFFB);
  EXPECT_EQ(absent.GetDeviceRange(&out, nullptr), FFFB);
  EXPECT_EQ(absent.ResetCurrent(), FFFB);
}

namespace {

std::vector<IopPaperSize> Papers(std::initializer_list<uint32_t> ids) {
  std::vector<IopPaperSize> out;
  for (uint32_t id : ids) out.emplace_back(id);
  return out;
}

// Walks finalList in its own order, which the paper tests compare because the list runs opposite
// to the rows it was filled from.
std::vector<uint32_t> FinalIds(IopCapPaper& cap) {
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < cap.finalList->GetCount(); ++i) ids.push_back(cap.finalList->ItemAt(i)->id);
  return ids;
}

}  // namespace

TEST(IopCapPaper, ConstructionReversesRowsAndFindsLargest) {
  auto rows = Papers({1, 3, 5});
  IopCapPaper cap(IOP_CAP_PAPER, 5, 8, 1, 0, rows.data(), 3, rows[0], rows[0]);
  EXPECT_EQ(FinalIds(cap), (std::vector<uint32_t>{5, 3, 1}));
  // Width decides which paper is largest: LETTER wins with 215.9 although A4 is higher at 297.
  EXPECT_DOUBLE_EQ(cap.largest.width, 215.9);   // LETTER is wider than A4
  EXPECT_DOUBLE_EQ(cap.largest.height, 279.4);
  EXPECT_EQ(cap.supported, 1);
}

TEST(IopCapPaper, SetCurrentNamesUnknownPapersCustom) {
  auto rows = Papers({1, 3});
  IopCapPaper cap(IOP_CAP_PAPER, 5, 8, 1, 0, rows.data(), 2, rows[0], rows[0]);
  // Paper 4 is not among the rows {1, 3}. It is accepted with its own size, 355.6 high, but loses
  // its name.
  IopPaperSize legal(4);
  EXPECT_EQ(cap.SetCurrent(&legal), 0u);
  EXPECT_STREQ(cap.current.name, "Custom");
  EXPECT_DOUBLE_EQ(cap.current.height, 355.6);
  IopPaperSize letter(3);
  EXPECT_EQ(cap.SetDefault(&letter), 0u);
  EXPECT_STREQ(cap.defaultPaper.name, "LETTER");
}

TEST(IopCapPaper, FinalRangeCountRules) {
  auto rows = Papers({1, 2, 3});
  IopCapPaper cap(IOP_CAP_PAPER, 5, 8, 1, 0, rows.data(), 3, rows[0], rows[0]);
  std::vector<IopPaperSize> out(3);
  int32_t count = 2;
  EXPECT_EQ(cap.GetFinalRange(out.data(), &count), FFE3);
  EXPECT_EQ(count, 2);  // unlike the enumeration, the count stays
  count = 2;
  EXPECT_EQ(cap.GetDeviceRange(out.data(), &count), FFE3);
  EXPECT_EQ(count, 3);
  count = 3;
  EXPECT_EQ(cap.GetFinalRange(out.data(), &count), 0u);
  // The rows end with paper 3, and the reversed list therefore starts with it.
  EXPECT_EQ(out[0].id, 3u);
  EXPECT_EQ(cap.SetRange(out.data(), 3), IOP_ERR_NOT_IMPLEMENTED);
}

TEST(IopCapPaper, SetFinalRangeChecksEverythingFirst) {
  // A paper built without an id has id 0, as the list below shows. At 216.4 by 300 it sets the
  // limits for the others.
  IopPaperSize platen;
  platen.width = 216.4;
  platen.height = 300.0;
  std::vector<IopPaperSize> rows{platen, IopPaperSize(1), IopPaperSize(3)};
  IopCapPaper cap(IOP_CAP_PAPER, 5, 8, 1, 0, rows.data(), 3, rows[2], rows[2]);
  // A4 comes first and would fit, so adding papers while checking them would leave the list half
  // changed when LEGAL, 355.6 high, fails.
  auto tooBig = Papers({1, 4});  // LEGAL is higher than the platen
  EXPECT_EQ(cap.SetFinalRange(tooBig.data(), 2), FFFC);
  EXPECT_EQ(FinalIds(cap), (std::vector<uint32_t>{3, 1, 0}));  // nothing changed
  EXPECT_EQ(cap.SetFinalRange(tooBig.data(), 0), FFFC);
  EXPECT_EQ(cap.finalList->GetCount(), 3);

  auto smaller = Papers({1, 2});
  ASSERT_EQ(cap.SetFinalRange(smaller.data(), 2), 0u);
  EXPECT_EQ(FinalIds(cap), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(cap.defaultPaper.id, 1u);  // LETTER is wider than A4, the biggest left
  EXPECT_EQ(cap.current.id, 1u);
  EXPECT_EQ(cap.ResetRange(), 0u);
  // The platen is back, but the order is opposite to the 3, 1, 0 seen after construction, so look
  // papers up by id and not by position.
  EXPECT_EQ(FinalIds(cap), (std::vector<uint32_t>{0, 1, 3}));
}

TEST(IopCapLut, SlotRules) {
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
  IopCapLut cap(IOP_CAP_MASTERCURVE, 6, 2, 0, 0, ramp, 1);
  uint8_t inverted[256];
  for (int i = 0; i < 256; ++i) inverted[i] = uint8_t(255 - i);
  EXPECT_EQ(cap.SetCurrent(inverted), 0u);
  EXPECT_EQ(cap.current[0], 255);
  EXPECT_EQ(cap.ResetCurrent(), 0u);
  EXPECT_EQ(cap.current[0], 0);
  // Only the first two bytes are replaced, by 255 and 254. Entry 2 keeps its 2 from the ramp.
  EXPECT_EQ(cap.SetRange(inverted, 2), 0u);
  EXPECT_EQ(cap.current[1], 254);
  EXPECT_EQ(cap.current[2], 2);
  // The source holds just 256 bytes, so without the limit the copy would run past both tables.
  EXPECT_EQ(cap.SetRange(inverted, 1000), 0u);  // at most 256 bytes
  EXPECT_EQ(cap.current[255], 0);
  int32_t count = 0;
  // A table has no range to read, narrow or reset, so all four calls are refused.
  for (uint32_t r : {cap.ResetRange(), cap.GetDeviceRange(inverted, &count),
                     cap.GetFinalRange(inverted, &count), cap.SetFinalRange(inverted, 256)})
    EXPECT_EQ(r, FFFB);
  IopCapLut identity;
  EXPECT_EQ(identity.defaultTable[200], 200);
}

TEST(IopCapSize, ItemTypes) {
  // The index is the item type and the value its size in bytes; type 8, which the paper capability
  // uses, takes 277.
  int expected[] = {0, 1, 1, 2, 2, 4, 4, 8, 277};
  for (int t = 0; t < 9; ++t) EXPECT_EQ(IopCapSize(t), expected[t]) << t;
  // Type 9 is past the last known type and gives 0, just as type 0 does, so 0 has to be read as no
  // size.
  EXPECT_EQ(IopCapSize(9), 0);
}
