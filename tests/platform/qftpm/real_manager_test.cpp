// The whole road against the emulated scanner: source manager, data source,
// protocol manager, the image-operations manager, the bridge, the driver
// and ASPI. Skipped while the manager of this build cannot reach a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "negotiation_rows.h"
#include "staged_installation.h"
#include "test_app.h"
#include "temp_folder.h"
#include "tpm_source.h"
#include <cstdlib>
#include "win32/msgbox.h"

namespace tpmtest {
namespace {

// A page of 200 dpi whose pattern depends on its index.
qfemu::FilmFrame Frame(uint32_t index) {
  qfemu::FilmFrame f;
  // At 200 dpi, 1700 by 2200 pixels make a page of 8.5 by 11 inches.
  f.width = 1700;
  f.height = 2200;
  f.dpi = 200;
  // The page starts white at 255. One byte stands for one pixel, row after row, so pixel (x, y)
  // lies at y * width + x.
  f.grey.assign(size_t(f.width) * f.height, 255);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      // Dividing by 6 makes bands six pixels wide, and the modulus blackens one band in nine, so 6
      // of each 54 pixels in a row are black. The bands slant by 3 pixels a line and move by 11 a
      // frame: pixel (0, 0) is black on frame 0, but on frame 1 it gives 11 / 6 = 1 and stays
      // white. A lost or shifted line therefore shows up as a mismatch.
      const bool stripe = ((x + 3 * y + 11 * index) / 6) % 9 == 0;
      // The block moves right by 250 pixels a frame: columns 151 to 449 on frame 0, 401 to 699 on
      // frame 1. On frame 6 it begins at 1651 and the page edge cuts it at 1699.
      const bool block = x > 150 + 250 * index && x < 450 + 250 * index && y > 300 && y < 900;
      if (stripe || block) f.grey[size_t(y) * f.width + x] = 0;
    }
  return f;
}

// The rows the scanner sends for the frame with the units and window of the
// last scan, from a second scanner of the same kind.
std::vector<std::vector<uint8_t>> ScannerRows(const qfemu::FilmFrame& frame, uint32_t rowBytes) {
  // The rendering follows the last scan, so call this after the page's own scan and before another
  // scan changes the settings.
  const std::vector<uint8_t> page = qfemu::RenderLikeLastScan(*QfAspiEmulator(), frame);
  EXPECT_FALSE(page.empty());
  std::vector<std::vector<uint8_t>> rows;
  // A rowBytes of 0 would never move the loop on, so it yields no rows. A remainder shorter than a
  // row is dropped: 10 bytes at 4 a row give the rows at 0 and 4.
  for (uint32_t at = 0; rowBytes && at + rowBytes <= page.size(); at += rowBytes)
    rows.emplace_back(page.begin() + at, page.begin() + at + rowBytes);
  return rows;
}

// Gives each message box the default answer for its type, so that no case stops to wait for a
// user.
int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

// Fixture for the cases on the environment's scanner. Members are built in order of declaration
// and destroyed in reverse, so scanner_ sets the variable before app_ exists and stays until app_
// is gone.
class RealRoad : public ::testing::Test {
protected:
  void SetUp() override {
    // The handler goes in before the source is opened, so a message raised while opening is
    // answered too.
    QfSetMessageBoxHandler(&Silent, nullptr);
    // A skip here keeps the test body from running, but TearDown still runs and takes the handler
    // out.
    if (app_.OpenSource() != TWRC_SUCCESS) GTEST_SKIP() << "the manager of this build cannot open the emulated scanner";
  }
  void TearDown() override { QfSetMessageBoxHandler(nullptr, nullptr); }

