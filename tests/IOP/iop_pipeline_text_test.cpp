// Text enhancement: grey scans become the 1-bit pages the client asked for,
// in the page pipeline of final pages and band by band in the preview.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "iop_errors.h"
#include "iop_manager_fixture.h"
#include "iop_page_data.h"
#include "iop_page_pipeline.h"
#include "iop_pipeline_fake.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"
#include "win32/sync.h"

namespace ioptest {
namespace {

// Holds its own copy of the page bytes, so a test can compare them after the job without going
// back to the pointer in the event.
struct Page {
  uint32_t width, lines, bytesPerLine;
  int bits;
  std::vector<unsigned char> data;
};

// Guards pages and ended, which the callback fills while a job runs on its own thread and the
// tests clear and read.
std::mutex pagesMutex;
std::vector<Page> pages;
std::vector<uint32_t> ended;

// The parameter's meaning depends on the event: for a ready page it is the address of an
// S_IopPageData, for an aborted scan it is the number itself. Other events are ignored.
void Collect(uint32_t event, uintptr_t parameter) {
  std::lock_guard<std::mutex> lock(pagesMutex);
  if (event == IOP_EVENT_PAGE_READY) {
    const auto* p = reinterpret_cast<const S_IopPageData*>(parameter);
    pages.push_back({uint32_t(p->width), uint32_t(p->lines), uint32_t(p->bytesPerLine), p->bitsPerPixel,
                     std::vector<unsigned char>(p->data, p->data + p->imageBytes)});
  } else if (event == IOP_EVENT_SCAN_ABORTED) {
    ended.push_back(static_cast<uint32_t>(parameter));
  }
}

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
bool Bit(const std::vector<unsigned char>& rows, uint32_t rowBytes, uint32_t x, uint32_t y) {
  return rows[size_t{y} * rowBytes + x / 8] & (0x80 >> (x % 8));
}

// Whether 1-bit rows hold the pixels of the reference rows (padding ignored).
bool SamePixels(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, uint32_t width,
                uint32_t height, bool halfTurn = false) {
  // Both sides must be packed to this row length, 26 bytes for 203 pixels. Only the size of got is
  // checked; want has to be as large.
  const uint32_t row = (width + 7) / 8;
  if (got.size() < size_t{row} * height) return false;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Turned by half, pixel (0, 0) of a 203 x 40 page must equal (202, 39) of the reference.
      // Going pixel by pixel matters because 203 is no multiple of 8, so whole bytes do not line
      // up after the turn.
      const bool w = halfTurn ? Bit(want, row, width - 1 - x, height - 1 - y) : Bit(want, row, x, y);
      if (Bit(got, row, x, y) != w) return false;
    }
  return true;
}

class TextEnhanceTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    {
      // The mutex is not recursive, so the lock ends with this block, before the manager calls
      // below that could raise an event into Collect.
      std::lock_guard<std::mutex> lock(pagesMutex);
      pages.clear();
      ended.clear();
    }
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(iop_->Register(&Collect), 0);
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    Set(IOP_CAP_AUTOFEED, 0);
    Set(IOP_CAP_INDICATORS, 0);
    Set(IOP_CAP_XFERCOUNT, 1);
    Set(IOP_CAP_PAGESMODE, 0);
    // A frame short of the glass's right edge: no white edge on the lines.
    S_IopRect<double> frame{0, 0, Real(IOP_ICAP_PHYSICALWIDTH) / 2, 50};
    ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_FRAMES, &frame), 0);
  }
  // A failed assertion leaves only this helper; the calling test runs on with the setting
  // unchanged.
  void Set(uint32_t id, int32_t value) { ASSERT_EQ(iop_->SetCurrentCapability(id, &value), 0) << std::hex << id; }
  // Runs one final scan to its end and returns the first non-zero code. The wait comes before
  // StopFinalScanThread so that stopping cannot cut the page short; without a thread handle there
  // is nothing to wait for.
  int RunJob() {
    if (int r = iop_->FinalScan(nullptr)) return r;
    if (int r = iop_->StartFinalScanThread()) return r;
    IopScanState& scan = IopScanStateOf(iop_->State());
    if (scan.hFinalScanThread) WaitForSingleObject(scan.hFinalScanThread, INFINITE);
    return iop_->StopFinalScanThread();
  }
  void RunPreview() {
    ASSERT_EQ(iop_->Preview(), 0);
    IopScanState& scan = IopScanStateOf(iop_->State());
    ASSERT_NE(scan.hPreviewThread, nullptr);
    // Cancel comes only after the thread has ended, so the whole page is in the preview image when
    // this returns.
    WaitForSingleObject(scan.hPreviewThread, INFINITE);
    iop_->Cancel();
  }

  std::shared_ptr<GreyFilmPort> port_;
};

