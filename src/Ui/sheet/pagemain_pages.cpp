// The Main page's scan range, pages, feeder, two-sided, rotation, film
// polarity and screen image, and the stored settings with Restore Defaults.
#include <QComboBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal.h"
#include "dsuiview.h"
#include "mainframe.h"
#include "pagemain.h"
#include "pagemain_internal.h"
#include "previewwnd.h"
#include "settings.h"
#include "uisheet.h"
#include "win32/files.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

using namespace pm;

namespace {

// Controls that OnTwoSided, OnFeeder and OnAdjustOrientation switch as a group.
constexpr int kAreaEdits[] = {1026, 1030, 1028, 1032};
// Indexed by the position in combo box 1162: position 1 sends orientation 3, and position 3 sends
// 2. Position 4 has no entry, so callers must check the range before they index.
constexpr uint32_t kRotationOrientation[] = {0, 3, 1, 2};

struct IdText {
  uint32_t value;
  int stringId;
};
constexpr IdText kFilmStrings[] = {{0, 61273}, {1, 61274}, {2, 61275}};

// The order of the string ids fixes the positions, and the handlers below send and store those
// positions as values. Reordering a list therefore changes its meaning.
void Fill(QComboBox* combo, std::initializer_list<int> strings) {
  combo->clear();
  for (int id : strings) combo->addItem(QString::fromLatin1(UiString(id)));
}

// A box without entries has index -1, which OnFilmChange stores as it is. Read back through the
// 32-bit cast it is -1 again, and becomes 0 here.
int StoredPosition(const char* name, unsigned long defaultValue) {
  const int position = int(int32_t(Option(name, defaultValue)));
  return position < 0 ? 0 : position;
}

// The key result of the last OpenUserKey: nonzero when the key was made.
LONG g_userKeyCreated = 0;

}  // namespace

// Returns null for a value outside the table; FillFilmList uses that to leave the value out of its
// list.
const char* FilmText(uint32_t film) {
  for (const IdText& e : kFilmStrings)
    if (e.value == film) return UiString(e.stringId);
  return nullptr;
}

// --- scan range and pages ---------------------------------------------------

void CPageMain::InitScanRange() {
  QComboBox* range = Combo(1170);
  Fill(range, {61266});
  Iop_Manager* m = Manager();
  // The four further entries need the variant model and a manager whose m_userCancel is 0.
  // Otherwise the stored option is reset along with the mode, so that an older position can't
  // point at an entry the list lacks.
  if (IsVariantModel() && m && m->m_userCancel == 0) {
    for (int id : {61265, 61264, 61234, 61235}) range->addItem(QString::fromLatin1(UiString(id)));
  } else {
    Set(IOP_CAP_PAGESMODE, 0);
    WriteOption("PagesToScan", 0);
    range->setCurrentIndex(0);
  }
  // The device's mode merely supplies the default: the stored option wins, and without one a
  // nonzero mode selects position 1.
  const uint32_t mode = ReadSet(IOP_CAP_PAGESMODE);
  range->setCurrentIndex(StoredPosition("PagesToScan", mode ? 1 : 0));
  OnScanRangeChange();
}

// The list position doubles as the pages mode. Position 4, the fifth entry, is the one that works
// with a typed number of pages; the others take a fixed count from OnAllPages.
void CPageMain::OnScanRangeChange() {
  const int position = ComboPosition(1170);
  WriteOption("PagesToScan", static_cast<unsigned long>(position));
  Set(IOP_CAP_PAGESMODE, uint32_t(position));
  Read(IOP_CAP_PAGESMODE);
  if (position == 4)
    OnPagesToScan();
  else
    OnAllPages();
}

// Two-sided scanning raises the lower limit to 2. This also puts maxPages back to 30000 after
// OnRestoreDefaults has lowered it to 1.
void CPageMain::UpdatePagesRange() {
  maxPages = 30000;
  Read(IOP_CAP_PAPERINDEX);
  const uint32_t duplex = Read(IOP_CAP_DUPLEXENABLED);
  SetSpinRange(duplex ? 2 : 1, 30000);
}

// Gives 0 while the scan range box is disabled. Otherwise an empty, non-numeric or zero text
// counts as 1, while a negative number comes back unchanged.
int CPageMain::GetPagesText() {
  if (!IsEnabledItem(1170)) return 0;
  const int n = std::atoi(ItemText(1157).toLatin1().constData());
  return n == 0 ? 1 : n;
}

