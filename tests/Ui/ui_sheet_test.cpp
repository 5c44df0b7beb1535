// The settings sheet and its Main page on a test double of the manager.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <clocale>
#include <cmath>
#include <cstring>

#include "croptracker.h"
#include "dsuiview.h"
#include "iop_capabilities.h"
#include "mainframe.h"
#include "newpref.h"
#include "numedit.h"
#include "pagetone.h"
#include "previewwnd.h"
#include "qfui/qfui.h"
#include "settings.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "uisheet.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

// C linkage carries no parameter types, so the linker can't notice a mismatch; this declaration
// has to agree with the definition by hand.
extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

// Points at the running fixture's boxes_ and owns nothing. It is null outside a SheetTest, and
// RecordBox() then drops the text.
std::vector<std::string>* g_boxes = nullptr;

// Answers IDOK at once, so a message box can't stop the test run. A null text is recorded as an
// empty string, which keeps the number of boxes right.
int RecordBox(HWND, const char* text, const char*, UINT, void*) {
  if (g_boxes) g_boxes->push_back(text ? text : "");
  return IDOK;
}

// The fallback 0xDEAD is unlike the option values the tests expect, so an option that was never
// stored shows up clearly in a failed comparison.
unsigned long StoredOption(const char* name, unsigned long fallback = 0xDEAD) {
  unsigned long value = 0;
  ReadOption(name, &value, fallback, 1);
  return value;
}

// key3 is the rest of the path below the device root key. Tests that prepare values for the
// window's start must call this before Open().
void WriteMachineValue(const char* key3, const char* name, const char* text) {
  const std::string path = std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\" + key3;
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
  RegCloseKey(key);
}

class SheetTest : public ::testing::Test {
protected:
  // Fills the manager before a test opens the window, since opening reads from it. A test may
  // still change these entries ahead of its own Open() call, as the resolution list test does.
  void SetUp() override {
    TestApp();
    // Sizes are in millimetres. 215.9 mm is 8.5 inches, which the page counts as 1700 units of
    // 1/200 inch; 355.6 mm is 14 inches, or 2800 units.
    manager_.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
    manager_.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
    manager_.enums[IOP_CAP_IMAGEMODE] = {0, 1, 2};
    manager_.enums[IOP_ICAP_XRESOLUTION] = {200, 300, 400};
    manager_.enums[IOP_ICAP_YRESOLUTION] = {200, 300, 400};
    manager_.enums[IOP_CAP_PAPERINDEX] = {0, 1, 3, 4, 14, 15, 16};
    manager_.enums[IOP_CAP_FILMPOLARITY] = {0, 1, 2};
    manager_.ranges[IOP_ICAP_THRESHOLD] = {255, 0, 1};
    manager_.ranges[IOP_ICAP_BRIGHTNESS] = {1000, 0, 1};
    manager_.defaults[IOP_CAP_SHARPNESS] = 4;
    manager_.defaults[IOP_CAP_AUTOEXPOSURE] = 7;
    manager_.defaults[IOP_ICAP_BRIGHTNESS] = 500;
    manager_.defaults[IOP_ICAP_THRESHOLD] = 128;
    // Keeps the earlier handler together with its context, because TearDown() has to put both
    // back.
    previous_ = QfSetMessageBoxHandler(RecordBox, nullptr, &previousContext_);
    g_boxes = &boxes_;
  }
  // The open call passes the manager in and the second call shows the window.
  // UI_ENTRY_ENABLEUIONLY selects the settings-only form, which has OK and Cancel buttons.
  void Open(int code = UI_ENTRY_ENABLE) {
    ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
    ASSERT_EQ(UI_Entry(code, 0, nullptr), 0);
    // The window's platform layer installs its own boxes; the test answers them.
    QfSetMessageBoxHandler(RecordBox, nullptr);
    // The page belongs to the window, so this pointer is valid from here until the close call in
    // TearDown().
    page_ = MainPage();
    ASSERT_NE(page_, nullptr);
  }
  // The window closes first, while the manager, the registry and the box recorder are still in
  // place. A test that failed before the window existed skips the close call.
  void TearDown() override {
    if (g_mainFrame) UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
    // The crop frame's aspect lock is process-wide and outlives the window.
    g_aspectRatio = 0;
    g_boxes = nullptr;
    QfSetMessageBoxHandler(previous_, previousContext_);
  }
  // Gives the entries in list order, so a comparison checks their order as well as their presence.
  QStringList Texts(int id) const {
    QStringList texts;
    QComboBox* combo = page_->Combo(id);
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
  }
  int SetCount(uint32_t id) {
    int n = 0;
    for (const std::string& c : manager_.Calls()) n += c == "Set " + std::to_string(id);
    return n;
  }

  qftest::TempRegistry registry_;
  FakeManager manager_;
  CPageMain* page_ = nullptr;
  std::vector<std::string> boxes_;
  QfMessageBoxHandler previous_ = nullptr;
  void* previousContext_ = nullptr;
};

// --- numeric fields ------------------------------------------------------------

