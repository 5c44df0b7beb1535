// Final scans on a film scanner: pages through event 4, event 8 after each,
// event 0 at the end, turns and inversion, the film check, cancel and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "iop_errors.h"
#include "iop_manager_fixture.h"
#include "iop_page_data.h"
#include "iop_progress_window.h"
#include "iop_scan_fake.h"
#include "iop_scan_port.h"
#include "iop_scan_threads.h"
#include "win32/clock.h"

namespace ioptest {
namespace {

// Runs whole final scans of the manager against a scripted film port and checks what reaches the
// client. A test queues frames on port_, sets capabilities and calls FinalScan, then
// StartFinalScanThread; the callback registered in SetUp copies the events into the single
// PageSink, which the test reads once the thread has ended. Most rounds finish with
// StopFinalScanThread, because an ended thread still leaves its object behind. The sink is shared
// by the whole process, so loops that compare its contents clear it first and install a new port.
// Later fixtures hold the page thread in the film wait or in a callback to test each way of
// stopping it.
struct Delivered {
  uint32_t width, lines, bytesPerLine;
  int bits;
  std::vector<unsigned char> data;
};

// There is one instance for the process because the callback is a plain function without a context
// pointer. Each event kind has its own vector, while order keeps the sequence across all kinds.
struct PageSink {
  static PageSink& Get() {
    static PageSink sink;
    return sink;
  }
  // The meaning of parameter depends on the event: a pointer for a ready page and for the start, a
  // plain number for a finished page and for the end of the job. Casting before the event is known
  // would read a number as an address.
  static void Callback(uint32_t event, uintptr_t parameter) {
    PageSink& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.order.push_back(event);
    if (event == IOP_EVENT_PAGE_READY) {
      const auto* p = reinterpret_cast<const S_IopPageData*>(parameter);
      // The image bytes are copied during the callback, so the tests never read the manager's page
      // buffer after the job. An imageBytes of 0 gives an empty vector.
      Delivered d{uint32_t(p->width), uint32_t(p->lines), uint32_t(p->bytesPerLine), p->bitsPerPixel,
                  std::vector<unsigned char>(p->data, p->data + p->imageBytes)};
      s.pages.push_back(std::move(d));
    } else if (event == IOP_EVENT_PAGE_DONE) {
      s.more.push_back(static_cast<int>(parameter));
    } else if (event == IOP_EVENT_SCAN_ABORTED) {
      s.ended.push_back(static_cast<uint32_t>(parameter));
    } else if (event == IOP_EVENT_FINAL_STARTED) {
      const auto* st = reinterpret_cast<const S_IopScanStart*>(parameter);
      // Packs three values into one number for a short comparison: feeder 1, paper 1, both 0 gives
      // 110. The digits stay distinct only while paper and both are below 10.
      s.start.push_back(st->feeder * 100 + st->paper * 10 + st->both);
    }
  }
  // Holds the lock across the whole assignment, so a callback on another thread can't append to a
  // half-cleared sink.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    *this = PageSink{};
  }
  PageSink() = default;
  // A std::mutex can't be moved, so the assignment is written by hand and leaves the lock alone. A
  // vector added to the struct must be moved here too, or Clear keeps its old contents.
  PageSink& operator=(PageSink&& o) {
    order = std::move(o.order);
    pages = std::move(o.pages);
    more = std::move(o.more);
    ended = std::move(o.ended);
    start = std::move(o.start);
    return *this;
  }
  std::mutex mutex;
  std::vector<uint32_t> order;
  std::vector<Delivered> pages;
  std::vector<int> more;
  std::vector<uint32_t> ended;
  std::vector<int> start;
};

// The page turned a quarter counter-clockwise (+90 degrees) by the test itself.
FilmPage TurnLeft(const FilmPage& p) {
  // The source's right-hand column becomes the top row. For a page 3 wide and 2 high the result is
  // 2 wide and 3 high, and its pixel (0, 0) comes from source pixel (2, 0).
  FilmPage t;
  t.width = p.height;
  t.height = p.width;
  // All bits start clear, so the loop writes only the set pixels and the padding stays 0.
  t.data.assign(size_t{t.BytesPerLine()} * t.height, 0);
  // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 under the mask 0x80
  // >> 2, which is 0x20.
  for (uint32_t y = 0; y < t.height; ++y)
    for (uint32_t x = 0; x < t.width; ++x)
      if (p.Pixel(p.width - 1 - y, x)) t.data[y * t.BytesPerLine() + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return t;
}

// Flips pixel bits only. A line of 203 pixels takes 26 bytes, or 208 bits, and its last 5 bits
// keep their old value, which SamePixels doesn't look at.
FilmPage Inverted(const FilmPage& p) {
  FilmPage t = p;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      t.data[y * t.BytesPerLine() + x / 8] ^= static_cast<unsigned char>(0x80 >> (x % 8));
  return t;
}

// Whether a delivered page holds the expected pixels (padding bits ignored).
bool SamePixels(const Delivered& d, const FilmPage& e) {
  // The geometry must match first, because the loop below reads both pages with the expected
  // page's coordinates.
  if (d.width != e.width || d.lines != e.height || d.bytesPerLine != e.BytesPerLine()) return false;
  // The delivered bytes are wrapped in a FilmPage so that the same Pixel function reads both
  // sides.
  FilmPage got;
  got.width = d.width;
  got.height = d.lines;
  got.data = d.data;
  for (uint32_t y = 0; y < e.height; ++y)
    for (uint32_t x = 0; x < e.width; ++x)
      if (got.Pixel(x, y) != e.Pixel(x, y)) return false;
  return true;
}

// Opens the manager with the sink registered, a film port in place of the scanner, the feeder off
// and the progress window replaced by a recorder. Tests may swap port_ between jobs, but must hand
// the new one to IopSetScanPort as well.
class FinalScanTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    PageSink::Get().Clear();
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(iop_->Register(&PageSink::Callback), 0);
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Set(IOP_CAP_AUTOFEED, 0);
    Set(IOP_CAP_INDICATORS, 1);
    // The manager receives a wrapper it may destroy, while the fixture shares ownership of the
    // recorder behind it. Each new window replaces both members, so window_ refers to the latest
    // one.
    IopSetProgressWindowFactory([this](HWND, std::function<void()> onCancel) -> std::unique_ptr<IopProgressWindow> {
      windowOwner_ = std::make_shared<IopRecordingProgressWindow>(std::move(onCancel));
      window_ = windowOwner_.get();
      return std::make_unique<SharedWindow>(windowOwner_);
    });
  }
  void TearDown() override {
    ManagerTest::TearDown();
    // The factory captures this fixture, so it must be gone before the fixture is destroyed.
    IopSetProgressWindowFactory(nullptr);
    QfSetClockSpeed(1);
  }
  // A refused value returns from this helper only. The test is marked as failed but carries on
  // with the old setting.
  void Set(uint32_t id, int32_t value) { ASSERT_EQ(iop_->SetCurrentCapability(id, &value), 0) << std::hex << id; }
  // Frames are appended to those already queued. The number given to DrawPage starts at 0 in each
  // call, so two calls of Film(1) ask for the same drawing twice.
  void Film(uint32_t frames, uint32_t width = 203, uint32_t height = 151) {
    for (uint32_t i = 0; i < frames; ++i) port_->frames.push_back(DrawPage(width, height, i));
  }
  // FinalScan and the page thread, until the thread has ended.
  int RunJob() {
    // The first non-zero code ends the run, so no thread is started for a refused scan. On success
    // the thread has ended but its object remains; until StopFinalScanThread removes it, another
    // start is refused.
    int r = iop_->FinalScan(nullptr);
    if (r != 0) return r;
    r = iop_->StartFinalScanThread();
    if (r != 0) return r;
    WaitForThread();
    return 0;
  }
  void WaitForThread() {
    IopScanState& scan = IopScanStateOf(iop_->State());
    // Without a handle there is nothing to wait for and the call returns at once. Waiting neither
    // closes nor clears the handle. There is no time limit, so a thread that never ends hangs the
    // test.
    if (scan.hFinalScanThread) WaitForSingleObject(scan.hFinalScanThread, INFINITE);
  }

