// The orientation tables, band budgets and the recogniser's binding.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "iop_image.h"
#include "iop_orientation_tables.h"
#include "iop_recognition.h"
#include "temp_folder.h"
#include "win32/registry.h"

namespace {

// Checks the arithmetic that turns and slices page images, then the path a page takes to the
// direction recogniser. Eight orientation states are changed by operations 0 to 6, and the later
// tables map paper edge, binding and angle onto those same numbers. The Recognition tests replace
// the recogniser with a recorder whose answer is set through globals, while the RecognitionBinding
// tests load a library from the folder named in the registry. That binding is shared by the whole
// process, so it is closed before and after each of those tests.
TEST(OrientationTables, NextStateAfterEachOperation) {
  // Rows are the current state, columns the operation. Operations 0 and 3 keep the state, 4 and 5
  // are the quarter turns, 6 the half turn. The mirrored states 4 to 7 step through the turns
  // backwards: operation 4 takes 0 to 1, but 4 to 7.
  const int expected[8][7] = {
      {0, 4, 6, 0, 1, 3, 2}, {1, 5, 7, 1, 2, 0, 3}, {2, 6, 4, 2, 3, 1, 0}, {3, 7, 5, 3, 0, 2, 1},
      {4, 0, 2, 4, 7, 5, 6}, {5, 1, 3, 5, 4, 6, 7}, {6, 2, 0, 6, 5, 7, 4}, {7, 3, 1, 7, 6, 4, 5},
  };
  for (int s = 0; s < 8; ++s)
    for (int op = 0; op < 7; ++op) EXPECT_EQ(GetNewImageState(s, op), expected[s][op]) << s << " " << op;
  // Every quarter turn undone by the other one; the half turn by itself.
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(GetNewImageState(GetNewImageState(s, 4), 5), s);
    EXPECT_EQ(GetNewImageState(GetNewImageState(s, 6), 6), s);
  }
  EXPECT_EQ(GetNewImageState(GetNewImageState(0, 1), 2), 2);  // mirror and flip: a half turn
  // A state outside 0 to 7 comes back unchanged.
  EXPECT_EQ(GetNewImageState(9, 4), 9);
}

TEST(OrientationTables, ActionsThatProduceAState) {
  // The order of the two actions matters, because the mirrored states mirror first and turn
  // afterwards. State 5 is reached from 0 by operation 1 (to 4) and then 5 (to 5); turning by 5
  // first and mirroring after it would end in 7.
  const int expected[8][2] = {{0, 0}, {0, 4}, {0, 6}, {0, 5}, {1, 0}, {1, 5}, {1, 6}, {1, 4}};
  for (int s = 0; s < 8; ++s) {
    int first = -1, second = -1;
    GetOrientActions(s, &first, &second);
    EXPECT_EQ(first, expected[s][0]);
    EXPECT_EQ(second, expected[s][1]);
    // Carrying out the actions from the scanned page reaches the state.
    EXPECT_EQ(GetNewImageState(GetNewImageState(0, first), second), s) << s;
  }
}

TEST(OrientationTables, BackSideByPaperEdgeOrientationAndBinding) {
  // Indexed by paper edge, then by the two orientation and binding flags. For edge 0 equal flags
  // need nothing and unequal ones a half turn; edge 1 is the reverse. Edges 2 and 3 ignore the
  // flags.
  const int expected[4][2][2] = {{{0, 6}, {6, 0}}, {{6, 0}, {0, 6}}, {{0, 0}, {0, 0}}, {{2, 2}, {2, 2}}};
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) EXPECT_EQ(GetBackSideOperation(e, j, k), expected[e][j][k]);
  // An edge of -1, which ReadPaperEdge can answer, means no operation.
  EXPECT_EQ(GetBackSideOperation(-1, 0, 0), 0);
  EXPECT_EQ(GetNewImageState(0, GetBackSideOperation(3, 0, 0)), 6);  // PaperEdge 3 flips
}

