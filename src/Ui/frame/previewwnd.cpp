/*
 * Shows the preview DIB stretched to the client and magnified by the zoom, and turns mouse input
 * into crop frames, scrolling, zoom steps and tone picks according to the shared pointer mode.
 * Between calls crop_ and lock_ hold image pixels while tracker_.rect holds client pixels; fit_,
 * zoom_ and the scroll position convert between them. Images enter through SetPreviewImage and
 * HandOver, which renew the area size, fit and rulers. A crop drag runs from LeftDown through
 * MouseMoveTo to LeftUp, and FinishCropDrag gives the result to the Main page. sem_ guards the
 * image pointer and the scaled cache.
 */
#include "previewwnd.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QThread>
#include <climits>
#include <cmath>
#include <cstring>

#include "mainframe.h"
#include "qfui/pictures.h"
#include "pagetone.h"
#include "uisheet.h"
#include "win32/registry.h"

// A palette entry takes four bytes, and a zero colour count at 8 bits or less means a full
// palette. With a 40-byte header, 8 bits give 40 + 256 * 4 = 1064, and 24 bits with no colours
// give 40.
size_t DibPixelOffset(const DibHeader& h) {
  size_t colours = h.biClrUsed;
  if (colours == 0 && h.biBitCount <= 8) colours = size_t(1) << h.biBitCount;
  return h.biSize + colours * 4;
}

QImage DibToImage(const void* dib) {
  DibHeader h;
  std::memcpy(&h, dib, sizeof(h));
  const int w = h.biWidth, hh = std::abs(h.biHeight), bpp = h.biBitCount;
  if (w <= 0 || hh <= 0) return {};
  const auto* base = static_cast<const uint8_t*>(dib);
  const auto* table = base + h.biSize;
  const uint8_t* pixels = base + DibPixelOffset(h);
  // Rows are padded to four bytes: 5 pixels at 24 bits need 15 bytes and take (120 + 31) / 32 * 4
  // = 16.
  const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
  QImage image(w, hh, QImage::Format_RGB32);
  for (int y = 0; y < hh; ++y) {
    // A positive height means the bottom row is stored first, so output row 0 reads stored row hh
    // - 1. A negative height is already top-down.
    const uint8_t* row = pixels + stride * (h.biHeight > 0 ? hh - 1 - y : y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      if (bpp == 24 || bpp == 32) {
        const uint8_t* p = row + x * (bpp / 8);
        // DIB pixels and palette entries store blue first, hence the reversed indices.
        out[x] = qRgb(p[2], p[1], p[0]);
      } else if (bpp == 8 || bpp == 4 || bpp == 1) {
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 is the low half of byte
        // 1; at 1 bit, pixel 0 is bit 7 of byte 0.
        int index = bpp == 8 ? row[x]
                    : bpp == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                               : (row[x / 8] >> (7 - x % 8)) & 1;
        const uint8_t* c = table + index * 4;
        out[x] = qRgb(c[2], c[1], c[0]);
      } else {
        out[x] = qRgb(192, 192, 192);
      }
    }
  }
  return image;
}

double ZoomInStep(double z) {
  if (z == 1.0) return 1.5;
  if (z == 1.5) return 2.0;
  if (z == 2.0) return 3.0;
  return 4.0;
}

double ZoomOutStep(double z) {
  if (z == 4.0) return 3.0;
  if (z == 3.0) return 2.0;
  if (z == 2.0) return 1.5;
  return 1.0;
}

int ZoomCursorId(double zoom, bool swappedButtons) {
  if (zoom == 1.0) return swappedButtons ? 186 : 147;
  if (zoom == 4.0) return swappedButtons ? 188 : 148;
  return swappedButtons ? 187 : 184;
}

