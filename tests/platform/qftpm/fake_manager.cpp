/*
 * Plays the scanner manager for the tests, with a table of capabilities and computed pages in
 * place of a device. The constructor fills the table, and the capability calls read, set, narrow
 * and reset its entries. FinalScan fixes the number of pages and raises the start event;
 * StartFinalScanThread then runs PageThread, which hands pages to the one registered client
 * through Raise. Static settings, shared by all instances, choose results, film length, aborts and
 * empty pages, while the shared log counts calls for the tests to check.
 */
#include "fake_manager.h"

#include <algorithm>
#include <cstring>

#include "iop_errors.h"
#include "tpm_page.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace tpmtest {

namespace {

// Raise sets this around the client's callback. Being per thread, it marks only calls made from
// within a callback, not calls another thread makes at the same time.
thread_local bool insideCallback = false;

int Code(uint32_t code) { return static_cast<int>(code); }

// The device list and the offered list start equal. SetFinalCapabilityRange narrows only the
// offered one, and ResetCapabilityRange restores it from the device list.
FakeCap Enum(std::vector<uint32_t> items, uint32_t current) {
  FakeCap c;
  c.container = IOP_CONTAINER_ENUMERATION;
  c.deviceItems = c.items = std::move(items);
  c.current = c.deflt = current;
  return c;
}

FakeCap Range(uint32_t minimum, uint32_t maximum, uint32_t step, uint32_t current, uint8_t units) {
  FakeCap c;
  c.container = IOP_CONTAINER_RANGE;
  c.units = units;
  // The structure takes the maximum first, unlike the parameters of this function.
  c.deviceRange = c.range = IopRange{maximum, minimum, step};
  c.current = c.deflt = current;
  return c;
}

FakeCap One(uint32_t value) {
  FakeCap c;
  c.current = c.deflt = value;
  return c;
}

// Reals live in fields of their own and are copied as 8 bytes, where integer values take 4.
FakeCap Real(double value) {
  FakeCap c;
  c.itemType = IOP_ITEM_DOUBLE;
  c.units = IOP_UNIT_MM;
  c.realCurrent = c.realDefault = value;
  return c;
}

}  // namespace

// This log and the settings below are function statics, so they outlive each manager: a test can
// set them before one is made and read the log after it is deleted. Values also carry over to the
// next test unless it sets them again.
FakeLog& FakeManager::Log() {
  static FakeLog log;
  return log;
}
int& FakeManager::OpenResult() {
  static int result = 0;
  return result;
}
std::string& FakeManager::OpenLoads() {
  static std::string module;
  return module;
}
int& FakeManager::FilmFrames() {
  static int frames = 3;
  return frames;
}
int& FakeManager::FinalScanResult() {
  static int result = 0;
  return result;
}
int& FakeManager::AbortBefore() {
  // Page indexes start at 0, so -1 matches no page and the scan is not aborted.
  static int page = -1;
  return page;
}
int& FakeManager::AbortOutOfPaper() {
  static int outOfPaper = 0;
  return outOfPaper;
}
int& FakeManager::EmptyPage() {
  static int page = -1;
  return page;
}
FakeManager*& FakeManager::Latest() {
  static FakeManager* latest = nullptr;
  return latest;
}
Iop_Manager* FakeManager::Make() { return new FakeManager(); }

