// The curve builder and the two tone file formats.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "curvebuilder.h"
#include "temp_folder.h"
#include "tonefiles.h"
#include "unusual_files.h"
#include "win32/win32.h"

namespace {

// The table starts filled with 77, so an entry the builder never wrote can be told from a computed
// one.
std::vector<unsigned char> Build(const std::vector<CurvePoint>& points) {
  std::vector<unsigned char> table(256, 77);
  CCurveBuilder::Build(points, table.data());
  return table;
}

TEST(CurveBuilderTest, TwoEndPointsGiveTheIdentity) {
  const auto t = Build({{0, 0}, {255, 255}});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
}

TEST(CurveBuilderTest, SplineRunsThroughItsPointsAndStaysInRange) {
  const auto t = Build({{0, 0}, {75, 40}, {175, 225}, {255, 255}});
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[75], 40);
  EXPECT_EQ(t[175], 225);
  EXPECT_EQ(t[255], 255);
  // An S shape: below the diagonal in the shadows, above it in the highlights.
  EXPECT_LT(t[50], 50);
  EXPECT_GT(t[200], 200);
  // Neighbouring entries may fall by at most two levels. This allows a small dip in the spline but
  // catches a real reversal.
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i] + 2, t[i - 1]) << i;
}

TEST(CurveBuilderTest, NaturalSplineMatchesAHandComputedValue) {
  // Three points (0,0), (100,200), (200,0): sigma(1) = (s1 - s0) / (2 (h0 + h1)) = (-2 - 2) / 400 = -0.01.
  // At x = 50: 0 + 50 (2 - 100 (-0.01)) + 0 + (-0.01) 50^3 / 100 = 150 - 12.5 = 137.5 -> 137.
  const auto t = Build({{0, 0}, {100, 200}, {200, 0}});
  // The result 137.5 is cut to 137, not rounded up to 138. The points are symmetric about x = 100,
  // so x = 150 must give the same value.
  EXPECT_EQ(t[50], 137);
  EXPECT_EQ(t[100], 200);
  EXPECT_EQ(t[150], 137);
  // From the last point's x to 255 the last y holds.
  EXPECT_EQ(t[200], 0);
  EXPECT_EQ(t[255], 0);
}

TEST(CurveBuilderTest, EdgeSetsOfPoints) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> points;
    int at;
    int expected;
  };
  // Each case checks one table entry. The line from (50,20) to (150,120) gives 20 + 50 = 70 at x =
  // 100. A negative y marks a point as ignored, which leaves the plain diagonal at 128. In the
  // undershoot case the spline falls to about -615 at x = 100 before it is limited, while at x =
  // 10 the same curve gives about 173.5, cut to 173.
  const Case cases[] = {
      {"one point is a constant", {{100, 30}}, 200, 30},
      {"below the first x the first y holds", {{50, 20}, {200, 220}}, 10, 20},
      {"line between two inner points", {{50, 20}, {150, 120}}, 100, 70},
      {"marked points are ignored", {{0, 0}, {128, -100}, {255, 255}}, 128, 128},
      {"unsorted points are sorted", {{255, 255}, {0, 0}}, 64, 64},
      {"undershoot is limited to 0", {{0, 0}, {20, 250}, {40, 0}, {255, 255}}, 100, 0},
      {"the spline between knots", {{0, 0}, {20, 250}, {40, 0}, {255, 255}}, 10, 173},
      {"points at the same x keep the first", {{0, 0}, {100, 50}, {100, 200}, {255, 255}}, 100, 50},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.points)[c.at], c.expected) << c.what;
}

TEST(CurveBuilderTest, NoPointsLeaveTheTable) {
  // The only point has a negative y and is ignored, so no points remain and the 77 from Build must
  // survive.
  const auto t = Build({{10, -100}});
  EXPECT_EQ(t[0], 77);
}

// Records the message boxes a test shows.
struct MessageLog {
  // Both lists grow together, so texts[i] and types[i] describe the same message box.
  std::vector<std::string> texts;
  std::vector<UINT> types;
  // Static so that it fits a plain function pointer; the log to fill arrives through the context
  // argument. Returning IDOK answers the box at once, so no test waits for a user.
  static int Handler(HWND, const char* text, const char*, UINT type, void* context) {
    auto* log = static_cast<MessageLog*>(context);
    log->texts.push_back(text);
    log->types.push_back(type);
    return IDOK;
  }
};

