/*
 * Draws the tone tables and lets the user shape them with curve points or three level markers. The
 * mouse events of both editors lead to Press, Drag and Release, which share `dragged`: Press picks
 * what is held, Drag moves it and Release lets go. In the curve editor the points are the source:
 * Rebuild derives a channel's 256-entry table from them, painting uses that table, and Apply hands
 * it to the Iop_Manager once an edit is finished. The marker strip keeps three levels and a ratio,
 * and reports changes to its page.
 */
#include "tonegraph.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "pagetone.h"
#include "previewwnd.h"
#include "qfui/qfui.h"
#include "uiglobals.h"

namespace {

const QColor kChannelColours[4] = {QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};

// The channels in drawing order: the others first, the current one last.
std::vector<int> DrawOrder(int current) {
  // Master is drawn alone. A colour channel is drawn over the other two and without master:
  // current 2 gives 1, 3, 2.
  if (current == 0) return {0};
  std::vector<int> order;
  for (int c = 1; c <= 3; ++c)
    if (c != current) order.push_back(c);
  order.push_back(current);
  return order;
}

void DrawTable(QPainter& p, const QRect& r, const unsigned char* table, const QColor& colour) {
  p.setPen(QPen(colour, 1, Qt::SolidLine));
  // Right and bottom lie one past the last pixel, as GraphX and GraphY expect; QRect::right()
  // would be one less.
  const int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  QPoint last(GraphX(left, right, 0), GraphY(top, bottom, table[0]));
  for (int i = 1; i < 256; ++i) {
    const QPoint next(GraphX(left, right, i), GraphY(top, bottom, table[i]));
    p.drawLine(last, next);
    last = next;
  }
}

}  // namespace

// Divides by 256, so in a graph from 0 to 256 entry 255 lands at x 254.
int GraphX(int left, int right, int i) { return left + (right - left - 1) * i / 256; }
// Divides by 255, so the full range of rows is used: from 0 to 256, level 0 is row 255 and level
// 255 is row 0.
int GraphY(int top, int bottom, int level) { return bottom - (bottom - top - 1) * level / 255 - 1; }

// --- graph ------------------------------------------------------------------

CHistogramWnd::CHistogramWnd(CPageTone* page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("GammaWnd"));
}

void CHistogramWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, QColor(192, 192, 192));
  const int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  if (page_->currentTool == kToolHistogram && page_->pixelCount != 0 && g_previewWnd &&
      g_previewWnd->Bitmap()) {
    const DibHeader* h = g_previewWnd->Bitmap();
    // A level holding a fiftieth of the pixels reaches full height. At 1000 x 500 pixels the scale
    // is 10000, so a count of 5000 is drawn half high. Below 50 pixels the scale is 0 and no bars
    // are drawn, which also avoids the division.
    const uint32_t scale = static_cast<uint32_t>(h->biWidth) * static_cast<uint32_t>(h->biHeight) / 50u;
    if (scale != 0) {
      const auto& counts = page_->histograms[page_->currentChannel & 3];
      p.setPen(QColor(92, 92, 92));
      for (int i = 0; i < 256; ++i) {
        const int x = GraphX(left, right, i);
        // Worked out in double and cut off just above the graph before the cast, so a very large
        // count cannot overflow int.
        const double height = double(bottom - top - 1) * counts[i] / scale;
        const int y = static_cast<int>(std::max(double(top - 1), bottom - height - 1));
        p.drawLine(x, bottom, x, y);
      }
    }
  }
  for (int c : DrawOrder(page_->currentChannel)) DrawTable(p, r, page_->tables[c].data(), kChannelColours[c]);
}

// --- curve editor -----------------------------------------------------------

CCurveWnd::CCurveWnd(CPageTone* page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("CurveWnd"));
  // Without tracking, moves arrive only while a button is down, and the cursor could not change
  // over a point.
  setMouseTracking(true);
  for (int c = 0; c < 4; ++c) SetPoints(c, {{0, 0}, {255, 255}});
}

