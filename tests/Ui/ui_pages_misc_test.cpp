// The Scanner page without panel pages, the colour preferences page and the
// components that no command opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <cstring>

#include "iop_capabilities.h"
#include "pagemain.h"
#include "pagepref.h"
#include "qfui/pictures.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "pagescan.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "unopened.h"
#include "win32/win32.h"

namespace {

// Tests pages, dialogs and widgets built directly on the stack, without opening the main window.
// The fixture registers its FakeManager with Dispatch, so a test can set a capability, work a
// control by its number and read the capability back. Starting values are set before the page is
// created or the dialog initialised, because that is when the controls take them over. For
// drawing, widgets are rendered to images and compared by pixel, which needs no visible window.
// TearDown takes the manager out of Dispatch before the member is destroyed.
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

// Without a device the page shows a placeholder and has neither a panel nor a panel window. Calls
// meant for the panel must still be accepted: a null focus widget is tolerated and a status text
// returns 0.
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

// Whether a widget paints the interface's picture, at twice its size, in its
// middle: every opaque pixel of the picture is on the widget.
bool DrawsPicture(QWidget* widget, int id) {
  if (!widget) return false;
  // Gives the widget its smallest allowed size, since nothing has laid it out before it is
  // grabbed.
  widget->resize(widget->minimumSizeHint().expandedTo(widget->minimumSize()));
  // Both images are brought to the same 32-bit format, so that their pixels can be compared as
  // plain numbers.
  const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage picture =
      qfui::Picture(id, widget->palette(), qfui::PictureSize(id) * 2).toImage().convertToFormat(QImage::Format_ARGB32);
  if (picture.isNull() || drawn.width() < picture.width() || drawn.height() < picture.height()) return false;
  // Centres the picture: in a widget 100 pixels wide, a picture 64 wide starts at 18. Pixels that
  // are not fully opaque are skipped below, because they mix with the background and match neither
  // colour.
  const int left = (drawn.width() - picture.width()) / 2, top = (drawn.height() - picture.height()) / 2;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qAlpha(picture.pixel(x, y)) == 255 && drawn.pixel(left + x, top + y) != picture.pixel(x, y)) return false;
  return true;
}

