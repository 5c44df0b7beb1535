/*
 * Connects the dialog to the scanner manager, the stored options and the shared texts. Capability
 * helpers go through the manager pointer held by the dispatch object; without one they read as
 * zero and drop writes. Options live in the registry under a key that ends in the driver's name.
 * Paper size, paper edge and orientation are combined into the limits of the scan area, which also
 * serve as the crop area when none is drawn. One table of texts by id feeds messages, tool tips
 * and the status line.
 */
#include <QAbstractButton>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "decimal.h"
#include "mainframe.h"
#include "never_destroyed.h"
#include "qfui/pictures.h"
#include "scanner_interface.h"
#include "settings.h"
#include "uiglobals.h"
#include "uisheet.h"
#include "win32/files.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

// Non-zero makes the view hide its Scan button.
int g_settingsOnly = 0;
SharedWindow<CMainFrame> g_mainFrame;
SharedWindow<CPreviewWnd> g_previewWnd;
SharedWindow<CuiSheet> g_sheet;

// Swaps edges given in reverse, as from a drag up or to the left: left 120 and right 40 become 40
// and 120.
void UiRect::Normalize() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

// The object is built on the first call, so there is one for the whole process and it exists
// whenever somebody asks for it.
CDsuiDispatch& Dispatch() {
  static CDsuiDispatch dispatch;
  return dispatch;
}

// Returns 1 when the manager is taken and 0 when it is refused; a refused null leaves the earlier
// manager in place.
int CDsuiDispatch::SetIopManager(void* manager) {
  // Nothing on this platform can probe memory; a null pointer is the one
  // that certainly cannot be read.
  if (!manager) return 0;
  manager_ = static_cast<Iop_Manager*>(manager);
  return 1;
}

// With setAgain the value just read is also set as the current one, so such a read changes the
// device's state too. A caller that only wants to look passes false. The result 0 can also mean
// that there is no manager.
uint32_t CapGetU32(uint32_t id, bool setAgain) {
  Iop_Manager* m = Dispatch().GetIopManager();
  uint32_t value = 0;
  if (!m) return 0;
  m->GetCurrentCapabilitySetting(id, &value);
  if (setAgain) m->SetCurrentCapability(id, &value);
  return value;
}

void CapSetU32(uint32_t id, uint32_t value) {
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->SetCurrentCapability(id, &value);
}

// The frame starts zeroed, so without a manager the caller gets an empty frame at the origin.
S_IopRect<double> CapGetFrame(uint32_t id) {
  S_IopRect<double> frame{};
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetCurrentCapabilitySetting(id, &frame);
  return frame;
}

void CapSetFrame(uint32_t id, const S_IopRect<double>& frame) {
  // The manager gets a pointer to this copy, so the caller's const frame can't be changed through
  // it.
  S_IopRect<double> copy = frame;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->SetCurrentCapability(id, &copy);
}

double CapGetDouble(uint32_t id) {
  double value = 0;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetCurrentCapabilitySetting(id, &value);
  return value;
}

namespace {

// Manager, device and name may each be absent; the result is then an empty string and not null,
// because OptionKeyPath appends it to a std::string.
const char* DriverName() {
  Iop_Manager* m = Dispatch().GetIopManager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  const char* name = device ? device->GetDriverName() : nullptr;
  return name ? name : "";
}

}  // namespace

// Built anew on each call, so the options follow the driver of the device in use at that moment.
// Without a device the path ends in the backslash.
std::string OptionKeyPath() {
  return std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF\\" + DriverName();
}

// The default is stored before anything can fail, so a missing key or value needs no handling by
// the caller. A non-zero perUser reads the user's own branch, the one WriteOption writes to; zero
// reads the machine's branch with read access only.
void ReadOption(const char* name, unsigned long* out, unsigned long defaultValue, int perUser) {
  *out = defaultValue;
  HKEY key = nullptr;
  const std::string path = OptionKeyPath();
  LONG r = perUser ? RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key)
                   : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return;
  // A registry DWORD has four bytes while unsigned long may have eight, so the value is read into
  // a DWORD and widened afterwards. Reading straight into *out could leave half of the default in
  // place.
  DWORD value = 0, size = sizeof(value), type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
      ERROR_SUCCESS)
    *out = value;
  RegCloseKey(key);
}

