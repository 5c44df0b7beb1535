/*
 * Builds the utility's small dialogs and the input controls they share. Controls are tagged with a
 * numeric id through WithId, and code that runs later finds them again with Control and the same
 * number, so both places must agree. OK and Cancel style buttons carry 1 and 2 and are wired to
 * accept and reject, except in the Printing dialog, whose Cancel also sets the caller's flag.
 * Values pass through public members and callbacks that the owner sets after construction, which
 * is why some are read only when the dialog is shown or an event arrives.
 */
#include "small_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls.h"
#include "pictures.h"
#include "ui_strings.h"

namespace batchscan {

namespace {

QLabel* ExclamationIcon(QWidget* parent) {
    auto* icon = WithId(new QLabel(parent), 1098);
    icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    return icon;
}

}  // namespace

CTabEdit::CTabEdit(QWidget* parent) : QLineEdit(parent) {}

// Tab is caught here because QWidget::event uses it for focus changes before keyPressEvent could
// see it. Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, so both count
// as backwards. Returning true ends the handling, so the key goes no further.
bool CTabEdit::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            focusNextPrevChild(!back);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CTabEdit::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    // Only printable text is filtered. Backspace and Enter carry control characters and Ctrl or
    // Alt combinations are commands, so those go straight to QLineEdit.
    if (!text.isEmpty() && text[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // One event can carry several characters; a single refused one drops the whole event.
        // Accepting it keeps the key from travelling on to the parent.
        for (QChar c : text) {
            if (!AcceptsCharacter(c)) {
                e->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(e);
}

// The separator comes from the default locale, for example a comma in German. It is stored even
// though allowDecimal starts false, so the owner only has to set the flag.
CDigitEdit::CDigitEdit(QWidget* parent) : CTabEdit(parent) {
    const QString separator = QLocale().decimalPoint();
    decimalSeparator = separator.isEmpty() ? QChar('.') : separator[0];
}

// Compares with the ASCII digits, as QChar::isDigit would also let digits of other scripts
// through. The flags are read at each keystroke, so they can change while the field is in use.
// Only the character is judged, not its position in the text.
bool CDigitEdit::AcceptsCharacter(QChar c) const {
    if (c >= QChar('0') && c <= QChar('9')) return true;
    if (allowDecimal && c == decimalSeparator) return true;
    if (allowMinus && c == QChar('-')) return true;
    return false;
}

void CDigitEdit::focusOutEvent(QFocusEvent* e) {
    // The base class finishes its focus handling first, so the owner's handler may rewrite the
    // text afterwards.
    CTabEdit::focusOutEvent(e);
    if (onKillFocus) onKillFocus();
}

CSpinButton::CSpinButton(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(16, 11);
        // A held button repeats its clicked signal, so each repeat becomes another Step.
        b->setAutoRepeat(true);
        // The arrows never take the focus on a click, so stepping does not trigger onKillFocus of
        // a number field next to them.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Only passes the request on: pos_ stays as it is and the range is not checked here. The owner's
// handler has to compute the new value, keep it within Low and High, and call SetPos.
void CSpinButton::Step(int delta) {
    if (onDeltaPos) onDeltaPos(delta);
}

CUtilAboutDlg::CUtilAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    auto* layout = new QGridLayout(this);
    auto* bitmap = WithId(new QLabel(this), 1147);
    bitmap->setPixmap(ProgramIcon().pixmap(48, 48));
    layout->addWidget(bitmap, 0, 0, 3, 1);
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    layout->addWidget(icon, 3, 0, 2, 1);
    layout->addWidget(new QLabel("Orvane Lumivue Utility", this), 0, 1);
    layout->addWidget(WithId(new QLabel("Version 1.0", this), 1137), 1, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line, 2, 1);
    layout->addWidget(new QLabel("Orvane Imaging Systems", this), 3, 1);
    layout->addWidget(new QLabel("TIFF files are written with LibTIFF.", this), 4, 1);
    auto* ok = WithId(new QPushButton("OK", this), 1);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, 2);
}

CClearConfirmDlg::CClearConfirmDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Lumivue Utility");
    auto* layout = new QGridLayout(this);
    layout->addWidget(ExclamationIcon(this), 0, 0);
    layout->addWidget(new QLabel("Scanned images will be cleared. Continue?", this), 0, 1, 1, 2);
    auto* ok = WithId(new QPushButton("OK", this), 1);
    auto* cancel = WithId(new QPushButton("Cancel", this), 2);
    layout->addWidget(ok, 1, 1);
    layout->addWidget(cancel, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // An auto-default button becomes the default once it has the focus. With this off, Enter still
    // answers Cancel after the user has tabbed to OK; OK needs a click or the space bar.
    ok->setAutoDefault(false);
}

void CClearConfirmDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Enter answers Cancel.
    auto* cancel = Control<QPushButton>(this, 2);
    Control<QPushButton>(this, 1)->setDefault(false);
    cancel->setDefault(true);
    cancel->setFocus();
}

COverwriteDlg::COverwriteDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Lumivue Utility");
    auto* layout = new QGridLayout(this);
    layout->addWidget(ExclamationIcon(this), 0, 0, 2, 1);
    layout->addWidget(WithId(new QLabel(this), 1089), 0, 1, 1, 2);
    layout->addWidget(new QLabel("This file already exists. Overwrite the existing file?", this), 1, 1, 1, 2);
    auto* proceed = WithId(new QPushButton("Proceed", this), 1);
    auto* abort = WithId(new QPushButton("Abort", this), 2);
    // Enter answers Proceed here, the opposite of CClearConfirmDlg.
    proceed->setDefault(true);
    layout->addWidget(proceed, 2, 1);
    layout->addWidget(abort, 2, 2);
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    connect(abort, &QPushButton::clicked, this, &QDialog::reject);
}

// The label is filled at show time because the caller sets fileName after construction. The array
// must hold a zero-terminated name in the local 8-bit encoding; a change while the dialog is open
// does not reach the label.
void COverwriteDlg::showEvent(QShowEvent* e) {
    Control<QLabel>(this, 1089)->setText(QString::fromLocal8Bit(fileName));
    QDialog::showEvent(e);
}

CPrintingDlg::CPrintingDlg(QWidget* parent, bool* cancelFlag) : QDialog(parent), cancelFlag_(cancelFlag) {
    setWindowTitle("Printing...");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WithId(new QLabel("Now Printing...", this), 1083));
    auto* cancel = WithId(new QPushButton("Cancel", this), 2);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// Reached from the button and, through reject, from Escape and the window's close box. The parent
// is enabled before done closes the dialog, so it can take input at once. It must call done and
// not reject, which would lead back here. The flag may be null; otherwise it has to outlive the
// dialog.
void CPrintingDlg::OnCancel() {
    if (cancelFlag_) *cancelFlag_ = true;
    if (parentWidget()) parentWidget()->setEnabled(true);
    done(QDialog::Rejected);
}

CScanAreaDlg::CScanAreaDlg(QWidget* parent, const QString& widthText, const QString& heightText, int unitsIn,
                           const std::string& sourceName)
    : QDialog(parent) {
    setWindowTitle("Scan Area");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Cropping area Selection :", this), 0, 0, 1, 3);
    // Each row holds the edit's id, its label's id, the caption and the starting text. The edits
    // are not kept in members, so their ids are the way to reach them later.
    struct Field { int id; int label; const char* text; QString value; };
    const Field fields[] = {{1043, 1061, "Start X :", QString::number(0)},
                            {1044, 1062, "Start Y :", QString::number(0)},
                            {1045, 1063, "Width :", widthText},
                            {1033, 1064, "Height :", heightText}};
    int row = 1;
    for (const Field& f : fields) {
        layout->addWidget(WithId(new QLabel(f.text, this), f.label), row, 0);
        auto* edit = WithId(new CDigitEdit(this), f.id);
        edit->setText(f.value);
        layout->addWidget(edit, row, 1);
        ++row;
    }
    layout->addWidget(new QLabel("Units :", this), row, 0);
    unitsList_ = WithId(new QComboBox(this), 1046);
    unitsList_->addItem(UiString(122));
    unitsList_->addItem(UiString(123));
    // The list index doubles as the units value, so inch has to be added before cm. A value other
    // than 1 selects inch.
    unitsList_->setCurrentIndex(unitsIn == 1 ? 1 : 0);
    layout->addWidget(unitsList_, row++, 1);
    auto* sourceLabel = new QLabel("DataSourceName :", this);
    sources_ = WithId(new QListWidget(this), 1037);
    sources_->addItem(QString::fromLocal8Bit(sourceName.c_str()));
    auto* change = WithId(new QPushButton("Change...", this), 1038);
    // The source controls are built but hidden and disabled; sources_ must still exist because
    // OnChangeSource writes to it.
    for (QWidget* w : std::initializer_list<QWidget*>{sourceLabel, sources_, change}) {
        w->setVisible(false);
        w->setEnabled(false);
    }
    layout->addWidget(sourceLabel, row, 0);
    layout->addWidget(sources_, row, 1);
    layout->addWidget(change, row++, 2);
    connect(change, &QPushButton::clicked, this, [this] { OnChangeSource(); });
    auto* ok = WithId(new QPushButton("OK", this), 1);
    auto* cancel = WithId(new QPushButton("Cancel", this), 2);
    ok->setDefault(true);
    layout->addWidget(ok, row, 1);
    layout->addWidget(cancel, row, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Replaces the single list entry with the name the callback returns. Without a callback the entry
// becomes empty.
void CScanAreaDlg::OnChangeSource() {
    const std::string name = onChangeSource ? onChangeSource() : std::string();
    sources_->clear();
    sources_->addItem(QString::fromLocal8Bit(name.c_str()));
}

// The member units is set only here, so after Cancel it still has its earlier value and the caller
// should read it only when the dialog was accepted.
void CScanAreaDlg::accept() {
    units = unitsList_->currentIndex() == 1 ? 1 : 0;
    QDialog::accept();
}

}  // namespace batchscan