// Busy wins over every mode. In crop mode a handle outside 0 to 8, such as the -1 for no hit,
// gives the cross that announces a new frame.
QCursor PreviewCursor(int mode, double zoom, int handle, bool busy, bool swappedButtons) {
  if (busy) return QCursor(Qt::WaitCursor);
  switch (mode) {
    case kModeCrop: {
      // Corners 0-3 (top-left, top-right, bottom-right, bottom-left), edges
      // 4-7 (top, right, bottom, left), 8 the whole frame.
      constexpr Qt::CursorShape kHandles[] = {Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                              Qt::SizeBDiagCursor, Qt::SizeVerCursor,   Qt::SizeHorCursor,
                                              Qt::SizeVerCursor,   Qt::SizeHorCursor,   Qt::SizeAllCursor};
      return QCursor(handle >= 0 && handle <= 8 ? kHandles[handle] : Qt::CrossCursor);
    }
    case kModeMove: return qfui::PictureCursor(165);
    case kModeZoom: return qfui::PictureCursor(ZoomCursorId(zoom, swappedButtons));
    case kModeWhitePick: return qfui::PictureCursor(146);
    case kModeMidPick: return qfui::PictureCursor(144);
    case kModeBlackPick: return qfui::PictureCursor(142);
    default: return QCursor(Qt::ArrowCursor);
  }
}

// Shrinks the offered rectangle to the proportions W:H and centres it. Offered 300 x 200 for a
// square, the width becomes 200 and the left edge moves by 50. The products are 64-bit so that
// large sizes do not overflow; a size of zero or less returns the offer unchanged.
QRect FitToAspect(const QRect& offered, int W, int H) {
  QRect r = offered;
  if (W <= 0 || H <= 0) return r;
  const int cx = r.width(), cy = r.height();
  if (int64_t(cy) * W <= int64_t(cx) * H) {
    const int w = std::min<int64_t>(cx, int64_t(cy) * W / H);
    r.moveLeft(r.left() + (cx - w) / 2);
    r.setWidth(w);
  } else {
    const int h = std::min<int64_t>(cy, int64_t(cx) * H / W);
    r.moveTop(r.top() + (cy - h) / 2);
    r.setHeight(h);
  }
  return r;
}

int ReadSwappedButtons() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Mouse", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  char text[8] = {};
  // One byte is held back, so the text stays zero-terminated even when the value fills the rest.
  DWORD type = 0, size = sizeof(text) - 1;
  const LONG r = RegQueryValueExA(key, "SwapMouseButtons", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  // A longer value does not fit and is not "Yes"; the stored string may lack
  // its terminator.
  if (r != ERROR_SUCCESS || type != REG_SZ) return 0;
  const QByteArray value(text, qsizetype(strnlen(text, size)));
  return value.compare("Yes", Qt::CaseInsensitive) == 0 ? 1 : 0;
}

CPreviewWnd::CPreviewWnd(QWidget* parent) : CScrollWnd(parent), tracker_(this) {
  setObjectName(QStringLiteral("PicView"));
  setProperty("controlId", 1094);
  setMouseTracking(true);
  // A click takes the focus, so Esc right after drawing a frame reaches the
  // form view through this window.
  setFocusPolicy(Qt::ClickFocus);
  // The window system already delivers the primary button as the left one;
  // the setting only chooses the mirrored zoom cursors.
  swappedButtons_ = ReadSwappedButtons();
  g_previewWnd = this;
}

// The rulers are children of the parent widget, not of this window, so they are deleted here by
// hand.
CPreviewWnd::~CPreviewWnd() {
  if (g_previewWnd == this) g_previewWnd = nullptr;
  delete hRuler_;
  delete vRuler_;
}

// Only the pointer is kept, not a copy: the DIB must stay readable until another image or null
// replaces it. Null empties the preview.
int CPreviewWnd::SetPreviewImage(void* dib, int deviceSize) {
  if (QThread::currentThread() != thread()) {
    // The page thread only stores the pointer; the window work runs on the
    // window thread.
    sem_.acquire();
    dib_ = dib;
    sem_.release();
    QMetaObject::invokeMethod(
        this,
        [this, dib, deviceSize] {
          // When a newer image was stored before this queued call runs, the older one is skipped.
          if (dib == dib_) HandOver(dib, deviceSize);
        },
        Qt::QueuedConnection);
    return 1;
  }
  HandOver(dib, deviceSize);
  return 1;
}