// Falls back to the device's page count when the text can't be used: zero or no number, a 1 in
// two-sided mode while the device holds a nonzero count, or more than maxPages. With maxPages at
// 30000, typing 40000 brings the previous count back.
uint32_t CPageMain::CorrectedPages() {
  // An unsigned number, as the dialog manager reads it; anything else is 0.
  bool ok = false;
  uint32_t n = ItemText(1157).trimmed().toUInt(&ok);
  if (!ok) n = 0;
  const uint32_t duplex = ReadSet(IOP_CAP_DUPLEXENABLED);
  const uint32_t current = Read(IOP_CAP_PAGECOUNT);
  // Both sides are widened to 64 bits because n is unsigned and maxPages is signed: 4294967295
  // must compare as a huge number, not as -1.
  if (n == 0 || (n == 1 && duplex && current != 0) || int64_t(n) > int64_t(maxPages)) n = current;
  return n;
}

// The page count goes to the device in every mode, but the transfer count follows it in mode 4
// alone; in the other modes the value from OnAllPages stays. The signed cast shows a count of
// 0xFFFFFFFF as -1.
void CPageMain::StorePages(uint32_t n) {
  SetItemText(1157, QString::number(int32_t(n)));
  Set(IOP_CAP_PAGECOUNT, n);
  if (Read(IOP_CAP_PAGESMODE) == 4) Set(IOP_CAP_XFERCOUNT, n);
  WriteOption("NoOfPages", n);
}

void CPageMain::ApplyPages() { StorePages(CorrectedPages()); }

// A negative delta works through unsigned wraparound: 5 pages and a delta of -1 add 5 and
// 4294967295, which gives 4.
void CPageMain::OnPagesDelta(int delta) { StorePages(CorrectedPages() + uint32_t(delta)); }

void CPageMain::OnPagesToScan() {
  EnableControl(1157, true);
  EnableControl(1161, true);
  const uint32_t duplex = ReadSet(IOP_CAP_DUPLEXENABLED);
  // Must come before the text is compared, since it sets the maxPages used below.
  UpdatePagesRange();
  const int n = GetPagesText();
  // Two sides make at least two pages, so a 1 is raised to 2 before it is stored.
  if (duplex && n == 1)
    SetItemText(1157, QStringLiteral("2"));
  else if (maxPages < n)
    SetItemText(1157, QString::number(maxPages));
  ApplyPages();
  // The second pass cleans up what the first one wrote. With an empty text, a device count of 0
  // and one-sided scanning, the first ApplyPages writes "0"; GetPagesText then turns that into 1,
  // and the second ApplyPages stores 1.
  UpdatePagesRange();
  SetItemText(1157, QString::number(GetPagesText()));
  ApplyPages();
  // OnScanRangeChange sets this mode before it calls here, because StorePages passes the number on
  // as the transfer count only if it already reads mode 4.
  Set(IOP_CAP_PAGESMODE, 4);
}

// Neither the text in 1157 nor the NoOfPages option is touched, so the typed number is still there
// when the user goes back to position 4.
void CPageMain::OnAllPages() {
  EnableControl(1157, false);
  EnableControl(1161, false);
  const int position = ComboPosition(1170);
  // Position 0 asks for a single page; the other positions send 0xFFFFFFFF instead of a number.
  const uint32_t count = position != 0 ? uint32_t(-1) : 1;
  Set(IOP_CAP_XFERCOUNT, count);
  Set(IOP_CAP_PAGECOUNT, count);
  Set(IOP_CAP_PAGESMODE, uint32_t(position));
}

// --- two-sided and feeder ----------------------------------------------------

void CPageMain::InitTwoSided() {
  QComboBox* combo = Combo(1164);
  Fill(combo, {61232, 61233});
  const uint32_t duplex = ReadSet(IOP_CAP_DUPLEXENABLED);
  // The stored choice comes before the device's state, and OnTwoSidedChange then sends it to the
  // device, so both agree afterwards.
  combo->setCurrentIndex(StoredPosition("Duplex", duplex ? 1 : 0));
  OnTwoSidedChange();
}

void CPageMain::OnTwoSidedChange() {
  WriteOption("Duplex", static_cast<unsigned long>(ComboPosition(1164)));
  OnTwoSided();
}

