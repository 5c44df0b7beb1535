// The preview in the middle of the form view: the manager's preview bitmap,
// or a grey area of the scan area's size, with rulers, zoom and the
// cropping frame. Scrolling follows a classic document scroll view.
#pragma once

#include <QCursor>
#include <QImage>
#include <atomic>
#include <semaphore>

#include "croptracker.h"
#include "rulerwnd.h"
#include "scrollwnd.h"
#include "uiglobals.h"

// The 40-byte header at the start of a packed device-independent bitmap.
struct DibHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(DibHeader) == 40);

// Byte offset of the pixel rows behind the header and colour table.
size_t DibPixelOffset(const DibHeader& h);
// The packed bitmap as an image (1, 4, 8, 24 and 32 bits).
QImage DibToImage(const void* dib);

// Zoom steps of the zoom tool.
double ZoomInStep(double z);
double ZoomOutStep(double z);
// The rectangle the window takes inside an offered one so that it keeps the
// image's aspect ratio.
QRect FitToAspect(const QRect& offered, int imageWidth, int imageHeight);

// The zoom tool's cursor resource: zoom in at 1.0, zoom out at 4.0, either
// way between; mirror images when the mouse buttons are swapped.
int ZoomCursorId(double zoom, bool swappedButtons);
// The pointer over the preview for a pointer mode: the wait cursor while
// busy, the frame's handle cursors or the cross in crop mode (handle -1: not
// over the frame), the move, zoom and pick cursors, the class arrow in mode 6.
QCursor PreviewCursor(int mode, double zoom, int handle, bool busy, bool swappedButtons = false);
// 1 when the user's mouse setting swaps the buttons.
int ReadSwappedButtons();

class CPreviewWnd : public CScrollWnd {
public:
  explicit CPreviewWnd(QWidget* parent = nullptr);
  ~CPreviewWnd() override;

  // Hand-over of the manager's bitmap; callable from any thread.
  int SetPreviewImage(void* dib, int deviceSize);
  void SetZoom(double z);
  double Zoom() const { return zoom_; }
  double FitScale() const { return fit_; }
  // The mouse setting as read at construction.
  int SwappedButtons() const { return swappedButtons_; }
  // WM_SIZE; the Main page also calls it after a resolution or paper change.
  void OnSizeChanged(int cx, int cy) { OnSize(cx, cy); }

  void CreateRulers();
  void ShowRulers(int show);
  void PlaceRulers();
  void RescaleRulers();
  void SetRulerUnits(int unit);
  void SetRulerResolution(int x, int y);
  void SetRulerMarkers(int x, int y);
  int RulerUnit() const { return unit_; }
  int RulerXResolution() const { return xres_; }
  int RulerYResolution() const { return yres_; }
  CRulerWnd* HRuler() const { return hRuler_; }
  CRulerWnd* VRuler() const { return vRuler_; }

  UiRect ImageToClient(const UiRect& r) const;
  UiRect ClientToImage(const UiRect& r) const;
  QPoint ImageToClient(QPoint p) const;
  QPoint ClientToImage(QPoint p) const;

  // Scroll requests of one axis; the rulers follow the scroll position.
  void OnHScroll(int code, int pos) override;
  void OnVScroll(int code, int pos) override;
  using CScrollWnd::ScrollToPosition;
  void ScrollToPosition(int x, int y) { CScrollWnd::ScrollToPosition(QPoint(x, y)); }

  // Crop area (preview pixels).
  void SetCropArea(int l, int t, int r, int b);
  void SetLockRect(int l, int t, int r, int b, int redraw);
  void ClearCropArea();
  void CancelCropArea();
  void RotateCropAreaLeft();
  void RotateCropAreaRight();
  void MirrorCropArea();
  const UiRect& CropArea() const { return crop_; }
  const UiRect& LockRect() const { return lock_; }
  void OnCropDone() { lock_ = crop_; }
  CCropTracker& Tracker() { return tracker_; }

  // The bitmap now shown, or null.
  const DibHeader* Bitmap() const { return static_cast<const DibHeader*>(dib_.load()); }
  bool HasBitmap() const { return dib_.load() != nullptr; }
  int contextMenuFlag = 0;

  // Mouse handling, also reached by tests with client coordinates.
  void LeftDown(QPoint p);
  void MouseMoveTo(QPoint p, bool buttonDown);
  void LeftUp(QPoint p);
  void RightDown(QPoint p);
  // Luminance of a screen pixel for the pick modes.
  static int PickLuminance(QRgb rgb);
  // Luminance of the window's pixel at a client point.
  int LuminanceAt(QPoint p);
  // The pointer for the mode, the zoom and what lies under the point.
  void UpdatePointerCursor(QPoint p);

protected:
  void paintEvent(QPaintEvent*) override;
  void OnSize(int cx, int cy) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  void HandOver(void* dib, int deviceSize);
  void UpdateRulerOrigins();
  // Total = client size times the zoom, twice: the second pass sees the
  // client the first pass's bars have left.
  void SizeToZoom();
  void FinishCropDrag(bool rubberBand, bool dragged);
  UiRect VisibleImage() const;

  CCropTracker tracker_;
  CRulerWnd* hRuler_ = nullptr;
  CRulerWnd* vRuler_ = nullptr;
  // The page thread hands the bitmap over; sem_ guards the bitmap's use
  // together with the cache while a hand-over or a paint runs.
  std::atomic<void*> dib_{nullptr};
  QImage cache_;
  std::binary_semaphore sem_{1};
  int swappedButtons_ = 0;
  double zoom_ = 1.0;
  double fit_ = 1.0;
  bool resizing_ = false;
  int unit_ = 2, xres_ = 96, yres_ = 96;
  int prevImageW_ = 0, prevImageH_ = 0;
  UiRect crop_, lock_, prevCrop_;
  QPoint last_;
  bool dragging_ = false, rubber_ = false;
  int handle_ = -1;
  QPoint dragStart_;
  UiRect dragOrigin_;
};
