/*
 * Gives a widget a scrollable area larger than itself, with two child scroll bars laid over its
 * right and bottom edges. The scroll position and the total, page and line sizes are kept in
 * device pixels, and logical units are converted on the way in and out. New sizes and resizes run
 * through UpdateBars, which decides which bars are needed, moves the position into range and then
 * sets the bar ranges. User scrolling goes from OnBarAction through the virtual OnHScroll and
 * OnVScroll to OnScroll and OnScrollBy, and ends in ScrollToDevicePosition.
 */
#include "scrollwnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// Logical units per inch of the mapping modes that have a fixed scale.
int UnitsPerInch(int mapMode) {
  switch (mapMode) {
    case kMapLoMetric: return 254;
    case kMapHiMetric: return 2540;
    case kMapLoEnglish: return 100;
    case kMapHiEnglish: return 1000;
    case kMapTwips: return 1440;
    // Zero marks a mode without a fixed scale; the conversions then pass their values through
    // unchanged.
    default: return 0;
  }
}

// Scroll targets are worked out in 64 bits, and a difference too large for an int saturates here
// instead of wrapping.
int ClampToInt(int64_t value) { return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

CScrollWnd::CScrollWnd(QWidget* parent) : QWidget(parent) {
  hBar_ = new QScrollBar(Qt::Horizontal, this);
  vBar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {hBar_, vBar_}) {
    bar->hide();
    // A child widget without its own cursor shows its parent's, so the bars would otherwise take
    // on whatever pointer the window sets.
    bar->setCursor(Qt::ArrowCursor);
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) { OnBarAction(bar, action); });
  }
}

CScrollWnd::~CScrollWnd() = default;

int CScrollWnd::BarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

// The bars lie inside the widget, so a shown vertical bar costs width and a shown horizontal bar
// costs height. The result never drops below zero, even in a window narrower than the bar.
int CScrollWnd::ClientWidth() const { return std::max(0, width() - (vShown_ ? BarExtent() : 0)); }

int CScrollWnd::ClientHeight() const { return std::max(0, height() - (hShown_ ? BarExtent() : 0)); }

QSize CScrollWnd::ToDevice(int mapMode, QSize logical) const {
  // In twips, 1440 logical units on a 96 dpi screen become 96 pixels; fractions are cut off. Signs
  // are kept, so callers that need a plain size take the absolute value.
  const int perInch = UnitsPerInch(mapMode);
  if (perInch == 0) return logical;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const double dpiX = screen ? screen->logicalDotsPerInchX() : 96, dpiY = screen ? screen->logicalDotsPerInchY() : 96;
  return {int(logical.width() * dpiX / perInch), int(logical.height() * dpiY / perInch)};
}

QPoint CScrollWnd::ToLogical(QPoint device) const {
  const int perInch = UnitsPerInch(mapMode_);
  if (perInch == 0) return device;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const double dpiX = screen ? screen->logicalDotsPerInchX() : 96, dpiY = screen ? screen->logicalDotsPerInchY() : 96;
  // The fixed-scale modes count y upwards.
  return {int(device.x() * perInch / dpiX), -int(device.y() * perInch / dpiY)};
}

void CScrollWnd::SetScrollSizes(int mapMode, QSize total, QSize page, QSize line) {
  const int oldMode = mapMode_;
  mapMode_ = mapMode;
  totalLog_ = total;
  const auto absolute = [](QSize s) { return QSize(std::abs(s.width()), std::abs(s.height())); };
  totalDev_ = absolute(ToDevice(mapMode, total));
  pageDev_ = absolute(ToDevice(mapMode, page));
  lineDev_ = absolute(ToDevice(mapMode, line));
  // A page of zero defaults to a tenth of the total and a line of zero to a tenth of the page: a
  // total of 2000 gives 200 and 20. The page has to be settled first because the line derives from
  // it.
  if (pageDev_.width() == 0) pageDev_.setWidth(totalDev_.width() / 10);
  if (pageDev_.height() == 0) pageDev_.setHeight(totalDev_.height() / 10);
  if (lineDev_.width() == 0) lineDev_.setWidth(pageDev_.width() / 10);
  if (lineDev_.height() == 0) lineDev_.setHeight(pageDev_.height() / 10);
  UpdateBars();
  if (oldMode != mapMode) update();
}

void CScrollWnd::SetScaleToFitSize(QSize total) {
  mapMode_ = kMapScaleToFit;
  totalLog_ = total;
  // The bars go before the client is measured, since hiding them enlarges it. With the total then
  // equal to the client there is nothing left to scroll.
  if (hShown_ || vShown_) {
    position_ = {0, 0};
    ShowScrollBars(false, false);
  }
  totalDev_ = QSize(ClientWidth(), ClientHeight());
  UpdateBars();
  update();
}