  // Three frames is what the cases that load no film of their own get.
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=3"};
  TestApp app_{false};
};

TEST_F(RealRoad, NegotiatesTheScanSettings) {
  ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  // The pixel type goes first because the bit depths a source accepts depend on it.
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS) << app_.Condition();
  ASSERT_EQ(app_.SetOne(ICAP_BITDEPTH, TWTY_UINT16, 1), TWRC_SUCCESS) << app_.Condition();
  // The units go before the resolutions, so that 300 is read as dots per inch.
  ASSERT_EQ(app_.SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 300), TWRC_SUCCESS) << app_.Condition();
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 300), TWRC_SUCCESS) << app_.Condition();
  EXPECT_DOUBLE_EQ(app_.Current(ICAP_XRESOLUTION), 300);
  // In TWAIN, -1 asks for as many pages as there are. The cast gives 0xFFFFFFFF, whose low 16 bits
  // are -1 again as a TW_INT16; the check below would catch a reading as 65535.
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
  EXPECT_EQ(app_.Current(CAP_XFERCOUNT), -1);
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
  EXPECT_EQ(app_.Current(CAP_XFERCOUNT), 3);
  // A refused value must give its reason too. The condition code belongs to the latest operation,
  // so it is read before another call is made.
  EXPECT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, 9), TWRC_FAILURE);
  EXPECT_EQ(app_.Condition(), TWCC_BADVALUE);
}

// Takes the settings at 300 dpi, changes them to 200 and replays the data. The step to 200 is what
// shows that the replay, and not a value left standing, brings 300 back.
TEST_F(RealRoad, CustomDataIsTakenChangedAndReplayed) {
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 300), TWRC_SUCCESS) << app_.Condition();
  TW_CUSTOMDSDATA custom{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &custom), TWRC_SUCCESS);
  // The application owns the block that MSG_GET hands out, so the pointer is kept aside and
  // released once the replay has read it.
  void* taken = static_cast<void*>(custom.hData);
  ASSERT_NE(taken, nullptr);
  // The unary plus makes a plain value of the field: gtest takes its arguments by reference, which
  // cannot bind to a field of a packed structure. The same is done with the other TWAIN fields
  // below.
  EXPECT_GT(+custom.InfoLength, 4u);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  EXPECT_DOUBLE_EQ(app_.Current(ICAP_XRESOLUTION), 200);
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &custom), TWRC_SUCCESS);
  EXPECT_DOUBLE_EQ(app_.Current(ICAP_XRESOLUTION), 300) << "the replayed data brings the value back";
  std::free(taken);
}

// Rows of a page, top line first, without the DIB's padding.
using Rows = std::vector<std::vector<uint8_t>>;

// Takes a DIB of one bit per pixel with a 40-byte header and its lines stored bottom up. The image
// is only read, and the rows are copies, so the caller may free it straight afterwards.
Rows RowsOfDib(void* image) {
  const auto* dib = static_cast<const uint8_t*>(image);
  // Width and height are little-endian 32-bit fields at offsets 4 and 8 of the header. Putting
  // them together byte by byte needs no alignment of the image.
  const int32_t width = static_cast<int32_t>(dib[4] | dib[5] << 8 | dib[6] << 16 | dib[7] << 24);
  const int32_t height = static_cast<int32_t>(dib[8] | dib[9] << 8 | dib[10] << 16 | dib[11] << 24);
  // Lines of a DIB are padded to whole groups of 32 bits. A width of 1700 gives 1731 / 32 = 54
  // groups, so 216 bytes.
  const uint32_t stride = ((width + 31) / 32) * 4;
  // The pixels start after the 40-byte header and the two 4-byte colours of a 1-bit palette.
  const uint8_t* rows = dib + 40 + 2 * 4;
  Rows out;
  // The last stored line is the top one, so counting down gives top line first. Of the 216 bytes
  // at width 1700 only (1700 + 7) / 8 = 213 are taken. A height of 0 gives no rows.
  for (int32_t y = height - 1; y >= 0; --y) out.emplace_back(rows + y * stride, rows + y * stride + (width + 7) / 8);
  return out;
}

