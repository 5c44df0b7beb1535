// The Main page's paper size and scan area (lengths in 1/200 inch).
#include <QComboBox>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decimal.h"
#include "croptracker.h"
#include "dsuiview.h"
#include "mainframe.h"
#include "pagemain.h"
#include "pagemain_internal.h"
#include "previewwnd.h"
#include "settings.h"
#include "uisheet.h"
#include "win32/files.h"

#include "cropareadlg.h"
#include "custompaperdlg.h"
#include "newpref.h"

using namespace pm;

namespace {

// Keeps the paper choice and the scan area in step with the edit fields, the preview, the status
// panes and the driver's capabilities. Text leaving a field is parsed to 1/200 inch, checked
// against the saved frame and the minimum size, and stored twice: exact in areaLeft to areaBottom,
// cut to whole units in cropRect. The preview then gets the whole units, and the panes are built
// from the field texts. A refused entry is undone by redrawing the fields from the stored area.
// ApplyScanArea later turns that area into millimetres for the device, while a paper change sets
// the driver first and then refreshes the view.
struct IdText {
  uint32_t id;
  int stringId;
};

// Id 16 stands ten times, for strings 61236 to 61245. A lookup by id stops at the first, so
// PaperText(16) gives 61236; FillPaperCombo reaches all ten by number instead, as section names of
// the paper file.
constexpr IdText kPaperStrings[] = {
    {0, 61227},  {1, 61205},  {5, 61207},  {13, 61223}, {6, 61209},  {2, 61210},
    {7, 61224},  {4, 61213},  {3, 61214},  {10, 61220}, {14, 61226}, {17, 61263},
    {15, 61221}, {16, 61236}, {16, 61237}, {16, 61238}, {16, 61239}, {16, 61240},
    {16, 61241}, {16, 61242}, {16, 61243}, {16, 61244}, {16, 61245},
};

// Unit 1 is centimetres and unit 2 is pixels, as FormatLength converts them; other values fall to
// inches.
const char* UnitName(int unit) { return UiString(unit == 1 ? 61286 : unit == 2 ? 61287 : 61285); }

// Cuts toward zero, so 99.9 gives 99 and -0.5 gives 0.
int Trunc(double v) { return static_cast<int>(v); }

// The unit and the two resolutions the fields are shown in.
void FieldScale(const CPageMain* page, int* unit, int* xdpi, int* ydpi) {
  // With a preview open its ruler decides, so fields and ruler show the same numbers.
  // ParseAreaSize divides by the page's own resolution, so the two resolutions must agree or
  // pixels would not survive the trip to 1/200 inch and back.
  if (g_previewWnd) {
    *unit = g_previewWnd->RulerUnit();
    *xdpi = g_previewWnd->RulerXResolution();
    *ydpi = g_previewWnd->RulerYResolution();
  } else {
    *unit = page->Unit();
    *xdpi = page->xResolution;
    *ydpi = page->yResolution;
  }
}

int PreviewUnit(const CPageMain* page) {
  int unit = 0, x = 0, y = 0;
  FieldScale(page, &unit, &x, &y);
  return unit;
}

}  // namespace

const char* PaperText(uint32_t paper) {
  for (const IdText& e : kPaperStrings)
    if (e.id == paper) return UiString(e.stringId);
  // FillPaperCombo leaves out a paper whose text is null.
  return nullptr;
}

// --- device frame size ------------------------------------------------------

void GetDeviceFrameSize() {
  double w = 0, h = 0;
  GetScanAreaLimits(&w, &h);
  // The first call passes zeros. If a side is still not positive, the physical size is read from
  // the device and put through the limits again.
  if (w <= 0 || h <= 0) {
    w = CapGetDouble(IOP_ICAP_PHYSICALWIDTH);
    h = CapGetDouble(IOP_ICAP_PHYSICALHEIGHT);
    GetScanAreaLimits(&w, &h);
  }
  // Millimetres to whole 1/200 inch units: 210 mm is 210 / 25.4 * 200 = 1653.5, stored as 1653.
  Dispatch().areaWidth = Trunc(w / 25.4 * 200);
  Dispatch().areaHeight = Trunc(h / 25.4 * 200);
}

// Unlike GetDeviceFrameSize this reads the physical size on each call, and it keeps the uncut
// values beside the whole ones.
void UpdateDeviceFrameSize() {
  double w = CapGetDouble(IOP_ICAP_PHYSICALWIDTH), h = CapGetDouble(IOP_ICAP_PHYSICALHEIGHT);
  GetScanAreaLimits(&w, &h);
  Dispatch().areaWidthExact = w / 25.4 * 200;
  Dispatch().areaHeightExact = h / 25.4 * 200;
  Dispatch().areaWidth = Trunc(Dispatch().areaWidthExact);
  Dispatch().areaHeight = Trunc(Dispatch().areaHeightExact);
}

