// The custom paper-size dialog and its sections of paper.ini.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "custompaperdlg.h"
#include "iop_capabilities.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// Runs the custom paper dialog against a paper.ini in a temporary folder, chosen through
// QF_WINDOWS_DIR. Sizes added or deleted change the dialog's list of ten slots first, and OnOK
// writes the changed slots to the sections Custom1 onwards. The tests therefore look at the list
// before OK and at the file after it, sometimes through a second dialog that loads what the first
// one wrote. windows_ is declared ahead of windowsDir_ because the variable needs the folder's
// path.
class CustomPaperTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    // At 300 dpi a length in pixels divided by 300 is its length in inches, which the pixel cases
    // below depend on.
    manager_.u32[IOP_ICAP_XRESOLUTION] = 300;
    manager_.u32[IOP_ICAP_YRESOLUTION] = 300;
    ASSERT_NE(Dispatch().SetIopManager(&manager_), 0);
  }
  void TearDown() override { Dispatch().ForgetIopManager(&manager_); }

  std::string Ini(const std::string& section, const char* key) {
    char buffer[256] = {};
    // The default "-" marks a missing section or key, which an empty string could not tell from an
    // empty value.
    GetPrivateProfileStringA(section.c_str(), key, "-", buffer, sizeof(buffer), CCustomPaperDlg::PaperIniPath().c_str());
    return buffer;
  }

  // Types a size in the current unit and presses Add.
  void Add(CCustomPaperDlg& dialog, const char* name, const char* width, const char* height) {
    // Fills the fields and calls the handler directly, so a size is offered even while the Add
    // button is disabled.
    DlgCombo(&dialog, 1141)->setEditText(QString::fromLatin1(name));
    DlgEdit(&dialog, 1125)->setText(QString::fromLatin1(width));
    DlgEdit(&dialog, 1126)->setText(QString::fromLatin1(height));
    dialog.OnAdd();
  }

  qftest::TempRegistry registry_;
  qftest::TempFolder windows_;
  qftest::ScopedEnv windowsDir_{"QF_WINDOWS_DIR", windows_.path()};
  FakeManager manager_;
};

TEST_F(CustomPaperTest, OpensWithButtonsDisabledAndAddWritesOnOk) {
  CCustomPaperDlg dialog;
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.paperList.GetSize(), 10);
  EXPECT_FALSE(DlgItem(&dialog, 1138)->isEnabled());
  EXPECT_FALSE(DlgItem(&dialog, 1139)->isEnabled());
  EXPECT_FALSE(DlgItem(&dialog, 1)->isEnabled());
  DlgCombo(&dialog, 1141)->setEditText(QStringLiteral("Card"));
  EXPECT_TRUE(DlgItem(&dialog, 1138)->isEnabled());

  Add(dialog, "Card", "4", "6");
  EXPECT_EQ(dialog.namedCount, 1);
  EXPECT_TRUE(DlgItem(&dialog, 1)->isEnabled());
  EXPECT_EQ(Ini("Custom1", "PaperName"), "-");  // nothing before OK
  dialog.OnOK();
  EXPECT_EQ(Ini("Custom1", "PaperName"), "Card");
  // The typed "4" is stored with two decimals.
  EXPECT_EQ(Ini("Custom1", "PaperWidth"), "4.00");
  EXPECT_EQ(Ini("Custom1", "PaperHeight"), "6.00");
  EXPECT_EQ(Ini("Custom2", "PaperName"), "-");  // only changed sections
}

TEST_F(CustomPaperTest, NamesThatAreRefused) {
  WritePrivateProfileStringA("Custom3", "PaperName", "Custom1", CCustomPaperDlg::PaperIniPath().c_str());
  CCustomPaperDlg dialog;
  dialog.OnInitDialog();
  Add(dialog, "Photo", "4", "6");
  // One name comes from section Custom3 of the file and the other is the "Photo" just added.
  ASSERT_EQ(dialog.namedCount, 2);
  // Refused are a space, a hyphen, a name already held in Custom3, "Photo" in other letter cases,
  // a letter outside ASCII and an empty name.
  const char* refused[] = {"My Paper", "Card-1", "Custom1", "PHOTO", "photo", "Se\xe9", ""};
  for (const char* name : refused) {
    Add(dialog, name, "4", "6");
    EXPECT_EQ(dialog.namedCount, 2) << name;
  }
  EXPECT_TRUE(CCustomPaperDlg::IsValidPaperName("A5x2"));
  EXPECT_FALSE(CCustomPaperDlg::IsValidPaperName("A5 x2"));
}