void CCurveWnd::SetPoints(int c, const std::vector<CurvePoint>& pts) {
  points[c] = pts;
  // Cut before sorting, so the points dropped are the last ones given, not those with the highest
  // x.
  if (static_cast<int>(points[c].size()) > 15) points[c].resize(15);
  std::stable_sort(points[c].begin(), points[c].end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  Rebuild(c);
}

void CCurveWnd::Rebuild(int c) { CCurveBuilder::Build(points[c], tables[c].data()); }

void CCurveWnd::Apply(int c) {
  qfui::WaitCursor wait;
  if (Iop_Manager* m = Dispatch().GetIopManager())
    m->SetCurrentCapability(CPageTone::TableCapability(c), tables[c].data());
}

// Flips y, as table values grow upwards. In a 256 x 256 window 0,0 maps to 0,255 and 255,255 to
// 255,0.
QPoint CCurveWnd::ToWindow(const CurvePoint& pt) const {
  const int w = width(), h = height();
  return QPoint(w * pt.x / 256, h - h * pt.y / 256 - 1);
}

// Inverse of ToWindow up to rounding: in a window 128 wide, x 101 is drawn at 50 and comes back as
// 100. The result is not limited, so a position outside the window gives values outside 0 to 255
// and callers clamp.
CurvePoint CCurveWnd::FromWindow(QPoint at) const {
  const int w = std::max(1, width()), h = std::max(1, height());
  return {at.x() * 256 / w, (h - at.y() - 1) * 256 / h};
}

int CCurveWnd::PointNear(QPoint at) const {
  const auto& pts = points[channel];
  // Compares x alone, so a click at any height in a point's column takes that point, and Press
  // then moves it to the click. Where two are in reach, the one with the lower x wins.
  for (size_t i = 0; i < pts.size(); ++i)
    if (std::abs(ToWindow(pts[i]).x() - at.x()) <= 2) return static_cast<int>(i);
  return -1;
}

void CCurveWnd::MovePoint(int index, CurvePoint p) {
  auto& pts = points[channel];
  const int last = static_cast<int>(pts.size()) - 1;
  // End points stay inside the window and keep their side of their neighbour.
  int low = 0, high = 255;
  if (index > 0) low = pts[index - 1].x + 1;
  if (index < last) high = pts[index + 1].x - 1;
  // Neighbours at 100 and 110 limit x to 101 to 109. With no room between them low exceeds high,
  // and the inner max keeps the bounds valid for std::clamp.
  pts[index] = {std::clamp(p.x, low, std::max(low, high)), std::clamp(p.y, 0, 255)};
}

void CCurveWnd::Press(QPoint at) {
  auto& pts = points[channel];
  int index = PointNear(at);
  CurvePoint p = FromWindow(at);
  p.x = std::clamp(p.x, 0, 255);
  p.y = std::clamp(p.y, 0, 255);
  if (index >= 0) {
    MovePoint(index, p);
  } else {
    // Leaves `dragged` as it was, so with nothing held a click on a full curve starts no drag.
    if (pts.size() >= 15) return;
    auto pos = std::upper_bound(pts.begin(), pts.end(), p,
                                [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    // Taken before the insert, which may move the vector's storage and invalidate pos.
    index = static_cast<int>(pos - pts.begin());
    pts.insert(pos, p);
  }
  dragged = index;
  Rebuild(channel);
  update();
  if (page_) page_->OnCurveEdited();
}

void CCurveWnd::Drag(QPoint to) {
  auto& pts = points[channel];
  // The list can be replaced by SetPoints while a point is held, so the index is checked again.
  if (dragged < 0 || dragged >= static_cast<int>(pts.size())) return;
  const bool end = dragged == 0 || dragged == static_cast<int>(pts.size()) - 1;
  CurvePoint p = FromWindow(to);
  if (end) {
    MovePoint(dragged, p);
  } else {
    const bool outside = !rect().contains(to);
    bool onOther = false;
    for (size_t i = 0; i < pts.size(); ++i)
      if (static_cast<int>(i) != dragged && pts[i].x == p.x) onOther = true;
    // An inner point has a neighbour on both sides, so both indices exist. Leaving the window, or
    // reaching or passing a neighbour, marks it.
    if (outside || onOther || p.x <= pts[dragged - 1].x || p.x >= pts[dragged + 1].x) {
      // The point keeps its place and x, so `dragged` stays valid and moving back between the
      // neighbours overwrites the mark.
      pts[dragged].y = -100;  // marked: removed on release
    } else {
      pts[dragged] = {p.x, std::clamp(p.y, 0, 255)};
    }
  }
  Rebuild(channel);
  update();
}

void CCurveWnd::Release() {
  if (dragged < 0) return;
  auto& pts = points[channel];
  // Erases a point still marked by Drag. This comes before Rebuild, and Rebuild before Apply, so
  // that the table handed over no longer includes it.
  pts.erase(std::remove_if(pts.begin(), pts.end(), [](const CurvePoint& p) { return p.y < 0; }), pts.end());
  dragged = -1;
  Rebuild(channel);
  update();
  Apply(channel);
}

void CCurveWnd::RemoveAt(QPoint at) {
  auto& pts = points[channel];
  const int index = PointNear(at);
  // Covers no hit (-1) as well as the first point; the last is kept too, so the curve does not
  // lose its ends.
  if (index <= 0 || index >= static_cast<int>(pts.size()) - 1) return;
  pts.erase(pts.begin() + index);
  Rebuild(channel);
  update();
  Apply(channel);
  if (page_) page_->OnCurveEdited();
}

void CCurveWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
  for (int q = 1; q <= 3; ++q) {
    p.drawLine(r.width() * q / 4, 0, r.width() * q / 4, r.height());
    p.drawLine(0, r.height() * q / 4, r.width(), r.height() * q / 4);
  }
  for (int c : DrawOrder(channel)) DrawTable(p, r, tables[c].data(), kChannelColours[c]);
  p.setPen(Qt::red);
  for (const CurvePoint& pt : points[channel]) {
    if (pt.y < 0) continue;
    const QPoint w = ToWindow(pt);
    p.fillRect(w.x() - 2, w.y() - 2, 4, 4, Qt::red);
  }
}

void CCurveWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Press(e->position().toPoint());
  else if (e->button() == Qt::RightButton) RemoveAt(e->position().toPoint());
}

void CCurveWnd::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (dragged >= 0 && (e->buttons() & Qt::LeftButton)) Drag(at);
  setCursor(PointNear(at) >= 0 ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void CCurveWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Release();
}

// --- level markers ----------------------------------------------------------

CLevelMarkersWnd::CLevelMarkersWnd(CPageTone* page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("HistCtrls"));
}