// Writes to the current user's branch only, so a value stored here is found again by ReadOption
// with perUser set, not by a machine-wide read. Failing to open or create the key is silent;
// failing to set the value shows the system's message.
void WriteOption(const char* name, unsigned long value) {
  HKEY key = nullptr;
  const std::string path = OptionKeyPath();
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    // The key is absent until the first option is stored for this driver. The handle from creating
    // it is closed and the key opened again, so both paths arrive below with just one handle to
    // close.
    HKEY created = nullptr;
    DWORD disposition = 0;
    char keyClass[] = "option";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &created, &disposition) != ERROR_SUCCESS)
      return;
    RegCloseKey(created);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return;
  }
  // RegSetValueExA is told the size of a DWORD, so the value is narrowed first; only its low 32
  // bits are kept.
  const DWORD dword = static_cast<DWORD>(value);
  LONG r = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                          sizeof(dword));
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    // The buffer is zeroed so that an error without a system text still gives a terminated, empty
    // message.
    char text[260] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(r), 0, text,
                   sizeof(text), nullptr);
    MessageBoxA(nullptr, text, "", MB_OK);
  }
}

// The caller's buffer must hold 255 bytes, the size offered to the query, although the default
// fills only the first one. If the key can't be opened, the other bytes stay as the caller left
// them.
void ReadDeviceOption(const char* name, unsigned char* out, const unsigned char* defaultValue,
                      const char* subKey) {
  out[0] = defaultValue[0];
  const std::string path =
      std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF Devices\\" + (subKey ? subKey : "");
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  DWORD size = 255, type = 0;
  RegQueryValueExA(key, name, nullptr, &type, out, &size);
  RegCloseKey(key);
}

namespace {

// Texts longer than 127 characters are cut to fit the buffer; def is returned when the file,
// section or key is missing.
std::string ProfileString(const std::string& section, const char* key, const char* def,
                          const std::string& file) {
  char buffer[128] = {};
  GetPrivateProfileStringA(section.c_str(), key, def, buffer, sizeof(buffer), file.c_str());
  return buffer;
}

}  // namespace

namespace {

// Searches all levels below the window and returns the first match. The isValid test matters for
// id 0: a widget without the property would convert to 0 and be taken for a match.
QWidget* ChildWithId(QWidget* window, int controlId) {
  if (!window) return nullptr;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->property("controlId").isValid() && w->property("controlId").toInt() == controlId) return w;
  return nullptr;
}

}  // namespace

// The label is found by its controlId property, so that must be set before this is called. Picture
// 0 clears the label; an unknown control is ignored.
void SetStaticBitmap(QWidget* window, int controlId, int bitmapId) {
  auto* label = qobject_cast<QLabel*>(ChildWithId(window, controlId));
  if (!label) return;
  label->setProperty("bitmapId", bitmapId);
  if (bitmapId == 0) {
    label->setPixmap(QPixmap());
    return;
  }
  // At the picture's own size, smaller when the control is smaller.
  const QSize natural = qfui::PictureSize(bitmapId);
  // Bounding the natural size by the label first means a picture is never enlarged. A 100 x 50
  // picture in a 60 x 60 label is bounded to 60 x 50 and then scaled in proportion to 60 x 30. A
  // label of one pixel or less counts as not laid out and gets the natural size.
  const QSize size = label->width() > 1 && label->height() > 1
                         ? natural.scaled(natural.boundedTo(label->size()), Qt::KeepAspectRatio)
                         : natural;
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(qfui::Picture(bitmapId, label->palette(), size));
}

void SetButtonBitmap(QWidget* window, int controlId, int bitmapId) {
  auto* button = qobject_cast<QAbstractButton*>(ChildWithId(window, controlId));
  if (!button) return;
  button->setProperty("bitmapId", bitmapId);
  // Clearing the picture does not bring back a text that was moved to the accessible name.
  if (bitmapId == 0) {
    button->setIcon(QIcon());
    return;
  }
  // A bitmap button shows the picture alone; its text stays for screen readers.
  if (!button->text().isEmpty()) {
    // On a later call the text is already empty, and the test above keeps that call from
    // overwriting the saved name with nothing.
    button->setAccessibleName(button->text());
    button->setText(QString());
  }
  const QSize natural = qfui::PictureSize(bitmapId);
  button->setIcon(QIcon(qfui::Picture(bitmapId, button->palette(), natural)));
  button->setIconSize(natural);
}