TEST(NumEditTest, CharacterFilter) {
  TestApp();
  CNumEdit edit;
  // With a comma as the separator a dot is refused even when decimals are allowed, which the table
  // below checks.
  edit.m_szDecimal[0] = ',';
  struct Case {
    int ch;
    int allowDecimal;
    bool accepted;
  };
  // Code 8 is Backspace and passes; 3 and 22 are the control codes of Ctrl+C and Ctrl+V and are
  // refused here, as is Enter. The minus fails in the table because m_bAllowMinus is set only
  // after the loop.
  const Case cases[] = {
      {'0', 0, true}, {'9', 0, true}, {8, 0, true},   {',', 0, false}, {',', 1, true},
      {'.', 1, false}, {'-', 1, false}, {'a', 1, false}, {3, 1, false},  {22, 1, false},
      {'\r', 1, false},
  };
  for (const Case& c : cases) {
    edit.m_bAllowDecimal = c.allowDecimal;
    EXPECT_EQ(edit.OnChar(c.ch), c.accepted) << "char " << c.ch << " decimal " << c.allowDecimal;
  }
  edit.m_bAllowMinus = 1;
  EXPECT_TRUE(edit.OnChar('-'));
}

TEST(NumEditTest, TypedKeysAreFilteredAndSeparatorsAreNotCounted) {
  TestApp();
  CNumEdit edit;
  edit.m_szDecimal[0] = '.';
  edit.m_bAllowDecimal = 1;
  for (const char* keys : {"1a.2.x3"}) {
    for (const char* k = keys; *k; ++k) {
      // The key code is 0, so the filter has to work from the event's text. Of "1a.2.x3" the
      // letters drop out and both dots stay, which gives "1.2.3".
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(*k)));
      QApplication::sendEvent(&edit, &press);
    }
  }
  EXPECT_EQ(edit.text(), QStringLiteral("1.2.3"));
}

// True means the key was handled. The effects are checked after Pump(), so the field may deliver
// them later than the call itself. An ordinary letter returns false and is left to normal typing.
TEST(NumEditTest, EnterReportsKillFocusAndEscapeCancelsTheDialog) {
  TestApp();
  QDialog dialog;
  // The dialog is the parent and deletes the field.
  auto* edit = new CNumEdit(&dialog);
  int killed = 0;
  QObject::connect(edit, &CStepEdit::killFocus, [&] { ++killed; });
  EXPECT_TRUE(edit->OnKeyDown(Qt::Key_Return, false));
  Pump();
  EXPECT_EQ(killed, 1);
  dialog.show();
  bool rejected = false;
  QObject::connect(&dialog, &QDialog::rejected, [&] { rejected = true; });
  EXPECT_TRUE(edit->OnKeyDown(Qt::Key_Escape, false));
  Pump();
  EXPECT_TRUE(rejected);
  EXPECT_FALSE(edit->OnKeyDown(Qt::Key_A, false));
}

// --- geometry -------------------------------------------------------------------

TEST(PageMainGeometry, FormatLength) {
  struct Case {
    double value;
    int dpi, unit;
    const char* text;
  };
  // Lengths come in as 1/200 inch. Unit 0 gives inches (500 / 200 = 2.50), unit 1 centimetres (200
  // is one inch, 2.54) and unit 2 pixels (1700 * 300 / 200 = 2550). 201.4 is 1.007 inches but
  // reads 1.00, so the value is not simply rounded to the nearest hundredth.
  const Case cases[] = {
      {0, 300, 0, "0.00"},   {201.4, 300, 0, "1.00"}, {500, 300, 0, "2.50"},
      {200, 300, 1, "2.54"}, {0, 300, 1, "0.00"},     {1700, 300, 2, "2550"},
  };
  // Fixes the dot as decimal point for the expected texts. The locale is process-wide.
  std::setlocale(LC_NUMERIC, "C");
  for (const Case& c : cases) {
    std::string text;
    CPageMain::FormatLength(c.value, c.dpi, c.unit, &text);
    EXPECT_EQ(text, c.text) << c.value << " unit " << c.unit;
  }
}

// The limit is 64 units at 200 and 400 dpi and 96 at 600 dpi. The first argument selects the
// check: 1 looks at the width, 2 at the height and 3 at both, which is why the unused side may be
// 0.
TEST_F(SheetTest, MinimumSizeFollowsTheResolution) {
  Open();
  struct Case {
    uint32_t dpi;
    double below, atLeast;
  };
  for (const Case& c : {Case{200, 63, 64}, Case{400, 63, 64}, Case{600, 95, 96}}) {
    manager_.u32[IOP_ICAP_XRESOLUTION] = manager_.u32[IOP_ICAP_YRESOLUTION] = c.dpi;
    EXPECT_TRUE(page_->IsBelowMinimumSize(1, c.below, 0)) << c.dpi;
    EXPECT_FALSE(page_->IsBelowMinimumSize(1, c.atLeast, 0)) << c.dpi;
    EXPECT_TRUE(page_->IsBelowMinimumSize(2, 0, c.below)) << c.dpi;
    EXPECT_FALSE(page_->IsBelowMinimumSize(3, c.atLeast, c.atLeast)) << c.dpi;
  }
}

TEST_F(SheetTest, CropRectIsClampedAndPanesShowSizeInPixels) {
  Open();
  // The negative corner is raised to 0 in the area that the page reports, while cropRect keeps the
  // rectangle as it was given.
  page_->SetCropRect({-10, -10, 100, 100});
  double top, left, right, bottom;
  page_->GetAreaCorners(&top, &left, &right, &bottom);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 200);
  EXPECT_EQ(bottom, 200);
  EXPECT_EQ(page_->cropRect, (UiRect{-10, -10, 100, 100}));

  // Unit 2 shows pixels. At 300 dpi the area is 2550 x 3300 one-bit pixels, or 1051875 bytes;
  // adding 512 and dividing by 1024 gives the 1027KB expected in the pane.
  int unit = 2;
  page_->SelectUnit(unit);
  g_previewWnd->SetRulerResolution(300, 300);
  page_->SetCropRect({0, 0, 1700, 2200});
  EXPECT_EQ(page_->ItemText(1026), QStringLiteral("2550"));
  EXPECT_EQ(page_->ItemText(1030), QStringLiteral("3300"));
  EXPECT_EQ(g_mainFrame->PaneText(4019), QStringLiteral("1027KB"));
  EXPECT_EQ(g_mainFrame->PaneText(4016), QStringLiteral("2550 pixels"));
  EXPECT_EQ(page_->ItemText(1105), QStringLiteral("2550 pixels x 3300 pixels"));
}

