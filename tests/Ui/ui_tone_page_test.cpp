// The Image Adjustment page: brightness and contrast, the tone tables it
// hands the manager, its hidden tools and its child windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <array>
#include <cstring>
#include <filesystem>
#include <csignal>

#include <sys/resource.h>

#include "iop_capabilities.h"
#include "pagetone.h"
#include "temp_folder.h"
#include "tonegraph.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// A manager with defaults, ranges and the tone tables it was given.
class ToneManager : public FakeManager {
public:
  // An id missing from defaults reads as 0. Four bytes are copied, so value has to point at a
  // 32-bit integer.
  int GetDefaultCapabilitySetting(uint32_t id, void* value) override {
    const uint32_t v = defaults.count(id) ? defaults[id] : 0;
    std::memcpy(value, &v, sizeof(v));
    return 0;
  }
  int GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) override {
    // Only brightness and contrast have a range; another id gets a non-zero code and leaves values
    // and count untouched.
    if (id != IOP_ICAP_BRIGHTNESS && id != IOP_ICAP_CONTRAST) return 0xC000FFFB;
    const IopRange range{100, 0, 1};
    std::memcpy(values, &range, sizeof(range));
    *count = 1;
    return 0;
  }
  int SetCurrentCapability(uint32_t id, void* value) override {
    // The four table ids return before FakeManager sees them. Each set copies 256 bytes, one
    // output per input level, and a repeated set overwrites the table but adds a further entry to
    // tableOrder.
    if (id == IOP_CAP_MASTERCURVE || id == IOP_CAP_REDCURVE || id == IOP_CAP_GREENCURVE || id == IOP_CAP_BLUECURVE) {
      std::memcpy(tables[id].data(), value, 256);
      tableOrder.push_back(id);
      return 0;
    }
    return FakeManager::SetCurrentCapability(id, value);
  }
  std::map<uint32_t, uint32_t> defaults;
  std::map<uint32_t, std::array<unsigned char, 256>> tables;
  // Every table set in order of arrival, repeats included. Tests clear it after Create() to look
  // only at what a later step sets.
  std::vector<uint32_t> tableOrder;
};

// Runs a page against a ToneManager. Pages are locals of the test bodies, so they are destroyed
// before TearDown lets go of the manager.
class TonePageTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    // 50 for both values gives the identity table, which makes a shift easy to read. Image class 1
    // makes the page set the master table alone.
    manager_.u32[IOP_ICAP_BRIGHTNESS] = 50;
    manager_.u32[IOP_ICAP_CONTRAST] = 50;
    manager_.defaults[IOP_ICAP_BRIGHTNESS] = 50;
    manager_.defaults[IOP_ICAP_CONTRAST] = 50;
    manager_.u32[IOP_CAP_IMAGECLASS] = 1;
    ASSERT_NE(Dispatch().SetIopManager(&manager_), 0);
  }
  // Dispatch() keeps the manager between tests, so it has to forget this one before the fixture
  // destroys it.
  void TearDown() override { Dispatch().ForgetIopManager(&manager_); }

  // An id that was never set yields a table of zeros, because operator[] creates the entry.
  // IsIdentity then fails on it at t[1].
  const std::array<unsigned char, 256>& Table(uint32_t id) { return manager_.tables[id]; }
  static bool IsIdentity(const std::array<unsigned char, 256>& t) {
    for (int i = 0; i < 256; ++i)
      if (t[i] != i) return false;
    return true;
  }

  qftest::TempRegistry registry_;
  ToneManager manager_;
};

