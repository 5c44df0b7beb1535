// Capability negotiation: TWAIN containers to and from the manager's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "iop_capabilities.h"
#include "iop_errors.h"
#include "tpm_file.h"
#include "tpm_handles.h"
#include "tpm_source.h"

namespace {

struct AppType {
  uint16_t cap;
  uint16_t itemType;
};

// The application's item type of each standard capability.
constexpr AppType kAppTypes[] = {
    {CAP_XFERCOUNT, TWTY_INT16},          {ICAP_COMPRESSION, TWTY_UINT16},
    {ICAP_PIXELTYPE, TWTY_UINT16},        {ICAP_UNITS, TWTY_UINT16},
    {ICAP_XFERMECH, TWTY_UINT16},         {CAP_FEEDERENABLED, TWTY_BOOL},
    {CAP_FEEDERLOADED, TWTY_BOOL},        {CAP_SUPPORTEDCAPS, TWTY_UINT16},
    {CAP_AUTOFEED, TWTY_BOOL},            {CAP_INDICATORS, TWTY_BOOL},
    {CAP_UICONTROLLABLE, TWTY_BOOL},      {CAP_DEVICEONLINE, TWTY_BOOL},
    {CAP_DUPLEX, TWTY_UINT16},            {CAP_DUPLEXENABLED, TWTY_BOOL},
    {CAP_ENABLEDSUIONLY, TWTY_BOOL},      {CAP_CUSTOMDSDATA, TWTY_BOOL},
    {CAP_JOBCONTROL, TWTY_UINT16},        {ICAP_AUTOBRIGHT, TWTY_BOOL},
    {ICAP_BRIGHTNESS, TWTY_FIX32},        {ICAP_CONTRAST, TWTY_FIX32},
    {ICAP_GAMMA, TWTY_FIX32},             {ICAP_HIGHLIGHT, TWTY_FIX32},
    {ICAP_IMAGEFILEFORMAT, TWTY_UINT16},  {ICAP_ORIENTATION, TWTY_UINT16},
    {ICAP_PHYSICALWIDTH, TWTY_FIX32},     {ICAP_PHYSICALHEIGHT, TWTY_FIX32},
    {ICAP_SHADOW, TWTY_FIX32},            {ICAP_FRAMES, TWTY_FRAME},
    {ICAP_XNATIVERESOLUTION, TWTY_FIX32}, {ICAP_YNATIVERESOLUTION, TWTY_FIX32},
    {ICAP_XRESOLUTION, TWTY_FIX32},       {ICAP_YRESOLUTION, TWTY_FIX32},
    {ICAP_MAXFRAMES, TWTY_UINT16},        {ICAP_BITORDER, TWTY_UINT16},
    {ICAP_CCITTKFACTOR, TWTY_UINT16},     {ICAP_PIXELFLAVOR, TWTY_UINT16},
    {ICAP_PLANARCHUNKY, TWTY_UINT16},     {ICAP_ROTATION, TWTY_FIX32},
    {ICAP_SUPPORTEDSIZES, TWTY_UINT16},   {ICAP_THRESHOLD, TWTY_FIX32},
    {ICAP_XSCALING, TWTY_FIX32},          {ICAP_YSCALING, TWTY_FIX32},
    {ICAP_BITDEPTH, TWTY_UINT16},         {ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL},
    {ICAP_MINIMUMHEIGHT, TWTY_FIX32},     {ICAP_MINIMUMWIDTH, TWTY_FIX32},
};

// Capabilities this source answers itself: what it always supports.
constexpr uint16_t kAlwaysTrue[] = {CAP_CUSTOMDSDATA, CAP_ENABLEDSUIONLY, CAP_UICONTROLLABLE};

// What the scanner is and what it reports: the manager keeps whatever it is
// given, but the scanner goes on as it is, so the application may only read them.
constexpr uint32_t kReadOnly[] = {
    CAP_DEVICEONLINE,       CAP_FEEDERLOADED,       CAP_DUPLEX,           ICAP_MAXFRAMES,
    ICAP_PHYSICALWIDTH,     ICAP_PHYSICALHEIGHT,    ICAP_MINIMUMWIDTH,    ICAP_MINIMUMHEIGHT,
    ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, IOP_CAP_DEVICEVALUE6E, IOP_CAP_DEVICEVALUE6F,
};

// Capability refuses MSG_SET and MSG_RESET for these ids and leaves both out of its
// MSG_QUERYSUPPORT answer, so what is announced and what is accepted agree.
bool ReadOnly(uint32_t id) { return std::find(std::begin(kReadOnly), std::end(kReadOnly), id) != std::end(kReadOnly); }

// Capabilities TWAIN answers with one value only, whatever list of choices
// the manager keeps for its own window.
constexpr uint32_t kOneValueOnly[] = {CAP_DEVICEONLINE, CAP_FEEDERLOADED, CAP_DUPLEX};

bool OneValueOnly(uint32_t id) {
  return std::find(std::begin(kOneValueOnly), std::end(kOneValueOnly), id) != std::end(kOneValueOnly);
}

constexpr TW_UINT16 kAllOperations = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
constexpr TW_UINT16 kReadOperations = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;
constexpr double kMmPerInch = 25.4;

// Bytes one item takes in a container's list, and so the step from one item to the next. 0 stands
// for a type this code does not read, and CapSet refuses a container on it. A frame is four
// TW_FIX32, hence 16.
size_t ItemSize(TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    default: return 0;
  }
}

