// The Scanner page without panel pages, the colour preferences page and the
// components that no command opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>
#include <cstring>

#include "iop_capabilities.h"
#include "pagepref.h"
#include "pagescan.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "unopened.h"
#include "win32/win32.h"

namespace {

class MiscPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    ASSERT_NE(Dispatch().SetIopManager(&manager_), 0);
  }
  void TearDown() override { Dispatch().ForgetIopManager(&manager_); }
  qftest::TempRegistry registry_;
  FakeManager manager_;
};

TEST_F(MiscPagesTest, ScannerPageWithoutADeviceStaysEmpty) {
  CPageScan page;
  page.SetTab(1);
  EXPECT_EQ(page.TabIndex(), 1);
  EXPECT_EQ(page.Title(), "Scanner");
  page.Create();
  EXPECT_NE(page.Placeholder(), nullptr);
  EXPECT_EQ(page.PanelWindow(), nullptr);
  EXPECT_EQ(page.Panel(), nullptr);
  page.PostFocusToPanel(static_cast<QWidget*>(nullptr));
  EXPECT_EQ(page.OnPanelStatus("Ready"), 0);
}

TEST_F(MiscPagesTest, ColourPreferencesPageSwitchesTextEnhancementOff) {
  manager_.u32[IOP_CAP_TEXTENHANCE] = 1;
  manager_.u32[IOP_CAP_COLORMATCH] = 1;
  CPagePref page;
  page.Create();
  EXPECT_EQ(manager_.U32(IOP_CAP_TEXTENHANCE), 0u);
  EXPECT_TRUE(IsDlgButtonChecked(&page, 1058));
  EXPECT_FALSE(DlgItem(&page, 1058)->isVisibleTo(&page));
  DlgButton(&page, 1058)->click();
  EXPECT_EQ(manager_.U32(IOP_CAP_COLORMATCH), 0u);
}

TEST_F(MiscPagesTest, FeederSettingsBindingFollowsOrientationAndEdge) {
  struct Case {
    int orientationId;
    int edgeId;
    uint32_t orientation;
    uint32_t binding;
  };
  const Case cases[] = {
      {1002, 1013, 0, 1}, {1000, 1011, 2, 0}, {1004, 1011, 1, 1}, {1007, 1013, 3, 0},
  };
  for (const Case& c : cases) {
    manager_.u32[IOP_CAP_DUPLEXENABLED] = 1;
    CFeederSettingsDlg dialog;
    dialog.OnInitDialog();
    EXPECT_TRUE(DlgItem(&dialog, 1011)->isEnabled());
    DlgButton(&dialog, c.orientationId)->setChecked(true);
    DlgButton(&dialog, c.edgeId)->setChecked(true);
    dialog.OnOK();
    EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), c.orientation);
    EXPECT_EQ(manager_.U32(IOP_CAP_BINDINGEDGE), c.binding);
  }
  // Without duplex the binding is left alone.
  manager_.u32[IOP_CAP_DUPLEXENABLED] = 0;
  manager_.u32[IOP_CAP_BINDINGEDGE] = 7;
  CFeederSettingsDlg dialog;
  dialog.OnInitDialog();
  EXPECT_FALSE(DlgItem(&dialog, 1013)->isEnabled());
  dialog.OnOK();
  EXPECT_EQ(manager_.U32(IOP_CAP_BINDINGEDGE), 7u);
}

TEST_F(MiscPagesTest, ListItemsRoundTripThroughTheRegistry) {
  const std::string path = "Software\\Test\\Lists";
  QComboBox combo;
  combo.addItem("Alpha", 5);
  combo.addItem("Beta, with comma", 9);
  combo.setCurrentIndex(1);
  // The key must exist.
  EXPECT_FALSE(SaveListItems(path, &combo, 1));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  for (unsigned first : {1u, 10u}) {
    ASSERT_TRUE(SaveListItems(path, &combo, first));
    QComboBox back;
    ASSERT_TRUE(LoadListItems(path, &back, first, nullptr, nullptr));
    ASSERT_EQ(back.count(), 2) << first;
    EXPECT_EQ(back.itemText(1), "Beta, with comma");
    EXPECT_EQ(back.itemData(1).toUInt(), 9u);
    EXPECT_EQ(back.currentIndex(), 1);
    QListWidget list;
    ASSERT_TRUE(LoadListItems(path, &list, first, [](const char* text, unsigned) { return text[0] != 'B'; }));
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.currentRow(), 0);  // the stored default was filtered out
  }
}

TEST_F(MiscPagesTest, PaneStatusBarKeepsItsPanes) {
  CPaneStatusBar bar;
  bar.SetPane(2, CPaneText{"", "Ready", 1});
  EXPECT_EQ(bar.PaneCount(), 3);
  EXPECT_EQ(bar.Pane(2).text, "Ready");
  bar.resize(300, 20);
  bar.repaint();
}

}  // namespace
