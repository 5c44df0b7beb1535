/*
 * Runs a modal dialog in which the crop rectangle is typed as four numbers in a chosen unit. The
 * dialog does no geometry itself: a field that loses focus sends its text to the Main page, and
 * the text that comes back is shown. Four strings sit between the edit fields and the page, so the
 * copying in either direction has to happen in the right order around the page calls. Edits reach
 * the page while the dialog is still open, which is why the corners and unit found on opening are
 * kept for cancelling.
 */
#include "cropareadlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <cstdio>

#include "decimal.h"
#include "mainframe.h"
#include "numedit.h"
#include "pagemain.h"
#include "qfui/qfui.h"
#include "uiglobals.h"
#include "win32/msgbox.h"

namespace {

// String ids in combo box order, so the index is the unit number. SetUnitNames and the message in
// HandToPage follow the same order and must change with it.
constexpr int kUnitStrings[] = {1106, 1112, 1108};

}  // namespace

CCropAreaDlg::CCropAreaDlg(QWidget* parent) : QDialog(parent) {}

CCropAreaDlg::~CCropAreaDlg() = default;

CPageMain* CCropAreaDlg::Page() const { return page_ ? page_ : MainPage(); }

void CCropAreaDlg::BuildControls() {
  // exec may run more than once on the same object; a second pass would create duplicate controls
  // with the same ids.
  if (built_) return;
  built_ = true;
  setWindowTitle(QStringLiteral("Cropping Area"));
  qfui::DialogChrome(this);
  auto* grid = new QGridLayout(this);
  struct Field {
    int id;
    const char* label;
    int unitId;
    CNumEdit** edit;
  };
  // The edit ids are the ones PullTexts asks the page for. The third number is the label that
  // SetUnitNames later fills with the unit's name.
  const Field fields[] = {{1028, "Start &X :", 1187, &startXEdit_},
                          {1032, "Start &Y :", 1188, &startYEdit_},
                          {1026, "&Width :", 1189, &widthEdit_},
                          {1030, "&Height :", 1190, &heightEdit_}};
  int row = 0;
  for (const Field& f : fields) {
    auto* label = new QLabel(QString::fromLatin1(f.label), this);
    *f.edit = WithId(new CNumEdit(this), f.id);
    label->setBuddy(*f.edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(*f.edit, row, 1);
    grid->addWidget(WithId(new QLabel(this), f.unitId), row, 2);
    ++row;
  }
  auto* unitLabel = new QLabel(QStringLiteral("&Unit :"), this);
  unitCombo_ = WithId(new QComboBox(this), 1020);
  unitLabel->setBuddy(unitCombo_);
  grid->addWidget(unitLabel, row, 0);
  grid->addWidget(unitCombo_, row, 1, 1, 2);
  ++row;
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), 2);
  auto* help = WithId(new QPushButton(QStringLiteral("Help"), this), 57670);
  ok->setDefault(true);
  grid->addWidget(ok, row, 0);
  grid->addWidget(cancel, row, 1);
  grid->addWidget(help, row, 2);
  for (QWidget* w : {static_cast<QWidget*>(startXEdit_), static_cast<QWidget*>(startYEdit_),
                     static_cast<QWidget*>(widthEdit_), static_cast<QWidget*>(heightEdit_),
                     static_cast<QWidget*>(unitCombo_)})
    AddToolTipRequests(w);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  QObject::connect(help, &QPushButton::clicked, this, [] {
    if (g_mainFrame) g_mainFrame->OnHelpFinder();
  });
  // activated fires for a choice by the user and not for setCurrentIndex, so SelectUnitPosition
  // can correct the combo box without coming back into OnSelChangeUnit.
  QObject::connect(unitCombo_, &QComboBox::activated, this, [this] { OnSelChangeUnit(); });
  QObject::connect(startXEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusStartX(); });
  QObject::connect(startYEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusStartY(); });
  QObject::connect(widthEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusWidth(); });
  QObject::connect(heightEdit_, &CStepEdit::killFocus, this, [this] { OnKillFocusHeight(); });
}

int CCropAreaDlg::exec() {
  OnInitDialog();
  // Without a parent of its own, it opens over the source's window.
  qfui::PlaceOver(this, g_mainFrame ? static_cast<QWidget*>(g_mainFrame.get()) : QApplication::activeWindow());
  return QDialog::exec();
}

// Gives 0 before the controls exist and -1 while nothing is selected.
int CCropAreaDlg::UnitPosition() const { return unitCombo_ ? unitCombo_->currentIndex() : 0; }

// A position outside 0 to 2, which a stored option could hold, clears the selection.
void CCropAreaDlg::SelectUnitPosition(int position) {
  if (unitCombo_) unitCombo_->setCurrentIndex(position >= 0 && position <= 2 ? position : -1);
}

int CCropAreaDlg::OnInitDialog() {
  BuildControls();
  for (CNumEdit* e : {heightEdit_, widthEdit_, startXEdit_, startYEdit_}) {
    e->m_bAllowDecimal = 1;
    e->setMaxLength(7);
  }
  CPageMain* page = Page();
  unitCombo_->clear();
  for (int id : kUnitStrings) unitCombo_->addItem(QString::fromLatin1(PageString(id)));
  SelectUnitPosition(page ? page->Unit() : m_unit);
  // Taken before the user can change anything, because OnCancel restores these values. The order
  // is top, left, right, bottom, and SetAreaDoubles gets them back in that order.
  if (page) page->GetAreaCorners(&savedTop, &savedLeft, &savedRight, &savedBottom);
  UpdateData(false);
  savedUnit = page ? page->Unit() : m_unit;
  if (page) page->UpdateCropDialogFields();
  PullTexts();
  unsigned long stored = 0;
  ReadOption("Units", &stored, static_cast<unsigned long>(UnitPosition()), 1);
  SelectUnitPosition(static_cast<int>(stored));
  SetUnitNames(UnitPosition());
  UpdateData(false);
  return 1;
}