  // The window outlives the page thread object, so a test can look at it afterwards.
  struct SharedWindow : IopProgressWindow {
    // Inside the initializer's parentheses w means the parameter, and before them the member, so
    // the pointer moves from one to the other.
    explicit SharedWindow(std::shared_ptr<IopRecordingProgressWindow> w) : w(std::move(w)) {}
    void SetPageLabel(int page) override { w->SetPageLabel(page); }
    void SetTitle(const char* title) override { w->SetTitle(title); }
    void SetPosition(int position) override { w->SetPosition(position); }
    void Close() override { w->Close(); }
    std::shared_ptr<IopRecordingProgressWindow> w;
  };

  std::shared_ptr<FakeFilmPort> port_;
  std::shared_ptr<IopRecordingProgressWindow> windowOwner_;
  // Stays null until the factory has run once, hence the null checks in tests that use it.
  IopRecordingProgressWindow* window_ = nullptr;
};

// A value in more is 1 when further pages follow and 0 after the last one. A job with a fixed
// count ends on that 0 without event 0, while a job for every frame ends with event 0 and a
// message box.
TEST_F(FinalScanTest, TransferCountsDeliverThePagesAndTellWhetherMoreFollow) {
  struct Case {
    int32_t count;
    uint32_t frames;
    size_t pages;
    std::vector<int> more;
    std::vector<uint32_t> ended;
    size_t boxes;
  };
  // In the row with count 2 and 4 frames, the flag after the second page is 0 although the film
  // holds more: the count decides, not the film.
  const Case cases[] = {
      {1, 3, 1, {0}, {}, 0},
      {3, 3, 3, {1, 1, 0}, {}, 0},
      {2, 4, 2, {1, 0}, {}, 0},
      // Every frame: at the film's end the driver's own message says so.
      {-1, 3, 3, {1, 1, 1}, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    PageSink::Get().Clear();
    port_->frames.clear();
    // A new port brings new counters, so the readsOutsideScan checked below belongs to this round
    // alone.
    auto port = std::make_shared<FakeFilmPort>(driver_);
    port_ = port;
    IopSetScanPort(iop_, port_);
    Film(c.frames);
    Set(IOP_CAP_XFERCOUNT, c.count);
    // FinalScan derives the pages mode from the transfer count and writes it back, so the mode
    // left by the previous round is reset here.
    Set(IOP_CAP_PAGESMODE, 0);
    ASSERT_EQ(RunJob(), 0);
    PageSink& sink = PageSink::Get();
    // Must be an assertion that stops the test, because the loop below indexes the sink by the
    // expected number of pages.
    ASSERT_EQ(sink.pages.size(), c.pages);
    for (size_t i = 0; i < c.pages; ++i) {
      EXPECT_EQ(sink.pages[i].bits, 1);
      EXPECT_TRUE(SamePixels(sink.pages[i], port_->frames[i])) << "page " << i;
    }
    EXPECT_EQ(sink.more, c.more);
    EXPECT_EQ(sink.ended, c.ended);
    // One entry also means the start was announced once for the job, not once for each page.
    EXPECT_EQ(sink.start, std::vector<int>{110});
    ASSERT_EQ(boxes_.boxes.size(), c.boxes);
    if (c.boxes) { EXPECT_EQ(boxes_.boxes[0].text, driver_.lastErrorText); }
    boxes_.boxes.clear();
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_EQ(port_->readsOutsideScan, 0);
    ASSERT_NE(window_, nullptr);
    EXPECT_TRUE(window_->Closed());
  }
}

TEST_F(FinalScanTest, APageWithoutLinesIsDeliveredEmptyAndTheJobGoesOn) {
  Film(1);
  // The empty frame sits between two normal ones, so the test also shows that the page after it
  // isn't lost or shifted.
  port_->frames.push_back(FilmPage{203, 0, {}});
  Film(1);
  Set(IOP_CAP_XFERCOUNT, 3);
  ASSERT_EQ(RunJob(), 0);
  PageSink& sink = PageSink::Get();
  ASSERT_EQ(sink.pages.size(), 3u);
  EXPECT_EQ(sink.pages[1].lines, 0u);
  EXPECT_TRUE(sink.pages[1].data.empty());
  EXPECT_TRUE(SamePixels(sink.pages[2], port_->frames[2]));
  EXPECT_EQ(sink.more, (std::vector<int>{1, 1, 0}));
  EXPECT_TRUE(sink.ended.empty());
  EXPECT_TRUE(boxes_.boxes.empty());
  // Event 10 for the empty page (no cancel pending) comes before its event 4.
  const auto at = std::find(sink.order.begin(), sink.order.end(), uint32_t{IOP_EVENT_PROGRESS_CLOSED});
  ASSERT_NE(at, sink.order.end());
  EXPECT_EQ(std::count(sink.order.begin(), at, uint32_t{IOP_EVENT_PAGE_READY}), 1);
}

TEST_F(FinalScanTest, APageThePipelineFailsIsDeliveredAndEndsTheJob) {
  // Turning a page needs the paper's section; an index without one fails the pipeline.
  Film(2);
  Set(IOP_CAP_XFERCOUNT, 2);
  // The order matters: FinalScan writes the paper index itself, so the index can be spoiled only
  // between FinalScan and the start of the thread.
  ASSERT_EQ(iop_->FinalScan(nullptr), 0);
  ASSERT_EQ(IopSetCapU32(iop_->State(), IOP_CAP_PAPERINDEX, 0), 0);
  ASSERT_EQ(iop_->StartFinalScanThread(), 0);
  WaitForThread();
  PageSink& sink = PageSink::Get();
  // The first page still arrives, but no page-done event follows it. Event 0 ends the job and the
  // second frame is never delivered.
  ASSERT_EQ(sink.pages.size(), 1u);
  EXPECT_TRUE(SamePixels(sink.pages[0], port_->frames[0]));
  EXPECT_TRUE(sink.more.empty());
  EXPECT_EQ(sink.ended, std::vector<uint32_t>{0});
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
}

TEST_F(FinalScanTest, TheOwnerAndTheApplicationTakeNoInputWhileTheJobRuns) {
  const HWND application = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
  const HWND owner = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
  // Names the application's window to the manager. The owner is passed separately, with each
  // FinalScan.
  ASSERT_EQ(iop_->EnableIop(application, 0), 0);
  Film(2);
  Set(IOP_CAP_XFERCOUNT, 2);
  ASSERT_EQ(iop_->FinalScan(owner), 0);
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindowEnabled(application));
  ASSERT_EQ(iop_->StartFinalScanThread(), 0);
  WaitForThread();
  // Still disabled until the job's thread object goes.
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_TRUE(IsWindowEnabled(application));
  // The owner got the focus back.
  EXPECT_EQ(SetFocus(application), owner);

  // Without an owner only the application's window is disabled.
  ASSERT_EQ(iop_->FinalScan(nullptr), 0);
  EXPECT_FALSE(IsWindowEnabled(application));
  EXPECT_TRUE(IsWindowEnabled(owner));
  // No page thread was started for this job, yet stopping it must still give the application's
  // window its input back.
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_TRUE(IsWindowEnabled(application));
  DestroyWindow(owner);
  DestroyWindow(application);
}