FakeManager::FakeManager() {
  Latest() = this;
  auto add = [&](uint32_t id, FakeCap cap) {
    caps_[id] = std::move(cap);
    // Keeps the order of adding, in which GetSupportedCapabilities lists the entries.
    order_.push_back(id);
  };
  // Read as a signed number this is -1, which FinalScan takes as no limit.
  add(IOP_CAP_XFERCOUNT, One(0xFFFFFFFFu));
  add(IOP_ICAP_XFERMECH, Enum({0, 1, 2}, 0));
  add(IOP_ICAP_PIXELTYPE, Enum({0, 1, 2}, 0));
  add(IOP_ICAP_BITDEPTH, Enum({1}, 1));
  add(IOP_ICAP_UNITS, Enum({0, 1, 5}, 0));
  add(IOP_ICAP_XRESOLUTION, Range(50, 1200, 1, 300, IOP_UNIT_DPI));
  add(IOP_ICAP_YRESOLUTION, Range(50, 1200, 1, 300, IOP_UNIT_DPI));
  add(IOP_ICAP_SUPPORTEDSIZES, Enum({0, 1, 3, 4}, 1));
  FakeCap frames;
  frames.container = IOP_CONTAINER_FRAME;
  frames.itemType = IOP_ITEM_DOUBLE;
  frames.units = IOP_UNIT_MM;
  frames.frame = frames.frameDefault = S_IopRect<double>{0, 0, 210, 297};
  frames.frameLimit = S_IopRect<double>{0, 0, 216, 356};
  add(IOP_ICAP_FRAMES, frames);
  add(IOP_ICAP_PHYSICALWIDTH, Real(216));
  add(IOP_ICAP_PHYSICALHEIGHT, Real(356));
  add(IOP_ICAP_PIXELFLAVOR, Enum({0, 1}, 0));
  add(IOP_CAP_FEEDERENABLED, One(0));
  add(IOP_CAP_AUTOFEED, One(0));
  add(IOP_ICAP_BRIGHTNESS, Range(0, 33, 1, 17, IOP_UNIT_NONE));
  FakeCap lut;
  lut.container = IOP_CONTAINER_LUT;
  lut.itemType = IOP_ITEM_UINT8;
  // The curve starts as the identity: each level maps to itself.
  for (int i = 0; i < 256; ++i) lut.lut[i] = static_cast<uint8_t>(i);
  add(IOP_CAP_MASTERCURVE, lut);
  add(IOP_CAP_IMAGEMODE, Enum({0, 1, 2}, 0));
  // The paper entry is listed as supported, but reading or setting its value is refused.
  FakeCap paper;
  paper.container = IOP_CONTAINER_PAPER;
  paper.itemType = IOP_ITEM_PAPER;
  add(IOP_CAP_PAPER, paper);
}

FakeManager::~FakeManager() {
  // A std::thread destroyed while joinable ends the program, and the page thread uses this object,
  // so it is stopped and joined first.
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  ++Log().deleted;
  // A newer manager may already have taken this place, and must then keep it.
  if (Latest() == this) Latest() = nullptr;
}

FakeCap* FakeManager::Find(uint32_t id) {
  auto it = caps_.find(id);
  return it == caps_.end() ? nullptr : &it->second;
}

int FakeManager::OpenIopManager(char* deviceKey, char* errorText, size_t errorSize) {
  ++Log().opens;
  Log().deviceKey = deviceKey ? deviceKey : "";
  if (!OpenLoads().empty()) {
    // When a module is named, it is loaded and released again within the open call, so its load
    // and unload happen while the caller is still waiting.
    if (HMODULE module = LoadLibraryA(OpenLoads().c_str())) FreeLibrary(module);
  }
  if (OpenResult() != 0 && errorText && errorSize > 0) std::snprintf(errorText, errorSize, "%s", "No scanner answers.");
  return OpenResult();
}

void FakeManager::CloseIopManager() {
  ++Log().closes;
  Log().applicationName = GetApplicationName();
  StopFinalScanThread();
}

int FakeManager::EnableIop(HWND, int show) {
  if (show) ++Log().enables;
  return 0;
}

int FakeManager::DisableIop() {
  if (insideCallback) ++Log().callsInsideCallback;
  ++Log().disables;
  return 0;
}

int FakeManager::GetSupportedCapabilities(S_IopSupportedCaps* entries, int32_t* count) {
  const int32_t n = static_cast<int32_t>(order_.size());
  // The count is the capacity on entry and the number of entries on return. With no buffer or too
  // small a one, nothing is written but the needed count, so a caller can ask first and allocate
  // then.
  if (!entries || *count < n) {
    *count = n;
    return Code(IOP_ERR_BUFFER_TOO_SMALL);
  }
  for (int32_t i = 0; i < n; ++i) {
    const FakeCap& c = caps_[order_[i]];
    entries[i] = S_IopSupportedCaps{order_[i], c.container, c.itemType, c.units, 0};
  }
  *count = n;
  return 0;
}

int FakeManager::GetCurrentCapabilitySetting(uint32_t id, void* value) {
  FakeCap* c = Find(id);
  if (!c || c->container == IOP_CONTAINER_PAPER) return Code(IOP_ERR_CAP_UNSUPPORTED);
  // The container is tested before the item type because a frame also has double items, and would
  // otherwise be copied as a single real. No size is passed, so the caller's buffer must fit the
  // kind of capability.
  if (c->container == IOP_CONTAINER_FRAME) std::memcpy(value, &c->frame, sizeof c->frame);
  else if (c->container == IOP_CONTAINER_LUT) std::memcpy(value, c->lut, 256);
  else if (c->itemType == IOP_ITEM_DOUBLE) std::memcpy(value, &c->realCurrent, 8);
  else std::memcpy(value, &c->current, 4);
  return 0;
}

