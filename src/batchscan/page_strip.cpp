/*
 * Shows the stored pages as a grid of thumbnails and turns mouse, keyboard and scroll bar input
 * into a current screen and a selected page. A change of screen goes through BuildVisible, which
 * reads that screen's pages into slots_; paintEvent then draws from memory without touching the
 * files. While slots_ is empty, it paints the live page of a scan or plain white. A slot stands
 * for page 4 * (screen - 1) + slot + 1, so slots_ must be rebuilt whenever screen changes. The
 * owner hears of events through optional callbacks.
 */
#include "page_strip.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "dib_image.h"
#include "page_files.h"
#include "qfui/qfui.h"
#include "util_settings.h"
#include "utility_core.h"

namespace batchscan {

// Settings and page store are kept by reference and must outlive the strip. The scroll bar may be
// null, so each use of it is checked.
CPageStrip::CPageStrip(QWidget* parent, CUtilSettings& settings, CPageFiles& pages, QScrollBar* scrollBar)
    : QWidget(parent), settings_(settings), pages_(pages), scrollBar_(scrollBar) {
    setObjectName("PicView");
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the widget before a paint, so each path through paintEvent has to fill
    // the whole of rect() itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (scrollBar_) {
        // The bar counts screens, not pages: value 3 is screen 3.
        scrollBar_->setRange(1, 1);
        scrollBar_->setPageStep(1);
        scrollBar_->setVisible(false);
        // actionTriggered is not emitted by setValue, so ShowScreenOf can move the bar without
        // re-entering OnScrollAction.
        connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) { OnScrollAction(action); });
    }
}

void CPageStrip::DeleteThumbnails() { slots_.clear(); }

int CPageStrip::BuildThumbnails(int first, int count) {
    slots_.clear();
    // Ends the live picture; otherwise it would come back in paintEvent whenever slots_ is empty.
    live_ = QImage();
    // VisibleRange goes negative when screen lies past the last page: screen 3 with 5 pages gives
    // 5 - 8 = -3, which the cast below would turn into a huge size.
    if (count < 0) return 0;
    try {
        // Sized by count, not count - first: slots below first stay null images.
        slots_.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        slots_.clear();
        return 0;
    }
    qfui::WaitCursor* wait = nullptr;
    for (int i = first; i < count; ++i) {
        const int page = 4 * (screen - 1) + i + 1;
        settings_.currentPage = i + 1;
        // Page names count from 1 and store indexes from 0, so page 9 is read from index 8. An
        // empty name counts as a failed read.
        const std::string name = settings_.TempPageName(page);
        HGLOBAL thumbnail = name.empty() ? nullptr : pages_.ReadThumbnail(name.c_str(), page - 1);
        QImage image = TakeGlobalDib(thumbnail);
        if (image.isNull()) {
            // One unreadable page drops the whole screen, so the strip is already empty when the
            // callback runs. The result is still 1; the failure shows only through onReadFailure.
            slots_.clear();
            delete wait;
            if (onReadFailure) onReadFailure();
            return 1;
        }
        slots_[static_cast<size_t>(i)] = std::move(image);
        if (i == 5) {
            update();
            wait = new qfui::WaitCursor;
        }
    }
    delete wait;
    return 1;
}

// Gives the range relative to the screen, cut at the last page. With 10 pages, screen 3 starts
// from last = min(12, 10) = 10 and ends as first = 1, last = 10 - 8 = 2.
void CPageStrip::VisibleRange(int& first, int& last) const {
    last = std::min(4 * screen, settings_.pageCount);
    first = 4 * screen - 3;
    if (screen > 1) {
        last -= 4 * (screen - 1);
        first = 1;
    }
}

int CPageStrip::BuildVisible() {
    int first = 1, last = 0;
    VisibleRange(first, last);
    // Only first is lowered to count from 0; last already serves as the exclusive end.
    return BuildThumbnails(first - 1, last);
}

void CPageStrip::SetScrollVisible(bool visible) {
    if (scrollBar_) scrollBar_->setVisible(visible);
}

void CPageStrip::ShowScreenOf(int page) {
    screen = ScreenOf(page);
    if (scrollBar_) scrollBar_->setValue(screen);
    BuildVisible();
    update();
}

void CPageStrip::OnScrollAction(int action) {
    const int before = screen;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
        if (screen > 1) --screen;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd:
        if (screen < screens) ++screen;
        break;
    case QAbstractSlider::SliderMove:
        // The clamp needs screens to be at least 1, which ScreensFor gives even for no pages.
        if (scrollBar_) screen = std::clamp(scrollBar_->sliderPosition(), 1, screens);
        break;
    case QAbstractSlider::SliderToMinimum:
        screen = 1;
        break;
    case QAbstractSlider::SliderToMaximum:
        screen = screens;
        break;
    default:
        break;
    }
    // Reading thumbnails means file access, so an action that stays on the same screen reads
    // nothing. The selected page does not follow the scroll bar.
    if (screen != before) {
        BuildVisible();
        update();
    }
    // The slider applies the action after this; the position follows the screen.
    if (scrollBar_) scrollBar_->setSliderPosition(screen);
}

// Numbers the quadrants 1 and 2 on top, 3 and 4 below; a point on a middle line belongs to the
// right or lower one.
int CPageStrip::PositionAt(const QPoint& point) const {
    const int column = point.x() >= width() / 2 ? 2 : 1;
    const int row = point.y() >= height() / 2 ? 2 : 0;
    return column + row;
}