TEST_F(FinalScanTest, ThePageLabelCountsThePages) {
  Film(3);
  Set(IOP_CAP_XFERCOUNT, 3);
  ASSERT_EQ(RunJob(), 0);
  ASSERT_NE(window_, nullptr);
  // The first page is named before it arrives, then each page as it is read
  // and again while its film is awaited.
  EXPECT_EQ(window_->Labels(), (std::vector<std::string>{"Page : 1 ", "Page : 1 ", "Page : 2 ", "Page : 2 ",
                                                         "Page : 3 ", "Page : 3 "}));
  const auto titles = window_->Titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Waiting..."), titles.end());
}

// Rotation counts quarter turns to the left, so the expected pages are built by applying TurnLeft
// once, twice and three times. A page of 203 x 151 becomes 151 x 203, and neither width fills its
// last byte, so wrong padding would show up as shifted pixels.
TEST_F(FinalScanTest, RotationAndInversionReachTheDeliveredData) {
  const FilmPage original = DrawPage(203, 151, 0);
  const FilmPage left = TurnLeft(original);
  const FilmPage half = TurnLeft(left);
  const FilmPage right = TurnLeft(half);
  struct Case {
    int32_t rotation;
    int32_t invert;
    const FilmPage* expected;
  };
  const Case cases[] = {{0, 0, &original}, {1, 0, &left},   {2, 0, &half},  {3, 0, &right},
                        {0, 1, nullptr},   {1, 1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " invert " << c.invert);
    PageSink::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    port_->frames.push_back(original);
    Set(IOP_CAP_XFERCOUNT, 1);
    Set(IOP_ICAP_ROTATION, c.rotation);
    Set(IOP_CAP_INVERT, c.invert);
    ASSERT_EQ(RunJob(), 0);
    ASSERT_EQ(PageSink::Get().pages.size(), 1u);
    // A null expectation stands for an inverted page. Inversion works on single pixels, so
    // inverting the turned page equals turning the inverted one.
    FilmPage expected = c.expected ? *c.expected : Inverted(c.rotation == 1 ? left : original);
    EXPECT_TRUE(SamePixels(PageSink::Get().pages[0], expected));
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FinalScanTest, APageLongerThanTheBufferArrivesWhole) {
  // 2480 x 7000 1-bit lines: 310 bytes each, 2.17 MB.
  Film(2, 2480, 7000);
  Set(IOP_CAP_XFERCOUNT, 2);
  ASSERT_EQ(RunJob(), 0);
  PageSink& sink = PageSink::Get();
  ASSERT_EQ(sink.pages.size(), 2u);
  // The second page is compared as well, because bytes left over from the first would shift its
  // pixels.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sink.pages[i].lines, 7000u);
    EXPECT_TRUE(SamePixels(sink.pages[i], port_->frames[i]));
  }
  EXPECT_EQ(sink.more, (std::vector<int>{1, 0}));
}