// Leaves 9 pixels on each side for half a marker. At width 274 level 255 sits at x 264 and its
// triangle ends at 273, the last pixel.
int CLevelMarkersWnd::MarkerX(int level) const { return level * (width() - 18) / 256 + 9; }

int CLevelMarkersWnd::LevelAt(int x) const {
  const int span = std::max(1, width() - 18);
  return std::clamp((x - 9) * 256 / span, 0, 255);
}

bool CLevelMarkersWnd::SetBlack(int level) {
  // The gap of 10 leaves room for mid, which stays 5 from both ends.
  if (level < 0 || white - level < 10) return false;
  black = static_cast<unsigned char>(level);
  MoveMidWithEnds();
  return true;
}

bool CLevelMarkersWnd::SetWhite(int level) {
  if (level > 255 || level - black < 10) return false;
  white = static_cast<unsigned char>(level);
  MoveMidWithEnds();
  return true;
}

bool CLevelMarkersWnd::SetMid(int level) {
  if (level - black < 5 || white - level < 5) return false;
  mid = static_cast<unsigned char>(level);
  // Changed by a move of mid alone, so later moves of black or white keep mid at the same relative
  // place.
  ratio = double(white - black + 1) / double(mid - black);
  return true;
}

void CLevelMarkersWnd::MoveMidWithEnds() {
  // With the starting ratio 256/129 and white at 255, moving black to 100 gives 155 / 1.984,
  // rounded to 78, so mid becomes 178.
  int m = white == black ? black : black + static_cast<int>(std::lround((white - black) / ratio));
  m = std::clamp(m, black + 5, white - 5);
  mid = static_cast<unsigned char>(m);
}

void CLevelMarkersWnd::Press(QPoint at) {
  const int level = LevelAt(at.x());
  // The reach is 8 levels, not pixels. White is tested first, then mid: with markers at 100, 105
  // and 110, a press at level 104 takes white.
  if (std::abs(level - white) <= 8) dragged = 3;
  else if (std::abs(level - mid) <= 8) dragged = 2;
  else if (std::abs(level - black) <= 8) dragged = 1;
  else dragged = 0;
}

void CLevelMarkersWnd::Drag(QPoint to) {
  const int level = LevelAt(to.x());
  bool moved = false;
  if (dragged == 1) moved = SetBlack(level);
  else if (dragged == 2) moved = SetMid(level);
  else if (dragged == 3) moved = SetWhite(level);
  // A refused move leaves the levels alone and the page is not told.
  if (moved) {
    update();
    if (page_) page_->OnMarkersMoved(black, mid, white);
  }
}

void CLevelMarkersWnd::Release() {
  if (dragged == 0) return;
  dragged = 0;
  if (page_) page_->OnMarkersReleased();
}

void CLevelMarkersWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  const QColor fills[3] = {Qt::black, QColor(192, 192, 192), Qt::white};
  const int levels[3] = {black, mid, white};
  p.setPen(Qt::black);
  // Painted in the order black, mid, white, so where markers overlap the one on top is also the
  // one Press prefers.
  for (int k = 0; k < 3; ++k) {
    const int x = MarkerX(levels[k]);
    const QPoint tri[3] = {QPoint(x, 0), QPoint(x - 9, 9), QPoint(x + 9, 9)};
    p.setBrush(fills[k]);
    p.drawPolygon(tri, 3);
  }
}

void CLevelMarkersWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Press(e->position().toPoint());
}
void CLevelMarkersWnd::mouseMoveEvent(QMouseEvent* e) {
  if (dragged) Drag(e->position().toPoint());
}
void CLevelMarkersWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Release();
}
