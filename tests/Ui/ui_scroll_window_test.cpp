// The scroll window base: bars only when the total exceeds the client, their
// room taken from the client, line and page steps, clamping at the limits.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "scrollwnd.h"
#include "ui_test_support.h"

namespace {

class ScrollWindow : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    window_.resize(200, 100);
    window_.show();
    bar_ = window_.BarExtent();
    ASSERT_GT(bar_, 0);
  }
  QApplication& app_ = TestApp();  // before the window
  CScrollWnd window_;
  int bar_ = 0;
};

TEST_F(ScrollWindow, BarsFollowTheTotalAgainstTheClient) {
  struct Case {
    const char* what;
    int totalWidth, totalHeight;
    bool horizontal, vertical;
  };
  const Case cases[] = {
      {"equal to the client", 200, 100, false, false},
      {"smaller", 50, 20, false, false},
      {"wider only", 400, 50, true, false},
      {"taller only", 100, 300, false, true},
      {"both", 400, 300, true, true},
      // The vertical bar's room makes the horizontal one needed after all.
      {"taller and a little too wide once the vertical bar shows", 200 - bar_ / 2, 300, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.SetScrollSizes(kMapText, QSize(c.totalWidth, c.totalHeight));
    EXPECT_EQ(window_.HBarShown(), c.horizontal);
    EXPECT_EQ(window_.VBarShown(), c.vertical);
    EXPECT_EQ(window_.ClientWidth(), 200 - (c.vertical ? bar_ : 0));
    EXPECT_EQ(window_.ClientHeight(), 100 - (c.horizontal ? bar_ : 0));
    if (c.horizontal) { EXPECT_EQ(window_.HBar()->maximum(), c.totalWidth - window_.ClientWidth()); }
    if (c.vertical) { EXPECT_EQ(window_.VBar()->maximum(), c.totalHeight - window_.ClientHeight()); }
  }
  // Back within the client: both bars go and the position returns to the origin.
  window_.SetScrollSizes(kMapText, QSize(400, 300));
  window_.ScrollToPosition(QPoint(50, 60));
  EXPECT_EQ(window_.GetScrollPosition(), QPoint(50, 60));
  window_.SetScrollSizes(kMapText, QSize(150, 80));
  EXPECT_FALSE(window_.HBarShown());
  EXPECT_FALSE(window_.VBarShown());
  EXPECT_EQ(window_.GetDeviceScrollPosition(), QPoint(0, 0));
}

TEST_F(ScrollWindow, PageAndLineDefaultToTenthsAndStepTheBars) {
  window_.SetScrollSizes(kMapText, QSize(1000, 800));
  EXPECT_EQ(window_.PageX(), 100);
  EXPECT_EQ(window_.PageY(), 80);
  EXPECT_EQ(window_.LineX(), 10);
  EXPECT_EQ(window_.LineY(), 8);
  window_.SetScrollSizes(kMapText, QSize(1000, 800), QSize(50, 40), QSize(3, 2));
  EXPECT_EQ(window_.PageX(), 50);
  EXPECT_EQ(window_.LineY(), 2);

  const int limitX = 1000 - window_.ClientWidth(), limitY = 800 - window_.ClientHeight();
  // Arrow clicks at the ends change nothing and report it.
  EXPECT_FALSE(window_.OnScroll(0xFF00 | kSbLineUp, 0));
  EXPECT_TRUE(window_.OnScroll(0xFF00 | kSbLineDown, 0));
  EXPECT_EQ(window_.ScrollX(), 3);
  EXPECT_TRUE(window_.OnScroll(0xFF00 | kSbBottom, 0));
  EXPECT_EQ(window_.ScrollX(), limitX);
  EXPECT_FALSE(window_.OnScroll(0xFF00 | kSbLineDown, 0));
  // Both axes in one request.
  EXPECT_TRUE(window_.OnScroll((kSbPageDown << 8) | kSbPageUp, 0));
  EXPECT_EQ(window_.GetDeviceScrollPosition(), QPoint(limitX - 50, 40));
  // Only thumb tracking moves; the release position is ignored.
  EXPECT_FALSE(window_.OnScroll((kSbThumbPosition << 8) | 0xFF, 5));
  EXPECT_TRUE(window_.OnScroll((kSbThumbTrack << 8) | 0xFF, 5));
  EXPECT_EQ(window_.ScrollY(), 5);
  // Without doing it, the answer says whether it would scroll.
  EXPECT_TRUE(window_.OnScrollBy(QSize(0, 10000), false));
  EXPECT_EQ(window_.ScrollY(), 5);
  EXPECT_TRUE(window_.OnScrollBy(QSize(0, 10000), true));
  EXPECT_EQ(window_.ScrollY(), limitY);
}

TEST_F(ScrollWindow, CentringScaleToFitAndWindowRects) {
  window_.SetScrollSizes(kMapText, QSize(1000, 800));
  window_.CenterOnPoint(QPoint(500, 10000));
  EXPECT_EQ(window_.ScrollX(), 500 - window_.ClientWidth() / 2);
  EXPECT_EQ(window_.ScrollY(), 800 - window_.ClientHeight());
  window_.CenterOnPoint(QPoint(10, 10));  // before the origin: 0
  EXPECT_EQ(window_.GetDeviceScrollPosition(), QPoint(0, 0));

  // A total smaller than the client is drawn centred with the flag set.
  window_.SetScrollSizes(kMapText, QSize(100, 40));
  window_.centerFlag = 1;
  EXPECT_EQ(window_.GetDeviceScrollPosition(), QPoint(-(200 - 100) / 2, -(100 - 40) / 2));
  window_.centerFlag = 0;

  // The window rectangle that holds the client needs room for the bars the
  // total asks for.
  window_.SetScrollSizes(kMapText, QSize(1000, 800));
  QRect rect(0, 0, 300, 900);
  window_.CalcWindowRect(&rect, kAdjustOutside);
  EXPECT_EQ(rect.size(), QSize(300, 900 + bar_));

  // Scale to fit: the whole total maps onto the client, no bars, no scrolling.
  window_.ScrollToPosition(QPoint(40, 40));
  window_.SetScaleToFitSize(QSize(1000, 800));
  EXPECT_EQ(window_.MapMode(), kMapScaleToFit);
  EXPECT_FALSE(window_.HBarShown());
  EXPECT_FALSE(window_.VBarShown());
  EXPECT_EQ(window_.GetScrollPosition(), QPoint(0, 0));
  window_.resize(300, 150);
  EXPECT_EQ(window_.TotalWidth(), 300);
  EXPECT_EQ(window_.TotalHeight(), 150);
  int mode = 0;
  QSize total, page, line;
  window_.GetDeviceScrollSizes(&mode, &total, &page, &line);
  EXPECT_EQ(mode, kMapScaleToFit);
  EXPECT_EQ(total, QSize(300, 150));
}

}  // namespace