// Between feeder pages 512 bytes are read ahead. A frame the scanner ends
// inside that read (one line, a few lines, one byte short of it, exactly
// it) is a page of its own, and the page after it starts on its own frame.
TEST_F(FinalScanTest, EveryFrameTheScannerEndsIsOnePageWhateverItsLength) {
  // 203 pixels: 26 bytes a line. Frames of whole lines, and frames the
  // scanner ends inside a line (whose whole lines make the page).
  const uint32_t bytes[] = {151 * 26, 26, 2 * 26, 19 * 26, 511, 512, 513, 20 * 26, 26, 151 * 26};
  // The capability tells the manager and the field below tells the port; both must say feeder.
  Set(IOP_CAP_AUTOFEED, 1);
  port_->autofeed = 1;
  for (uint32_t i = 0; i < std::size(bytes); ++i) {
    // The height is rounded up so that enough bytes are drawn before the cut. For 511 bytes, (511
    // + 25) / 26 gives 20 lines or 520 bytes, cut to 511, which leaves 19 whole lines and 17
    // bytes.
    FilmPage frame = DrawPage(203, (bytes[i] + 25) / 26, i);
    frame.data.resize(bytes[i]);
    port_->frames.push_back(std::move(frame));
  }
  Set(IOP_CAP_XFERCOUNT, -1);
  ASSERT_EQ(RunJob(), 0);
  PageSink& sink = PageSink::Get();
  ASSERT_EQ(sink.pages.size(), port_->frames.size());
  for (size_t i = 0; i < sink.pages.size(); ++i) {
    SCOPED_TRACE(i);
    const FilmPage& frame = port_->frames[i];
    // The integer division drops an unfinished last line: 513 / 26 gives 19.
    EXPECT_EQ(sink.pages[i].lines, frame.data.size() / frame.BytesPerLine());
    EXPECT_TRUE(std::equal(sink.pages[i].data.begin(), sink.pages[i].data.end(), frame.data.begin()));
  }
  std::vector<int> more(port_->frames.size(), 1);
  // With the feeder the last page says that nothing follows, even for an unlimited count. On film
  // the same count reports 1 after every page and ends with event 0.
  more.back() = 0;
  EXPECT_EQ(sink.more, more);
  EXPECT_TRUE(sink.ended.empty());
  EXPECT_TRUE(boxes_.boxes.empty());
}

