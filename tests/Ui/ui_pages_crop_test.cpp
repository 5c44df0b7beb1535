// The cropping-area dialog on the Main page of a running sheet.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <string>
#include <vector>

#include <QAbstractButton>

#include "cropareadlg.h"
#include "newpref.h"
#include "uisheet.h"
#include "iop_capabilities.h"
#include "pagemain.h"
#include "previewwnd.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/win32.h"

// Drives the cropping dialog, and at the end the Preferences page, against a real open sheet. A
// test types into a field by its control number, calls the handler that a loss of focus would
// trigger, and then compares the dialog with the Main page behind it. The area lives in the Main
// page, so values pass from field to page and back as formatted text. OnInitDialog starts a
// session, and OnOK or OnCancel decides whether the page keeps the changes.
extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

// Answers a message box with OK at once, so that no test waits for a user.
int AnswerBox(HWND, const char*, const char*, UINT, void*) { return IDOK; }

class CropAreaTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    manager_.doubles[IOP_ICAP_PHYSICALWIDTH] = 210;
    manager_.doubles[IOP_ICAP_PHYSICALHEIGHT] = 297;
    manager_.u32[IOP_CAP_PAPERINDEX] = 14;
    // Installed before the window opens, so that a box shown during opening is answered too. The
    // handler and context found here are kept for TearDown.
    previous_ = QfSetMessageBoxHandler(AnswerBox, nullptr, &previousContext_);
    ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
    ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
    // Nothing is saved this time, so previous_ and previousContext_ still hold what was installed
    // before the test.
    QfSetMessageBoxHandler(AnswerBox, nullptr);
    page_ = MainPage();
    ASSERT_NE(page_, nullptr);
    int unit = 0;
    page_->SelectUnit(unit);
    // The limit size in pixels. At 200 pixels per inch it is 8.27 x 11.69 in, and the 1000 x 1000
    // frame set next is 5.00 x 5.00 in.
    page_->SetSavedFrameRect(1653.5, 2338.6);
    page_->SetFrameRect(1000, 1000);
    page_->UpdateAreaFields(3);
    dialog_ = page_->CropAreaDialog();
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when there may be no window to close. The
    // old message box handler goes back only after closing, so boxes shown while closing are still
    // answered.
    if (g_mainFrame) UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
    QfSetMessageBoxHandler(previous_, previousContext_);
  }

  // The field loses the focus.
  void Leave(int id) {
    // Setting a field's text from code moves no focus, so the handler is called by hand. An id
    // other than these four does nothing.
    if (id == 1026) dialog_->OnKillFocusWidth();
    if (id == 1030) dialog_->OnKillFocusHeight();
    if (id == 1028) dialog_->OnKillFocusStartX();
    if (id == 1032) dialog_->OnKillFocusStartY();
  }

  qftest::TempRegistry registry_;
  FakeManager manager_;
  CPageMain* page_ = nullptr;
  CCropAreaDlg* dialog_ = nullptr;
  QfMessageBoxHandler previous_ = nullptr;
  void* previousContext_ = nullptr;
};

TEST_F(CropAreaTest, FieldsShowTheMainPageAreaAndTakeItsCorrections) {
  dialog_->OnInitDialog();
  QLineEdit* width = DlgEdit(dialog_, 1026);
  EXPECT_EQ(width->text(), page_->ItemText(1026));
  EXPECT_EQ(width->maxLength(), 7);
  EXPECT_EQ(qobject_cast<QLabel*>(DlgItem(dialog_, 1189))->text(), "Inch");
  const QString before = width->text();
  width->setText(QStringLiteral("9"));
  dialog_->OnKillFocusWidth();
  EXPECT_EQ(width->text(), before);  // beyond the limit width: the page keeps its width
  EXPECT_EQ(page_->frameWidth, 1000);
}