int FakeManager::GetDefaultCapabilitySetting(uint32_t id, void* value) {
  FakeCap* c = Find(id);
  if (!c || c->container == IOP_CONTAINER_PAPER) return Code(IOP_ERR_CAP_UNSUPPORTED);
  if (c->container == IOP_CONTAINER_FRAME) std::memcpy(value, &c->frameDefault, sizeof c->frameDefault);
  else if (c->container == IOP_CONTAINER_LUT) std::memcpy(value, c->lut, 256);
  else if (c->itemType == IOP_ITEM_DOUBLE) std::memcpy(value, &c->realDefault, 8);
  else std::memcpy(value, &c->deflt, 4);
  return 0;
}

int FakeManager::GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  FakeCap* c = Find(id);
  if (!c) return Code(IOP_ERR_CAP_UNSUPPORTED);
  // A range is written as one structure and leaves the count untouched; only enumerations use the
  // count, in the same ask-then-fetch way as the supported list.
  if (c->container == IOP_CONTAINER_RANGE) {
    std::memcpy(values, &c->range, sizeof c->range);
    return 0;
  }
  if (c->container != IOP_CONTAINER_ENUMERATION) return Code(IOP_ERR_CAP_UNSUPPORTED);
  const int32_t n = static_cast<int32_t>(c->items.size());
  if (*count < n || !values) {
    *count = n;
    return Code(IOP_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(values, c->items.data(), c->items.size() * 4);
  *count = n;
  return 0;
}

int FakeManager::ResetCurrentCapability(uint32_t id) {
  FakeCap* c = Find(id);
  if (!c) return Code(IOP_ERR_CAP_UNSUPPORTED);
  // All three kinds of value are reset, whichever the capability uses. The allowed range or list
  // stays as narrowed.
  c->current = c->deflt;
  c->realCurrent = c->realDefault;
  c->frame = c->frameDefault;
  return 0;
}

int FakeManager::ResetCapabilityRange(uint32_t id) {
  FakeCap* c = Find(id);
  if (!c) return Code(IOP_ERR_CAP_UNSUPPORTED);
  c->items = c->deviceItems;
  c->range = c->deviceRange;
  return 0;
}

int FakeManager::SetCurrentCapability(uint32_t id, void* value) {
  FakeCap* c = Find(id);
  if (!c) return Code(IOP_ERR_CAP_UNSUPPORTED);
  switch (c->container) {
    case IOP_CONTAINER_FRAME: {
      S_IopRect<double> f;
      std::memcpy(&f, value, sizeof f);
      // The small tolerance lets a frame at the limit pass despite rounding: a right edge of
      // 216.0000005 mm is taken, 216.1 is not.
      if (f.left < c->frameLimit.left || f.top < c->frameLimit.top || f.right > c->frameLimit.right + 1e-6 ||
          f.bottom > c->frameLimit.bottom + 1e-6)
        return Code(IOP_ERR_OUT_OF_RANGE);
      c->frame = f;
      return 0;
    }
    case IOP_CONTAINER_LUT:
      std::memcpy(c->lut, value, 256);
      return 0;
    case IOP_CONTAINER_PAPER:
      return Code(IOP_ERR_CAP_UNSUPPORTED);
    default:
      break;
  }
  if (c->itemType == IOP_ITEM_DOUBLE) {
    std::memcpy(&c->realCurrent, value, 8);
    return 0;
  }
  uint32_t v;
  std::memcpy(&v, value, 4);
  // The value must be in the offered list, which may be narrower than what the device has.
  if (c->container == IOP_CONTAINER_ENUMERATION &&
      std::find(c->items.begin(), c->items.end(), v) == c->items.end())
    return Code(IOP_ERR_OUT_OF_RANGE);
  // The minimum is checked before the subtraction, which is unsigned. In a range of 100 to 300
  // with step 100, 250 is refused because 150 % 100 is 50.
  if (c->container == IOP_CONTAINER_RANGE &&
      (v > c->range.maximum || v < c->range.minimum || (v - c->range.minimum) % c->range.step != 0))
    return Code(IOP_ERR_OUT_OF_RANGE);
  c->current = v;
  // The pixel type brings its bit depth along, as the manager's couplings do.
  if (id == IOP_ICAP_PIXELTYPE) {
    const uint32_t depth = v == 0 ? 1 : v == 1 ? 8 : 24;
    // The device list is replaced too, so a later ResetCapabilityRange cannot bring back a depth
    // of the former pixel type. Types 0, 1 and 2 give 1, 8 and 24 bits.
    caps_[IOP_ICAP_BITDEPTH].items = caps_[IOP_ICAP_BITDEPTH].deviceItems = {depth};
    caps_[IOP_ICAP_BITDEPTH].current = depth;
  }
  return 0;
}

int FakeManager::SetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) {
  FakeCap* c = Find(id);
  if (!c) return Code(IOP_ERR_CAP_UNSUPPORTED);
  if (c->container == IOP_CONTAINER_RANGE) {
    IopRange t;
    std::memcpy(&t, values, sizeof t);
    const IopRange& d = c->deviceRange;
    // The limits are the device's, not the current ones, so a narrowed range can be widened again.
    // The span must be a whole number of steps: 100 to 300 by 100 passes, 100 to 350 by 100 does
    // not.
    if (t.maximum > d.maximum || t.minimum < d.minimum || t.minimum > t.maximum || t.step == 0 ||
        t.step % d.step != 0 || (t.maximum - t.minimum) % t.step != 0)
      return Code(IOP_ERR_OUT_OF_RANGE);
    c->range = t;
    return 0;
  }
  if (c->container != IOP_CONTAINER_ENUMERATION) return Code(IOP_ERR_CAP_UNSUPPORTED);
  std::vector<uint32_t> given(static_cast<const uint32_t*>(values), static_cast<const uint32_t*>(values) + *count);
  // The new list is built aside, so one unknown value refuses the whole request and leaves the old
  // list in place. Duplicates are dropped in the caller's order: {2, 0, 2} becomes {2, 0}.
  std::vector<uint32_t> items;
  for (uint32_t v : given) {
    if (std::find(c->deviceItems.begin(), c->deviceItems.end(), v) == c->deviceItems.end())
      return Code(IOP_ERR_OUT_OF_RANGE);
    if (std::find(items.begin(), items.end(), v) == items.end()) items.push_back(v);
  }
  c->items = items;
  return 0;
}