// A frame the scanner ends before its first whole line is a page of one line:
// the bytes that came, then the paper's white of the pixel flavour (bits set
// for 0, clear for 1). With the feeder such a frame also ends inside the
// bytes read ahead between pages.
TEST_F(FinalScanTest, AFrameShorterThanALineIsOneLineCompletedWithWhite) {
  struct Case {
    const char* what;
    uint32_t feeder, flavour;
    unsigned char white;
  } cases[] = {{"film, white bits set", 0, 0, 0xFF},
               {"film, white bits clear", 0, 1, 0x00},
               {"feeder, white bits set", 1, 0, 0xFF},
               {"feeder, white bits clear", 1, 1, 0x00}};
  // 203 pixels: 26 bytes a line.
  const uint32_t bytes[] = {26 * 3, 1, 25, 26 * 2, 25, 13, 26};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageSink::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Set(IOP_CAP_AUTOFEED, c.feeder);
    port_->autofeed = c.feeder;
    Set(IOP_ICAP_PIXELFLAVOR, c.flavour);
    for (uint32_t i = 0; i < std::size(bytes); ++i) {
      // For 13 bytes one line is drawn and cut in half, so 13 bytes of white must be added. The
      // lengths in the table are either below one line or whole lines.
      FilmPage frame = DrawPage(203, (bytes[i] + 25) / 26, i);
      frame.data.resize(bytes[i]);
      port_->frames.push_back(std::move(frame));
    }
    Set(IOP_CAP_XFERCOUNT, static_cast<uint32_t>(std::size(bytes)));
    ASSERT_EQ(RunJob(), 0);
    PageSink& sink = PageSink::Get();
    ASSERT_EQ(sink.pages.size(), std::size(bytes));
    for (size_t i = 0; i < sink.pages.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<unsigned char>& frame = port_->frames[i].data;
      const Delivered& page = sink.pages[i];
      // A frame of 1 byte gives 1 / 26 = 0, raised to one line, while 78 bytes give 3 lines.
      const uint32_t lines = std::max<uint32_t>(1, bytes[i] / 26);
      EXPECT_EQ(page.lines, lines);
      ASSERT_EQ(page.data.size(), size_t{lines} * 26);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), page.data.begin())) << "the frame's bytes come first";
      // For a frame of whole lines this range is empty and the check passes without looking at a
      // byte.
      EXPECT_TRUE(std::all_of(page.data.begin() + frame.size(), page.data.end(),
                              [&](unsigned char b) { return b == c.white; }))
          << "the rest of the line is white";
    }
    EXPECT_EQ(sink.more.size(), std::size(bytes));
    EXPECT_TRUE(sink.ended.empty());
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  }
}

