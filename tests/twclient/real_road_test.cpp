// The client on the whole road: source manager, data source, protocol
// manager, image operations, the bridge, the driver and ASPI, against the
// emulated QF90. Skipped while the modules of that road are not built.
#include <gtest/gtest.h>

#ifdef QF_REAL_ROAD
#include <cstring>
#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "road_pages.h"
#include "staged_installation.h"
#include "temp_folder.h"
#include "tw_interface.h"
#include "win32/clock.h"
#include "win32/global_memory.h"
#include "win32/msgbox.h"
#include "win32/window.h"

namespace {

using roadtest::Frame;
using roadtest::Rows;
using roadtest::RowsOfDib;
using roadtest::ScannerRows;

// What the callback saw, and how it answers.
struct Batch {
  tw_Interface* client = nullptr;
  std::vector<std::pair<uint32_t, int>> calls;
  std::vector<Rows> pages;
  std::vector<HGLOBAL> handles;
  int stopAfter = -1;    // answer 0 after this many images
  bool keepImage = false;  // leave the image to the client
  bool freedOk = true;
};
Batch batch;

int Callback(uint32_t kind, int value) {
  batch.calls.emplace_back(kind, value);
  if (kind != tw_ImageTransferred || value != 1) return 0;
  HGLOBAL image = static_cast<HGLOBAL>(batch.client->GetScanImage());
  batch.handles.push_back(image);
  if (const auto* dib = image ? static_cast<const uint8_t*>(GlobalLock(image)) : nullptr) {
    if (dib[0] == 40 && dib[14] == 1) batch.pages.push_back(RowsOfDib(dib));
    GlobalUnlock(image);
  }
  if (!batch.keepImage) {
    batch.client->FreeScanImage();
    batch.freedOk = batch.freedOk && batch.client->GetScanImage() == nullptr;
  }
  return batch.stopAfter >= 0 && static_cast<int>(batch.pages.size()) >= batch.stopAfter ? 0 : 1;
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

class RealRoad : public ::testing::Test {
protected:
  void SetUp() override {
    QfSetMessageBoxHandler(&Silent, nullptr);
    qftest::WriteInstallation(QF_INSTALL_STAGE);
    window_ = QfCreateHeadlessWindow(&Proc, nullptr);
    batch = Batch{};
    batch.client = &client_;
    ASSERT_EQ(client_.Open(), 0);
  }
  void TearDown() override {
    client_.Close();
    DestroyWindow(window_);
    QfSetMessageBoxHandler(nullptr, nullptr);
  }

  // Starts a 1-bit 200 dpi letter scan of `count` images (-1: all) of a
  // film of `frames`, then pumps messages until the batch ends.
  void Scan(int count, uint32_t frames) {
    __ScanSetInterface settings{};
    settings.xResolution = settings.yResolution = 200;
    settings.transferCount = count;
    settings.pageSize = 1;
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < frames; ++i) film.push_back(Frame(i));
    ASSERT_NE(QfAspiEmulator(), nullptr);
    QfAspiEmulator()->SetFrames(std::move(film));
    QfAspiEmulator()->ClearLog();
    const int started = client_.StartScan(window_, &Callback, &settings);
    if (started == static_cast<int>(tw_ErrOpenSource)) GTEST_SKIP() << "the manager cannot open the emulated scanner";
    ASSERT_EQ(started, 0);
    roadtest::PumpClient(client_, &Ended);
    ASSERT_TRUE(Ended()) << "the batch ends";
  }
  static bool Ended() {
    for (const auto& [kind, value] : batch.calls)
      if (kind == tw_BatchEnded || kind == tw_SourceClosed) return true;
    return false;
  }
  void ExpectFrames(size_t count) {
    ASSERT_EQ(batch.pages.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_FALSE(batch.pages[i].empty());
      EXPECT_TRUE(batch.pages[i] == ScannerRows(Frame(i), uint32_t(batch.pages[i][0].size())))
          << "page " << i << " is the scanner's frame, line for line";
    }
  }

  qftest::TempRegistry registry_;
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=3"};
  HWND window_ = nullptr;
  tw_Interface client_;
};

TEST_F(RealRoad, ScansOneSomeOrAllPagesOfTheFilm) {
  struct Case {
    int count;
    size_t pages;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{-1, 4}}) {
    SCOPED_TRACE(c.count);
    batch = Batch{};
    batch.client = &client_;
    Scan(c.count, 4);
    if (IsSkipped() || HasFatalFailure()) return;
    ExpectFrames(c.pages);
    EXPECT_TRUE(batch.freedOk) << "a freed image is gone";
    // Every transfer, then the normal end, in that order.
    std::vector<std::pair<uint32_t, int>> expected(c.pages, {tw_ImageTransferred, 1});
    expected.emplace_back(tw_BatchEnded, 1);
    EXPECT_EQ(batch.calls, expected);
  }
}

TEST_F(RealRoad, CancelFromTheCallbackEndsTheBatchNormally) {
  batch.stopAfter = 2;
  Scan(-1, 4);
  if (IsSkipped() || HasFatalFailure()) return;
  ExpectFrames(2);
  const std::vector<std::pair<uint32_t, int>> expected{
      {tw_ImageTransferred, 1}, {tw_ImageTransferred, 1}, {tw_BatchEnded, 1}};
  EXPECT_EQ(batch.calls, expected);
  // A new batch after the cancel scans again.
  batch = Batch{};
  batch.client = &client_;
  Scan(1, 3);
  if (IsSkipped() || HasFatalFailure()) return;
  ExpectFrames(1);
}

TEST_F(RealRoad, TheClientFreesImagesTheApplicationKeeps) {
  // Each new transfer frees the image still held; Close frees the last one
  // (the leak checker of the sanitizer build sees any left).
  batch.keepImage = true;
  Scan(-1, 3);
  if (IsSkipped() || HasFatalFailure()) return;
  ExpectFrames(3);
  ASSERT_EQ(batch.handles.size(), 3u);
  EXPECT_EQ(client_.GetScanImage(), batch.handles.back()) << "the last image stays until freed";
  client_.FreeScanImage();
  EXPECT_EQ(client_.GetScanImage(), nullptr);
}

TEST_F(RealRoad, AFailedReadEndsTheBatchAndTheNextBatchScans) {
  ASSERT_NE(QfAspiEmulator(), nullptr);
  qfemu::CommandFault torn;
  torn.kind = qfemu::CommandFault::Kind::TornRead;
  torn.opcode = 0x28;
  torn.count = -1;
  torn.tornBytes = 1000;
  torn.senseKey = 0x04;  // hardware error
  torn.asc = 0x44;
  QfAspiEmulator()->AddFault(torn);
  Scan(-1, 3);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_TRUE(batch.pages.empty());
  // The failed transfer, then the end as a failure.
  const std::vector<std::pair<uint32_t, int>> expected{{tw_ImageTransferred, 0}, {tw_BatchEnded, 0}};
  EXPECT_EQ(batch.calls, expected);
  // The session is back where a new batch starts.
  QfAspiEmulator()->ClearFaults();
  batch = Batch{};
  batch.client = &client_;
  Scan(1, 3);
  if (IsSkipped() || HasFatalFailure()) return;
  ExpectFrames(1);
}

}  // namespace
#endif
