// The data source's window on a real X server, opened the way a user opens
// it: the utility's Show Driver on the emulated QF90, through the source
// manager, the data source, the manager and the driver. The test right-clicks
// the preview, reads the rulers and leaves screenshots of the frame, each page
// and the menu in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QCursor>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "qfui/qfui.h"
#include "screen_support.h"
#include "qfui/display.h"
#include "staged_installation.h"
#include "temp_folder.h"
#include "ui_fixture.h"
#include "installed_model.h"
#include "page_strip.h"
#include "utility_core.h"
#include "utility_dlg.h"

namespace {

const char* const kShots = QF_SCREENSHOT_DIR;

using namespace xscreen;

class WindowOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
      GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    uitest::App();
    qfui::Install();
    QDir().mkpath(QString::fromLatin1(kShots));
  }
};

// The display check that comes before any Qt application of the source or
// the utility finds this screen, whether Qt's platform is named or left to it.
TEST_F(WindowOnScreen, TheDisplayCheckReachesThisScreen) {
  for (const char* named : {"xcb", ""}) {
    SCOPED_TRACE(std::string("QT_QPA_PLATFORM \"") + named + "\"");
    qftest::ScopedEnv platform("QT_QPA_PLATFORM", named);
    qftest::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    qftest::ScopedEnv session("XDG_SESSION_TYPE", "");
    const qfui::DisplayCheck check = qfui::CheckDisplay();
    EXPECT_TRUE(check.usable) << check.problem;
    EXPECT_EQ(check.platform, "xcb");
  }
}