int FakeManager::FinalScan(HWND owner) {
  ++Log().finalScans;
  if (FinalScanResult() != 0) return FinalScanResult();
  // A page thread that ran to its end is still joinable, and assigning a new thread over it would
  // end the program.
  if (thread_.joinable()) thread_.join();
  const int32_t count = static_cast<int32_t>(caps_[IOP_CAP_XFERCOUNT].current);
  // With three frames on the film, a count of 2 gives 2 pages, and 5 or -1 gives 3.
  pending_ = count > 0 ? std::min(count, FilmFrames()) : FilmFrames();
  owner_ = owner;
  stop_ = false;
  offered_ = 0;
  uint32_t start[3] = {1, 1, 0};
  // The client is called on this thread before FinalScan returns, and the array is valid only
  // during that call.
  Raise(IOP_EVENT_FINAL_STARTED, reinterpret_cast<uintptr_t>(start));
  return 0;
}

int FakeManager::StartFinalScanThread() {
  ++Log().threadStarts;
  // The page count and owner are copied into the thread, so it does not read those fields while
  // another call changes them.
  thread_ = std::thread([this, pages = pending_, owner = owner_] { PageThread(pages, owner); });
  return 0;
}

void FakeManager::PageThread(int pages, HWND owner) {
  // Depth and resolutions are read once, so all pages of a scan share them even if a capability
  // changes meanwhile.
  const uint32_t depth = caps_[IOP_ICAP_BITDEPTH].current;
  const double xres = caps_[IOP_ICAP_XRESOLUTION].current;
  const double yres = caps_[IOP_ICAP_YRESOLUTION].current;
  for (int i = 0; i < pages; ++i) {
    // The flag is looked at only between pages; a page already begun is still delivered in full.
    if (stop_) {
      Raise(IOP_EVENT_SCAN_ABORTED, 0);
      return;
    }
    if (i == AbortBefore()) {
      // Set before the event, so that the client can already read it in its callback.
      m_outOfPaper = AbortOutOfPaper();
      Raise(IOP_EVENT_SCAN_ABORTED, 0);
      return;
    }
    // The progress window lives on the caller's thread: the page thread sends to it.
    if (owner && SendMessageA(owner, WM_USER + 77, static_cast<WPARAM>(i), 0) == 1) ++Log().sentToOwner;
    std::vector<uint8_t> pixels = FramePixels(i, kWidth, kLines, depth);
    TpmPageRecord record{};
    record.size = 56;
    record.width = kWidth;
    record.bytesPerLine = (kWidth * depth + 7) / 8;
    record.lines = kLines;
    record.bitsPerPixel = static_cast<uint16_t>(depth);
    record.xResolution = xres;
    record.yResolution = yres;
    record.imageBytes = record.totalBytes = record.bytesPerLine * kLines;
    record.data = pixels.data();
    // A frame the scanner ended before it sent anything: the page buffer without lines.
    if (i == EmptyPage()) record.lines = record.imageBytes = record.totalBytes = 0;
    ++offered_;
    Raise(IOP_EVENT_PAGE_READY, reinterpret_cast<uintptr_t>(&record));
    // Overwriting the pixels makes a client that kept the pointer instead of copying end up with
    // wrong data.
    std::fill(pixels.begin(), pixels.end(), 0xEE);  // the record is valid only during the call
    ++Log().pagesDelivered;
    // The parameter is 1 while another page is to follow: three pages give 1, 1, 0. With
    // AbortBefore at 3, the third page gives 1 as well.
    Raise(IOP_EVENT_PAGE_DONE, i + 1 < pages || i + 1 == AbortBefore() ? 1 : 0);
  }
}

