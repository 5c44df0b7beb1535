// The capability value classes: one object per capability, holding the
// device range, the negotiated (final) range, the range as last set by the
// manager, and the current and default values. Every value argument is passed
// by pointer to the value shape of the class; counts are in/out where a
// range is copied out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "iop_capabilities.h"
#include "iop_errors.h"
#include "iop_paper_size.h"

// Only declared here, because iop_cap_list.h includes this header and including it back would form
// a cycle.
class IopPaperList;

// The untyped value pointers are cast without any check, so the caller must know the shape of the
// object it holds. The container alone does not settle it: a one-value capability holds a uint32_t
// or a double, and itemType tells them apart. Results are IOP_OK or an IOP_ERR code.
class IopCap {
public:
  IopCap(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags)
      : id(id), container(container), itemType(itemType), units(units), flags(flags) {}
  // Virtual because the model deletes the derived objects through IopCap pointers.
  virtual ~IopCap() = default;

  virtual uint32_t ResetCurrent() = 0;
  virtual uint32_t ResetRange() = 0;
  // Only stores the flag; values and ranges stay as they are. While it is 0, SetCurrent of the
  // enumeration and frame classes answers IOP_ERR_CAP_DISABLED, yet their getters still work.
  virtual uint32_t SetSupported(int flag) {
    supported = flag;
    return IOP_OK;
  }
  virtual uint32_t GetCurrent(void* value) = 0;
  virtual uint32_t GetDefault(void* value) = 0;
  // For an enumeration, count brings in the room in items and takes out the number needed, also
  // when the room was too small. A frame is a single value, so its class ignores count.
  virtual uint32_t GetDeviceRange(void* values, int32_t* count) = 0;
  virtual uint32_t GetFinalRange(void* values, int32_t* count) = 0;
  virtual uint32_t SetCurrent(const void* value) = 0;
  // Narrows what may be chosen. Enumerations check the given values against their reference items
  // and frames against the device frame, and both then move current and default to fit.
  virtual uint32_t SetFinalRange(const void* values, int32_t count) = 0;
  virtual uint32_t SetRange(const void* values, int32_t count) = 0;
  virtual uint32_t SetDefault(const void* value) = 0;

  uint32_t id;
  uint8_t container;
  uint8_t itemType;
  uint8_t units;
  uint8_t flags;
  // Starts as 1. An enumeration that runs out of memory while copying its items sets it to 0.
  int32_t supported = 1;
  int32_t changed = 0;
};

// One value, 32-bit unsigned or double; 0 means absent.
template <typename V>
class IopCapOneValueT : public IopCap {
public:
  // The model passes 0 as setValue for a capability read from the driver, and 0 as deviceValue for
  // one that comes from the software table.
  IopCapOneValueT(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
                  V deviceValue, V finalValue, V setValue, V current, V defaultValue)
      : IopCap(id, container, itemType, units, flags),
        deviceValue(deviceValue),
        finalValue(finalValue),
        setValue(setValue),
        current(current),
        defaultValue(defaultValue) {}

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;
  virtual uint32_t UnsupportedOp(const void* value);

  V deviceValue;
  V finalValue;
  V setValue;
  V current;
  V defaultValue;
};

using IopCapOneValue = IopCapOneValueT<uint32_t>;
using IopCapOneValueReal = IopCapOneValueT<double>;

// Enumeration (and identifier array): values, not positions. The reference
// items are the set items when present, else the device items.
class IopCapEnum : public IopCap {
public:
  // The items are copied, so the caller's arrays may go away afterwards. A null pointer or a count
  // of 0 gives an empty list.
  IopCapEnum(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
             const uint32_t* deviceItems, int32_t deviceCount, const uint32_t* finalItems,
             int32_t finalCount, const uint32_t* setItems, int32_t setCount, uint32_t current,
             uint32_t defaultValue);

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;

  // With device items 0, 1, 2 and no set items the result is 0, 1, 2; once 0, 1 are set, it is 0,
  // 1. The reference points at a member, so it follows later changes of that list.
  const std::vector<uint32_t>& ReferenceItems() const {
    return setItems.empty() ? deviceItems : setItems;
  }
  static bool Contains(const std::vector<uint32_t>& items, uint32_t value);