// The paper is 210 x 297 mm, which is about 1653.5 x 2338.6 units of 1/200 inch. A typed 9 inches
// would be 1800 units, so it is refused: the text goes back to the old one and frameWidth stays at
// 1000.
TEST_F(SheetTest, TypedWidthBeyondTheLimitKeepsTheOldWidth) {
  manager_.doubles[IOP_ICAP_PHYSICALWIDTH] = 210;
  manager_.doubles[IOP_ICAP_PHYSICALHEIGHT] = 297;
  manager_.u32[IOP_CAP_PAPERINDEX] = 14;
  Open();
  int unit = 0;
  page_->SelectUnit(unit);
  page_->SetSavedFrameRect(1653.5, 2338.6);
  page_->SetFrameRect(1000, 1000);
  page_->cropRect = {};
  page_->UpdateAreaFields(3);
  const QString before = page_->ItemText(1026);
  // SetAreaWidth() takes both strings as input and rewrites the width text, so they must be
  // variables rather than literals.
  std::string width = "9", height = page_->ItemText(1030).toStdString();
  page_->SetAreaWidth(width, height);
  EXPECT_EQ(QString::fromStdString(width), before);
  EXPECT_EQ(page_->frameWidth, 1000);
  // A width inside the limit is stored, unlocked.
  if (page_->lockFlag) page_->OnLock();
  width = "2.00";
  // 2.00 inches times 200 gives the new frame width of 400 units.
  page_->SetAreaWidth(width, height);
  EXPECT_EQ(page_->frameWidth, 400);
  EXPECT_EQ(QString::fromStdString(width), QStringLiteral("2.00"));
  // Locked to a wide frame, a height below the minimum is refused with a message.
  page_->OnLock();
  ASSERT_EQ(page_->lockFlag, 1);
  const double keep = g_aspectRatio;
  // A ratio of 10 turns 3.00 inches, 600 units, into a height of 60, below the minimum of 64. The
  // width therefore stays at 400. The old ratio is put back right after the call because the
  // variable is shared by the whole process.
  g_aspectRatio = 10;
  width = "3.00";
  page_->SetAreaWidth(width, height);
  g_aspectRatio = keep;
  EXPECT_EQ(page_->frameWidth, 400);
  EXPECT_EQ(page_->messagePending, 1);
  // The refusal sets messagePending at once, but the box appears only when events run. One box in
  // total also shows that the refused 9 inches raised none.
  Pump();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Invalid numeric value. Please enter valid number.");
}

TEST_F(SheetTest, ApplyScanAreaWritesFramesInMillimetres) {
  Open();
  manager_.frames[IOP_CAP_DEVICEFRAME] = {0, 0, 215.9, 279.4};
  // An area of four zeros means no crop, so the whole device frame is written to the manager.
  page_->SetAreaDoubles(0, 0, 0, 0);
  page_->ApplyScanArea();
  EXPECT_EQ(manager_.frames[IOP_ICAP_FRAMES].right, 215.9);
  // The arguments are top, left, right, bottom. Left 200 becomes 200 * 25.4 / 200 = 25.4 mm and
  // top 100 becomes 12.7 mm. The right edge of 5000 is cut to the device's 1700 units, which is
  // 215.9 mm.
  page_->SetAreaDoubles(100, 200, 5000, 600);  // right beyond the device
  page_->ApplyScanArea();
  const S_IopRect<double> f = manager_.frames[IOP_ICAP_FRAMES];
  EXPECT_NEAR(f.left, 25.4, 1e-9);
  EXPECT_NEAR(f.top, 12.7, 1e-9);
  EXPECT_NEAR(f.right, 1700 * 25.4 / 200, 1e-9);
  EXPECT_NEAR(f.bottom, 76.2, 1e-9);
  EXPECT_EQ(manager_.frames[IOP_CAP_DEVICEFRAME].right, f.right);
  EXPECT_EQ(manager_.U32(IOP_CAP_CROPSETTING), 0u);
}

// --- image type, resolution, tone --------------------------------------------------

TEST_F(SheetTest, ModeListAndThresholdSlider) {
  Open();
  EXPECT_EQ(Texts(1003), (QStringList{"Text (Error Diffusion)", "Black and White", "B/W (Error Diffusion)"}));
  auto* slider = static_cast<QSlider*>(page_->Item(1023));
  // Starts from mode 0 so that choosing position 1 is a real change, because only a change clears
  // the preview.
  manager_.u32[IOP_CAP_IMAGEMODE] = 0;
  // Marks the end of the call log, so that the search below ignores what opening the window
  // logged.
  const size_t before = manager_.Calls().size();
  page_->ChooseComboPosition(1003, 1);
  EXPECT_EQ(manager_.U32(IOP_CAP_IMAGEMODE), 1u);
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 255);
  EXPECT_EQ(slider->tickInterval(), 15);
  EXPECT_EQ(slider->pageStep(), 15);
  EXPECT_EQ(page_->ItemText(1080), QStringLiteral("T&hreshold :"));
  EXPECT_EQ(StoredOption("ImageType"), 1u);
  int cleared = 0;
  auto calls = manager_.Calls();
  for (size_t i = before; i < calls.size(); ++i) cleared += calls[i] == "ResetPreviewFrame";
  EXPECT_GT(cleared, 0);
  // The same entry again does not clear.
  const size_t again = manager_.Calls().size();
  page_->ChooseComboPosition(1003, 1);
  calls = manager_.Calls();
  for (size_t i = again; i < calls.size(); ++i) EXPECT_NE(calls[i], "ResetPreviewFrame");
  // Threshold and brightness are kept apart.
  slider->setValue(77);
  page_->OnSlider();
  EXPECT_EQ(manager_.U32(IOP_ICAP_THRESHOLD), 77u);
  // Position 0 turns the same slider into a brightness control. Going back to position 1 must
  // bring back 77 and not the brightness value.
  page_->ChooseComboPosition(1003, 0);
  EXPECT_EQ(page_->ItemText(1080), QStringLiteral("&Brightness : "));
  page_->ChooseComboPosition(1003, 1);
  EXPECT_EQ(slider->value(), 77);
  EXPECT_EQ(StoredOption("Threshold"), 77u);
}

