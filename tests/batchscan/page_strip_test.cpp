// The page strip: screens of four thumbnails, selection by mouse, keyboard
// and Show Page, and what it paints.
#include <QMouseEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "dib_image.h"
#include "page_strip.h"
#include "view_wnd.h"
#include "ui_fixture.h"

namespace {

using namespace batchscan;
using uitest::DialogFixture;

void Click(QWidget* w, QPoint at, bool dbl = false) {
    QMouseEvent press(dbl ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(PageStrip, VisibleRangeOfEachScreen) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    CPageStrip* strip = f.dialog->Strip();
    struct Case { int pages; int screen; int first; int last; };
    for (const Case c : {Case{1, 1, 1, 1}, Case{4, 1, 1, 4}, Case{5, 1, 1, 4}, Case{5, 2, 1, 1}, Case{7, 2, 1, 3},
                         Case{8, 2, 1, 4}, Case{9, 3, 1, 1}}) {
        f.dialog->Settings()->pageCount = c.pages;
        strip->screen = c.screen;
        int first = 0, last = 0;
        strip->VisibleRange(first, last);
        EXPECT_EQ(first, c.first) << c.pages << " pages, screen " << c.screen;
        EXPECT_EQ(last, c.last) << c.pages << " pages, screen " << c.screen;
    }
    EXPECT_EQ(CPageStrip::ScreensFor(4), 1);
    EXPECT_EQ(CPageStrip::ScreensFor(5), 2);
    EXPECT_EQ(CPageStrip::ScreenOf(4), 1);
    EXPECT_EQ(CPageStrip::ScreenOf(5), 2);
}

TEST(PageStrip, FourPagesOneScreenFivePagesTwo) {
    for (int pages : {4, 5}) {
        DialogFixture f;
        ASSERT_EQ(f.startResult, 0);
        f.Scan(pages);
        EXPECT_EQ(f.dialog->StripScrollBar()->isVisible(), pages > 4);
        EXPECT_EQ(f.dialog->Strip()->screens, pages > 4 ? 2 : 1);
        EXPECT_EQ(f.dialog->Strip()->ThumbnailCount(), 4);
    }
}

TEST(PageStrip, SecondScreenShowsItsOwnPages) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    // Page n is black left of column 16n, so every reduction differs.
    std::vector<testdib::Page> pages;
    for (int n = 1; n <= 8; ++n) {
        testdib::Page page = batchtest::OneBitPage(256, 320);
        page.pixel = [n](int x, int) { return x < 16 * n ? 0u : 1u; };
        pages.push_back(page);
    }
    f.Scan(pages);
    CPageStrip* strip = f.dialog->Strip();
    strip->OnScrollAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(strip->screen, 2);
    EXPECT_EQ(f.dialog->StripScrollBar()->sliderPosition(), 2);
    ASSERT_EQ(strip->ThumbnailCount(), 4);
    CUtilSettings& s = *f.dialog->Settings();
    for (int i = 0; i < 4; ++i) {
        const int page = 5 + i;
        const QImage expected =
            TakeGlobalDib(f.dialog->Pages()->ReadThumbnail(s.TempPageName(page).c_str(), page - 1));
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(strip->Thumbnail(i).size(), QSize(16, 20));
        EXPECT_EQ(strip->Thumbnail(i), expected) << "page " << page;
    }
    EXPECT_NE(strip->Thumbnail(0), strip->Thumbnail(1));
    strip->OnScrollAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(strip->screen, 2) << "no screen after the last";
    strip->OnScrollAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(strip->screen, 1);
}

TEST(PageStrip, ClickSelectsAQuadrantThatHasAPage) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(3);
    CPageStrip* strip = f.dialog->Strip();
    strip->resize(300, 360);
    Click(strip, QPoint(280, 340));
    EXPECT_EQ(strip->selectedPage, 1) << "no fourth page";
    Click(strip, QPoint(280, 20));
    EXPECT_EQ(strip->selectedPage, 2);
    EXPECT_EQ(f.C<QLineEdit>(1005)->text(), "2");
    Click(strip, QPoint(20, 340), true);
    EXPECT_EQ(strip->selectedPage, 3);
    ASSERT_NE(f.dialog->Viewer(), nullptr) << "a double click opens the viewer";
    EXPECT_FALSE(f.dialog->isEnabled());
    f.dialog->Viewer()->close();
    QApplication::processEvents();
}

