/*
 * Lets the user keep up to ten named paper sizes in a private profile file. Opening loads the
 * slots into a list; adding and deleting change that list and the combo box, and OK writes the
 * changed slots back, so cancelling leaves the file as it was. Sizes are held in inches, while the
 * edit fields show them in the chosen unit. A slot with an empty name is free. The field checks
 * collect error bits, and these decide whether a new entry is accepted.
 */
#include "custompaperdlg.h"

#include "decimal.h"
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mainframe.h"
#include "numedit.h"
#include "pagemain.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// A list index equals its slot number, so the list holds all ten entries, free ones included.
constexpr int kSlots = 10;
constexpr int kNameLimit = 16;
constexpr double kMinInches = 1.0;
// The limits are 215 and 297 mm in inches, about 8.46 and 11.69, because CheckSize converts to
// inches before it compares.
constexpr double kMaxWidthInches = 215.0 / 25.4;
constexpr double kMaxHeightInches = 297.0 / 25.4;

// One dialog exists at a time; its checks leave their results here.
int g_errorBits = 0;

// Slots count from 0 and sections from 1: slot 0 is Custom1, slot 9 is Custom10.
std::string Section(int slot) { return "Custom" + std::to_string(slot + 1); }

std::string Format2(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

}  // namespace

int CPaperList::Add(const CPaperEntry& entry) {
  entries_.push_back(entry);
  return GetSize() - 1;
}

// A missing section reads as an empty name with zero sizes, which is how a free slot looks.
// Clearing modified marks the entry as equal to the file, so OnOK passes over it.
int ReadPaperEntry(const std::string& path, const std::string& section, CPaperEntry* entry) {
  char buffer[256] = {};
  GetPrivateProfileStringA(section.c_str(), "PaperName", "", buffer, sizeof(buffer), path.c_str());
  entry->name = buffer;
  GetPrivateProfileStringA(section.c_str(), "PaperWidth", "0", buffer, sizeof(buffer), path.c_str());
  entry->width = ReadDecimal(buffer);
  GetPrivateProfileStringA(section.c_str(), "PaperHeight", "0", buffer, sizeof(buffer), path.c_str());
  entry->height = ReadDecimal(buffer);
  entry->modified = 0;
  return 0;
}

// A deleted entry is written with an empty name, and the next load sees a free slot. Sizes are in
// inches with two decimals: 8.268 is stored as 8.27.
int WritePaperEntry(const std::string& path, const std::string& section, const CPaperEntry& entry) {
  WritePrivateProfileStringA(section.c_str(), "PaperName", entry.name.c_str(), path.c_str());
  WritePrivateProfileStringA(section.c_str(), "PaperWidth", WriteDecimal(entry.width, 2).c_str(), path.c_str());
  WritePrivateProfileStringA(section.c_str(), "PaperHeight", WriteDecimal(entry.height, 2).c_str(), path.c_str());
  return 0;
}

CCustomPaperDlg::CCustomPaperDlg(QWidget* parent) : QDialog(parent) { currentUnit = GetDefaultUnit(); }

CCustomPaperDlg::~CCustomPaperDlg() { OnDestroy(); }

int CCustomPaperDlg::ErrorBits() { return g_errorBits; }

// Unit 1 is centimetres and unit 0 inches; language id 0, also the default passed for the option,
// selects inches.
int CCustomPaperDlg::GetDefaultUnit() {
  unsigned long langId = 0;
  ReadOption("LangID", &langId, 0, 0);
  return langId != 0 ? 1 : 0;
}