// Whether the picture a label shows has ink in it.
bool ShowsAPicture(const QWidget* label) {
  // The cast gives null for a null pointer as well as for a widget that is not a label, and both
  // count as showing no picture.
  auto* l = qobject_cast<const QLabel*>(label);
  if (!l || l->pixmap().isNull()) return false;
  const QImage image = l->pixmap().toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

TEST_F(MiscPagesTest, ColourPreferencesPageSwitchesTextEnhancementOff) {
  manager_.u32[IOP_CAP_TEXTENHANCE] = 1;
  manager_.u32[IOP_CAP_COLORMATCH] = 1;
  CPagePref page;
  page.Create();
  // Creating the page is enough to turn text enhancement from 1 to 0; no control has been touched
  // yet.
  EXPECT_EQ(manager_.U32(IOP_CAP_TEXTENHANCE), 0u);
  EXPECT_TRUE(IsDlgButtonChecked(&page, 1058));
  // The page itself is never shown, so isVisible would be false in any case. isVisibleTo asks
  // whether the box would appear if the page did, which tells that it is hidden itself.
  EXPECT_FALSE(DlgItem(&page, 1058)->isVisibleTo(&page));
  // click() works on a hidden button as long as it is enabled. The box was checked, so this
  // unchecks it and clears the capability.
  DlgButton(&page, 1058)->click();
  EXPECT_EQ(manager_.U32(IOP_CAP_COLORMATCH), 0u);
  // The colour-matching picture, drawn again in new system colours.
  EXPECT_EQ(DlgItem(&page, 1134)->property("bitmapId").toInt(), 172);
  EXPECT_TRUE(ShowsAPicture(DlgItem(&page, 1134)));
  const QImage before = qobject_cast<QLabel*>(DlgItem(&page, 1134))->pixmap().toImage();
  QPalette dark = page.palette();
  dark.setColor(QPalette::Button, Qt::darkBlue);
  // The palette change alone has to make the page draw the picture again, as nothing else is
  // called before the comparison.
  page.setPalette(dark);
  EXPECT_NE(qobject_cast<QLabel*>(DlgItem(&page, 1134))->pixmap().toImage(), before);
}

TEST_F(MiscPagesTest, FeederSettingsBindingFollowsOrientationAndEdge) {
  struct Case {
    int orientationId;
    int edgeId;
    uint32_t orientation;
    uint32_t binding;
  };
  // The stored binding depends on both choices, not on the edge button alone: 1011 gives 0
  // together with 1000, but 1 together with 1004.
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
  // A value that neither edge button produces, so any write by OnOK would show.
  manager_.u32[IOP_CAP_BINDINGEDGE] = 7;
  CFeederSettingsDlg dialog;
  dialog.OnInitDialog();
  EXPECT_FALSE(DlgItem(&dialog, 1013)->isEnabled());
  dialog.OnOK();
  EXPECT_EQ(manager_.U32(IOP_CAP_BINDINGEDGE), 7u);
}

TEST_F(MiscPagesTest, FeederSettingsPictureFollowsOrientationAndPaperEdge) {
  qftest::TempFolder windows;
  // Set before PaperIniPath is first used here, so that the sections below are written to the
  // temporary folder.
  qftest::ScopedEnv windowsDir("QF_WINDOWS_DIR", windows.path());
  // Letter lies with its edge 1 in paper.ini; the trimming paper (14) is never looked up.
  WritePrivateProfileStringA("Paper1", "PaperEdge", "1", CPageMain::PaperIniPath().c_str());
  WritePrivateProfileStringA("Paper14", "PaperEdge", "1", CPageMain::PaperIniPath().c_str());
  struct Case {
    uint32_t paper;
    int radio;
    int picture;
  };
  // There are two lists of four pictures, and PaperEdge 1 selects the first. Paper 14 has that key
  // as well, yet with radio 1002 it gives 225, like paper 2 without the key, and not 221.
  const Case cases[] = {
      {1, 1002, 221}, {1, 1004, 223}, {1, 1000, 218}, {1, 1007, 224},
      {14, 1002, 225}, {14, 1004, 219}, {14, 1000, 222}, {14, 1007, 220},
      {2, 1002, 225},  // no PaperEdge in its section
  };
  for (const Case& c : cases) {
    manager_.u32[IOP_CAP_PAPERINDEX] = c.paper;
    manager_.u32[IOP_ICAP_ORIENTATION] = 0;
    CFeederSettingsDlg dialog;
    dialog.OnInitDialog();
    DlgButton(&dialog, c.radio)->setChecked(true);
    EXPECT_EQ(dialog.PictureId(), c.picture) << "paper " << c.paper << ", radio " << c.radio;
    EXPECT_TRUE(DrawsPicture(DlgItem(&dialog, 1015), c.picture)) << "paper " << c.paper << ", radio " << c.radio;
  }
  // Opened on the stored orientation, the picture shows it at once.
  manager_.u32[IOP_CAP_PAPERINDEX] = 1;
  manager_.u32[IOP_ICAP_ORIENTATION] = 3;
  CFeederSettingsDlg dialog;
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.PictureId(), 224);
  EXPECT_TRUE(DrawsPicture(DlgItem(&dialog, 1015), 224));
  EXPECT_FALSE(DrawsPicture(DlgItem(&dialog, 1015), 220)) << "the other list's picture of the same orientation";
}

// A manager whose device is the bridge, so that Help finds the help file.
class ManagerWithBridge : public FakeManager {
public:
  // Returns a member of this object, so the bridge lives exactly as long as the manager that hands
  // it out.
  ScannerInterface* GetDeviceObject() override { return &bridge; }
  ScannerInterface bridge{"OrvaneLumivueQF", nullptr};
};

TEST_F(MiscPagesTest, FeederSettingsHelpOpensTheHelpPage) {
  ManagerWithBridge manager;
  // Takes the place of the fixture's manager. This one is local to the test and so is removed from
  // Dispatch before the test ends.
  ASSERT_NE(Dispatch().SetIopManager(&manager), 0);
  std::vector<std::string> opened;
  qfui::SetHelpOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  CFeederSettingsDlg dialog;
  dialog.OnInitDialog();
  QAbstractButton* help = DlgButton(&dialog, 9);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text(), "Hel&p");
  help->click();
  // The opener refers to the local vector, so it is removed before that vector goes away, and
  // ahead of the ASSERT below, which can return early.
  qfui::SetHelpOpener(nullptr);
  Dispatch().ForgetIopManager(&manager);
  ASSERT_EQ(opened.size(), 1u) << "the help page beside " << manager.bridge.GetHelpFileName();
  EXPECT_NE(opened[0].find("lvqfui.html"), std::string::npos) << opened[0];
}