TW_FIX32 ToFix32(double value) {
  const int32_t n = static_cast<int32_t>(std::floor(value * 65536.0 + 0.5));
  return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

double FromFix32(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

// Writes one item of the application's type.
void PutItem(uint8_t* at, TW_UINT16 type, double value) {
  // Integer types round to the nearest, 299.7 becoming 300, and memcpy is used because list items
  // need not be aligned. A type without a case, such as TWTY_FRAME, leaves the bytes as they are.
  switch (type) {
    case TWTY_INT8: { int8_t v = static_cast<int8_t>(std::lround(value)); std::memcpy(at, &v, 1); break; }
    case TWTY_UINT8: { uint8_t v = static_cast<uint8_t>(std::llround(value)); std::memcpy(at, &v, 1); break; }
    case TWTY_INT16: { int16_t v = static_cast<int16_t>(std::lround(value)); std::memcpy(at, &v, 2); break; }
    case TWTY_UINT16:
    case TWTY_BOOL: { uint16_t v = static_cast<uint16_t>(std::llround(value)); std::memcpy(at, &v, 2); break; }
    case TWTY_INT32: { int32_t v = static_cast<int32_t>(std::llround(value)); std::memcpy(at, &v, 4); break; }
    case TWTY_UINT32: { uint32_t v = static_cast<uint32_t>(std::llround(value)); std::memcpy(at, &v, 4); break; }
    case TWTY_FIX32: { TW_FIX32 v = ToFix32(value); std::memcpy(at, &v, 4); break; }
    default: break;
  }
}

// Reads one item of the application's type; false for types without a number.
bool GetItem(const uint8_t* at, TW_UINT16 type, double* value) {
  // A double holds the values of these types exactly, so nothing is lost before the unit
  // conversion. CapSet relies on the false for TWTY_FRAME to reject frames inside lists.
  switch (type) {
    case TWTY_INT8: { int8_t v; std::memcpy(&v, at, 1); *value = v; return true; }
    case TWTY_UINT8: { uint8_t v; std::memcpy(&v, at, 1); *value = v; return true; }
    case TWTY_INT16: { int16_t v; std::memcpy(&v, at, 2); *value = v; return true; }
    case TWTY_UINT16:
    case TWTY_BOOL: { uint16_t v; std::memcpy(&v, at, 2); *value = v; return true; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, at, 4); *value = v; return true; }
    case TWTY_UINT32: { uint32_t v; std::memcpy(&v, at, 4); *value = v; return true; }
    case TWTY_FIX32: { TW_FIX32 v; std::memcpy(&v, at, 4); *value = FromFix32(v); return true; }
    default: return false;
  }
}

// More items than any capability of this source has: a count beyond it is
// not a container this source reads.
constexpr TW_UINT32 kMostItems = 4096;

// A container the application frees (tpm_handles.h).
template <typename Fill>
TW_HANDLE MakeContainer(size_t bytes, Fill fill) {
  // fill runs only on a locked block and must stay within bytes. Null comes back when the block
  // cannot be locked, and the callers turn it into TWCC_LOWMEMORY.
  TW_HANDLE block = TpmAlloc(bytes);
  auto* p = static_cast<uint8_t*>(TpmLock(block));
  if (!p) {
    TpmFree(block);
    return nullptr;
  }
  fill(p);
  TpmUnlock(block);
  return block;
}

// The manager keeps 32-bit values; signed application types keep their sign.
uint32_t ManagerWord(double value) {
  // Negative values go through int32_t, since converting a negative double straight to an unsigned
  // type is undefined. -1 becomes 0xFFFFFFFF, which WordValue turns back into -1 for a signed
  // integer type. Fractions are rounded, so 215.9 becomes 216.
  return value < 0 ? static_cast<uint32_t>(static_cast<int32_t>(std::lround(value)))
                   : static_cast<uint32_t>(std::llround(value));
}

double WordValue(uint32_t word, TW_UINT16 appType) {
  if (appType == TWTY_INT16 || appType == TWTY_INT32 || appType == TWTY_INT8) return static_cast<int32_t>(word);
  return word;
}

// Tells ToApp and FromApp which resolution converts a length to pixels, the vertical or the
// horizontal one. Frames do not ask here; their four edges pass the flag themselves.
bool Vertical(uint32_t id) {
  return id == ICAP_PHYSICALHEIGHT || id == ICAP_YRESOLUTION || id == ICAP_MINIMUMHEIGHT ||
         id == ICAP_YNATIVERESOLUTION;
}

}  // namespace