TEST_F(SheetTest, ToneAutoDisablesTheSliderAndResetsExposure) {
  Open();
  EXPECT_TRUE(page_->IsChecked(1198));  // default on
  EXPECT_FALSE(page_->IsEnabledItem(1023));
  EXPECT_FALSE(page_->IsEnabledItem(1080));
  // Moves the exposure away from its default, so that finding 7 after the click proves the reset.
  // The click switches Tone Auto off, which enables the slider and its label.
  manager_.u32[IOP_CAP_AUTOEXPOSURE] = 2;
  page_->Click(1198);
  EXPECT_TRUE(page_->IsEnabledItem(1023));
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOEXPOSURE), 7u);
  EXPECT_EQ(StoredOption("AEadjustment"), 7u);
  EXPECT_EQ(StoredOption("ToneAuto"), 0u);
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOTONE), 0u);
  // Sharpness and exposure come from the defaults at the first opening.
  EXPECT_EQ(StoredOption("Sharpness"), 4u);
}

TEST_F(SheetTest, ResolutionListOffersOnlyThreeEntries) {
  // The device also reports 600 dpi, yet the list ends at 400, and the last entry is the one
  // selected at the start.
  manager_.enums[IOP_ICAP_XRESOLUTION] = {200, 300, 400, 600};
  Open();
  EXPECT_EQ(Texts(1012), (QStringList{"200 dpi", "300 dpi", "400 dpi"}));
  EXPECT_EQ(page_->ComboPosition(1012), 2);
  EXPECT_EQ(page_->GetXResolution(), 400);
  EXPECT_EQ(manager_.U32(IOP_ICAP_XRESOLUTION), 400u);
  page_->ChooseComboPosition(1012, 0);
  EXPECT_EQ(manager_.U32(IOP_ICAP_YRESOLUTION), 200u);
  // The option holds the position in the list, not the dpi: 200 dpi is stored as 0.
  EXPECT_EQ(StoredOption("Resolution"), 0u);
  page_->SetResolutionAndScaling();
  EXPECT_EQ(manager_.U32(IOP_ICAP_XSCALING), 100u);
  // A range event rebuilds without duplicates.
  manager_.u32[IOP_ICAP_XRESOLUTION] = 300;
  page_->OnResolutionsChanged();
  EXPECT_EQ(page_->Combo(1012)->count(), 3);
}

// The image size in the status bar is the one of the resolution just chosen,
// whatever was chosen before.
TEST_F(SheetTest, TheImageSizePaneFollowsEachResolutionChosen) {
  Open();
  ASSERT_EQ(page_->ComboPosition(1012), 2);
  // The whole paper, no crop area (its size in 1/200 inch): bytes of 1-bit pixels.
  const double width = page_->frameWidth, height = page_->frameHeight;
  ASSERT_GT(width * height, 0);
  // Repeats the pane's calculation independently. For 1700 x 2200 units at 400 dpi that is 3400 *
  // 4400 bits, or 1870000 bytes, and the rounding to the nearest kilobyte gives 1826KB.
  auto kilobytes = [&](int dpi) {
    const double bytes = std::trunc((width * dpi / 200 * height * dpi / 200 + 4) / 8);
    return std::to_string((unsigned(bytes) + 512u) >> 10) + "KB";
  };
  ASSERT_EQ(g_mainFrame->PaneText(4019).toStdString(), kilobytes(400));
  struct Step {
    int position, dpi;
  };
  // Goes up through the list and then back to 200 dpi, so a pane that lags one choice behind or
  // only ever grows would fail.
  for (const Step& step : {Step{0, 200}, Step{1, 300}, Step{2, 400}, Step{0, 200}}) {
    page_->ChooseComboPosition(1012, step.position);
    EXPECT_EQ(g_mainFrame->PaneText(4019).toStdString(), kilobytes(step.dpi)) << step.dpi << " dpi";
  }
}

// --- paper ----------------------------------------------------------------------------