TEST_F(CropAreaTest, UnitChangeReachesTheMainPageAndCancelPutsItBack) {
  dialog_->OnInitDialog();
  const QString inches = DlgEdit(dialog_, 1026)->text();
  DlgCombo(dialog_, 1020)->setCurrentIndex(1);
  dialog_->OnSelChangeUnit();
  EXPECT_EQ(page_->Unit(), 1);
  // Starts at 9, which is none of the unit numbers used here, so the check fails unless the unit
  // change really stored 1.
  unsigned long stored = 9;
  ReadOption("Units", &stored, 9, 1);
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(qobject_cast<QLabel*>(DlgItem(dialog_, 1187))->text(), "Centimeter");
  EXPECT_EQ(DlgEdit(dialog_, 1026)->text(), page_->ItemText(1026));
  EXPECT_NE(DlgEdit(dialog_, 1026)->text(), inches);
  dialog_->OnCancel();
  EXPECT_EQ(page_->Unit(), 0);
  // No area was set before the dialog: the frame returns to its limit size.
  EXPECT_EQ(page_->frameWidth, page_->savedWidth);
}

TEST_F(CropAreaTest, OkKeepsTheTypedAreaInEveryUnit) {
  struct Case {
    int unit;
    int dpi;
    const char* startX;
    const char* startY;
    const char* width;
    const char* height;
  };
  // Several values fall between whole pixels on purpose. At 300 dpi 0.31 cm is 36.6 pixels; cut to
  // 36 it would come back as 0.30, while 37 still reads 0.31.
  const Case cases[] = {
      {0, 300, "1.00", "0.50", "3.00", "4.00"},  {0, 300, "0.30", "0.31", "2.37", "1.01"},
      {1, 300, "3.00", "1.27", "7.62", "10.00"}, {1, 300, "0.30", "0.31", "5.01", "6.99"},
      {2, 300, "96", "48", "300", "400"},        {2, 300, "31", "17", "251", "199"},
      {2, 240, "79", "155", "310", "617"},
  };
  for (const Case& c : cases) {
    // The pixel fields at the resolution the rulers show.
    page_->xResolution = page_->yResolution = c.dpi;
    g_previewWnd->SetRulerResolution(c.dpi, c.dpi);
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " at " << c.dpi << " dpi: " << c.startX << ", "
                                    << c.startY << ", " << c.width << ", " << c.height);
    // Round 0 types the values. Round 1 opens the dialog and presses OK with nothing typed, which
    // shows that merely confirming an area does not shift it.
    for (int round = 0; round < 2; ++round) {
      dialog_->OnInitDialog();
      DlgCombo(dialog_, 1020)->setCurrentIndex(c.unit);
      dialog_->OnSelChangeUnit();
      const struct {
        int id;
        const char* text;
      } fields[] = {{1028, c.startX}, {1032, c.startY}, {1026, c.width}, {1030, c.height}};
      if (round == 0)
        for (const auto& f : fields) {
          DlgEdit(dialog_, f.id)->setText(QString::fromLatin1(f.text));
          Leave(f.id);
          EXPECT_EQ(DlgEdit(dialog_, f.id)->text().toStdString(), f.text) << "field " << f.id << " as typed";
        }
      dialog_->OnOK();
      // Opened again, the dialog shows what was typed; so do the Main page and the status bar.
      dialog_->OnInitDialog();
      for (const auto& f : fields) {
        EXPECT_EQ(DlgEdit(dialog_, f.id)->text().toStdString(), f.text) << "field " << f.id << ", round " << round;
        EXPECT_EQ(page_->ItemText(f.id).toStdString(), f.text) << "field " << f.id << ", round " << round;
      }
      // The area was accepted by OnOK before this reopening, so cancelling has to return to it and
      // not to the limit size. Round 1 would show any difference.
      dialog_->OnCancel();
    }
  }
}

// Records the texts of the message boxes shown.
int RecordBox(HWND, const char* text, const char*, UINT, void* context) {
  // The context is the vector passed along with the handler. A null text is stored as an empty
  // string, so the vector's size still equals the number of boxes shown.
  static_cast<std::vector<std::string>*>(context)->push_back(text ? text : "");
  return IDOK;
}