bool CCustomPaperDlg::IsValidPaperName(const std::string& name) {
  if (name.empty()) return false;
  // Checks the bytes of the UTF-8 text, so accented letters fail along with spaces and
  // punctuation: "A4b" passes, "My A4" does not.
  for (unsigned char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

std::string CCustomPaperDlg::PaperIniPath() { return CPageMain::PaperIniPath(); }

void CCustomPaperDlg::BuildControls() {
  if (built_) return;
  built_ = true;
  setWindowTitle(QStringLiteral("Customize"));
  auto* grid = new QGridLayout(this);
  nameCombo_ = WithId(new QComboBox(this), 1141);
  nameCombo_->setEditable(true);
  // Otherwise Enter in the name field would insert an item without a slot number or an entry in
  // the list.
  nameCombo_->setInsertPolicy(QComboBox::NoInsert);
  widthEdit_ = WithId(new CNumEdit(this), 1125);
  heightEdit_ = WithId(new CNumEdit(this), 1126);
  unitCombo_ = WithId(new QComboBox(this), 1128);
  const struct {
    const char* label;
    QWidget* field;
  } rows[] = {{"&Name :", nameCombo_}, {"&Width :", widthEdit_}, {"&Height :", heightEdit_}, {"&Unit :", unitCombo_}};
  int r = 0;
  for (const auto& row : rows) {
    auto* label = new QLabel(QString::fromLatin1(row.label), this);
    label->setBuddy(row.field);
    grid->addWidget(label, r, 0);
    grid->addWidget(row.field, r, 1);
    ++r;
  }
  addButton_ = WithId(new QPushButton(QStringLiteral("&Add"), this), 1138);
  deleteButton_ = WithId(new QPushButton(QStringLiteral("&Delete"), this), 1139);
  grid->addWidget(addButton_, 0, 2);
  grid->addWidget(deleteButton_, 1, 2);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  // r is 4 after the loop, so the line takes row 4 and the buttons row 5.
  grid->addWidget(line, r++, 0, 1, 3);
  okButton_ = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), 2);
  auto* help = WithId(new QPushButton(QStringLiteral("Help"), this), 57670);
  okButton_->setDefault(true);
  grid->addWidget(okButton_, r, 0);
  grid->addWidget(cancel, r, 1);
  grid->addWidget(help, r, 2);
  // Tips from the string table: the part after the line break.
  for (int id : {1125, 1126, 1128}) {
    const std::string text = PageString(id);
    const size_t cut = text.find('\n');
    if (QWidget* w = DlgItem(this, id); w && cut != std::string::npos)
      w->setToolTip(QString::fromStdString(text.substr(cut + 1)));
  }

  QObject::connect(nameCombo_, &QComboBox::activated, this, [this] { OnSelChangeName(); });
  // Unlike activated, this signal also fires when code changes the text.
  QObject::connect(nameCombo_, &QComboBox::editTextChanged, this, [this] { OnEditChangeName(); });
  QObject::connect(unitCombo_, &QComboBox::activated, this, [this] { OnSelChangeUnit(); });
  QObject::connect(widthEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusWidth(); });
  QObject::connect(heightEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusHeight(); });
  QObject::connect(addButton_, &QPushButton::clicked, this, [this] { OnAdd(); });
  QObject::connect(deleteButton_, &QPushButton::clicked, this, [this] { OnDelete(); });
  QObject::connect(okButton_, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // Help is the frame's help command.
  QObject::connect(help, &QPushButton::clicked, this, [] {
    if (g_mainFrame) g_mainFrame->OnHelpFinder();
  });
  if (QLineEdit* edit = nameCombo_->lineEdit()) {
    // editingFinished comes on Enter as well as on loss of focus.
    QObject::connect(edit, &QLineEdit::editingFinished, this, [this] { OnKillFocusName(); });
  }
}

int CCustomPaperDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

int CCustomPaperDlg::OnInitDialog() {
  BuildControls();
  nameCombo_->setEditText(QString::fromStdString(nameText));
  widthEdit_->m_bAllowDecimal = 1;
  heightEdit_->m_bAllowDecimal = 1;
  LoadPaperList();
  FillNameCombo();
  if (QLineEdit* edit = nameCombo_->lineEdit()) edit->setMaxLength(kNameLimit);
  FillUnitCombo();
  // FillNameCombo may just have enabled Add. Both buttons start disabled until OnEditChangeName
  // sees a name or a listed one is picked.
  addButton_->setEnabled(false);
  deleteButton_->setEnabled(false);
  return 1;
}