TEST_F(FinalScanTest, NoFilmAsksAndCancelEndsWithoutScanning) {
  port_->loaded = false;
  // The question is asked inside FinalScan, so the answer has to be set before the call.
  boxes_.answer = IDCANCEL;
  EXPECT_EQ(iop_->FinalScan(nullptr), Code(IOP_ERR_CHECK_FILM));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(port_->starts, 0);
  EXPECT_TRUE(PageSink::Get().start.empty());
  // Nothing was prepared, so no thread starts.
  EXPECT_EQ(iop_->StartFinalScanThread(), Code(IOP_ERR_UNRECOVERABLE));
}

TEST_F(FinalScanTest, AFailingFilmQueryIsReported) {
  // A query that fails differs from a query that finds no film: the result is the read error, not
  // the film check's code.
  port_->failLoadedQuery = true;
  EXPECT_EQ(iop_->FinalScan(nullptr), Code(IOP_ERR_DEVICE_READ));
  EXPECT_EQ(boxes_.boxes.size(), 1u);
}

TEST_F(FinalScanTest, StartingTwiceOrWithoutAJobIsRefused) {
  EXPECT_EQ(iop_->StartFinalScanThread(), Code(IOP_ERR_UNRECOVERABLE));
  Film(1);
  Set(IOP_CAP_XFERCOUNT, 1);
  ASSERT_EQ(RunJob(), 0);
  // The thread has ended, but its job was not stopped, so a second start is still refused.
  // Stopping, by contrast, may be repeated and returns 0 both times.
  EXPECT_EQ(iop_->StartFinalScanThread(), Code(IOP_ERR_UNRECOVERABLE));
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
}

// The page thread waits for film between frames; the test takes the film out.
class FilmWaitTest : public FinalScanTest {
protected:
  void StartWaitingJob() {
    Film(3);
    Set(IOP_CAP_XFERCOUNT, 3);
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    // The film goes only after FinalScan, which checks for film itself and would otherwise ask the
    // user instead of preparing the job.
    port_->loaded = false;
    // Taken after FinalScan so that its own film query isn't counted as one from the page thread.
    const int queriesBefore = port_->loadedQueries;
    ASSERT_EQ(iop_->StartFinalScanThread(), 0);
    // The first page needs no film check; the second waits.
    for (int i = 0; i < 20000 && port_->loadedQueries < queriesBefore + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Three further queries show that the thread is polling for film. The loop sleeps at least 1
    // ms each time, so it gives up after 20 seconds or more instead of hanging.
    ASSERT_GE(port_->loadedQueries, queriesBefore + 3);
  }
};

TEST_F(FilmWaitTest, CancelInTheProgressWindowEndsTheWait) {
  StartWaitingJob();
  ASSERT_NE(window_, nullptr);
  window_->PressCancel();
  WaitForThread();
  PageSink& sink = PageSink::Get();
  // The page delivered before the wait is kept. The cancel adds event 0 but no message box.
  EXPECT_EQ(sink.pages.size(), 1u);
  EXPECT_EQ(sink.ended, std::vector<uint32_t>{0});
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(iop_->m_userCancel, 1);
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_EQ(port_->readsOutsideScan, 0);
}

TEST_F(FilmWaitTest, CancelAndCancelPageEndTheWait) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    PageSink::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    StartWaitingJob();
    // Cancel is not followed by a wait, so the check below requires event 0 to be recorded by the
    // time it returns. CancelPage may return earlier, so that branch waits for the thread.
    if (variant == 0) {
      iop_->Cancel();
    } else {
      iop_->CancelPage();
      WaitForThread();
    }
    EXPECT_EQ(PageSink::Get().ended, std::vector<uint32_t>{0});
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_GE(port_->stops, 1);
    EXPECT_EQ(port_->readsOutsideScan, 0);
    EXPECT_TRUE(boxes_.boxes.empty());
  }
}

