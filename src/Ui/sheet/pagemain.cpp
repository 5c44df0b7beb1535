// The Main page: object, controls, initialisation, keyboard and the
// deferred message box. The topics live in pagemain_*.cpp.
#include "pagemain.h"

#include <QFont>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "dsuiview.h"
#include "mainframe.h"
#include "pagemain_internal.h"
#include "previewwnd.h"
#include "scanner_interface.h"
#include "settings.h"
#include "uisheet.h"
#include "win32/msgbox.h"

#include "cropareadlg.h"

namespace pm {

// Zero while OnInitDialog fills the page. It becomes 1 once the rotation handler has run, so the
// tone and start-position handlers called after that already see an initialised page.
int g_pageInitialised = 0;

Iop_Manager* Manager() { return Dispatch().GetIopManager(); }

// A result of 0 means success. Without a manager the error code comes back and *value stays
// untouched, which is why the callers preset it.
int Get(uint32_t id, void* value) {
  Iop_Manager* m = Manager();
  return m ? m->GetCurrentCapabilitySetting(id, value) : int(0xC000FFFBu);
}

// The manager gets the address of this function's own copy of value, so a caller's variable cannot
// change through it.
int Set(uint32_t id, uint32_t value) {
  Iop_Manager* m = Manager();
  return m ? m->SetCurrentCapability(id, &value) : int(0xC000FFFBu);
}

// Sends the value just read straight back, so the manager is given a set request even when nothing
// changed. Neither status is kept: with no manager the result is simply 0. Read does the same
// without the write.
uint32_t ReadSet(uint32_t id) {
  uint32_t value = 0;
  Get(id, &value);
  Set(id, value);
  return value;
}

uint32_t Read(uint32_t id) {
  uint32_t value = 0;
  Get(id, &value);
  return value;
}

// *value stays as it was when there is no manager. OnInitDialog relies on this by presetting 3 and
// 9 as last fallbacks.
int Default(uint32_t id, uint32_t* value) {
  Iop_Manager* m = Manager();
  return m ? m->GetDefaultCapabilitySetting(id, value) : int(0xC000FFFBu);
}

// Reads into a buffer of 50 zeroed entries; count goes in and the manager's own count comes back
// in n. On success with n from 0 to 50 the vector shrinks to n, so n = 7 leaves 7 entries. After a
// failure it still has 50 entries, so its size means nothing until the result has been checked.
int FinalRange(uint32_t id, std::vector<uint32_t>* values, int32_t count) {
  values->assign(50, 0);
  Iop_Manager* m = Manager();
  if (!m) return int(0xC000FFFBu);
  int32_t n = count;
  const int r = m->GetFinalCapabilityRange(id, values->data(), &n);
  if (r == 0 && n >= 0 && n <= 50) values->resize(size_t(n));
  return r;
}

// The out array needs room for three values and is written only on success. The local buffer takes
// up to 50 entries, so a longer range does not reach the caller's array; only the first three are
// copied.
int RangeTriple(uint32_t id, uint32_t* out, int32_t count) {
  uint32_t buffer[50] = {};
  Iop_Manager* m = Manager();
  if (!m) return int(0xC000FFFBu);
  int32_t n = count;
  const int r = m->GetFinalCapabilityRange(id, buffer, &n);
  if (r == 0) std::memcpy(out, buffer, 3 * sizeof(uint32_t));
  return r;
}

unsigned long Option(const char* name, unsigned long defaultValue) {
  unsigned long value = defaultValue;
  ReadOption(name, &value, defaultValue, 1);
  return value;
}

// Never returns null: a missing manager, device or name gives an empty string, so the result can
// go directly to code that expects text.
const char* DriverName() {
  Iop_Manager* m = Manager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  const char* name = device ? device->GetDriverName() : nullptr;
  return name ? name : "";
}

CDsuiView* ActiveView() { return g_mainFrame ? g_mainFrame->View() : nullptr; }

}  // namespace pm

using namespace pm;

