/*
 * Works out a ruler's tick marks and paints them with their labels and a marker line. Each paint
 * derives the ticks afresh from the ruler's scale, so a new zoom, unit or origin takes effect with
 * the next repaint. For centimetres and scan pixels the vertical ruler stores a label multiplier
 * in a global that the horizontal one reads, so the horizontal labels follow the vertical ruler's
 * last computation.
 */
#include "rulerwnd.h"

#include <QPainter>
#include <cmath>

int g_rulerLabelMultiplier = 0;

std::vector<RulerTick> ComputeRulerTicks(const RulerScale& sc, int length) {
  std::vector<RulerTick> ticks;
  int& g = g_rulerLabelMultiplier;
  const double ppi = sc.pixelsPerInch, z = sc.zoom;
  // s is the pixel distance between neighbouring ticks and C the number of ticks in one cycle of
  // marks. In the metric and scan-pixel scales a tick gets a label only where both C and L divide
  // its index.
  double s = 0;
  int C = 10, L = 1;
  if (sc.unit == 0) {
    s = ppi * z / 16;
  } else if (sc.unit == 1) {
    s = ppi * z / 10 / 2.54;
    if (sc.vertical && s > 0) {
      const double n = length / s / 10;
      // A 1000 pixel ruler at 75 pixels per inch and zoom 1 spans about 33.9 cm: 3.89 truncates to
      // 3, the mask makes it 2, and the labels read 2, 4, 6.
      g = n > 10 ? (static_cast<int>(n / 10 + 0.5) & ~1) : 0;
    }
    if (g != 0) C = 10 * g, L = g;
  } else {
    const int resolution = sc.resolution > 0 ? sc.resolution : 96;
    s = ppi * z * 10 / resolution;
    L = std::max(10, (resolution / 100) * 10);
    if (sc.vertical && s > 0) {
      const double n = length / s / L;
      g = n > 10 ? static_cast<int>(n / 10 + 0.5) : 0;
    }
    if (g != 0) C = 10 * g, L = L * g;
  }
  // A spacing of zero or less would keep the loop below from ending.
  if (!(s > 0)) return ticks;
  int i = 0;
  // Counting starts at the scale's zero even when that is scrolled out of view, so i stays the
  // true tick index. The extra 32 pixels cover ticks just past the end whose labels, drawn before
  // the tick, still fit inside.
  for (double p = -sc.origin; p < length + 32; p += s, ++i) {
    int len = 0, label = -1;
    double at = p;
    if (sc.unit == 0) {
      const int m = i % 16;
      if (m == 0) {
        if (!(s <= 0.5 && (i / 16) % 2 == 1)) {
          len = 8;
          if (i != 0) label = i / 16;
        }
      } else if (m == 8) {
        if (s > 1) len = 5;
      } else if (m == 4 || m == 12) {
        if (s > 2) len = 4;
      } else if (m % 2 == 0) {
        if (s > 3) len = 3;
      } else if (s > 5) {
        len = 2;
      }
    } else if (sc.unit == 1) {
      const int r = i % C;
      if (r == 0) {
        if (i % L == 0) {
          len = 8;
          if (i != 0) label = i / 10;
        }
      } else if (r == C / 2) {
        if (s > 1.5 || g != 0) len = 5;
      } else if (r == C / 4 || r == 3 * C / 4) {
        len = 3;
        // With C at 10 the quarters fall at 2.5 and 7.5, but the indexes are 2 and 7, hence the
        // half step. From a spacing of 3 the mark stays on its own millimetre.
        if (!(s >= 3 || C % 4 == 0)) at = p + s / 2;
      } else if (s > 3) {
        len = 3;
      }
    } else {
      const int r = i % C;
      if (r == 0) {
        len = i % L == 0 ? 8 : 5;
        if (len == 8 && i != 0) label = i * 10;
      } else if (r == C / 2) {
        if (s > 1) len = 4;
      } else if (s > 3) {
        len = 3;
      }
    }
    if (len) ticks.push_back({at, len, label});
  }
  return ticks;
}

CRulerWnd::CRulerWnd(QWidget* parent) : QWidget(parent) {
  g_rulerLabelMultiplier = 0;
  hide();
}

void CRulerWnd::SetMarker(int x, int y) {
  markerX = x;
  markerY = y;
  update();
}

void CRulerWnd::SetOrigin(int position) {
  if (position == scale.origin) return;
  const int old = scale.origin;
  scale.origin = position;
  ScrollBy(old - position);
}

void CRulerWnd::ScrollBy(int) { update(); }

void CRulerWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(6);
  painter.setFont(font);
  const int w = width(), h = height();
  const bool v = scale.vertical != 0;
  if (v)
    painter.drawLine(w - 1, 0, w - 1, h);
  else
    painter.drawLine(0, h - 1, w, h - 1);
  const int u = (v ? w : h) / 8;
  const QFontMetrics metrics(font);
  // The labels as drawn, (position, number), and their cells, for
  // accessibility tools and checks.
  QVariantList labels, cells;
  for (const RulerTick& t : ComputeRulerTicks(scale, v ? h : w)) {
    const int p = static_cast<int>(t.pos);
    const int k = static_cast<int>(t.length * u);
    if (v)
      painter.drawLine(w, p, w - k, p);
    else
      painter.drawLine(p, h, p, h - k);
    if (t.label >= 0) {
      const QString text = QString::number(t.label);
      const int tw = metrics.horizontalAdvance(text), th = metrics.height();
      // Left of the tick on the horizontal ruler, two pixels clear of it;
      // above it on the vertical one.
      const QRect cell = v ? QRect(1, static_cast<int>(t.pos - th), tw, th) : QRect(p - tw - 2, 0, tw, th);
      // A label the edge would cut reads as another number: it is left out.
      if (!rect().contains(cell)) continue;
      // Opaque on the button face, as the ticks it crosses would otherwise
      // run into its digits.
      painter.fillRect(cell, palette().button());
      painter.drawText(cell.left(), cell.top() + metrics.ascent(), text);
      labels.append(QPointF(t.pos, t.label));
      cells.append(cell);
    }
  }
  setProperty("labels", labels);
  setProperty("labelCells", cells);
  // Drawn last: the XOR with cyan flips green and blue, so the marker stands out over ticks,
  // labels and bare face alike.
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.setPen(QColor(0, 255, 255));
  if (v)
    painter.drawLine(0, markerY, w, markerY);
  else
    painter.drawLine(markerX, 0, markerX, h);
}