// While cropRect is empty the width and height fields show the frame size, so this is what they
// fall back to. The update must come first, as it fills the exact values copied here.
void CPageMain::ResetFrameToDevice() {
  UpdateDeviceFrameSize();
  frameWidth = Dispatch().areaWidthExact;
  frameHeight = Dispatch().areaHeightExact;
}

// --- scan area ----------------------------------------------------------------

void CPageMain::GetAreaCorners(double* top, double* left, double* right, double* bottom) const {
  *top = areaTop, *left = areaLeft, *right = areaRight, *bottom = areaBottom;
}

// Leaves cropRect as it was. UpdateAreaFields judges by cropRect whether there is an area, so
// ApplyAreaToPreview has to follow before the new numbers can be relied on.
void CPageMain::SetScanArea(int left, int top, int right, int bottom) {
  areaLeft = left, areaTop = top, areaRight = right, areaBottom = bottom;
}

// Mind the order of the arguments: top comes before left here, but after it in SetScanArea.
void CPageMain::SetAreaDoubles(double top, double left, double right, double bottom) {
  areaTop = top, areaLeft = left, areaRight = right, areaBottom = bottom;
}

void CPageMain::SetCropRect(const UiRect& rect) {
  cropRect = rect;
  UiRect r = rect;
  // A negative edge moves to 0 and the opposite edge is held to at least 200, one inch: top -30
  // with bottom 150 becomes 0 to 200. cropRect keeps the rectangle as it came; the corrected copy
  // goes to the area values.
  if (r.top < 0) {
    r.top = 0;
    if (r.bottom < 200) r.bottom = 200;
  }
  if (r.left < 0) {
    r.left = 0;
    if (r.right < 200) r.right = 200;
  }
  areaTop = r.top, areaLeft = r.left, areaRight = r.right, areaBottom = r.bottom;
  UpdateAreaFields(3);
}

// The four values are cut once, so the crop area, the lock rectangle and cropRect get the same
// whole numbers. AreaOrigin depends on that match to tell whether the preview still holds this
// page's area.
void CPageMain::ApplyAreaToPreview() {
  const int l = Trunc(areaLeft), t = Trunc(areaTop), r = Trunc(areaRight), b = Trunc(areaBottom);
  if (g_previewWnd) {
    g_previewWnd->SetCropArea(l, t, r, b);
    g_previewWnd->SetLockRect(l, t, r, b, 1);
  }
  cropRect = {l, t, r, b};
}

void CPageMain::FormatLength(double value, int dpi, int unit, std::string* out) {
  char text[64];
  if (unit == 2) {
    // Pixels typed go to 1/200 inch and back; the way back may land a hair
    // below the whole number typed, which must not cost a pixel.
    std::snprintf(text, sizeof(text), "%d", Trunc(value * dpi / 200 + 1e-6));
  } else {
    // Taking off 0.004 makes the two decimals lean toward cutting instead of rounding up: 1.237
    // becomes 1.233 and prints 1.23, while 1 becomes 0.996 and still prints 1.00. Zero is left
    // alone, or it would print as -0.00.
    const double length = unit == 1 ? value / 200 * 2.54 : value / 200;
    std::snprintf(text, sizeof(text), "%.2f", value != 0 ? length - 0.004 : length);
  }
  *out = text;
}

// Bit 1 of flags redraws width and start X, bit 2 height and start Y. The field checks also call
// this to throw away a refused entry, since it writes the stored values over the typed text.
void CPageMain::UpdateAreaFields(int flags) {
  UiRect r = cropRect;
  r.Normalize();
  double width, height, startX, startY;
  if (r.IsEmpty()) {
    width = frameWidth, height = frameHeight, startX = startY = 0;
  } else {
    // cropRect decides whether there is an area, but the numbers come from the exact values, so
    // fractions of a unit are not lost.
    width = areaRight - areaLeft, height = areaBottom - areaTop;
    startX = areaLeft, startY = areaTop;
  }
  int unit = 0, xdpi = 0, ydpi = 0;
  FieldScale(this, &unit, &xdpi, &ydpi);
  std::string text;
  auto put = [&](int id, double value, int dpi, std::string* dialogText) {
    FormatLength(value, dpi, unit, &text);
    SetItemText(id, QString::fromStdString(text));
    if (dialogText) *dialogText = text;
  };
  // While the crop dialog exists, its texts receive the same strings as the page's fields.
  CCropAreaDlg* d = cropDlg_.get();
  std::string* dw = d ? &d->m_widthText : nullptr;
  std::string* dh = d ? &d->m_heightText : nullptr;
  std::string* dx = d ? &d->m_startXText : nullptr;
  std::string* dy = d ? &d->m_startYText : nullptr;
  if (flags & 1) put(1026, width, xdpi, dw);
  if (flags & 2) put(1030, height, ydpi, dh);
  if (flags & 1) put(1028, startX, xdpi, dx);
  if (flags & 2) put(1032, startY, ydpi, dy);
  // Must come after the fields are written, because the panes are made from their text.
  UpdateStatusPanes();
}