// Swaps in the logging handler for the length of one test and puts back the earlier handler with
// its context. TearDown has to do this while log_ still exists, as the installed context points at
// it.
class ToneFileTest : public ::testing::Test {
protected:
  void SetUp() override { previous_ = QfSetMessageBoxHandler(&MessageLog::Handler, &log_, &previousContext_); }
  void TearDown() override { QfSetMessageBoxHandler(previous_, previousContext_); }

  // Reads in binary mode so that comparisons with the expected text are byte for byte.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  qftest::TempFolder folder_;
  MessageLog log_;
  QfMessageBoxHandler previous_ = nullptr;
  void* previousContext_ = nullptr;
};

// Limits the size of files the process writes while it lives; writes past
// the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  // The signal is ignored before the limit drops, since otherwise a write past the limit would end
  // the process. Only the soft limit changes; the hard limit stays, which lets the destructor
  // raise the soft one again. The limit applies to every regular file the process writes, so keep
  // the object's scope small.
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit goes back first, while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// Gives every channel the two end points of the diagonal, which the builder turns into the
// identity table.
CurveChannels DefaultCurves() {
  CurveChannels c;
  for (auto& points : c) points = {{0, 0}, {255, 255}};
  return c;
}

TEST_F(ToneFileTest, CurveFileTextAndRoundTrip) {
  CurveChannels curves = DefaultCurves();
  // After the header, each of the four channels is written as its point count followed by x y
  // pairs. Every item is followed by a blank, including the last.
  EXPECT_EQ(CurveFileText(curves), "CRV 1 2 0 0 255 255 2 0 0 255 255 2 0 0 255 255 2 0 0 255 255 ");
  curves[2] = {{0, 0}, {75, 40}, {175, 225}, {255, 255}};
  const std::string path = folder_.file("a.crv");
  ASSERT_TRUE(WriteCurveFile(path, curves, nullptr));
  EXPECT_EQ(Read(path), CurveFileText(curves));
  CurveChannels back;
  ASSERT_EQ(ReadCurveFile(path, &back, nullptr), ToneFileRead::kOk);
  // Channel 2 is the only one with four points, so this also shows that channels keep their order
  // and their own counts.
  ASSERT_EQ(back[2].size(), 4u);
  EXPECT_EQ(back[2][1].x, 75);
  EXPECT_EQ(back[2][2].y, 225);
  EXPECT_TRUE(log_.texts.empty());
}

TEST_F(ToneFileTest, LevelFileRoundTrip) {
  LevelChannels levels;
  levels[1] = {12, 100, 240};
  const std::string path = folder_.file("a.hst");
  ASSERT_TRUE(WriteLevelFile(path, levels, nullptr));
  EXPECT_EQ(Read(path), "HST 1 0 128 255 12 100 240 0 128 255 0 128 255 ");
  LevelChannels back;
  // Starts from values that differ from the file, so the checks below pass only if the read
  // replaced them.
  back[1] = {1, 50, 99};
  ASSERT_EQ(ReadLevelFile(path, &back, nullptr), ToneFileRead::kOk);
  EXPECT_EQ(back[1].black, 12);
  EXPECT_EQ(back[1].mid, 100);
  EXPECT_EQ(back[1].white, 240);
}

