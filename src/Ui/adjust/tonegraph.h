// The child windows of the Image Adjustment page's square graph frame: the
// graph of the tone tables (and histogram), the curve editor with control
// points, and the strip with the black, mid and white markers.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "curvebuilder.h"

class CPageTone;

// Tool button ids of the page.
constexpr int kToolAutomatic = 1052;
constexpr int kToolContrast = 1047;
constexpr int kToolGamma = 1048;
constexpr int kToolHistogram = 1056;
constexpr int kToolCurves = 1061;

// Window x of table entry i and window y of level v in a graph of the rectangle.
int GraphX(int left, int right, int i);
int GraphY(int top, int bottom, int level);

class CHistogramWnd : public QWidget {
public:
  CHistogramWnd(CPageTone* page, QWidget* parent);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  CPageTone* page_;
};

class CCurveWnd : public QWidget {
public:
  CCurveWnd(CPageTone* page, QWidget* parent);

  CCurveBuilder builder;
  std::array<std::vector<CurvePoint>, 4> points;  // master, red, green, blue
  std::array<std::array<unsigned char, 256>, 4> tables{};
  int dragged = -1;
  int channel = 0;

  // Sets a channel's points and rebuilds its table.
  void SetPoints(int channel, const std::vector<CurvePoint>& pts);
  void Rebuild(int channel);
  // Sets the channel's table capability under a wait cursor.
  void Apply(int channel);
  // Window and table coordinates.
  QPoint ToWindow(const CurvePoint& p) const;
  CurvePoint FromWindow(QPoint w) const;

  // Mouse behaviour, callable directly.
  void Press(QPoint at);
  void Drag(QPoint to);
  void Release();
  void RemoveAt(QPoint at);

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  int PointNear(QPoint at) const;
  void MovePoint(int index, CurvePoint p);
  CPageTone* page_;
};

class CLevelMarkersWnd : public QWidget {
public:
  CLevelMarkersWnd(CPageTone* page, QWidget* parent);

  double ratio = 256.0 / 129.0;
  unsigned char black = 0;
  unsigned char mid = 128;
  unsigned char white = 255;
  int dragged = 0;  // 0 none, 1 black, 2 mid, 3 white

  int MarkerX(int level) const;
  int LevelAt(int x) const;
  // Moves a marker; false when the limits refuse the move.
  bool SetBlack(int level);
  bool SetMid(int level);
  bool SetWhite(int level);

  void Press(QPoint at);
  void Drag(QPoint to);
  void Release();

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  void MoveMidWithEnds();
  CPageTone* page_;
};
