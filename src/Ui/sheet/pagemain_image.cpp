// The Main page's image type, resolution and tone controls.
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <cstdio>
#include <cstring>

#include "dsuiview.h"
#include "mainframe.h"
#include "pagemain.h"
#include "pagemain_internal.h"
#include "previewwnd.h"
#include "scanner_interface.h"
#include "settings.h"
#include "uisheet.h"
#include "win32/registry.h"

#include "pagetone.h"
#include "detailsdlg.h"

using namespace pm;

namespace {

// Fills the image type and resolution lists from what the driver reports and carries each choice
// to the driver, the stored options and the preview. One slider serves both threshold and
// brightness: OnModeChange gives it the range, label and value that fit the image type, and
// OnSlider stores its moves accordingly. The fill methods end in the change handlers, so a
// restored choice takes the same path as a new one. The resolution limits are shared file-level
// values, which OnResolutionsChanged must load before IsValidResolutionPair can judge a pair.
struct IdText {
  uint32_t value;
  int stringId;
};

constexpr IdText kModeStrings[] = {{1, 4001}, {0, 61261}, {2, 61260}};

// The resolution ranges {maximum, minimum, step} and the equal-resolution flag.
uint32_t g_xRange[3] = {}, g_yRange[3] = {};
// Nonzero makes IsValidResolutionPair refuse unequal resolutions; FillResolutionList reads it from
// the driver.
uint32_t g_equalResolutions = 0;

// Moves the slider without its valueChanged signal. The earlier blocking state is put back instead
// of a plain false, so a caller's own block survives.
void SetSliderPosition(QSlider* slider, int position) {
  const bool blocked = slider->blockSignals(true);
  slider->setValue(position);
  slider->blockSignals(blocked);
}

}  // namespace

const char* ModeText(uint32_t mode) {
  for (const IdText& e : kModeStrings)
    if (e.value == mode) return UiString(e.stringId);
  return nullptr;
}

void CPageMain::FillModeList() {
  QComboBox* mode = Combo(1003);
  mode->clear();
  std::vector<uint32_t> values;
  if (FinalRange(IOP_CAP_IMAGEMODE, &values, 50) == 0)
    for (uint32_t v : values)
      if (const char* text = ModeText(v)) mode->addItem(QString::fromLatin1(text), v);
  uint32_t current = 0;
  int position = 0;
  const int r = Get(IOP_CAP_IMAGEMODE, &current);
  Set(IOP_CAP_IMAGEMODE, current);
  if (r == 0) {
    const int found = mode->findData(current);
    position = found >= 0 ? found : 0;
  }
  // The driver's current mode serves as the default when no position is stored; positions outside
  // 0 to 2 become 0.
  long stored = long(Option("ImageType", unsigned(position)));
  if (stored < 0 || stored > 2) stored = 0;
  mode->setCurrentIndex(int(stored));
  OnModeChange();
}

void CPageMain::OnModeChange() {
  QComboBox* mode = Combo(1003);
  WriteOption("ImageType", static_cast<unsigned long>(mode->currentIndex()));
  const uint32_t value = mode->currentIndex() >= 0 ? mode->currentData().toUInt() : 0;
  // Must be read before the new mode is set, or the change test at the end would find the two
  // equal.
  const uint32_t old = Read(IOP_CAP_IMAGEMODE);
  Set(IOP_CAP_IMAGEMODE, value);
  const int pointer = Dispatch().pointerMode;
  // A pick mode does not outlast a change of image type: the pointer returns to cropping, through
  // the main frame if there is one.
  if (pointer >= kModeWhitePick && pointer <= kModeBlackPick) {
    if (g_mainFrame)
      g_mainFrame->SetPickMode(kModeCrop);
    else
      Dispatch().pointerMode = kModeCrop;
  }
  auto* slider = static_cast<QSlider*>(Item(1023));
  const bool bw = value == 1;
  SetItemText(1080, QString::fromLatin1(UiString(bw ? 61246 : 61247)));
  slider->setToolTip(QString::fromLatin1(UiString(bw ? 61257 : 61256)));
  const uint32_t cap = bw ? IOP_ICAP_THRESHOLD : IOP_ICAP_BRIGHTNESS;
  uint32_t range[3] = {};
  if (RangeTriple(cap, range, 3) == 0) {
    // The driver gives the maximum first. A range of 255 and 0 makes the slider run from 1 to 255
    // with ticks every 256 / 17 = 15 steps.
    const int maximum = int(range[0]), minimum = int(range[1]);
    slider->setRange(minimum + 1, maximum);
    const int tick = (maximum - minimum + 1) / 17;
    slider->setTickInterval(tick);
    slider->setPageStep(tick);
  }
  // Bound to the member for this image type, so the lines below serve both. The present value is
  // the default if no option is stored.
  int& stored = bw ? threshold : brightness;
  const char* name = bw ? "Threshold" : "Brightness";
  stored = int(long(Option(name, static_cast<unsigned long>(stored))));
  SetSliderPosition(slider, stored);
  WriteOption(name, static_cast<unsigned long>(stored));
  Set(cap, uint32_t(stored));
  // Restoring the mode the driver already has leaves the view and the tone curves as they are.
  if (value != old) {
    if (CDsuiView* view = ActiveView()) view->OnClear();
    if (g_sheet && g_sheet->Tone()) g_sheet->Tone()->ResetToneCurves();
  }
}

