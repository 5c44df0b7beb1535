// A film scanner behind the manager's scan port: frames of 1-bit pages,
// read the way the driver delivers them (a read never crosses a frame; the
// frame's last read answers end of page; after the last frame, no paper).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "iop_capabilities.h"
#include "iop_scan_port.h"
#include "test_driver.h"

namespace ioptest {

struct FilmPage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> data;  // (width + 7) / 8 bytes a line, top line first
  uint32_t BytesPerLine() const { return (width + 7) / 8; }
  bool Pixel(uint32_t x, uint32_t y) const { return data[y * BytesPerLine() + x / 8] & (0x80 >> (x % 8)); }
};

// A page with a pattern that tells every turn apart; padding bits clear.
inline FilmPage DrawPage(uint32_t width, uint32_t height, uint32_t seed) {
  FilmPage p;
  p.width = width;
  p.height = height;
  p.data.assign(size_t{p.BytesPerLine()} * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (((x * 7 + y * 13 + seed * 5) % 11 < 4) || (x < width / 3 && y < height / 5))
        p.data[y * p.BytesPerLine() + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return p;
}

class FakeFilmPort : public IopScanPort {
public:
  explicit FakeFilmPort(TestDriver& driver) : driver_(driver) {}

  // One write to the driver; frames as left, top, width, height.
  struct SetCall {
    uint32_t id;
    uint32_t value;
    std::array<uint32_t, 4> frame;
    uint32_t ignoredBefore;  // the manager's ignore flag as the write arrived
  };

  int GetCapabilityValue(uint32_t id, uint32_t* value) override {
    if (id == IOP_CAP_FEEDERLOADED) {
      ++loadedQueries;
      if (failLoadedQuery) return -1;
      *value = loaded ? 1 : 0;
      return 0;
    }
    if (id == IOP_CAP_AUTOFEED) {
      if (failAutofeedQuery) return -1;
      *value = autofeed;
      return 0;
    }
    return driver_.GetCapabilityValue(id, value);
  }
  int SetCapability(uint32_t id, uintptr_t value) override {
    SetCall call{id, 0, {}, ignoreFlag ? ignoreFlag->load() : 0};
    const bool frame = id == IOP_ICAP_FRAMES || id == IOP_CAP_DEVICEFRAME;
    if (frame)
      std::memcpy(call.frame.data(), reinterpret_cast<const void*>(value), sizeof call.frame);
    else
      call.value = static_cast<uint32_t>(value);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sets.push_back(call);
    }
    // The driver's table takes the value and notifies, as the driver does.
    if (forwardSets && !frame) return driver_.SetCapability(id, value);
    return 0;
  }
  std::vector<SetCall> Sets(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SetCall> out;
    for (const SetCall& c : sets)
      if (c.id == id) out.push_back(c);
    return out;
  }
  void AddFrame(FilmPage page) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back(std::move(page));
  }
  int GetCapabilityList(uint32_t** ids, uint32_t* count) override { return driver_.GetCapabilityList(ids, count); }
  int GetScanInfo(DrvScanInfo* info) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (scanInfo) {
        *info = *scanInfo;
        return 0;
      }
    }
    return GetOriginalScanInfo(info);
  }
  int GetOriginalScanInfo(DrvScanInfo* info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *info = DrvScanInfo{};
    const FilmPage& p = frames.empty() ? empty_ : frames[std::min(next_, frames.size() - 1)];
    info->width = p.width;
    info->height = p.height;
    info->xres = info->yres = 200;
    info->bitsPerPixel = 1;
    info->bytesPerLine = info->bytesPerLine2 = p.BytesPerLine();
    return 0;
  }
  int StartScan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts;
    if (startResult != 0) return startResult;
    if (!loaded) return DRV_ERR_NO_PAPER;
    scanning_ = true;
    return 0;
  }
  int StopScan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops;
    scanning_ = false;
    return 0;
  }
  int GetDataImage(char* buffer, int length, uint32_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    ++reads;
    if (!scanning_) {
      ++readsOutsideScan;
      return -70;
    }
    if (next_ >= frames.size()) return DRV_ERR_NO_PAPER;
    const FilmPage& p = frames[next_];
    const size_t left = p.data.size() - offset_;
    size_t n = std::min(left, static_cast<size_t>(length));
    // The film goes at that byte of that page: what came before arrives, then "no film".
    const bool filmGoes = static_cast<int>(next_) == noFilmInPage && offset_ + n > noFilmAtByte;
    if (filmGoes) n = noFilmAtByte > offset_ ? noFilmAtByte - offset_ : 0;
    if (n) std::memcpy(buffer, p.data.data() + offset_, n);
    offset_ += n;
    *got = static_cast<uint32_t>(n);
    if (filmGoes) {
      noFilmInPage = -1;
      frames.resize(next_);
      return DRV_ERR_NO_PAPER;
    }
    if (offset_ == p.data.size()) {
      ++next_;
      offset_ = 0;
      return DRV_ERR_END_OF_PAGE;
    }
    return 0;
  }
  int GetDataSize(DrvSize* size) override {
    ++sizeQueries;
    *size = dataSize;
    return failDataSize ? -47 : 0;
  }
  // The feeder's job status: the queued bytes, then 0x10.
  int GetDataFS(char* status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++statusQueries;
    if (failDataFS) return -47;
    if (statuses.empty()) {
      *status = 0x10;
    } else {
      *status = static_cast<char>(statuses.front());
      statuses.pop_front();
    }
    return 0;
  }
  int GetDeviceName(char* buffer, int* length) override {
    ++nameQueries;
    nameBufferLength = *length;
    if (failDeviceName) return -12;
    std::strncpy(buffer, "QF90", static_cast<size_t>(*length));
    return 0;
  }

  std::vector<FilmPage> frames;
  std::atomic<bool> loaded{true};
  std::atomic<bool> failLoadedQuery{false};
  std::atomic<int> loadedQueries{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> reads{0};
  std::atomic<int> readsOutsideScan{0};
  // "No film" once the reads of this page (-1 none) reach this byte.
  int noFilmInPage = -1;
  size_t noFilmAtByte = 0;
  // Feeder and job status.
  std::atomic<uint32_t> autofeed{0};
  std::atomic<bool> failAutofeedQuery{false};
  std::deque<uint8_t> statuses;
  std::atomic<bool> failDataFS{false};
  std::atomic<int> statusQueries{0};
  // Automatic page size.
  DrvSize dataSize{};
  std::atomic<bool> failDataSize{false};
  std::atomic<int> sizeQueries{0};
  // The current scan window, when it differs from the frame being read.
  std::optional<DrvScanInfo> scanInfo;
  int startResult = 0;
  std::atomic<bool> failDeviceName{false};
  std::atomic<int> nameQueries{0};
  std::atomic<int> nameBufferLength{0};
  // Writes go on to the test driver's table (frames excepted).
  bool forwardSets = false;
  std::atomic<uint32_t>* ignoreFlag = nullptr;
  std::vector<SetCall> sets;

private:
  TestDriver& driver_;
  std::mutex mutex_;
  FilmPage empty_;
  size_t next_ = 0;
  size_t offset_ = 0;
  bool scanning_ = false;
};

}  // namespace ioptest