QPoint CScrollWnd::GetScrollPosition() const {
  if (mapMode_ == kMapScaleToFit) return {0, 0};
  return ToLogical(GetDeviceScrollPosition());
}

QPoint CScrollWnd::GetDeviceScrollPosition() const {
  QPoint p = position_;
  // A total smaller than the client yields a negative position: 300 in a client of 500 gives -100,
  // so the area begins 100 pixels in. The stored position_ is not changed.
  if (centerFlag) {
    if (totalDev_.width() < ClientWidth()) p.setX(-(ClientWidth() - totalDev_.width()) / 2);
    if (totalDev_.height() < ClientHeight()) p.setY(-(ClientHeight() - totalDev_.height()) / 2);
  }
  return p;
}

int CScrollWnd::ScrollLimit(bool horizontal) const {
  // A bar that is not shown has no range to scroll in.
  if (horizontal ? !hShown_ : !vShown_) return 0;
  return std::max(0, horizontal ? totalDev_.width() - ClientWidth() : totalDev_.height() - ClientHeight());
}

void CScrollWnd::ScrollToPosition(QPoint logical) {
  QPoint device = logical;
  if (mapMode_ != kMapText && UnitsPerInch(mapMode_) != 0) {
    const QSize d = ToDevice(mapMode_, QSize(logical.x(), logical.y()));
    // Positions further down are negative in the fixed-scale modes, while device positions grow
    // downwards.
    device = QPoint(d.width(), std::abs(d.height()));
  }
  device.setX(std::clamp(device.x(), 0, ScrollLimit(true)));
  device.setY(std::clamp(device.y(), 0, ScrollLimit(false)));
  ScrollToDevicePosition(device);
}

// Does no range check of its own: the callers in this class clamp the position first. The blocked
// signals keep listeners on the bars from taking this for a move by the user.
void CScrollWnd::ScrollToDevicePosition(QPoint device) {
  if (device == position_) return;
  position_ = device;
  const QSignalBlocker h(hBar_), v(vBar_);
  hBar_->setValue(device.x());
  vBar_->setValue(device.y());
  update();
}

void CScrollWnd::GetDeviceScrollSizes(int* mapMode, QSize* total, QSize* page, QSize* line) const {
  if (mapMode) *mapMode = mapMode_;
  if (total) *total = totalDev_;
  if (page) *page = pageDev_;
  if (line) *line = lineDev_;
}

void CScrollWnd::CenterOnPoint(QPoint device) {
  // Puts the given point of the total area in the middle where the range allows it: for x = 600
  // and a client 400 wide the position becomes 400, or the limit if that is less. An axis without
  // a bar goes to 0.
  int x = device.x() - ClientWidth() / 2, y = device.y() - ClientHeight() / 2;
  x = !hShown_ || x < 0 ? 0 : std::min(x, ScrollLimit(true));
  y = !vShown_ || y < 0 ? 0 : std::min(y, ScrollLimit(false));
  position_ = {x, y};
  const QSignalBlocker h(hBar_), v(vBar_);
  hBar_->setValue(x);
  vBar_->setValue(y);
  update();
}

void CScrollWnd::GetScrollBarSizes(QSize* barSizes) const {
  // The window's own bars: no separate scroll-bar controls.
  *barSizes = QSize(BarExtent(), BarExtent());
}

// Measures the client as if no bar were shown, so the decision about bars does not depend on the
// present ones. False means the window is not larger than the bars in both directions.
bool CScrollWnd::GetTrueClientSize(QSize* size, QSize* barSizes) const {
  *size = QSize(ClientWidth() + (vShown_ ? BarExtent() : 0), ClientHeight() + (hShown_ ? BarExtent() : 0));
  GetScrollBarSizes(barSizes);
  return barSizes->width() < size->width() && barSizes->height() < size->height();
}

void CScrollWnd::GetScrollBarState(QSize client, QSize* needBars, QSize* range, QPoint* move,
                                   bool insideClient) const {
  // Each bar that is needed shortens the client along the other axis, so its thickness is added to
  // the other range. Take a 500 x 400 client, a 490 x 600 total and 16 pixel bars: the ranges
  // start at -10 and 200, the vertical bar lifts the first to 6, and that calls for a horizontal
  // bar and makes the second 216.
  QSize bars;
  GetScrollBarSizes(&bars);
  *range = totalDev_ - client;
  *move = position_;
  bool needH = range->width() > 0;
  if (!needH) move->setX(0);
  else if (insideClient) range->rheight() += bars.height();
  const bool needV = range->height() > 0;
  if (!needV) move->setY(0);
  else if (insideClient) range->rwidth() += bars.width();
  // The vertical bar's room can make the horizontal one needed after all.
  if (needV && !needH && range->width() > 0) {
    needH = true;
    range->rheight() += bars.height();
  }
  // After the total shrinks or the client grows, the old position may lie past the new end and is
  // pulled back to it.
  if (range->width() > 0 && move->x() >= range->width()) move->setX(range->width());
  if (range->height() > 0 && move->y() >= range->height()) move->setY(range->height());
  *needBars = QSize(needH ? 1 : 0, needV ? 1 : 0);
}