TEST_F(SheetTest, PaperListAndCustomizeCancelled) {
  qftest::ScopedEnv us("LC_ALL", "en_US.UTF-8");
  Open();
  // "None" is left out, "Trimming" needs a device revision, the last id is the custom one.
  EXPECT_EQ(Texts(1151), (QStringList{"A4", "Letter", "Legal", "Trimming", "Customize..."}));
  EXPECT_EQ(page_->ComboPosition(1151), 1);  // no LangID: Letter, the second entry
  int runs = 0;
  // This hook replaces the real dialog, so no window waits for input; its return value plays the
  // button pressed.
  page_->runCustomPaperDialog = [&] {
    ++runs;
    return IDCANCEL;
  };
  const size_t before = manager_.Calls().size();
  page_->ChooseComboPosition(1151, 4);
  EXPECT_EQ(runs, 1);
  // Cancelling returns the selection to Letter, whose paper id is 3. The log must still show that
  // the device was told about the attempt in between.
  EXPECT_EQ(page_->ComboPosition(1151), 1);
  EXPECT_EQ(manager_.U32(IOP_CAP_PAPERINDEX), 3u);
  bool sawCustomize = false;
  const auto calls = manager_.Calls();
  for (size_t i = before; i < calls.size(); ++i) sawCustomize |= calls[i] == "Set 32888";
  EXPECT_TRUE(sawCustomize);
}

TEST_F(SheetTest, UserPaperSizesComeBeforeCustomize) {
  qftest::ScopedEnv us("LC_ALL", "en_US.UTF-8");  // Letter first
  qftest::TempFolder folder;
  // Custom2 is missing on purpose: the numbering may have gaps and Card is still found. The number
  // in [Paper3] is a paper id, and 3 is Letter.
  folder.write("paper.ini",
               "[Custom1]\nPaperName=Photo\nPaperWidth=4.00\nPaperHeight=6.00\n"
               "[Custom3]\nPaperName=Card\n[Paper3]\nPaperEdge=1\n");
  // The page finds paper.ini through this directory, so it must be stored before the window opens.
  WriteMachineValue("Lumivue QF", "InstallDirectory", folder.path().c_str());
  Open();
  EXPECT_EQ(Texts(1151), (QStringList{"A4", "Letter", "Legal", "Trimming", "Photo", "Card", "Customize..."}));
  EXPECT_EQ(page_->GetPaperEdge(), 1);  // Letter lies on its long edge here
  page_->runCustomPaperDialog = [] { return IDOK; };
  // Position 6 is Customize. After OK the selection lands on Photo, the first user size, at
  // position 4, and that position is what the Paper option stores. The manager gets id 16, the
  // last one in its list.
  page_->ChooseComboPosition(1151, 6);
  EXPECT_EQ(page_->PaperText(), "Photo");
  EXPECT_EQ(manager_.U32(IOP_CAP_PAPERINDEX), 16u);
  EXPECT_EQ(StoredOption("Paper"), 4u);
  EXPECT_EQ(page_->GetPaperEdge(), 0);
  // The user's size gives the paper's millimetres.
  double w = 0, h = 0;
  // Photo is 4.00 x 6.00 inches in the file, and times 25.4 that makes 101.6 x 152.4 mm.
  GetPaperSizeMM(&w, &h);
  EXPECT_NEAR(w, 101.6, 1e-9);
  EXPECT_NEAR(h, 152.4, 1e-9);
}

TEST_F(SheetTest, TrimmingNeedsRevisionAndDisablesTheScanningArea) {
  // Revision 1.10 hides the Trimming entry and 1.18 shows it. With no revision stored the entry is
  // listed too, as the paper list test expects.
  const std::string sub = std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF Devices\\OrvaneLumivueQF";
  HKEY key = CRegValueList::OpenUserKey(sub.c_str());
  ASSERT_NE(key, nullptr);
  RegSetValueExA(key, "ProductRev", 0, REG_SZ, reinterpret_cast<const BYTE*>("1.10"), 5);
  RegCloseKey(key);
  Open();
  EXPECT_FALSE(Texts(1151).contains("Trimming"));
  key = CRegValueList::OpenUserKey(sub.c_str());
  RegSetValueExA(key, "ProductRev", 0, REG_SZ, reinterpret_cast<const BYTE*>("1.18"), 5);
  RegCloseKey(key);
  // Refilling the list reads the revision again, so the window needn't be reopened. The position
  // is then looked up by text, and -1 would mean that the entry is absent.
  page_->FillPaperCombo();
  const int trimming = Texts(1151).indexOf("Trimming");
  ASSERT_GE(trimming, 0);
  // Choosing Trimming has three effects: the scanning area control is disabled, the manager's
  // trimming is switched on and the pointer mode no longer allows cropping.
  page_->ChooseComboPosition(1151, trimming);
  EXPECT_FALSE(page_->IsEnabledItem(4040));
  EXPECT_EQ(manager_.U32(IOP_CAP_TRIMMING), 1u);
  EXPECT_EQ(Dispatch().pointerMode, kModeNoCrop);
}

TEST_F(SheetTest, LanguageChoosesUnitsAndPaperTogether) {
  WriteMachineValue("Lumivue QF", "LangID", "");
  // Writes the language number to the machine-wide option key. 1 leads to centimetres with A4, 0
  // to inches with Letter.
  auto setLanguage = [](DWORD language) {
    const std::string path = OptionKeyPath();
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    RegSetValueExA(key, "LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), 4);
    RegCloseKey(key);
  };
  // Must be stored before Open(), because the units and the paper are chosen while the page is
  // being set up.
  setLanguage(1);
  qftest::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  Open();
  EXPECT_EQ(page_->Unit(), 1);
  EXPECT_EQ(page_->ComboPosition(1151), 0);
  // Whatever the user's locale, even one without a region: A4 with
  // centimetres, or Letter with inches, never one without the other.
  for (DWORD language : {1u, 0u}) {
    setLanguage(language);
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "C", "POSIX", "ja_JP.UTF-8"}) {
      qftest::ScopedEnv region("LC_ALL", locale);
      EXPECT_EQ(CPageMain::DefaultUnits(), language ? 1 : 0) << locale;
      EXPECT_EQ(CPageMain::DefaultPaperIndex(), language ? 0 : 1) << locale;
    }
  }
}