// The order decides: the table wins over the manager's own type, then doubles become TWTY_FIX32,
// and of the rest custom capabilities get 32 bits and standard ones 16.
TW_UINT16 TpmSource::AppItemType(const S_IopSupportedCaps& entry) {
  for (const AppType& t : kAppTypes)
    if (t.cap == entry.id) return t.itemType;
  if (entry.itemType == IOP_ITEM_DOUBLE) return TWTY_FIX32;
  return entry.id >= CAP_CUSTOMBASE ? TWTY_UINT32 : TWTY_UINT16;
}

// The manager's call is not told how much room there is, so the buffer has space for 64 words
// although only the first is used. A nonzero result gives the fallback and is not reported as an
// error.
uint32_t TpmSource::CurrentU32(uint32_t id, uint32_t fallback) {
  uint32_t value[64] = {};
  return manager_->GetCurrentCapabilitySetting(id, value) == 0 ? value[0] : fallback;
}

// Millimetres and dots per inch of the manager in the application's units.
double TpmSource::ToApp(const S_IopSupportedCaps& entry, double value, bool vertical) {
  // The manager counts scaling in percent, the application in factors: 150 becomes 1.5. These two
  // return before the units are looked at.
  if (entry.id == ICAP_XSCALING || entry.id == ICAP_YSCALING) return value / 100.0;
  if (entry.units != IOP_UNIT_MM && entry.units != IOP_UNIT_DPI) return value;
  const uint32_t units = CurrentU32(ICAP_UNITS, TWUN_INCHES);
  // 300 dots per inch become 300 / 2.54, about 118.11, per centimetre. With pixels as the unit,
  // resolutions stay per inch.
  if (entry.units == IOP_UNIT_DPI) return units == TWUN_CENTIMETERS ? value / 2.54 : value;
  // A width of 215.9 mm becomes 21.59 in centimetres, 8.5 in inches and, at 300 dpi, 2550 in
  // pixels. Pixel lengths therefore follow the current resolution: the same setting reads
  // differently after it changes. Units other than these two count as inches.
  switch (units) {
    case TWUN_CENTIMETERS: return value / 10.0;
    case TWUN_PIXELS: return value / kMmPerInch * CurrentU32(vertical ? ICAP_YRESOLUTION : ICAP_XRESOLUTION, 100);
    default: return value / kMmPerInch;
  }
}

// The inverse of ToApp, and it has to stay so: a value the application reads and sets again must
// mean the same setting. A unit added to one belongs in the other.
double TpmSource::FromApp(const S_IopSupportedCaps& entry, double value, bool vertical) {
  if (entry.id == ICAP_XSCALING || entry.id == ICAP_YSCALING) return value * 100.0;
  if (entry.units != IOP_UNIT_MM && entry.units != IOP_UNIT_DPI) return value;
  const uint32_t units = CurrentU32(ICAP_UNITS, TWUN_INCHES);
  if (entry.units == IOP_UNIT_DPI) return units == TWUN_CENTIMETERS ? value * 2.54 : value;
  switch (units) {
    case TWUN_CENTIMETERS: return value * 10.0;
    case TWUN_PIXELS: {
      const uint32_t dpi = CurrentU32(vertical ? ICAP_YRESOLUTION : ICAP_XRESOLUTION, 100);
      // A resolution of 0 is replaced by 100 because it is a divisor here. At 300 dpi, 2550 pixels
      // give 2550 * 25.4 / 300 = 215.9 mm.
      return value * kMmPerInch / (dpi ? dpi : 100);
    }
    default: return value * kMmPerInch;
  }
}

bool TpmSource::FindCap(uint32_t id, S_IopSupportedCaps* entry) {
  int32_t count = 0;
  manager_->GetSupportedCapabilities(nullptr, &count);
  if (count <= 0) return false;
  std::vector<S_IopSupportedCaps> list(static_cast<size_t>(count));
  if (manager_->GetSupportedCapabilities(list.data(), &count) != 0) return false;
  // The second call may change count, so the loop also stops at the list's own end. entry is
  // written only on a match.
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(list.size()); ++i)
    if (list[i].id == id) {
      *entry = list[i];
      return true;
    }
  return false;
}