TEST_F(ToneFileTest, BadCurveFilesAreRefusedAndChangeNothing) {
  // Three valid channels that complete a file after a first channel. Cases that append it have a
  // single defect in an otherwise whole file.
  const std::string good = " 2 0 0 255 255 2 0 0 255 255 2 0 0 255 255";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"wrong letters", "CRX 1 2 0 0 255 255" + good},
      {"histogram file", "HST 1 0 128 255 0 128 255 0 128 255 0 128 255"},
      {"truncated", "CRV 1 2 0 0 255 255 2 0 0"},
      {"no numbers", "CRV abc"},
      {"level out of range", "CRV 1 2 0 0 255 300" + good},
      {"negative coordinate", "CRV 1 2 -5 0 255 255" + good},
      {"huge count", "CRV 1 99999999 0 0" + good},
      {"zero points", "CRV 1 0" + good},
      {"number too long", "CRV 1 2 0 0 255 99999999999999999999999" + good},
      {"trailing garbage", "CRV 1 2 0 0 255 255" + good + " x"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a size of one below means exactly one message for this file.
    log_.texts.clear();
    const std::string path = folder_.write("bad.crv", c.text);
    CurveChannels curves = DefaultCurves();
    // A curve that is neither the default nor in any case's text, so a partly stored read would
    // show up in the y check below.
    curves[0] = {{0, 10}, {255, 245}};
    EXPECT_EQ(ReadCurveFile(path, &curves, nullptr), ToneFileRead::kInvalid) << c.what;
    ASSERT_EQ(log_.texts.size(), 1u) << c.what;
    EXPECT_EQ(log_.texts[0], "The specified file is not recognized as a valid file.");
    EXPECT_EQ(curves[0][0].y, 10) << c.what;
  }
}

TEST_F(ToneFileTest, CurveFileLimitsAndBlanks) {
  // Points beyond fifteen are dropped; blanks and line breaks between numbers are fine.
  std::string text = "C R V\n1\n20 ";
  // Writes twenty points with x from 0 to 190. Fifteen are kept, so the last one, index 14, has x
  // = 140. The five dropped points must still be read past, or the next channel's count would be
  // taken from the wrong place.
  for (int i = 0; i < 20; ++i) text += std::to_string(i * 10) + " " + std::to_string(i * 10) + "\n";
  text += "2 0 0 255 255 2 0 0 255 255 2 0 0 255 255";
  CurveChannels curves;
  ASSERT_EQ(ReadCurveFile(folder_.write("many.crv", text), &curves, nullptr), ToneFileRead::kOk);
  EXPECT_EQ(curves[0].size(), 15u);
  EXPECT_EQ(curves[0][14].x, 140);

  // A file far larger than any tone file is refused before it is parsed.
  const std::string big = "CRV 1 " + std::string(kMaxToneFileSize + 10, ' ');
  EXPECT_EQ(ReadCurveFile(folder_.write("big.crv", big), &curves, nullptr), ToneFileRead::kInvalid);
}

TEST_F(ToneFileTest, BadLevelFilesAreRefused) {
  const char* cases[] = {
      "HST 1 0 128 256 0 128 255 0 128 255 0 128 255",  // above 255
      "HST 1 200 128 100 0 128 255 0 128 255 0 128 255",  // black above white
      "HST 1 0 2 255 0 128 255 0 128 255 0 128 255",      // mid too close to black
      "HST 1 0 128 255",                                   // missing channels
      "CRV 1 0 128 255 0 128 255 0 128 255 0 128 255",
  };
  for (const char* text : cases) {
    LevelChannels levels;
    // Differs from the defaults, so the check on black shows that a refused file leaves the
    // caller's levels alone.
    levels[0] = {5, 60, 200};
    EXPECT_EQ(ReadLevelFile(folder_.write("bad.hst", text), &levels, nullptr), ToneFileRead::kInvalid) << text;
    EXPECT_EQ(levels[0].black, 5);
  }
}

// A file that cannot be opened for reading returns kNotOpened silently, while unusable content
// returns kInvalid and shows a message.
TEST_F(ToneFileTest, MissingFileGivesNoMessage) {
  CurveChannels curves = DefaultCurves();
  EXPECT_EQ(ReadCurveFile(folder_.file("none.crv"), &curves, nullptr), ToneFileRead::kNotOpened);
  LevelChannels levels;
  EXPECT_EQ(ReadLevelFile(folder_.file("none.hst"), &levels, nullptr), ToneFileRead::kNotOpened);
  EXPECT_TRUE(log_.texts.empty());
}