void CScrollWnd::UpdateBars() {
  // A nested call while an update is running returns at once. Every way out below must clear the
  // flag, or the bars would never be updated again.
  if (insideUpdate_) return;
  insideUpdate_ = 1;
  QSize client, bars;
  if (!GetTrueClientSize(&client, &bars)) {
    // Too small for bars: they are hidden and the position is left alone. A client with no extent
    // keeps its bars as they are.
    if (client.width() > 0 && client.height() > 0) ShowScrollBars(false, false);
    insideUpdate_ = 0;
    return;
  }
  QSize need, range;
  QPoint move;
  GetScrollBarState(client, &need, &range, &move, true);
  // The two flags are packed in a size: height stands for the vertical bar, which takes width, and
  // width for the horizontal one, which takes height.
  if (need.height()) client.rwidth() -= bars.width();
  if (need.width()) client.rheight() -= bars.height();
  ShowScrollBars(need.width() != 0, need.height() != 0);
  ScrollToDevicePosition(move);
  // The ranges follow the move. A bar cuts a value to the range it has at that moment, so
  // SetBarRange writes the position again under the new range.
  SetBarRange(true, client);
  SetBarRange(false, client);
  insideUpdate_ = 0;
}

void CScrollWnd::SetBarRange(bool horizontal, QSize client) {
  QScrollBar* bar = horizontal ? hBar_ : vBar_;
  if (horizontal ? !hShown_ : !vShown_) return;
  const int extent = horizontal ? client.width() : client.height();
  const int total = horizontal ? totalDev_.width() : totalDev_.height();
  const QSignalBlocker block(bar);
  // Page-style range: the thumb spans the client, the last position shows
  // the total area's far edge.
  bar->setRange(0, std::max(0, total - extent));
  // With a total of 800 and a client of 500 the range is 0 to 300 and the page step 500. OnScroll
  // pages by pageDev_, not by this step.
  bar->setPageStep(std::max(1, extent));
  bar->setSingleStep(std::max(1, horizontal ? lineDev_.width() : lineDev_.height()));
  bar->setValue(horizontal ? position_.x() : position_.y());
}

void CScrollWnd::ShowScrollBars(bool horizontal, bool vertical) {
  if (horizontal == hShown_ && vertical == vShown_) return;
  // The flags come first because PlaceBars, ClientWidth, ClientHeight and SetBarRange all read
  // them.
  hShown_ = horizontal;
  vShown_ = vertical;
  hBar_->setVisible(horizontal);
  vBar_->setVisible(vertical);
  PlaceBars();
  const QSize client(ClientWidth(), ClientHeight());
  SetBarRange(true, client);
  SetBarRange(false, client);
  update();
}

void CScrollWnd::PlaceBars() {
  const int bar = BarExtent();
  // Each bar stops short of the other, which leaves the corner free when both are shown.
  hBar_->setGeometry(0, height() - bar, std::max(0, width() - (vShown_ ? bar : 0)), bar);
  vBar_->setGeometry(width() - bar, 0, bar, std::max(0, height() - (hShown_ ? bar : 0)));
}

void CScrollWnd::CalcWindowRect(QRect* rect, int adjustType) const {
  if (adjustType != kAdjustOutside || mapMode_ == kMapScaleToFit) return;
  QSize bars;
  GetScrollBarSizes(&bars);
  const int w = rect->width(), h = rect->height();
  // An area too tall needs a vertical bar, which widens the rectangle, and one too wide makes it
  // taller. Both tests use the size passed in, so one bar's room does not affect the other's test.
  if (totalDev_.height() > h) rect->setWidth(w + bars.width());
  if (totalDev_.width() > w) rect->setHeight(h + bars.height());
}

void CScrollWnd::FillOutsideRect(QPainter* painter, const QBrush& brush) const {
  const int cw = ClientWidth(), ch = ClientHeight();
  const int tw = std::min(totalDev_.width(), cw), th = std::min(totalDev_.height(), ch);
  if (tw < cw) painter->fillRect(QRect(tw, 0, cw - tw, ch), brush);
  // The bottom strip is only as wide as the area, since the strip on the right already covers the
  // corner.
  if (th < ch) painter->fillRect(QRect(0, th, tw, ch - th), brush);
}