TEST_F(CropAreaTest, ValuesOutsideTheScanAreaAreRefusedWithAMessage) {
  std::vector<std::string> shown;
  QfSetMessageBoxHandler(RecordBox, &shown);
  // An area of 5.00 x 5.00 in at 0, 0 inside the limit of 8.27 x 11.69 in.
  dialog_->OnInitDialog();
  for (int id : {1026, 1030}) {
    DlgEdit(dialog_, id)->setText(QStringLiteral("5.00"));
    Leave(id);
  }
  // Accepts the 5.00 x 5.00 area, so that every case below starts from it and OnCancel returns to
  // it.
  dialog_->OnOK();
  ASSERT_TRUE(shown.empty());
  struct Case {
    int id;
    const char* typed;
    const char* name;
  };
  // The two starts are small enough on their own but fail together with the size: 4.00 + 5.00 is
  // 9.00 in, over 8.27, and 9.00 + 5.00 is 14.00 in, over 11.69.
  const Case cases[] = {
      {1026, "9.00", "Width"},    // wider than the scan area
      {1030, "12.00", "Height"},  // taller
      {1026, "0.10", "Width"},    // below the smallest area
      {1028, "4.00", "Start X"},  // pushes the right edge past the limit
      {1032, "9.00", "Start Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog_->OnInitDialog();
    QLineEdit* field = DlgEdit(dialog_, c.id);
    const QString before = field->text();
    double top = 0, left = 0, right = 0, bottom = 0;
    page_->GetAreaCorners(&top, &left, &right, &bottom);
    shown.clear();
    field->setText(QString::fromLatin1(c.typed));
    Leave(c.id);
    EXPECT_EQ(field->text(), before) << "the field shows the value kept";
    double top2 = 0, left2 = 0, right2 = 0, bottom2 = 0;
    page_->GetAreaCorners(&top2, &left2, &right2, &bottom2);
    // The corners are compared as exact doubles, so a refusal must leave the area itself
    // untouched. Rebuilding it from the two-decimal text could change it slightly.
    EXPECT_EQ(std::vector<double>({top2, left2, right2, bottom2}), std::vector<double>({top, left, right, bottom}));
    ASSERT_EQ(shown.size(), 1u);
    // For the first case this reads "Width 9.00 in does not fit in the scan area. Width stays 5.00
    // in."
    EXPECT_EQ(shown[0], std::string(c.name) + " " + c.typed + " in does not fit in the scan area. " + c.name +
                            " stays " + before.toStdString() + " in.");
    dialog_->OnCancel();
  }
  // A value that fits goes through without a word.
  dialog_->OnInitDialog();
  shown.clear();
  // The right edge moves to 1.50 + 5.00 = 6.50 in, inside the limit of 8.27.
  DlgEdit(dialog_, 1028)->setText(QStringLiteral("1.50"));
  Leave(1028);
  EXPECT_EQ(DlgEdit(dialog_, 1028)->text(), QStringLiteral("1.50"));
  EXPECT_TRUE(shown.empty());
  dialog_->OnCancel();
}

}  // namespace

namespace {

// The Preferences page on the running sheet: its unit and Reverse Images
// go through the Main page and the form view.
TEST_F(CropAreaTest, PreferencesPageDrivesTheMainPage) {
  CNewPref* pref = g_sheet->Preferences();
  ASSERT_NE(pref, nullptr);
  ASSERT_TRUE(pref->HasWindow());
  QComboBox* unit = DlgCombo(pref, 1181);
  EXPECT_EQ(unit->currentIndex(), page_->Unit());
  unit->setCurrentIndex(2);
  // Changing the combo's index from code is followed by an explicit call of the handler that
  // passes the unit on to the Main page.
  pref->OnSelChangeUnit();
  EXPECT_EQ(page_->Unit(), 2);
  unsigned long stored = 9;
  ReadOption("Units", &stored, 9, 1);
  EXPECT_EQ(stored, 2u);
  // The Main page's own unit change shows in the Preferences page.
  int inch = 0;
  // No method of the Preferences page is called here, so its combo can only show inches if the
  // Main page's unit change reaches it.
  page_->SelectUnit(inch);
  EXPECT_EQ(unit->currentIndex(), 0);

  // Two clicks cover both directions: the capability goes to 1 and back to 0, and check box 1154
  // on the Main page follows each time.
  DlgButton(pref, 1133)->click();
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);
  EXPECT_TRUE(page_->IsChecked(1154));
  DlgButton(pref, 1133)->click();
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 0u);
  EXPECT_FALSE(page_->IsChecked(1154));
}

}  // namespace