TEST(OrientationTables, FrontAndBackStates) {
  // The front depends on the first index alone. The back is a mirrored state, 4 to 7, and the two
  // flags matter only by being equal or not.
  const int front[4] = {0, 2, 3, 1};
  const int back[4][2][2] = {{{4, 6}, {6, 4}}, {{6, 4}, {4, 6}}, {{7, 5}, {5, 7}}, {{5, 7}, {7, 5}}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(GetFrontState(i, j, k), front[i]);
        EXPECT_EQ(GetBackState(i, j, k), back[i][j][k]);
      }
}

TEST(OrientationTables, RotateAngles) {
  struct Case {
    unsigned long to, from;
    long rotation, angle;
    int operation;
  };
  // The sum can leave the range of a single turn and has to be normalised before the operation is
  // looked up: 180 + 90 = 270 becomes -90, which is operation 4. An angle of 90 is operation 5,
  // 180 is operation 6.
  const Case cases[] = {
      {2, 0, 90, -90, 4},  // orientation 2 with rotation 1: 270 degrees
      {1, 0, 180, -90, 4}, // orientation 1 with rotation 2
      {3, 0, 0, -90, 4},   {0, 3, 0, 90, 5}, {1, 0, 90, 180, 6}, {2, 2, 0, 0, 0}, {0, 0, -90, -90, 4},
  };
  for (const Case& c : cases) {
    const long angle = NormalizeTurnAngle(GetRotateAngle(c.to, c.from) + c.rotation);
    EXPECT_EQ(angle, c.angle) << c.to << " " << c.from << " " << c.rotation;
    EXPECT_EQ(TurnOperationOfAngle(angle), c.operation);
  }
}

TEST(BandBudget, LinesPerBand) {
  struct Case {
    uint32_t dpi, bytesPerLine, height;
    bool autoSize;
    uint32_t lines;
  };
  // A page of 100 short lines fits one band whole; the other results are multiples of eight. The
  // limit is not one fixed byte count: 48 lines of 15000 bytes make 720000, yet 8000-byte lines
  // get 56, or 448000 bytes.
  const Case cases[] = {
      {300, 2550, 3300, false, 64}, {150, 1000, 100, false, 100}, {600, 15000, 8000, false, 48},
      {300, 2550, 3300, true, 64},  {200, 0x20000, 10, false, 8}, {450, 8000, 100, false, 56},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IopLinesInaBand(c.dpi, c.bytesPerLine, c.height, c.autoSize), c.lines) << c.dpi << " " << c.bytesPerLine;
  // The store works to 0x20000 bytes a band, rounded down to whole lines: 131072 / 1000 gives 131.
  EXPECT_EQ(IopStoreLinesInaBand(0x20000), 1u);
  EXPECT_EQ(IopStoreLinesInaBand(1000), 131u);
  // At 24 bits the width rises to a multiple of four, 1001 to 1004; at 1 bit it rises further, to
  // 1008. A width of 0 still yields 32, not an empty line.
  EXPECT_EQ(IopTurnedScaledWidth(1001, 24), 1004u);
  EXPECT_EQ(IopTurnedScaledWidth(0, 1), 32u);
  EXPECT_EQ(IopTurnedScaledWidth(1001, 1), 1008u);
}

// The recogniser as the page thread calls it.
std::vector<unsigned char> seenData;
OcrImageDescriptor seenDescriptor{};
int answerAngle = 0;
int answerResult = 0;
// Copies the bytes as well as the descriptor, so that a test can compare them after the call,
// whatever has become of the buffer the descriptor points to.
int Recorder(OcrImageDescriptor* d, int* angle) {
  seenDescriptor = *d;
  seenData.assign(d->data, d->data + size_t(d->bytesPerLine) * d->height);
  *angle = answerAngle;
  return answerResult;
}

class Recognition : public ::testing::Test {
protected:
  void SetUp() override {
    IopSetRecognizerForTest(&Recorder);
    answerAngle = 0;
    answerResult = 0;
  }
  // Without this the recorder would stay in place for the binding tests, which need the library's
  // own entry.
  void TearDown() override { IopSetRecognizerForTest(nullptr); }
};