TEST_F(TonePageTest, ResetToneCurvesWithoutAWindowSetsAllFourTables) {
  // Set ahead of the constructor, which already reads the current brightness: brightness[0] is 70
  // before there is a window.
  manager_.u32[IOP_ICAP_BRIGHTNESS] = 70;
  CPageTone page;
  EXPECT_EQ(page.brightness[0], 70);
  EXPECT_FALSE(page.HasWindow());
  // These three calls touch controls that do not exist before Create(); they must return without a
  // window.
  page.LoadBitmaps();
  page.InvalidateGraph();
  page.SetPickButton(kModeWhitePick, 1);

  // A channel other than 0, so that the reset has to bring the selection back to the master
  // channel.
  page.currentChannel = 2;
  manager_.defaults[IOP_ICAP_BRIGHTNESS] = 0;
  page.ResetToneCurves();
  EXPECT_EQ(page.currentChannel, 0);
  // All four tables are set even though the image class is 1. The order is master, red, green,
  // blue, the reverse of what Create() does for a colour image.
  ASSERT_EQ(manager_.tableOrder,
            (std::vector<uint32_t>{IOP_CAP_MASTERCURVE, IOP_CAP_REDCURVE, IOP_CAP_GREENCURVE, IOP_CAP_BLUECURVE}));
  // Brightness 0 with contrast 50: 0 up to 100, then input - 100.
  for (uint32_t id : manager_.tableOrder) {
    // Brightness 0 lies 50 below the middle and moves the table down by 100: 101 becomes 1 and 255
    // becomes 155.
    const auto& t = Table(id);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[100], 0);
    EXPECT_EQ(t[101], 1);
    EXPECT_EQ(t[255], 155);
  }
  // Index 3 shows that the defaults reach the colour channels too, not just the selected one.
  EXPECT_EQ(page.brightness[3], 0);
  EXPECT_EQ(page.contrast[3], 50);
}

TEST_F(TonePageTest, InitialisationShowsOnlyTheContrastBrightnessTool) {
  CPageTone page;
  page.Create();
  EXPECT_TRUE(page.HasWindow());
  EXPECT_EQ(page.currentTool, kToolContrast);
  EXPECT_EQ(page.currentChannel, 0);
  for (int id : {1048, 1052, 1056, 1061, 1145, 1116, 1082, 1104, 1080, 1081})
    EXPECT_TRUE(DlgItem(&page, id)->isHidden()) << id;
  for (int id : {1063, 1065, 1066}) EXPECT_FALSE(DlgItem(&page, id)->isHidden()) << id;
  QSlider* brightness = DlgSlider(&page, 1065);
  EXPECT_EQ(brightness->minimum(), 0);
  EXPECT_EQ(brightness->maximum(), 100);
  EXPECT_EQ(brightness->pageStep(), 10);
  EXPECT_EQ(brightness->value(), 50);
  // The gamma slider is hidden with this tool, yet its range is already set: 0 to 1800, the
  // positions GammaFromPosition takes.
  EXPECT_EQ(DlgSlider(&page, 1082)->maximum(), 1800);
  // The graph frame is square and the graph window sits inside it.
  const QRect frame = DlgItem(&page, 1103)->geometry();
  EXPECT_EQ(frame.width(), frame.height());
  EXPECT_EQ(page.Graph()->geometry(), frame.adjusted(2, 2, -2, -2));
  EXPECT_EQ(page.Graph()->objectName(), "GammaWnd");
  EXPECT_TRUE(page.Curve()->isHidden());
  EXPECT_TRUE(page.Markers()->isHidden());
  // One channel: only the master table, identity at 50/50.
  EXPECT_EQ(manager_.tableOrder, std::vector<uint32_t>{IOP_CAP_MASTERCURVE});
  EXPECT_TRUE(IsIdentity(Table(IOP_CAP_MASTERCURVE)));
}

TEST_F(TonePageTest, SliderChangesTheTableOnlyWhenTheThumbIsReleased) {
  CPageTone page;
  page.Create();
  // Drops the table that Create() set, so that an empty list means the drag set nothing.
  manager_.tableOrder.clear();
  QSlider* brightness = DlgSlider(&page, 1065);
  // Pressing the thumb and moving its position imitates a drag. Until the release neither the
  // capability nor the table may change.
  brightness->setSliderDown(true);
  brightness->setSliderPosition(0);
  EXPECT_TRUE(manager_.tableOrder.empty());
  EXPECT_EQ(manager_.U32(IOP_ICAP_BRIGHTNESS), 50u);
  brightness->setSliderDown(false);
  ASSERT_EQ(manager_.tableOrder, std::vector<uint32_t>{IOP_CAP_MASTERCURVE});
  EXPECT_EQ(manager_.U32(IOP_ICAP_BRIGHTNESS), 0u);
  EXPECT_EQ(manager_.U32(IOP_ICAP_CONTRAST), 50u);
  // Brightness 0 takes 100 off each level, so 150 comes out as 50.
  EXPECT_EQ(Table(IOP_CAP_MASTERCURVE)[150], 50);
  EXPECT_EQ(page.brightness[0], 0);

  // A key or page step applies at once.
  brightness->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // The drag left the slider at 0, and one page step is 10.
  EXPECT_EQ(manager_.U32(IOP_ICAP_BRIGHTNESS), 10u);
}