// The native pass is checked against the scanner's own rendering and then serves as the reference
// for the memory pass.
TEST_F(RealRoad, ScansEveryFrameOfTheFilmByNativeAndByMemoryTransfer) {
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
  ASSERT_NE(QfAspiEmulator(), nullptr);
  // The film is loaded before the source is enabled, because enabling starts the scan.
  QfAspiEmulator()->SetFrames({Frame(0), Frame(1), Frame(2)});
  QfAspiEmulator()->ClearLog();
  if (app_.Enable(false) != TWRC_SUCCESS) GTEST_SKIP() << "no final scan in this build of the manager";
  // Pages may be asked for only after MSG_XFERREADY, which moves the session from enabled to ready
  // for transfer.
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  std::vector<Rows> native;
  // The count starts at 1 just to enter the loop. It then holds what MSG_ENDXFER reports, where
  // 0xFFFF means more pages of unknown number and 0 ends the job.
  for (TW_UINT16 count = 1; count != 0;) {
    // Ends the case if the source goes on announcing pages past the end of the film.
    ASSERT_LT(native.size(), 3u) << "the film holds three frames";
    TW_IMAGEINFO info{};
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_.Condition();
    EXPECT_EQ(+info.BitsPerPixel, 1);
    TW_HANDLE image = nullptr;
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << app_.Condition();
    native.push_back(RowsOfDib(static_cast<void*>(image)));
    EXPECT_EQ(native.back().size(), static_cast<size_t>(info.ImageLength));
    // A native image belongs to the application once handed over, and its rows have been copied by
    // now.
    std::free(image);
    TW_PENDINGXFERS pending{};
    // Acknowledges the page and moves the source on to the next one, or out of the transfer state
    // when none is left.
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    count = pending.Count;
  }
  ASSERT_EQ(native.size(), 3u);
  // Compared before the second pass, as the reference is drawn with the settings of the last scan.
  // The rows' own length tells ScannerRows where to cut the page.
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_TRUE(native[i] == ScannerRows(Frame(i), static_cast<uint32_t>(native[i][0].size())))
        << "frame " << i << " is the scanner's frame, line for line";
  // Capabilities can be set only on a source that is open but not enabled, so it is disabled
  // before the mechanism changes.
  ASSERT_EQ(app_.Disable(), TWRC_SUCCESS);

  // The same film again, in strips.
  ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  // The native pass ran the film to its end, so it is loaded afresh.
  QfAspiEmulator()->SetFrames({Frame(0), Frame(1), Frame(2)});
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  for (size_t frame = 0; frame < native.size(); ++frame) {
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    // The buffer has the size the source prefers and is used again for each strip, so the rows are
    // copied out before the next call.
    std::vector<uint8_t> buffer(setup.Preferred);
    Rows rows;
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      TW_IMAGEMEMXFER strip{};
      // The flags say that the application owns the memory and passes it as a pointer; the length
      // tells the source how much it may fill.
      strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      rc = app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      // TWRC_SUCCESS means more strips follow. TWRC_XFERDONE comes with the last strip, which
      // holds rows as well, so they are collected before the loop looks at the code.
      ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << app_.Condition();
      // BytesPerRow may include padding. Only the bytes that hold pixels are kept, so the rows can
      // be compared with those of RowsOfDib.
      const uint32_t rowBytes = (strip.Columns + 7) / 8;
      for (uint32_t r = 0; r < strip.Rows; ++r)
        rows.emplace_back(buffer.begin() + r * strip.BytesPerRow, buffer.begin() + r * strip.BytesPerRow + rowBytes);
    }
    EXPECT_TRUE(rows == native[frame]) << "frame " << frame << " reads the same both ways";
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // Unknown (0xFFFF) while the film runs, exact once its end was read.
    if (frame + 1 < native.size()) {
      // After the first of three frames, for example, 0xFFFF or 3 - 0 - 1 = 2 is accepted.
      EXPECT_TRUE(pending.Count == 0xFFFF || pending.Count == native.size() - frame - 1) << pending.Count;
    } else {
      EXPECT_EQ(+pending.Count, 0);
    }
  }
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

