/*
 * Runs the form around the preview: it places the buttons and corner pictures, draws the borders,
 * and carries out scanning, clearing, mirroring, inverting and rotating. A command typically
 * changes a capability through the dispatch helpers and then brings the preview and the Main page
 * into line, so that device, picture and fields agree. The constructor only creates the children;
 * OnInitialUpdate has to follow to restore the rulers and units, lay out the form and attach the
 * tool tips. Layout fixes the preview's geometry, and painting draws its frame from that.
 */
#include "dsuiview.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "mainframe.h"
#include "pagetone.h"
#include "previewwnd.h"
#include "detailsdlg.h"
#include "qfui/pictures.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "uisheet.h"
#include "win32/msgbox.h"

namespace {

struct ButtonDef {
  int id;
  const char* text;
};
// These ids are the keys for Button(). The constructor and the layout use its result without a
// null test, so an id they ask for must stay in this list.
constexpr ButtonDef kButtons[] = {
    {32781, "&Clear"}, {1091, "&Scan"}, {57664, "Help"}, {1092, "&Preview"}};

}  // namespace

CDsuiView::CDsuiView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CDsuiView"));
  setProperty("controlId", 0xE900);
  for (const ButtonDef& b : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(b.text), this);
    button->setProperty("controlId", b.id);
    button->resize(75, 23);
  }
  Button(1091)->setDefault(true);
  connect(Button(1091), &QPushButton::clicked, this, [this] { OnScan(); });
  connect(Button(32781), &QPushButton::clicked, this, [this] { OnClear(); });
  connect(Button(1092), &QPushButton::clicked, this, [this] { OnPreview(); });
  connect(Button(57664), &QPushButton::clicked, this, [] {
    if (g_mainFrame) g_mainFrame->OnHelpFinder();
  });
  // Corner decorations, and the band under the top-left one.
  for (int id : {158, 159, 161, 157, 4014}) {
    // The order matters: SetStaticBitmap finds the label by its controlId and shrinks the picture
    // to the label's present size, so both are set before it is called.
    auto* corner = new QLabel(this);
    corner->setProperty("controlId", id);
    corner->resize(qfui::PictureSize(id));
    SetStaticBitmap(this, id, id);
  }
  preview_ = new CPreviewWnd(this);
  // The warning before a scan, when the Preferences page asks for it.
  warningDialog = [] { return RunScanWarning(nullptr); };
}

CDsuiView::~CDsuiView() = default;

// Returns null for an id that no button below this form carries.
QPushButton* CDsuiView::Button(int controlId) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->property("controlId").toInt() == controlId) return b;
  return nullptr;
}

// The preview must have its rulers before they are shown or laid out, and the Main page's fields
// are filled once the units are known.
void CDsuiView::OnInitialUpdate() {
  OnClear();
  // A placeholder size; LayoutControls below gives the preview its real place.
  preview_->setGeometry(1, 1, 1, 1);
  preview_->CreateRulers();
  unsigned long rulers = 0, unit = 2;
  ReadOption("Rulers", &rulers, 0, 1);
  rulersShown = int(rulers);
  preview_->ShowRulers(rulersShown);
  LayoutControls();
  ReadOption("Units", &unit, 2, 1);
  // Only units 0 to 2 are accepted; a larger stored number falls back to 0.
  preview_->SetRulerUnits(unit <= 2 ? int(unit) : 0);
  if (CPageMain* page = MainPage()) {
    page->UpdateAreaFields(3);
    page->UpdateModeText();
    page->ShowScsiId();
  }
  for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) AddToolTipRequests(button);
  // Hidden rather than deleted, because OnScan still looks this button up to enable and disable
  // it.
  Button(1092)->hide();
  if (g_settingsOnly) Button(1091)->hide();
  for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->property("controlId").toInt() == 4014) label->hide();
  // Turns the rulers on whatever the stored option said, and lays the form out again with room for
  // them.
  OnRulers();
  Button(1091)->setFocus();
}