void CPreviewWnd::HandOver(void* dib, int deviceSize) {
  sem_.acquire();
  dib_ = dib;
  cache_ = QImage();
  if (!dib) {
    // Without an image the area size comes from the device, and deviceSize or paper index 14
    // selects which of the two routines supplies it.
    const uint32_t paper = CapGetU32(IOP_CAP_PAPERINDEX);
    if (deviceSize || paper == 14)
      UpdateDeviceFrameSize();
    else
      GetDeviceFrameSize();
    UpdateRulerOrigins();
  } else {
    const auto* h = static_cast<const DibHeader*>(dib);
    Dispatch().areaWidth = h->biWidth;
    Dispatch().areaHeight = std::abs(h->biHeight);
  }
  update();
  const bool changed =
      Dispatch().areaWidth != prevImageW_ || Dispatch().areaHeight != prevImageH_;
  prevImageW_ = Dispatch().areaWidth;
  prevImageH_ = Dispatch().areaHeight;
  // The fit is client pixels per image pixel: a client 600 high showing 1200 rows gives 0.5. An
  // area without height keeps the previous fit and avoids a division by zero.
  if (Dispatch().areaHeight > 0) fit_ = double(ClientHeight()) / Dispatch().areaHeight;
  // Released before the steps below, since a zoom or layout change can lead to OnSize, which
  // acquires it again and would wait forever.
  sem_.release();
  if (!dib) SetZoom(1.0);
  RescaleRulers();
  if (vRuler_) vRuler_->repaint();
  // A resize event with equal old and new sizes makes the parent lay out again for the new area
  // size. It is sent directly, so the layout is done on return.
  if (changed && parentWidget()) {
    QResizeEvent event(parentWidget()->size(), parentWidget()->size());
    QCoreApplication::sendEvent(parentWidget(), &event);
  }
}

void CPreviewWnd::SizeToZoom() {
  // The first pass may add or remove scroll bars and so change the client; the second computes the
  // sizes from the new client. At zoom 1.5 a 400 x 300 client asks for 600 x 450.
  for (int pass = 0; pass < 2; ++pass)
    SetScrollSizes(kMapText, QSize(int(ClientWidth() * zoom_), int(ClientHeight() * zoom_)));
  // The bars may have changed the client; the mapping follows it as the
  // next paint would.
  if (Dispatch().areaHeight > 0) fit_ = double(ClientHeight()) / Dispatch().areaHeight;
}

void CPreviewWnd::SetZoom(double z) {
  if (z == zoom_) return;
  zoom_ = z;
  for (CRulerWnd* r : {hRuler_, vRuler_})
    if (r) r->scale.zoom = z, r->update();
  SizeToZoom();
}

void CPreviewWnd::OnSize(int cx, int cy) {
  // Showing or hiding the bars below can resize the client and re-enter this method; the flag
  // stops that recursion.
  if (resizing_) return;
  CScrollWnd::OnSize(cx, cy);
  PlaceRulers();
  SizeToZoom();
  if (zoom_ > 1.0) {
    // Zoomed in, both bars or none: a client too small for three bar
    // widths has no room to scroll with them.
    resizing_ = true;
    // With bars 16 wide, a client under 48 in either direction gets no bars.
    const int bar = BarExtent();
    const bool tiny = ClientHeight() < 3 * bar || ClientWidth() < 3 * bar;
    ShowScrollBars(!tiny, !tiny);
    resizing_ = false;
  }
  if (Dispatch().areaHeight > 0) fit_ = double(ClientHeight()) / Dispatch().areaHeight;
  RescaleRulers();
  UpdateRulerOrigins();
  sem_.acquire();
  // The cache was scaled for the old client, so the next paint builds it again.
  cache_ = QImage();
  sem_.release();
}

void CPreviewWnd::OnHScroll(int code, int pos) {
  // The base class moves the position first; only then does ScrollX give the ruler its new origin.
  CScrollWnd::OnHScroll(code, pos);
  if (hRuler_) hRuler_->SetOrigin(ScrollX());
}

void CPreviewWnd::OnVScroll(int code, int pos) {
  CScrollWnd::OnVScroll(code, pos);
  if (vRuler_) vRuler_->SetOrigin(ScrollY());
}

void CPreviewWnd::UpdateRulerOrigins() {
  if (hRuler_) hRuler_->SetOrigin(ScrollX());
  if (vRuler_) vRuler_->SetOrigin(ScrollY());
}