// Takes one page and gives up the others. Disabling and closing must still work with part of the
// film unread.
TEST_F(RealRoad, ResetCancelsTheFilmInTheMiddle) {
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  if (app_.Enable(false) != TWRC_SUCCESS) GTEST_SKIP() << "no final scan in this build of the manager";
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  std::free(image);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // A zero here would mean the job had already ended, and the reset below would cancel nothing.
  ASSERT_NE(+pending.Count, 0);
  // Drops the pages not yet taken and leaves the transfer state, so that the source can be
  // disabled.
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(+pending.Count, 0);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  EXPECT_EQ(app_.CloseSource(), TWRC_SUCCESS);
}

// Handles this thread's messages for about ms milliseconds, or until done() holds.
template <typename Done>
bool PumpUntil(Done done, int ms) {
  // Each turn handles the waiting messages and then sleeps for at least a millisecond, so ms
  // counts turns and the real wait may be longer. The condition is tested before each turn and
  // once more at the end; with ms at 0 only that last test is made.
  for (int i = 0; i < ms && !done(); ++i) {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// An application that takes no page for a while: the film stops a few
// frames in, as for any host slower than the scanner, and every frame still
// arrives whole and in order once the application takes them.
TEST_F(RealRoad, TheFilmWaitsForAnApplicationThatTakesNoPageForAWhile) {
  // The limit checked below proves something only while the film is longer than kTpmPagesAhead +
  // 2.
  constexpr uint32_t kFrames = 7;
  // The film of seven frames is this case's own: the cases after it get the
  // environment's scanner anew.
  struct FreshScannerAfter {
    // As a destructor this runs on each way out of the body, including the early returns of ASSERT
    // and GTEST_SKIP.
    ~FreshScannerAfter() { QfAspiUseEnvironment(); }
  } freshScannerAfter;
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
  // The frames the scanner has come to (it draws each when it gets there,
  // and the next one ahead).
  auto reached = std::make_shared<std::atomic<uint32_t>>(0);
  // The film function shares ownership of the counter, so the counter lives as long as the scanner
  // keeps the function. It is atomic because frames may be drawn on another thread while this one
  // reads it.
  QfAspiEmulator()->SetFilm(kFrames, [reached](uint32_t index) {
    // Indexes start at 0, so drawing frame 4 makes the count 5. It only rises: drawing an earlier
    // frame again does not lower it.
    if (index + 1 > *reached) *reached = index + 1;
    return Frame(index);
  });
  const auto start = std::chrono::steady_clock::now();
  if (app_.Enable(false) != TWRC_SUCCESS) GTEST_SKIP() << "no final scan in this build of the manager";
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  // First make sure the reading ahead has got going; otherwise the limit below would hold just
  // because the scanner was slow.
  ASSERT_TRUE(PumpUntil([&] { return *reached >= kTpmPagesAhead; }, 20000));
  // Twice as long as those frames took on this machine, busy as it is: time
  // for a reading without a bound to come to the end of the film.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The condition never holds, so the whole time is spent handling messages. If the frames took
  // 1000 ms this makes 2000 turns, and if they took 100 ms the floor of 300 applies.
  PumpUntil([] { return false; }, std::max(300, 2 * static_cast<int>(took.count())));
  // The pages held ahead, the one being read, and the frame drawn ahead of it.
  EXPECT_LE(*reached, kTpmPagesAhead + 2) << "frames scanned while the application took none";
  // Now the pages are taken without a pause. Comparing each with its own index shows that the wait
  // neither lost, repeated nor swapped a frame.
  for (uint32_t i = 0; i < kFrames; ++i) {
    TW_HANDLE image = nullptr;
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << i << " " << app_.Condition();
    const Rows rows = RowsOfDib(static_cast<void*>(image));
    std::free(image);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows == ScannerRows(Frame(i), static_cast<uint32_t>(rows[0].size()))) << "frame " << i;
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // Only the seventh page, i = 6, may report that nothing is left.
    if (i + 1 == kFrames) EXPECT_EQ(+pending.Count, 0);
    else EXPECT_NE(+pending.Count, 0) << "after frame " << i;
  }
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

// Lets the negotiation checks drive this application. The returned function holds the application
// by reference, so it must not outlive it.
negotiation::Call CallOf(TestApp& app) {
  return [&app](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return app.Call(dg, dat, msg, data); };
}

TEST_F(RealRoad, ReadOnlyCapabilitiesRefuseSetAndReset) { negotiation::ExpectReadOnlyCapabilities(CallOf(app_)); }

TEST_F(RealRoad, EveryListedCapabilityAnswersAsItsQuerySays) {
  negotiation::ExpectEveryListedCapabilityAnswersAsItSays(CallOf(app_));
}

TEST_F(RealRoad, AFramePastThePhysicalAreaIsCutToItAndScannedSo) {
  negotiation::ExpectFramesHeldToThePhysicalArea(CallOf(app_));
  // A fatal assertion inside a helper only returns from that helper, so the test has to look for
  // it and stop by itself.
  if (HasFatalFailure()) return;
  // The physical size is in inches, so times 200 it gives the pixels to expect at 200 dpi: 8.5
  // inches would be 1700 columns.
  const double width = negotiation::Inches(CallOf(app_), ICAP_PHYSICALWIDTH);
  const double height = negotiation::Inches(CallOf(app_), ICAP_PHYSICALHEIGHT);
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_NE(QfAspiEmulator(), nullptr);
  QfAspiEmulator()->SetFrames({Frame(0), Frame(1), Frame(2)});
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS) << app_.Condition();
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  TW_IMAGEINFO info{};
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_.Condition();
  // The scanner's window is a whole number of 16 pixels wide.
  EXPECT_NEAR(info.ImageWidth, width * 200, 16);
  EXPECT_NEAR(info.ImageLength, height * 200, 2) << "the page ends where the scanner's area does";
  TW_PENDINGXFERS pending{};
  // No page is taken here, as the image information is enough; the reset gives up the whole job
  // from the ready state.
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

// Each mechanism in turn: the triplets of the other two are refused and the
// page waits, whole, for the negotiated one.
TEST_F(RealRoad, ATransferOfAnotherMechanismThanTheNegotiatedOneIsRefused) {
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
  ASSERT_NE(QfAspiEmulator(), nullptr);
  qftest::TempFolder out;
  for (const TW_UINT16 mech : {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE}) {
    SCOPED_TRACE("ICAP_XFERMECH " + std::to_string(mech));
    // The reset at the end of each pass leaves the film part way, so each mechanism starts with a
    // fresh one.
    QfAspiEmulator()->SetFrames({Frame(0), Frame(1), Frame(2)});
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS) << app_.Condition();
    ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
    // The refused file transfer gets a name of its own, so that nothing it might write can pass
    // for page.bmp, which is read back below.
    const std::string wrongFile = out.file("wrong-" + std::to_string(mech) + ".bmp");
    // The refused calls must not use up the page. The comparison with frame 0 below shows that it
    // is still the first one.
    negotiation::ExpectOtherMechanismsRefused(CallOf(app_), mech, wrongFile);
    TW_IMAGEINFO info{};
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_.Condition();
    Rows rows;
    if (mech == TWSX_NATIVE) {
      TW_HANDLE image = nullptr;
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << app_.Condition();
      rows = RowsOfDib(static_cast<void*>(image));
      std::free(image);
    } else if (mech == TWSX_MEMORY) {
      TW_SETUPMEMXFER setup{};
      ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
      std::vector<uint8_t> buffer(setup.Preferred);
      // Runs until a call returns something other than TWRC_SUCCESS; the assertion inside admits
      // only TWRC_XFERDONE as that end.
      for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS;) {
        TW_IMAGEMEMXFER strip{};
        strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
        rc = app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << app_.Condition();
        for (uint32_t r = 0; r < strip.Rows; ++r)
          rows.emplace_back(buffer.begin() + r * strip.BytesPerRow,
                            buffer.begin() + r * strip.BytesPerRow + (strip.Columns + 7) / 8);
      }
    } else {
      TW_SETUPFILEXFER setup{};
      std::strcpy(setup.FileName, out.file("page.bmp").c_str());
      setup.Format = TWFF_BMP;
      ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
      // A file transfer takes no data argument: the source writes to the file named through
      // DAT_SETUPFILEXFER.
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_.Condition();
      std::ifstream in(setup.FileName, std::ios::binary);
      const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // There must be more than the 14-byte file header and the 40-byte image header before
      // RowsOfDib reads the fields.
      ASSERT_GT(bmp.size(), 14u + 40u);
      // A BMP file is a DIB behind a 14-byte file header. The cast only fits the parameter type,
      // as RowsOfDib does not write to the image.
      rows = RowsOfDib(const_cast<uint8_t*>(bmp.data() + 14));
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.size(), static_cast<size_t>(info.ImageLength));
    EXPECT_TRUE(rows == ScannerRows(Frame(0), static_cast<uint32_t>(rows[0].size())))
        << "the first frame, whole, by the negotiated mechanism";
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_NE(+pending.Count, 0) << "the second frame is still to come";
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    // Back to the open state, as the next pass sets ICAP_XFERMECH.
    ASSERT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// The suite's own source manager serves one application: a second one in
// the process is told so when it opens the manager, and the first goes on.
TEST_F(RealRoad, ASecondApplicationIsRefusedForWantOfConnectionsAndTheFirstGoesOn) {
  TW_IDENTITY second{};
  std::strcpy(second.ProductName, "second application");
  second.ProtocolMajor = 1;
  second.ProtocolMinor = 9;
  second.SupportedGroups = DG_CONTROL | DG_IMAGE;
  TW_HANDLE parent = app_.window();
  const DSMENTRYPROC dsm = app_.manager();
  TW_UINT16 rc = dsm(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
  TW_STATUS status{};
  // The refusal may come from opening the manager or, if that succeeds, from opening the source.
  // Each branch asks for the status right after its last attempt and before closing the manager,
  // so that the code belongs to the refusal.
  if (rc == TWRC_SUCCESS) {
    // A copy, so that the attempt cannot change the identity the first application goes on using.
    TW_IDENTITY source = app_.source;
    rc = dsm(&second, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    dsm(&second, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    dsm(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  } else {
    dsm(&second, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  }
  // Holds the result of the last attempt made: MSG_OPENDSM if that was refused, otherwise
  // MSG_OPENDS.
  EXPECT_EQ(rc, TWRC_FAILURE);
  EXPECT_EQ(status.ConditionCode, TWCC_MAXCONNECTIONS);
  // The first application's session is as it was.
  ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_NE(QfAspiEmulator(), nullptr);
  QfAspiEmulator()->SetFrames({Frame(0), Frame(1), Frame(2)});
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS) << app_.Condition();
  ASSERT_EQ(app_.WaitNotice(20000), MSG_XFERREADY);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << app_.Condition();
  std::free(image);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // With a count of 0 the source has already left the transfer state, and a reset would be out of
  // sequence.
  if (pending.Count != 0) {
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  }
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

// The messages the user gets, for the cases that count them.
std::vector<std::string> boxes;

int Recorded(HWND, const char* text, const char*, UINT type, void*) {
  // A message without text is kept as an empty string, so it still counts as a box shown.
  boxes.emplace_back(text ? text : "");
  return QfDefaultMessageBoxAnswer(type);
}

struct RoadModel {
  const char* name;
  qfemu::ScannerModel model;
  bool trn;
  const char* productId;  // as the installer writes it
};

// gtest finds this by argument type and prints the name; without it a parameter would show as raw
// bytes in the reports.
void PrintTo(const RoadModel& model, std::ostream* os) { *os << model.name; }

// One page by one mechanism: its rows without padding; false when the
// transfer did not end with TWRC_XFERDONE.
bool TakePage(TestApp& app, TW_UINT16 mech, const std::string& file, Rows* rows) {
  // Give it empty rows: the memory branch appends while the other two replace. After a false
  // return rows may hold the strips that came before the failure.
  if (mech == TWSX_NATIVE) {
    TW_HANDLE image = nullptr;
    if (app.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE) return false;
    *rows = RowsOfDib(static_cast<void*>(image));
    std::free(image);
    return true;
  }
  if (mech == TWSX_MEMORY) {
    TW_SETUPMEMXFER setup{};
    if (app.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return false;
    std::vector<uint8_t> buffer(setup.Preferred);
    // Left only by a return: true after the strip that comes with TWRC_XFERDONE, false on a code
    // that is neither that nor TWRC_SUCCESS.
    for (;;) {
      TW_IMAGEMEMXFER strip{};
      strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      const TW_UINT16 rc = app.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return false;
      for (uint32_t r = 0; r < strip.Rows; ++r)
        rows->emplace_back(buffer.begin() + r * strip.BytesPerRow,
                           buffer.begin() + r * strip.BytesPerRow + (strip.Columns + 7) / 8);
      if (rc == TWRC_XFERDONE) return true;
    }
  }
  // A mechanism that is neither native nor memory is handled as a file transfer.
  TW_SETUPFILEXFER setup{};
  std::strcpy(setup.FileName, file.c_str());
  setup.Format = TWFF_BMP;
  if (app.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) return false;
  if (app.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) != TWRC_XFERDONE) return false;
  std::ifstream in(setup.FileName, std::ios::binary);
  const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file with no more than the two headers holds no page and counts as a failed transfer.
  if (bmp.size() <= 14u + 40u) return false;
  *rows = RowsOfDib(const_cast<uint8_t*>(bmp.data() + 14));
  return true;
}

// A scanner that answers SET WINDOW GOOD but keeps the window `narrow`
// units narrower (0: keeps it as sent), on each model, by each transfer
// mechanism. Kept, the first frame arrives whole, line for line; narrowed,
// its lines would shear the page, so the application gets no page, the job
// ends, and the user gets one message that names the window as the cause.
class KeptWindow : public ::testing::TestWithParam<std::tuple<RoadModel, uint32_t>> {
protected:
  void SetUp() override {
    const RoadModel& model = std::get<0>(GetParam());
    qfemu::ScannerConfig config;
    config.model = model.model;
    config.trn = model.trn;
    // The emulator and the installation for the model are put in place before the source is
    // opened, so that the road is built on them.
    QfAspiUseEmulator(config);
    qftest::WriteInstallation(QF_INSTALL_STAGE, model.productId);
    QfSetMessageBoxHandler(&Recorded, nullptr);
    // Unlike RealRoad, a source that does not open fails the case here and does not skip it.
    ASSERT_EQ(app_.OpenSource(), TWRC_SUCCESS) << app_.Condition();
    ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 200), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetFix32(ICAP_YRESOLUTION, 200), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
  }
  void TearDown() override { QfSetMessageBoxHandler(nullptr, nullptr); }

  // The scanner of this case is its own: the source is closed (app_) before
  // the cases after it get the environment's scanner anew.
  struct FreshScannerAfter {
    ~FreshScannerAfter() { QfAspiUseEnvironment(); }
  } freshScannerAfter_;
  // Must stay declared after freshScannerAfter_: members are destroyed in reverse order, which
  // closes the source before the scanner is replaced.
  TestApp app_{false};
};

// The first frame, whole and line for line, by the mechanism, then the job
// given up.
void ExpectTheFirstFrameWhole(TestApp& app, TW_UINT16 mech, const std::string& file) {
  // Expects the film loaded and the mechanism set by the caller, and leaves the source disabled
  // when it gets to its end.
  ASSERT_EQ(app.Enable(false), TWRC_SUCCESS) << app.Condition();
  ASSERT_EQ(app.WaitNotice(20000), MSG_XFERREADY);
  TW_IMAGEINFO info{};
  ASSERT_EQ(app.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app.Condition();
  Rows rows;
  ASSERT_TRUE(TakePage(app, mech, file, &rows)) << app.Condition();
  ASSERT_EQ(rows.size(), static_cast<size_t>(info.ImageLength));
  // The packed rows must fit the width announced before the transfer: 1700 pixels, for example,
  // make 213 bytes.
  EXPECT_EQ(rows[0].size(), (static_cast<size_t>(info.ImageWidth) + 7) / 8);
  EXPECT_TRUE(rows == ScannerRows(Frame(0), static_cast<uint32_t>(rows[0].size())))
      << "the first frame, line for line";
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  if (pending.Count != 0) {
    ASSERT_EQ(app.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  }
  EXPECT_EQ(app.Disable(), TWRC_SUCCESS);
}

TEST_P(KeptWindow, APageComesOnlyFromTheWindowTheScannerKept) {
  const uint32_t narrow = std::get<1>(GetParam());
  qftest::TempFolder out;
  for (const TW_UINT16 mech : {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE}) {
    SCOPED_TRACE("ICAP_XFERMECH " + std::to_string(mech));
    const std::string file = out.file("page-" + std::to_string(mech) + ".bmp");
    // Cleared for each mechanism, so that the count below covers this job alone.
    boxes.clear();
    QfAspiEmulator()->SetFrames({Frame(0), Frame(1)});
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS);
    if (narrow == 0) {
      ExpectTheFirstFrameWhole(app_, mech, file);
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    // Each pass adds one fault, and the job after the loop expects a kept window with none added,
    // so each fault must be spent by its own scan.
    qfemu::CommandFault fault;
    fault.kind = qfemu::CommandFault::Kind::NarrowWindow;
    fault.narrowUnits = narrow;
    QfAspiEmulator()->AddFault(fault);
    const TW_UINT16 enabled = app_.Enable(false);
    // Reached only if the scan starts after all. A page is then asked for, so that the report
    // tells how many lines were passed off as good, and the job is ended so that the next
    // mechanism can be set.
    if (enabled == TWRC_SUCCESS && app_.WaitNotice(20000) == MSG_XFERREADY) {
      Rows rows;
      EXPECT_FALSE(TakePage(app_, mech, file, &rows)) << "a page of " << rows.size() << " lines told as good";
      TW_PENDINGXFERS pending{};
      app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
      app_.Disable();
    }
    EXPECT_EQ(enabled, TWRC_FAILURE) << "the scan does not start";
    EXPECT_EQ(app_.Condition(), TWCC_OPERATIONERROR);
    // Fatal, because the checks below read boxes[0]. The rfind from position 0 that equals 0
    // demands the sentence at the very start of the message.
    ASSERT_EQ(boxes.size(), 1u) << "the user is told once";
    // The cause and what to do, not a broken scanner: the next job scans.
    EXPECT_EQ(boxes[0].rfind("The scanner kept a different scan area or resolution than the one asked for", 0), 0u)
        << boxes[0];
    // The advice may stand anywhere in the message.
    EXPECT_NE(boxes[0].find("Choose another scan area or resolution"), std::string::npos) << boxes[0];
  }
  // The kept window has shown its good scans in the loop; the rest is about recovering after a
  // refused job.
  if (narrow == 0) return;
  // The next job, on a window the scanner keeps, scans as ever.
  boxes.clear();
  QfAspiEmulator()->SetFrames({Frame(0), Frame(1)});
  ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  ExpectTheFirstFrameWhole(app_, TWSX_NATIVE, out.file("after.bmp"));
  EXPECT_TRUE(boxes.empty());
}

// The names become part of the test names, so they must differ and hold only letters, digits and
// underscores.
const RoadModel kRoadModels[] = {
    {"qf90", qfemu::ScannerModel::QF90, false, "QF90"},
    {"qf90trn", qfemu::ScannerModel::QF90, true, "QF90TRN"},
    {"qf70", qfemu::ScannerModel::QF70, false, "QF70"},
};

// Three models by four narrowings give twelve cases, each going through the three mechanisms.
INSTANTIATE_TEST_SUITE_P(ModelsAndNarrowings, KeptWindow,
                         ::testing::Combine(::testing::ValuesIn(kRoadModels), ::testing::Values(0u, 1u, 16u, 65535u)),
                         [](const auto& info) {
                           // A narrowing of 16 on the first model is named qf90_narrow16, and 0
                           // gives qf90_kept.
                           const uint32_t narrow = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (narrow ? "_narrow" + std::to_string(narrow) : "_kept");
                         });

}  // namespace
}  // namespace tpmtest