// Buttons are first set in a row from the left, then the row is moved to the right edge, and the
// preview gets what remains below. With rulers shown, 24 pixels are kept free on the left and at
// the top.
void CDsuiView::LayoutControls() {
  const int margin = 20, band = rulersShown ? 24 : 0;
  QPushButton* help = Button(57664);
  const int buttonsTop = 10;
  int x = 10;
  for (int id : {32781, 1091, 57664}) {
    Button(id)->move(x, buttonsTop);
    x += Button(id)->width() + 6;
  }
  // With buttons 75 wide and gaps of 6, Help starts at 172 and its right edge is 246. In a form
  // 600 wide the shift is 600 - 246 - 10 = 344, which brings that edge to 590.
  const int shift = width() - help->geometry().right() - 10;
  for (int id : {57664, 32781, 1091}) Button(id)->move(Button(id)->pos() + QPoint(shift, 0));
  // Buttons 23 high at y 10 end at 32, so with rulers the offered area starts at x 20 + 24 = 44
  // and y 33 + 20 + 24 = 77. The preview then takes a part of it in the proportions of the scan
  // area.
  const QRect offered(QPoint(margin + band, help->geometry().bottom() + 1 + margin + band),
                      QPoint(width() - margin - 1, height() - margin - 1));
  preview_->setGeometry(FitToAspect(offered, Dispatch().areaWidth, Dispatch().areaHeight));
  preview_->PlaceRulers();
  // paintEvent draws the frame around the preview's geometry, so the old frame must go when the
  // preview moves.
  update();
}

void CDsuiView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (preview_) LayoutControls();
  PlaceCorners();
}

void CDsuiView::PlaceCorners() {
  QWidget* corner[5] = {};
  // The order sets the place: top left, the band under it, top right, bottom left, bottom right. A
  // label that isn't found stays null and is skipped.
  const int ids[] = {158, 4014, 159, 161, 157};
  for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    for (int i = 0; i < 5; ++i)
      if (label->property("controlId").toInt() == ids[i]) corner[i] = label;
  if (corner[0]) corner[0]->move(0, 0);
  if (corner[1]) corner[1]->move(0, corner[0] ? corner[0]->height() : 0);
  if (corner[2]) corner[2]->move(width() - corner[2]->width(), 0);
  if (corner[3]) corner[3]->move(0, height() - corner[3]->height());
  if (corner[4]) corner[4]->move(width() - corner[4]->width(), height() - corner[4]->height());
}

void CDsuiView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int L = 0, T = 0, R = width(), B = height();
  // Light grey along the left and top, black three pixels wide along the
  // right and bottom; the corner pictures join them.
  painter.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1));
  painter.drawLine(L + 2, B - 10, L + 2, T + 10);
  painter.drawLine(L + 10, T + 2, R - 10, T + 2);
  painter.setPen(QPen(Qt::black, 3));
  painter.drawLine(R - 2, T + 10, R - 2, B - 10);
  painter.drawLine(R - 10, B - 2, L + 10, B - 2);
  if (!preview_) return;
  const int band = rulersShown ? 24 : 0;
  const QRect p = preview_->geometry();
  // The preview and its rulers, one pixel further out.
  const QRect around(QPoint(p.left() - band - 1, p.top() - band - 1), QPoint(p.right() + 1, p.bottom() + 1));
  painter.setRenderHint(QPainter::Antialiasing, false);
  const auto edge = [&painter](const QRect& r, const QColor& lightSide, const QColor& darkSide) {
    painter.setPen(QPen(lightSide, 1));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(QPen(darkSide, 1));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  };
  // Sunken: dark left and top, light right and bottom.
  edge(around, Qt::black, Qt::white);
  // Raised band eight pixels further out, its corners quarter arcs of
  // nine-pixel squares.
  const QRect outer = around.adjusted(-8, -8, 8, 8);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, hence
  // the factor 16; 90 * 16 starts at the top and runs to the left side.
  const int a = 9;
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::white, 1));
  painter.drawLine(outer.left(), outer.top() + a / 2, outer.left(), outer.bottom() - a / 2);
  painter.drawLine(outer.left() + a / 2, outer.top(), outer.right() - a / 2, outer.top());
  painter.drawArc(QRect(outer.left(), outer.top(), a, a), 90 * 16, 90 * 16);
  // At the top right and bottom left the light and dark sides meet, so each of these arcs is split
  // at its middle: here white covers 45 to 90 degrees, and black covers 0 to 45 further down.
  painter.drawArc(QRect(outer.right() - a + 1, outer.top(), a, a), 45 * 16, 45 * 16);
  painter.drawArc(QRect(outer.left(), outer.bottom() - a + 1, a, a), 180 * 16, 45 * 16);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(outer.right(), outer.top() + a / 2, outer.right(), outer.bottom() - a / 2);
  painter.drawLine(outer.left() + a / 2, outer.bottom(), outer.right() - a / 2, outer.bottom());
  painter.drawArc(QRect(outer.right() - a + 1, outer.bottom() - a + 1, a, a), 270 * 16, 90 * 16);
  painter.drawArc(QRect(outer.right() - a + 1, outer.top(), a, a), 0, 45 * 16);
  painter.drawArc(QRect(outer.left(), outer.bottom() - a + 1, a, a), 225 * 16, 45 * 16);
}