void CPageMain::OnTwoSided() {
  const int position = ComboPosition(1164);
  // Has to be set before UpdatePagesRange and ApplyPages below, which read this capability to
  // decide whether one page is allowed.
  Set(IOP_CAP_DUPLEXENABLED, uint32_t(position));
  const bool on = position > 0;
  // Two-sided scanning rules out a scan area: the preview is reset, the area controls are disabled
  // and 1169 is unchecked.
  if (on) {
    if (CDsuiView* view = ActiveView()) view->ResetPreview();
    for (int id : kAreaEdits) EnableControl(id, false);
    EnableControl(4040, false);
    SetCheck(1169, false);
    EnableControl(1169, false);
  } else if (Read(IOP_CAP_AUTOORIENTATION) == 0) {
    EnableControl(1169, true);
  }
  // The typed number of pages counts in mode 4 alone; in other modes there is nothing to correct.
  if (Read(IOP_CAP_PAGESMODE) != 4) return;
  UpdatePagesRange();
  const int n = GetPagesText();
  if (on && n == 1) {
    SetItemText(1157, QStringLiteral("2"));
    ApplyPages();
    return;
  }
  if (maxPages < n) SetItemText(1157, QString::number(maxPages));
  ApplyPages();
}

void CPageMain::InitFeeder() {
  QComboBox* combo = Combo(1152);
  Fill(combo, {61228, 61229});
  const uint32_t autoOrient = ReadSet(IOP_CAP_AUTOORIENTATION);
  combo->setCurrentIndex(StoredPosition("Feeder", autoOrient ? 1 : 0));
  OnFeederChange();
}

// The position is the reverse of the capability: position 0 sends 1 to turn automatic feeding on,
// position 1 sends 0.
void CPageMain::OnFeederChange() {
  const int position = ComboPosition(1152);
  WriteOption("Feeder", static_cast<unsigned long>(position));
  Set(IOP_CAP_AUTOFEED, position == 0 ? 1 : 0);
  Read(IOP_CAP_AUTOFEED);
  OnFeeder();
}

// Brings the dependent controls in line with the feeder choice. Both branches first set a starting
// state and then run the two-sided and rotation handlers, which adjust it to their own selections.
void CPageMain::OnFeeder() {
  CDsuiView* view = ActiveView();
  if (ComboPosition(1152) == 0) {
    if (view) {
      if (QWidget* preview = view->Button(1092)) preview->setEnabled(false);
      view->OnClear();
    }
    EnableControl(1164, true);
    EnableControl(1170, true);
    if (ComboPosition(1170) == 4) {
      EnableControl(1157, true);
      EnableControl(1161, true);
      OnPagesToScan();
    } else {
      OnAllPages();
    }
    EnableControl(1162, true);
    // The value is read before the selection moves and set again after it, so moving the box
    // leaves no change behind here. OnRotationChange below then decides by the selection.
    const uint32_t v = Read(IOP_CAP_AUTOORIENTATION);
    Combo(1162)->setCurrentIndex(int(int32_t(Option("AdjOrient", 0))));
    Set(IOP_CAP_AUTOORIENTATION, v);
    EnableControl(1158, v == 0);
    EnableControl(4040, false);
    // Enabled before the two handlers below run: they disable these controls again if two-sided or
    // automatic rotation is selected. In the other order this loop would undo their work.
    for (int id : kAreaEdits) EnableControl(id, true);
    EnableControl(1169, true);
    // A starting value, since OnRotationChange sets the pointer mode again from the rotation and
    // the paper.
    Dispatch().pointerMode = kModeCrop;
    OnTwoSidedChange();
    OnRotationChange();
    update();
  } else {
    Set(IOP_ICAP_ORIENTATION, 0);
    if (view) {
      if (QWidget* preview = view->Button(1092)) preview->setEnabled(true);
      view->OnClear();
    }
    // Without the feeder there is no two-sided scan and no page range: the box goes to its first
    // entry and is locked together with the page controls.
    EnableControl(1164, false);
    Combo(1164)->setCurrentIndex(0);
    Set(IOP_CAP_DUPLEXENABLED, 0);
    for (int id : {1159, 1160, 1157, 1161, 1170}) EnableControl(id, false);
    EnableControl(4040, true);
    for (int id : kAreaEdits) EnableControl(id, true);
    EnableControl(1169, true);
    Dispatch().pointerMode = kModeCrop;
    EnableControl(1162, false);
    Combo(1162)->setCurrentIndex(4);
    Set(IOP_CAP_AUTOORIENTATION, 0);
    update();
    OnTwoSidedChange();
    OnRotationChange();
    EnableControl(1158, false);
    // Comes after OnTwoSidedChange, which in mode 4 writes the typed number of pages to these same
    // two capabilities.
    Set(IOP_CAP_XFERCOUNT, uint32_t(-1));
    Set(IOP_CAP_PAGECOUNT, uint32_t(-1));
  }
  // Repeats the mapping of OnFeederChange, so the capability matches the selection before the
  // paper list is filled, even when OnFeeder is called by itself.
  Set(IOP_CAP_AUTOFEED, ComboPosition(1152) == 0 ? 1 : 0);
  FillPaperCombo();
}