TEST_F(MiscPagesTest, ListItemsRoundTripThroughTheRegistry) {
  const std::string path = "Software\\Test\\Lists";
  QComboBox combo;
  combo.addItem("Alpha", 5);
  // The comma in the text checks that an item's text is not cut or split when it is stored
  // together with its number.
  combo.addItem("Beta, with comma", 9);
  combo.setCurrentIndex(1);
  // The key must exist.
  EXPECT_FALSE(SaveListItems(path, &combo, 1));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Goes through the same key with a one-digit and a two-digit starting number, loading into fresh
  // controls each time.
  for (unsigned first : {1u, 10u}) {
    ASSERT_TRUE(SaveListItems(path, &combo, first));
    QComboBox back;
    ASSERT_TRUE(LoadListItems(path, &back, first, nullptr, nullptr));
    ASSERT_EQ(back.count(), 2) << first;
    EXPECT_EQ(back.itemText(1), "Beta, with comma");
    EXPECT_EQ(back.itemData(1).toUInt(), 9u);
    EXPECT_EQ(back.currentIndex(), 1);
    QListWidget list;
    // The filter keeps an item when it returns true. Only "Alpha" passes; "Beta, with comma" was
    // the stored selection, so the selection falls back to row 0.
    ASSERT_TRUE(LoadListItems(path, &list, first, [](const char* text, unsigned) { return text[0] != 'B'; }));
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.currentRow(), 0);  // the stored default was filtered out
  }
}

TEST_F(MiscPagesTest, PaneStatusBarDrawsRaisedAndSunkenPanes) {
  CPaneStatusBar bar;
  bar.SetPane(0, CPaneText{"", "Ready", 1});
  bar.SetPane(1, CPaneText{"#273", "", 2});
  bar.SetPane(2, CPaneText{"183", "12KB", 3});
  bar.SetPaneStyle(1, PaneStyle::kRaised);
  bar.SetPaneStyle(2, PaneStyle::kNoBorders);
  EXPECT_EQ(bar.PaneCount(), 3);
  EXPECT_EQ(bar.Pane(2).text, "12KB");
  EXPECT_EQ(bar.Style(0), PaneStyle::kSunken);  // the default
  // Light, dark and face get three clearly different colours, so that each border pixel tells
  // which role painted it.
  QPalette palette = bar.palette();
  palette.setColor(QPalette::Button, QColor(0xC0, 0xC0, 0xC0));
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Dark, QColor(0x40, 0x40, 0x40));
  bar.setPalette(palette);
  bar.resize(300, 22);
  const QImage image = bar.grab().toImage();
  const QColor light = Qt::white, dark(0x40, 0x40, 0x40), face(0xC0, 0xC0, 0xC0);
  struct Edge {
    int pane;
    QColor topLeft;
    QColor bottomRight;
  };
  // A sunken pane is dark at the top left and light at the bottom right, a raised one the reverse,
  // and a pane without borders shows the face colour all round.
  const Edge edges[] = {{0, dark, light}, {1, light, dark}, {2, face, face}};
  for (const Edge& e : edges) {
    const QRect r = bar.PaneRect(e.pane);
    const int y = r.center().y();
    // The edges are sampled at their middle, away from the corners where two colours meet. right()
    // and bottom() of a QRect are the last pixels inside it, so they lie on the border.
    EXPECT_EQ(image.pixelColor(r.left(), y), e.topLeft) << "pane " << e.pane << " left edge";
    EXPECT_EQ(image.pixelColor(r.center().x(), r.top()), e.topLeft) << "pane " << e.pane << " top edge";
    EXPECT_EQ(image.pixelColor(r.right(), y), e.bottomRight) << "pane " << e.pane << " right edge";
    EXPECT_EQ(image.pixelColor(r.center().x(), r.bottom()), e.bottomRight) << "pane " << e.pane << " bottom edge";
  }
  // The bitmap named by its resource number sits at the pane's top left, inside the border.
  const QRect r = bar.PaneRect(1);
  // Pane 1 has an empty text, so a pixel in this 14 x 14 area that differs from the face colour
  // comes from the bitmap.
  bool ink = false;
  for (int y = r.top() + 1; y < r.top() + 15; ++y)
    for (int x = r.left() + 1; x < r.left() + 15; ++x)
      if (image.pixelColor(x, y) != face) ink = true;
  EXPECT_TRUE(ink);
}

}  // namespace