void CCustomPaperDlg::LoadPaperList() {
  const std::string path = PaperIniPath();
  // Starting from the file on each opening drops the additions and deletions of a cancelled
  // session.
  paperList.RemoveAll();
  for (int slot = 0; slot < kSlots; ++slot) {
    CPaperEntry entry;
    ReadPaperEntry(path, Section(slot), &entry);
    paperList.Add(entry);
  }
}

void CCustomPaperDlg::FillNameCombo() {
  namedCount = 0;
  nameCombo_->clear();
  for (int slot = 0; slot < paperList.GetSize(); ++slot) {
    const CPaperEntry entry = paperList.Get(slot);
    if (entry.name.empty()) continue;
    // The item carries its slot because free slots are left out: with slots 0 and 3 named, combo
    // index 1 stands for slot 3.
    nameCombo_->addItem(QString::fromStdString(entry.name), slot);
    ++namedCount;
  }
  // Qt selects the first item added to an empty combo box. Clearing that selection makes
  // OnSelChangeName see -1 and empty the size fields.
  nameCombo_->setCurrentIndex(-1);
  deleteButton_->setEnabled(false);
  OnSelChangeName();
  addButton_->setEnabled(namedCount <= 9);
  // There is nothing to save yet; OnAdd and OnDelete enable OK.
  okButton_->setEnabled(false);
}

void CCustomPaperDlg::FillUnitCombo() {
  unitCombo_->clear();
  // The order fixes the unit numbers used in the calculations: 0 inches, 1 centimetres, 2 pixels.
  for (int id : {1106, 1112, 1108}) unitCombo_->addItem(QString::fromLatin1(PageString(id)));
  unitCombo_->setCurrentIndex(currentUnit);
}

uint32_t CCustomPaperDlg::Resolution(bool isWidth) {
  return CapGetU32(isWidth ? IOP_ICAP_XRESOLUTION : IOP_ICAP_YRESOLUTION);
}

// Converts a field to inches and sets or clears its error bit. The value is stored even when out
// of range, so callers must go by the bit. As a width, 21 cm gives 8.27 inches and passes, while
// 22 cm gives 8.66 and fails.
void CCustomPaperDlg::CheckSize(bool isWidth) {
  CNumEdit* edit = isWidth ? widthEdit_ : heightEdit_;
  const int bit = isWidth ? kWidthError : kHeightError;
  g_errorBits &= ~bit;
  // At most six characters count: 123.456 is read as 123.45.
  const std::string text = edit->text().left(6).toStdString();
  double value = ReadDecimal(text);
  switch (unitCombo_->currentIndex()) {
    case 1:
      value /= 2.54;
      break;
    case 2: {
      const uint32_t dpi = Resolution(isWidth);
      // 2400 pixels at 300 dpi are 8 inches. A resolution of 0 avoids the division and gives 0,
      // which falls below the minimum and is refused.
      value = dpi ? value / dpi : 0;
      break;
    }
    default:
      break;
  }
  const double limit = isWidth ? kMaxWidthInches : kMaxHeightInches;
  if (value < kMinInches || value > limit) g_errorBits |= bit;
  (isWidth ? width : height) = value;
}

void CCustomPaperDlg::OnKillFocusWidth() { CheckSize(true); }
void CCustomPaperDlg::OnKillFocusHeight() { CheckSize(false); }

void CCustomPaperDlg::OnKillFocusName() {
  nameText = nameCombo_->currentText().left(kNameLimit).toStdString();
  // The bit is cleared first so that an earlier bad name does not count against a corrected one.
  g_errorBits &= ~kNameError;
  if (!IsValidPaperName(nameText)) g_errorBits |= kNameError;
}