TEST_F(FilmWaitTest, StopInTheMiddleOfAJobAndANewJobAfterIt) {
  StartWaitingJob();
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  // Event 0 must already be there when StopFinalScanThread returns, since nothing else waits for
  // the thread.
  EXPECT_EQ(PageSink::Get().ended, std::vector<uint32_t>{0});
  EXPECT_EQ(port_->readsOutsideScan, 0);

  PageSink::Get().Clear();
  port_ = std::make_shared<FakeFilmPort>(driver_);
  IopSetScanPort(iop_, port_);
  Film(2);
  Set(IOP_CAP_XFERCOUNT, 2);
  ASSERT_EQ(RunJob(), 0);
  EXPECT_EQ(PageSink::Get().pages.size(), 2u);
  EXPECT_EQ(PageSink::Get().more, (std::vector<int>{1, 0}));
}

TEST_F(FilmWaitTest, DisableEndsTheRunningJob) {
  StartWaitingJob();
  EXPECT_EQ(iop_->DisableIop(), 0);
  // A null handle shows that the thread object is gone without a separate call to
  // StopFinalScanThread.
  EXPECT_EQ(IopScanStateOf(iop_->State()).hFinalScanThread, nullptr);
  EXPECT_EQ(PageSink::Get().ended, std::vector<uint32_t>{0});
  EXPECT_EQ(port_->readsOutsideScan, 0);
}

TEST_F(FilmWaitTest, ANewFinalScanJoinsTheRunningJobFirst) {
  StartWaitingJob();
  port_->loaded = true;
  port_->frames.clear();
  // The running job still waits or reads; FinalScan stops and joins it.
  port_->loaded = false;
  boxes_.answer = IDCANCEL;
  // With the film out and the question cancelled, the new scan is refused. The handle must be null
  // all the same, because the old job is ended before the new one is checked.
  EXPECT_EQ(iop_->FinalScan(nullptr), Code(IOP_ERR_CHECK_FILM));
  EXPECT_EQ(IopScanStateOf(iop_->State()).hFinalScanThread, nullptr);
}