TEST_F(TextEnhanceTest, GreyLinesBecomeOneBitLinesInPlace) {
  struct Case {
    uint32_t width, stride;
  };
  // Lines packed, and lines with padding after each.
  for (const Case c : {Case{16, 16}, Case{13, 13}, Case{13, 20}, Case{203, 208}}) {
    SCOPED_TRACE(c.width * 1000 + c.stride);
    const GreyFrame f = DrawGrey(c.width, 5, c.stride);
    // With width 13 and stride 20, seven bytes after each line keep 0x7F; they must not turn up as
    // pixels.
    std::vector<char> data(size_t{c.stride} * 5, 0x7F);
    for (uint32_t y = 0; y < 5; ++y) std::memcpy(data.data() + y * c.stride, f.grey.data() + y * c.width, c.width);
    ASSERT_EQ(ClarivoProcess(iop_->State(), 5, c.width, data.data(), c.stride), 0);
    const std::vector<unsigned char> want = Threshold(f);
    // The 1-bit lines are expected packed at the front of the same buffer whatever the stride was:
    // 13 x 5 pixels leave 2 x 5 = 10 bytes. What lies behind them is not compared.
    EXPECT_EQ(std::vector<unsigned char>(data.begin(), data.begin() + want.size()), want);
  }
  EXPECT_EQ(ClarivoProcess(iop_->State(), 2, 16, nullptr, 8), Code(IOP_ERR_CLARIVO));
}

TEST_F(TextEnhanceTest, APageAtTheEdgeOfTheGlassGetsWhitePadding) {
  const double physical = Real(IOP_ICAP_PHYSICALWIDTH);
  for (bool atEdge : {true, false}) {
    SCOPED_TRACE(atEdge);
    S_IopRect<double> frame{0, 0, atEdge ? physical : physical / 2, 20};
    ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_FRAMES, &frame), 0);
    // The edge is recognised here by exact equality of doubles, so the frame is read back first; a
    // rounded value would put the case on the wrong side unnoticed.
    S_IopRect<double> now{};
    ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &now), 0);
    ASSERT_EQ(now.right == physical, atEdge);
    // 13 black pixels a line: the last byte keeps three black pixels or turns white.
    std::vector<char> data(13 * 2, 0);
    ASSERT_EQ(ClarivoProcess(iop_->State(), 2, 13, data.data()), 0);
    // A line of 13 pixels takes two bytes, the second with five pixels and three spare bits. At
    // the edge that whole byte is expected white; elsewhere it stays 0, spare bits included.
    // data[1] and data[3] are the last bytes of the two lines.
    const unsigned char last = atEdge ? 0xFF : 0x00;
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), last);
    EXPECT_EQ(static_cast<unsigned char>(data[3]), last);
  }
}