// Returns 1 to stop the scan and 0 to go on. The dialog answers true for going on, and without a
// dialog the scan goes on.
int CDsuiView::ScanWarning() {
  if (!warningDialog) return 0;
  return warningDialog() ? 0 : 1;
}

void CDsuiView::OnScan() {
  if (ScanWarning() == 1) return;
  if (g_mainFrame && g_mainFrame->Busy()) return;
  Iop_Manager* m = Dispatch().GetIopManager();
  if (!m) return;
  CPageMain* page = MainPage();
  if (page) {
    // The page's settings must reach the device before the memory question and FinalScan below, as
    // both concern the scan about to be made.
    page->SetResolutionAndScaling();
    page->ApplyScanArea();
  }
  CapSetU32(IOP_CAP_PREVIEWAFTERSCAN, page && page->IsChecked(1169) ? 1 : 0);
  beforeFirstScan = 0;
  if (ScannerInterface* device = m->GetDeviceObject()) {
    // The scan is stopped only if the call returns 0 and sets the answer to 0. Starting at 1 keeps
    // a device that leaves the answer untouched from blocking the scan.
    int answer = 1;
    if (device->DeviceControl(104, nullptr, 0, &answer, sizeof(answer)) == 0 && answer == 0) {
      MessageBoxA(g_mainFrame ? qfui::Hwnd(g_mainFrame) : nullptr, UiString(61218), "",
                  MB_OK | MB_ICONEXCLAMATION);
      return;
    }
  }
  Button(1092)->setEnabled(false);
  const uint32_t result =
      static_cast<uint32_t>(m->FinalScan(g_mainFrame ? qfui::Hwnd(g_mainFrame) : nullptr));
  // An error has the top two bits set, or has the bits of A0000000 plus at least one more:
  // C0000001 and A0000005 are errors, while exactly A0000000 is not and takes the second branch
  // below.
  const bool error = (result & 0xC0000000u) == 0xC0000000u ||
                     ((result & 0xA0000000u) == 0xA0000000u && result != 0xA0000000u);
  if (error) {
    m->CloseUIRequest();
  } else if ((result & 0xC0000000u) == 0x80000000u) {
    // The Preview button comes back only after such a result and with the feeder off; in all other
    // cases it stays disabled.
    Button(1092)->setEnabled(CapGetU32(IOP_CAP_AUTOFEED) == 0);
  }
}

void CDsuiView::SetTool(int mode) {
  const int old = Dispatch().pointerMode;
  CPageTone* tone = g_sheet ? g_sheet->Tone() : nullptr;
  // The old pick button is released before the mode is overwritten, since the mode is the only
  // record of which one was down. The range test needs the pick modes to have consecutive values.
  if (tone && old >= kModeWhitePick && old <= kModeBlackPick) tone->SetPickButton(old, 0);
  Dispatch().pointerMode = mode;
}

void CDsuiView::DropPreviewImage() {
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->ResetPreviewFrame();
  // The crop area is cleared before it is handed to the page, so the page receives the empty one.
  preview_->ClearCropArea();
  if (CPageMain* page = MainPage()) page->SetCropRect(preview_->CropArea());
  preview_->SetPreviewImage(nullptr, 1);
}

void CDsuiView::ResetZoomLockAndTool() {
  preview_->SetZoom(1.0);
  if (CPageMain* page = MainPage()) {
    page->lockFlag = 1;
    page->OnLock();
  }
  // Moving and zooming give way to cropping once the zoom is back at 1; other tools stay selected.
  // The main frame makes the change if there is one, otherwise the mode is set directly.
  if (Dispatch().pointerMode == kModeMove || Dispatch().pointerMode == kModeZoom) {
    if (g_mainFrame)
      g_mainFrame->SetPickMode(kModeCrop);
    else
      Dispatch().pointerMode = kModeCrop;
  }
}

void CDsuiView::OnClear() {
  DropPreviewImage();
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->ResetPreviewFrame();
  if (CPageTone* tone = g_sheet ? g_sheet->Tone() : nullptr) tone->InvalidateGraph();
  if (CPageMain* page = MainPage()) {
    // The frame is reset before it is saved, so the saved size is the device's full one and not
    // that of a dropped crop area.
    page->ResetFrameToDevice();
    page->UpdateAreaFields(3);
    page->SaveFrameRect();
    // Control 1169 is enabled again only while neither 1168 nor 1155 is checked.
    if (!page->IsChecked(1168) && !page->IsChecked(1155)) page->EnableControl(1169, true);
  }
  ResetZoomLockAndTool();
}