void CScrollWnd::ResizeParentToFit(bool shrinkOnly) {
  QWidget* frame = parentWidget();
  if (!frame) return;
  // All that the frame holds besides the client, including any shown bars, is kept around the new
  // total.
  const QSize around = frame->size() - QSize(ClientWidth(), ClientHeight());
  QSize wanted = totalDev_ + around;
  if (shrinkOnly) wanted = wanted.boundedTo(frame->size());
  frame->resize(wanted);
}

bool CScrollWnd::OnScroll(int code, int position, bool doScroll) {
  const auto step = [position](int request, int current, int line, int page) -> int64_t {
    switch (request) {
      case kSbTop: return 0;
      case kSbBottom: return INT_MAX;
      case kSbLineUp: return int64_t(current) - line;
      case kSbLineDown: return int64_t(current) + line;
      case kSbPageUp: return int64_t(current) - page;
      case kSbPageDown: return int64_t(current) + page;
      case kSbThumbTrack: return position;
      default: return current;
    }
  };
  // The low byte of the code drives the horizontal axis and the next byte the vertical one. A
  // request that step does not know leaves its axis at the current position.
  const int64_t x = step(code & 0xFF, position_.x(), lineDev_.width(), pageDev_.width());
  const int64_t y = step((code >> 8) & 0xFF, position_.y(), lineDev_.height(), pageDev_.height());
  const bool moved = OnScrollBy(QSize(ClampToInt(x - position_.x()), ClampToInt(y - position_.y())), doScroll);
  // Paints at once instead of waiting for the event loop, so the picture keeps up with a dragged
  // thumb.
  if (moved && doScroll) repaint();
  return moved;
}

bool CScrollWnd::OnScrollBy(QSize delta, bool doScroll) {
  // An axis whose bar is absent or disabled stays where it is.
  const bool alongX = hShown_ && hBar_->isEnabled(), alongY = vShown_ && vBar_->isEnabled();
  const auto moved = [](int from, int d, int limit) {
    // The sum is taken in 64 bits because a jump to the bottom arrives as a delta near INT_MAX;
    // the clamp turns it into the limit.
    return int(std::clamp<int64_t>(int64_t(from) + d, 0, std::max(0, limit)));
  };
  const int x = alongX ? moved(position_.x(), delta.width(), ScrollLimit(true)) : position_.x();
  const int y = alongY ? moved(position_.y(), delta.height(), ScrollLimit(false)) : position_.y();
  if (x == position_.x() && y == position_.y()) return false;
  // Without doScroll the call only reports whether the position would change.
  if (doScroll) ScrollToDevicePosition(QPoint(x, y));
  return true;
}

// The 0xFF in the other axis's byte is a filler that keeps that axis still; OnVScroll does the
// same with the bytes swapped.
void CScrollWnd::OnHScroll(int code, int position) { OnScroll(0xFF00 | (code & 0xFF), position, true); }

void CScrollWnd::OnVScroll(int code, int position) { OnScroll(((code & 0xFF) << 8) | 0xFF, position, true); }

void CScrollWnd::OnBarAction(QScrollBar* bar, int action) {
  int code = -1;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
    case QAbstractSlider::SliderToMinimum: code = kSbTop; break;
    case QAbstractSlider::SliderToMaximum: code = kSbBottom; break;
    case QAbstractSlider::SliderMove: code = kSbThumbTrack; break;
    default: return;
  }
  // Qt has already moved the slider position when it reports an action but not yet the value, so
  // this is the thumb's new place. Only thumb tracking uses it; the other codes start from
  // position_.
  const int position = bar->sliderPosition();
  if (bar == hBar_)
    OnHScroll(code, position);
  else
    OnVScroll(code, position);
  // The window decides where the bar ends up, not the bar's own step.
  bar->setSliderPosition(bar == hBar_ ? position_.x() : position_.y());
}

void CScrollWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // ShowScrollBars places the bars only when their visibility changes, so a plain resize has to
  // move them here. OnSize is virtual and receives the size without the bars.
  PlaceBars();
  OnSize(ClientWidth(), ClientHeight());
}

void CScrollWnd::OnSize(int, int) {
  // In scale-to-fit mode the device total follows the client, so it is set anew from the same
  // logical total; otherwise only bars and position need adjusting.
  if (mapMode_ == kMapScaleToFit)
    SetScaleToFitSize(totalLog_);
  else
    UpdateBars();
}