// Sorts the request by capability before asking the manager. The ids answered here come first, so
// an entry the manager may keep for one of them is not consulted; the rest must be in the
// manager's list. The message and state checks come before that and hold for every capability.
TW_UINT16 TpmSource::Capability(TW_UINT16 msg, pTW_CAPABILITY cap) {
  const bool negotiate = msg == MSG_SET || msg == MSG_RESET;
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_QUERYSUPPORT && !negotiate)
    return Fail(TWCC_CAPBADOPERATION);
  // Values are negotiated before the source is enabled; read at any time.
  if (negotiate && state_ != 4) return Fail(TWCC_SEQERROR);
  if (cap->Cap == CAP_SUPPORTEDCAPS) return SupportedCaps(msg, cap);
  if (cap->Cap == ICAP_IMAGEFILEFORMAT) return FileFormat(msg, cap);

  // MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT all answer 1, while MSG_QUERYSUPPORT answers with
  // the allowed operations. There is nothing to choose, so set and reset are refused.
  for (uint16_t id : kAlwaysTrue) {
    if (cap->Cap != id) continue;
    if (msg == MSG_SET || msg == MSG_RESET) return Fail(TWCC_CAPBADOPERATION);
    const bool query = msg == MSG_QUERYSUPPORT;
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = MakeContainer(sizeof(TW_ONEVALUE), [&](uint8_t* p) {
      auto* one = reinterpret_cast<TW_ONEVALUE*>(p);
      one->ItemType = query ? TWTY_INT32 : TWTY_BOOL;
      one->Item = query ? kReadOperations : 1;
    });
    return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
  }

  S_IopSupportedCaps entry{};
  if (!FindCap(cap->Cap, &entry)) return Fail(TWCC_CAPUNSUPPORTED);
  // The paper record has no TWAIN container; ICAP_SUPPORTEDSIZES carries the size.
  if (entry.container == IOP_CONTAINER_PAPER) return Fail(TWCC_CAPUNSUPPORTED);
  const bool readOnly = ReadOnly(entry.id);
  // The answer is a bit mask of TWQC_ flags, not a value of the capability, hence TWTY_INT32
  // whatever the capability's own type.
  if (msg == MSG_QUERYSUPPORT) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = MakeContainer(sizeof(TW_ONEVALUE), [readOnly](uint8_t* p) {
      auto* one = reinterpret_cast<TW_ONEVALUE*>(p);
      one->ItemType = TWTY_INT32;
      one->Item = readOnly ? kReadOperations : kAllOperations;
    });
    return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
  }
  if (negotiate && readOnly) return Fail(TWCC_CAPBADOPERATION);
  if (msg == MSG_SET) return CapSet(cap, entry);
  // The range goes back first, then the value, and the answer is the container MSG_GET would give,
  // so the application sees what it has after the reset. A value the manager reports as
  // unsupported for reset is not an error: its present state is returned.
  if (msg == MSG_RESET) {
    manager_->ResetCapabilityRange(entry.id);
    const int result = manager_->ResetCurrentCapability(entry.id);
    if (result != 0 && static_cast<uint32_t>(result) != IOP_ERR_CAP_UNSUPPORTED) return FailResult(result);
    return CapGet(MSG_GET, cap, entry);
  }
  return CapGet(msg, cap, entry);
}

TW_UINT16 TpmSource::SupportedCaps(TW_UINT16 msg, pTW_CAPABILITY cap) {
  if (msg == MSG_SET || msg == MSG_RESET) return Fail(TWCC_CAPBADOPERATION);
  int32_t count = 0;
  manager_->GetSupportedCapabilities(nullptr, &count);
  std::vector<S_IopSupportedCaps> list(static_cast<size_t>(std::max(count, 0)));
  if (count > 0 && manager_->GetSupportedCapabilities(list.data(), &count) != 0) list.clear();
  std::vector<uint16_t> ids;
  // Listed is what the source answers: not the paper record.
  for (const S_IopSupportedCaps& e : list)
    if (e.id <= 0xFFFF && e.container != IOP_CONTAINER_PAPER) ids.push_back(static_cast<uint16_t>(e.id));
  // Adds what the source answers itself, unless the manager lists it too. This also means ids is
  // not empty when the array is built below.
  for (uint16_t id : kAlwaysTrue)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (msg == MSG_QUERYSUPPORT) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = MakeContainer(sizeof(TW_ONEVALUE), [](uint8_t* p) {
      auto* one = reinterpret_cast<TW_ONEVALUE*>(p);
      one->ItemType = TWTY_INT32;
      one->Item = TWQC_GET;
    });
    return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
  }
  if (msg != MSG_GET) return Fail(TWCC_CAPBADOPERATION);
  cap->ConType = TWON_ARRAY;
  // ItemList is a placeholder in the struct, so the size is counted from its offset: 40 ids add 80
  // bytes.
  cap->hContainer = MakeContainer(offsetof(TW_ARRAY, ItemList) + ids.size() * 2, [&](uint8_t* p) {
    auto* array = reinterpret_cast<TW_ARRAY*>(p);
    array->ItemType = TWTY_UINT16;
    array->NumItems = static_cast<TW_UINT32>(ids.size());
    std::memcpy(p + offsetof(TW_ARRAY, ItemList), ids.data(), ids.size() * 2);
  });
  return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
}