// --- rotation --------------------------------------------------------------------

void CPageMain::InitRotation() {
  QComboBox* combo = Combo(1162);
  // The last entry, position 4, is the automatic one; the first four are fixed rotations.
  Fill(combo, {61270, 61267, 61268, 61269, 61230});
  const uint32_t autoOrient = ReadSet(IOP_CAP_AUTOORIENTATION);
  combo->setCurrentIndex(StoredPosition("AdjOrient", autoOrient ? 1 : 0));
  OnRotationChange();
}

int CPageMain::RotationSelection() const { return ComboPosition(1162); }

void CPageMain::OnRotationChange() {
  const int position = ComboPosition(1162);
  WriteOption("AdjOrient", static_cast<unsigned long>(position));
  // The check keeps an empty selection (-1) and the automatic entry (4) out of the four-element
  // table. For position 4, OnAdjustOrientation sets the orientation to 0.
  if (position >= 0 && position <= 3) Set(IOP_ICAP_ORIENTATION, kRotationOrientation[position]);
  OnAdjustOrientation();
  OnOrientationButton();
  // The && binds before the ?:, so cropping needs both a fixed rotation and a paper other than 14.
  Dispatch().pointerMode = position != 4 && PaperId() != 14 ? kModeCrop : kModeNoCrop;
}

void CPageMain::OnAdjustOrientation() {
  // Automatic orientation excludes a scan area just as two-sided scanning does, so the same
  // controls are disabled and 1169 is unchecked.
  if (ComboPosition(1162) == 4) {
    Set(IOP_CAP_AUTOORIENTATION, 1);
    EnableControl(1158, false);
    Set(IOP_ICAP_ORIENTATION, 0);
    if (CDsuiView* view = ActiveView()) view->ResetPreview();
    for (int id : kAreaEdits) EnableControl(id, false);
    EnableControl(4040, false);
    SetCheck(1169, false);
    EnableControl(1169, false);
  } else {
    Set(IOP_CAP_AUTOORIENTATION, 0);
    EnableControl(1158, true);
    // 1169 stays disabled while two-sided is on, because OnTwoSided has its own reason to block
    // it.
    if (Read(IOP_CAP_DUPLEXENABLED) == 0) EnableControl(1169, true);
  }
  update();
}

void CPageMain::OnOrientationButton() {
  update();
  if (CDsuiView* view = ActiveView()) view->ResetPreview();
}

// --- film polarity and screen image ------------------------------------------------

void CPageMain::FillFilmList() {
  QComboBox* combo = Combo(1191);
  std::vector<uint32_t> values;
  // Unless the call returns 0 the list stays empty. Values without a text are skipped, and the
  // item data keeps the film value so that findData can look up the current one.
  const int r = FinalRange(IOP_CAP_FILMPOLARITY, &values, 50);
  combo->clear();
  if (r == 0)
    for (uint32_t v : values)
      if (const char* text = FilmText(v)) combo->addItem(QString::fromLatin1(text), v);
  const uint32_t current = ReadSet(IOP_CAP_FILMPOLARITY);
  const int found = combo->findData(current);
  // findData gives -1 for a value that isn't listed; the default is then the first entry.
  combo->setCurrentIndex(StoredPosition("FilmPolarity", unsigned(found >= 0 ? found : 0)));
  OnFilmChange();
}

void CPageMain::OnFilmChange() {
  QComboBox* combo = Combo(1191);
  const int position = combo->currentIndex();
  combo->setCurrentIndex(position);
  WriteOption("FilmPolarity", static_cast<unsigned long>(position));
  Set(IOP_CAP_FILMPOLARITY, uint32_t(position));
  Read(IOP_CAP_FILMPOLARITY);
}