void CCustomPaperDlg::OnEditChangeName() {
  const bool named = !nameCombo_->currentText().isEmpty();
  // Tests for emptiness alone; characters and duplicates are checked when Add is pressed.
  addButton_->setEnabled(named && namedCount < kSlots);
  deleteButton_->setEnabled(named);
}

void CCustomPaperDlg::OnSelChangeName() {
  const int index = nameCombo_->currentIndex();
  const int slot = index >= 0 ? nameCombo_->itemData(index).toInt() : -1;
  // No selection arrives here as -1. The fields are emptied, and the error bits go with the values
  // they referred to.
  if (slot < 0 || slot >= kSlots) {
    deleteButton_->setEnabled(false);
    widthEdit_->clear();
    heightEdit_->clear();
    g_errorBits = 0;
    return;
  }
  const CPaperEntry entry = paperList.Get(slot);
  deleteButton_->setEnabled(true);
  widthEdit_->setText(QString::fromStdString(Format2(entry.width)));
  heightEdit_->setText(QString::fromStdString(Format2(entry.height)));
  // The inches must be in the members before the unit changes, because OnSelChangeUnit calculates
  // from them and not from the fields.
  width = entry.width;
  height = entry.height;
  unitCombo_->setCurrentIndex(GetDefaultUnit());
  // The fields hold inches at this point, so the current unit is set to 0 to make OnSelChangeUnit
  // convert if needed. With default unit 1, 8.27 becomes 21.01; with default unit 0 it returns at
  // once and the text stands.
  currentUnit = 0;
  OnSelChangeUnit();
  g_errorBits = 0;
}

void CCustomPaperDlg::OnSelChangeUnit() {
  const int unit = unitCombo_->currentIndex();
  // activated also fires when the same unit is picked again; the typed text is then left alone.
  if (unit == currentUnit) return;
  uint32_t xDpi = 0, yDpi = 0;
  if (unit == 2) {
    xDpi = Resolution(true);
    yDpi = Resolution(false);
  }
  // Starting from the stored inches keeps repeated switching from piling up rounding errors.
  // Pixels are cut to whole numbers: 11.69 inches at 150 dpi is 1753.5 and shows as 1753.
  auto rewrite = [&](CNumEdit* edit, double inches, uint32_t dpi) {
    if (edit->text().isEmpty()) return;
    std::string text;
    if (unit == 1)
      text = Format2(inches * 2.54);
    else if (unit == 2)
      text = std::to_string(static_cast<int>(dpi * inches));
    else
      text = Format2(inches);
    edit->setText(QString::fromStdString(text));
  };
  rewrite(widthEdit_, width, xDpi);
  rewrite(heightEdit_, height, yDpi);
  currentUnit = unit;
}

// Common exit for the failed checks of OnAdd. OK becomes the default button again if there are
// changes to save. The name combo box is no QLineEdit, so selecting the text applies to the size
// fields.
void CCustomPaperDlg::Refuse(QWidget* focus, bool selectAll) {
  if (okButton_->isEnabled()) {
    okButton_->setDefault(true);
    addButton_->setDefault(false);
  }
  focus->setFocus();
  if (selectAll)
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) edit->selectAll();
}

