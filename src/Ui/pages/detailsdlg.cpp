/*
 * Runs two small modal dialogs: a yes/no question asked before a scan, and a pair of sliders for
 * sharpness and AE adjustment. The slider values live in three places, namely the device
 * capability, the stored option and the dialog's members, and a stored option wins over what the
 * device reports. Moving a slider changes only a member; the device and the option store follow on
 * OK. The caller has to set m_autoTone before each run, because it decides whether the AE slider
 * can be used.
 */
#include "detailsdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <cctype>

#include "mainframe.h"
#include "newpref.h"
#include "qfui/pictures.h"
#include "qfui/qfui.h"
#include "uiglobals.h"
#include "uisheet.h"

// --- warning ----------------------------------------------------------------

CWarningDlg::CWarningDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Warning"));
  auto* grid = new QGridLayout(this);
  auto* icon = WithId(new QLabel(this), 1179);
  icon->setFixedSize(32, 32);
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  auto* text = new QLabel(
      QStringLiteral("Confirm the orientation of image and cropping area on the scanner screen.\n\nAdjust the "
                     "scanner lens so that the whole image is contained in the scanning area.\n\nDo you want to "
                     "continue scanning?"),
      this);
  text->setWordWrap(true);
  grid->addWidget(text, 0, 1, 1, 2);
  box_ = WithId(new QCheckBox(QStringLiteral("&Do not display this message, again"), this), 1133);
  grid->addWidget(box_, 1, 1, 1, 2);
  auto* yes = WithId(new QPushButton(QStringLiteral("Yes"), this), 1);
  auto* no = WithId(new QPushButton(QStringLiteral("No"), this), 2);
  yes->setDefault(true);
  grid->addWidget(yes, 2, 1);
  grid->addWidget(no, 2, 2);
  SetStaticBitmap(this, 1179, 282);
  QObject::connect(yes, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(no, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// Calls QDialog::accept() by its qualified name, since the overridden accept() leads back here and
// would recurse without end. The box is read first so that the caller finds the choice in
// doNotDisplay.
void CWarningDlg::OnOK() {
  doNotDisplay = box_->isChecked() ? 1 : 0;
  QDialog::accept();
}

// Escape and the window's close button also arrive here through the overridden reject(), so a tick
// in the box counts on those paths too.
void CWarningDlg::OnCancel() {
  doNotDisplay = box_->isChecked() ? 1 : 0;
  QDialog::reject();
}

bool RunScanWarning(QWidget* parent, const std::function<int(CWarningDlg&)>& run) {
  // This page object only gives access to the preference functions when the sheet has no page of
  // its own.
  CNewPref local;
  CNewPref* pref = g_sheet && g_sheet->Preferences() ? g_sheet->Preferences() : &local;
  int warning = 0;
  // With 0 as the default, a missing key or value means that scanning goes on without a question.
  pref->LoadPreference("Warning", &warning, 0);
  if (warning == 0) return true;
  CWarningDlg dialog(parent);
  const int answer = run ? run(dialog) : dialog.exec();
  // The tick is saved whatever the answer was: No with the box ticked stops this scan and also
  // silences the question for later ones.
  if (dialog.doNotDisplay) pref->SavePreference("Warning", 0);
  if (answer == QDialog::Accepted) return true;
  // After No, the stored value is read back, as it may just have become 0, so that the member and
  // the page's check box agree with it.
  pref->LoadPreference("Warning", &pref->warning, 1);
  if (pref->HasWindow()) CheckDlgButton(pref, 1177, pref->warning != 0);
  return false;
}

// --- details ----------------------------------------------------------------

namespace {

uint32_t ReadCap(uint32_t id) {
  uint32_t value = 0;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetCurrentCapabilitySetting(id, &value);
  return value;
}

void SetCap(uint32_t id, uint32_t value) {
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->SetCurrentCapability(id, &value);
}

// The range starts as all zeros, so without a manager the callers see a minimum and maximum of 0.
IopRange FinalRange(uint32_t id) {
  IopRange range{};
  int32_t count = 1;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetFinalCapabilityRange(id, &range, &count);
  return range;
}

// The current value is handed over as the default, to be used when nothing is stored under the
// name.
int StoredOption(const char* name, int current) {
  unsigned long value = 0;
  ReadOption(name, &value, static_cast<unsigned long>(current), 1);
  return static_cast<int>(value);
}

}  // namespace

CDetailsDlg::CDetailsDlg(QWidget* parent) : QDialog(parent) {
  // The device's values are read first because they serve as the defaults for the stored options
  // below; the outcome is then sent back to the device.
  sharpness = static_cast<int>(ReadCap(IOP_CAP_SHARPNESS));
  aeAdjustment = static_cast<int>(ReadCap(IOP_CAP_AUTOEXPOSURE));
  sharpness = StoredOption("Sharpness", sharpness);
  SetCap(IOP_CAP_SHARPNESS, static_cast<uint32_t>(sharpness));
  aeAdjustment = StoredOption("AEadjustment", aeAdjustment);
  SetCap(IOP_CAP_AUTOEXPOSURE, static_cast<uint32_t>(aeAdjustment));
}

void CDetailsDlg::BuildControls() {
  // The first slider doubles as the "already built" mark, so repeated runs don't add a second set
  // of controls.
  if (sharpnessSlider_) return;
  setWindowTitle(QStringLiteral("Details"));
  qfui::DialogChrome(this);
  auto* grid = new QGridLayout(this);
  // Each slider lies between the pictures of its low and high end.
  auto row = [this, grid](int r, QWidget* label, int sliderId, QSlider** slider, int lowBitmap, int highBitmap) {
    grid->addWidget(label, r, 0);
    auto* line = new QHBoxLayout;
    auto* low = new QLabel(this);
    auto* high = new QLabel(this);
    low->setPixmap(qfui::Picture(lowBitmap, palette()));
    high->setPixmap(qfui::Picture(highBitmap, palette()));
    *slider = WithId(new QSlider(Qt::Horizontal, this), sliderId);
    (*slider)->setTickPosition(QSlider::TicksBelow);
    line->addWidget(low);
    line->addWidget(*slider);
    line->addWidget(high);
    grid->addLayout(line, r, 1, 1, 3);
  };
  auto* sharpLabel = new QLabel(QStringLiteral("&Sharpness :"), this);
  row(0, sharpLabel, 1184, &sharpnessSlider_, 283, 284);
  sharpLabel->setBuddy(sharpnessSlider_);
  auto* aeLabel = WithId(new QLabel(QStringLiteral("&AE Adjustment :"), this), 1198);
  row(1, aeLabel, 1185, &aeSlider_, 260, 261);
  aeLabel->setBuddy(aeSlider_);
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), 2);
  auto* help = WithId(new QPushButton(QStringLiteral("Help"), this), 57664);
  ok->setDefault(true);
  grid->addWidget(ok, 2, 1);
  grid->addWidget(cancel, 2, 2);
  grid->addWidget(help, 2, 3);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(help, &QPushButton::clicked, this, [] {
    if (g_mainFrame) g_mainFrame->OnHelpFinder();
  });
  // valueChanged also fires when code moves a slider, which is why OnInitDialog blocks signals
  // while it sets them up.
  for (QSlider* s : {sharpnessSlider_, aeSlider_})
    QObject::connect(s, &QSlider::valueChanged, this, [this, s] { OnHScroll(s); });
  // Key events go to the control that has the focus, so the filter is needed on each child as well
  // as the dialog. This has to come after the last control is created, or that control would be
  // missed.
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

int CDetailsDlg::exec() {
  OnInitDialog();
  // Without a parent of its own, it opens over the source's window.
  qfui::PlaceOver(this, g_mainFrame ? static_cast<QWidget*>(g_mainFrame.get()) : QApplication::activeWindow());
  return QDialog::exec();
}

int CDetailsDlg::OnInitDialog() {
  BuildControls();
  const IopRange sharpRange = FinalRange(IOP_CAP_SHARPNESS);
  {
    // Without the blocker, setRange() could push the slider's old position into the new range, and
    // OnHScroll would overwrite the member before it is used as the default below.
    QSignalBlocker block(sharpnessSlider_);
    // The lowest position is one above the reported minimum: a range of 0 to 255 gives a slider
    // from 1 to 255.
    sharpnessSlider_->setRange(static_cast<int>(sharpRange.minimum + 1), static_cast<int>(sharpRange.maximum));
    // Five steps span the range, rounded down: for 0 to 255 this is 255 / 5 = 51.
    const int step = static_cast<int>((sharpRange.maximum - sharpRange.minimum) / 5u);
    sharpnessSlider_->setTickInterval(step);
    sharpnessSlider_->setPageStep(step);
    sharpness = StoredOption("Sharpness", sharpness);
    sharpnessSlider_->setValue(sharpness);
  }
  SetCap(IOP_CAP_SHARPNESS, static_cast<uint32_t>(sharpness));

  const IopRange aeRange = FinalRange(IOP_CAP_AUTOEXPOSURE);
  QSignalBlocker block(aeSlider_);
  aeSlider_->setRange(static_cast<int>(aeRange.minimum + 1), static_cast<int>(aeRange.maximum));
  // The finer scale has seventeen steps: for 0 to 255 this is 255 / 17 = 15.
  const int step = static_cast<int>((aeRange.maximum - aeRange.minimum) / 17u);
  aeSlider_->setTickInterval(step);
  aeSlider_->setPageStep(step);
  aeAdjustment = StoredOption("AEadjustment", aeAdjustment);
  // With automatic tone off, the stored value is set aside for the middle one: for 0 to 255, (255
  // - 0 + 1) >> 1 = 128.
  if (m_autoTone == 0) aeAdjustment = static_cast<int>((aeRange.maximum - aeRange.minimum + 1u) >> 1);
  aeSlider_->setValue(aeAdjustment);
  SetCap(IOP_CAP_AUTOEXPOSURE, static_cast<uint32_t>(aeAdjustment));
  aeSlider_->setEnabled(m_autoTone != 0);
  EnableDlgItem(this, 1198, m_autoTone != 0);
  return 1;
}

// Only the member changes here, so Cancel leaves the device with the values that OnInitDialog
// sent.
void CDetailsDlg::OnHScroll(QSlider* slider) {
  if (slider == sharpnessSlider_) sharpness = slider->value();
  if (slider == aeSlider_) aeAdjustment = slider->value();
}

void CDetailsDlg::OnOK() {
  SetCap(IOP_CAP_SHARPNESS, static_cast<uint32_t>(sharpness));
  WriteOption("Sharpness", static_cast<unsigned long>(sharpness));
  SetCap(IOP_CAP_AUTOEXPOSURE, static_cast<uint32_t>(aeAdjustment));
  WriteOption("AEadjustment", static_cast<unsigned long>(aeAdjustment));
  QDialog::accept();
}

// Returns true for a key that is to be dropped. With automatic tone on, no key is held back, since
// the AE slider is then enabled.
bool CDetailsDlg::PreTranslateKey(int key, bool alt) {
  if (m_autoTone != 0 || !alt) return false;
  const char mnemonic = PageString(61278)[0];
  // Both sides are folded to upper case, so the case of the page string doesn't matter. The cast
  // keeps a negative char away from toupper(), which is undefined for it.
  return std::toupper(key) == std::toupper(static_cast<unsigned char>(mnemonic));
}

bool CDetailsDlg::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride before it tries shortcuts. Accepting it turns the key into a plain
  // KeyPress, which comes through here again and is swallowed.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Qt's special keys have codes far above 0x80; the limit keeps them out of toupper(), which
    // takes only the unsigned char range.
    if (key->key() < 0x80 && PreTranslateKey(key->key(), key->modifiers() & Qt::AltModifier)) {
      event->accept();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