int FakeManager::StopFinalScanThread() {
  if (insideCallback) ++Log().callsInsideCallback;
  ++Log().stops;
  // Set before the wait, which would otherwise last until all remaining pages were delivered.
  stop_ = true;
  if (thread_.joinable()) {
    // The page thread may be sending to a window of this thread: keep handling messages.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A join cannot handle messages, so a helper thread joins and signals the event. If this
    // thread joined directly while the page thread was in SendMessageA to one of its windows, each
    // would wait for the other.
    std::thread waiter([this, done] {
      thread_.join();
      SetEvent(done);
    });
    QfWaitPumping(done, INFINITE);
    // The helper must be finished before the event is closed, since it may still be inside
    // SetEvent.
    waiter.join();
    CloseHandle(done);
  }
  return 0;
}

void FakeManager::Cancel() {
  if (insideCallback) ++Log().callsInsideCallback;
  // Only asks for the stop and returns at once. The page thread raises the abort event when it
  // reaches its next page; during the last page there is none, and the scan ends as usual.
  stop_ = true;
}

void FakeManager::CloseUIRequest() { Raise(IOP_EVENT_CLOSE_REQUEST, 0); }

int FakeManager::Register(IopClientCallback callback) {
  // One client at a time: even the same callback is refused until Unregister has removed it.
  if (client_) return Code(IOP_ERR_TOO_MANY_CALLBACKS);
  client_ = callback;
  return 0;
}

int FakeManager::Unregister(IopClientCallback callback) {
  if (client_ != callback) return Code(IOP_ERR_NOT_REGISTERED);
  client_ = nullptr;
  return 0;
}

void FakeManager::Raise(uint32_t event, uintptr_t parameter) {
  // Without a client the event is dropped, not kept for a later one. Otherwise the callback runs
  // on the calling thread, and Raise returns when it has finished.
  if (!client_) return;
  insideCallback = true;
  client_(event, parameter);
  insideCallback = false;
}

std::vector<uint8_t> FakeManager::FramePixels(int frame, uint32_t width, uint32_t lines, uint32_t bitsPerPixel) {
  const uint32_t bytesPerLine = (width * bitsPerPixel + 7) / 8;
  std::vector<uint8_t> pixels(static_cast<size_t>(bytesPerLine) * lines);
  // The bytes depend only on the arguments, so a test can compute the same frame again and
  // compare. Frame 0 begins 1, 8, 15, its second row begins with 14, and frame 1 begins with 30,
  // so mixed-up rows or frames show.
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < bytesPerLine; ++x)
      pixels[y * bytesPerLine + x] = static_cast<uint8_t>(x * 7 + y * 13 + frame * 29 + 1);
  return pixels;
}

}  // namespace tpmtest