void CPageMain::UpdateCropDialogFields() { UpdateAreaFields(3); }

// The panes show the field texts times outputScale, so they carry the rounding of the fields. The
// data size further down is worked out from the exact area instead.
void CPageMain::UpdateStatusPanes() {
  const int unit = PreviewUnit(this);
  auto paneText = [&](int id) {
    const double number = ReadDecimal(ItemText(id).toStdString());
    char text[64];
    if (unit == 2)
      std::snprintf(text, sizeof(text), "%d %s", Trunc(number * outputScale), UnitName(2));
    else
      std::snprintf(text, sizeof(text), "%.2f %s", number * outputScale, UnitName(unit));
    return QString::fromLatin1(text);
  };
  const QString w = paneText(1026), x = paneText(1028), h = paneText(1030), y = paneText(1032);
  if (g_mainFrame) {
    g_mainFrame->SetPaneText(4016, w);
    g_mainFrame->SetPaneText(4017, h);
    g_mainFrame->SetPaneText(61271, x);
    g_mainFrame->SetPaneText(61272, y);
  }
  SetItemText(1105, w + QStringLiteral(" x ") + h);
  UiRect r = cropRect;
  r.Normalize();
  double width = frameWidth, height = frameHeight;
  if (!r.IsEmpty()) width = areaRight - areaLeft, height = areaBottom - areaTop;
  int u = 0, xdpi = 0, ydpi = 0;
  FieldScale(this, &u, &xdpi, &ydpi);
  // One bit per pixel, rounded to the nearest byte and then kilobyte. An area of 1700 by 2200
  // units at 200 dpi has 3,740,000 pixels, so 467,500 bytes; adding 512 and shifting by 10 gives
  // 457.
  const double across = xdpi * width / 200, down = ydpi * height / 200;
  const int bytes = Trunc((across * down + 4) / 8);
  const unsigned kilobytes = (unsigned(bytes) + 512u) >> 10;
  char size[64];
  std::snprintf(size, sizeof(size), "%d%s", int(kilobytes), UiString(1029));
  if (g_mainFrame) g_mainFrame->SetPaneText(4019, QString::fromLatin1(size));
}

// The way back from FormatLength: two field texts, for width and height or for start X and Y,
// become 1/200 inch. The first must be the horizontal one, as pixels are divided by xResolution
// there and by yResolution for the second.
void CPageMain::ParseAreaSize(const std::string& first, const std::string& second, double* firstValue,
                              double* secondValue) const {
  const double a = ReadDecimal(first), b = ReadDecimal(second);
  const int unit = PreviewUnit(this);
  if (unit == 1) {
    *firstValue = a * 200 / 2.54;
    *secondValue = b * 200 / 2.54;
    if (*firstValue < 200) *firstValue += 0.1, *secondValue += 0.1;
  } else if (unit == 2) {
    *firstValue = a * 200 / xResolution;
    *secondValue = b * 200 / yResolution;
  } else {
    *firstValue = a * 200;
    *secondValue = b * 200;
    // Below one inch half a unit is added, so 0.50 gives 100.5 and a typed 0 gives 0.5. Code that
    // tests for zero must therefore cut the value first.
    if (*firstValue < 200) *firstValue += 0.5;
    if (*secondValue < 200) *secondValue += 0.5;
  }
}

// The same lengths in 1/400 inch: 8.50 inches gives 3400.
void CPageMain::ParseAreaSize400(const std::string& first, const std::string& second, double* firstValue,
                                 double* secondValue) const {
  ParseAreaSize(first, second, firstValue, secondValue);
  *firstValue *= 2;
  *secondValue *= 2;
}

