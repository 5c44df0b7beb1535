// Every fault of the emulated scanner that matters, through the whole road
// (client, source manager, data source, protocol manager, manager, bridge,
// driver and the emulated device), on both models. For each: the pages
// delivered are the scanner's frames line for line, the application sees
// how the job ended, and the user gets the one message that names the cause
// (or none). Skipped while the modules of that road are not built.
#include <gtest/gtest.h>

#ifdef QF_REAL_ROAD
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "case_time_limit.h"
#include "road_pages.h"
#include "staged_installation.h"
#include "temp_folder.h"
#include "tw_interface.h"
#include "win32/clock.h"
#include "win32/global_memory.h"
#include "win32/msgbox.h"
#include "win32/window.h"

namespace {

using roadtest::Rows;
using Calls = std::vector<std::pair<uint32_t, int>>;

constexpr int kFrames = 2;

// What the application and the user saw of one job.
struct Seen {
  tw_Interface* client = nullptr;
  Calls calls;
  std::vector<Rows> pages;
  std::vector<std::string> messages;
};
Seen seen;

int Callback(uint32_t kind, int value) {
  seen.calls.emplace_back(kind, value);
  if (kind != tw_ImageTransferred || value != 1) return 0;
  HGLOBAL image = static_cast<HGLOBAL>(seen.client->GetScanImage());
  if (const auto* dib = image ? static_cast<const uint8_t*>(GlobalLock(image)) : nullptr) {
    seen.pages.push_back(dib[0] == 40 && dib[14] == 1 ? roadtest::RowsOfDib(dib) : Rows{});
    GlobalUnlock(image);
  }
  seen.client->FreeScanImage();
  return 1;
}

int Record(HWND, const char* text, const char*, UINT type, void*) {
  seen.messages.emplace_back(text ? text : "");
  return QfDefaultMessageBoxAnswer(type);
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// Where a fault strikes, counted in image reads (READ, 28h) let through
// first: {mid1} inside the first page, {ahead} the first read of the
// second page (before its first line reaches the page), {mid2} inside it.
struct ReadPositions {
  int mid1 = 0, ahead = 0, mid2 = 0;
  // A page's line and the whole lines of the 512 bytes read ahead between pages.
  uint32_t lineBytes = 0, aheadBytes = 0;
};

std::string Placed(std::string faults, const ReadPositions& at) {
  for (const auto& [name, value] : {std::pair<std::string, int>{"{mid1}", at.mid1}, {"{ahead}", at.ahead},
                                    {"{mid2}", at.mid2}})
    for (size_t p = faults.find(name); p != std::string::npos; p = faults.find(name))
      faults.replace(p, name.size(), std::to_string(value));
  return faults;
}

const char* ModelName(qfemu::ScannerModel model) { return model == qfemu::ScannerModel::QF70 ? "QF70" : "QF90"; }

constexpr std::pair<uint32_t, int> kPage{tw_ImageTransferred, 1};
constexpr std::pair<uint32_t, int> kFailedPage{tw_ImageTransferred, 0};
constexpr std::pair<uint32_t, int> kEnd{tw_BatchEnded, 1};
constexpr std::pair<uint32_t, int> kFailedEnd{tw_BatchEnded, 0};

struct Row {
  const char* name;
  const char* faults;      // as QF_SCANNER_FAULTS, with the positions above
  bool otherProduct;       // the installation names the other model
  uint32_t clockSpeed;     // the platform clock sped up for time-outs
  bool starts;             // the source opens and the job starts
  size_t pages;            // frames delivered, from the first
  Calls calls;             // what the application is told
  const char* message;     // the start of the one message the user gets; null for none
  // The scanner ends every frame after this many bytes, counted in lines
  // ("L") or in the bytes the page thread reads ahead between pages ("A"),
  // give or take some bytes: "2L", "A-1", "0L+1". Null: whole frames.
  const char* cut = nullptr;
  int32_t count = -1;      // the transfer count: -1 every frame, 1 a single page
};

// Bytes of a cut such as "2L" or "A+1".
uint32_t CutBytes(const std::string& cut, uint32_t line, uint32_t ahead) {
  size_t at = 0;
  uint32_t times = 1;
  if (std::isdigit(static_cast<unsigned char>(cut[0]))) times = static_cast<uint32_t>(std::stoul(cut, &at));
  uint32_t bytes = times * (cut[at] == 'A' ? ahead : line);
  if (at + 1 < cut.size()) bytes += static_cast<uint32_t>(std::stoi(cut.substr(at + 1)));
  return bytes;
}

const Row kRows[] = {
    {"no fault", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"recovered error mid-page", "sense=28:1/37/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "The scanner reported a recovered error"},
    {"no film before the first line", "sense=28:3/3a/00@{ahead}", false, 1, true, 1, {kPage, kEnd}, nullptr},
    {"no film after the first line", "sense=28:3/3a/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "Check the film carrier."},
    {"no film inside the first page", "sense=28:3/3a/00@{mid1}", false, 1, true, 0, {kFailedPage, kFailedEnd},
     "Check the film carrier."},
    {"not ready, repeated", "sense=any:2/04/03*-1", false, 1, false, 0, {}, "Film Retriever not ready."},
    {"medium error", "sense=28:3/80/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "Film is jammed."},
    {"hardware error", "sense=28:4/80/01@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "An unrecoverable error in the scanner has occurred."},
    {"aborted command", "sense=28:b/47/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "Cannot communicate with the scanner."},
    {"illegal request", "sense=28:5/24/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "An unrecoverable error in the scanner has occurred."},
    {"torn read", "torn=1000:4/80/01@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "An unrecoverable error in the scanner has occurred."},
    {"torn read into no film", "torn=1000:3/3a/00@{mid2}", false, 1, true, 1, {kPage, kFailedPage, kFailedEnd},
     "Check the film carrier."},
    {"busy at the start", "busy=any*3", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"busy mid-page", "busy=28@{mid2}", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"reservation conflict at the start", "conflict=any*2", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"reservation conflict mid-page", "conflict=28@{mid2}", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"unit attention at the start", "sense=any:6/29/00", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"unit attention mid-page", "sense=28:6/29/00@{mid2}", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr},
    {"device gone mid-page", "hang=28@{mid2}", false, 20, true, 1, {kPage, kFailedPage, kFailedEnd},
     "Cannot communicate with the scanner."},
    {"the other model answers", "", true, 1, false, 0, {}, "The wrong scanner is selected for installation."},
    // A window the scanner keeps other than it was set is no broken scanner;
    // one it refuses for a field of its data still is a scanner error.
    {"window kept narrower", "narrow=16", false, 1, false, 0, {},
     "The scanner kept a different scan area or resolution than the one asked for"},
    {"window refused", "sense=24:5/26/00", false, 1, false, 0, {},
     "An unrecoverable error in the scanner has occurred."},
    // No film at the job's first read: no frame came, so it is the film carrier.
    {"no film at the first read", "sense=28:3/3a/00@0", false, 1, true, 0, {kFailedPage, kFailedEnd},
     "Check the film carrier."},
    {"no film at the first read of a single page", "sense=28:3/3a/00@0", false, 1, true, 0,
     {kFailedPage, kFailedEnd}, "Check the film carrier.", nullptr, 1},
    // Frames the scanner ends early: each is a page of its whole lines. At
    // 200 dpi the read ahead holds two lines.
    {"frames of one line", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "L"},
    {"frames ending inside the read ahead", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "A-1"},
    {"frames ending with the read ahead", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "A"},
    {"frames ending just after the read ahead", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "A+1"},
    // Frames ended before their first whole line: each is a page of one line.
    {"frames of one byte", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "0L+1"},
    {"frames one byte short of a line", "", false, 1, true, 2, {kPage, kPage, kEnd}, nullptr, "L-1"},
};

class FaultTable : public ::testing::TestWithParam<qfemu::ScannerModel> {
protected:
  void SetUp() override {
    QfSetMessageBoxHandler(&Record, nullptr);
    window_ = QfCreateHeadlessWindow(&Proc, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    QfSetMessageBoxHandler(nullptr, nullptr);
    QfSetClockSpeed(1);
    // The suite's other cases take their scanner from the environment again.
    QfAspiUseEnvironment();
  }

  // One job of the frames of a fresh film on a fresh scanner with the faults,
  // each frame ending after `cut` bytes (0: whole).
  void Scan(const std::string& faults, bool otherProduct, uint32_t cut = 0, int32_t count = -1,
            uint32_t paper = 1) {
    const qfemu::ScannerModel model = GetParam();
    const qfemu::ScannerModel other =
        model == qfemu::ScannerModel::QF70 ? qfemu::ScannerModel::QF90 : qfemu::ScannerModel::QF70;
    qftest::WriteInstallation(QF_INSTALL_STAGE, ModelName(otherProduct ? other : model));
    qfemu::ScannerConfig config;
    config.model = model;
    ASSERT_TRUE(qfemu::ParseFaultList(faults, &config.faults)) << faults;
    config.shortFrameBytes = cut;
    const auto scanner = QfAspiUseEmulator(config);
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < kFrames; ++i) film.push_back(roadtest::Frame(i));
    scanner->SetFrames(std::move(film));

    tw_Interface client;
    seen = Seen{};
    seen.client = &client;
    ASSERT_EQ(client.Open(), 0);
    __ScanSetInterface settings{};
    settings.xResolution = settings.yResolution = 200;
    settings.transferCount = count;
    settings.pageSize = paper;
    started_ = client.StartScan(window_, &Callback, &settings) == 0;
    if (started_) roadtest::PumpClient(client, &Ended);
    client.Close();
    if (started_) {
      ASSERT_TRUE(Ended()) << "the job ends";
    }
  }
  static bool Ended() {
    for (const auto& [kind, value] : seen.calls)
      if (kind == tw_BatchEnded || kind == tw_SourceClosed) return true;
    return false;
  }

  // The reads of each page of a clean job, from the device's log.
  ReadPositions Calibrate() {
    Scan("", false);
    ReadPositions at;
    int reads = 0;
    for (const qfemu::LoggedCommand& command : QfAspiEmulator()->Log()) {
      if (command.cdb.empty() || command.cdb[0] != 0x28) continue;
      ++reads;
      // The read that ends the first page answers CHECK CONDITION without a sense key.
      if (command.status == 2 && command.senseKey == 0) {
        at.ahead = reads;
        break;
      }
    }
    at.mid1 = at.ahead / 2;
    at.mid2 = at.ahead + 1 + at.ahead / 2;
    if (!seen.pages.empty() && !seen.pages[0].empty()) {
      at.lineBytes = uint32_t(seen.pages[0][0].size());
      at.aheadBytes = 512 / at.lineBytes * at.lineBytes;
    }
    return at;
  }

  HWND window_ = nullptr;
  bool started_ = false;
  qftest::TempRegistry registry_;
};

TEST_P(FaultTable, EachFaultEndsTheJobAsItShouldWithTheMessageThatNamesIt) {
  // A job through the whole road for every row, each row placed by the
  // first job's reads and leaving the frame the next job starts from.
  qftest::ExtendCaseTimeLimit(2);
  const ReadPositions at = Calibrate();
  if (HasFatalFailure()) return;
  if (!started_) GTEST_SKIP() << "the emulated scanner cannot be opened";
  ASSERT_GT(at.ahead, 2) << "a page takes several reads";
  ASSERT_GE(at.aheadBytes, 2 * at.lineBytes) << "the read ahead holds lines";
  std::vector<Rows> frames;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const uint32_t cut = row.cut ? CutBytes(row.cut, at.lineBytes, at.aheadBytes) : 0;
    QfSetClockSpeed(row.clockSpeed);
    Scan(Placed(row.faults, at), row.otherProduct, cut, row.count);
    QfSetClockSpeed(1);
    if (HasFatalFailure()) return;
    EXPECT_EQ(started_, row.starts);
    EXPECT_EQ(seen.calls, row.calls);
    ASSERT_EQ(seen.pages.size(), row.pages);
    for (uint32_t i = 0; i < row.pages; ++i) {
      ASSERT_FALSE(seen.pages[i].empty());
      if (cut && cut < at.lineBytes) {
        // The scanner's bytes of the frame, then white (pixel value 1) to the line's end.
        std::vector<uint8_t> line = qfemu::RenderLikeLastScan(*QfAspiEmulator(), roadtest::Frame(i));
        ASSERT_EQ(line.size(), cut);
        line.resize(at.lineBytes, 0xFF);
        ASSERT_EQ(seen.pages[i].size(), 1u) << "page " << i << " is one line";
        EXPECT_TRUE(seen.pages[i][0] == line) << "page " << i << " is the scanner's bytes, then white";
        continue;
      }
      if (cut) {
        EXPECT_EQ(seen.pages[i].size(), cut / at.lineBytes) << "page " << i << " holds the frame's whole lines";
        EXPECT_TRUE(seen.pages[i] == roadtest::ScannerRows(roadtest::Frame(i), at.lineBytes))
            << "page " << i << " is the scanner's frame, line for line";
        continue;
      }
      // Every job scans with the same window: each frame is drawn once.
      if (frames.size() <= i)
        frames.push_back(roadtest::ScannerRows(roadtest::Frame(i), uint32_t(seen.pages[i][0].size())));
      EXPECT_TRUE(seen.pages[i] == frames[i]) << "page " << i << " is the scanner's frame, line for line";
    }
    if (row.message) {
      ASSERT_EQ(seen.messages.size(), 1u);
      EXPECT_EQ(seen.messages[0].rfind(row.message, 0), 0u) << seen.messages[0];
    } else {
      EXPECT_TRUE(seen.messages.empty()) << seen.messages[0];
    }
  }
  // The last page's frame is the next job's frame (the installation keeps
  // it, and the driver for the life of the process): another paper and then
  // the first again make it whole for the next case.
  Scan("", false, 0, -1, 3);
  Scan("", false);
  ASSERT_EQ(seen.pages.size(), size_t{kFrames});
  EXPECT_GT(seen.pages[0].size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(BothModels, FaultTable,
                         ::testing::Values(qfemu::ScannerModel::QF70, qfemu::ScannerModel::QF90),
                         [](const ::testing::TestParamInfo<qfemu::ScannerModel>& info) {
                           return std::string(ModelName(info.param));
                         });

}  // namespace
#endif