// A manager on the test driver that scans through a FakeFilmPort, with the
// client events of its jobs recorded.
#include <functional>
#include <string>

#include "iop_events.h"
#include "iop_manager_fixture.h"
#include "iop_page_data.h"
#include "iop_scan_threads.h"
#include "win32/msgbox.h"
#include "win32/sync.h"

namespace ioptest {

struct JobLog {
  struct Page {
    uint32_t width, lines, bytesPerLine;
    int bits;
  };
  static JobLog& Get() {
    static JobLog log;
    return log;
  }
  static void Callback(uint32_t event, uintptr_t parameter) {
    JobLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (event == IOP_EVENT_PAGE_READY) {
      const auto* p = reinterpret_cast<const S_IopPageData*>(parameter);
      log.pages.push_back(Page{uint32_t(p->width), uint32_t(p->lines), uint32_t(p->bytesPerLine), p->bitsPerPixel});
    } else if (event == IOP_EVENT_PAGE_DONE) {
      log.more.push_back(static_cast<int>(parameter));
    } else if (event == IOP_EVENT_SCAN_ABORTED) {
      log.ended.push_back(static_cast<uint32_t>(parameter));
    } else if (event == IOP_EVENT_FINAL_STARTED) {
      const auto* st = reinterpret_cast<const S_IopScanStart*>(parameter);
      log.start.push_back(st->feeder * 100 + st->paper * 10 + st->both);
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    pages.clear();
    more.clear();
    ended.clear();
    start.clear();
  }
  std::mutex mutex;
  std::vector<Page> pages;
  std::vector<int> more;
  std::vector<uint32_t> ended;
  std::vector<int> start;
};

class FakeScanTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    JobLog::Get().Clear();
    PrepareDriver();
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(iop_->Register(&JobLog::Callback), 0);
    port_ = std::make_shared<FakeFilmPort>(driver_);
    port_->ignoreFlag = &iop_->State()->model->IgnoreScanEvent();
    IopSetScanPort(iop_, port_);
    Set(IOP_CAP_AUTOFEED, 0);
    Set(IOP_CAP_INDICATORS, 0);
  }
  // Changes to the driver's table before the manager opens on it.
  virtual void PrepareDriver() {}
  // The software table offers class 0 only; a test may want the others.
  void AllowEveryImageClass() {
    uint32_t classes[] = {0, 1, 2, 3, 4};
    iop_->State()->model->CapList()->FindCap(IOP_CAP_IMAGECLASS)->SetRange(classes, 5);
  }

