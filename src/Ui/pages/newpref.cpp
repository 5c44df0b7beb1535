/*
 * Runs the Preferences page and keeps it in step with the Main page, the device and the registry.
 * The warning and invert choices are DWORDs under a per-user key, while the unit is read as a
 * stored option and changed through the Main page. Inverting and mirroring are toggles: each
 * command flips what the device holds instead of setting a given state. The page's handlers hang
 * on signals that only user actions send, so code that changes a control must call the handler
 * itself when it wants the effect.
 */
#include "newpref.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cstring>

#include "dsuiview.h"
#include "mainframe.h"
#include "pagemain.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "settings/settings.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// The order fixes the combo positions 0 to 2, which the stored "Units" option and the Main page
// also use, so reordering would change the meaning of saved values.
constexpr int kUnitStrings[] = {1106, 1112, 1108};

// The form view's invert command; without a frame the same toggle runs here.
void RunInvertCommand() {
  if (g_mainFrame && g_mainFrame->View()) {
    g_mainFrame->View()->OnInvert();
    return;
  }
  // Reads the present state and sends the opposite, so two calls in a row cancel out.
  const uint32_t value = CapGetU32(IOP_CAP_INVERT, false) ? 0 : 1;
  CapSetU32(IOP_CAP_INVERT, value);
  if (CPageMain* page = MainPage()) page->SetCheck(1154, value != 0);
}

void RunMirrorCommand() {
  if (g_mainFrame && g_mainFrame->View()) {
    g_mainFrame->View()->OnMirror();
    return;
  }
  const uint32_t value = CapGetU32(IOP_CAP_MIRROR, false) ? 0 : 1;
  CapSetU32(IOP_CAP_MIRROR, value);
}

}  // namespace

CNewPref::CNewPref(QWidget* parent) : CUiPropertyPage(QStringLiteral("Preferences"), parent) {}

std::string CNewPref::PreferenceKeyPath() {
  return std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\" + "Lumivue QF" + "\\" + "preference";
}

// The default is stored before anything can fail, so each way out leaves a usable value in output.
void CNewPref::LoadPreference(const char* name, int* output, int defaultValue) {
  *output = defaultValue;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, PreferenceKeyPath().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  // A value whose size is not that of a DWORD is ignored and the default stays.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
      size == sizeof(value))
    *output = static_cast<int>(value);
  RegCloseKey(key);
}

void CNewPref::SavePreference(const char* name, int value) {
  const std::string path = PreferenceKeyPath();
  HKEY key = nullptr;
  // The key is opened first and created only if that fails. The handle from the creation is closed
  // at once and the key opened again, so one handle is left to close at the end.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    char keyClass[] = "option";
    DWORD disposition = 0;
    HKEY created = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &created, &disposition) == ERROR_SUCCESS)
      RegCloseKey(created);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) key = nullptr;
  }
  const DWORD data = static_cast<DWORD>(value);
  // A key that could be neither opened nor created is reported through the same message box as a
  // failed write.
  const LONG result =
      key ? RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data))
          : ERROR_FILE_NOT_FOUND;
  if (result != ERROR_SUCCESS) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(result), 0, text, sizeof(text),
                   nullptr);
    MessageBoxA(qfui::Hwnd(this), text, "", MB_OK);
  }
  if (key) RegCloseKey(key);
}

// Looks up the registry values filed under the driver's name and searches the product id there. A
// missing manager, device, driver name or list gives 0, so the page then behaves as for the other
// models.
int CNewPref::IsFirstModel() {
  Iop_Manager* manager = Dispatch().GetIopManager();
  ScannerInterface* device = manager ? manager->GetDeviceObject() : nullptr;
  const char* driver = device ? device->GetDriverName() : nullptr;
  if (!driver) return 0;
  CRegValueList list;
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF Devices", driver, HKEY_LOCAL_MACHINE) < 0) return 0;
  char buffer[1024] = {};
  // Copying one byte less than the size of the zeroed buffer keeps the text terminated, however
  // long it is.
  if (const char* text = static_cast<const char*>(list.GetData("ProductId")))
    std::strncpy(buffer, text, sizeof(buffer) - 1);
  // This is a substring test, so text before or after the model name doesn't prevent a match.
  return std::strstr(buffer, "QF70") ? 1 : 0;
}