// A side whose bit is missing from flags is not tested, so callers may pass 0 for it. The limit is
// 0.16 times the driver's resolution, and at least 64 below 400 dpi: 200 dpi gives 32, raised to
// 64, and 600 dpi gives 96.
int CPageMain::IsBelowMinimumSize(int flags, double width, double height) const {
  const uint32_t yres = Read(IOP_ICAP_YRESOLUTION), xres = Read(IOP_ICAP_XRESOLUTION);
  double minWidth = xres * 0.16, minHeight = yres * 0.16;
  if (xres < 400) {
    if (minWidth < 64) minWidth = 64;
    if (minHeight < 64) minHeight = 64;
  }
  return ((flags & 1) && width < Trunc(minWidth)) || ((flags & 2) && height < Trunc(minHeight));
}

// Sets cropRect and the exact values together, so that one is the cut form of the other. The
// preview is not told here; FinishAreaChange does that and has to follow.
void CPageMain::StoreArea(double left, double top, double right, double bottom) {
  cropRect = {Trunc(left), Trunc(top), Trunc(right), Trunc(bottom)};
  areaTop = top, areaLeft = left, areaRight = right, areaBottom = bottom;
}

// Tidies what was typed, 1.5 to 1.50 or 120.7 pixels to 120, without going through the stored
// area, so the user's own number stays.
void CPageMain::RewriteField(int controlId) {
  const double number = ReadDecimal(ItemText(controlId).toStdString());
  char text[64];
  if (PreviewUnit(this) == 2)
    std::snprintf(text, sizeof(text), "%d", Trunc(number));
  else
    std::snprintf(text, sizeof(text), "%.2f", number);
  SetItemText(controlId, QString::fromLatin1(text));
}

// Expects StoreArea to have run, as it sends cropRect to the preview and takes the new frame size
// from the area. The field is rewritten before the panes, which read it.
void CPageMain::FinishAreaChange(int rewriteId) {
  if (g_previewWnd) g_previewWnd->SetCropArea(cropRect.left, cropRect.top, cropRect.right, cropRect.bottom);
  frameWidth = areaRight - areaLeft;
  frameHeight = areaBottom - areaTop;
  RewriteField(rewriteId);
  UpdateStatusPanes();
}

// Leaves area, frame size and preview untouched, for an entry that changes nothing.
void CPageMain::FinishFieldOnly(int rewriteId) {
  RewriteField(rewriteId);
  UpdateStatusPanes();
}

namespace {

std::string Text(const CPageMain* page, int id) { return page->ItemText(id).toStdString(); }

UiRect PreviewCrop() { return g_previewWnd ? g_previewWnd->CropArea() : UiRect{}; }

}  // namespace

// With a stored left of 100.5, a preview crop at 100 yields 100.5, while a crop moved to 140
// yields 140. Each edge is decided by itself.
void CPageMain::AreaOrigin(double* left, double* top) const {
  // The preview keeps the area in whole units; where it holds this page's
  // area, the page's own values keep what was typed, so that a width typed
  // after a start X does not move the start by a rounding.
  const UiRect crop = PreviewCrop();
  *left = Trunc(areaLeft) == crop.left ? areaLeft : crop.left;
  *top = Trunc(areaTop) == crop.top ? areaTop : crop.top;
}

void CPageMain::OnWidthKillFocus() {
  double width = 0, height = 0;
  ParseAreaSize(Text(this, 1026), Text(this, 1030), &width, &height);
  // A zero savedWidth has the frame rectangle saved first, since the checks below measure against
  // it.
  if (savedWidth == 0) SaveFrameRect();
  if (Trunc(width) > savedWidth || IsBelowMinimumSize(1, width, 0)) return UpdateAreaFields(1);
  double left = 0, top = 0;
  AreaOrigin(&left, &top);
  const double right = left + width;
  double bottom = top + height;
  // The width may fit the frame and still not fit from the present start: left 300 and width 1500
  // need 1800 units.
  if (Trunc(right) > savedWidth) return UpdateAreaFields(1);
  if (lockFlag && g_aspectRatio > 0) {
    // The ratio is width over height, and 0.5 is added before later cutting: width 800 at ratio
    // 1.25 gives 640.5, so 640 whole units. The derived height then has to pass the same checks as
    // a typed one.
    height = width / g_aspectRatio + 0.5;
    if (IsBelowMinimumSize(2, 0, height)) {
      PostAreaMessage(1089, nullptr, 1026);
      return UpdateAreaFields(3);
    }
    bottom = top + height;
    if (Trunc(bottom) > savedHeight) return UpdateAreaFields(3);
    StoreArea(left, top, right, bottom);
    // Comes after StoreArea, or the old height would be drawn. The width field is left out, so
    // FinishAreaChange still finds the typed text in it.
    UpdateAreaFields(2);
  } else {
    StoreArea(left, top, right, bottom);
  }
  FinishAreaChange(1026);
}

