// A plain child window with a scrollable total area larger than its client
// area, after a classic document scroll view: total, page and line sizes in
// device units, scroll bars only when the total exceeds the client, line and
// page steps, positions clamped to the scroll limit. The bars take their room
// from the client's right and bottom edges, so every part of the total area
// can be scrolled into view.
#pragma once

#include <QWidget>

class QBrush;
class QPainter;
class QScrollBar;

// Scroll-bar requests of the scroll messages.
enum : int {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
  kSbEndScroll = 8,
};

// Mapping modes of SetScrollSizes; the preview uses text mode (one logical
// unit is one device pixel).
enum : int {
  kMapNone = 0,
  kMapText = 1,
  kMapLoMetric = 2,
  kMapHiMetric = 3,
  kMapLoEnglish = 4,
  kMapHiEnglish = 5,
  kMapTwips = 6,
  kMapScaleToFit = -1,
};

// CalcWindowRect adjust type for the outside of the window.
constexpr int kAdjustOutside = 1;

class CScrollWnd : public QWidget {
public:
  explicit CScrollWnd(QWidget* parent = nullptr);
  ~CScrollWnd() override;

  // Sizes in logical units; page and line may be empty (a tenth of the total,
  // a tenth of the page).
  void SetScrollSizes(int mapMode, QSize total, QSize page = QSize(0, 0), QSize line = QSize(0, 0));
  void SetScaleToFitSize(QSize total);
  QPoint GetScrollPosition() const;
  QPoint GetDeviceScrollPosition() const;
  void ScrollToPosition(QPoint logical);
  void ScrollToDevicePosition(QPoint device);
  void GetDeviceScrollSizes(int* mapMode, QSize* total, QSize* page, QSize* line) const;
  void CenterOnPoint(QPoint device);
  void UpdateBars();
  void GetScrollBarSizes(QSize* barSizes) const;
  bool GetTrueClientSize(QSize* size, QSize* barSizes) const;
  void GetScrollBarState(QSize client, QSize* needBars, QSize* range, QPoint* move, bool insideClient) const;
  void CalcWindowRect(QRect* rect, int adjustType) const;
  void FillOutsideRect(QPainter* painter, const QBrush& brush) const;
  void ResizeParentToFit(bool shrinkOnly = true);

  // Low byte: horizontal request, high byte: vertical (0xFF none); true when
  // something scrolled.
  virtual bool OnScroll(int code, int position, bool doScroll = true);
  // True when a position changed.
  virtual bool OnScrollBy(QSize delta, bool doScroll = true);
  // The scroll messages of the window's own bars: one axis's request.
  virtual void OnHScroll(int code, int position);
  virtual void OnVScroll(int code, int position);

  // The client area: the window less the bars it shows.
  int ClientWidth() const;
  int ClientHeight() const;
  int BarExtent() const;
  QScrollBar* HBar() const { return hBar_; }
  QScrollBar* VBar() const { return vBar_; }
  bool HBarShown() const { return hShown_; }
  bool VBarShown() const { return vShown_; }
  // Shows or hides one bar, as ShowScrollBar does.
  void ShowScrollBars(bool horizontal, bool vertical);

  // The stored sizes and positions in device units.
  int ScrollX() const { return GetDeviceScrollPosition().x(); }
  int ScrollY() const { return GetDeviceScrollPosition().y(); }
  int TotalWidth() const { return totalDev_.width(); }
  int TotalHeight() const { return totalDev_.height(); }
  int PageX() const { return pageDev_.width(); }
  int PageY() const { return pageDev_.height(); }
  int LineX() const { return lineDev_.width(); }
  int LineY() const { return lineDev_.height(); }
  int MapMode() const { return mapMode_; }

  // Set: a total area smaller than the client is drawn centred.
  int centerFlag = 0;

protected:
  void resizeEvent(QResizeEvent* event) override;
  // The client's size changed: scale-to-fit again, else the bars follow.
  virtual void OnSize(int cx, int cy);

private:
  QSize ToDevice(int mapMode, QSize logical) const;
  QPoint ToLogical(QPoint device) const;
  int ScrollLimit(bool horizontal) const;
  void PlaceBars();
  void SetBarRange(bool horizontal, QSize client);
  void OnBarAction(QScrollBar* bar, int action);

  int mapMode_ = kMapNone;
  QSize totalLog_{0, 0};
  QSize totalDev_{0, 0};
  QSize pageDev_{0, 0};
  QSize lineDev_{0, 0};
  int insideUpdate_ = 0;
  int spareFlag_ = 0;
  QScrollBar* hBar_ = nullptr;
  QScrollBar* vBar_ = nullptr;
  bool hShown_ = false, vShown_ = false;
  QPoint position_{0, 0};
};