TEST_F(TextEnhanceTest, AFinalScanDeliversTheOneBitPageAskedFor) {
  struct Case {
    const char* name;
    int32_t textEnhance;
    int32_t rotation;
    // Depth the port is asked to scan at: 8 bits when the text is enhanced afterwards, 1 bit when
    // the scanner delivers black and white itself.
    uint32_t driverBits;
  };
  const Case cases[] = {
      {"enhanced", 1, 0, 8},
      // The grey page is made 1-bit first, then turned.
      {"enhanced and turned", 1, 2, 8},
      {"plain black and white", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(pagesMutex);
      pages.clear();
      ended.clear();
    }
    // A new port for each case starts with no frames and fresh counters; the manager must be given
    // it before the job.
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    const GreyFrame frame = DrawGrey(203, 40, 3);
    port_->frames.push_back(frame);
    Set(IOP_CAP_TEXTENHANCE, c.textEnhance);
    Set(IOP_ICAP_ROTATION, c.rotation);
    Set(IOP_CAP_PREVIEWAFTERSCAN, 1);
    ASSERT_EQ(RunJob(), 0);
    EXPECT_EQ(port_->bits, c.driverBits);
    // Taken only after RunJob, whose page thread needs the same mutex in Collect. It is released
    // at the end of each round, before the next one clears the lists.
    std::lock_guard<std::mutex> lock(pagesMutex);
    ASSERT_EQ(pages.size(), 1u);
    const Page& p = pages[0];
    EXPECT_EQ(p.bits, 1);
    EXPECT_EQ(p.width, 203u);
    EXPECT_EQ(p.lines, 40u);
    // (203 + 7) / 8 = 26 bytes, with five spare bits in the last one.
    EXPECT_EQ(p.bytesPerLine, 26u);
    EXPECT_EQ(p.data.size(), 26u * 40);
    EXPECT_TRUE(SamePixels(p.data, Threshold(frame), 203, 40, c.rotation == 2));
    // The page shown in the preview is the 1-bit page too.
    auto dib = IopPreviewBitmap(iop_->State());
    ASSERT_NE(dib, nullptr);
    const IopDibInfo info = IopDibGeometry(*dib);
    EXPECT_EQ(info.bits, 1);
    EXPECT_EQ(info.width, 203);
    EXPECT_EQ(info.height, 40);
    // Bitmap rows are 26 bytes rounded up to 28 and stored bottom-up, so the top line of the
    // 40-line page starts at 39 * 28. In the turned case this is the top line after the turn.
    EXPECT_EQ(std::memcmp(IopDibBits(*dib) + 39 * 28, p.data.data(), 26), 0);
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(boxes_.boxes.empty());
  }
}

TEST_F(TextEnhanceTest, APreviewScanHoldsTheEnhancedLinesBandByBand) {
  struct Case {
    int32_t textEnhance;
    bool oddReads;
  };
  // Enhanced and plain scans end in the same 1-bit image, so one set of expectations serves all
  // three cases.
  for (const Case c : {Case{1, false}, Case{1, true}, Case{0, true}}) {
    SCOPED_TRACE(c.textEnhance * 10 + c.oddReads);
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    const GreyFrame frame = DrawGrey(203, 150, 7);
    port_->frames.push_back(frame);
    port_->oddReads = c.oddReads;
    Set(IOP_CAP_TEXTENHANCE, c.textEnhance);
    RunPreview();
    IopManagerState* s = iop_->State();
    IopScanState& scan = IopScanStateOf(s);
    ASSERT_NE(scan.previewImage, nullptr);
    const IopImage& image = *scan.previewImage;
    EXPECT_EQ(image.bits, 1u);
    EXPECT_EQ(image.bytesPerLine, 26u);
    EXPECT_EQ(image.height, 150u);
    // 26 * 150 = 3900: the write position has reached the end of the image, so no band is missing.
    EXPECT_EQ(image.writePosition, 26u * 150);
    // Compares whole bytes, so unlike SamePixels it also covers the spare bits at the end of each
    // line.
    EXPECT_TRUE(image.data == Threshold(frame));
    // The bitmap: 1 bit, DWORD-aligned rows, bottom-up.
    auto dib = IopPreviewBitmap(s);
    ASSERT_NE(dib, nullptr);
    const IopDibInfo info = IopDibGeometry(*dib);
    EXPECT_EQ(info.bits, 1);
    EXPECT_EQ(info.rowBytes, 28u);
    EXPECT_EQ(std::memcmp(IopDibBits(*dib) + 149 * 28, image.data.data(), 26), 0);
    EXPECT_EQ(port_->stops, 1);
    EXPECT_TRUE(boxes_.boxes.empty());
  }
}

TEST_F(TextEnhanceTest, TheDeviceNameIsAskedAgainWithTheSizeTheDriverWants) {
  struct Case {
    int needs;
    bool fail;
    int calls;
    std::string name;
  };
  // "QF90" with its terminating zero fits in 5 bytes and takes one call; a need of 40 takes a
  // second. A failed call is not repeated and gives 16 blanks, as does a null port.
  const Case cases[] = {{5, false, 1, "QF90"}, {40, false, 2, "QF90"}, {5, true, 1, std::string(16, ' ')}};
  for (const Case& c : cases) {
    GreyFilmPort port(driver_);
    port.nameNeeds = c.needs;
    port.failName = c.fail;
    EXPECT_EQ(IopClarivoDeviceName(&port), c.name);
    EXPECT_EQ(port.nameCalls, c.calls);
  }
  EXPECT_EQ(IopClarivoDeviceName(nullptr), std::string(16, ' '));
}

}  // namespace
}  // namespace ioptest