// Builds the container from what the manager holds, in the application's units and types. Frames
// and tables have the same form for each read message. Enumerations and ranges are given in full
// for MSG_GET; MSG_GETCURRENT and MSG_GETDEFAULT get one value, as does a MSG_GET whose range
// cannot be read.
TW_UINT16 TpmSource::CapGet(TW_UINT16 msg, pTW_CAPABILITY cap, const S_IopSupportedCaps& entry) {
  const TW_UINT16 type = AppItemType(entry);
  const bool vertical = Vertical(entry.id);
  auto get = [&](bool deflt, void* value) {
    return deflt ? manager_->GetDefaultCapabilitySetting(entry.id, value)
                 : manager_->GetCurrentCapabilitySetting(entry.id, value);
  };
  const bool wantDefault = msg == MSG_GETDEFAULT;
  TW_HANDLE block = nullptr;
  TW_UINT16 conType = TWON_ONEVALUE;

  switch (entry.container) {
    case IOP_CONTAINER_FRAME: {
      S_IopRect<double> frame{};
      if (int r = get(wantDefault, &frame)) return FailResult(r);
      TW_FRAME f{ToFix32(ToApp(entry, frame.left, false)), ToFix32(ToApp(entry, frame.top, true)),
                 ToFix32(ToApp(entry, frame.right, false)), ToFix32(ToApp(entry, frame.bottom, true))};
      // A frame is longer than the 32-bit Item of TW_ONEVALUE, so the block is sized from the
      // offset of Item plus the 16 bytes of TW_FRAME, not from the struct.
      block = MakeContainer(offsetof(TW_ONEVALUE, Item) + sizeof(TW_FRAME), [&](uint8_t* p) {
        const TW_UINT16 t = TWTY_FRAME;
        std::memcpy(p, &t, 2);
        std::memcpy(p + offsetof(TW_ONEVALUE, Item), &f, sizeof f);
      });
      break;
    }
    case IOP_CONTAINER_LUT: {
      uint8_t table[256] = {};
      if (int r = get(wantDefault, table)) return FailResult(r);
      conType = TWON_ARRAY;
      block = MakeContainer(offsetof(TW_ARRAY, ItemList) + 256, [&](uint8_t* p) {
        auto* array = reinterpret_cast<TW_ARRAY*>(p);
        array->ItemType = TWTY_UINT8;
        array->NumItems = 256;
        std::memcpy(p + offsetof(TW_ARRAY, ItemList), table, 256);
      });
      break;
    }
    case IOP_CONTAINER_ENUMERATION:
    case IOP_CONTAINER_IDARRAY:
    case IOP_CONTAINER_RANGE:
    case IOP_CONTAINER_ONEVALUE:
    case IOP_CONTAINER_PAPER:
    default: {
      // The value: a 32-bit word, a double, or a paper record whose first word is its number.
      alignas(8) uint8_t current[512] = {};
      // Both values are fetched whatever the message, since the enumeration and the range need
      // both; a failure of either fails the request.
      alignas(8) uint8_t deflt[512] = {};
      if (int r = get(false, current)) return FailResult(r);
      if (int r = get(true, deflt)) return FailResult(r);
      // Turns the manager's raw bytes into the application's number. The manager's item type
      // decides whether eight bytes or four are read, and the sign of a word follows the
      // application's type.
      auto number = [&](const uint8_t* v) {
        if (entry.itemType == IOP_ITEM_DOUBLE) {
          double d;
          std::memcpy(&d, v, 8);
          return ToApp(entry, d, vertical);
        }
        uint32_t w;
        std::memcpy(&w, v, 4);
        return ToApp(entry, WordValue(w, type), vertical);
      };
      const double now = number(wantDefault ? deflt : current);
      const size_t item = ItemSize(type);
      if (msg == MSG_GET && entry.container == IOP_CONTAINER_ENUMERATION && !OneValueOnly(entry.id)) {
        int32_t count = 0;
        manager_->GetFinalCapabilityRange(entry.id, nullptr, &count);
        std::vector<uint32_t> items(static_cast<size_t>(std::max(count, 0)));
        if (count > 0 && manager_->GetFinalCapabilityRange(entry.id, items.data(), &count) == 0) {
          items.resize(static_cast<size_t>(count));
          uint32_t cur = 0, def = 0;
          std::memcpy(&cur, current, 4);
          std::memcpy(&def, deflt, 4);
          // Looks up the raw word, before any unit conversion or rounding. With items 100, 200,
          // 300 and a current value of 300 the index is 2; a value that is not in the list gets
          // index 0.
          const auto at = [&](uint32_t v) {
            auto it = std::find(items.begin(), items.end(), v);
            return static_cast<TW_UINT32>(it == items.end() ? 0 : it - items.begin());
          };
          conType = TWON_ENUMERATION;
          block = MakeContainer(offsetof(TW_ENUMERATION, ItemList) + items.size() * item, [&](uint8_t* p) {
            auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
            e->ItemType = type;
            e->NumItems = static_cast<TW_UINT32>(items.size());
            e->CurrentIndex = at(cur);
            e->DefaultIndex = at(def);
            for (size_t i = 0; i < items.size(); ++i)
              PutItem(p + offsetof(TW_ENUMERATION, ItemList) + i * item, type,
                      ToApp(entry, WordValue(items[i], type), vertical));
          });
          break;
        }
      }
      if (msg == MSG_GET && entry.container == IOP_CONTAINER_RANGE) {
        IopRange range{};
        int32_t count = 1;
        // count is 1 because a range is one record, not a list. When the call fails, the code goes
        // on to the single value below.
        if (manager_->GetFinalCapabilityRange(entry.id, &range, &count) == 0) {
          conType = TWON_RANGE;
          block = MakeContainer(sizeof(TW_RANGE), [&](uint8_t* p) {
            auto* r = reinterpret_cast<TW_RANGE*>(p);
            r->ItemType = type;
            PutItem(reinterpret_cast<uint8_t*>(&r->MinValue), type, ToApp(entry, range.minimum, vertical));
            PutItem(reinterpret_cast<uint8_t*>(&r->MaxValue), type, ToApp(entry, range.maximum, vertical));
            PutItem(reinterpret_cast<uint8_t*>(&r->StepSize), type, ToApp(entry, range.step, vertical));
            PutItem(reinterpret_cast<uint8_t*>(&r->DefaultValue), type, number(deflt));
            PutItem(reinterpret_cast<uint8_t*>(&r->CurrentValue), type, number(current));
          });
          break;
        }
      }
      block = MakeContainer(sizeof(TW_ONEVALUE), [&](uint8_t* p) {
        auto* one = reinterpret_cast<TW_ONEVALUE*>(p);
        one->ItemType = type;
        PutItem(reinterpret_cast<uint8_t*>(&one->Item), type, now);
      });
      break;
    }
  }
  // cap is filled once the block exists, so a failure leaves the application's structure as it
  // came.
  if (!block) return Fail(TWCC_LOWMEMORY);
  cap->ConType = conType;
  cap->hContainer = block;
  return Succeed();
}