// Mode 1 uses the slider as threshold, other modes as brightness; each keeps its own member and
// option, so switching modes brings the old value back.
void CPageMain::OnSlider() {
  auto* slider = static_cast<QSlider*>(Item(1023));
  const uint32_t mode = Read(IOP_CAP_IMAGEMODE);
  const int position = slider->value();
  if (mode == 1) {
    threshold = position;
    Set(IOP_ICAP_THRESHOLD, uint32_t(position));
    WriteOption("Threshold", static_cast<unsigned long>(position));
  } else {
    brightness = position;
    Set(IOP_ICAP_BRIGHTNESS, uint32_t(position));
    WriteOption("Brightness", static_cast<unsigned long>(position));
  }
}

void CPageMain::FillResolutionList() {
  QComboBox* list = Combo(1012);
  list->clear();
  std::vector<uint32_t> xs, ys;
  FinalRange(IOP_ICAP_XRESOLUTION, &xs, 50);
  FinalRange(IOP_ICAP_YRESOLUTION, &ys, 50);
  Get(IOP_CAP_RESOLUTIONCHECK, &g_equalResolutions);
  // OnResolutionChange works out the dpi from the list position, so it relies on 200, 300 and 400
  // standing at positions 0, 1 and 2.
  for (uint32_t x : xs) {
    if (x == 200) list->addItem(QString::fromLatin1(UiString(61249)));
    if (x == 300) list->addItem(QString::fromLatin1(UiString(61248)));
    if (x == 400) list->addItem(QString::fromLatin1(UiString(61262)));
  }
  list->setCurrentIndex(int(long(Option("Resolution", 2))));
  OnResolutionChange();
}

void CPageMain::OnResolutionChange() {
  QComboBox* list = Combo(1012);
  const int position = list->currentIndex();
  // An empty list has position -1; the stored option and the resolution then stay as they were.
  if (position == -1) return;
  WriteOption("Resolution", static_cast<unsigned long>(position));
  CDsuiView* view = ActiveView();
  if (view) {
    view->Preview()->OnSizeChanged(1, 1);
    view->OnClear();
  }
  // Position 1 gives 200 + 100 * 1 = 300 dpi in both directions.
  if (position >= 0 && position <= 2) xResolution = yResolution = 200 + 100 * position;
  if (g_previewWnd) {
    // The ruler has to know the new resolution before the fields are redrawn, since FieldScale
    // asks it. Lengths in inches or centimetres do not depend on dpi, so only pixel fields need
    // redrawing.
    g_previewWnd->SetRulerResolution(xResolution, yResolution);
    if (view) view->Preview()->OnSizeChanged(1, 1);
    if (g_previewWnd->RulerUnit() == 2) UpdateAreaFields(3);
  }
  Set(IOP_ICAP_XRESOLUTION, uint32_t(xResolution));
  Set(IOP_ICAP_YRESOLUTION, uint32_t(yResolution));
  resolutionEdited = 0;
  // Clearing the view above drew the panes with the old resolution.
  UpdateStatusPanes();
}

void CPageMain::OnResolutionKillFocus() {
  Set(IOP_ICAP_XRESOLUTION, uint32_t(xResolution));
  Set(IOP_ICAP_YRESOLUTION, uint32_t(yResolution));
  resolutionEdited = 0;
}