void CPageMain::InitScreenImage() {
  // This model gets no choice: the controls are hidden, and option and capability are forced to 0
  // in case another value was stored earlier.
  if (IsFirstModel()) {
    for (int id : {1194, 1193, 1192, 1196, 1195, 1197})
      if (QWidget* w = Item(id)) w->hide();
    WriteOption("RotationAngle", 0);
    Set(IOP_CAP_IMAGEROTATION, 0);
    Read(IOP_CAP_IMAGEROTATION);
    OnPortrait();
    return;
  }
  const unsigned long v = Option("RotationAngle", 0);
  if (v) {
    // The check marks are set before the handler runs, because OnLandscape and OnPortrait clear
    // the opposite button only if their own is checked.
    SetCheck(1193, true);
    SetCheck(1192, false);
    OnLandscape();
  } else {
    SetCheck(1192, true);
    SetCheck(1193, false);
    OnPortrait();
  }
  Set(IOP_CAP_IMAGEROTATION, v ? 1 : 0);
  Read(IOP_CAP_IMAGEROTATION);
  // The handlers store 0 or 1, so the value found is put back. A stored 90 selects landscape and
  // sends 1 to the device, yet stays 90 in the option.
  WriteOption("RotationAngle", v);
}

void CPageMain::OnPortrait() {
  if (IsChecked(1192)) SetCheck(1193, false);
  Set(IOP_CAP_IMAGEROTATION, 0);
  Read(IOP_CAP_IMAGEROTATION);
  WriteOption("RotationAngle", 0);
}

void CPageMain::OnLandscape() {
  if (IsChecked(1193)) SetCheck(1192, false);
  Set(IOP_CAP_IMAGEROTATION, 1);
  Read(IOP_CAP_IMAGEROTATION);
  WriteOption("RotationAngle", 1);
}

void CPageMain::OnMirror() {
  if (CDsuiView* view = ActiveView()) view->OnMirror();
}

void CPageMain::OnInvert() {
  if (CDsuiView* view = ActiveView()) view->OnInvert();
}

void CPageMain::OnRepaint() {
  const uint32_t feeder = ReadSet(IOP_CAP_AUTOFEED);
  const uint32_t autoOrient = ReadSet(IOP_CAP_AUTOORIENTATION);
  // The picture is refreshed just for fed paper with a fixed orientation; in other cases the old
  // id stays.
  if (!feeder || autoOrient != 0) return;
  // Must precede the lookup, which chooses its icon table by paperEdge.
  UpdatePaperEdge();
  orientationIcon = OrientationPictureId(ReadSet(IOP_ICAP_ORIENTATION), paperEdge);
}

// Orientation 2 gives 218 when paperEdge is 1 and 222 otherwise. An orientation of 4 or more gives
// 0 and doesn't reach the tables.
int OrientationPictureId(uint32_t orientation, int paperEdge) {
  static constexpr int kEdgeIcons[] = {221, 223, 218, 224};
  static constexpr int kIcons[] = {225, 219, 222, 220};
  return orientation < 4 ? (paperEdge == 1 ? kEdgeIcons : kIcons)[orientation] : 0;
}

// --- stored settings ---------------------------------------------------------------

int CPageMain::DefaultUnits() {
  // Makes the same test as DefaultPaperIndex with the results swapped: LangID 0 gives units 0 and
  // paper 1, anything else units 1 and paper 0. Change the two together.
  unsigned long language = 0;
  ReadOption("LangID", &language, 0, 0);
  return language ? 1 : 0;
}

int CPageMain::DefaultPaperIndex() {
  // The installation's language picks paper and units together: Letter (the
  // list's second entry) with inches, or A4 with centimetres.
  unsigned long language = 0;
  ReadOption("LangID", &language, 0, 0);
  return language == 0 ? 1 : 0;
}

std::string CPageMain::PreferencePath() const {
  // Before the window exists the path is still empty; the key stays under
  // the device's root rather than landing at the top of the user's hive.
  const std::string base = registryPath.empty()
                               ? std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF\\"
                               : registryPath;
  // No separator is added, so registryPath has to end in a backslash, as the fallback does.
  return base + "Preference";
}