TW_UINT16 TpmSource::CapSet(pTW_CAPABILITY cap, const S_IopSupportedCaps& entry) {
  // The application's container: a plain pointer whose size only its own
  // item count tells.
  TW_HANDLE block = cap->hContainer;
  if (!block) return Fail(TWCC_BADVALUE);
  auto* p = static_cast<const uint8_t*>(TpmLock(block));
  if (!p) return Fail(TWCC_BADVALUE);
  // Unlocks on each way out, as the function returns from many places. The block itself is not
  // freed here.
  struct Unlock {
    TW_HANDLE b;
    ~Unlock() { TpmUnlock(b); }
  } unlock{block};
  const bool vertical = Vertical(entry.id);
  // ItemType is the first field of all four container structs, so it can be read before ConType is
  // looked at.
  TW_UINT16 type = 0;
  std::memcpy(&type, p, 2);
  const size_t item = ItemSize(type);

  // A manager value from one application item.
  auto word = [&](const uint8_t* at, uint32_t* out, double* real) {
    // Gives both forms of the value, as the manager takes a word or a double depending on the
    // capability. 8.5 inches for a millimetre capability yield 215.9 as the real value and 216 as
    // the word.
    double v = 0;
    if (!GetItem(at, type, &v)) return false;
    v = FromApp(entry, v, vertical);
    *real = v;
    *out = ManagerWord(v);
    return true;
  };
  auto setCurrent = [&](const uint8_t* at) -> TW_UINT16 {
    if (entry.container == IOP_CONTAINER_FRAME) {
      if (type != TWTY_FRAME) return Fail(TWCC_BADVALUE);
      TW_FRAME f;
      std::memcpy(&f, at, sizeof f);
      S_IopRect<double> frame{FromApp(entry, FromFix32(f.Left), false), FromApp(entry, FromFix32(f.Top), true),
                              FromApp(entry, FromFix32(f.Right), false), FromApp(entry, FromFix32(f.Bottom), true)};
      if (entry.id == ICAP_FRAMES) return SetFrame(frame);
      if (frame.right <= frame.left || frame.bottom <= frame.top) return Fail(TWCC_BADVALUE);
      const int r = manager_->SetCurrentCapability(entry.id, &frame);
      return r ? FailResult(r) : Succeed();
    }
    uint32_t w = 0;
    double real = 0;
    if (!word(at, &w, &real)) return Fail(TWCC_BADVALUE);
    // -1 asks for all pages and is 0xFFFFFFFF as a word; 0 and anything below -1 name no number of
    // pages.
    if (entry.id == CAP_XFERCOUNT && (real == 0 || real < -1)) return Fail(TWCC_BADVALUE);
    int r;
    if (entry.itemType == IOP_ITEM_DOUBLE) r = manager_->SetCurrentCapability(entry.id, &real);
    else r = manager_->SetCurrentCapability(entry.id, &w);
    return r ? FailResult(r) : Succeed();
  };

  switch (cap->ConType) {
    case TWON_ONEVALUE: {
      if (entry.container == IOP_CONTAINER_LUT || entry.container == IOP_CONTAINER_PAPER) return Fail(TWCC_BADVALUE);
      if (item == 0) return Fail(TWCC_BADVALUE);
      return setCurrent(p + offsetof(TW_ONEVALUE, Item));
    }
    case TWON_ENUMERATION: {
      TW_ENUMERATION e;
      // Copies only the fixed head of the container. The list is read after the count and index
      // have been checked, since nothing else tells how long it is.
      std::memcpy(&e, p, offsetof(TW_ENUMERATION, ItemList));
      if (item == 0 || e.NumItems == 0 || e.NumItems > kMostItems || e.CurrentIndex >= e.NumItems)
        return Fail(TWCC_BADVALUE);
      if (entry.container != IOP_CONTAINER_ENUMERATION) return Fail(TWCC_BADVALUE);
      std::vector<uint32_t> items(e.NumItems);
      for (size_t i = 0; i < items.size(); ++i) {
        double real;
        if (!word(p + offsetof(TW_ENUMERATION, ItemList) + i * item, &items[i], &real)) return Fail(TWCC_BADVALUE);
      }
      int32_t count = static_cast<int32_t>(items.size());
      // The new choices go in before the current one, so that the manager gets the value when it
      // already holds the list it was picked from.
      if (int r = manager_->SetFinalCapabilityRange(entry.id, items.data(), &count)) return FailResult(r);
      return setCurrent(p + offsetof(TW_ENUMERATION, ItemList) + size_t(e.CurrentIndex) * item);
    }
    case TWON_RANGE: {
      if (item == 0 || item > 4) return Fail(TWCC_BADVALUE);
      if (entry.container != IOP_CONTAINER_RANGE) return Fail(TWCC_BADVALUE);
      TW_RANGE r;
      std::memcpy(&r, p, sizeof r);
      uint32_t lo, hi, step;
      double real;
      if (!word(reinterpret_cast<const uint8_t*>(&r.MinValue), &lo, &real) ||
          !word(reinterpret_cast<const uint8_t*>(&r.MaxValue), &hi, &real) ||
          !word(reinterpret_cast<const uint8_t*>(&r.StepSize), &step, &real))
        return Fail(TWCC_BADVALUE);
      IopRange range{hi, lo, step};
      int32_t count = 1;
      if (int rc = manager_->SetFinalCapabilityRange(entry.id, &range, &count)) return FailResult(rc);
      // Set after the range, from the container's own CurrentValue; its DefaultValue is not used.
      return setCurrent(reinterpret_cast<const uint8_t*>(&r.CurrentValue));
    }
    case TWON_ARRAY: {
      TW_ARRAY a;
      std::memcpy(&a, p, offsetof(TW_ARRAY, ItemList));
      if (item == 0 || a.NumItems > kMostItems) return Fail(TWCC_BADVALUE);
      const uint8_t* list = p + offsetof(TW_ARRAY, ItemList);
      if (entry.container == IOP_CONTAINER_LUT) {
        // The table is copied as 256 bytes, so another count or item size would read past the list
        // or take the entries apart wrongly.
        if (a.NumItems != 256 || item != 1) return Fail(TWCC_BADVALUE);
        uint8_t table[256];
        std::memcpy(table, list, 256);
        const int r = manager_->SetCurrentCapability(entry.id, table);
        return r ? FailResult(r) : Succeed();
      }
      // Any other array names the allowed choices like an enumeration. It has no current index, so
      // the current value is not set here.
      if (entry.container != IOP_CONTAINER_ENUMERATION || a.NumItems == 0) return Fail(TWCC_BADVALUE);
      std::vector<uint32_t> items(a.NumItems);
      for (size_t i = 0; i < items.size(); ++i) {
        double real;
        if (!word(list + i * item, &items[i], &real)) return Fail(TWCC_BADVALUE);
      }
      int32_t count = static_cast<int32_t>(items.size());
      const int r = manager_->SetFinalCapabilityRange(entry.id, items.data(), &count);
      return r ? FailResult(r) : Succeed();
    }
    default:
      return Fail(TWCC_BADVALUE);
  }
}