QFont DialogFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  // The hint steers Qt to another sans serif font where the named family is not installed.
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

// The paper index selects one of three sources. Index 16 looks up a custom paper by the name
// chosen on the Main page, index 14 takes the device's physical size as it is, and any other index
// reads its own section of the ini file. The ini file holds inches, so those values are multiplied
// by 25.4.
void GetPaperSizeMM(double* width, double* height) {
  const std::string file = CPageMain::PaperIniPath();
  const uint32_t paper = CapGetU32(IOP_CAP_PAPERINDEX);
  if (paper == 16) {
    const std::string wanted = MainPage() ? MainPage()->PaperText() : std::string();
    std::string section;
    // Ids 61236 to 61245 give the section names Custom1 to Custom10, so these texts must stay
    // equal to the sections in the ini file. When no PaperName matches, section still holds the
    // last name and Custom10 supplies the size.
    for (int n = 1; n <= 10; ++n) {
      section = UiString(61235 + n);
      if (ProfileString(section, "PaperName", "", file) == wanted) break;
    }
    *width = ReadDecimal(ProfileString(section, "PaperWidth", "", file)) * 25.4;
    *height = ReadDecimal(ProfileString(section, "PaperHeight", "", file)) * 25.4;
  } else if (paper == 14) {
    *width = CapGetDouble(IOP_ICAP_PHYSICALWIDTH);
    *height = CapGetDouble(IOP_ICAP_PHYSICALHEIGHT);
  } else {
    char section[32];
    // Index 5 reads section "Paper5". If the file lacks it, the defaults 8.26 x 11.69 give about
    // 209.8 x 296.9 mm.
    std::snprintf(section, sizeof(section), "%s%d", "Paper", static_cast<int>(paper));
    *width = ReadDecimal(ProfileString(section, "PaperWidth", "8.26", file)) * 25.4;
    *height = ReadDecimal(ProfileString(section, "PaperHeight", "11.69", file)) * 25.4;
  }
}

// Besides returning the limits this writes them to the device as its frame, so each call has an
// effect there. The results are in millimetres as seen on the screen, after the orientation is
// applied.
void GetScanAreaLimits(double* across, double* down) {
  const uint32_t feeder = CapGetU32(IOP_CAP_AUTOFEED);
  double w = 0, h = 0;
  GetPaperSizeMM(&w, &h);
  // The paper is turned before it is clamped, because the physical limits belong to the device's
  // own axes. Paper of 210 x 297 fed by its other edge becomes 297 x 210, and on a device of 216 x
  // 356 it ends as 216 x 210.
  if (MainPage() && MainPage()->GetPaperEdge() == 1) std::swap(w, h);
  w = std::min(w, CapGetDouble(IOP_ICAP_PHYSICALWIDTH));
  h = std::min(h, CapGetDouble(IOP_ICAP_PHYSICALHEIGHT));
  // The device gets the frame before the swap for orientation below, which affects only the values
  // returned.
  const S_IopRect<double> frame{0, 0, w, h};
  CapSetFrame(IOP_ICAP_FRAMES, frame);
  CapSetFrame(IOP_CAP_DEVICEFRAME, frame);
  // Orientation counts only with the feeder on; otherwise 2 is assumed, which leaves width and
  // height unswapped.
  const uint32_t orientation = feeder ? CapGetU32(IOP_ICAP_ORIENTATION) : 2;
  if (orientation == 1 || orientation == 3) {
    *across = h, *down = w;
  } else {
    *across = w, *down = h;
  }
}