namespace {

// Dialog units of the page's template in pixels.
struct DialogUnits {
  double x = 1.5, y = 1.625;
};

// A horizontal unit is a quarter of the average character width, a vertical one an eighth of the
// font height. An average of 6 and a height of 13 give 1.5 and 1.625, so a box 92 units wide
// becomes 138 pixels. The font must be set on the widget before this is called.
DialogUnits Units(const QWidget* w) {
  const QFontMetrics fm(w->font());
  const int avg = fm.averageCharWidth() > 0 ? fm.averageCharWidth() : 6;
  return {avg / 4.0, fm.height() / 8.0};
}

int ProductIdHas(const char* what) {
  CRegValueList list;
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF Devices", DriverName(), HKEY_LOCAL_MACHINE) != 0)
    return 0;
  CRegValue* value = list.Find("ProductId");
  if (!value || !value->GetData()) return 0;
  char text[1024] = {};
  // Registry data need not end in a zero. Copying at most 1023 bytes into the zeroed 1024-byte
  // buffer keeps a terminator for strstr, and the search stops at the first zero byte in the data.
  const int length = value->GetLength() < 1023 ? value->GetLength() : 1023;
  if (length > 0) std::memcpy(text, value->GetData(), size_t(length));
  return std::strstr(text, what) ? 1 : 0;
}

}  // namespace

int IsFirstModel() { return ProductIdHas("QF70"); }
int IsVariantModel() { return ProductIdHas("TRN"); }

void PlaceLockButton(QWidget* window, int x, int y, int mode) {
  if (!window) return;
  const QRect r = window->geometry();
  switch (mode) {
    case 0: {
      // QRect::right() is left + width - 1, so the + 1 gives the outer edge. A window at x = 100
      // with width 30 has its centre at (100 + 129 + 1) / 2 = 115 and moves to x = 104, leaving 11
      // pixels on each side of the centre pixel.
      const QPoint c((r.left() + r.right() + 1) / 2, (r.top() + r.bottom() + 1) / 2);
      window->setGeometry(c.x() - 11, c.y() - 11, 23, 23);
      break;
    }
    case 1:
      window->setGeometry(x, y, 23, 23);
      break;
    case 2:
      window->resize(23, 23);
      break;
    default:
      break;
  }
}

CPageMain* MainPage() { return g_sheet ? g_sheet->Main() : nullptr; }

// --- controls ---------------------------------------------------------------