// Mirror of OnWidthKillFocus: the height is the typed side, and with the lock on the width follows
// from it.
void CPageMain::OnHeightKillFocus() {
  double width = 0, height = 0;
  ParseAreaSize(Text(this, 1026), Text(this, 1030), &width, &height);
  if (savedHeight == 0) SaveFrameRect();
  if (Trunc(height) > savedHeight || IsBelowMinimumSize(2, 0, height)) return UpdateAreaFields(2);
  double left = 0, top = 0;
  AreaOrigin(&left, &top);
  const double bottom = top + height;
  double right = left + width;
  if (Trunc(bottom) > savedHeight) return UpdateAreaFields(2);
  if (lockFlag && g_aspectRatio > 0) {
    // Height 640 at ratio 1.25 gives 800.5. A derived width that is too small or passes the saved
    // frame undoes the entry in all four fields.
    width = height * g_aspectRatio + 0.5;
    if (IsBelowMinimumSize(1, width, 0)) return UpdateAreaFields(3);
    right = left + width;
    if (Trunc(right) > savedWidth) return UpdateAreaFields(3);
    StoreArea(left, top, right, bottom);
    UpdateAreaFields(1);
  } else {
    StoreArea(left, top, right, bottom);
  }
  FinishAreaChange(1030);
}

// Moves the area sideways and keeps its width.
void CPageMain::OnStartXKillFocus() {
  double sx = 0, sy = 0;
  ParseAreaSize(Text(this, 1028), Text(this, 1032), &sx, &sy);
  if (savedWidth == 0 || savedHeight == 0) SaveFrameRect();
  double x = sx;
  if (Trunc(x) > savedWidth) x = savedWidth;
  // Cut before the test, because ParseAreaSize turns a typed 0 into 0.5 in inches; without that
  // the test for 0 below would miss it.
  if (Trunc(x) <= 0) x = 0;
  if (PreviewCrop().IsNull()) {
    // No area chosen and nothing to move: the area stays empty, so that
    // Clear and Cancel Cropping Area leave no area behind.
    if (x == 0) return FinishFieldOnly(1028);
    // With a nonzero start and no area yet, the frame size supplies the right and bottom edges, so
    // there is a width to move.
    areaRight = frameWidth, areaBottom = frameHeight;
  }
  // An area from 100 to 500 moved to 300 ends at 700. Past the saved width the entry is dropped.
  const double newRight = (areaRight - areaLeft) + x;
  if (Trunc(newRight) > savedWidth) return UpdateAreaFields(1);
  if (Trunc(areaBottom) > savedHeight) {
    RewriteField(1028);
    return UpdateAreaFields(2);
  }
  StoreArea(x, areaTop, newRight, areaBottom);
  FinishAreaChange(1028);
  // Runs after FinishAreaChange, so the pane ends with the field's own text in place of the scaled
  // number UpdateStatusPanes put there.
  if (g_mainFrame)
    g_mainFrame->SetPaneText(61271, ItemText(1028) + QStringLiteral(" ") +
                                        QString::fromLatin1(UnitName(Unit())));
}

// The same move downwards: an area from 50 to 450 with a start of 100 ends at 500. Start values
// above the frame are pulled back to it, those cutting to 0 or less become 0.
void CPageMain::OnStartYKillFocus() {
  double sx = 0, sy = 0;
  ParseAreaSize(Text(this, 1028), Text(this, 1032), &sx, &sy);
  if (savedWidth == 0 || savedHeight == 0) SaveFrameRect();
  double y = sy;
  if (Trunc(y) > savedHeight) y = savedHeight;
  if (Trunc(y) <= 0) y = 0;
  if (PreviewCrop().IsNull()) {
    if (y == 0) return FinishFieldOnly(1032);
    areaRight = frameWidth, areaBottom = frameHeight;
  }
  // StoreArea below takes the right edge over unchanged, so it has to fit the saved width before
  // anything is stored.
  if (Trunc(areaRight) > savedWidth) {
    RewriteField(1032);
    return UpdateAreaFields(1);
  }
  const double newBottom = (areaBottom - areaTop) + y;
  if (Trunc(newBottom) > savedHeight) return UpdateAreaFields(2);
  StoreArea(areaLeft, y, areaRight, newBottom);
  FinishAreaChange(1032);
  if (g_mainFrame)
    g_mainFrame->SetPaneText(61272, ItemText(1032) + QStringLiteral(" ") +
                                        QString::fromLatin1(UnitName(Unit())));
}