void GetCropAreaMM(S_IopRect<double>* out) {
  double across = 0, down = 0;
  // Called even when an area is drawn and the limits go unused, so the device's frame is refreshed
  // either way.
  GetScanAreaLimits(&across, &down);
  double top = 0, left = 0, right = 0, bottom = 0;
  if (MainPage()) MainPage()->GetAreaCorners(&top, &left, &right, &bottom);
  // Corners are counted at 200 to the inch: 1700 becomes 1700 * 25.4 / 200 = 215.9 mm.
  out->left = left * 25.4 / 200;
  out->top = top * 25.4 / 200;
  out->right = right * 25.4 / 200;
  out->bottom = bottom * 25.4 / 200;
  // Four zero corners stand for no area, which means the whole scan area. Left and top are already
  // 0, so only the far corner is filled in.
  if (left == 0 && top == 0 && right == 0 && bottom == 0) {
    out->right = across;
    out->bottom = down;
  }
}

// An unknown id gives an empty string, never null, so callers may build a std::string from the
// result directly. In a control's text the part before the newline is for the status line and the
// part after it is the tip. The degree sign is the single byte B0, so the texts must be converted
// as Latin-1, not UTF-8.
const char* UiString(int id) {
  static const std::map<int, const char*>& kStrings = NeverDestroyed<const std::map<int, const char*>>({
      // Status text and tool tip of the Main page's controls.
      {1003, "Selects how the page is scanned: black and white, halftone or text.\nMode"},
      {1012, "Selects the scanning resolution in dots per inch.\nResolution"},
      {1020, "Selects the unit of the scan area's numbers.\nUnits"},
      {1024, "Keeps the proportions of the cropping area while it is dragged.\nLock Proportions"},
      {1026, "Width of the scan area.\nWidth"},
      {1028, "Left edge of the scan area.\nStart X"},
      {1030, "Height of the scan area.\nHeight"},
      {1032, "Top edge of the scan area.\nStart Y"},
      {1151, "Selects the paper size of the original.\nPage Size"},
      {1152, "Selects how the feeder takes the pages.\nFeeder"},
      {1153, "Flips the image horizontally.\nMirror Image"},
      {1154, "Scans a negative of the image.\nInvert Image"},
      {1155, "Scans both sides of each page.\n2-sided Original"},
      {1156, "Takes the pages from the feeder.\nUse Feeder"},
      {1157, "Number of pages to scan.\nPages to Scan"},
      {1158, "Sets which edge of the original is at the top.\nOrientation"},
      {1159, "Scans every page in the feeder.\nAll Pages"},
      {1160, "Scans the number of pages given.\nPages to scan"},
      {1161, "Changes the number of pages to scan."},
      {1162, "Turns every scanned page by the chosen angle.\nImage Rotation"},
      {1164, "Selects how two-sided originals are scanned.\n2-Sided Original"},
      {1168, "Turns each page upright by its text.\nAdjust Orientation"},
      {1170, "Selects which pages of the film are scanned.\nScan Range"},
      {1182, "Sets brightness and contrast by hand."},
      {1191, "Selects positive or negative film."},
      {1192, "Shows the page upright on the screen.\nPortrait"},
      {1193, "Shows the page sideways on the screen.\nLandscape"},
      {1198, "Sets brightness and contrast for each page.\nAuto Tone"},
      {4040, "Types the scan area in numbers.\nScanning Area"},
      {4041, "Resets all settings of this page to their defaults.\nRestore Defaults"},
      {1091, "Scans the page with the settings shown.\nScan"},
      {32781, "Clears the preview and the scanning area.\nClear"},
      {57664, "Opens the on-line help.\nHelp"},
      {1008, "PW Lumivue Toolbar"},
      {1022, "White-Point"},
      {1025, "Mid-Point"},
      {1027, "Black-Point"},
      {1029, "KB"},
      {1088, "&About..."},
      {4027, "Cancel"},
      {4028, "&Preview"},
      {57344, "Lumivue (TWAIN) for QF70/90"},
      {57348, "Orvane"},
      {61218,
       "Memory for this scan requires more than the memory available in device.\nChange "
       "settings to make scanning memory smaller."},
      {1089, "Invalid numeric value. Please enter valid number."},
      {1106, "Inch"},
      {1108, "Pixel"},
      {1112, "Centimeter"},
      {4001, "Black and White"},
      {4021, "dpi"},
      {4090, "No program could open the help page.\nOpen this file in a web browser:\n"},
      {61205, "A4"},
      {61207, "A5"},
      {61209, "B4"},
      {61210, "B5"},
      {61213, "Legal"},
      {61214, "Letter"},
      {61220, "Executive"},
      {61221, "Customize..."},
      {61223, "A6"},
      {61224, "B6"},
      {61226, "Trimming"},
      {61227, "None"},
      {61228, "Auto"},
      {61229, "Manual"},
      {61230, "Auto"},
      {61232, "1-Sided"},
      {61233, "2-Sided"},
      {61234, "From Current Page"},
      {61235, "Specify"},
      {61236, "Custom1"},
      {61237, "Custom2"},
      {61238, "Custom3"},
      {61239, "Custom4"},
      {61240, "Custom5"},
      {61241, "Custom6"},
      {61242, "Custom7"},
      {61243, "Custom8"},
      {61244, "Custom9"},
      {61245, "Custom10"},
      {61246, "T&hreshold :"},
      {61247, "&Brightness : "},
      {61248, "300 dpi"},
      {61249, "200 dpi"},
      {61253, "Black &  White"},
      {61256, "Adjusts the image brightness."},
      {61257, "Adjusts the image threshold."},
      {61260, "B/W (Error Diffusion)"},
      {61261, "Text (Error Diffusion)"},
      {61262, "400 dpi"},
      {61263, "Maximum"},
      {61264, "File"},
      {61265, "Batch"},
      {61266, "Current Page"},
      {61267, "Right 90\xB0"},
      {61268, "Left 90\xB0"},
      {61269, "180\xB0"},
      {61270, "Off"},
      {61273, "Negative Film"},
      {61274, "Positive Film"},
      {61275, "Auto"},
      {61276, "QF90"},
      {61277, "QF70"},
      {61279, "B"},
      {61280, "H"},
      {61281, "E"},
      {61282, "T"},
      {61283, "O"},
      {61284, "L"},
      {61285, "in"},
      {61286, "cm"},
      {61287, "pixels"},
      {61271, "9999999 xxxxx"},
      {61272, "9999999 xxxxx"},
      {4016, "9999999 xxxxx"},
      {4017, "9999999 xxxxx"},
      {4019, "99999999KB"},
  });
  auto it = kStrings.find(id);
  return it == kStrings.end() ? "" : it->second;
}