int CNewPref::OnInitDialog() {
  auto* grid = new QGridLayout(this);
  auto* unitLabel = new QLabel(QStringLiteral("&Unit :"), this);
  auto* unit = WithId(new QComboBox(this), 1181);
  unitLabel->setBuddy(unit);
  grid->addWidget(unitLabel, 0, 0);
  grid->addWidget(unit, 0, 1);
  auto* reverse = WithId(new QCheckBox(QStringLiteral("&Reverse Images"), this), 1133);
  grid->addWidget(reverse, 1, 0, 1, 2);
  auto* note = new QLabel(
      QStringLiteral("Select this check box if your application program accepts reversed images."), this);
  note->setWordWrap(true);
  grid->addWidget(note, 2, 0, 1, 2);
  auto* warningBox =
      WithId(new QCheckBox(QStringLiteral("Dis&play the warning every scanning session"), this), 1177);
  grid->addWidget(warningBox, 3, 0, 1, 2);
  auto* mirror = WithId(new QCheckBox(QStringLiteral("Mirror Image"), this), 1134);
  grid->addWidget(mirror, 4, 0, 1, 2);
  auto* defaults = WithId(new QPushButton(QStringLiteral("Restore &Defaults"), this), 1178);
  grid->addWidget(defaults, 5, 1);
  grid->setRowStretch(6, 1);

  reverse->setToolTip(QString::fromLatin1(PageString(61258)));
  mirror->setToolTip(QString::fromLatin1(PageString(61259)));
  unit->setToolTip(QString::fromLatin1(PageString(1181)));
  defaults->setToolTip(QString::fromLatin1(PageString(1178)));

  mirror->hide();

  for (int id : kUnitStrings) unit->addItem(QString::fromLatin1(PageString(id)));
  CPageMain* page = MainPage();
  const int mainPosition = page ? page->Unit() : 0;
  unit->setCurrentIndex(mainPosition);
  unsigned long stored = 0;
  // The Main page's position is the default for the stored option, so the two pages agree when
  // nothing has been saved.
  ReadOption("Units", &stored, static_cast<unsigned long>(mainPosition), 1);
  // A stored value above 2 has no entry in the list and leaves the combo without a selection.
  unit->setCurrentIndex(stored <= 2 ? static_cast<int>(stored) : -1);

  if (IsFirstModel()) {
    LoadPreference("Warning", &warning, 0);
    warningBox->setChecked(warning != 0);
  } else {
    warningBox->hide();
    // With the box hidden the user couldn't turn the warning off, so 0 is stored, and
    // RunScanWarning then lets scans go on unasked.
    SavePreference("Warning", 0);
  }

  int invert = 0;
  LoadPreference("Invert", &invert, 0);
  reverse->setChecked(invert != 0);
  SavePreference("Invert", invert);
  // The check box has to be set before this call, because OnReverseImages takes the state from it.
  // The call also flips the device's invert setting.
  if (invert == 1) OnReverseImages();

  QObject::connect(reverse, &QCheckBox::clicked, this, [this] { OnReverseImages(); });
  QObject::connect(mirror, &QCheckBox::clicked, this, [this] { OnMirrorImage(); });
  QObject::connect(warningBox, &QCheckBox::clicked, this, [this] { OnDisplayWarning(); });
  QObject::connect(defaults, &QPushButton::clicked, this, [this] { OnRestoreDefaults(); });
  QObject::connect(unit, &QComboBox::activated, this, [this] { OnSelChangeUnit(); });
  return 1;
}

// The box supplies the state to save and to show on the Main page, while the command that follows
// takes no state and just toggles the device.
void CNewPref::OnReverseImages() {
  const bool state = IsDlgButtonChecked(this, 1133);
  SavePreference("Invert", state ? 1 : 0);
  if (CPageMain* page = MainPage()) page->SetCheck(1154, state);
  RunInvertCommand();
}

void CNewPref::OnMirrorImage() {
  if (CPageMain* page = MainPage()) page->SetCheck(1153, IsDlgButtonChecked(this, 1134));
  RunMirrorCommand();
}

void CNewPref::OnDisplayWarning() {
  warning = IsDlgButtonChecked(this, 1177) ? 1 : 0;
  SavePreference("Warning", warning);
}

void CNewPref::OnSelChangeUnit() {
  QComboBox* unit = DlgCombo(this, 1181);
  if (!unit) return;
  int position = unit->currentIndex();
  // The Main page may answer with another position than the one asked for, so its answer is put
  // back into the combo.
  if (CPageMain* page = MainPage()) position = page->SelectUnit(position);
  unit->setCurrentIndex(position);
}

void CNewPref::OnRestoreDefaults() {
  CheckDlgButton(this, 1133, false);
  if (IsFirstModel()) {
    warning = 1;
    CheckDlgButton(this, 1177, true);
    SavePreference("Warning", 1);
  } else {
    ShowDlgItem(this, 1177, false);
    warning = 0;
    SavePreference("Warning", 0);
  }
  SavePreference("Invert", 0);
  if (QComboBox* unit = DlgCombo(this, 1181)) {
    unsigned long langId = 0;
    ReadOption("LangID", &langId, 0, 0);
    // Any language id other than 0 selects position 1; an id of 0, which is also the default when
    // none is stored, selects position 0.
    unit->setCurrentIndex(langId != 0 ? 1 : 0);
    // setCurrentIndex() doesn't send activated, so the Main page learns of the new unit only
    // through this direct call.
    OnSelChangeUnit();
  }
  if (QWidget* button = DlgItem(this, 1178)) button->setFocus();
}

// Changing the index from code doesn't send activated, so the Main page can call this without the
// change coming back to it through OnSelChangeUnit.
void CNewPref::SelectUnitPosition(int position) {
  if (QComboBox* unit = DlgCombo(this, 1181)) unit->setCurrentIndex(position);
}

// The member and the registry are written together because RunScanWarning decides by the stored
// value, not by the member.
void CNewPref::SetWarning(int value) {
  warning = value;
  SavePreference("Warning", value);
}