// The scanner reads nothing past its physical area, and a frame reaching
// past it would be sent as it is: it is cut to the area, and the
// application is told to look at what it got. A frame with nothing inside
// the area is refused.
TW_UINT16 TpmSource::SetFrame(S_IopRect<double> frame) {
  // Past by more than the rounding of a TW_FIX32 in any unit.
  constexpr double kSlackMm = 0.001;
  if (frame.right <= frame.left || frame.bottom <= frame.top) return Fail(TWCC_BADVALUE);
  double width = 0, height = 0;
  if (int r = manager_->GetCurrentCapabilitySetting(ICAP_PHYSICALWIDTH, &width)) return FailResult(r);
  if (int r = manager_->GetCurrentCapabilitySetting(ICAP_PHYSICALHEIGHT, &height)) return FailResult(r);
  // Decided on the frame as asked, since the cut below hides the difference. One step of a
  // TW_FIX32 in inches is 25.4 / 65536, about 0.0004 mm, so with a width of 215.9 a right edge of
  // 215.9004 is cut without notice, while 220 gives TWRC_CHECKSTATUS.
  const bool past = frame.left < -kSlackMm || frame.top < -kSlackMm || frame.right > width + kSlackMm ||
                    frame.bottom > height + kSlackMm;
  S_IopRect<double> cut{std::clamp(frame.left, 0.0, width), std::clamp(frame.top, 0.0, height),
                        std::clamp(frame.right, 0.0, width), std::clamp(frame.bottom, 0.0, height)};
  // A frame from 230 to 240 on a width of 215.9 has both edges clamped to 215.9, which leaves
  // nothing between them.
  if (cut.right <= cut.left || cut.bottom <= cut.top) return Fail(TWCC_BADVALUE);
  if (int r = manager_->SetCurrentCapability(ICAP_FRAMES, &cut)) return FailResult(r);
  // Set directly instead of through Succeed(), because the return code may be TWRC_CHECKSTATUS
  // while the condition is still success.
  condition_ = TWCC_SUCCESS;
  return past ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
}