void CCustomPaperDlg::OnAdd() {
  if (namedCount >= kSlots) return;
  // Comes first because it sets the name bit afresh; the name checks below can add the bit but do
  // not clear it.
  OnKillFocusName();
  if (Iop_Manager* m = Dispatch().GetIopManager()) {
    uint32_t values[50] = {};
    int32_t count = 50;
    if (m->GetFinalCapabilityRange(IOP_CAP_PAPERINDEX, values, &count) == 0) {
      // The custom paper id comes last and is no name of its own.
      for (int32_t i = 0; i + 1 < count && i < 50; ++i) {
        const char* text = PaperText(values[i]);
        if (!text || std::strcmp(text, PageString(61227)) == 0) continue;
        if (nameText == text) g_errorBits |= kNameError;
      }
    }
  }
  const std::string path = PaperIniPath();
  // Compares with the file and not the list, so a name deleted in this session stays taken until
  // OK has written the change.
  for (int slot = 0; slot < kSlots; ++slot) {
    char buffer[256] = {};
    GetPrivateProfileStringA(Section(slot).c_str(), "PaperName", "", buffer, sizeof(buffer), path.c_str());
    if (buffer[0] && nameText == buffer) g_errorBits |= kNameError;
  }
  if (g_errorBits & kNameError) {
    Refuse(nameCombo_, false);
    return;
  }
  // Finds names added since opening, which the file does not have yet. MatchFixedString ignores
  // case, so "a4x" is refused beside "A4X", while the comparisons above are exact.
  if (nameCombo_->findText(QString::fromStdString(nameText), Qt::MatchFixedString) >= 0) {
    Refuse(nameCombo_, false);
    return;
  }
  // OnSelChangeName clears the error bits, so both fields are checked again here. This also brings
  // width and height up to date for the new entry.
  CheckSize(true);
  CheckSize(false);
  if (g_errorBits & kWidthError) {
    Refuse(widthEdit_, true);
    return;
  }
  if (g_errorBits & kHeightError) {
    Refuse(heightEdit_, true);
    return;
  }
  // Takes the first free slot; namedCount below ten means there is one.
  for (int slot = 0; slot < kSlots; ++slot) {
    CPaperEntry entry = paperList.Get(slot);
    if (!entry.name.empty()) continue;
    entry.name = nameText;
    entry.width = width;
    entry.height = height;
    entry.modified = 1;
    // entry is a local copy, so the change has to be put back into the list.
    paperList.Set(slot, entry);
    ++namedCount;
    nameCombo_->addItem(QString::fromStdString(nameText), slot);
    // This does not raise activated, so the size fields keep what was typed.
    nameCombo_->setCurrentIndex(nameCombo_->count() - 1);
    break;
  }
  if (namedCount >= kSlots) addButton_->setEnabled(false);
  if (namedCount == 1) deleteButton_->setEnabled(true);
  okButton_->setEnabled(true);
  okButton_->setFocus();
  okButton_->setDefault(true);
  addButton_->setDefault(false);
}

void CCustomPaperDlg::OnDelete() {
  const int index = nameCombo_->currentIndex();
  const int slot = index >= 0 ? nameCombo_->itemData(index).toInt() : -1;
  if (slot < 0 || slot >= kSlots) return;
  CPaperEntry entry = paperList.Get(slot);
  // The emptied entry stays in the list, which keeps the other slot numbers valid, and modified
  // makes OnOK write the empty name.
  entry.name.clear();
  entry.modified = 1;
  paperList.Set(slot, entry);
  nameCombo_->removeItem(index);
  --namedCount;
  if (namedCount > 0) {
    nameCombo_->setCurrentIndex(0);
    // Called directly because setCurrentIndex does not raise activated.
    OnSelChangeName();
    deleteButton_->setEnabled(true);
  } else {
    deleteButton_->setEnabled(false);
    okButton_->setFocus();
    okButton_->setDefault(true);
    deleteButton_->setDefault(false);
    nameCombo_->setEditText(QString());
    nameCombo_->setCurrentIndex(-1);
    OnSelChangeName();
  }
  addButton_->setEnabled(namedCount < kSlots);
  // Enabled even when no name is left, so that the deletion itself can be saved.
  okButton_->setEnabled(true);
  nameText = nameCombo_->currentText().left(kNameLimit).toStdString();
}

void CCustomPaperDlg::OnOK() {
  const std::string path = PaperIniPath();
  for (int slot = 0; slot < paperList.GetSize() && slot < kSlots; ++slot) {
    const CPaperEntry entry = paperList.Get(slot);
    if (entry.modified) WritePaperEntry(path, Section(slot), entry);
  }
  // The shown name stays in nameText after the dialog closes.
  if (nameCombo_) nameText = nameCombo_->currentText().left(kNameLimit).toStdString();
  QDialog::accept();
}

void CCustomPaperDlg::OnDestroy() {}