// --- scan range, rotation, pages, feeder ---------------------------------------------------

TEST_F(SheetTest, PlainModelOffersOnlyTheCurrentPage) {
  // The manager starts with a pages mode that this model does not offer, and opening the page has
  // to set it back to 0. No product id is stored either, which gives the QF90 caption.
  manager_.u32[IOP_CAP_PAGESMODE] = 4;
  Open();
  EXPECT_EQ(Texts(1170), (QStringList{"Current Page"}));
  EXPECT_EQ(manager_.U32(IOP_CAP_PAGESMODE), 0u);
  EXPECT_EQ(page_->Caption(), QStringLiteral("QF90"));
  EXPECT_TRUE(page_->IsShownItem(1192));
}

TEST_F(SheetTest, RotationEntriesSetOrientation) {
  Open();
  struct Case {
    int position;
    uint32_t orientation;
  };
  // List positions and orientation values are numbered differently: positions 1, 2 and 3 write 3,
  // 1 and 2. Position 0 comes last to show that it clears an earlier turn.
  for (const Case& c : {Case{1, 3}, Case{2, 1}, Case{3, 2}, Case{0, 0}}) {
    page_->ChooseComboPosition(1162, c.position);
    EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), c.orientation) << c.position;
    EXPECT_EQ(manager_.U32(IOP_CAP_AUTOORIENTATION), 0u);
  }
  // Puts an old orientation in the manager to show that the automatic entry at position 4 resets
  // it to 0 as well as switching auto orientation on.
  manager_.u32[IOP_ICAP_ORIENTATION] = 3;
  page_->ChooseComboPosition(1162, 4);
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOORIENTATION), 1u);
  EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), 0u);
  EXPECT_FALSE(page_->IsEnabledItem(1158));
  EXPECT_FALSE(page_->IsEnabledItem(1169));
  EXPECT_EQ(StoredOption("AdjOrient"), 4u);
}

TEST_F(SheetTest, PagesFallBackAndTwoSidedNeedsTwo) {
  Open();
  // Sets the upper limit for the page field. 0 lies below the range and 40000 above it, and both
  // fall back to the manager's count of 5.
  page_->maxPages = 30000;
  manager_.u32[IOP_CAP_PAGECOUNT] = 5;
  manager_.u32[IOP_CAP_PAGESMODE] = 4;
  page_->SetItemText(1157, QStringLiteral("0"));
  page_->ApplyPages();
  EXPECT_EQ(page_->ItemText(1157), QStringLiteral("5"));
  EXPECT_EQ(manager_.U32(IOP_CAP_XFERCOUNT), 5u);
  EXPECT_EQ(StoredOption("NoOfPages"), 5u);
  page_->SetItemText(1157, QStringLiteral("40000"));
  page_->ApplyPages();
  EXPECT_EQ(page_->ItemText(1157), QStringLiteral("5"));
  // With both sides being scanned, one page is too few: a typed 1 becomes 2 and the spin range
  // starts at 2. The step of 3 from there gives 5.
  manager_.u32[IOP_CAP_DUPLEXENABLED] = 1;
  page_->SetItemText(1157, QStringLiteral("1"));
  page_->OnPagesToScan();
  EXPECT_EQ(page_->ItemText(1157), QStringLiteral("2"));
  int lower = 0, upper = 0;
  page_->GetSpinRange(&lower, &upper);
  EXPECT_EQ(lower, 2);
  EXPECT_EQ(upper, 30000);
  page_->OnPagesDelta(3);
  EXPECT_EQ(manager_.U32(IOP_CAP_PAGECOUNT), 5u);
}

TEST_F(SheetTest, ManualFeederScansEveryPage) {
  Open();
  page_->ChooseComboPosition(1152, 1);
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOFEED), 0u);
  // A manual feeder gets no real page count: both counts are set to all bits, and the rotation and
  // page range lists are disabled.
  EXPECT_EQ(manager_.U32(IOP_CAP_XFERCOUNT), 0xFFFFFFFFu);
  EXPECT_EQ(manager_.U32(IOP_CAP_PAGECOUNT), 0xFFFFFFFFu);
  EXPECT_FALSE(page_->IsEnabledItem(1162));
  EXPECT_FALSE(page_->IsEnabledItem(1170));
  EXPECT_EQ(StoredOption("Feeder"), 1u);
}

TEST_F(SheetTest, FirstModelHidesTheScreenImage) {
  // The model name is found inside a longer product text, so "QF70" needn't stand alone.
  WriteMachineValue("Lumivue QF Devices", "ProductId", "LUMI QF70 SCANNER");
  // A rotation left over in the manager must be set back to 0, since this model hides the controls
  // that could change it.
  manager_.u32[IOP_CAP_IMAGEROTATION] = 1;
  Open();
  EXPECT_EQ(page_->Caption(), QStringLiteral("QF70"));
  for (int id : {1192, 1193, 1194, 1195, 1196}) EXPECT_FALSE(page_->IsShownItem(id)) << id;
  EXPECT_EQ(manager_.U32(IOP_CAP_IMAGEROTATION), 0u);
  EXPECT_EQ(StoredOption("RotationAngle"), 0u);
  // Alt+O and Alt+L are eaten on this model; Alt+T focuses Tone Auto.
  MSG msg{};
  // 0x0106 is WM_SYSCHAR, and bit 29 of lParam says that Alt is held. A result of 1 means the key
  // was swallowed, 0 that it goes on to normal handling.
  msg.message = 0x0106;
  msg.lParam = LPARAM(1) << 29;
  msg.wParam = 'o';
  EXPECT_EQ(page_->PreTranslateMessage(&msg), 1);
  msg.wParam = 'b';  // slider disabled while Tone Auto is on
  EXPECT_EQ(page_->PreTranslateMessage(&msg), 1);
  msg.wParam = 't';
  EXPECT_EQ(page_->PreTranslateMessage(&msg), 0);
}