void CPageMain::OnResolutionsChanged() {
  FillResolutionList();
  RangeTriple(IOP_ICAP_XRESOLUTION, g_xRange, 1);
  RangeTriple(IOP_ICAP_YRESOLUTION, g_yRange, 1);
  QComboBox* list = Combo(1012);
  const uint32_t x = ReadSet(IOP_ICAP_XRESOLUTION);
  char text[32];
  std::snprintf(text, sizeof(text), "%d%s", int(x), " dpi");
  int found = list->findText(QString::fromLatin1(text));
  if (found >= 0) {
    list->setCurrentIndex(found);
  } else {
    // Entry 0 of a range is the maximum and entry 1 the minimum.
    auto clamp = [](int v, const uint32_t* r) {
      if (v < int(r[1])) return int(r[1]);
      if (v > int(r[0])) return int(r[0]);
      return v;
    };
    xResolution = clamp(xResolution, g_xRange);
    yResolution = clamp(yResolution, g_yRange);
    // Matching the start lets 300 find an entry such as "300 dpi".
    found = list->findText(QString::number(xResolution), Qt::MatchStartsWith);
    if (found >= 0) list->setCurrentIndex(found);
    if (g_previewWnd) g_previewWnd->SetRulerResolution(xResolution, yResolution);
    UpdateAreaFields(3);
    // The selected text goes to the user's profile section of the driver.
    const std::string key =
        std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF\\Profile\\" + DriverName();
    HKEY hkey = CRegValueList::OpenUserKey(key.c_str());
    if (hkey) {
      const std::string selected = list->currentText().toStdString();
      // The size includes the closing zero, as REG_SZ data requires.
      RegSetValueExA(hkey, "Resolution", 0, REG_SZ, reinterpret_cast<const BYTE*>(selected.c_str()),
                     DWORD(selected.size() + 1));
      RegCloseKey(hkey);
    }
  }
  // Runs in both cases, so that page, ruler and driver follow the entry now selected.
  OnResolutionChange();
}

void CPageMain::SetResolutionAndScaling() {
  Set(IOP_ICAP_XRESOLUTION, uint32_t(xResolution));
  Set(IOP_ICAP_YRESOLUTION, uint32_t(yResolution));
  // Scaling goes out in whole percent: 0.5 becomes 50.
  const uint32_t scaling = uint32_t(outputScale * 100);
  Set(IOP_ICAP_XSCALING, scaling);
  Set(IOP_ICAP_YSCALING, scaling);
}

// The high word holds y and the low 15 bits x; a zero high word means y equals the low word.
// 0x012C00C8 is 200 by 300, refused when equal resolutions are required, and 0x000000C8 is 200 by
// 200.
int CPageMain::IsValidResolutionPair(uint32_t packed) const {
  const uint32_t x = packed & 0x7FFF;
  const uint32_t y = (packed >> 16) ? (packed >> 16) : (packed & 0xFFFF);
  if (x < g_xRange[1] || x > g_xRange[0] || y < g_yRange[1] || y > g_yRange[0]) return 0;
  if (g_equalResolutions && x != y) return 0;
  return 1;
}

void CPageMain::OnToneAuto() {
  uint32_t v = IsChecked(1198) ? 1 : 0;
  WriteOption("ToneAuto", v);
  Set(IOP_CAP_AUTOTONE, v);
  // Read back after setting, so the controls follow the state the driver reports, not the check
  // box.
  Get(IOP_CAP_AUTOTONE, &v);
  if (v == 0) {
    EnableControl(1080, true);
    EnableControl(1023, true);
    // Without automatic tone the slider is usable again, and auto exposure returns to the driver's
    // default, which is also stored.
    uint32_t ae = 0;
    Default(IOP_CAP_AUTOEXPOSURE, &ae);
    Set(IOP_CAP_AUTOEXPOSURE, ae);
    WriteOption("AEadjustment", ae);
    Set(IOP_CAP_AUTOEXPOSURE, ae);
  } else {
    EnableControl(1080, false);
    EnableControl(1023, false);
  }
}

// The check box state is handed over before the dialog runs, and the focus goes to control 1182
// afterwards.
void CPageMain::OnDetails() {
  const int autoTone = IsChecked(1198) ? 1 : 0;
  if (runDetailsDialog) {
    runDetailsDialog(autoTone);
  } else {
    if (g_sheet && g_sheet->Details()) {
      g_sheet->Details()->m_autoTone = autoTone;
      g_sheet->Details()->exec();
    }
  }
  if (QWidget* w = Item(1182)) w->setFocus();
}