namespace {

enum Kind { kStatic, kCombo, kNumCombo, kNumEdit, kCheck, kRadio, kButton, kSlider, kUpDown, kPicture };

// Position and size are in dialog units. An id of -1 marks a label that Item() cannot find later.
// The order of the table matters too, because BuildControls pairs labels with the control that
// follows them.
struct ControlDef {
  int id;
  Kind kind;
  const char* text;
  int x, y, w, h;
};

// Template 107 in dialog units; the hidden strip lies along the bottom.
constexpr ControlDef kControls[] = {
    {-1, kStatic, "&Mode :", 7, 9, 70, 8},
    {1003, kCombo, nullptr, 82, 7, 92, 55},
    {-1, kStatic, "&Resolution :", 7, 25, 70, 8},
    {1012, kNumCombo, nullptr, 82, 23, 92, 60},
    {-1, kStatic, "&Page Size :", 7, 41, 70, 8},
    {1151, kCombo, nullptr, 82, 39, 92, 58},
    {-1, kStatic, "&Scan Range :", 7, 57, 70, 8},
    {1170, kCombo, nullptr, 82, 55, 92, 58},
    {-1, kStatic, "Pag&es to Scan :", 7, 73, 120, 8},
    {1157, kNumEdit, nullptr, 137, 71, 26, 12},
    {1161, kUpDown, nullptr, 163, 71, 10, 12},
    {-1, kStatic, "&Image Rotation :", 7, 88, 70, 8},
    {1162, kCombo, nullptr, 82, 86, 92, 58},
    {-1, kStatic, "&Film Polarity :", 7, 104, 70, 8},
    {1191, kCombo, nullptr, 82, 102, 92, 55},
    {-1, kStatic, "Tone Adjustment :", 7, 126, 70, 8},
    {1198, kCheck, "Au&to", 82, 125, 31, 10},
    {1182, kButton, "Det&ails...", 126, 123, 49, 14},
    {1107, kPicture, nullptr, 76, 134, 10, 10},
    {1106, kPicture, nullptr, 155, 134, 10, 10},
    {1080, kStatic, "Thres&hold ", 7, 140, 39, 8},
    {1023, kSlider, nullptr, 77, 150, 97, 17},
    {1194, kStatic, "Screen Image :", 7, 178, 69, 12},
    {1195, kPicture, nullptr, 91, 178, 20, 20},
    {1196, kPicture, nullptr, 143, 178, 20, 20},
    {1192, kRadio, "P&ortrait", 81, 202, 44, 10},
    {1193, kRadio, "&Landscape", 127, 202, 50, 10},
    {4041, kButton, "Restore &Defaults", 81, 229, 92, 14},
    {4040, kButton, "Scanning Area...", 7, 228, 66, 14},
    {1158, kButton, "Orientation...", 7, 251, 92, 14},
    {1175, kStatic, "2-Sided Original :", 25, 253, 50, 8},
    {1164, kCombo, nullptr, 25, 253, 50, 40},
    {1176, kStatic, "Feeder :", 77, 254, 30, 8},
    {1152, kCombo, nullptr, 77, 254, 50, 40},
    {1160, kRadio, "Pages to scan", 7, 256, 60, 10},
    {1159, kRadio, "All Pages", 70, 256, 50, 10},
    {1153, kCheck, "Mirror Image", 7, 256, 60, 10},
    {1154, kCheck, "Invert Image", 70, 256, 60, 10},
    {1156, kCheck, "Use Feeder", 7, 256, 60, 10},
    {1168, kCheck, "Adjust Orientation", 70, 256, 70, 10},
    {1155, kCheck, "2-sided Original", 7, 256, 70, 10},
    {1026, kNumEdit, nullptr, 7, 256, 30, 12},
    {1030, kNumEdit, nullptr, 40, 256, 30, 12},
    {1028, kNumEdit, nullptr, 73, 256, 30, 12},
    {1032, kNumEdit, nullptr, 106, 256, 30, 12},
    {1024, kButton, "LOCK", 139, 256, 14, 14},
    {1020, kCombo, nullptr, 7, 256, 50, 40},
    {1169, kCheck, "Preview", 60, 256, 40, 10},
    {1105, kStatic, "8.50 x 11.00", 100, 256, 60, 8},
    {1148, kStatic, nullptr, 7, 256, 10, 8},
    {1150, kStatic, nullptr, 7, 256, 10, 8},
    {1166, kStatic, nullptr, 7, 256, 10, 8},
    {1167, kStatic, nullptr, 7, 256, 10, 8},
    {1165, kStatic, nullptr, 7, 256, 10, 8},
    {1163, kStatic, nullptr, 7, 256, 10, 8},
    {1172, kStatic, "", 7, 256, 10, 8},
    {1034, kStatic, nullptr, 7, 256, 10, 8},
    {1045, kStatic, nullptr, 7, 256, 10, 8},
    {1197, kStatic, nullptr, 7, 256, 10, 8},
};

// Controls that the template itself hides.
constexpr int kHiddenInTemplate[] = {4040, 1158, 1105, 1148, 1150, 1166, 1167, 1165, 1163,
                                     1034, 1045, 1197, 1175, 1164, 1176, 1152, 1160, 1159,
                                     1153, 1154, 1156, 1168, 1155, 1026, 1030, 1028, 1032,
                                     1024, 1020, 1169};

// Controls whose tips are asked for when the pointer rests on them; the
// request also puts the control's status text in the status line.
constexpr int kRequestedTips[] = {1012, 1003, 1024, 1020, 1030, 1026, 1151, 1028, 1032, 1153,
                                  1154, 1157, 1155, 1158, 1160, 1159, 1168, 1156, 1152, 1162,
                                  1164, 1170, 4040, 4041, 1198, 1193, 1192};
// Controls whose tip is their whole string, without a status text.
constexpr int kFixedTips[] = {1191, 1182, 1161};

}  // namespace

// The pages up-down control: two arrows that step the buddy field.
class CUpDown : public QWidget {
public:
  explicit CUpDown(QWidget* parent) : QWidget(parent) {
    up_ = new QPushButton(QStringLiteral("\u25B4"), this);
    down_ = new QPushButton(QStringLiteral("\u25BE"), this);
    // Without a focus policy the arrows leave the caret where it is, so clicking one does not make
    // the pages field lose the focus and report killFocus.
    for (QPushButton* b : {up_, down_}) b->setFocusPolicy(Qt::NoFocus);
  }
  void resizeEvent(QResizeEvent*) override {
    up_->setGeometry(0, 0, width(), height() / 2);
    // The lower arrow takes the rest of the height, not a second half, so an odd height leaves no
    // gap: 19 pixels are split into 9 and 10.
    down_->setGeometry(0, height() / 2, width(), height() - height() / 2);
  }
  QPushButton* up_;
  QPushButton* down_;
  int lower = 0, upper = 100;
};

void CPageMain::SetSpinRange(int lower, int upper) {
  // CUpDown has no Q_OBJECT, so qobject_cast cannot be used here. The static_cast depends on the
  // table creating control 1161 as kUpDown.
  auto* spin = static_cast<CUpDown*>(Item(1161));
  spin->lower = lower, spin->upper = upper;
}

void CPageMain::GetSpinRange(int* lower, int* upper) const {
  auto* spin = static_cast<CUpDown*>(Item(1161));
  *lower = spin->lower, *upper = spin->upper;
}