void CPageMain::ReadPreferenceDword(const char* name, unsigned long* value, unsigned long defaultValue) {
  *value = defaultValue;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, PreferencePath().c_str(), 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return;
  DWORD data = 0, size = sizeof(data), type = 0;
  // The size is what is checked, not the type: any value of exactly four bytes is accepted. A
  // missing key, a missing value or another size leaves the default in place.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) ==
          ERROR_SUCCESS &&
      size == sizeof(data))
    *value = data;
  RegCloseKey(key);
}

void CPageMain::WritePreferenceDword(const char* name, unsigned long value) {
  HKEY key = OpenUserKey(PreferencePath().c_str());
  if (!key) return;
  const DWORD data = static_cast<DWORD>(value);
  const LONG r =
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    // Zeroed so that the box shows an empty text if the system has no message for the code. Only a
    // failed write is reported; a key that can't be opened ends the method silently.
    char text[260] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(r), 0, text, sizeof(text),
                   nullptr);
    MessageBoxA(nullptr, text, "", MB_OK);
  }
}

// Opens the key and creates it if that fails; the caller must close the handle. g_userKeyCreated
// keeps the result of the first attempt, so it has to be checked before the next call overwrites
// it.
HKEY CPageMain::OpenUserKey(const char* path) {
  HKEY key = nullptr;
  g_userKeyCreated = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key);
  if (g_userKeyCreated == ERROR_SUCCESS) return key;
  HKEY created = nullptr;
  DWORD disposition = 0;
  // A writable array, because RegCreateKeyExA takes the class name as a non-const pointer.
  char keyClass[] = "option";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, &created,
                      &disposition) != ERROR_SUCCESS)
    return nullptr;
  RegCloseKey(created);
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// Capabilities get the device's default, which is also written to the options. For the lists an
// entry is selected and its handler called by hand, since Qt signals no index change when the
// entry was already selected.
void CPageMain::OnRestoreDefaults() {
  uint32_t b = 0, t = 0;
  Default(IOP_ICAP_BRIGHTNESS, &b);
  Default(IOP_ICAP_THRESHOLD, &t);
  brightness = int(b), threshold = int(t);
  Set(IOP_ICAP_BRIGHTNESS, b);
  Set(IOP_ICAP_THRESHOLD, t);
  WriteOption("Threshold", t);
  WriteOption("Brightness", b);
  uint32_t sharpness = 0, ae = 0;
  Default(IOP_CAP_SHARPNESS, &sharpness);
  Set(IOP_CAP_SHARPNESS, sharpness);
  WriteOption("Sharpness", sharpness);
  Default(IOP_CAP_AUTOEXPOSURE, &ae);
  Set(IOP_CAP_AUTOEXPOSURE, ae);
  WriteOption("AEadjustment", ae);
  Combo(1003)->setCurrentIndex(0);
  OnModeChange();
  Combo(1012)->setCurrentIndex(2);
  OnResolutionChange();
  uint32_t value = 0;
  Default(IOP_ICAP_ORIENTATION, &value);
  Set(IOP_ICAP_ORIENTATION, value);
  value = 0;
  Default(IOP_CAP_BINDINGEDGE, &value);
  Set(IOP_CAP_BINDINGEDGE, value);
  // Paper and units are both selected before either handler runs, so neither works with a mix of
  // old and new choices.
  Combo(1151)->setCurrentIndex(DefaultPaperIndex());
  Combo(1020)->setCurrentIndex(DefaultUnits());
  OnPaperSizeChange();
  OnUnitsChange();
  Combo(1164)->setCurrentIndex(0);
  OnTwoSidedChange();
  Combo(1170)->setCurrentIndex(0);
  OnScanRangeChange();
  // Two-sided and scan range are already reset at this point, because OnFeeder applies both
  // selections again.
  Combo(1152)->setCurrentIndex(0);
  OnFeederChange();
  // OnFeeder has just reloaded this box from the stored AdjOrient, which may still be the old
  // choice. Selecting 0 and running the handler replaces both.
  Combo(1162)->setCurrentIndex(0);
  OnRotationChange();
  // With two-sided off, the 1 passes CorrectedPages and is stored. The limit of 1 lasts until
  // UpdatePagesRange next runs.
  maxPages = 1;
  SetItemText(1157, QStringLiteral("1"));
  ApplyPages();
  SetCheck(1192, true);
  SetCheck(1193, false);
  OnPortrait();
  SetCheck(1198, true);
  OnToneAuto();
  Combo(1191)->setCurrentIndex(0);
  OnFilmChange();
  if (auto* restore = qobject_cast<QPushButton*>(Item(4041))) {
    restore->setFocus();
    restore->setDefault(true);
  }
  if (auto* area = qobject_cast<QPushButton*>(Item(4040))) area->setDefault(false);
}