// The file formats of file transfers; the format DAT_SETUPFILEXFER names.
TW_UINT16 TpmSource::FileFormat(TW_UINT16 msg, pTW_CAPABILITY cap) {
  // The order is tied to the indices below: 0 is TIFF and 1 is BMP. A format added here also needs
  // NumItems and CurrentIndex changed.
  constexpr TW_UINT16 kFormats[] = {TWFF_TIFF, TWFF_BMP};
  auto one = [&](TW_UINT16 type, TW_UINT32 value) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = MakeContainer(sizeof(TW_ONEVALUE), [&](uint8_t* p) {
      auto* o = reinterpret_cast<TW_ONEVALUE*>(p);
      o->ItemType = type;
      o->Item = value;
    });
    return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
  };
  switch (msg) {
    case MSG_QUERYSUPPORT: return one(TWTY_INT32, kAllOperations);
    case MSG_GETCURRENT: return one(TWTY_UINT16, file_.Format);
    case MSG_GETDEFAULT: return one(TWTY_UINT16, TWFF_BMP);
    case MSG_RESET:
      file_.Format = TWFF_BMP;
      [[fallthrough]];
    case MSG_GET:
      cap->ConType = TWON_ENUMERATION;
      cap->hContainer = MakeContainer(offsetof(TW_ENUMERATION, ItemList) + sizeof kFormats, [&](uint8_t* p) {
        auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
        e->ItemType = TWTY_UINT16;
        e->NumItems = 2;
        e->CurrentIndex = file_.Format == TWFF_TIFF ? 0 : 1;
        e->DefaultIndex = 1;
        std::memcpy(p + offsetof(TW_ENUMERATION, ItemList), kFormats, sizeof kFormats);
      });
      return cap->hContainer ? Succeed() : Fail(TWCC_LOWMEMORY);
    case MSG_SET: {
      const auto* p = static_cast<const uint8_t*>(TpmLock(cap->hContainer));
      if (!p) return Fail(TWCC_BADVALUE);
      // 0xFFFF stays when the container has no readable 16-bit item, and TpmFileFormatSupported
      // then judges it like any other number.
      TW_UINT16 type = 0, format = 0xFFFF;
      std::memcpy(&type, p, 2);
      if (type == TWTY_UINT16 && cap->ConType == TWON_ONEVALUE) {
        std::memcpy(&format, p + offsetof(TW_ONEVALUE, Item), 2);
      } else if (type == TWTY_UINT16 && cap->ConType == TWON_ENUMERATION) {
        TW_ENUMERATION e;
        std::memcpy(&e, p, offsetof(TW_ENUMERATION, ItemList));
        if (e.CurrentIndex < e.NumItems && e.NumItems <= kMostItems)
          std::memcpy(&format, p + offsetof(TW_ENUMERATION, ItemList) + size_t(e.CurrentIndex) * 2, 2);
      }
      // The format is copied by now, so the block is unlocked before the check that may return
      // early. A refused format leaves file_ as it was.
      TpmUnlock(cap->hContainer);
      if (!TpmFileFormatSupported(format)) return Fail(TWCC_BADVALUE);
      file_.Format = format;
      return Succeed();
    }
    default:
      return Fail(TWCC_CAPBADOPERATION);
  }
}