// Puts a pair of texts into the two fields, checks them as on leaving the
// field, and hands back what the fields show then.
void CPageMain::CheckFieldPair(int firstId, int secondId, std::string& first, std::string& second,
                               void (CPageMain::*check)()) {
  // Both texts go in before the check, which has no arguments and parses the pair from the fields.
  SetItemText(firstId, QString::fromStdString(first));
  SetItemText(secondId, QString::fromStdString(second));
  (this->*check)();
  first = Text(this, firstId), second = Text(this, secondId);
}

void CPageMain::SetStartX(std::string& startX, std::string& startY) {
  CheckFieldPair(1028, 1032, startX, startY, &CPageMain::OnStartXKillFocus);
}

void CPageMain::SetStartY(std::string& startX, std::string& startY) {
  CheckFieldPair(1028, 1032, startX, startY, &CPageMain::OnStartYKillFocus);
}

// With the aspect lock on, the height may come back changed as well; a refused width comes back as
// the stored one.
void CPageMain::SetAreaWidth(std::string& width, std::string& height) {
  CheckFieldPair(1026, 1030, width, height, &CPageMain::OnWidthKillFocus);
}

void CPageMain::SetAreaHeight(std::string& width, std::string& height) {
  CheckFieldPair(1026, 1030, width, height, &CPageMain::OnHeightKillFocus);
}

// Hands back the position the combo box really took, which differs from the request if the list
// has no such entry.
int CPageMain::SelectUnit(int& unit) {
  QComboBox* units = Combo(1020);
  units->setCurrentIndex(unit);
  OnUnitsChange();
  unit = units->currentIndex();
  return unit;
}

int CPageMain::Unit() const {
  const int position = ComboPosition(1020);
  return position >= 0 && position <= 2 ? position : 0;
}

// The ruler is switched first, as FieldScale takes the unit from it when the fields are redrawn.
void CPageMain::OnUnitsChange() {
  const int position = ComboPosition(1020);
  const int unit = position >= 0 && position <= 2 ? position : 0;
  if (g_previewWnd) g_previewWnd->SetRulerUnits(unit);
  WriteOption("Units", static_cast<unsigned long>(position));
  UpdateAreaFields(3);
  if (g_sheet && g_sheet->Preferences() && g_sheet->Preferences()->HasWindow())
    g_sheet->Preferences()->SelectUnitPosition(position);
  // The start checks parse the field texts in the new unit, so they must wait until the fields
  // have been redrawn; earlier, 2.54 cm would be read as 2.54 inches.
  OnStartXKillFocus();
  OnStartYKillFocus();
}

// Existing sizes stay as they are. The new flag takes effect at the next width or height check,
// and there only with a positive g_aspectRatio.
void CPageMain::OnLock() {
  lockFlag = lockFlag ? 0 : 1;
  LoadBitmaps();
  if (g_previewWnd) g_previewWnd->Tracker().SetAspectLock(lockFlag);
  SetCheck(1024, lockFlag != 0);
}

void CPageMain::ShowCropAreaDialog() {
  if (runCropAreaDialog) {
    runCropAreaDialog();
    return;
  }
  if (cropDlg_) cropDlg_->exec();
}

void CPageMain::ApplyScanArea() {
  // Four zeros mean that no area is chosen, so the whole device frame is scanned.
  if (areaTop == 0 && areaLeft == 0 && areaRight == 0 && areaBottom == 0) {
    Set(IOP_CAP_CROPSETTING, 0);
    CapSetFrame(IOP_ICAP_FRAMES, CapGetFrame(IOP_CAP_DEVICEFRAME));
    return;
  }
  const S_IopRect<double> device = CapGetFrame(IOP_CAP_DEVICEFRAME);
  const int limitWidth = Trunc(device.right * 200 / 25.4);
  const int limitHeight = Trunc(device.bottom * 200 / 25.4);
  // An area that starts at the corner and reaches both limits counts as the full frame, and the
  // device's own frame is passed on without conversion loss.
  if (areaTop == 0 && areaLeft == 0 && areaBottom >= limitHeight && areaRight >= limitWidth) {
    Set(IOP_CAP_CROPSETTING, 0);
    CapSetFrame(IOP_ICAP_FRAMES, device);
    return;
  }
  // The limit is written to the stored area itself, so the page keeps the reduced values
  // afterwards.
  if (areaBottom > limitHeight) areaBottom = limitHeight;
  if (areaRight > limitWidth) areaRight = limitWidth;
  const S_IopRect<double> frame{areaLeft * 25.4 / 200, areaTop * 25.4 / 200, areaRight * 25.4 / 200,
                                areaBottom * 25.4 / 200};
  CapSetFrame(IOP_ICAP_FRAMES, frame);
  CapSetFrame(IOP_CAP_DEVICEFRAME, frame);
  Set(IOP_CAP_CROPSETTING, 0);
}