TEST_F(TonePageTest, RestoreDefaultsMovesTheSlidersAndSetsEverything) {
  CPageTone page;
  page.Create();
  // Both sliders leave 50 first, and the defaults change after Create(). The button can reach 40
  // and 60 only by asking the manager when it is clicked.
  DlgSlider(&page, 1065)->setValue(80);
  DlgSlider(&page, 1063)->setValue(20);
  manager_.defaults[IOP_ICAP_BRIGHTNESS] = 40;
  manager_.defaults[IOP_ICAP_CONTRAST] = 60;
  manager_.tableOrder.clear();
  DlgButton(&page, 1066)->click();
  EXPECT_EQ(DlgSlider(&page, 1065)->value(), 40);
  EXPECT_EQ(DlgSlider(&page, 1063)->value(), 60);
  EXPECT_EQ(manager_.U32(IOP_ICAP_BRIGHTNESS), 40u);
  EXPECT_EQ(manager_.U32(IOP_ICAP_CONTRAST), 60u);
  // Two sliders move, but the master table is set once and not once per slider.
  ASSERT_EQ(manager_.tableOrder, std::vector<uint32_t>{IOP_CAP_MASTERCURVE});
}

TEST_F(TonePageTest, ColourImagesGetFourTablesWithOneRefresh) {
  manager_.u32[IOP_CAP_IMAGECLASS] = kFourChannelClass;
  CPageTone page;
  page.Create();
  EXPECT_EQ(manager_.tableOrder,
            (std::vector<uint32_t>{IOP_CAP_BLUECURVE, IOP_CAP_GREENCURVE, IOP_CAP_REDCURVE, IOP_CAP_MASTERCURVE}));
}

TEST_F(TonePageTest, HistogramToolKeepsItsLevelsApart) {
  CPageTone page;
  page.Create();
  page.SelectTool(kToolHistogram);
  EXPECT_FALSE(page.Markers()->isHidden());
  // The edits 1067, 1070 and 1073 hold the black, white and mid level of the selected channel.
  QLineEdit* black = DlgEdit(&page, 1067);
  const struct {
    int edit;
    const char* text;
    const char* shown;
  } cases[] = {
      {1067, "250", "0"},   // not 10 below white
      {1067, "124", "0"},   // not 5 below mid
      {1067, "20", "20"},
      {1070, "25", "255"},  // white must stay 10 above black
      {1073, "23", "128"},
      {1073, "90", "90"},
  };
  // The rows build on each other, starting from 0, 128 and 255. 250 is above 255 - 10 and 124
  // above 128 - 5, so black stays 0 until 20 is accepted. After that white 25 is below 20 + 10 and
  // mid 23 below 20 + 5, and both edits go back to their old text.
  for (const auto& c : cases) {
    QLineEdit* edit = DlgEdit(&page, c.edit);
    edit->setText(QString::fromLatin1(c.text));
    // setText does not move the focus, so the check that runs when an edit loses it is called
    // directly.
    page.OnKillFocusLevel(c.edit);
    EXPECT_EQ(edit->text().toStdString(), c.shown) << c.edit << " " << c.text;
  }
  EXPECT_EQ(black->text(), "20");
  // The table runs through (20, 0), (90, 128), (255, 255).
  const auto& t = Table(IOP_CAP_MASTERCURVE);
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t[90], 128);
  EXPECT_EQ(t[255], 255);
}

TEST_F(TonePageTest, PickedLevelOutOfRangeReportsAfterThePick) {
  std::vector<std::string> messages;
  // The lambda captures nothing, which lets it convert to a plain function pointer; it reaches the
  // list through context.
  auto handler = [](HWND, const char* text, const char*, UINT, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return IDOK;
  };
  void* oldContext = nullptr;
  QfMessageBoxHandler old = QfSetMessageBoxHandler(handler, &messages, &oldContext);
  CPageTone page;
  page.Create();
  page.SelectTool(kToolHistogram);
  Dispatch().pointerMode = kModeBlackPick;
  // 250 is less than 10 below the white level of 255. The pick only marks the error, and the
  // message waits for the event loop.
  page.SetShadowFromPick(250);
  EXPECT_EQ(page.errorPending, 1);
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(page.OnKillActive());  // the pending message keeps the page
  // Runs the waiting message. It appears once and the pointer returns to the crop mode.
  Pump();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
  page.SetShadowFromPick(30);
  EXPECT_EQ(page.blackLevel[0], 30);
  // The handler writes into a local vector, so the previous one goes back before that vector is
  // destroyed.
  QfSetMessageBoxHandler(old, oldContext);
}