TEST_F(WindowOnScreen, ShowDriverMenuRulersAndScreenshots) {
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
  // The fixture brings its own registry; the installation goes into it.
  uitest::DialogFixture fixture(nullptr, 0, true);
  ASSERT_EQ(fixture.startResult, 0);
  qftest::WriteInstallation(QF_INSTALL_STAGE);
  QWidget* utility = fixture.dialog.get();
  utility->move(0, 0);
  ASSERT_TRUE(WaitFor([&] { return utility->isVisible() && utility->windowHandle()->isExposed(); }));
  Shot(utility, QStringLiteral("utility"));

  // Show Driver opens the data source's window.
  QTimer::singleShot(0, utility, [&] { fixture.dialog->OnShowDriver(); });
  const bool opened = WaitFor([] { return TopLevel("Lumivue") != nullptr; });
  for (const auto& shown : fixture.messages.shown) ADD_FAILURE() << "message box: " << shown.text;
  ASSERT_TRUE(opened) << "the driver's window never opened";
  QWidget* frame = TopLevel("Lumivue");
  ASSERT_TRUE(WaitFor([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }));
  const int dpi = int(std::lround(frame->screen()->logicalDotsPerInchX()));
  EXPECT_EQ(dpi, 96) << "the screenshots are meant for 96 dpi";
  // The window as it opens is the first page's screenshot below.

  // At 96 dpi the sheet ends above the status bar and the Mode list shows
  // its longest entry whole.
  QWidget* sheet = Child(frame, "CuiSheet");
  QWidget* statusBar = Child(frame, "pane4016")->parentWidget();
  ASSERT_NE(sheet, nullptr);
  EXPECT_LE(sheet->mapTo(frame, QPoint(0, sheet->height())).y(), statusBar->mapTo(frame, QPoint(0, 0)).y());
  auto* mode = qobject_cast<QComboBox*>(sheet->findChildren<QComboBox*>().value(0));
  ASSERT_NE(mode, nullptr);
  for (int i = 0; i < mode->count(); ++i) {
    QStyleOptionComboBox option;
    option.initFrom(mode);
    const QRect field = mode->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, mode);
    EXPECT_LE(mode->fontMetrics().horizontalAdvance(mode->itemText(i)), field.width()) << mode->itemText(i).toStdString();
  }

  // Every page of the settings sheet.
  auto* tabs = frame->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    QString title = tabs->tabText(i);
    title.remove(QLatin1Char('&'));
    title.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    Shot(frame, QStringLiteral("page%1_%2").arg(i + 1).arg(title));
  }
  tabs->setCurrentIndex(0);

  // The pointer resting on the resolution list shows its tip, and its status
  // text goes to the window's status line.
  QWidget* resolution = nullptr;
  for (QWidget* w : sheet->findChildren<QWidget*>())
    if (w->property("controlId").toInt() == 1012 && w->isVisible()) resolution = w;
  ASSERT_NE(resolution, nullptr);
  frame->activateWindow();
  WaitFor([&] { return frame->isActiveWindow(); }, 3000);
  const QPoint over = resolution->mapToGlobal(QPoint(resolution->width() / 3, resolution->height() / 2));
  QCursor::setPos(over - QPoint(40, 0));
  Settle();
  QCursor::setPos(over);
  const auto statusLine = [&] { return Child(frame, "pane0")->property("text").toString(); };
  EXPECT_TRUE(WaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Resolution"); }))
      << "no tip over the resolution list";
  EXPECT_EQ(statusLine().toStdString(), "Selects the scanning resolution in dots per inch.");
  Settle();
  ShotScreen(QStringLiteral("main_page_tip"));
  QCursor::setPos(frame->mapToGlobal(QPoint(frame->width() - 5, frame->height() - 5)));
  QToolTip::hideText();
  Settle();

  // Alt+Space opens the window menu; choosing About... with the keys opens
  // the About box.
  QStringList systemEntries;
  bool aboutShown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, frame, [&] {
    QWidget* box = TopLevel("CAboutDlg");
    if (box && box->windowHandle() && box->windowHandle()->isExposed()) {
      Shot(box, QStringLiteral("about"));
      aboutShown = true;
      box->close();
      return;
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu && systemEntries.isEmpty()) {
      for (QAction* a : menu->actions()) systemEntries << a->text();
      // From the event loop, not from inside this slot: the box runs its own loop.
      QTimer::singleShot(0, menu, [menu] {
        for (int key : {Qt::Key_Down, Qt::Key_Return}) {
          QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
          QApplication::sendEvent(menu, &press);
        }
      });
    }
  });
  poll.start(50);
  QKeyEvent altSpace(QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "));
  QApplication::sendEvent(frame, &altSpace);
  WaitFor([&] { return aboutShown && !TopLevel("CAboutDlg"); }, 5000);
  poll.stop();
  EXPECT_EQ(systemEntries, (QStringList{"", "&About..."}));
  EXPECT_TRUE(aboutShown);

  // A right click on the preview brings the menu up; Pixel puts the rulers
  // into scan pixels.
  QWidget* preview = Child(frame, "PicView");
  ASSERT_NE(preview, nullptr);
  QStringList entries;
  QTimer::singleShot(300, frame, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) entries << a->text();
    Shot(menu, QStringLiteral("menu"));
    if (QMenu* units = menu->actions().last()->menu()) units->actions().last()->trigger();
    menu->close();
  });
  Click(preview, QPoint(preview->width() / 2, preview->height() / 2), Qt::RightButton);
  EXPECT_EQ(entries, (QStringList{"Cropping Area...", "Cancel Cropping Area", "", "Unit"}));

  // The horizontal ruler in pixels: the label at the preview's right edge is
  // the scan width in pixels at the page's resolution (the width pane).
  QWidget* ruler = Child(frame, "HRuler");
  ASSERT_NE(ruler, nullptr);
  ruler->repaint();
  Settle();
  const QVariantList ticks = ruler->property("labels").toList();
  ASSERT_GE(ticks.size(), 2);
  const QPointF last = ticks.last().toPointF();  // (position, label)
  const double atEdge = last.y() / last.x() * preview->width();
  const QString widthPane = frame->findChild<QWidget*>(QStringLiteral("pane4016"))->property("text").toString();
  const double paneWidth = widthPane.section(QLatin1Char(' '), 0, 0).toDouble();
  EXPECT_GT(paneWidth, 1000) << widthPane.toStdString();
  EXPECT_NEAR(atEdge, paneWidth, paneWidth * 0.05) << "ruler " << last.y() << " at " << last.x();
  Shot(frame, QStringLiteral("frame_pixels"));

  // Closing the window hands control back to the utility, which is drawn again.
  frame->close();
  ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") == nullptr; })) << "the driver's window stayed open";
  ASSERT_TRUE(WaitFor([&] { return utility->isEnabled(); }));
  // Looks as before the driver's window: compared, not saved again.
  const QImage onScreen = Shot(utility);
  const QImage drawn = utility->grab().toImage().convertToFormat(onScreen.format());
  EXPECT_EQ(onScreen.size(), drawn.size());
  if (onScreen.size() == drawn.size()) {
    int differing = 0;
    for (int y = 0; y < drawn.height(); y += 4)
      for (int x = 0; x < drawn.width(); x += 4) differing += onScreen.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_LT(differing, drawn.width() * drawn.height() / 16 / 50) << "the utility was not repainted";
  }
}

}  // namespace