CPageMain::CPageMain(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CPageMain"));
  // The dialog units come from the template's font, so it is set first.
  setFont(DialogFont());
  // Connect dereferences the controls without testing them, so all of them have to be built before
  // it runs at the end of the constructor.
  BuildControls();
  cropDlg_ = std::make_unique<CCropAreaDlg>();
  lockFlag = 1;
  cropRect = {};
  areaTop = areaLeft = areaRight = areaBottom = 0;
  outputScale = 1.0;
  xResolution = yResolution = 400;
  messagePending = 0;
  uint32_t value = 0;
  // The header's initial 0 stays in brightness and threshold when the capability cannot be read.
  if (Get(IOP_ICAP_BRIGHTNESS, &value) == 0) brightness = int(value);
  value = 0;
  if (Get(IOP_ICAP_THRESHOLD, &value) == 0) threshold = int(value);
  caption_ = QString::fromLatin1(UiString(IsFirstModel() ? 61277 : 61276));
  setWindowTitle(caption_);
  Connect();
}

// Defined here and not in the header because unique_ptr needs the complete CCropAreaDlg to delete
// it, and the header only declares that class.
CPageMain::~CPageMain() = default;

// The page owns each new control as its Qt parent, while items_ holds plain pointers for lookup by
// id. Using an id twice would leave both widgets on the page but make only the later one
// reachable. Pixel values are cut to whole numbers, so 71 x 1.625 = 115.375 becomes 115.
template <class T>
T* CPageMain::Add(int id, const char* text, int x, int y, int w, int h) {
  auto* control = new T(this);
  const DialogUnits u = Units(this);
  control->setGeometry(int(x * u.x), int(y * u.y), int(w * u.x), int(h * u.y));
  if (id > 0) {
    control->setProperty("controlId", id);
    items_[id] = control;
  }
  // The test is made at compile time because types such as QSlider and QComboBox have no setText
  // and the call would not compile for them.
  if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>) {
    if (text) control->setText(QString::fromLatin1(text));
  }
  return control;
}

void CPageMain::BuildControls() {
  for (const ControlDef& c : kControls) {
    switch (c.kind) {
      case kStatic:
      case kPicture:
        Add<QLabel>(c.id, c.text, c.x, c.y, c.w, c.h);
        break;
      case kCombo: {
        // The table's height for a combo, 55 for the mode list for example, is not used; the
        // closed box always gets 12 units.
        auto* combo = Add<QComboBox>(c.id, nullptr, c.x, c.y, c.w, 12);
        combo->setMaxVisibleItems(10);
        break;
      }
      case kNumCombo:
        Add<CNumComboBox>(c.id, nullptr, c.x, c.y, c.w, 12);
        break;
      case kNumEdit:
        Add<CNumEdit>(c.id, nullptr, c.x, c.y, c.w, c.h);
        break;
      case kCheck: {
        auto* box = Add<QCheckBox>(c.id, c.text, c.x, c.y, c.w, c.h);
        box->setAutoExclusive(false);
        break;
      }
      case kRadio: {
        auto* radio = Add<QRadioButton>(c.id, c.text, c.x, c.y, c.w, c.h);
        // Radio buttons with the same parent exclude each other by default, which would tie
        // Portrait/Landscape and Pages to scan/All Pages into one group of four. With this off, Qt
        // no longer clears the partner, and that is left to the page's code.
        radio->setAutoExclusive(false);
        break;
      }
      case kButton:
        Add<QPushButton>(c.id, c.text, c.x, c.y, c.w, c.h);
        break;
      case kSlider: {
        auto* slider = Add<QSlider>(c.id, nullptr, c.x, c.y, c.w, c.h);
        slider->setOrientation(Qt::Horizontal);
        slider->setTickPosition(QSlider::TicksBelow);
        break;
      }
      case kUpDown:
        Add<CUpDown>(c.id, nullptr, c.x, c.y, c.w, c.h);
        break;
    }
  }
  // Labels take their control as buddy, so the mnemonic shows and works;
  // texts wider than the template's boxes in this font are not cut.
  QLabel* pendingLabel = nullptr;
  // Children come in creation order, which is the order of kControls. A label with a mnemonic
  // waits in pendingLabel until the next control that is not a label: "&Mode :" gets combo 1003.
  // Inserting a control between a label and its field would move the mnemonic to the wrong one.
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w) continue;
    if (pendingLabel && !qobject_cast<QLabel*>(w)) pendingLabel->setBuddy(w), pendingLabel = nullptr;
    if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(QLatin1Char('&')))
      pendingLabel = label;
    if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
      if (w->sizeHint().width() > w->width() && !qobject_cast<QPushButton*>(w))
        w->resize(w->sizeHint().width(), w->height());
  }
  if (auto* label = qobject_cast<QLabel*>(Item(1080))) label->setBuddy(Item(1023));
  // Being checkable makes the lock button toggle on a click, and Click() then treats it like a
  // check box.
  qobject_cast<QPushButton*>(Item(1024))->setCheckable(true);
  for (int id : kHiddenInTemplate)
    if (QWidget* w = Item(id)) w->hide();
  // The template's own pictures: the exposure slider's ends and the screen
  // image's portrait and landscape pages.
  constexpr struct {
    int controlId, bitmapId;
  } kPictures[] = {{1107, 260}, {1106, 261}, {1195, 279}, {1196, 281}};
  for (const auto& picture : kPictures) SetStaticBitmap(this, picture.controlId, picture.bitmapId);
  const DialogUnits u = Units(this);
  setMinimumSize(int(180 * u.x), int(266 * u.y));
}