TEST_F(TonePageTest, CurveEditorAddsAndRemovesPoints) {
  CPageTone page;
  page.Create();
  page.SelectTool(kToolCurves);
  CCurveWnd* curve = page.Curve();
  // At 256 by 256 one pixel is one level. Since y grows downwards, output 200 lies at 255 - 200 =
  // 55.
  curve->resize(256, 256);
  manager_.tableOrder.clear();
  // A press away from the points adds one, the release sets the master table.
  curve->Press(QPoint(128, 255 - 200));
  // The two end points and the new one.
  EXPECT_EQ(curve->points[0].size(), 3u);
  EXPECT_EQ(DlgCombo(&page, 1104)->currentIndex(), 5);
  EXPECT_TRUE(manager_.tableOrder.empty());
  curve->Release();
  ASSERT_EQ(manager_.tableOrder, std::vector<uint32_t>{IOP_CAP_MASTERCURVE});
  EXPECT_GT(Table(IOP_CAP_MASTERCURVE)[128], 190);
  // Dragging an inner point out of the window removes it on release.
  curve->Press(QPoint(128, 100));
  curve->Drag(QPoint(400, 100));
  curve->Release();
  EXPECT_EQ(curve->points[0].size(), 2u);
  EXPECT_TRUE(IsIdentity(Table(IOP_CAP_MASTERCURVE)));
  // No more than fifteen points.
  for (int x = 10; x < 250; x += 10) curve->Press(QPoint(x, 128)), curve->Release();
  // The loop presses at 24 places, 10 to 240. With the two end points there is room for 13 of
  // them, and the rest add nothing.
  EXPECT_EQ(curve->points[0].size(), 15u);
}

TEST_F(TonePageTest, CurveFilesThroughThePage) {
  qftest::TempFolder folder;
  std::vector<std::string> messages;
  auto handler = [](HWND, const char* text, const char*, UINT, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return IDOK;
  };
  void* oldContext = nullptr;
  QfMessageBoxHandler old = QfSetMessageBoxHandler(handler, &messages, &oldContext);
  CPageTone page;
  page.Create();
  page.SelectTool(kToolCurves);
  page.OnSpecialCurve(3);
  const std::string path = folder.file("s.crv");
  ASSERT_TRUE(page.SaveToneFile(path));
  // Switches to another curve, so that the four points checked below can only come from the loaded
  // file.
  page.OnSpecialCurve(0);
  ASSERT_TRUE(page.LoadToneFile(path));
  EXPECT_EQ(page.Curve()->points[0].size(), 4u);
  EXPECT_EQ(Table(IOP_CAP_MASTERCURVE)[75], 40);
  EXPECT_FALSE(page.LoadToneFile(folder.write("bad.crv", "CRV 1 3 0 0")));
  EXPECT_EQ(messages.size(), 1u);
  // The refused file shows one message and leaves the curve loaded before it in place.
  EXPECT_EQ(page.Curve()->points[0].size(), 4u);
  // Writing that fails deletes the file again.
  // A file that cannot be written completely is deleted again.
  {
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, the
    // write fails with an error that SaveToneFile can handle.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit drops, to four bytes. The hard limit stays, so the old value can be set
    // again.
    limit.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string full = folder.file("full.crv");
    EXPECT_FALSE(page.SaveToneFile(full));
    // The limit holds for the whole process, so it is lifted before other code writes a file.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(std::filesystem::exists(full));
  }
  QfSetMessageBoxHandler(old, oldContext);
}

TEST(ToneHelpersTest, AutomaticLevelsFromAHistogram) {
  struct Case {
    const char* what;
    int lowLevel;
    int highLevel;
    int black;
    int white;
  };
  const Case cases[] = {
      {"spread levels", 40, 200, 40, 200},
      {"dark end below 10 becomes 0", 5, 200, 0, 200},
      {"bright end above 245 becomes 255", 40, 250, 40, 255},
      {"black point capped at 100", 150, 230, 100, 230},
      {"white point at least 155", 20, 120, 20, 155},
  };
  for (const Case& c : cases) {
    std::array<uint32_t, 256> counts{};
    // Two peaks of 500 with 10 in each level between them. For 40 and 200 that is 1000 + 159 * 10
    // = 2590 in total.
    counts[c.lowLevel] = 500;
    counts[c.highLevel] = 500;
    for (int i = c.lowLevel + 1; i < c.highLevel; ++i) counts[i] = 10;
    uint32_t total = 0;
    for (uint32_t n : counts) total += n;
    // -1 is no valid level, so an output the function leaves unset fails the test.
    int black = -1, white = -1;
    AutoLevelsFromHistogram(counts.data(), total, &black, &white);
    EXPECT_EQ(black, c.black) << c.what;
    EXPECT_EQ(white, c.white) << c.what;
  }
}