// --- paper ----------------------------------------------------------------------

std::string CPageMain::PaperIniPath() {
  CRegValueList list;
  // A failed load gives the bare file name. So does a key without InstallDirectory, since an empty
  // folder gets no slash.
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF", DriverName(), HKEY_LOCAL_MACHINE) != 0)
    return "paper.ini";
  std::string folder;
  if (CRegValue* value = list.Find("InstallDirectory"))
    if (const char* text = static_cast<const char*>(value->GetData())) folder = text;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + "paper.ini";
}

void CPageMain::ReadPaperIniString(const char* section, const char* key, std::string* out,
                                   const char* defaultText) {
  // One byte longer than needed for the size passed and zeroed, so the text stays terminated;
  // longer values are cut.
  char buffer[257] = {};
  GetPrivateProfileStringA(section, key, defaultText, buffer, 256, PaperIniPath().c_str());
  *out = buffer;
}

// The edge a paper lies on, from its section of the paper file.
int CPageMain::PaperEdgeOf(uint32_t id) {
  char section[32], buffer[129] = {};
  std::snprintf(section, sizeof(section), "%s%d", "Paper", int(id));
  // Paper 5 is looked up in section Paper5. A missing entry yields the text 0, and atoi turns text
  // that is no number into 0 too.
  GetPrivateProfileStringA(section, "PaperEdge", "0", buffer, 128, PaperIniPath().c_str());
  return std::atoi(buffer);
}

int CPageMain::GetPaperEdge() {
  ReadSet(IOP_CAP_PAPERINDEX);
  const uint32_t id = ReadSet(IOP_CAP_PAPERINDEX);
  // Papers 14 and 16 get edge 0 without a look in the paper file, whereas UpdatePaperEdge looks up
  // whatever id is set.
  paperEdge = id == 14 || id == 16 ? 0 : PaperEdgeOf(id);
  return paperEdge;
}

void CPageMain::UpdatePaperEdge() { paperEdge = PaperEdgeOf(ReadSet(IOP_CAP_PAPERINDEX)); }

int CPageMain::IsTrimmingSupported() {
  unsigned char buffer[256] = "1.27";
  ReadDeviceOption("ProductRev", buffer, reinterpret_cast<const unsigned char*>("1.27"),
                   "OrvaneLumivueQF");
  buffer[255] = 0;
  // The preset 1.27 passes, so a device without the option counts as supported. Both sides are
  // float, which lets the text 1.18 compare equal.
  return static_cast<float>(ReadDecimal(reinterpret_cast<const char*>(buffer))) >= 1.18f ? 1 : 0;
}

// Lists the driver's papers, then the user's own sizes, and restores the stored choice.
void CPageMain::FillPaperCombo() {
  QComboBox* paper = Combo(1151);
  std::vector<uint32_t> values;
  const int r = FinalRange(IOP_CAP_PAPERINDEX, &values, 50);
  paper->clear();
  const int trimming = IsTrimmingSupported();
  if (r == 0) {
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      const uint32_t id = values[i];
      // The :: is needed: plain PaperText would find the member function, which takes no id.
      const char* text = ::PaperText(id);
      // OnPaperSizeChange switches trimming on for paper 14, so that paper is offered only where
      // trimming is supported.
      if (!text || id == 0 || (id == 14 && !trimming)) continue;
      paper->addItem(QString::fromLatin1(text), id);
    }
  }
  for (int n = 0; n < 10; ++n) {
    std::string name;
    ReadPaperIniString(UiString(61236 + n), "PaperName", &name, "");
    if (name.empty()) continue;
    // Looked up again for each name because every insertion moves entry 15 down; the user's sizes
    // thus stay in order in front of it. They all carry id 16 and differ only by position.
    const int customize = paper->findData(15u);
    if (customize >= 0)
      paper->insertItem(customize, QString::fromStdString(name), 16u);
    else
      paper->addItem(QString::fromStdString(name), 16u);
  }
  ReadSet(IOP_CAP_PAPERINDEX);
  int position = int(int32_t(Option("Paper", unsigned(DefaultPaperIndex()))));
  // Entry 15 opens the custom paper dialog in OnPaperSizeChange, so restoring it would bring the
  // dialog up while the list is being filled.
  if (position >= 0 && position < paper->count() && paper->itemData(position).toUInt() == 15)
    position = DefaultPaperIndex();
  if (position < 0 || position >= paper->count()) position = 0;
  paper->setCurrentIndex(position);
  OnPaperSizeChange();
}