TEST_F(ToneFileTest, WriteFailures) {
  // A file that cannot be created: information message, counts as done.
  EXPECT_TRUE(WriteCurveFile(folder_.file("no/such/folder/a.crv"), DefaultCurves(), nullptr));
  // The write returned true although nothing was stored, so the message is the only sign of the
  // failure.
  ASSERT_EQ(log_.texts.size(), 1u);
  EXPECT_EQ(log_.texts[0], "Cannot open this file.\nAnother application could be using the same file.");
  // Only the icon bits are compared; the type value can also carry button flags.
  EXPECT_EQ(log_.types[0] & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));

  // A file size limit stands in for a full disk: the flush after the first chunk fails.
  log_.texts.clear();
  // Both lists are emptied, so index 0 below refers to the second failure's message.
  log_.types.clear();
  const std::string path = folder_.file("full.hst");
  {
    // Three bytes are too few for the level text. The inner scope lifts the limit before the
    // checks run.
    FileSizeLimit limit(3);
    EXPECT_FALSE(WriteLevelFile(path, LevelChannels{}, nullptr));
  }
  ASSERT_EQ(log_.texts.size(), 1u);
  EXPECT_EQ(log_.texts[0], "This file is larger than the amount of available disk space.");
  EXPECT_EQ(log_.types[0] & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
}

}  // namespace

// A tone file that is damaged or no regular file is refused with the
// invalid-file message, at once and without a crash (in a child, so a
// reader that waits for ever or crashes fails the case only); a write to
// one that is no regular file is refused with the cannot-create message and
// leaves it as it was.
TEST_F(ToneFileTest, UnusualFilesAreRefusedAtOnce) {
  CurveChannels curves = DefaultCurves();
  curves[1] = {{0, 0}, {80, 60}, {255, 255}};
  // Builds a valid curve text and pads it with blanks to 4096 bytes, as the source from which the
  // unusual files are made.
  std::string sound = CurveFileText(curves);
  while (sound.size() < 4096) sound += ' ';
  const std::string soundPath = folder_.write("sound.crv", sound);
  for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
    SCOPED_TRACE(c.name);
    // The kind's number goes into the name, so each case works on its own path.
    const std::string path = folder_.file(std::to_string(static_cast<int>(c.kind)) + ".crv");
    ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, soundPath));
    struct stat before{};
    // Uses lstat so that a symbolic link is described itself, not its target. The type recorded
    // here is compared again after the write.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    // Both readers run on the same path in the child. Their verdicts and the logged messages come
    // back as one string, because what the child adds to log_ stays in the child.
    const qftest::ChildOutcome outcome = qftest::RunInChild([this, &path] {
      CurveChannels read = DefaultCurves();
      LevelChannels levels;
      const bool curveRefused = ReadCurveFile(path, &read, nullptr) == ToneFileRead::kInvalid;
      const bool levelRefused = ReadLevelFile(path, &levels, nullptr) == ToneFileRead::kInvalid;
      std::string answer = std::string(curveRefused ? "refused" : "read") + (levelRefused ? " refused" : " read");
      for (const std::string& text : log_.texts) answer += "\n" + text;
      return answer;
    });
    ASSERT_TRUE(outcome.returned) << (outcome.returned ? outcome.answer : outcome.ended);
    const std::string message = "\nThe specified file is not recognized as a valid file.";
    // The message is expected twice, once from the curve reader and once from the level reader.
    EXPECT_EQ(outcome.answer, "refused refused" + message + message);
    // Damaged regular files are only read; the write check is for the other kinds.
    if (!S_ISREG(before.st_mode)) {
      // Done after its message: the caller deletes nothing.
      const qftest::ChildOutcome write = qftest::RunInChild([this, &path] {
        // Emptied so that the count covers the write alone.
        log_.texts.clear();
        const bool done = WriteCurveFile(path, DefaultCurves(), nullptr);
        return std::string(done ? "done" : "failed") + " after " + std::to_string(log_.texts.size()) + " message";
      });
      ASSERT_TRUE(write.returned) << (write.returned ? write.answer : write.ended);
      EXPECT_EQ(write.answer, "done after 1 message");
      struct stat after{};
      ASSERT_EQ(lstat(path.c_str(), &after), 0);
      // Compares the file type bits only, which would change if the write had replaced the entry
      // with a regular file.
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    }
  }
}