TEST(ToneHelpersTest, NoHistogramGivesTheFullRange) {
  std::array<uint32_t, 256> counts{};
  int black = -1, white = -1;
  // A total of 0 must give 0 and 255, whatever the counts hold.
  AutoLevelsFromHistogram(counts.data(), 0, &black, &white);
  EXPECT_EQ(black, 0);
  EXPECT_EQ(white, 255);
}

TEST_F(TonePageTest, AutomaticToolNeedsAFourChannelImage) {
  manager_.u32[IOP_CAP_IMAGECLASS] = 2;
  CPageTone page;
  page.Create();
  page.UpdateAutomaticButton(true);
  EXPECT_TRUE(DlgItem(&page, kToolAutomatic)->isHidden());
  // Puts the page into the automatic tool by hand while the image class does not allow it;
  // ReselectTool then has to fall back to contrast.
  page.automatic = 1;
  page.currentTool = kToolAutomatic;
  page.ReselectTool();
  EXPECT_EQ(page.currentTool, kToolContrast);
  EXPECT_EQ(page.automatic, 0);

  // The same page sees the new class, because UpdateAutomaticButton asks the manager on each call.
  manager_.u32[IOP_CAP_IMAGECLASS] = kFourChannelClass;
  page.UpdateAutomaticButton(true);
  EXPECT_FALSE(DlgItem(&page, kToolAutomatic)->isHidden());
  page.UpdateAutomaticButton(false);
  EXPECT_TRUE(DlgItem(&page, kToolAutomatic)->isHidden());
  manager_.tableOrder.clear();
  page.SetAutomatic(1);
  EXPECT_EQ(page.currentTool, kToolAutomatic);
  EXPECT_EQ(page.currentChannel, 1);  // the automatic tool works on the colour channels
  EXPECT_EQ(manager_.tableOrder.size(), 4u);
  // No preview, no histogram: the colour tables stay straight.
  EXPECT_TRUE(IsIdentity(Table(IOP_CAP_REDCURVE)));
  page.SetAutomatic(0);
  EXPECT_EQ(page.currentTool, kToolContrast);
}

TEST(ToneHelpersTest, GammaPositions) {
  // The scale has two straight parts that meet at 900. Below it a step is 0.001, so 0.5 lies at
  // (0.5 - 0.1) * 1000 = 400; above it a step is 0.01, so 2.5 lies at 900 + 150 = 1050.
  EXPECT_DOUBLE_EQ(GammaFromPosition(900), 1.0);
  EXPECT_DOUBLE_EQ(GammaFromPosition(0), 0.1);
  EXPECT_DOUBLE_EQ(GammaFromPosition(1800), 10.0);
  EXPECT_EQ(PositionFromGamma(2.5), 1050);
  EXPECT_EQ(PositionFromGamma(0.5), 400);
}

TEST(LevelMarkersTest, MarkersKeepTheirDistances) {
  TestApp();
  CLevelMarkersWnd strip(nullptr, nullptr);
  // 256 levels and a margin of 9 pixels on either side make 274, so level n lies at x = 9 + n.
  strip.resize(274, 12);
  EXPECT_EQ(strip.MarkerX(0), 9);
  EXPECT_EQ(strip.LevelAt(9 + 128), 128);
  EXPECT_FALSE(strip.SetBlack(250));
  EXPECT_TRUE(strip.SetBlack(100));
  // The mid point follows the black point by the kept ratio.
  EXPECT_EQ(strip.mid, 100 + static_cast<int>(std::lround(155 / (256.0 / 129.0))));
  EXPECT_FALSE(strip.SetMid(103));
  EXPECT_TRUE(strip.SetMid(200));
  EXPECT_FALSE(strip.SetWhite(105));
  // 120 is below mid at 200 and is still accepted, since only the distance to black counts. Mid is
  // pulled back to at least 5 from both ends.
  EXPECT_TRUE(strip.SetWhite(120));
  EXPECT_GE(strip.mid, 105);
  EXPECT_LE(strip.mid, 115);
}

}  // namespace