  // Empty for a capability that exists only in the software table.
  std::vector<uint32_t> deviceItems;
  // The values that can be chosen now. When this is empty the capability counts as unsupported,
  // and the getters and SetCurrent refuse.
  std::vector<uint32_t> finalItems;
  // Filled by SetRange or from the software table. Emptying it makes the device items the
  // reference again.
  std::vector<uint32_t> setItems;
  uint32_t current;
  uint32_t defaultValue;
};

// Range: a triplet (maximum, minimum, step); step 0 means absent. The
// reference is the set triplet when present, else the device triplet.
class IopCapRange : public IopCap {
public:
  // IopRange starts with the maximum, so a range from 25 to 400 in steps of 1 is written as 400,
  // 25, 1.
  IopCapRange(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
              IopRange deviceRange, IopRange finalRange, IopRange setRange, uint32_t current,
              uint32_t defaultValue)
      : IopCap(id, container, itemType, units, flags),
        deviceRange(deviceRange),
        finalRange(finalRange),
        setRange(setRange),
        current(current),
        defaultValue(defaultValue) {}

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;

  // The step alone decides. A driver range is built with a set triplet of 0, 0, 0 and so refers to
  // the device triplet, while a software range with step 1 refers to its set triplet.
  const IopRange& Reference() const { return setRange.step != 0 ? setRange : deviceRange; }

  IopRange deviceRange;
  IopRange finalRange;
  IopRange setRange;
  uint32_t current;
  uint32_t defaultValue;
};

using IopFrame = S_IopRect<double>;

// Frame in millimetres; a frame of four zeros is absent.
class IopCapFrame : public IopCap {
public:
  // There is no separate set frame: the device frame is what SetFinalRange checks against and what
  // ResetRange restores.
  IopCapFrame(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
              IopFrame deviceFrame, IopFrame finalFrame, IopFrame current, IopFrame defaultFrame)
      : IopCap(id, container, itemType, units, flags),
        deviceFrame(deviceFrame),
        finalFrame(finalFrame),
        current(current),
        defaultFrame(defaultFrame) {}

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;

  // Compares exactly with 0, so a frame with one edge other than 0 is present.
  static bool IsAbsent(const IopFrame& f);
  // Touching edges count as inside, so a frame lies inside itself.
  static bool Inside(const IopFrame& f, const IopFrame& outer);

  // Holds edges, not sizes: right and bottom are positions. Code that starts from a width must add
  // it to left first.
  IopFrame deviceFrame;
  IopFrame finalFrame;
  IopFrame current;
  IopFrame defaultFrame;
};

// Paper record: values are IopPaperSize objects; ranges are arrays of them.
class IopCapPaper : public IopCap {
public:
  IopCapPaper();
  IopCapPaper(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
              const IopPaperSize* rows, int32_t count, const IopPaperSize& current,
              const IopPaperSize& defaultPaper);
  // Defined out of line, because destroying the unique_ptr members needs the full IopPaperList
  // type, which is only declared in this header.
  ~IopCapPaper() override;

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;

  // Owned by this object, and the list in turn owns its paper copies.
  std::unique_ptr<IopPaperList> deviceList;
  std::unique_ptr<IopPaperList> finalList;
  IopPaperSize current;
  IopPaperSize defaultPaper;
  IopPaperSize largest;  // only width and height are used

private:
  void StorePaper(IopPaperSize& target, const IopPaperSize& given);
};

// 256-entry look-up table.
class IopCapLut : public IopCap {
public:
  IopCapLut();
  // Reads 256 bytes from initial, so a shorter table must not be passed.
  IopCapLut(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units, uint8_t flags,
            const uint8_t* initial, int supported);

  uint32_t ResetCurrent() override;
  uint32_t ResetRange() override;
  uint32_t GetCurrent(void* value) override;
  uint32_t GetDefault(void* value) override;
  uint32_t GetDeviceRange(void* values, int32_t* count) override;
  uint32_t GetFinalRange(void* values, int32_t* count) override;
  uint32_t SetCurrent(const void* value) override;
  uint32_t SetFinalRange(const void* values, int32_t count) override;
  uint32_t SetRange(const void* values, int32_t count) override;
  uint32_t SetDefault(const void* value) override;

  // One byte for each index from 0 to 255. GetCurrent, GetDefault, SetCurrent and SetDefault copy
  // all 256 bytes, so the caller's buffer must be that large.
  uint8_t current[256];
  uint8_t defaultTable[256];
};

// Byte size of one item of an item type.
int IopCapSize(int itemType);