// A client that holds the page thread in its page callback until the
// manager says the thread is to end (the protocol manager does while the
// application has pages still to take); bounded, so a stop it never hears
// of fails the case instead of hanging it.
struct HoldingClient {
  static inline Iop_Manager* manager = nullptr;
  // Atomic because the page thread writes it in the callback while the test thread polls it.
  static inline std::atomic<int> held{0};
  static inline std::atomic<bool> sawStop{false};
  static void Callback(uint32_t event, uintptr_t) {
    // Compares the low 16 bits only, so a value in the upper half doesn't hide a ready page.
    if ((event & 0xFFFF) != IOP_EVENT_PAGE_READY) return;
    ++held;
    // Holds the thread for at least 20 seconds unless a stop is seen. When the time runs out,
    // sawStop stays false and the test reports it.
    for (int i = 0; i < 20000; ++i) {
      if (manager->PageThreadStopping()) {
        sawStop = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(FinalScanTest, AClientHoldingThePageThreadHearsEveryStop) {
  // The lambdas capture nothing, so they convert to plain function pointers and the four ways to
  // stop fit in one table.
  const struct {
    const char* what;
    void (*stop)(Iop_Manager*);
  } cases[] = {
      {"Cancel", [](Iop_Manager* m) { m->Cancel(); }},
      {"CancelPage", [](Iop_Manager* m) { m->CancelPage(); }},
      {"StopFinalScanThread", [](Iop_Manager* m) { m->StopFinalScanThread(); }},
      {"DisableIop", [](Iop_Manager* m) { m->DisableIop(); }},
  };
  HoldingClient::manager = iop_;
  // Adds a second client. PageSink stays registered and still records how the job ends.
  ASSERT_EQ(iop_->Register(&HoldingClient::Callback), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageSink::Get().Clear();
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Film(3);
    Set(IOP_CAP_XFERCOUNT, 3);
    HoldingClient::held = 0;
    HoldingClient::sawStop = false;
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    ASSERT_EQ(iop_->StartFinalScanThread(), 0);
    for (int i = 0; i < 20000 && HoldingClient::held == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(HoldingClient::held, 1);
    // The page thread is inside the callback at this moment. A stop that joins the thread must
    // first make PageThreadStopping true, or both sides would wait until the callback's limit.
    c.stop(iop_);
    // Some of these calls have already removed the thread, and the wait then returns at once.
    WaitForThread();
    EXPECT_TRUE(HoldingClient::sawStop);
    EXPECT_EQ(HoldingClient::held, 1) << "no page read after the stop";
    EXPECT_EQ(PageSink::Get().ended, std::vector<uint32_t>{0});
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    EXPECT_EQ(port_->readsOutsideScan, 0);
  }
  EXPECT_EQ(iop_->Unregister(&HoldingClient::Callback), 0);
}

TEST_F(FinalScanTest, TransferCountSetsPagesModeAndPageCount) {
  struct Case {
    int32_t count;
    uint32_t modeBefore, mode, pageCount;
  };
  // 0x8077 starts at whatever the driver holds; only the rows that write it check it.
  const Case cases[] = {{1, 4, 0, 1}, {3, 0, 4, 3}, {-1, 0, 3, 0x7FFF}, {5, 2, 2, 0}};
  // A count of 1 turns mode 4 into 0, 3 turns 0 into 4, and -1 gives mode 3 with page count
  // 0x7FFF. The last row starts in mode 2, which is kept together with the old page count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Film(1);
    Set(IOP_CAP_XFERCOUNT, c.count);
    Set(IOP_CAP_PAGESMODE, static_cast<int32_t>(c.modeBefore));
    const uint32_t countBefore = U32(IOP_CAP_PAGECOUNT);
    ASSERT_EQ(iop_->FinalScan(nullptr), 0);
    EXPECT_EQ(U32(IOP_CAP_PAGESMODE), c.mode);
    // A 0 in the table means that FinalScan must leave the page count as it was.
    EXPECT_EQ(U32(IOP_CAP_PAGECOUNT), c.pageCount ? c.pageCount : countBefore);
    EXPECT_EQ(iop_->StopFinalScanThread(), 0);
    // FinalScan alone has already prepared the scanner, so ending the job without a page thread
    // must stop it exactly once.
    EXPECT_EQ(port_->stops, 1);
    port_ = std::make_shared<FakeFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
  }
}

TEST_F(FinalScanTest, ATurnedPageComesBackWithTheTurnedGeometry) {
  Set(IOP_ICAP_ROTATION, 1);
  // ImageProcessing is called directly here, outside a job, so the test supplies the image object
  // itself.
  IopScanStateOf(iop_->State()).finalImage = std::make_unique<IopImage>();
  // 16 x 9 pixels: a quarter turn needs 2 bytes x 16 rows, more than the 18 read.
  std::vector<char> data(18, 0x55);
  DrvScanInfo geometry{};
  geometry.width = 16;
  geometry.height = 9;
  geometry.bitsPerPixel = 1;
  geometry.bytesPerLine = 2;
  EXPECT_EQ(ImageProcessing(iop_->State(), data, geometry, 0), 0);
  // Width and height change places: 9 pixels need 2 bytes a line, and 16 lines of them make 32
  // bytes, so the buffer must have grown from 18.
  EXPECT_EQ(geometry.width, 9u);
  EXPECT_EQ(geometry.height, 16u);
  EXPECT_EQ(geometry.bytesPerLine, 2u);
  EXPECT_GE(data.size(), 32u);
}

// Global because the entry point is a plain function. The test reads it only after the preview
// thread has ended.
int previewImages = 0;
int CountPreviewImages(int code, int, void* arg) {
  if (code == UI_ENTRY_PREVIEWIMAGE && arg) ++previewImages;
  return 0;
}

TEST_F(FinalScanTest, APreviewScanFillsThePreviewImageBandByBand) {
  // 64-line bands of a 200-line page: four bitmaps.
  Film(1, 203, 200);
  IopManagerState* s = iop_->State();
  s->uiEntry = &CountPreviewImages;
  previewImages = 0;
  ASSERT_EQ(iop_->Preview(), 0);
  IopScanState& scan = IopScanStateOf(s);
  ASSERT_NE(scan.hPreviewThread, nullptr);
  WaitForSingleObject(scan.hPreviewThread, INFINITE);
  ASSERT_NE(scan.previewImage, nullptr);
  // The image must equal the whole frame, so a lost, repeated or misplaced band would fail here.
  EXPECT_EQ(scan.previewImage->data, port_->frames[0].data);
  EXPECT_GE(previewImages, 1);
  EXPECT_EQ(port_->stops, 1);
  // The preview thread has already ended, but its handle remains until Cancel clears it.
  iop_->Cancel();
  EXPECT_EQ(scan.hPreviewThread, nullptr);
  s->uiEntry = nullptr;
}

}  // namespace
}  // namespace ioptest