TEST_F(SheetTest, LandscapeIsStoredAndRestored) {
  Open();
  // The two orientation buttons exclude each other, so choosing this one unchecks 1192.
  // InitScreenImage() then sets the buttons again, as it would at the next opening.
  page_->Click(1193);
  EXPECT_EQ(manager_.U32(IOP_CAP_IMAGEROTATION), 1u);
  EXPECT_FALSE(page_->IsChecked(1192));
  EXPECT_EQ(StoredOption("RotationAngle"), 1u);
  page_->InitScreenImage();
  EXPECT_TRUE(page_->IsChecked(1193));
}

// --- stored settings ---------------------------------------------------------------------

TEST_F(SheetTest, RestoreDefaultsStoresTheDefaults) {
  Open();
  // From here each setting is moved away from its default, so the checks after the click on 4041,
  // the restore button, can't pass by leaving things alone.
  page_->ChooseComboPosition(1003, 2);
  page_->ChooseComboPosition(1012, 0);
  page_->Click(1198);
  page_->Click(1193);
  page_->SetItemText(1157, QStringLiteral("9"));
  page_->ApplyPages();
  page_->Click(4041);
  EXPECT_EQ(StoredOption("NoOfPages"), 1u);
  EXPECT_EQ(StoredOption("Resolution"), 2u);
  EXPECT_EQ(StoredOption("ImageType"), 0u);
  EXPECT_EQ(StoredOption("ToneAuto"), 1u);
  EXPECT_EQ(StoredOption("RotationAngle"), 0u);
  EXPECT_EQ(StoredOption("Brightness"), 500u);
  EXPECT_EQ(StoredOption("Threshold"), 128u);
  EXPECT_EQ(page_->maxPages, 1);
  EXPECT_TRUE(qobject_cast<QPushButton*>(page_->Item(4041))->isDefault());
}

TEST_F(SheetTest, PreferenceValuesRoundTrip) {
  Open();
  unsigned long value = 0;
  // 7 is the fallback for a value that does not exist yet. The same fallback on the second read
  // shows that the 1 really came from the store.
  page_->ReadPreferenceDword("TextEnhance", &value, 7);
  EXPECT_EQ(value, 7u);
  page_->WritePreferenceDword("TextEnhance", 1);
  page_->ReadPreferenceDword("TextEnhance", &value, 7);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(boxes_.empty());
  // The preference key overrides the device's per-user value.
  const std::string device = std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF Devices\\";
  HKEY key = CPageMain::OpenUserKey(device.c_str());
  ASSERT_NE(key, nullptr);
  const DWORD five = 5;
  RegSetValueExA(key, "Depth", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4);
  RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("device"), 7);
  RegCloseKey(key);
  // Layered reads ask the preference key first and then the device's key. Depth is 5 while only
  // the device has it, and 6 once the preference exists; the strings below follow the same order.
  page_->ReadLayeredDword("Depth", &value, 0);
  EXPECT_EQ(value, 5u);
  page_->WritePreferenceDword("Depth", 6);
  page_->ReadLayeredDword("Depth", &value, 0);
  EXPECT_EQ(value, 6u);
  std::string text;
  page_->ReadLayeredString("Name", &text, "none");
  EXPECT_EQ(text, "device");
  page_->WritePreferenceString("Name", "mine");
  page_->ReadLayeredString("Name", &text, "none");
  EXPECT_EQ(text, "mine");
  page_->ReadPreferenceString("Missing", &text, "none");
  EXPECT_EQ(text, "none");
}

// --- page and sheet -----------------------------------------------------------------------

TEST_F(SheetTest, InitialisedPageState) {
  Open();
  EXPECT_EQ(page_->lockFlag, 0);
  // The button records the id of its picture in a property, so the test can check which picture it
  // shows without comparing pixels.
  EXPECT_EQ(page_->Item(1024)->property("bitmapId").toInt(), 135);
  EXPECT_EQ(page_->Item(1024)->width(), 23);
  for (int id : {1154, 1153, 1026, 1030, 1028, 1032, 1020, 1169, 1024, 1164, 1152, 4040})
    EXPECT_FALSE(page_->IsShownItem(id)) << id;
  for (int id : {1003, 1012, 1151, 1170, 1157, 1162, 1191, 1198, 1182, 1023, 4041})
    EXPECT_TRUE(page_->IsShownItem(id)) << id;
  EXPECT_EQ(page_->savedWidth, page_->frameWidth);
  // 8.26 inches times 200 is 1652 units, less than the device's 1700.
  EXPECT_NEAR(page_->frameWidth, 8.26 * 200, 0.5);  // the paper's width, narrower than the device
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());
}

TEST_F(SheetTest, DeferredMessageKeepsThePageOnce) {
  Open();
  // The text here comes from the id, with a null pointer for the string; another test passes 0 and
  // its own text instead. The last argument is the id of the field concerned.
  page_->PostAreaMessage(1089, nullptr, 1026);
  EXPECT_EQ(g_mainFrame->Busy(), 1);
  // The first attempt to leave is refused with 0 and the second allowed, even though the box has
  // not been shown yet. A pending message therefore can't trap the user on the page.
  EXPECT_EQ(page_->OnKillActive(), 0);
  EXPECT_EQ(page_->OnKillActive(), 1);
  Pump();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Invalid numeric value. Please enter valid number.");
  EXPECT_EQ(g_mainFrame->Busy(), 0);
}