TEST_F(CustomPaperTest, SizeLimits) {
  struct Case {
    int unit;
    const char* width;
    const char* height;
    int errors;
  };
  // Bit 1 stands for the width and bit 2 for the height. Widths from 1 to 8.46 in pass while 0.99
  // and 8.47 fail. 29.7 cm is 11.693 in and passes, 29.8 cm is 11.73 in and fails, and 3507 pixels
  // are 11.69 in.
  const Case cases[] = {
      {0, "1", "1", 0},          {0, "8.46", "11.69", 0},     {0, "0.99", "5", 1}, {0, "8.47", "5", 1},
      {0, "5", "11.7", 2},       {1, "10", "29.7", 0},        {1, "10", "29.8", 2}, {0, "abc", "5", 1},
      {0, "", "5", 1},           {0, "123.4567", "5", 1},     {2, "300", "3507", 0},
  };
  for (const Case& c : cases) {
    CCustomPaperDlg dialog;
    dialog.OnInitDialog();
    DlgCombo(&dialog, 1128)->setCurrentIndex(c.unit);
    dialog.OnSelChangeUnit();
    DlgEdit(&dialog, 1125)->setText(QString::fromLatin1(c.width));
    DlgEdit(&dialog, 1126)->setText(QString::fromLatin1(c.height));
    dialog.OnKillFocusWidth();
    dialog.OnKillFocusHeight();
    // The error bits are read through the class and not through one dialog, so the valid case that
    // follows a refused one also shows that the bits are cleared. The mask keeps only the width
    // and height bits.
    EXPECT_EQ(CCustomPaperDlg::ErrorBits() & 3, c.errors) << c.width << " x " << c.height << " unit " << c.unit;
  }
  // Only six characters are read.
  CCustomPaperDlg dialog;
  dialog.OnInitDialog();
  DlgEdit(&dialog, 1125)->setText(QStringLiteral("123.4567"));
  dialog.OnKillFocusWidth();
  EXPECT_DOUBLE_EQ(dialog.width, 123.45);
}

TEST_F(CustomPaperTest, UnitsConvertFromTheStoredInches) {
  CCustomPaperDlg dialog;
  dialog.OnInitDialog();
  Add(dialog, "Wide", "8.46", "11");
  ASSERT_EQ(dialog.namedCount, 1);
  dialog.OnSelChangeName();
  QLineEdit* width = DlgEdit(&dialog, 1125);
  EXPECT_EQ(width->text(), "8.46");
  // 8.46 in x 300 is 2538 pixels, and 8.46 x 2.54 is 21.4884, shown as 21.49 cm.
  DlgCombo(&dialog, 1128)->setCurrentIndex(2);
  dialog.OnSelChangeUnit();
  EXPECT_EQ(width->text(), "2538");
  DlgCombo(&dialog, 1128)->setCurrentIndex(1);
  dialog.OnSelChangeUnit();
  EXPECT_EQ(width->text(), "21.49");
  DlgCombo(&dialog, 1128)->setCurrentIndex(0);
  dialog.OnSelChangeUnit();
  EXPECT_EQ(width->text(), "8.46");
  // An empty field stays empty; 300 pixels at 300 dpi is one inch.
  DlgEdit(&dialog, 1126)->clear();
  DlgCombo(&dialog, 1128)->setCurrentIndex(2);
  dialog.OnSelChangeUnit();
  EXPECT_TRUE(DlgEdit(&dialog, 1126)->text().isEmpty());
  width->setText(QStringLiteral("300"));
  dialog.OnKillFocusWidth();
  EXPECT_DOUBLE_EQ(dialog.width, 1.0);
}

TEST_F(CustomPaperTest, DeleteFreesTheSlotButTheOldNameStaysUntilOk) {
  {
    // The first dialog is gone before the second one opens, so the second can know the sizes only
    // from the file.
    CCustomPaperDlg dialog;
    dialog.OnInitDialog();
    Add(dialog, "First", "4", "6");
    Add(dialog, "Second", "5", "7");
    dialog.OnOK();
  }
  CCustomPaperDlg dialog;
  dialog.OnInitDialog();
  ASSERT_EQ(dialog.namedCount, 2);
  DlgCombo(&dialog, 1141)->setCurrentIndex(0);
  dialog.OnDelete();
  EXPECT_EQ(dialog.namedCount, 1);
  Add(dialog, "First", "4", "6");
  EXPECT_EQ(dialog.namedCount, 1);  // paper.ini still holds it
  Add(dialog, "Third", "4", "6");
  EXPECT_EQ(dialog.namedCount, 2);
  EXPECT_EQ(dialog.paperList.Get(0).name, "Third");  // the lowest free slot
  // The position in the combo is not the slot number: "Third" takes slot 0 but is listed after
  // "Second".
  EXPECT_EQ(DlgCombo(&dialog, 1141)->itemText(1), "Third");
  dialog.OnOK();
  // The slot decides the section, so "Third" overwrites "First" in Custom1 and Custom2 stays as it
  // was.
  EXPECT_EQ(Ini("Custom1", "PaperName"), "Third");
  EXPECT_EQ(Ini("Custom2", "PaperName"), "Second");
}

TEST_F(CustomPaperTest, CancelWritesNothingAndTenSizesFillTheList) {
  {
    CCustomPaperDlg dialog;
    dialog.OnInitDialog();
    for (int i = 0; i < 10; ++i) Add(dialog, ("Size" + std::to_string(i)).c_str(), "4", "6");
    EXPECT_EQ(dialog.namedCount, 10);
    EXPECT_FALSE(DlgItem(&dialog, 1138)->isEnabled());
    // The handler refuses an eleventh size by itself, without relying on the disabled button.
    Add(dialog, "Extra", "4", "6");
    EXPECT_EQ(dialog.namedCount, 10);
    dialog.reject();
  }
  EXPECT_EQ(Ini("Custom1", "PaperName"), "-");
}

}  // namespace