  void Set(uint32_t id, int32_t value) { ASSERT_EQ(iop_->SetCurrentCapability(id, &value), 0) << std::hex << id; }
  void SetFrame(uint32_t id, S_IopRect<double> frame) {
    ASSERT_EQ(iop_->SetCurrentCapability(id, &frame), 0) << std::hex << id;
  }
  S_IopRect<double> Frame(uint32_t id) {
    S_IopRect<double> f{};
    EXPECT_EQ(iop_->GetCurrentCapabilitySetting(id, &f), 0) << std::hex << id;
    return f;
  }
  // Millimetres that truncate to exactly these pixels at the resolution.
  static double Mm(uint32_t pixels, uint32_t resolution = 400) { return (pixels + 0.5) * 25.4 / resolution; }
  static S_IopRect<double> PixelFrame(uint32_t l, uint32_t t, uint32_t w, uint32_t h, uint32_t resolution = 400) {
    return S_IopRect<double>{Mm(l, resolution), Mm(t, resolution), Mm(l, resolution) + Mm(w, resolution),
                             Mm(t, resolution) + Mm(h, resolution)};
  }
  // A feeder with paper, on both sides.
  void Feeder() {
    port_->autofeed = 1;
    Set(IOP_CAP_AUTOFEED, 1);
  }
  void Film(uint32_t frames, uint32_t width = 203, uint32_t height = 151) {
    for (uint32_t i = 0; i < frames; ++i) port_->AddFrame(DrawPage(width, height, i));
  }
  // FinalScan and the page thread, until the thread has ended.
  int RunJob() {
    int r = iop_->FinalScan(nullptr);
    if (r != 0) return r;
    r = iop_->StartFinalScanThread();
    if (r != 0) return r;
    WaitForThread();
    return 0;
  }
  void WaitForThread() {
    IopScanState& scan = IopScanStateOf(iop_->State());
    if (scan.hFinalScanThread) WaitForSingleObject(scan.hFinalScanThread, INFINITE);
  }
  static std::array<uint32_t, 4> Px(uint32_t l, uint32_t t, uint32_t w, uint32_t h) { return {l, t, w, h}; }
  std::array<uint32_t, 4> LastFrame(uint32_t id) {
    auto sets = port_->Sets(id);
    return sets.empty() ? std::array<uint32_t, 4>{} : sets.back().frame;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes_.boxes) texts.push_back(b.text);
    return texts;
  }

  std::shared_ptr<FakeFilmPort> port_;
};

// Answers message boxes with a function of the test while it lives.
class ScriptedBoxes {
public:
  using Answer = std::function<int(const std::string& text, UINT type)>;
  explicit ScriptedBoxes(Answer answer) : answer_(std::move(answer)) {
    previous_ = QfSetMessageBoxHandler(&Handle, this, &previousContext_);
  }
  ~ScriptedBoxes() { QfSetMessageBoxHandler(previous_, previousContext_, nullptr); }
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

private:
  static int Handle(HWND, const char* text, const char*, UINT type, void* context) {
    auto* self = static_cast<ScriptedBoxes*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->texts_.push_back(text ? text : "");
    }
    return self->answer_(text ? text : "", type);
  }
  Answer answer_;
  QfMessageBoxHandler previous_ = nullptr;
  void* previousContext_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace ioptest