TEST_F(Recognition, DescriptorHoldsWholeLinesOnly) {
  std::vector<unsigned char> page(300 * 3300);
  OcrImageDescriptor d = IopRecognitionDescriptor(page.data(), long(page.size()), 300);
  EXPECT_EQ(d.width, 2400);
  EXPECT_EQ(d.height, 3300);
  EXPECT_EQ(d.dpi, 300);
  // 3007 bytes hold ten lines of 300; the 7 left over are dropped, so the recogniser is not sent
  // past the end of the data.
  d = IopRecognitionDescriptor(page.data(), 300 * 10 + 7, 300);
  EXPECT_EQ(d.height, 10);
}

TEST_F(Recognition, OnlyAClearQuarterTurnTurns) {
  std::vector<unsigned char> page(4 * 8, 0x0F);
  struct Case {
    int result, angle, expected;
  };
  // A non-zero result discards the angle even when it is a valid one, as in {4, 90, 0}. An angle
  // that is no quarter turn, such as 45, also becomes 0. The call itself returns 0 in each case.
  const Case cases[] = {{0, 90, 90}, {0, 180, 180}, {0, 270, 270}, {0, 0, 0}, {5, 999, 0}, {0, 45, 0}, {4, 90, 0}};
  for (const Case& c : cases) {
    answerResult = c.result;
    answerAngle = c.angle;
    int angle = -1;
    EXPECT_EQ(RecognizeDirection("OrvaneLumivueQF", &angle, page.data(), long(page.size()), 4, 32, 1), 0);
    EXPECT_EQ(angle, c.expected);
  }
}

TEST_F(Recognition, PixelFlavourZeroHandsOverTheComplementWithWhitePadding) {
  // 12 pixels wide in 2-byte lines: 4 padding bits a line.
  std::vector<unsigned char> page = {0xF0, 0x00, 0x0F, 0xF0};
  int angle = 0;
  RecognizeDirection("OrvaneLumivueQF", &angle, page.data(), 4, 2, 12, 0);
  EXPECT_NE(seenDescriptor.data, page.data());
  // The complement of F0 00 is 0F FF; clearing the four padding bits leaves 0F F0. Without the
  // clearing, the padding would reach the recogniser as a strip of ink at the right edge.
  EXPECT_EQ(seenData, (std::vector<unsigned char>{0x0F, 0xF0, 0xF0, 0x00}));
  // The complement goes into a separate buffer, because the caller still owns the page and its
  // bytes must not change.
  EXPECT_EQ(page, (std::vector<unsigned char>{0xF0, 0x00, 0x0F, 0xF0}));
  RecognizeDirection("OrvaneLumivueQF", &angle, page.data(), 4, 2, 12, 1);
  EXPECT_EQ(seenDescriptor.data, page.data());
}

// The installation key of the recogniser: its folder and, when given, its language.
class RecognitionBinding : public ::testing::Test {
protected:
  // The process-wide binding starts and ends empty.
  void SetUp() override { CloseRecognizeDirection(); }
  // Runs before the registry and folder members are destroyed, so the binding is dropped while
  // both still exist.
  void TearDown() override { CloseRecognizeDirection(); }