// The rulers are 24-pixel strips just outside the top and left edges, so the parent needs that
// much room there.
void CPreviewWnd::CreateRulers() {
  QWidget* parent = parentWidget();
  const QRect r = geometry();
  vRuler_ = new CRulerWnd(parent);
  vRuler_->setObjectName(QStringLiteral("VRuler"));
  vRuler_->setProperty("controlId", 1122);
  vRuler_->scale.vertical = 1;
  vRuler_->setGeometry(r.left() - 24, r.top(), 24, r.height());
  hRuler_ = new CRulerWnd(parent);
  hRuler_->setObjectName(QStringLiteral("HRuler"));
  hRuler_->setProperty("controlId", 1118);
  hRuler_->setGeometry(r.left(), r.top() - 24, r.width(), 24);
  // The Main page gives unit and resolution before the rulers exist.
  for (CRulerWnd* ruler : {hRuler_, vRuler_}) ruler->scale.unit = unit_, ruler->scale.zoom = zoom_;
  hRuler_->scale.resolution = xres_;
  vRuler_->scale.resolution = yres_;
  RescaleRulers();
}

void CPreviewWnd::ShowRulers(int show) {
  for (CRulerWnd* r : {hRuler_, vRuler_})
    if (r) r->setVisible(show != 0);
}

void CPreviewWnd::PlaceRulers() {
  // Both rulers are created together, so testing one is enough.
  if (!hRuler_) return;
  const QRect r = geometry();
  hRuler_->setGeometry(r.left(), r.top() - 24, r.width(), 24);
  vRuler_->setGeometry(r.left() - 24, r.top(), 24, r.height());
  hRuler_->update();
  vRuler_->update();
}

// Derives one scale for both rulers from the width. A bitmap 1700 wide at 7874 pixels per metre is
// about 215.9 mm, or 8.5 inches; in a client 425 wide that gives 50 pixels per inch. A bitmap
// without a density leaves the old scale in place.
void CPreviewWnd::RescaleRulers() {
  double mm = 0;
  if (const DibHeader* h = Bitmap()) {
    if (h->biXPelsPerMeter > 0) mm = h->biWidth / (h->biXPelsPerMeter / 1000.0);
  } else if (Dispatch().GetIopManager()) {
    const S_IopRect<double> f = CapGetFrame(IOP_CAP_DEVICEFRAME);
    const uint32_t o = CapGetU32(IOP_ICAP_ORIENTATION);
    // For orientations other than 0 and 2 the page lies on its side, so the device frame's height
    // is the width shown.
    mm = (o == 0 || o == 2) ? f.right - f.left : f.bottom - f.top;
  }
  if (mm <= 0 || ClientWidth() <= 0) return;
  const double ppi = ClientWidth() / (mm / 25.4);
  for (CRulerWnd* r : {hRuler_, vRuler_})
    if (r) r->scale.pixelsPerInch = ppi, r->update();
}

void CPreviewWnd::SetRulerUnits(int unit) {
  unit_ = unit;
  for (CRulerWnd* r : {hRuler_, vRuler_})
    if (r) r->scale.unit = unit, r->update();
}

void CPreviewWnd::SetRulerResolution(int x, int y) {
  // Kept even without rulers, because CreateRulers copies these values later.
  xres_ = x, yres_ = y;
  if (!hRuler_) return;
  hRuler_->scale.resolution = x;
  vRuler_->scale.resolution = y;
  vRuler_->repaint();
  hRuler_->update();
}

void CPreviewWnd::SetRulerMarkers(int x, int y) {
  if (hRuler_) hRuler_->SetMarker(x, y);
  if (vRuler_) vRuler_->SetMarker(x, y);
}

// At zoom 2, fit 0.5 and scroll 30, image x 100 lands on client x 70; the 0.5 rounds to the
// nearest pixel. The fit comes from the heights alone, so x is right only while the client has the
// proportions of the area.
QPoint CPreviewWnd::ImageToClient(QPoint p) const {
  return {int(p.x() * zoom_ * fit_ + 0.5) - ScrollX(), int(p.y() * zoom_ * fit_ + 0.5) - ScrollY()};
}