// Takes the selected paper to the driver, the stored option and the view. The id is set early and
// again after the final selection, because the dialog can change which entry is selected.
void CPageMain::OnPaperSizeChange() {
  QComboBox* paper = Combo(1151);
  int position = paper->currentIndex();
  uint32_t id = position >= 0 ? paper->itemData(position).toUInt() : 0;
  bool reselectUserSize = false;
  if (id == 17) {
    Set(IOP_CAP_MAXIMUMPAPER, 1);
    Read(IOP_CAP_MAXIMUMPAPER);
  }
  // Entry 15 is a command, not a paper. On result 1 the list is refilled, which runs this method
  // once more for the stored paper, and then a size with id 16 is chosen; otherwise the default
  // paper is selected.
  if (id == 15) {
    int result = 2;
    if (runCustomPaperDialog) {
      result = runCustomPaperDialog();
    } else {
      CCustomPaperDlg dialog;
      result = dialog.exec() == QDialog::Accepted ? 1 : 2;
    }
    if (result == 1) {
      FillPaperCombo();
      id = 16;
      reselectUserSize = true;
    } else {
      position = DefaultPaperIndex();
    }
  }
  // Read before the new id is set, for the comparison near the end.
  const uint32_t old = Read(IOP_CAP_PAPERINDEX);
  Set(IOP_CAP_PAPERINDEX, id);
  // Paper 14 goes with automatic page size, trimming and no cropping. The other branch must undo
  // each of these, or they would stay on for the next paper.
  if (id == 14) {
    Read(IOP_CAP_AUTOPAGESIZE);
    Set(IOP_CAP_AUTOPAGESIZE, 1);
    Set(IOP_CAP_TRIMMING, 1);
    Dispatch().pointerMode = kModeNoCrop;
    EnableControl(4040, false);
  } else {
    Read(IOP_CAP_AUTOPAGESIZE);
    Set(IOP_CAP_AUTOPAGESIZE, 0);
    Set(IOP_CAP_TRIMMING, 0);
    ReadSet(IOP_CAP_AUTOFEED);
    Dispatch().pointerMode = kModeCrop;
    EnableControl(4040, true);
  }
  if (reselectUserSize) {
    const int user = paper->findData(16u);
    position = user >= 0 ? user : DefaultPaperIndex();
  }
  paper->setCurrentIndex(position);
  WriteOption("Paper", static_cast<unsigned long>(position));
  // Taken from the combo box again, as the position may have moved since id was first read.
  id = paper->currentIndex() >= 0 ? paper->itemData(paper->currentIndex()).toUInt() : 0;
  Set(IOP_CAP_PAPERINDEX, id);
  Read(IOP_CAP_PAPERINDEX);
  Set(IOP_ICAP_ORIENTATION, 0);
  if (g_pageInitialised) {
    Combo(1162)->setCurrentIndex(0);
    OnRotationChange();
  }
  update();
  UpdatePagesRange();
  const uint32_t pagesMode = Read(IOP_CAP_PAGESMODE);
  ReadSet(IOP_CAP_DUPLEXENABLED);
  const uint32_t feeder = ReadSet(IOP_CAP_AUTOFEED);
  if (pagesMode == 4 && feeder) {
    if (ItemText(1157).toInt() > maxPages) SetItemText(1157, QString::number(maxPages));
    ApplyPages();
  }
  // An unchanged id leaves the view alone, except for 16: all user sizes share it, so an equal id
  // does not prove an equal size.
  if (id == old && id != 16) return;
  if (CDsuiView* view = ActiveView()) {
    view->Preview()->OnSizeChanged(1, 1);
    view->OnClear();
    view->Preview()->OnSizeChanged(1, 1);
  }
}

std::string CPageMain::PaperText() const { return Combo(1151)->currentText().toStdString(); }
int CPageMain::PaperSelection() const { return ComboPosition(1151); }
// Gives 0 with nothing selected, and 16 for each of the user's own sizes.
uint32_t CPageMain::PaperId() const {
  QComboBox* paper = Combo(1151);
  return paper->currentIndex() >= 0 ? paper->currentData().toUInt() : 0;
}