// Clears like OnClear, but leaves the state of control 1169 as it is.
void CDsuiView::ResetPreview() {
  DropPreviewImage();
  if (CPageTone* tone = g_sheet ? g_sheet->Tone() : nullptr) tone->InvalidateGraph();
  if (CPageMain* page = MainPage()) {
    page->ResetFrameToDevice();
    page->SaveFrameRect();
    page->UpdateAreaFields(3);
  }
  ResetZoomLockAndTool();
}

void CDsuiView::CancelCropArea() {
  // Without an area there is nothing to undo, and the page's frame size must not be touched.
  if (preview_->CropArea().IsNull()) return;
  preview_->update();
  preview_->ClearCropArea();
  if (CPageMain* page = MainPage()) {
    // Drawing the frame made its size the page's frame size; without an
    // area the fields and the status bar show the whole scan area again.
    page->RestoreFrameRect();
    page->SetCropRect(preview_->CropArea());
  }
}

void CDsuiView::keyPressEvent(QKeyEvent* e) {
  // Esc on the form or the preview does what it does in the sheet: stops a
  // scan, or drops the cropping frame.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && g_mainFrame) {
    g_mainFrame->OnCommand(32784);
    return;
  }
  // Other keys, Esc with a modifier, and Esc without a main frame get Qt's normal handling.
  QWidget::keyPressEvent(e);
}

void CDsuiView::OnInvert() {
  qfui::WaitCursor wait;
  // Passing false makes this a plain read, without setting the old value again just before the new
  // one. Any non-zero value counts as on and turns to 0.
  const uint32_t value = CapGetU32(IOP_CAP_INVERT, false) ? 0 : 1;
  CapSetU32(IOP_CAP_INVERT, value);
  if (CPageMain* page = MainPage()) page->SetCheck(1154, value != 0);
}

// The listed commands work on the picture and need one in the preview; all others are reported as
// enabled.
bool CDsuiView::CommandEnabled(int id) const {
  switch (id) {
    case 32772:
    case 32774:
    case 32775:
    case 32779:
    case 32780: return preview_ && preview_->HasBitmap();
    default: return true;
  }
}

void CDsuiView::OnMirror() {
  qfui::WaitCursor wait;
  // The crop area is mirrored along with the picture, so it keeps enclosing the same part of the
  // page. The capability changes even without a picture; only the refresh depends on one.
  preview_->MirrorCropArea();
  const uint32_t value = CapGetU32(IOP_CAP_MIRROR, false) ? 0 : 1;
  CapSetU32(IOP_CAP_MIRROR, value);
  if (preview_->HasBitmap())
    if (Iop_Manager* m = Dispatch().GetIopManager()) m->RefreshPreview();
  if (CPageMain* page = MainPage()) page->SetCheck(1153, value != 0);
}

void CDsuiView::Rotate(bool left) {
  qfui::WaitCursor wait;
  if (left)
    preview_->RotateCropAreaLeft();
  else
    preview_->RotateCropAreaRight();
  const uint32_t current = CapGetU32(IOP_ICAP_ORIENTATION, false) % 4;
  // Orientation counts quarter turns from 0 to 3. Right adds 3 instead of subtracting 1, which
  // would wrap below zero in an unsigned value: 0 turned right gives 3, and 3 turned left gives 0.
  CapSetU32(IOP_ICAP_ORIENTATION, (current + (left ? 1 : 3)) % 4);
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->RefreshPreview();
  if (CPageMain* page = MainPage()) {
    // A quarter turn exchanges width and height. The saved frame is turned as well, or
    // CancelCropArea would later bring back the size from before the turn.
    double w = 0, h = 0;
    page->GetFrameRect(&w, &h);
    page->SetFrameRect(h, w);
    page->GetSavedFrameRect(&w, &h);
    page->SetSavedFrameRect(h, w);
    page->UpdateAreaFields(3);
  }
}

void CDsuiView::OnRotateLeft() { Rotate(true); }
void CDsuiView::OnRotateRight() { Rotate(false); }

// Only ever turns the rulers on, and stores that. The layout has to follow because the rulers take
// their band from the preview's space.
void CDsuiView::OnRulers() {
  rulersShown = 1;
  preview_->ShowRulers(1);
  WriteOption("Rulers", 1);
  LayoutControls();
  repaint();
}

void CDsuiView::UpdateCursor() {
  if (g_mainFrame && g_mainFrame->Busy())
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
  // The preview chooses its own pointer, the wait cursor included.
  if (preview_) preview_->UpdatePointerCursor(preview_->mapFromGlobal(QCursor::pos()));
}
