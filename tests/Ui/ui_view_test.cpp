/*
 * Opens the whole user interface through UI_Entry with a fake manager and drives it as a user
 * would: buttons, menu commands, mouse and key events, and hovering. Commands go through the main
 * frame to the view, the preview or a page, and the tests read the result from the manager's
 * capabilities and call log, the Main page's fields and the status panes. The frame, view, preview
 * and sheet are globals that exist between the open and close calls, and Dispatch() holds the
 * pointer mode they share. Modal menus and dialogs are answered by a timer queued before they
 * open. The last tests cover the hidden About sequence and the help page.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QApplication>
#include <QRegularExpression>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "aboutdlg.h"
#include "cropareadlg.h"
#include "dsuiview.h"
#include "iop_capabilities.h"
#include "mainframe.h"
#include "pagebase.h"
#include "pagemain.h"
#include "pagetone.h"
#include "tonegraph.h"
#include "previewwnd.h"
#include "qfui/qfui.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "uisheet.h"
#include "unopened.h"
#include "scanner_interface.h"
#include "win32/msgbox.h"
#include "win32/clock.h"

extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

// Each test gets a freshly opened interface and a registry of its own, so options stored by one
// test do not reach the next.
class ViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    // The physical size has to be in place before the open call, which hands the manager to the
    // interface.
    manager_.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
    manager_.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
    ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
    ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
    // The frame owns the view. The pointer is valid only after the open call and until TearDown
    // closes the interface.
    view_ = g_mainFrame->View();
  }
  // Closes the interface while manager_ still exists; the members are destroyed only after
  // TearDown.
  void TearDown() override { UI_Entry(UI_ENTRY_CLOSE, 0, nullptr); }
  qftest::TempRegistry registry_;
  FakeManager manager_;
  CDsuiView* view_ = nullptr;
};

TEST_F(ViewTest, ScanSetsThePreviewFlagBeforeTheFinalScan) {
  MainPage()->SetCheck(1169, true);
  view_->Button(1091)->click();
  EXPECT_TRUE(manager_.Called("FinalScan"));
  // The fake notes the preview flag at the moment of FinalScan, so a flag set after the scan would
  // not pass.
  EXPECT_EQ(manager_.previewFlagAtScan, 1u);
  EXPECT_EQ(view_->beforeFirstScan, 0);
  // 1092 is the Preview button. After a successful scan it is disabled and the interface stays
  // open.
  EXPECT_FALSE(view_->Button(1092)->isEnabled());
  EXPECT_FALSE(manager_.Called("CloseUIRequest"));

  MainPage()->SetCheck(1169, false);
  view_->OnScan();
  EXPECT_EQ(manager_.previewFlagAtScan, 0u);
}

TEST_F(ViewTest, ScanResultsWarningsAndErrors) {
  // One result of FinalScan, the state of the feeder, and what the view should do. A warning keeps
  // the interface open; an error asks the host to close it.
  struct Case {
    uint32_t result;
    uint32_t feeder;
    bool closes;
    bool previewEnabled;
  };
  const Case cases[] = {
      {0xA0000000u, 0, false, true},  // a warning: Preview follows the feeder
      {0xA0000000u, 1, false, false},
      {0x80000005u, 0, false, true},
      {0xA0000001u, 0, true, false},  // bits 31 and 29: an error
      {0xC000FFFAu, 0, true, false},
  };
  for (const Case& c : cases) {
    // Each case has its own manager, since the call log only grows and an earlier CloseUIRequest
    // would count again.
    FakeManager fresh;
    fresh.u32[IOP_CAP_AUTOFEED] = c.feeder;
    // The codes are above the range of int and become negative here; the view has to judge them by
    // their bits.
    fresh.finalScanResult = int(c.result);
    Dispatch().SetIopManager(&fresh);
    view_->OnScan();
    EXPECT_EQ(fresh.Called("CloseUIRequest"), c.closes) << std::hex << c.result;
    EXPECT_EQ(view_->Button(1092)->isEnabled(), c.previewEnabled) << std::hex << c.result;
    // fresh ends with this pass, so Dispatch() gets the fixture's manager back before that.
    Dispatch().SetIopManager(&manager_);
  }
}

TEST_F(ViewTest, ScanWhileBusyOrDeclinedChangesNothing) {
  // While busy, OnScan returns before it scans or clears beforeFirstScan.
  g_mainFrame->SetBusy(1);
  view_->OnScan();
  EXPECT_FALSE(manager_.Called("FinalScan"));
  EXPECT_EQ(view_->beforeFirstScan, 1);
  g_mainFrame->SetBusy(0);
  int asked = 0;
  // The comma counts the question and then answers it with false, so the user declines and no scan
  // follows.
  view_->warningDialog = [&] { return ++asked, false; };
  view_->OnScan();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(manager_.Called("FinalScan"));
  view_->warningDialog = [&] { return ++asked, true; };
  view_->OnScan();
  EXPECT_TRUE(manager_.Called("FinalScan"));
}

TEST_F(ViewTest, InvertMirrorAndRotations) {
  view_->OnInvert();
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);
  EXPECT_TRUE(MainPage()->IsChecked(1154));
  view_->OnInvert();
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 0u);
  // Without a bitmap in the preview the capability changes, but there is nothing to refresh.
  EXPECT_FALSE(manager_.Called("RefreshPreview"));
  view_->OnMirror();  // no bitmap: no refresh
  EXPECT_EQ(manager_.U32(IOP_CAP_MIRROR), 1u);
  EXPECT_FALSE(manager_.Called("RefreshPreview"));

  MainPage()->SetFrameRect(100, 300);
  MainPage()->SetSavedFrameRect(200, 400);
  // A left turn adds one quarter to the orientation and swaps width and height of both the frame
  // and the saved frame: 100 by 300 becomes 300 by 100.
  view_->OnRotateLeft();
  EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), 1u);
  EXPECT_EQ(MainPage()->frameWidth, 300);
  EXPECT_EQ(MainPage()->savedWidth, 400);
  for (int i = 0; i < 3; ++i) view_->OnRotateLeft();
  // Three more turns take the orientation through 2 and 3 back to 0, and four swaps restore the
  // width of 100.
  EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), 0u);
  EXPECT_EQ(MainPage()->frameWidth, 100);
  view_->OnRotateRight();
  // A right turn from 0 wraps round to 3 and does not go negative.
  EXPECT_EQ(manager_.U32(IOP_ICAP_ORIENTATION), 3u);
}

TEST_F(ViewTest, ClearDropsTheAreaAndKeepsPreviewBoxUnderOrientation) {
  // Setting a crop area disables the preview box 1169, which is the state OnClear meets below.
  g_previewWnd->SetCropArea(10, 20, 300, 400);
  EXPECT_FALSE(MainPage()->CheckBox(1169)->isEnabled());
  MainPage()->SetCheck(1168, true);
  view_->OnClear();
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());
  EXPECT_FALSE(MainPage()->CheckBox(1169)->isEnabled());  // orientation checked: left alone
  MainPage()->SetCheck(1168, false);
  // Zoom is set so that the return to the crop mode can be seen.
  Dispatch().pointerMode = kModeZoom;
  view_->OnClear();
  EXPECT_TRUE(MainPage()->CheckBox(1169)->isEnabled());
  EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
}

TEST_F(ViewTest, RulersCommandIsStored) {
  unsigned long rulers = 0;
  ReadOption("Rulers", &rulers, 0, 1);
  EXPECT_EQ(rulers, 1u);  // the initial update turns them on
  EXPECT_EQ(view_->rulersShown, 1);
}

TEST_F(ViewTest, PreviewCommandsRunOnlyWhileThePreviewHoldsABitmap) {
  // A command and the value it changes. The value is read through a function so that it can be
  // compared before and after the command.
  struct Case {
    int command;
    std::function<uint32_t()> state;  // what the command changes
  };
  const Case cases[] = {
      {32772, [&] { return manager_.U32(IOP_CAP_INVERT); }},
      {32774, [] { return uint32_t(Dispatch().pointerMode); }},
      {32775, [&] { return manager_.U32(IOP_CAP_MIRROR); }},
      {32779, [&] { return manager_.U32(IOP_ICAP_ORIENTATION); }},
      {32780, [&] { return manager_.U32(IOP_ICAP_ORIENTATION); }},
  };
  std::vector<unsigned char> dib = MakeDib(40, 30);
  for (bool bitmap : {false, true}) {
    g_previewWnd->SetPreviewImage(bitmap ? dib.data() : nullptr, 1);
    for (const Case& c : cases) {
      // Starts each case from crop, so that a command which sets a pointer mode has something to
      // change.
      Dispatch().pointerMode = kModeCrop;
      const uint32_t before = c.state();
      EXPECT_EQ(view_->CommandEnabled(c.command), bitmap) << c.command;
      // The frame reports the command as handled even without a bitmap; it just has no effect
      // then.
      EXPECT_TRUE(g_mainFrame->OnCommand(c.command)) << c.command;
      EXPECT_EQ(c.state() != before, bitmap) << c.command << (bitmap ? " with" : " without") << " a bitmap";
    }
  }
  // Takes the image out of the preview before dib is destroyed at the end of the test.
  g_previewWnd->SetPreviewImage(nullptr, 1);
  // The tools, Clear and Rulers do not need a bitmap.
  for (int command : {1091, 32773, 32776, 32777, 32781}) EXPECT_TRUE(view_->CommandEnabled(command)) << command;
  EXPECT_TRUE(g_mainFrame->OnCommand(32773));
  EXPECT_EQ(Dispatch().pointerMode, kModeMove);
}

TEST_F(ViewTest, ButtonsCarryTheirToolTips) {
  const std::pair<int, const char*> tips[] = {{1091, "Scan"}, {32781, "Clear"}, {57664, "Help"}};
  for (const auto& [id, tip] : tips) EXPECT_EQ(view_->Button(id)->toolTip(), QString::fromLatin1(tip)) << id;
}

// The pointer resting on a control asks for its tip: the part of its string
// before the line break goes to the main window's status line.
TEST_F(ViewTest, HoveringAControlPutsItsStatusTextInTheStatusLine) {
  g_mainFrame->show();
  Pump();
  CPageMain* page = MainPage();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->CropAreaDialog(), nullptr);
  // Fills the dialog without running it modally, so that its fields can be hovered like those of
  // the page.
  page->CropAreaDialog()->OnInitDialog();
  // Building the pages and dialogs puts no status text up: only a request does.
  EXPECT_EQ(g_mainFrame->PaneText(0).toStdString(), "");
  const auto cropField = [&](int id) { return DlgItem(page->CropAreaDialog(), id); };
  struct Case {
    const char* where;
    QWidget* control;
    const char* status;  // null: the status line keeps what it had
    const char* tip;
  } cases[] = {
      {"form view, Scan", view_->Button(1091), "Scans the page with the settings shown.", "Scan"},
      {"form view, Help", view_->Button(57664), "Opens the on-line help.", "Help"},
      {"Main page, resolution", page->Item(1012), "Selects the scanning resolution in dots per inch.", "Resolution"},
      {"Main page, Restore Defaults", page->Item(4041), "Resets all settings of this page to their defaults.",
       "Restore Defaults"},
      // A tip of its own string, without a status text.
      {"Main page, film polarity", page->Item(1191), nullptr, "Selects positive or negative film."},
      {"Cropping Area, width", cropField(1026), "Width of the scan area.", "Width"},
      {"Cropping Area, start Y", cropField(1032), "Top edge of the scan area.", "Start Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_NE(c.control, nullptr);
    // A known text beforehand shows both outcomes: a status text replaces it, and a control
    // without one leaves it.
    g_mainFrame->SetStatusText(QStringLiteral("before"));
    // The tool tip event is sent directly, so the test does not wait for the hover delay. It needs
    // the position in the control's and in screen coordinates.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), c.control->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(c.control, &hover);
    EXPECT_EQ(g_mainFrame->PaneText(0).toStdString(), c.status ? c.status : "before");
    EXPECT_EQ(c.control->toolTip().toStdString(), c.tip);
  }
  // The indicators' icons keep their pictures and take no text.
  for (QLabel* icon : g_mainFrame->findChildren<QLabel*>(QRegularExpression("^pane\\d+icon$"))) {
    SCOPED_TRACE(icon->objectName().toStdString());
    // A QLabel shows either text or a picture; setting a text on an icon would drop its pixmap.
    EXPECT_TRUE(icon->text().isEmpty());
    EXPECT_FALSE(icon->pixmap().isNull());
  }
}

TEST_F(ViewTest, DetailsAndCroppingAreaOpenOverTheWindowWithOnlyAClose) {
  g_mainFrame->show();
  // A small window in the corner keeps its middle away from the screen's, and the check below
  // confirms it. Otherwise a dialog centred on the screen would pass as well.
  g_mainFrame->resize(500, 380);
  g_mainFrame->move(0, 0);
  Pump();
  const QPoint centre = g_mainFrame->frameGeometry().center();
  const QPoint screenCentre = g_mainFrame->screen()->availableGeometry().center();
  ASSERT_GT((centre - screenCentre).manhattanLength(), 100) << "the window's middle is not the screen's";
  const std::pair<const char*, std::function<void()>> dialogs[] = {
      {"Cropping Area", [] { MainPage()->ShowCropAreaDialog(); }},
      {"Details", [] { MainPage()->OnDetails(); }},
  };
  for (const auto& [title, open] : dialogs) {
    QString shown;
    QPoint at;
    Qt::WindowFlags flags;
    // open() does not return until the dialog closes. The timer is queued first and fires inside
    // the dialog's own loop, where it notes title, position and flags and then rejects it.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      shown = dialog->windowTitle();
      at = dialog->frameGeometry().center();
      flags = dialog->windowFlags();
      static_cast<QDialog*>(dialog)->reject();
    });
    open();
    EXPECT_EQ(shown, QString::fromLatin1(title));
    // Allows 4 pixels, dx and dy added, between the two centres.
    EXPECT_LE((at - centre).manhattanLength(), 4) << title << " at " << at.x() << "," << at.y();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << title;
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << title;
    // This hint switches off the default title bar buttons, so only those asked for appear.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << title;
  }
}

TEST_F(ViewTest, FrameCommandsForTheCropAreaAndUnits) {
  g_previewWnd->SetCropArea(10, 20, 300, 400);
  g_mainFrame->SetBusy(1);
  // Both commands are reported as handled while busy, but the crop area survives.
  EXPECT_TRUE(g_mainFrame->OnCommand(32784));  // busy: Esc only stops
  EXPECT_FALSE(g_previewWnd->CropArea().IsNull());
  EXPECT_TRUE(g_mainFrame->OnCommand(32785));
  EXPECT_FALSE(g_previewWnd->CropArea().IsNull());
  g_mainFrame->SetBusy(0);
  EXPECT_TRUE(g_mainFrame->OnCommand(32784));
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());

  g_previewWnd->SetCropArea(10, 20, 300, 400);
  // Marks the end of the call log, so that only the calls of the next command are counted.
  const size_t before = manager_.Calls().size();
  EXPECT_TRUE(g_mainFrame->OnCommand(32788));  // Cancel Cropping Area
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());
  int resets = 0;
  const auto calls = manager_.Calls();
  for (size_t i = before; i < calls.size(); ++i) resets += calls[i] == "ResetPreviewFrame";
  // Cancel Cropping Area resets the preview frame twice; the number is part of what is checked
  // here.
  EXPECT_EQ(resets, 2);

  EXPECT_TRUE(g_mainFrame->OnCommand(32791));
  EXPECT_EQ(g_mainFrame->unit, 1);
  // The frame remembers the unit it leaves: 0 on the first change and 1 on the second.
  EXPECT_EQ(g_mainFrame->previousUnit, 0);
  EXPECT_EQ(MainPage()->Unit(), 1);
  EXPECT_TRUE(g_mainFrame->OnCommand(32792));
  EXPECT_EQ(g_mainFrame->previousUnit, 1);
  // Command 32772 does nothing without a bitmap, so one is needed to see it arrive at the view.
  std::vector<unsigned char> dib = MakeDib(40, 30);
  g_previewWnd->SetPreviewImage(dib.data(), 0);
  EXPECT_TRUE(g_mainFrame->OnCommand(32772));  // routed to the view
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);
  g_previewWnd->SetPreviewImage(nullptr, 1);
  // An unknown id is reported as not handled.
  EXPECT_FALSE(g_mainFrame->OnCommand(4242));
}

TEST_F(ViewTest, EscOnThePreviewDropsTheFrameJustDrawn) {
  // Makes the preview large enough for a drag from (20, 30) to (120, 150).
  view_->resize(500, 500);
  CPreviewWnd* preview = view_->Preview();
  // The texts for the whole scan area, kept to compare with after the frame is dropped.
  const QString width = g_mainFrame->PaneText(4016), height = g_mainFrame->PaneText(4017);
  const QString startX = g_mainFrame->PaneText(61271);
  ASSERT_FALSE(width.isEmpty());
  preview->setFocus();
  preview->LeftDown({20, 30});
  preview->MouseMoveTo({120, 150}, true);
  preview->LeftUp({120, 150});
  ASSERT_FALSE(preview->CropArea().IsNull());
  // Makes sure the drag changed the panes; without that the checks after Esc would prove nothing.
  ASSERT_NE(g_mainFrame->PaneText(4016), width);
  ASSERT_NE(g_mainFrame->PaneText(61271), startX);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // A key goes to the widget with the focus. Where the platform gives no widget the focus, it goes
  // to the preview.
  QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : preview, &esc);
  EXPECT_TRUE(preview->CropArea().IsNull());
  // The status bar shows the whole scan area again, as the Main page's fields do.
  EXPECT_EQ(g_mainFrame->PaneText(4016), width);
  EXPECT_EQ(g_mainFrame->PaneText(4017), height);
  EXPECT_EQ(g_mainFrame->PaneText(61271), startX);
  // The page's field holds only the number, while the pane adds the unit.
  EXPECT_EQ(MainPage()->ItemText(1026) + " in", width);

  // The same from the sheet's accelerator.
  preview->LeftDown({20, 30});
  preview->MouseMoveTo({120, 150}, true);
  preview->LeftUp({120, 150});
  ASSERT_NE(g_mainFrame->PaneText(4016), width);
  EXPECT_TRUE(g_mainFrame->OnCommand(32784));
  EXPECT_TRUE(preview->CropArea().IsNull());
  EXPECT_EQ(g_mainFrame->PaneText(4016), width);
  EXPECT_EQ(g_mainFrame->PaneText(4017), height);
}

TEST_F(ViewTest, StatusPanesAndPickModes) {
  g_mainFrame->SetPaneText(4019, QStringLiteral("12KB"));
  EXPECT_EQ(g_mainFrame->PaneText(4019), QStringLiteral("12KB"));
  // Writing to an id without a pane has to be ignored.
  g_mainFrame->SetPaneText(4018, QStringLiteral("x"));  // no such pane
  g_mainFrame->SetStatusText(QStringLiteral("status"));
  EXPECT_EQ(g_mainFrame->PaneText(0), QStringLiteral("status"));
  EXPECT_EQ(g_mainFrame->PaneText(61271), QStringLiteral("0.00 in"));  // the Main page keeps the panes
  g_mainFrame->SetPickMode(kModeWhitePick);
  // A pick mode switches the view's permanent tool tips off, and the return to crop switches them
  // on again.
  EXPECT_FALSE(view_->testAttribute(Qt::WA_AlwaysShowToolTips));
  g_mainFrame->SetPickMode(kModeCrop);
  EXPECT_TRUE(view_->testAttribute(Qt::WA_AlwaysShowToolTips));
  EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
}

TEST_F(ViewTest, RightClickShowsTheMenuUntilAChoice) {
  // The menu stays up until the user picks: the timer stands in for the user.
  QStringList entries;
  bool shown = false;
  // The menu runs its own loop inside RightDown, so the timer has to be queued before the click.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    shown = menu->isVisible();
    for (QAction* a : menu->actions()) entries << a->text();
    QMenu* units = menu->actions().last()->menu();
    ASSERT_NE(units, nullptr);
    // The second entry of the Unit submenu sets unit 1. trigger() does not close the popup, so the
    // menu is closed by hand for RightDown to return.
    units->actions()[1]->trigger();  // Centimeter
    menu->close();
  });
  view_->Preview()->RightDown({20, 20});
  EXPECT_TRUE(shown);
  EXPECT_EQ(entries, (QStringList{"Cropping Area...", "Cancel Cropping Area", "", "Unit"}));
  EXPECT_EQ(g_mainFrame->unit, 1);
  EXPECT_EQ(view_->Preview()->contextMenuFlag, 0);
}

TEST_F(ViewTest, PicksReachTheImageAdjustmentPage) {
  CPageTone* tone = g_sheet->Tone();
  ASSERT_NE(tone, nullptr);
  tone->Create();
  tone->SelectTool(kToolHistogram);
  // SetPickMode presses the button of the new mode and releases the old one.
  g_mainFrame->SetPickMode(kModeBlackPick);
  // 1069, 1072 and 1075 are the black, white and mid pick buttons of the page.
  EXPECT_TRUE(IsDlgButtonChecked(tone, 1069));
  g_mainFrame->SetPickMode(kModeWhitePick);
  EXPECT_FALSE(IsDlgButtonChecked(tone, 1069));
  EXPECT_TRUE(IsDlgButtonChecked(tone, 1072));

  // A blank preview is light grey (192, 192, 192): luminance 192.
  CPreviewWnd* preview = view_->Preview();
  // Moving without a button only shows the value under the pointer; the press below takes it over
  // as the level.
  preview->MouseMoveTo({5, 5}, false);
  EXPECT_EQ(g_mainFrame->PaneText(0), QStringLiteral("White-Point: 192"));
  preview->LeftDown({5, 5});
  EXPECT_EQ(tone->whiteLevel[0], 192);
  // A finished pick ends its mode: the pointer returns to crop and the button is released.
  EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
  EXPECT_FALSE(IsDlgButtonChecked(tone, 1072));

  g_mainFrame->SetPickMode(kModeMidPick);
  preview->MouseMoveTo({5, 5}, false);
  EXPECT_EQ(g_mainFrame->PaneText(0), QStringLiteral("Mid-Point: 192"));
  g_mainFrame->SetPickMode(kModeCrop);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
  int paints = 0;

protected:
  // Returning false passes the event on, so the widget still paints itself.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A pick mode, then a preview tool, then Clear or the Main page's reset: the
// tool releases the pick button and leaves the tool tips as the pick left
// them; the reset repaints the tone graph and, after the move and zoom
// tools, returns to crop through the frame, which brings the tool tips back.
TEST_F(ViewTest, ToolsAfterAPickAndTheResetsThatFollow) {
  CPageTone* tone = g_sheet->Tone();
  ASSERT_NE(tone, nullptr);
  tone->Create();
  tone->SelectTool(kToolHistogram);
  // A hidden widget gets no paint events, so the page is shown for the whole loop.
  tone->show();
  PaintCounter counter;
  tone->Graph()->installEventFilter(&counter);
  struct Pick {
    int mode;
    int button;
  };
  const Pick picks[] = {{kModeWhitePick, 1072}, {kModeMidPick, 1075}, {kModeBlackPick, 1069}};
  struct Tool {
    const char* name;
    int mode;
    bool tipsAfterReset;
  };
  const Tool tools[] = {{"crop", kModeCrop, false}, {"move", kModeMove, true}, {"zoom", kModeZoom, true}};
  // Three picks, three tools and two resets give 18 runs. Each ends in crop with the pick buttons
  // released, and the next pick starts from there.
  for (const Pick& pick : picks)
    for (const Tool& tool : tools)
      for (const bool clear : {true, false}) {
        SCOPED_TRACE(testing::Message() << "pick " << pick.mode << ", " << tool.name << " tool, "
                                        << (clear ? "Clear" : "the Main page's reset"));
        g_mainFrame->SetPickMode(pick.mode);
        ASSERT_TRUE(IsDlgButtonChecked(tone, pick.button));
        ASSERT_FALSE(view_->testAttribute(Qt::WA_AlwaysShowToolTips));
        if (tool.mode == kModeCrop) view_->OnCropTool();
        if (tool.mode == kModeMove) view_->OnMoveTool();
        if (tool.mode == kModeZoom) view_->OnZoomTool();
        EXPECT_FALSE(IsDlgButtonChecked(tone, pick.button));
        EXPECT_EQ(Dispatch().pointerMode, tool.mode);
        EXPECT_FALSE(view_->testAttribute(Qt::WA_AlwaysShowToolTips));
        // Delivers the paints still waiting from the tool change before the count is set to 0, so
        // that only the reset's own repaint is counted.
        Pump();
        counter.paints = 0;
        if (clear)
          view_->OnClear();
        else
          view_->ResetPreview();
        Pump();
        EXPECT_GT(counter.paints, 0) << "the tone graph is drawn again";
        EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
        // After the crop tool the mode is crop already, so no change goes through the frame and
        // the tips stay off. After move and zoom the change does happen and brings them back.
        EXPECT_EQ(view_->testAttribute(Qt::WA_AlwaysShowToolTips), tool.tipsAfterReset);
        for (int button : {1072, 1075, 1069}) EXPECT_FALSE(IsDlgButtonChecked(tone, button));
      }
  tone->hide();
}

// Does not use the fixture, because the resolutions and the stored option have to be set before
// the interface opens.
TEST(ViewRulers, TakeTheResolutionGivenBeforeTheyExist) {
  TestApp();
  qftest::TempRegistry registry;
  FakeManager manager;
  manager.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
  manager.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
  manager.enums[IOP_ICAP_XRESOLUTION] = {200, 300, 400};
  manager.enums[IOP_ICAP_YRESOLUTION] = {200, 300, 400};
  // The option is an index into the resolutions listed above, so 0 selects 200.
  WriteOption("Resolution", 0);  // 200 dpi, set while the page initialises
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  CPreviewWnd* preview = g_mainFrame->View()->Preview();
  EXPECT_EQ(preview->RulerXResolution(), 200);
  EXPECT_EQ(preview->HRuler()->scale.resolution, 200);
  EXPECT_EQ(preview->VRuler()->scale.resolution, 200);
  EXPECT_EQ(preview->HRuler()->scale.unit, preview->RulerUnit());
  UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
}

TEST_F(ViewTest, HostMessagesPassThrough) {
  MSG msg{};
  msg.message = 0x0200;  // a mouse move: idle work, not handled
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, &msg), 0);
  // A null message also gives 0 and must not be read.
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, nullptr), 0);
}

TEST_F(ViewTest, AboutBoxFromTheWindowMenuRollsTheCredits) {
  // The window menu carries About..., which opens the box modally.
  QStringList entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) entries << a->text();
    menu->close();
  });
  // Returns only once the timer has closed the menu. The empty first entry is the separator.
  g_mainFrame->ShowSystemMenu(g_mainFrame->mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(entries, (QStringList{"", "&About..."}));

  int rows = -1;
  QString version;
  // Takes the place of the modal run, so the test holds the dialog directly, sends it keys and
  // accepts it. The cast relies on the frame passing a CAboutDlg here.
  g_mainFrame->runAboutBox = [&](QDialog& dialog) {
    auto& about = static_cast<CAboutDlg&>(dialog);
    for (QLabel* label : about.findChildren<QLabel*>())
      if (label->property("controlId").toInt() == 1137) version = label->text();
    // With the clock a thousand times faster the credits roll to their end while the keys are
    // handled. The speed applies to all users of this clock, so it is set back to 1 afterwards.
    QfSetClockSpeed(1000);  // the 25 ms steps pass quickly
    for (char key : std::string("CCREDITS")) {
      // Qt numbers its letter keys in a row, so the distance from 'A' gives the key. Each press
      // carries Alt and the lower-case text.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'A'), Qt::AltModifier, QString(QChar(key).toLower()));
      QApplication::sendEvent(&about, &press);
    }
    QfSetClockSpeed(1);
    rows = about.CreditRowsShown();
    EXPECT_FALSE(about.Picture()->pixmap().isNull());
    about.accept();
  };
  EXPECT_TRUE(g_mainFrame->OnSysCommand(32));
  EXPECT_EQ(version, QStringLiteral("Version 1.0"));
  EXPECT_EQ(rows, 256 - 64);  // the credits' height less the picture's
  // The finished sequence leaves its state at 0, ready for another run.
  EXPECT_EQ(AboutSequenceState(), 0);
  Pump();  // the frame's repaint of the preview after the box
}

TEST(AboutBox, HiddenSequence) {
  // Feeds the keys one at a time, passing each returned state into the next step, and counts how
  // often the credits are started.
  auto run = [](const char* keys) {
    int state = 0, plays = 0;
    for (const char* k = keys; *k; ++k) {
      bool credits = false, consumed = false;
      state = AboutSequenceStep(state, *k, &credits, &consumed);
      plays += credits;
    }
    return std::pair<int, int>(state, plays);
  };
  EXPECT_EQ(run("credix"), (std::pair<int, int>(0, 0)));
  EXPECT_EQ(run("CREDITS"), (std::pair<int, int>(0, 1)));
  // A second C starts the sequence afresh instead of breaking it.
  EXPECT_EQ(run("CCREDITS"), (std::pair<int, int>(0, 1)));
  // An unfinished sequence keeps its state, 16 after five letters; the wrong letter in CRDITS
  // sends it back to 0.
  EXPECT_EQ(run("CREDI"), (std::pair<int, int>(16, 0)));
  EXPECT_EQ(run("CRDITS"), (std::pair<int, int>(0, 0)));
}

}  // namespace

namespace {

// A manager whose device is the bridge, so that Help finds the help file.
class ManagerWithBridge : public FakeManager {
public:
  // Hands out a pointer to the member, so it is valid only while this manager exists.
  ScannerInterface* GetDeviceObject() override { return &bridge; }
  ScannerInterface bridge{"OrvaneLumivueQF", nullptr};
};

// Where RecordHelpBox puts its texts. It is null outside the help test, and a message box is then
// answered without being kept.
std::vector<std::string>* g_helpBoxes = nullptr;
int RecordHelpBox(HWND, const char* text, const char*, UINT, void*) {
  if (g_helpBoxes) g_helpBoxes->push_back(text ? text : "");
  return IDOK;
}

TEST(SourceHelp, WithoutABrowserEveryHelpCommandNamesTheHelpPage) {
  TestApp();
  qftest::TempRegistry registry;
  ManagerWithBridge manager;
  manager.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
  manager.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  std::vector<std::string> boxes;
  g_helpBoxes = &boxes;
  void* previousContext = nullptr;
  // The window's platform layer installs its own boxes; the test answers them.
  QfMessageBoxHandler previous = QfSetMessageBoxHandler(RecordHelpBox, nullptr, &previousContext);
  const std::string page = qfui::HelpPage(manager.bridge.GetHelpFileName());
  ASSERT_FALSE(page.empty());
  // F1 as the window's focus gets it: wherever the focus is, it is Help.
  const auto f1 = [](QWidget* focus) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
  };
  // The ways to Help: the button, the frame's command, F1 with the focus on four different
  // widgets, and the Help of a dialog that is set up without being run.
  const std::function<void()> commands[] = {
      [] { g_mainFrame->View()->Button(57664)->click(); },
      [] { g_mainFrame->OnCommand(57670); },
      [f1] { f1(g_previewWnd); },
      [f1] { f1(g_mainFrame->View()->Button(1091)); },
      [f1] { f1(g_mainFrame->View()); },
      [f1] { f1(g_sheet); },
      [] {
        CFeederSettingsDlg dialog;
        dialog.OnInitDialog();
        dialog.OnHelp();
      },
  };
  for (bool browser : {true, false}) {
    // Stands in for starting a browser, and its result decides the path: true means the page was
    // opened and no box may appear, false makes the box name the page.
    qfui::SetHelpOpener([browser](const std::string&) { return browser; });
    for (size_t i = 0; i < std::size(commands); ++i) {
      boxes.clear();
      commands[i]();
      // Lets queued work run before the boxes are counted.
      Pump();
      if (browser) {
        EXPECT_TRUE(boxes.empty()) << "command " << i;
        continue;
      }
      ASSERT_EQ(boxes.size(), 1u) << "command " << i;
      EXPECT_NE(boxes[0].find(page), std::string::npos) << boxes[0];
      EXPECT_NE(boxes[0].find("web browser"), std::string::npos) << boxes[0];
    }
  }
  // The opener and the message box handler are global, so both are put back before the interface
  // closes.
  qfui::SetHelpOpener(nullptr);
  QfSetMessageBoxHandler(previous, previousContext);
  g_helpBoxes = nullptr;
  UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
}

TEST(HelpPage, ShipsBesideTheHelpFile) {
  // Help and F1 open the page that stands beside the bridge's help file name.
  const std::string page = qfui::HelpPage(std::string(QF_INSTALL_STAGE) + "/lvqfui.hlp");
  // The page keeps the folder and base name of the help file; only .hlp becomes .html.
  EXPECT_EQ(page, std::string(QF_INSTALL_STAGE) + "/lvqfui.html");
}

}  // namespace