// The inverse of the mapping above: client x 70 with the same values gives 100 again. The upper
// limit is the full width or height, not one less, because right and bottom edges are exclusive.
QPoint CPreviewWnd::ClientToImage(QPoint p) const {
  int x = int((p.x() + ScrollX()) / zoom_ / fit_ + 0.5);
  int y = int((p.y() + ScrollY()) / zoom_ / fit_ + 0.5);
  return {std::clamp(x, 0, Dispatch().areaWidth), std::clamp(y, 0, Dispatch().areaHeight)};
}

UiRect CPreviewWnd::ImageToClient(const UiRect& r) const {
  const QPoint a = ImageToClient(QPoint(r.left, r.top)), b = ImageToClient(QPoint(r.right, r.bottom));
  return {a.x(), a.y(), b.x(), b.y()};
}

// Each corner is clamped by itself, so a rectangle that reaches past the image is cut to it and
// not shifted.
UiRect CPreviewWnd::ClientToImage(const UiRect& r) const {
  const QPoint a = ClientToImage(QPoint(r.left, r.top)), b = ClientToImage(QPoint(r.right, r.bottom));
  return {a.x(), a.y(), b.x(), b.y()};
}

// Takes image pixels. The painted frame follows lock_, so it moves only once SetLockRect or the
// end of a click updates that copy.
void CPreviewWnd::SetCropArea(int l, int t, int r, int b) {
  crop_ = {l, t, r, b};
  repaint();
  if (CPageMain* page = MainPage()) {
    page->SetCheck(1169, false);
    page->EnableControl(1169, false);
  }
}

void CPreviewWnd::SetLockRect(int l, int t, int r, int b, int redraw) {
  lock_ = {l, t, r, b};
  // Only the low byte counts: 1 repaints, 256 does not.
  if (redraw & 0xFF) repaint();
}

// All three copies go together: if lock_ stayed, the next paint would bring the frame back. No
// repaint is requested here.
void CPreviewWnd::ClearCropArea() {
  tracker_.rect = {};
  crop_ = {};
  lock_ = {};
  if (CPageMain* page = MainPage()) page->SetCropRect(crop_);
}

void CPreviewWnd::CancelCropArea() {
  Iop_Manager* m = Dispatch().GetIopManager();
  if (m) m->ResetPreviewFrame();
  ClearCropArea();
  if (CPageMain* page = MainPage()) page->SetCropRect(crop_);
  // The 1 asks for the device's frame size whatever the paper, and dropping the image also returns
  // the zoom to 1.0. The page's fields are reset after this, when the new area size is known.
  SetPreviewImage(nullptr, 1);
  if (m) m->ResetPreviewFrame();
  if (CPageMain* page = MainPage()) {
    page->ResetFrameToDevice();
    page->UpdateAreaFields(3);
    page->SaveFrameRect();
    page->RefreshStartX();
    page->RefreshStartY();
  }
}

// A point (x, y) goes to (y, W - x), where W is the width before the turn, so the bitmap must
// still be unturned here. With W = 100, {10, 20, 40, 60} becomes {20, 60, 60, 90}; left and right
// swap roles to keep the rectangle normalized.
void CPreviewWnd::RotateCropAreaLeft() {
  const DibHeader* h = Bitmap();
  if (crop_.IsNull() || !h) return;
  const int W = h->biWidth;
  const UiRect c = crop_;
  crop_ = {c.top, W - c.right, c.bottom, W - c.left};
  if (CPageMain* page = MainPage()) page->SetCropRect(crop_);
}

// A point (x, y) goes to (H - y, x), again with the size before the turn. With H = 200, {10, 20,
// 40, 60} becomes {140, 10, 180, 40}.
void CPreviewWnd::RotateCropAreaRight() {
  const DibHeader* h = Bitmap();
  if (crop_.IsNull() || !h) return;
  const int H = h->biHeight;
  const UiRect c = crop_;
  crop_ = {H - c.bottom, c.left, H - c.top, c.right};
  if (CPageMain* page = MainPage()) page->SetCropRect(crop_);
}