bool CPageStrip::SelectAt(const QPoint& point) {
    if (slots_.empty()) return false;
    const int page = 4 * (screen - 1) + PositionAt(point);
    // The last screen may be part empty: with 10 pages, the lower left of screen 3 would be page
    // 11 and selects nothing.
    if (page > settings_.pageCount) return false;
    selectedPage = page;
    if (onSelect) onSelect(page);
    return true;
}

void CPageStrip::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && SelectAt(e->position().toPoint())) update();
    QWidget::mousePressEvent(e);
}

void CPageStrip::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends an ordinary press before the double click, so onSelect runs twice for the page
    // before the viewer opens.
    if (e->button() == Qt::LeftButton && SelectAt(e->position().toPoint())) {
        update();
        if (onOpenViewer) onOpenViewer();
    }
}

void CPageStrip::keyPressEvent(QKeyEvent* e) {
    const int count = settings_.pageCount;
    screen = ScreenOf(selectedPage);
    int page = selectedPage;
    switch (e->key()) {
    case Qt::Key_Left:
        page = std::max(1, page - 1);
        break;
    case Qt::Key_Right:
        page = std::min(count, page + 1);
        break;
    case Qt::Key_PageUp:
        if (count > 4) page = std::max(1, page - 4);
        break;
    case Qt::Key_PageDown:
        if (count > 4) page = std::min(count, page + 4);
        break;
    case Qt::Key_Home:
        page = 1;
        break;
    case Qt::Key_End:
        page = count;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Returning without the base class keeps the event accepted, so Up and Down do not reach
        // the parent widget.
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    // At either end of the pages the key changes nothing, so no files are read again and no
    // callback runs.
    if (page == selectedPage) return;
    selectedPage = page;
    ShowScreenOf(page);
    if (onSelect) onSelect(page);
    if (onPageChanged) onPageChanged();
}

// Leaves 4 pixels on each side for the frame and 24 below for the number. In a 204 x 260 strip a
// cell is 100 x 120 and the area 92 x 88; a 100 x 200 thumbnail in slot 0 becomes 44 x 88 at (32,
// 8).
QRect CPageStrip::PictureRect(int slot) const {
    const int cellW = (width() - 4) / 2;
    const int cellH = (height() - 20) / 2;
    const int x = 4 + (slot % 2) * cellW;
    const int y = 4 + (slot / 2) * cellH;
    const int areaW = cellW - 8;
    const int areaH = cellH - 8 - 24;
    const QImage& t = slots_[static_cast<size_t>(slot)];
    if (areaW <= 0 || areaH <= 0 || t.width() <= 0 || t.height() <= 0) return QRect(x + 4, y + 4, 0, 0);
    int w = areaW, h = areaH;
    // Fit keeping the aspect ratio, centred along the axis with room left.
    if (static_cast<int64_t>(t.width()) * areaH > static_cast<int64_t>(t.height()) * areaW) {
        h = static_cast<int>(static_cast<int64_t>(areaW) * t.height() / t.width());
    } else {
        w = static_cast<int>(static_cast<int64_t>(areaH) * t.width() / t.height());
    }
    return QRect(x + (areaW - w) / 2 + 4, y + (areaH - h) / 2 + 4, w, h);
}

QRect CPageStrip::NumberRect(int slot) const {
    const int cellW = (width() - 4) / 2;
    const int cellH = (height() - 20) / 2;
    const int x = 4 + (slot % 2) * cellW;
    const int y = 4 + (slot / 2) * cellH;
    // The 24 pixels the picture area leaves at the bottom of the cell, less
    // a gap of 2 under the frame; the text ends 6 pixels above the cell's end.
    return QRect(x, y + cellH - 22, cellW, 16);
}

void CPageStrip::DrawLivePage(const QImage& page) {
    live_ = page;
    // Paints at once instead of waiting for the event loop, so the page can appear while a scan
    // keeps the program busy.
    repaint();
}

void CPageStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Thumbnails win over the live page, which shows only while slots_ is empty.
    if (!live_.isNull() && slots_.empty()) {
        painter.fillRect(rect(), Qt::white);
        const QRect area(0, 0, std::max(0, width() - 6), std::max(0, height() - 6));
        painter.drawImage(QPoint(0, 0), live_, area);
        return;
    }
    if (settings_.autoSave || slots_.empty()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.fillRect(rect(), QColor(150, 150, 150));
    const int cellW = (width() - 4) / 2;
    const int cellH = (height() - 20) / 2;
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
        const int page = 4 * (screen - 1) + i + 1;
        const QRect cell(4 + (i % 2) * cellW, 4 + (i / 2) * cellH, cellW, cellH);
        // Black reads on the grey strip, as the frames do.
        painter.setPen(QColor(0, 0, 0));
        painter.setClipRect(cell);
        painter.drawText(NumberRect(i), Qt::AlignHCenter | Qt::AlignVCenter, QString::asprintf("%d", page));
        const QRect picture = PictureRect(i);
        const QRect frame = picture.adjusted(-4, -4, 4, 4);
        QPen pen(page == selectedPage ? QColor(0, 255, 0) : QColor(0, 0, 0));
        pen.setWidth(4);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // The 4 pixel pen is centred on its line, so moving the line in by 2 makes the border fill
        // exactly the space between picture and frame.
        painter.drawRect(frame.adjusted(2, 2, -2, -2));
        painter.drawImage(picture, slots_[static_cast<size_t>(i)]);
        painter.setClipping(false);
    }
}

}  // namespace batchscan