TEST(PageStrip, KeysMovePagesAndScreens) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(7);
    CPageStrip* strip = f.dialog->Strip();
    struct Step { int key; int page; int screen; };
    strip->selectedPage = 6;
    for (const Step s : {Step{Qt::Key_PageDown, 7, 2}, Step{Qt::Key_Right, 7, 2}, Step{Qt::Key_PageUp, 3, 1},
                         Step{Qt::Key_End, 7, 2}, Step{Qt::Key_Home, 1, 1}, Step{Qt::Key_Left, 1, 1},
                         Step{Qt::Key_Down, 1, 1}, Step{Qt::Key_Right, 2, 1}}) {
        f.Key(strip, s.key);
        EXPECT_EQ(strip->selectedPage, s.page) << s.key;
        EXPECT_EQ(strip->screen, s.screen) << s.key;
    }
    EXPECT_EQ(f.C<QLineEdit>(1005)->text(), "2");
    // The dialog forwards the keys of other controls to the strip.
    f.Key(f.Ctl(1047), Qt::Key_End);
    EXPECT_EQ(strip->selectedPage, 7);
}

TEST(PageStrip, ShowPageAndGo) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(7);
    CPageStrip* strip = f.dialog->Strip();
    auto* showPage = f.C<QLineEdit>(1005);
    struct Case { const char* typed; int page; int screen; const char* shown; };
    for (const Case c : {Case{"6", 6, 2, "6"}, Case{"0", 6, 2, "6"}, Case{"8", 6, 2, "6"}, Case{"2", 2, 1, "2"}}) {
        showPage->setText(c.typed);
        f.dialog->OnShowPageKillFocus();
        EXPECT_EQ(strip->selectedPage, c.page) << c.typed;
        EXPECT_EQ(strip->screen, c.screen) << c.typed;
        EXPECT_EQ(showPage->text(), c.shown) << c.typed;
    }
    showPage->setText("5");
    f.dialog->OnGo();
    EXPECT_EQ(strip->selectedPage, 5);
    EXPECT_EQ(strip->ThumbnailCount(), 3);
}

TEST(PageStrip, PaintsFramesAndStaysWhiteWithAutomaticSaving) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(2, 512, 640);
    CPageStrip* strip = f.dialog->Strip();
    strip->resize(300, 360);
    QImage shot = strip->grab().toImage();
    const QRect first = strip->PictureRect(0);
    const QRect second = strip->PictureRect(1);
    EXPECT_EQ(QColor(shot.pixel(first.left() - 2, first.center().y())), QColor(0, 255, 0)) << "selected";
    EXPECT_EQ(QColor(shot.pixel(second.left() - 2, second.center().y())), QColor(0, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(150, 150, 150));
    f.dialog->Settings()->autoSave = 1;
    shot = strip->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(first.center())), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(Qt::white));
}

TEST(PageStrip, PageNumbersStandOutBelowTheirFrames) {
    for (const QSize page : {QSize(512, 1600), QSize(1600, 512), QSize(512, 640)}) {
        DialogFixture f;
        ASSERT_EQ(f.startResult, 0);
        f.Scan(4, page.width(), page.height());
        CPageStrip* strip = f.dialog->Strip();
        strip->resize(300, 360);
        const QImage shot = strip->grab().toImage();
        for (int slot = 0; slot < 4; ++slot) {
            const QRect number = strip->NumberRect(slot);
            const QRect frame = strip->PictureRect(slot).adjusted(-4, -4, 4, 4);
            EXPECT_FALSE(number.intersects(frame)) << page.width() << "x" << page.height() << " slot " << slot;
            // Dark digits on the grey strip.
            int dark = 0;
            for (int y = number.top(); y <= number.bottom(); ++y)
                for (int x = number.left(); x <= number.right(); ++x) dark += QColor(shot.pixel(x, y)).lightness() < 64;
            EXPECT_GT(dark, 4) << page.width() << "x" << page.height() << " slot " << slot;
        }
    }
}

}  // namespace