  // Opens the key or creates it when absent; the caller has to close the handle.
  HKEY InstallKey() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  void WriteFolder() {
    HKEY key = InstallKey();
    const std::string folder = install_.path();
    RegSetValueExA(key, "InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD(folder.size() + 1));
    RegCloseKey(key);
  }
  void WriteLanguage(DWORD type, const void* data, DWORD size) {
    HKEY key = InstallKey();
    RegSetValueExA(key, "LangID", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  void WriteLanguage(uint32_t id) { WriteLanguage(REG_DWORD, &id, 4); }
  // The assertion leaves only this helper, not the calling test, so a missing library shows up
  // there as a failed bind too.
  void InstallRecognizer(const char* built) {
    std::ifstream in(built, std::ios::binary);
    ASSERT_TRUE(in) << built;
    std::ofstream out(install_.file("orientocr.so"), std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  // The angle the bound entry answers: 90 from the kanji entry, 270 from the alphanumeric one.
  int Answer() {
    // 64 bytes in lines of 4 make 16 lines of 32 pixels. The angle starts at -1 so that an answer
    // of 0 can be told from none.
    std::vector<unsigned char> page(64, 0xAA);
    int angle = -1;
    EXPECT_EQ(RecognizeDirection("OrvaneLumivueQF", &angle, page.data(), 64, 4, 32, 1), 0);
    return angle;
  }

  qftest::TempRegistry registry_;
  qftest::TempFolder install_;
};

TEST_F(RecognitionBinding, LanguageOneBindsTheKanjiEntryAnythingElseTheAlphanumeric) {
  InstallRecognizer(IOP_RECOGNIZER_BOTH_PATH);
  WriteFolder();
  const char text[] = "1";
  const uint32_t empty = 0;
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    int angle;
  };
  const uint32_t one = 1, zero = 0, two = 2;
  // Only a REG_DWORD holding 1 selects the kanji entry. The "no data" row has a non-null pointer
  // with size 0, so an empty value is written; the last row has a null pointer and writes none.
  const Case cases[] = {
      {"LangID 1", REG_DWORD, &one, 4, 90},
      {"LangID 0", REG_DWORD, &zero, 4, 270},
      {"LangID 2", REG_DWORD, &two, 4, 270},
      {"no data", REG_DWORD, &empty, 0, 270},
      {"the text 1", REG_SZ, text, 2, 270},
      {"no value", 0, nullptr, 0, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bound entry stays bound, so without closing it each later row would answer with the first
    // row's entry.
    CloseRecognizeDirection();
    HKEY key = InstallKey();
    // Removes the value of the row before, which the "no value" row would otherwise read.
    RegDeleteValueA(key, "LangID");
    RegCloseKey(key);
    if (c.data) WriteLanguage(c.type, c.data, c.size);
    EXPECT_EQ(InitRecognizeDirection("OrvaneLumivueQF"), 0);
    EXPECT_EQ(Answer(), c.angle);
  }
}

TEST_F(RecognitionBinding, AfterAFailedBindTheLanguageIsReadAgain) {
  // The library loads, but has no alphanumeric entry for language 0.
  InstallRecognizer(IOP_RECOGNIZER_KANJI_PATH);
  WriteFolder();
  WriteLanguage(0);
  EXPECT_EQ(InitRecognizeDirection("OrvaneLumivueQF"), -1);
  // Without a bound entry the call still reports success and gives angle 0, so the page stays as
  // it is.
  EXPECT_EQ(Answer(), 0);
  // The library stays loaded; the next bind follows the language now installed.
  WriteLanguage(1);
  EXPECT_EQ(InitRecognizeDirection("OrvaneLumivueQF"), 0);
  EXPECT_EQ(Answer(), 90);
  // Once bound, the entry stays.
  WriteLanguage(0);
  EXPECT_EQ(Answer(), 90);
}

TEST_F(RecognitionBinding, AMissingLibraryCountsAsNoTurn) {
  WriteFolder();
  EXPECT_EQ(InitRecognizeDirection("OrvaneLumivueQF"), -1);
  std::vector<unsigned char> page(64, 0xAA);
  // Starts at a value that is no answer, to show that the call writes 0 itself when nothing is
  // bound.
  int angle = 7;
  EXPECT_EQ(RecognizeDirection("OrvaneLumivueQF", &angle, page.data(), 64, 4, 32, 0), 0);
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(InitRecognizeDirection("NoSuchDriver"), -1);
}

TEST(RecognitionData, GreyToOneBitMarksDarkPixelsAsInk) {
  // Levels below 128 become 1 bits, from the top bit down: the first eight give 10101010, or 0xAA.
  // The last two fill the top of a second byte, 0xC0, whose remaining bits stay 0.
  const unsigned char grey[10] = {0, 255, 127, 128, 10, 200, 90, 250, 0, 0};
  char out[2] = {};
  MakeNewDataForRDD(out, reinterpret_cast<const char*>(grey), 8, 2, 10);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xAA);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xC0);
  const unsigned char nibbles[2] = {0x0F, 0x8F};
  char out4[1] = {};
  MakeNewDataForRDD(out4, reinterpret_cast<const char*>(nibbles), 4, 1, 2);
  EXPECT_EQ(static_cast<unsigned char>(out4[0]), 0x80);  // levels 0, F, 8, F: only the first is ink
}

}  // namespace