void CPreviewWnd::MirrorCropArea() {
  const DibHeader* h = Bitmap();
  if (crop_.IsNull() || !h) return;
  const int W = h->biWidth;
  const UiRect c = crop_;
  // With W = 100, the span 10 to 40 becomes 60 to 90. Mirroring twice restores the original.
  crop_ = {W - c.right, c.top, W - c.left, c.bottom};
  if (CPageMain* page = MainPage()) page->SetCropRect(crop_);
}

int CPreviewWnd::PickLuminance(QRgb rgb) {
  return static_cast<uint8_t>(int(0.6 * qRed(rgb) + 0.3 * qGreen(rgb) + 0.1 * qBlue(rgb)));
}

void CPreviewWnd::UpdatePointerCursor(QPoint p) {
  const int mode = Dispatch().pointerMode;
  const bool busy = g_mainFrame && g_mainFrame->Busy();
  if (mode == kModeNoCrop && !busy) {
    // With no crop tool the window gives up its own cursor and shows the one it inherits.
    unsetCursor();
    return;
  }
  setCursor(PreviewCursor(mode, zoom_, mode == kModeCrop ? HitTestFrame(tracker_.rect, p.x(), p.y()) : -1, busy,
                          swappedButtons_ != 0));
}

// Reads the widget as painted, so zoom and scroll are already accounted for. The grab runs
// paintEvent, which acquires sem_, so the caller must not hold it. An empty grab counts as black.
int CPreviewWnd::LuminanceAt(QPoint p) {
  const QImage shot = grab(QRect(p, QSize(1, 1))).toImage();
  return PickLuminance(shot.isNull() ? 0 : shot.pixel(0, 0));
}

UiRect CPreviewWnd::VisibleImage() const {
  return ClientToImage(UiRect{0, 0, ClientWidth(), ClientHeight()});
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Held while the pixels are read, so the page thread cannot swap the pointer in the middle of a
  // paint.
  sem_.acquire();
  if (void* dib = dib_.load(); !dib) {
    painter.fillRect(rect(), QColor(192, 192, 192));
  } else {
    const QSize client(ClientWidth(), ClientHeight());
    // The cache has the client's size, not the zoomed one: drawImage does the magnification, so a
    // zoom step needs no new conversion.
    if (cache_.isNull() || cache_.size() != client) cache_ = DibToImage(dib).scaled(client);
    const auto* h = static_cast<const DibHeader*>(dib);
    if (h->biHeight != 0) fit_ = double(client.height()) / std::abs(h->biHeight);
    painter.drawImage(QRect(-ScrollX(), -ScrollY(), int(client.width() * zoom_),
                            int(client.height() * zoom_)),
                      cache_);
  }
  sem_.release();
  // Outside a drag the frame is computed from image pixels at each paint and so follows zoom and
  // scroll. During a drag the mouse owns it, and recomputing would undo the movement.
  if (!dragging_) tracker_.rect = ImageToClient(lock_);
  if (!tracker_.rect.IsEmpty()) {
    const UiRect& r = tracker_.rect;
    painter.setPen(Qt::DotLine);
    // An outline drawn with a one-pixel pen covers one pixel more than the given size, hence the -
    // 1.
    painter.drawRect(r.left, r.top, r.Width() - 1, r.Height() - 1);
    // Style 10: the resize handles lie inside the frame, solid, at the
    // corners and the middles of the edges.
    if (tracker_.style & 8) {
      constexpr int kHandle = 8;
      const int cx = (r.left + r.right) / 2 - kHandle / 2, cy = (r.top + r.bottom) / 2 - kHandle / 2;
      // Same order as the handle numbers: four corners clockwise from the top left, then top,
      // right, bottom, left. For a frame from 0 to 100 the right handles start at 92 and the
      // middle ones at 46.
      const int xs[] = {r.left, r.right - kHandle, r.right - kHandle, r.left, cx, r.right - kHandle, cx, r.left};
      const int ys[] = {r.top, r.top, r.bottom - kHandle, r.bottom - kHandle, r.top, cy, r.bottom - kHandle, cy};
      for (int i = 0; i < 8; ++i) painter.fillRect(xs[i], ys[i], kHandle, kHandle, Qt::black);
    }
  }
}