// --- routines without a caller in the interface ------------------------------------

void CPageMain::ClearPreview() {
  if (CDsuiView* view = ActiveView()) view->OnClear();
}

namespace {

bool ReadRegString(HKEY root, const std::string& path, const char* name, std::string* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // One byte longer than the size passed on, so the text ends in a zero even if the value was
  // stored without one. Longer data makes the query fail.
  char buffer[257] = {};
  DWORD size = 256, type = 0;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  // The output is written on success alone; the layered readers depend on this to keep the value
  // of the layer before.
  if (ok) *out = buffer;
  return ok;
}

bool ReadRegDword(HKEY root, const std::string& path, const char* name, unsigned long* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD data = 0, size = sizeof(data), type = 0;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) ==
                      ERROR_SUCCESS &&
                  size == sizeof(data);
  RegCloseKey(key);
  if (ok) *out = data;
  return ok;
}

std::string DeviceUserPath() {
  return std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF Devices\\" + DriverName();
}

}  // namespace

void CPageMain::ReadLayeredDword(const char* name, unsigned long* value, unsigned long defaultValue) {
  *value = defaultValue;
  // Later layers win: with a default of 5 and 7 under the device path the result is 7, and a 9
  // under Preference makes it 9.
  ReadRegDword(HKEY_CURRENT_USER, DeviceUserPath(), name, value);
  ReadRegDword(HKEY_CURRENT_USER, PreferencePath(), name, value);
}

void CPageMain::ReadLayeredString(const char* name, std::string* value, const char* defaultText) {
  *value = defaultText ? defaultText : "";
  // Same order as ReadLayeredDword. A null default has already become an empty text.
  ReadRegString(HKEY_CURRENT_USER, DeviceUserPath(), name, value);
  ReadRegString(HKEY_CURRENT_USER, PreferencePath(), name, value);
}

void CPageMain::ReadPreferenceString(const char* name, std::string* value, const char* defaultText) {
  *value = defaultText ? defaultText : "";
  ReadRegString(HKEY_CURRENT_USER, PreferencePath(), name, value);
}

void CPageMain::WritePreferenceString(const char* name, const char* text) {
  HKEY key = OpenUserKey(PreferencePath().c_str());
  if (!key) return;
  // A null text is written as an empty string. The size passed below includes the terminating
  // zero, as REG_SZ expects.
  const std::string copy = text ? text : "";
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(copy.c_str()), DWORD(copy.size() + 1));
  RegCloseKey(key);
}

void CPageMain::CreateCustomPaperKeys() {
  const std::string base = (registryPath.empty() ? std::string("Software\\") + QF_DEVICE_ROOT_KEY +
                                                       "\\Lumivue QF\\"
                                                 : registryPath) +
                           "Paper\\";
  // The ten sections are named by the consecutive strings 61236 to 61245. A key that can't be
  // opened is skipped and the others are still made.
  for (int n = 0; n < 10; ++n) {
    const std::string section = UiString(61236 + n);
    const std::string path = base + section;
    HKEY key = OpenUserKey(path.c_str());
    if (!key) continue;
    // Filled in only if the key didn't exist before, so sizes the user has already stored survive.
    if (g_userKeyCreated != ERROR_SUCCESS) {
      // 55 by 75 millimetres in inches, about 2.17 by 2.95. The strings must outlive the pointers
      // taken from them below.
      const std::string widthText = WriteDecimal(55 / 25.4, 2), heightText = WriteDecimal(75 / 25.4, 2);
      const char* width = widthText.c_str();
      const char* height = heightText.c_str();
      RegSetValueExA(key, "PaperName", 0, REG_SZ, reinterpret_cast<const BYTE*>(section.c_str()),
                     DWORD(section.size() + 1));
      RegSetValueExA(key, "PaperWidth", 0, REG_SZ, reinterpret_cast<const BYTE*>(width), DWORD(std::strlen(width) + 1));
      RegSetValueExA(key, "PaperHeight", 0, REG_SZ, reinterpret_cast<const BYTE*>(height),
                     DWORD(std::strlen(height) + 1));
    }
    RegCloseKey(key);
  }
}