void CCropAreaDlg::UpdateData(bool save) {
  // Before BuildControls the edit pointers are null.
  if (!built_) return;
  struct Pair {
    CNumEdit* edit;
    std::string* text;
  };
  const Pair pairs[] = {{heightEdit_, &m_heightText},
                        {startXEdit_, &m_startXText},
                        {startYEdit_, &m_startYText},
                        {widthEdit_, &m_widthText}};
  for (const Pair& p : pairs) {
    if (save)
      *p.text = p.edit->text().toStdString();
    else
      p.edit->setText(QString::fromStdString(*p.text));
  }
}

// Any unit other than 1 or 2, including -1 for no selection, shows string 1106.
void CCropAreaDlg::SetUnitNames(int unit) {
  const int id = unit == 1 ? 1112 : unit == 2 ? 1108 : 1106;
  for (int label : {1190, 1189, 1188, 1187})
    if (auto* l = qobject_cast<QLabel*>(DlgItem(this, label))) l->setText(QString::fromLatin1(PageString(id)));
}

void CCropAreaDlg::OnKillFocusStartX() {
  HandToPage("Start X", &m_startXText, startXEdit_,
             [this](CPageMain* page) { page->SetStartX(m_startXText, m_startYText); });
}

void CCropAreaDlg::OnKillFocusStartY() {
  HandToPage("Start Y", &m_startYText, startYEdit_,
             [this](CPageMain* page) { page->SetStartY(m_startXText, m_startYText); });
}

void CCropAreaDlg::OnKillFocusWidth() {
  HandToPage("Width", &m_widthText, widthEdit_,
             [this](CPageMain* page) { page->SetAreaWidth(m_widthText, m_heightText); });
}

void CCropAreaDlg::OnKillFocusHeight() {
  HandToPage("Height", &m_heightText, heightEdit_,
             [this](CPageMain* page) { page->SetAreaHeight(m_widthText, m_heightText); });
}

void CCropAreaDlg::HandToPage(const char* name, std::string* text, CNumEdit* edit,
                              const std::function<void(CPageMain*)>& hand) {
  CPageMain* page = Page();
  if (!page) return;
  // Refreshes all four strings, because the page's setters take a pair, such as width and height.
  UpdateData(true);
  // The callbacks pass the same member string that text points to, so the typed value is copied
  // before the page can replace it.
  const std::string typed = *text;
  const int pendingBefore = page->messagePending;
  hand(page);
  edit->setText(QString::fromStdString(*text));
  // The page keeps its own value where the typed one does not fit; the
  // user hears of it, unless the page has a message of its own on the way.
  if (std::fabs(ReadDecimal(typed) - ReadDecimal(*text)) < 0.005 || page->messagePending != pendingBefore) return;
  const char* unit = UiString(UnitPosition() == 1 ? 61286 : UnitPosition() == 2 ? 61287 : 61285);
  char message[256];
  std::snprintf(message, sizeof(message), "%s %s %s does not fit in the scan area. %s stays %s %s.", name,
                typed.c_str(), unit, name, text->c_str(), unit);
  MessageBoxA(qfui::Hwnd(this), message, "Cropping Area", MB_OK | MB_ICONEXCLAMATION);
  // Brings the user back to the refused field with the kept value selected, so that typing
  // replaces it.
  edit->setFocus();
  edit->selectAll();
}

void CCropAreaDlg::OnSelChangeUnit() {
  int position = UnitPosition();
  // The page's answer, which may differ from the user's choice, goes into the combo box and the
  // labels. The texts are pulled after this call so that they match what the page then shows.
  if (CPageMain* page = Page()) position = page->SelectUnit(position);
  SelectUnitPosition(position);
  SetUnitNames(position);
  PullTexts();
  UpdateData(false);
}

void CCropAreaDlg::PullTexts() {
  CPageMain* page = Page();
  // Without a page the strings keep their last contents.
  if (!page) return;
  m_startXText = page->ItemText(1028).toStdString();
  m_startYText = page->ItemText(1032).toStdString();
  m_widthText = page->ItemText(1026).toStdString();
  m_heightText = page->ItemText(1030).toStdString();
}

void CCropAreaDlg::OnOK() {
  if (CPageMain* page = Page()) page->ApplyAreaToPreview();
  UpdateData(true);
  // The base method is named explicitly: this class's accept() calls OnOK and would recurse.
  QDialog::accept();
}

// Escape and the window's close button also end here, as Qt routes them through reject().
void CCropAreaDlg::OnCancel() {
  if (CPageMain* page = Page()) {
    if (QComboBox* units = page->Combo(1020)) {
      // Keeps the page's combo box from signalling the index change while the old corners are not
      // yet back.
      QSignalBlocker block(units);
      units->setCurrentIndex(savedUnit);
    }
    page->SetAreaDoubles(savedTop, savedLeft, savedRight, savedBottom);
    int unit = savedUnit;
    page->SelectUnit(unit);
    // Four zeros describe no rectangle, so the page is also told to restore its frame. The exact
    // comparison works because the values are kept as GetAreaCorners delivered them.
    if (savedTop == 0 && savedLeft == 0 && savedRight == 0 && savedBottom == 0) {
      page->RestoreFrameRect();
      page->UpdateAreaFields(3);
    }
  }
  QDialog::reject();
}