void CPreviewWnd::LeftDown(QPoint p) {
  const int mode = Dispatch().pointerMode;
  if (mode == kModeCrop) {
    handle_ = HitTestFrame(tracker_.rect, p.x(), p.y());
    // A press that hits no handle starts a new frame; any other press moves or resizes the
    // existing one.
    rubber_ = handle_ < 0;
    dragging_ = true;
    dragStart_ = p;
    // Moves are measured from this copy and the start point, so rounding and corrections do not
    // add up over a drag.
    dragOrigin_ = tracker_.rect;
    if (rubber_) tracker_.rect = {p.x(), p.y(), p.x(), p.y()};
  } else if (mode == kModeMove) {
    last_ = p;
    dragging_ = true;
  } else if (mode == kModeZoom) {
    const double z = ZoomInStep(zoom_);
    if (z == zoom_) return;
    // The image point is taken before the zoom changes and mapped back after it, so the clicked
    // spot ends up centred. Adding the scroll position turns client coordinates into positions on
    // the whole zoomed surface.
    const QPoint image = ClientToImage(p);
    SetZoom(z);
    const QPoint back = ImageToClient(image) + QPoint(ScrollX(), ScrollY());
    CenterOnPoint(back);
    update();
    UpdateRulerOrigins();
  } else if (mode >= kModeWhitePick && mode <= kModeBlackPick) {
    const int level = LuminanceAt(p);
    if (CPageTone* tone = g_sheet ? g_sheet->Tone() : nullptr) {
      if (mode == kModeWhitePick) tone->SetHighlightFromPick(level);
      if (mode == kModeMidPick) tone->SetMidtoneFromPick(level);
      if (mode == kModeBlackPick) tone->SetShadowFromPick(level);
    }
    // A pick lasts for one click. The frame's method also releases the pick button; without a
    // frame only the mode is reset.
    if (g_mainFrame)
      g_mainFrame->SetPickMode(kModeCrop);
    else
      Dispatch().pointerMode = kModeCrop;
  }
}

void CPreviewWnd::MouseMoveTo(QPoint p, bool buttonDown) {
  const int mode = Dispatch().pointerMode;
  if (!dragging_) UpdatePointerCursor(p);
  if (mode == kModeNoCrop) {
    SetRulerMarkers(-1, -1);
    return;
  }
  if (!dragging_ && mode >= kModeWhitePick && mode <= kModeBlackPick && g_mainFrame) {
    const int label = mode == kModeWhitePick ? 1022 : mode == kModeMidPick ? 1025 : 1027;
    g_mainFrame->SetStatusText(QString::asprintf("%s: %d", UiString(label), LuminanceAt(p)));
  }
  if (dragging_ && buttonDown) {
    if (mode == kModeMove) {
      // The image follows the hand: at scroll 50, moving from x 200 to 190 scrolls to 60. The cap
      // stops at the last full view. Since last_ advances with each event, only the newest step is
      // added.
      const int x = std::min(ScrollX() + last_.x() - p.x(), TotalWidth() - ClientWidth());
      const int y = std::min(ScrollY() + last_.y() - p.y(), TotalHeight() - ClientHeight());
      ScrollToPosition(x, y);
      update();
      UpdateRulerOrigins();
      last_ = p;
    } else if (mode == kModeCrop) {
      const int dx = p.x() - dragStart_.x(), dy = p.y() - dragStart_.y();
      UiRect r = dragOrigin_;
      int handle = handle_;
      if (rubber_) {
        r = UiRect{dragStart_.x(), dragStart_.y(), p.x(), p.y()};
        // The band may be drawn in any direction. Once normalized it is adjusted as if its
        // bottom-right corner, handle 2, were being pulled.
        r.Normalize();
        handle = 2;
      } else if (handle_ == 8) {
        r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
      } else {
        // A corner moves two edges and an edge handle one: handle 0 changes left and top, handle 5
        // only right.
        if (handle_ == 0 || handle_ == 3 || handle_ == 7) r.left += dx;
        if (handle_ == 1 || handle_ == 2 || handle_ == 5) r.right += dx;
        if (handle_ == 0 || handle_ == 1 || handle_ == 4) r.top += dy;
        if (handle_ == 2 || handle_ == 3 || handle_ == 6) r.bottom += dy;
      }
      tracker_.AdjustRect(handle, &r);
      tracker_.rect = r;
      update();
    }
  }
  SetRulerMarkers(p.x(), p.y());
}

