/*
 * Checks scrolling in a zoomed preview and the toolbar of the main frame. The preview tests build
 * the window directly and compare its scroll offset, scroll bars, ruler origins and coordinate
 * mapping, which have to move together whichever way a scroll arrives. The toolbar tests go
 * through the entry function instead: they open a session, store the rulers option, enable the
 * window and then send system commands or trigger actions. Expected positions are computed from
 * the bar extent, because that depends on the platform's style.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollBar>
#include <QToolBar>

#include "dsuiview.h"
#include "mainframe.h"
#include "previewwnd.h"
#include "qfui/qfui.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"

extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

// A preview of an 800 x 1000 bitmap in a 400 x 500 client (fit scale 0.5),
// with its rulers, zoomed to 2.0.
class ZoomedPreview : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    preview_ = new CPreviewWnd(&parent_);
    preview_->setGeometry(30, 30, 400, 500);
    preview_->CreateRulers();
    preview_->ShowRulers(1);
    // The bitmap goes in while the zoom is still 1.0; SetZoom comes last, when size, rulers and
    // image are all in place.
    preview_->SetPreviewImage(dib_.data(), 0);
    parent_.resize(500, 600);
    parent_.show();
    preview_->SetZoom(2.0);
  }
  QApplication& app_ = TestApp();  // before any widget member
  qftest::TempRegistry registry_;
  // The preview refers to these bytes without copying them. Members are destroyed in reverse
  // order, so parent_ takes the preview down before the bytes are freed.
  std::vector<unsigned char> dib_ = MakeDib(800, 1000);
  QWidget parent_;
  // Owned by parent_, which deletes it as a child widget.
  CPreviewWnd* preview_ = nullptr;
};

TEST_F(ZoomedPreview, BarsTakeTheirRoomFromTheClient) {
  const int bar = preview_->BarExtent();
  // With an extent of 0 the checks below could not tell whether the client gave up any room.
  ASSERT_GT(bar, 0);
  EXPECT_FALSE(preview_->HBar()->isHidden());
  EXPECT_FALSE(preview_->VBar()->isHidden());
  EXPECT_EQ(preview_->ClientWidth(), 400 - bar);
  EXPECT_EQ(preview_->ClientHeight(), 500 - bar);
  EXPECT_EQ(preview_->TotalWidth(), 2 * preview_->ClientWidth());
  // With bars of 16 pixels, for example, the client is 384 wide, the total 768 and the largest
  // scroll position 384.
  EXPECT_EQ(preview_->HBar()->maximum(), preview_->TotalWidth() - preview_->ClientWidth());
  EXPECT_EQ(preview_->VBar()->maximum(), preview_->TotalHeight() - preview_->ClientHeight());
  // Client rows run from 0 to ClientHeight() - 1, so the bar starts on the first row after them;
  // the vertical bar does the same with columns.
  EXPECT_EQ(preview_->HBar()->geometry().top(), preview_->ClientHeight());
  EXPECT_EQ(preview_->VBar()->geometry().left(), preview_->ClientWidth());
  // The height decides the scale here. With bars of 16 pixels it is 0.484, although the width
  // alone would give 384 / 800 = 0.48.
  EXPECT_DOUBLE_EQ(preview_->FitScale(), (500.0 - bar) / 1000);

  // Scrolled to the far corner, the image's last row and column are in view
  // beside the bars, not under them.
  preview_->OnHScroll(kSbBottom, 0);
  preview_->OnVScroll(kSbBottom, 0);
  const QPoint corner = preview_->ClientToImage(QPoint(preview_->ClientWidth() - 1, preview_->ClientHeight() - 1));
  // A lower bound in whole-number arithmetic: bars of 16 pixels make it 765. The row check is
  // tighter: (484 + 483) / 2 / 0.484 is 998.97, which rounds to 999, the last row.
  EXPECT_GE(corner.x(), 800 * (400 - bar) / (500 - bar) * (500 - bar) / 400 - 2);
  EXPECT_GE(corner.y(), 1000 - 1);
}

TEST_F(ZoomedPreview, MappingAndRulersFollowTheScrollPosition) {
  preview_->ScrollToPosition(100, 200);
  EXPECT_EQ(preview_->HBar()->value(), 100);
  EXPECT_EQ(preview_->VBar()->value(), 200);
  for (QPoint p : {QPoint(0, 0), QPoint(200, 200), QPoint(37, 91)}) {
    const QPoint back = preview_->ImageToClient(preview_->ClientToImage(p));
    // Each direction rounds to whole pixels, which can cost about one pixel per axis, and the
    // Manhattan length adds both axes.
    EXPECT_LE((back - p).manhattanLength(), 2) << p.x() << "," << p.y();
  }

  // Scroll messages: line = total / 100, page = total / 10, ends clamped,
  // thumb-position requests ignored.
  const int limitX = preview_->TotalWidth() - preview_->ClientWidth();
  const int limitY = preview_->TotalHeight() - preview_->ClientHeight();
  // Integer division truncates: a total of 768 gives a line of 7 and a page of 76.
  const int lineX = preview_->TotalWidth() / 100, pageX = preview_->TotalWidth() / 10;
  const int lineY = preview_->TotalHeight() / 100, pageY = preview_->TotalHeight() / 10;
  EXPECT_EQ(preview_->LineX(), lineX);
  EXPECT_EQ(preview_->PageY(), pageY);
  struct Step {
    bool horizontal;
    int code, pos, expected;
  };
  // The rows build on each other, so their order matters. With bars of 16 pixels the horizontal
  // ones run 100, 107, 183, 384, 384, 123, 123, 0, 0, and the vertical ones 200, 104, 113, 484, 7.
  const Step steps[] = {
      {true, kSbLineDown, 0, 100 + lineX},  {true, kSbPageDown, 0, 100 + lineX + pageX},
      {true, kSbBottom, 0, limitX},         {true, kSbLineDown, 0, limitX},
      {true, kSbThumbTrack, 123, 123},      {true, kSbThumbPosition, 300, 123},
      {true, kSbTop, 0, 0},                 {true, kSbLineUp, 0, 0},
      {false, kSbPageUp, 0, 200 - pageY},   {false, kSbLineDown, 0, 200 - pageY + lineY},
      {false, kSbBottom, 0, limitY},        {false, kSbThumbTrack, 7, 7},
  };
  for (const Step& s : steps) {
    if (s.horizontal) {
      preview_->OnHScroll(s.code, s.pos);
      EXPECT_EQ(preview_->ScrollX(), s.expected) << "h " << s.code;
      // The ruler's origin has to equal the scroll offset after each step, or its marks would no
      // longer match the image below.
      EXPECT_EQ(preview_->HRuler()->scale.origin, s.expected) << "h " << s.code;
      EXPECT_EQ(preview_->HBar()->value(), s.expected);
    } else {
      preview_->OnVScroll(s.code, s.pos);
      EXPECT_EQ(preview_->ScrollY(), s.expected) << "v " << s.code;
      EXPECT_EQ(preview_->VRuler()->scale.origin, s.expected) << "v " << s.code;
      EXPECT_EQ(preview_->VBar()->value(), s.expected);
    }
  }
  EXPECT_EQ(preview_->ClientToImage(QPoint(0, 0)).x(), 0);

  // The bars themselves go through the same path.
  preview_->HBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // The steps above left the horizontal position at 0, so one page lands exactly on pageX. This
  // also ties the bar's own page step to the one used for scroll messages.
  EXPECT_EQ(preview_->ScrollX(), pageX);
  EXPECT_EQ(preview_->HBar()->value(), pageX);
  EXPECT_EQ(preview_->HRuler()->scale.origin, pageX);
  preview_->VBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(preview_->ScrollY(), limitY);
  EXPECT_EQ(preview_->VRuler()->scale.origin, limitY);
}

TEST_F(ZoomedPreview, BarsGoWithTheZoomAndATinyClient) {
  const int bar = preview_->BarExtent();
  ASSERT_GT(bar, 0);
  preview_->ScrollToPosition(50, 60);

  // Too small for three bar widths: both bars hide, and scroll messages
  // no longer move the image.
  preview_->resize(3 * bar - 1, 400);
  EXPECT_TRUE(preview_->HBar()->isHidden());
  EXPECT_TRUE(preview_->VBar()->isHidden());
  // Read after the resize, since only the message that follows must leave the position alone.
  const int x = preview_->ScrollX();
  preview_->OnHScroll(kSbLineDown, 0);
  EXPECT_EQ(preview_->ScrollX(), x);

  // Now the height is the short side: one dimension below the limit is enough to hide both bars.
  preview_->resize(400, 3 * bar - 1);
  EXPECT_TRUE(preview_->HBar()->isHidden());
  EXPECT_TRUE(preview_->VBar()->isHidden());

  // Room again: both bars, beside the client.
  preview_->resize(4 * bar + 20, 4 * bar + 40);
  EXPECT_FALSE(preview_->HBar()->isHidden());
  EXPECT_FALSE(preview_->VBar()->isHidden());
  // QRect's bottom() and right() name the last pixel inside, hence the - 1 for a bar flush with
  // the window's edge.
  EXPECT_EQ(preview_->HBar()->geometry().bottom(), preview_->height() - 1);
  EXPECT_EQ(preview_->VBar()->geometry().right(), preview_->width() - 1);
  EXPECT_EQ(preview_->ClientWidth(), preview_->width() - bar);

  // Back at 1.0 nothing scrolls and the bars go.
  preview_->SetZoom(1.0);
  EXPECT_TRUE(preview_->HBar()->isHidden());
  EXPECT_TRUE(preview_->VBar()->isHidden());
  EXPECT_EQ(preview_->ScrollX(), 0);
  EXPECT_EQ(preview_->ScrollY(), 0);
  EXPECT_EQ(preview_->ClientWidth(), preview_->width());
  // At zoom 1.0 the image fits the client, so even a page-down message has nowhere to go.
  preview_->OnVScroll(kSbPageDown, 0);
  EXPECT_EQ(preview_->ScrollY(), 0);
}

// ---- the frame's toolbar ---------------------------------------------------

class FrameToolBar : public ::testing::Test {
protected:
  void SetUp() override { TestApp(); }
  void Open(int rulersOption) {
    ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
    // Has to be stored before the enable request, because the frame takes the rulers button's
    // state from it when it is created.
    WriteOption("Rulers", static_cast<unsigned long>(rulersOption));
    ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
    ASSERT_NE(g_mainFrame, nullptr);
  }
  // A test may already have closed its session; the request then only answers 1, so the result is
  // not checked.
  void TearDown() override { UI_Entry(UI_ENTRY_CLOSE, 0, nullptr); }
  qftest::TempRegistry registry_;
  FakeManager manager_;
};

TEST_F(FrameToolBar, HiddenUntilTheSystemCommandToggles) {
  Open(0);
  QToolBar* bar = g_mainFrame->ToolBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->property("controlId").toInt(), 0xE800);
  EXPECT_EQ(bar->windowTitle(), QStringLiteral("PW Lumivue Toolbar"));
  EXPECT_TRUE(bar->isHidden());
  for (int id : {32781, 32777, 57664}) EXPECT_NE(g_mainFrame->ToolBarAction(id), nullptr) << id;
  EXPECT_EQ(g_mainFrame->ToolBarAction(32782), nullptr);

  // The height without the toolbar, which the view has to get back once the bar is hidden again.
  const int viewHeight = g_mainFrame->View()->height();
  EXPECT_FALSE(g_mainFrame->OnSysCommand(333));
  EXPECT_TRUE(bar->isHidden());
  EXPECT_TRUE(g_mainFrame->OnSysCommand(0x12340000 | 332));  // low 16 bits count
  EXPECT_FALSE(bar->isHidden());
  EXPECT_LT(g_mainFrame->View()->height(), viewHeight);  // laid out again
  EXPECT_TRUE(g_mainFrame->OnSysCommand(332));
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(g_mainFrame->View()->height(), viewHeight);

  // The host hands the system command over with the frame's window.
  MSG msg{};
  msg.hwnd = qfui::Hwnd(g_mainFrame);
  msg.message = 0x0112;
  msg.wParam = 332;
  // 1 means the frame used the message and 0 leaves it to the host.
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, &msg), 1);
  EXPECT_FALSE(bar->isHidden());
  msg.wParam = 0xF020;  // minimise: not the frame's own
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, &msg), 0);
  msg.wParam = 332;
  msg.hwnd = qfui::Hwnd(g_mainFrame->View());  // another window's menu
  EXPECT_EQ(UI_Entry(UI_ENTRY_PROCESSEVENT, 0, &msg), 0);
  // Had either of the last two messages reached the toggle, the bar would be hidden now.
  EXPECT_FALSE(bar->isHidden());
  g_mainFrame->OnSysCommand(332);

  // No automatic-tone button: checking it changes nothing.
  g_mainFrame->CheckAutoToneButton(1);
  EXPECT_EQ(g_mainFrame->ToolBarAction(32782), nullptr);

  // Clear on the toolbar reaches the form view.
  g_mainFrame->OnIdle();
  QAction* clear = g_mainFrame->ToolBarAction(32781);
  EXPECT_TRUE(clear->isEnabled());
  // Counts the resets logged so far, so that those from building the window can be subtracted.
  const auto resets = [this] {
    int n = 0;
    for (const std::string& c : manager_.Calls()) n += c == "ResetPreviewFrame";
    return n;
  };
  const int before = resets();
  clear->trigger();
  // One Clear sends two resets; the exact count would also expose a click that is delivered twice.
  EXPECT_EQ(resets(), before + 2);
}

TEST_F(FrameToolBar, RulersButtonStartsFromTheStoredOption) {
  for (int stored : {0, 1}) {
    SCOPED_TRACE(stored);
    // The registry lasts for both rounds and the first one leaves the option at 1, so Open writes
    // it anew each time.
    Open(stored);
    QAction* rulers = g_mainFrame->ToolBarAction(32777);
    ASSERT_NE(rulers, nullptr);
    EXPECT_TRUE(rulers->isCheckable());
    EXPECT_EQ(rulers->isChecked(), stored == 1);
    // The form view's first update turns the rulers on; the button keeps the
    // state the frame found.
    unsigned long now = 0;
    // The default is 0, so reading 1 in the first round shows that the option was changed after
    // the button took its state.
    ReadOption("Rulers", &now, 0, 1);
    EXPECT_EQ(now, 1u);
    g_mainFrame->OnIdle();
    EXPECT_EQ(rulers->isChecked(), stored == 1);
    // Ends the session within the round, so that the next Open builds a new frame that reads the
    // option again.
    UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
  }
}

}  // namespace