void CPageMain::Connect() {
  // The activated signal comes from a choice by the user, not from setCurrentIndex. Code can
  // therefore set a position without running the handler, and has to call the handler itself when
  // its effect is wanted.
  auto combo = [this](int id, void (CPageMain::*handler)()) {
    connect(Combo(id), QOverload<int>::of(&QComboBox::activated), this, [this, handler] { (this->*handler)(); });
  };
  combo(1003, &CPageMain::OnModeChange);
  combo(1012, &CPageMain::OnResolutionChange);
  combo(1151, &CPageMain::OnPaperSizeChange);
  combo(1170, &CPageMain::OnScanRangeChange);
  combo(1162, &CPageMain::OnRotationChange);
  combo(1191, &CPageMain::OnFilmChange);
  combo(1164, &CPageMain::OnTwoSidedChange);
  combo(1152, &CPageMain::OnFeederChange);
  combo(1020, &CPageMain::OnUnitsChange);
  // The clicked signal behaves the same way: SetCheck changes a button without running its
  // handler, so OnInitDialog follows it with a direct call.
  auto click = [this](int id, void (CPageMain::*handler)()) {
    connect(qobject_cast<QAbstractButton*>(Item(id)), &QAbstractButton::clicked, this,
            [this, handler] { (this->*handler)(); });
  };
  click(1198, &CPageMain::OnToneAuto);
  click(1182, &CPageMain::OnDetails);
  click(4041, &CPageMain::OnRestoreDefaults);
  click(4040, &CPageMain::ShowCropAreaDialog);
  click(1160, &CPageMain::OnPagesToScan);
  click(1159, &CPageMain::OnAllPages);
  click(1168, &CPageMain::OnAdjustOrientation);
  click(1158, &CPageMain::OnOrientationButton);
  click(1156, &CPageMain::OnFeeder);
  click(1155, &CPageMain::OnTwoSided);
  click(1153, &CPageMain::OnMirror);
  click(1154, &CPageMain::OnInvert);
  click(1192, &CPageMain::OnPortrait);
  click(1193, &CPageMain::OnLandscape);
  click(1024, &CPageMain::OnLock);
  // The Preview box's click only reads its state.
  connect(qobject_cast<QAbstractButton*>(Item(1169)), &QAbstractButton::clicked, this, [] {});
  auto edit = [this](int id, void (CPageMain::*handler)()) {
    connect(static_cast<CStepEdit*>(Item(id)), &CStepEdit::killFocus, this,
            [this, handler] { (this->*handler)(); });
  };
  edit(1157, &CPageMain::ApplyPages);
  edit(1026, &CPageMain::OnWidthKillFocus);
  edit(1030, &CPageMain::OnHeightKillFocus);
  edit(1028, &CPageMain::OnStartXKillFocus);
  edit(1032, &CPageMain::OnStartYKillFocus);
  auto* slider = static_cast<QSlider*>(Item(1023));
  connect(slider, &QSlider::actionTriggered, this, [this](int) {
    // The action's new position is applied right after this signal.
    QMetaObject::invokeMethod(this, [this] { OnSlider(); }, Qt::QueuedConnection);
  });
  connect(slider, &QSlider::sliderMoved, this, [this](int) { OnSlider(); });
  auto* spin = static_cast<CUpDown*>(Item(1161));
  // The old number is read before OnPagesDelta runs, so the text written at the end depends only
  // on it, the step and the range. With a range of 0 to 100, a step up from 100 gives 101 and is
  // set back to 100. Text that is not a number counts as 0.
  auto step = [this, spin](int delta) {
    if (!spin->isEnabled()) return;
    const int old = ItemText(1157).toInt();
    OnPagesDelta(delta);
    int pos = old + delta;
    if (pos < spin->lower) pos = spin->lower;
    if (pos > spin->upper) pos = spin->upper;
    SetItemText(1157, QString::number(pos));
  };
  connect(spin->up_, &QPushButton::clicked, this, [step] { step(1); });
  connect(spin->down_, &QPushButton::clicked, this, [step] { step(-1); });
  // The resolution list's kill focus sets the pair again.
  Combo(1012)->installEventFilter(this);
}