namespace {

TEST_F(WindowOnScreen, ScanWithDeviceTimingShowsProgress) {
  // Device timing: the transfer takes long enough for a user to watch it.
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90,timing=real");
  uitest::DialogFixture fixture(nullptr, 0, true);
  ASSERT_EQ(fixture.startResult, 0);
  qftest::WriteInstallation(QF_INSTALL_STAGE);
  QWidget* utility = fixture.dialog.get();
  utility->move(0, 0);
  ASSERT_TRUE(WaitFor([&] { return utility->isVisible() && utility->windowHandle()->isExposed(); }));
  QTimer::singleShot(0, utility, [&] { fixture.dialog->OnShowDriver(); });
  ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") != nullptr; })) << "the driver's window never opened";
  QWidget* frame = TopLevel("Lumivue");
  ASSERT_TRUE(WaitFor([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }));

  // The window thread waits for the pages in the transfer; the progress
  // window still appears and the timer keeps running.
  bool progressSeen = false;
  int ticks = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++ticks;
    QWidget* progress = TopLevel("NrtProgressWindow");
    if (progress && !progressSeen && progress->windowHandle() && progress->windowHandle()->isExposed()) {
      progressSeen = true;
      Shot(progress, QStringLiteral("progress"));
    }
  });
  poll.start(20);
  QPushButton* scan = nullptr;
  for (QPushButton* b : frame->findChildren<QPushButton*>())
    if (b->property("controlId").toInt() == 1091) scan = b;
  ASSERT_NE(scan, nullptr);
  QTimer::singleShot(0, scan, [scan] { scan->click(); });
  ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") == nullptr; }, 40000)) << "the scan never ended";
  poll.stop();
  for (const auto& shown : fixture.messages.shown) ADD_FAILURE() << "message box: " << shown.text;
  EXPECT_TRUE(progressSeen);
  EXPECT_GT(ticks, 3);
  Shot(utility, QStringLiteral("utility_after_scan"));
}

}  // namespace

namespace {

// However the user stops a batch started in the source's window (its close
// box, Cancel or Esc in "Now Scanning..."), the utility gets its controls
// back and keeps the pages that came in, shown as thumbnails. The film is far
// longer than the test waits for, so the batch ends only by the stop.
TEST_F(WindowOnScreen, StoppingABatchOfTheSourceWindowKeepsItsPages) {
  const struct {
    const char* how;
    std::function<void(QWidget* frame, QWidget* progress)> stop;
  } ways[] = {
      {"the source window's close box", [](QWidget* frame, QWidget*) { frame->close(); }},
      {"Cancel in the progress window",
       [](QWidget*, QWidget* progress) { progress->findChild<QPushButton*>()->click(); }},
      {"Esc in the progress window",
       [](QWidget*, QWidget* progress) {
         QWidget* focus = progress->focusWidget() ? progress->focusWidget() : progress;
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(focus, &esc);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90trn,frames=1000,rate=1000000");
    uitest::DialogFixture fixture([](batchscan::CUtilSettings& s) { s.scanRange = 1; }, batchscan::MODEL_QF90_TRN,
                                  true);
    ASSERT_EQ(fixture.startResult, 0);
    qftest::WriteInstallation(QF_INSTALL_STAGE, "QF90TRN");
    batchscan::CUtilityDlg* utility = fixture.dialog.get();
    utility->move(0, 0);
    ASSERT_TRUE(WaitFor([&] { return Exposed(utility); }));
    QTimer::singleShot(0, utility, [utility] { utility->OnShowDriver(); });
    ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") != nullptr; })) << "the driver's window never opened";
    QPointer<QWidget> frame = TopLevel("Lumivue");
    ASSERT_TRUE(WaitFor([&] { return Exposed(frame); }));
    QPushButton* scan = nullptr;
    for (QPushButton* b : frame->findChildren<QPushButton*>())
      if (b->property("controlId").toInt() == 1091) scan = b;
    ASSERT_NE(scan, nullptr);

    // Stopped from the event loop that the batch runs, once a page has come in.
    bool stopped = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* progress = TopLevel("NrtProgressWindow");
      if (stopped || !frame || !progress || !Exposed(progress) || utility->Core()->nextPageNumber < 2) return;
      stopped = true;
      way.stop(frame, progress);
    });
    poll.start(20);
    QTimer::singleShot(0, scan, [scan] { scan->click(); });
    ASSERT_TRUE(WaitFor([&] { return stopped && utility->isEnabled() && !TopLevel("Lumivue"); }, 60000))
        << "the batch was never stopped, or the utility stayed disabled";
    poll.stop();
    for (const auto& shown : fixture.messages.shown) ADD_FAILURE() << "message box: " << shown.text;

    const int pages = utility->Core()->nextPageNumber;
    EXPECT_GE(pages, 1);
    EXPECT_EQ(utility->Strip()->ThumbnailCount(), std::min(pages, 4));
    EXPECT_EQ(fixture.C<QLabel>(1022)->text(), QStringLiteral("/ %1").arg(pages));
    for (int n = 1; n <= pages; ++n) EXPECT_TRUE(batchtest::Exists(utility->Settings()->TempPageName(n))) << n;
    for (int id : {batchscan::ID_SCAN, batchscan::ID_SHOW_DRIVER, batchscan::ID_SAVE, batchscan::ID_CLEAR})
      EXPECT_TRUE(utility->ToolButton(id)->isEnabled()) << "tool " << id;
    for (int id : {1047, 1002, 1006, 1011, 1023}) EXPECT_TRUE(fixture.Ctl(id)->isEnabled()) << "control " << id;
    if (way.how == ways[0].how) Shot(utility, QStringLiteral("utility_after_source_window_closed"));
  }
}

}  // namespace
