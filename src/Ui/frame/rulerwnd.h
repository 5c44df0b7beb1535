// Rulers along the top and left edges of the preview: inch, centimetre or
// scan-pixel scales that follow the preview's zoom and scrolling.
#pragma once

#include <QWidget>
#include <vector>

struct RulerTick {
  double pos;  // position along the ruler in client pixels
  int length;  // in eighths of the ruler's thickness
  int label;   // -1 for none
};

// The label multiplier that the vertical ruler computes and the horizontal
// one reuses.
extern int g_rulerLabelMultiplier;

struct RulerScale {
  int vertical = 0;
  int unit = 2;
  double zoom = 1.0;
  int resolution = 96;
  int origin = 0;
  double pixelsPerInch = 75.0;
};

// Ticks of one paint over a ruler of the given length; the vertical ruler
// updates the label multiplier first.
std::vector<RulerTick> ComputeRulerTicks(const RulerScale& scale, int length);

class CRulerWnd : public QWidget {
public:
  explicit CRulerWnd(QWidget* parent = nullptr);

  void SetMarker(int x, int y);
  void SetOrigin(int position);
  void ScrollBy(int delta);

  RulerScale scale;
  int markerX = 0, markerY = 0;

protected:
  void paintEvent(QPaintEvent*) override;
};