QWidget* CPageMain::Item(int controlId) const {
  auto it = items_.find(controlId);
  return it == items_.end() ? nullptr : it->second;
}

QCheckBox* CPageMain::CheckBox(int controlId) const { return qobject_cast<QCheckBox*>(Item(controlId)); }

bool CPageMain::IsChecked(int controlId) const {
  auto* b = qobject_cast<QAbstractButton*>(Item(controlId));
  return b && b->isChecked();
}

void CPageMain::SetCheck(int controlId, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Item(controlId))) b->setChecked(checked);
}

void CPageMain::EnableControl(int controlId, bool enabled) {
  if (QWidget* w = Item(controlId)) w->setEnabled(enabled);
}

bool CPageMain::IsEnabledItem(int controlId) const {
  QWidget* w = Item(controlId);
  return w && w->isEnabled();
}

// Asks whether the control itself was hidden, not whether it is on the screen, so the answer is
// right even before the page is first shown.
bool CPageMain::IsShownItem(int controlId) const {
  QWidget* w = Item(controlId);
  return w && !w->isHidden();
}

QString CPageMain::ItemText(int controlId) const {
  QWidget* w = Item(controlId);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

// Combo boxes are not written here although ItemText reads them; for those and for unknown ids the
// call does nothing.
void CPageMain::SetItemText(int controlId, const QString& text) {
  QWidget* w = Item(controlId);
  if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
}

QComboBox* CPageMain::Combo(int controlId) const { return qobject_cast<QComboBox*>(Item(controlId)); }

int CPageMain::ComboPosition(int controlId) const {
  QComboBox* c = Combo(controlId);
  return c ? c->currentIndex() : -1;
}

// Since setCurrentIndex does not emit activated, the signal is sent by hand. The handler runs even
// when the position was already selected.
void CPageMain::ChooseComboPosition(int controlId, int position) {
  QComboBox* c = Combo(controlId);
  if (!c) return;
  c->setCurrentIndex(position);
  emit c->activated(position);
}

// Imitates a user's click: a check box or checkable button toggles, a radio is switched on, and a
// plain button only reports. The state changes before the signal, so the handler reads the new
// one. A disabled control is not refused.
void CPageMain::Click(int controlId) {
  auto* b = qobject_cast<QAbstractButton*>(Item(controlId));
  if (!b) return;
  if (b->isCheckable() && !qobject_cast<QRadioButton*>(b))
    b->setChecked(!b->isChecked());
  else if (qobject_cast<QRadioButton*>(b))
    b->setChecked(true);
  emit b->clicked(b->isChecked());
}

// --- initialisation --------------------------------------------------------

int CPageMain::OnInitDialog() {
  // Stays true through the whole fill, including the handlers called directly below, and is
  // cleared just before the return.
  inInit_ = true;
  caption_ = QString::fromLatin1(UiString(IsFirstModel() ? 61277 : 61276));
  setWindowTitle(caption_);
  if (g_previewWnd) g_previewWnd->SetRulerUnits(0);
  g_pageInitialised = 0;
  for (int id : {1030, 1026, 1028, 1032}) {
    auto* e = static_cast<CNumEdit*>(Item(id));
    // CNumEdit refuses the decimal separator unless this is set. The four fields hold the area's
    // width, height and start position, which may be fractions in the chosen unit.
    e->m_bAllowDecimal = 1;
    e->setMaxLength(7);
    e->setEnabled(false);
  }
  registryPath = std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\" + "Lumivue QF" + "\\";
  SetItemText(1157, QString::number(long(Option("NoOfPages", 1))));
  FillModeList();
  FillResolutionList();
  OnLock();
  QComboBox* units = Combo(1020);
  units->clear();
  // The position in this list is what the "Units" option stores and what the cropping-area dialog
  // receives as m_unit, so a different order would change the meaning of stored settings.
  for (int id : {1106, 1112, 1108}) units->addItem(QString::fromLatin1(UiString(id)));
  InitRotation();
  InitTwoSided();
  InitScanRange();
  InitFeeder();
  for (int id : {1154, 1153, 1159, 1160, 1168, 1155, 1156, 1026, 1030, 1028, 1032, 1020, 1169, 1024,
                 1148, 1150, 1166, 1167, 1175, 1164, 1176, 1152, 1165})
    if (QWidget* w = Item(id)) w->hide();
  UpdateDeviceFrameSize();
  if (g_previewWnd) g_previewWnd->PlaceRulers();
  // The frame takes its size from the dispatch object's area, so UpdateDeviceFrameSize has to come
  // first. SaveFrameRect then copies the same size as the limit.
  frameWidth = Dispatch().areaWidthExact;
  frameHeight = Dispatch().areaHeightExact;
  const int unit = int(Option("Units", unsigned(DefaultUnits())));
  units->setCurrentIndex(unit);
  UpdateAreaFields(3);
  SaveFrameRect();
  LoadBitmaps();
  FillPaperCombo();
  OnUnitsChange();
  ApplyPages();
  // The value 4 selects the radio for a given number of pages; any other value selects All Pages.
  if (ReadSet(IOP_CAP_PAGESMODE) == 4) {
    SetCheck(1160, true);
    OnPagesToScan();
  } else {
    SetCheck(1159, true);
    OnAllPages();
  }
  FillPaperCombo();
  ReadSet(IOP_CAP_PAPERINDEX);
  const uint32_t autoOrient = ReadSet(IOP_CAP_AUTOORIENTATION);
  SetCheck(1168, autoOrient != 0);
  if (IsChecked(1156)) {
    EnableControl(1168, true);
    OnAdjustOrientation();
    // Set after OnAdjustOrientation so that this state is the final one: the button is usable only
    // with the feeder checked and automatic orientation off.
    EnableControl(1158, autoOrient == 0);
  } else {
    EnableControl(1168, false);
  }
  for (int id : kRequestedTips) AddToolTipRequests(Item(id));
  for (int id : kFixedTips)
    if (QWidget* w = Item(id)) w->setToolTip(QString::fromLatin1(UiString(id)));
  PlaceLockButton(Item(1024), 0, 0, 0);
  Combo(1162)->setCurrentIndex(Combo(1162)->currentIndex());
  OnRotationChange();
  g_pageInitialised = 1;
  const unsigned long toneAuto = Option("ToneAuto", 1);
  SetCheck(1198, toneAuto != 0);
  Set(IOP_CAP_AUTOTONE, uint32_t(toneAuto));
  OnToneAuto();
  OnStartXKillFocus();
  OnStartYKillFocus();
  if (cropDlg_) cropDlg_->m_unit = units->currentIndex();
  FillFilmList();
  InitScreenImage();
  // Each source overrides the one before: the preset 3, the device's default, then the user's
  // option. With a device default of 5 and no stored option, 5 is set and also written as the
  // option, so it is found there next time. The exposure value below goes through the same steps
  // with a preset of 9.
  uint32_t sharpness = 3;
  Default(IOP_CAP_SHARPNESS, &sharpness);
  sharpness = uint32_t(Option("Sharpness", sharpness));
  Set(IOP_CAP_SHARPNESS, sharpness);
  WriteOption("Sharpness", sharpness);
  uint32_t ae = 9;
  Default(IOP_CAP_AUTOEXPOSURE, &ae);
  ae = uint32_t(Option("AEadjustment", ae));
  Set(IOP_CAP_AUTOEXPOSURE, ae);
  WriteOption("AEadjustment", ae);
  inInit_ = false;
  return 1;
}

int CPageMain::OnSetActive() { return 1; }

// Returns 0 to keep the sheet on this page and 1 to let it go. A focused edit field is checked by
// emitting killFocus directly, so its handler has finished before messagePending is tested. The
// resolution list's inner field has the combo as its parent and takes the other branch, where
// moving the focus triggers its check.
int CPageMain::OnKillActive() {
  focusBeforeKill_ = QApplication::focusWidget();
  // Any field being edited checks its value now.
  QWidget* focus = focusBeforeKill_;
  auto* edit = qobject_cast<CStepEdit*>(focus);
  if (edit && edit->parentWidget() == this) {
    emit edit->killFocus();
    // The focus move must not check the field a second time.
    const bool blocked = edit->blockSignals(true);
    Combo(1003)->setFocus();
    edit->blockSignals(blocked);
  } else {
    Combo(1003)->setFocus();
  }
  // A handler that rejected its value has called PostAreaMessage. The flag is cleared so that the
  // next attempt starts fresh, and the focus is not restored here because the deferred message
  // sets it.
  if (messagePending) {
    messagePending = 0;
    return 0;
  }
  if (focusBeforeKill_) focusBeforeKill_->setFocus();
  return 1;
}

int CPageMain::PreTranslateMessage(MSG* msg) {
  if (!msg) return 0;
  // Bit 29 of lParam is set while Alt is held, so only Alt combinations are examined. A return of
  // 1 swallows the key, and 0 lets it go on to the mnemonics.
  if (msg->lParam & (1 << 29)) {
    const int key = std::toupper(int(msg->wParam & 0xFF));
    auto eat = [] {
      MessageBeep(0);
      return 1;
    };
    // These letters include mnemonics of controls that are switched off: H belongs to the
    // threshold label and E to the pages label. The beep replaces a jump to a disabled control.
    if (!IsEnabledItem(1023) && (key == 'B' || key == 'H')) return eat();
    if (!IsEnabledItem(1161) && key == 'E') return eat();
    // This key is not swallowed: the focus moves to the Auto box and normal mnemonic handling
    // still follows.
    if (key == 'T') Item(1198)->setFocus();
    if (IsFirstModel() && (key == 'O' || key == 'L')) return eat();
  }
  return 0;
}

void CPageMain::PostAreaMessage(int stringId, const char* text, int controlId) {
  // A string id other than 0 wins over text. The text is copied because the queued call runs after
  // this function has returned, when the caller's buffer may be gone.
  const std::string message = stringId ? UiString(stringId) : (text ? text : "");
  QMetaObject::invokeMethod(
      this, [this, message, controlId] { ShowDeferredMessage(message, controlId); },
      Qt::QueuedConnection);
  // Set at once, not when the box appears, because OnKillActive tests it before control returns to
  // the event loop.
  messagePending = 1;
  if (g_mainFrame) g_mainFrame->SetBusy(1);
}

void CPageMain::ShowDeferredMessage(const std::string& text, int controlId) {
  MessageBoxA(nullptr, text.c_str(), "", MB_OK | MB_ICONEXCLAMATION);
  // The focus is set after the modal box has closed, as closing it can move the focus. An id
  // without a control leaves the focus alone.
  if (QWidget* w = Item(controlId)) w->setFocus();
  if (g_mainFrame) g_mainFrame->SetBusy(0);
}

void CPageMain::LoadBitmaps() { SetButtonBitmap(this, 1024, lockFlag ? 136 : 135); }

std::string CPageMain::ShowScsiId() {
  Iop_Manager* m = Manager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  if (!device) return {};
  int answer = 0;
  device->DeviceControl(103, nullptr, 0, &answer, 4);
  char text[32];
  std::snprintf(text, sizeof(text), "SCSI ID=%d", answer);
  return text;
}

// Returns the text and changes no control. Mode value 1 has a fixed string whatever the
// resolution. For other modes, unequal resolutions replace the mode name: 400 and 200 give a text
// starting with "400x200".
std::string CPageMain::UpdateModeText() {
  QComboBox* mode = Combo(1003);
  if (mode->currentIndex() >= 0 && mode->currentData().toUInt() == 1) return UiString(61253);
  std::string text = mode->currentText().toStdString();
  if (xResolution != yResolution) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%dx%d %s", xResolution, yResolution, UiString(4021));
    text = buffer;
  }
  return text;
}

bool CPageMain::eventFilter(QObject* watched, QEvent* e) {
  // The event is only observed and still passed on, so the combo does its own focus handling
  // afterwards.
  if (watched == Item(1012) && e->type() == QEvent::FocusOut) OnResolutionKillFocus();
  return QWidget::eventFilter(watched, e);
}

bool CPageMain::event(QEvent* e) {
  // Qt sends ShortcutOverride before it looks for a matching mnemonic, and accepting it turns the
  // key into an ordinary KeyPress. Both have to be caught, or a swallowed Alt+letter would still
  // get through. Qt's codes for A to Z equal the character codes, so they fit wParam unchanged.
  if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->modifiers() & Qt::AltModifier) && k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z) {
      MSG msg{};
      msg.message = 0x0106;  // WM_SYSCHAR
      msg.wParam = WPARAM(k->key());
      msg.lParam = LPARAM(1) << 29;
      if (PreTranslateMessage(&msg)) {
        e->accept();
        return true;
      }
    }
  }
  return QWidget::event(e);
}

void CPageMain::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // Runs on every paint of the page, so it should stay cheap, and a repaint requested from there
  // would keep the painting going.
  OnRepaint();
}