TEST_F(SheetTest, LeavingTheMainPageWithAMessagePendingStaysOnce) {
  Open();
  page_->PostAreaMessage(0, "typed value refused", 1026);
  // The same rule as seen through the tabs: the sheet puts the first change back to page 0 and
  // accepts the second. The message is still shown exactly once.
  g_sheet->TabControl()->setCurrentIndex(1);
  EXPECT_EQ(g_sheet->ActivePageIndex(), 0);
  g_sheet->TabControl()->setCurrentIndex(1);
  EXPECT_EQ(g_sheet->ActivePageIndex(), 1);
  Pump();
  EXPECT_EQ(boxes_, (std::vector<std::string>{"typed value refused"}));
}

TEST_F(SheetTest, FullWindowHidesOkAndCancel) {
  Open();
  EXPECT_TRUE(g_sheet->OkButton()->isHidden());
  EXPECT_TRUE(g_sheet->CancelButton()->isHidden());
  EXPECT_EQ(g_sheet->ActivePageIndex(), 0);
  EXPECT_EQ(g_sheet->TabControl()->tabText(0), QStringLiteral("QF90"));
  EXPECT_GE(g_sheet->PageCount(), 2);
  QRect free(0, 0, 700, 500);
  QSize total(0, 0);
  // Takes the sheet's strip off the right side of the free rectangle, in place, and reports its
  // width in total. QRect::right() is inclusive, so a 700 wide rectangle starts at 699.
  g_sheet->OnSizeParent(&free, &total);
  EXPECT_EQ(total.width(), g_sheet->stripWidth);
  EXPECT_EQ(free.right(), 699 - g_sheet->stripWidth);
}

TEST_F(SheetTest, AdjustmentPageCanJoinAndLeaveTheSheet) {
  Open();
  const int pages = g_sheet->PageCount();
  // Makes Preferences the active page first. The adjustment page is then inserted at the same
  // index and becomes the active one, and removing it moves Preferences back to index 1.
  g_sheet->SetActivePage(1);
  g_sheet->InsertAdjustmentPage();
  EXPECT_EQ(g_sheet->PageCount(), pages + 1);
  EXPECT_EQ(g_sheet->Page(1), static_cast<QWidget*>(g_sheet->Tone()));
  EXPECT_EQ(g_sheet->ActivePageIndex(), 1);
  g_sheet->RemoveAdjustmentPage();
  EXPECT_EQ(g_sheet->PageCount(), pages);
  EXPECT_EQ(g_sheet->twoFixedPages, 0);
  EXPECT_EQ(g_sheet->Page(1), static_cast<QWidget*>(g_sheet->Preferences()));
  g_sheet->InsertAdjustmentPage();  // closing with the page in the sheet deletes it once
}

TEST_F(SheetTest, SettingsOnlyOkAppliesResolutionFirst) {
  Open(UI_ENTRY_ENABLEUIONLY);
  EXPECT_FALSE(g_sheet->OkButton()->isHidden());
  EXPECT_FALSE(g_sheet->CancelButton()->isHidden());
  EXPECT_EQ(g_sheet->CancelButton()->x() - g_sheet->OkButton()->x(), 82);
  EXPECT_LT(g_sheet->TabControl()->geometry().bottom(), g_sheet->OkButton()->y());
  // Clears the scaling so that the 100 written when OK applies the page can be told from an
  // earlier value. Command 102 is Cancel and 101 is OK.
  manager_.u32[IOP_ICAP_XSCALING] = 0;
  g_sheet->OnCommand(102);
  EXPECT_EQ(manager_.U32(IOP_ICAP_XSCALING), 0u);  // Cancel leaves the page alone
  EXPECT_TRUE(manager_.Called("CloseUIRequest"));
  g_sheet->OnCommand(101);
  EXPECT_EQ(manager_.U32(IOP_ICAP_XSCALING), 100u);
}

TEST_F(SheetTest, AcceleratorsAndCtrlTab) {
  Open();
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = 0x1B;  // Esc: cancel the cropping area
  // Esc needs an area to cancel, so one is set first. A result of 1 means the sheet consumed the
  // key; the plain Q further down is in no table and returns 0.
  g_previewWnd->SetCropArea(10, 10, 300, 300);
  EXPECT_EQ(g_sheet->PreTranslateMessage(&msg), 1);
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());
  msg.message = 0x0104;  // Alt+S: Scan
  msg.wParam = 'S';
  msg.lParam = LPARAM(1) << 29;
  EXPECT_EQ(g_sheet->PreTranslateMessage(&msg), 1);
  EXPECT_TRUE(manager_.Called("FinalScan"));
  msg.message = WM_KEYDOWN;
  msg.wParam = 'Q';
  msg.lParam = 0;
  EXPECT_EQ(g_sheet->PreTranslateMessage(&msg), 0);
  // The host's keys for a control of the sheet go through the same table.
  msg.hwnd = qfui::Hwnd(page_->Item(1003));
  msg.message = 0x0104;
  msg.wParam = 'S';
  msg.lParam = LPARAM(1) << 29;
  // A scan was already started above, so asking whether FinalScan was called would prove nothing
  // here; the count has to rise by one.
  const int scans = manager_.finalScanCalls();
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, &msg), 1);
  EXPECT_EQ(manager_.finalScanCalls(), scans + 1);
}

}  // namespace