// Returns false only for id 0, which is also what a control without a controlId gives. An id
// without text returns true with both strings empty and leaves the status line alone. Id 1024 puts
// "Lock Proportions" in the tip and the sentence before it in the status line; a text without a
// newline, such as 1161, has no tip.
bool GetToolTipText(int controlId, std::string* tip, std::string* status) {
  tip->clear();
  status->clear();
  if (controlId == 0) return false;
  const std::string text = UiString(controlId);
  if (text.empty()) return true;
  const size_t nl = text.find('\n');
  if (nl == std::string::npos) {
    *status = text;
  } else {
    *status = text.substr(0, nl);
    *tip = text.substr(nl + 1);
  }
  if (g_mainFrame) g_mainFrame->SetStatusText(QString::fromLatin1(status->c_str()));
  return true;
}

namespace {

// Answers the tool-tip request of a control when the pointer rests on it, so
// the status text reaches the status line at that moment and not before.
class ToolTipRequests : public QObject {
public:
  // Returns false on every path, so the event still reaches the control, which then shows the tip
  // set here a moment earlier.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control) return false;
    std::string tip, status;
    if (!GetToolTipText(control->property("controlId").toInt(), &tip, &status)) return false;
    // The control's own handling shows the tip, and shows nothing when it is empty.
    control->setToolTip(QString::fromLatin1(tip.c_str()));
    return false;
  }
};

}  // namespace

void AddToolTipRequests(QWidget* control) {
  if (!control) return;
  // One filter serves all controls. installEventFilter does not take ownership, so the object has
  // to outlive every control it is installed on.
  static ToolTipRequests& requests = NeverDestroyed<ToolTipRequests>();
  control->installEventFilter(&requests);
  // The tip is there before the first request too, for whoever reads it
  // (accessibility, a tip shown by the style); the status line stays as it is.
  const std::string text = UiString(control->property("controlId").toInt());
  const size_t nl = text.find('\n');
  // The 1 steps over the newline; a text without one leaves the tip empty.
  control->setToolTip(nl == std::string::npos ? QString() : QString::fromLatin1(text.c_str() + nl + 1));
}