void CPreviewWnd::LeftUp(QPoint p) {
  if (dragging_ && Dispatch().pointerMode == kModeCrop) {
    const bool dragged = p != dragStart_;
    FinishCropDrag(rubber_, dragged);
  }
  dragging_ = false;
  // The painted frame takes over the final crop. Without this the next paint would jump back to
  // the frame from before the drag.
  lock_ = crop_;
}

// Turns the dragged client rectangle into the final crop. A plain click outside the frame removes
// it, a click on the frame without movement changes nothing, and a real drag is brought up to the
// minimum size in image pixels.
void CPreviewWnd::FinishCropDrag(bool rubberBand, bool dragged) {
  if (rubberBand && !dragged) {
    tracker_.rect = {};
  } else if (rubberBand) {
    UiRect band = tracker_.rect;
    // Normalizing put the smaller x on the left, so this is true when the drag went to the right:
    // from 50 to 80 the left edge is 50, while from 50 to 20 it is 20 and the test fails.
    const bool leftOfCursor = dragStart_.x() <= band.left;
    const bool topAbove = dragStart_.y() <= band.top;
    band.Normalize();
    UiRect R = ClientToImage(band);
    if (R.Width() < kMinCrop || R.Height() < kMinCrop)
      R = GrowRubberBand(R, VisibleImage(), leftOfCursor, topAbove, g_aspectRatio);
    tracker_.rect = ImageToClient(R);
  } else if (!dragged) {
    return;
  } else {
    UiRect frame = tracker_.rect;
    frame.Normalize();
    UiRect R = ClientToImage(frame);
    if (R.Width() < kMinCrop || R.Height() < kMinCrop)
      R = ApplyTrackedMinimum(R, prevCrop_, VisibleImage(), g_aspectRatio);
    tracker_.rect = ImageToClient(R);
  }
  tracker_.rect.Normalize();
  update();
  // For a moment crop_ holds client pixels; the branch below converts it to image pixels before
  // the page receives it.
  crop_ = tracker_.rect;
  CPageMain* page = MainPage();
  if (crop_.IsNull()) {
    // With no crop left, the page gets its earlier frame back and control 1169 becomes available
    // again.
    if (page) page->RestoreFrameRect(), page->SetCropRect(crop_), page->EnableControl(1169, true);
    lock_ = crop_;
  } else {
    crop_ = ApplyCropMinimum(ClientToImage(crop_), VisibleImage(), g_aspectRatio);
    if (page) {
      page->SetScanArea(crop_);
      page->SetFrameRect(crop_.Width(), crop_.Height());
      page->SetCheck(1169, false);
      page->EnableControl(1169, false);
    }
  }
  if (page) page->SetCropRect(crop_);
  // Remembered for the minimum-size correction of the next resize.
  prevCrop_ = crop_;
}

void CPreviewWnd::RightDown(QPoint p) {
  if (Dispatch().pointerMode == kModeZoom) {
    const double z = ZoomOutStep(zoom_);
    if (z != zoom_) {
      // As in zooming in, the point is fixed in image pixels first, so the view stays centred on
      // it after the step.
      const QPoint image = ClientToImage(p);
      SetZoom(z);
      CenterOnPoint(ImageToClient(image) + QPoint(ScrollX(), ScrollY()));
      update();
      UpdateRulerOrigins();
    }
  }
  // ShowContextMenu opens the menu only while this flag is 1, and clears it again.
  contextMenuFlag = 1;
  if (g_mainFrame) g_mainFrame->ShowContextMenu(mapToGlobal(p));
}

void CPreviewWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) LeftDown(e->position().toPoint());
  if (e->button() == Qt::RightButton) RightDown(e->position().toPoint());
}

void CPreviewWnd::mouseMoveEvent(QMouseEvent* e) {
  // A move event names no button of its own, so the held buttons decide whether a drag goes on.
  MouseMoveTo(e->position().toPoint(), e->buttons() & Qt::LeftButton);
}

void CPreviewWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) LeftUp(e->position().toPoint());
}
