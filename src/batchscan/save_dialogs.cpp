/*
 * Builds and runs the two dialogs that edit how scans are saved: the preferences and the save
 * dialog, both made from one base class that lays out the fields, fills them from the settings and
 * keeps them consistent while the user edits. Edits stay in the widgets until accept, which writes
 * numbering, type and compression to the settings, and folder and prefix to the caller's copies
 * where those are given. The file type drives the extension label and the compression list, and
 * the numbering field and its spin button are set together. Browse runs a file dialog and spreads
 * the chosen path over the folder, type and name fields.
 */
#include "save_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>

#include <cstring>

#include "controls.h"
#include "qfui/qfui.h"
#include "small_dialogs.h"
#include "ui_strings.h"
#include "util_settings.h"
#include "utility_strings.h"
#include "win32/msgbox.h"

namespace batchscan {

namespace {

// Length in bytes at which a folder is refused: 100 bytes pass, 101 do not.
constexpr int kMaxLocation = 101;
// Shared by all dialogs of the process; while it is set, RunFileDialog calls it in place of the Qt
// file dialog.
std::function<bool(BrowseRequest&)> browseRunner;

// Pads to three digits up to 999 and uses four above: 7 gives "007", 1000 gives "1000".
QString Numbered(int n) { return n > 999 ? QString::asprintf("%04d", n) : QString::asprintf("%03d", n); }

// Leaves *out untouched on failure, so callers can load it with a fallback first and ignore the
// result, as both accept methods do.
bool ParseNumber(const QString& text, int low, int high, int* out) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high) return false;
    *out = n;
    return true;
}

// The filters of string 304 as Qt name filters.
QStringList NameFilters() {
    // The string holds pairs of text and pattern parted by '|'. "A|*.a|B|*.b||" gives "A (*.a)"
    // and "B (*.b)", and the empty text after them ends the loop. The order matters, because
    // filter numbers elsewhere are positions in this list plus one.
    const QStringList parts = QString(UiString(304)).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        filters << QString("%1 (%2)").arg(parts[i], parts[i + 1]);
    }
    return filters;
}

// The folder itself when it exists, else the nearest one above it, else the
// user's documents: the file dialog never falls back to the working folder.
QString ExistingFolder(const QString& location) {
    QString path = QDir::cleanPath(location.trimmed());
    // With only /home/u present, "/home/u/a/b" is cut to "/home/u/a" and then to "/home/u". An
    // empty or relative location does not enter the loop and ends at the documents folder.
    while (path.startsWith('/') && !QFileInfo(path).isDir()) {
        const qsizetype slash = path.lastIndexOf('/');
        // A slash at position 0 means the parent is the root, which must be kept as "/". If the
        // root itself fails, the path becomes empty so that the loop ends.
        path = slash > 0 ? path.left(slash) : (path == "/" ? QString() : QStringLiteral("/"));
    }
    if (path.startsWith('/')) return path;
    return QString::fromLocal8Bit(DocumentsFolder().c_str());
}

// The columns of the file dialog's list fit their texts: the widths it gives
// them fit shorter texts than a size like "705.08 KiB". Its widgets exist
// once it is shown.
class ColumnFitter : public QObject {
protected:
    // Works at the Show event because the list view can be found by then. It returns false on each
    // path, so the dialog still handles the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* files = static_cast<QWidget*>(watched)->findChild<QTreeView*>();
        if (!files) return false;
        files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        return false;
    }
};

bool RunFileDialog(QWidget* parent, BrowseRequest& request) {
    // A runner has to fill chosenPath and chosenFilter itself and return false for a cancel.
    if (browseRunner) return browseRunner(request);
    QFileDialog dialog(parent);
    qfui::DialogChrome(&dialog);
    // On the stack beside the dialog, so it stays alive for the whole modal run.
    ColumnFitter fitter;
    dialog.installEventFilter(&fitter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    // filterIndex counts from 1; a value outside the list leaves the dialog's own first choice.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    const QString folder = ExistingFolder(request.folder);
    dialog.setDirectory(folder);
    dialog.selectFile(QDir(folder).filePath(request.name));
    dialog.setDefaultSuffix("BMP");
    if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    request.chosenPath = dialog.selectedFiles().first();
    // indexOf gives -1 for a filter that is not in the list, so chosenFilter is then 0, and
    // otherwise counts from 1 like filterIndex.
    request.chosenFilter = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return true;
}

// Whether a chosen file can be written, without harming a file that is there.
bool ProbeChosenFile(const std::string& path) {
    // An existing file is only asked for its write permission and not opened, so its content and
    // times stay as they are. Only a name that was free goes on to the create and unlink below.
    if (access(path.c_str(), F_OK) == 0) return access(path.c_str(), W_OK) == 0;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

}  // namespace

// Refuses null, but accepts an empty prefix, since the loop then has nothing to look at. A dot is
// refused at any position, so "a.b" fails here although CanUsePrefix would let its characters
// through.
int IsValidPrefix(const char* prefix) {
    if (!prefix) return 0;
    if (prefix[0] == '.' || prefix[0] == '/' || prefix[0] == ':') return 0;
    for (const char* p = prefix; *p; ++p)
        if (std::strchr("\\/:.*?\"<>|", *p)) return 0;
    return 1;
}

void SetBrowseRunner(std::function<bool(BrowseRequest&)> runner) { browseRunner = std::move(runner); }

// Lays out the widgets first, then loads the values, and connects most handlers last, so that
// loading does not run them. The preferences flag adds the two check boxes at the top and picks
// the texts and ids of the closing buttons. The control ids are not just labels: EnableSaveFields
// selects by them, and the tooltips are looked up with them.
CSaveFieldsDlg::CSaveFieldsDlg(QWidget* parent, bool preferences, CUtilSettings& settings, SaveCopies copies)
    : QDialog(parent), preferences_(preferences), settings_(settings), copies_(copies) {
    qfui::DialogChrome(this);
    auto* layout = new QGridLayout(this);
    int row = 0;
    if (preferences_) {
        autoSave_ = WithId(new QCheckBox("S&ave files automatically", this), 1077);
        saveDialog_ = WithId(new QCheckBox("&Display the Save dialog box for every scanning session", this), 1089);
        layout->addWidget(autoSave_, row++, 0, 1, 4);
        layout->addWidget(saveDialog_, row++, 0, 1, 4);
    }
    auto label = [this](const char* text, int id = 0) {
        auto* l = new QLabel(text, this);
        if (id) l->setProperty("controlId", id);
        return l;
    };
    fileType_ = WithId(new QComboBox(this), 1034);
    QLabel* typeLabel = label("&File Type :");
    typeLabel->setBuddy(fileType_);
    layout->addWidget(typeLabel, row, 0);
    layout->addWidget(fileType_, row++, 1, 1, 2);
    compressionList_ = WithId(new QComboBox(this), 1035);
    compressionLabel_ = label("&Compression :", 1080);
    compressionLabel_->setBuddy(compressionList_);
    layout->addWidget(compressionLabel_, row, 0);
    layout->addWidget(compressionList_, row++, 1, 1, 2);
    location_ = WithId(new CTabEdit(this), 1030);
    // Counts characters and is wider than what is accepted; OnLocationKillFocus applies the limit
    // in bytes.
    location_->setMaxLength(255);
    // A folder set from outside shows from its start, and the field is wide
    // enough for the usual folders to show whole.
    location_->setMinimumWidth(location_->fontMetrics().averageCharWidth() * 48);
    // Setting a text leaves the cursor at its end, which would scroll a long folder out of view at
    // its start. While the user types, the field has the focus and the cursor is left alone.
    connect(location_, &QLineEdit::textChanged, location_, [this] {
        if (!location_->hasFocus()) location_->setCursorPosition(0);
    });
    QLabel* locationLabel = label("&Location :");
    locationLabel->setBuddy(location_);
    browse_ = WithId(new QPushButton("&Browse...", this), 1041);
    // A focused autoDefault button takes over the Enter key in a dialog; with it off, Enter stays
    // with OK or Save.
    browse_->setAutoDefault(false);
    layout->addWidget(locationLabel, row, 0);
    layout->addWidget(location_, row, 1, 1, 2);
    layout->addWidget(browse_, row++, 3);
    name_ = WithId(new CTabEdit(this), 1031);
    name_->setMaxLength(kMaxPrefixLength);
    QLabel* nameLabel = label("File &Name :");
    nameLabel->setBuddy(name_);
    extension_ = WithId(new QLabel(UiString(300), this), 1011);
    layout->addWidget(nameLabel, row, 0);
    layout->addWidget(name_, row, 1, 1, 2);
    layout->addWidget(extension_, row++, 3);
    numbering_ = WithId(new CDigitEdit(this), 1083);
    numbering_->setMaxLength(4);
    spin_ = WithId(new CSpinButton(this), 1040);
    QLabel* numberingLabel = label("Nu&mbering From :");
    numberingLabel->setBuddy(numbering_);
    layout->addWidget(numberingLabel, row, 0);
    layout->addWidget(numbering_, row, 1);
    layout->addWidget(spin_, row++, 2);
    auto* pdfIndex = WithId(new QCheckBox("Add Index to PDF File at the time of creation", this), 1101);
    pdfIndex->setVisible(false);
    layout->addWidget(pdfIndex, row++, 0, 1, 4);
    if (preferences_) {
        for (int id : {1085, 1086, 1017}) {
            QLabel* hidden = label(id == 1085 ? "Device :" : "", id);
            hidden->setVisible(false);
            layout->addWidget(hidden, row, 0);
        }
    } else {
        pdfIndex->setEnabled(false);
    }
    auto* ok = WithId(new QPushButton(preferences_ ? "OK" : "&Save", this), preferences_ ? 1091 : 1093);
    auto* cancel = WithId(new QPushButton("Cancel", this), preferences_ ? 1092 : 1094);
    layout->addWidget(ok, row, 2);
    layout->addWidget(cancel, row, 3);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Initial values.
    folderShown_ = copies_.folder ? *copies_.folder : std::string(settings_.saveFolder);
    location_->setText(QString::fromLocal8Bit(folderShown_.c_str()));
    name_->setText(QString::fromLocal8Bit(settings_.namePrefix));
    // Written already on opening, so after a cancel the caller's copy holds the stored prefix.
    if (copies_.prefix) *copies_.prefix = settings_.namePrefix;
    spin_->SetRange(1, 9999);
    SetNumbering(std::clamp(settings_.numbering, 1, 9999));
    // The position in this box is used directly as the file type value, so the order of the ids
    // must match the FILETYPE constants and the extension strings from 300 on.
    for (int id : {127, 128, 129, 132}) fileType_->addItem(UiString(id));
    const int type = std::clamp(settings_.fileType, 0, 3);
    fileType_->setCurrentIndex(type);
    extension_->setText(UiString(300 + type));
    FillCompression(type);
    // A stored value past the end of the list stays in compression_ while the box keeps its first
    // entry. On accept it is the box that is read, not this member.
    compression_ = std::max(0, settings_.compression);
    if (compression_ < compressionList_->count()) compressionList_->setCurrentIndex(compression_);
    if (type == FILETYPE_BMP) {
        compressionList_->setEnabled(false);
        compressionLabel_->setEnabled(false);
    }
    if (preferences_) {
        // Set before the toggled signal is connected, so loading does not run OnAutoSaveToggled;
        // the fields are disabled directly instead.
        autoSave_->setChecked(settings_.autoSave != 0);
        if (!settings_.autoSave) EnableSaveFields(false);
        saveDialog_->setChecked(copies_.saveDialogEachSession ? *copies_.saveDialogEachSession != 0
                                                               : settings_.saveDialogEachSession != 0);
        connect(autoSave_, &QCheckBox::toggled, this, [this] { OnAutoSaveToggled(); });
    }
    for (QWidget* w : std::initializer_list<QWidget*>{fileType_, compressionList_, location_, browse_, name_,
                                                      numbering_, spin_, extension_}) {
        w->setToolTip(UiString(w->property("controlId").toInt()));
    }

    // activated comes only from the user, not from setCurrentIndex, so code that changes the type
    // must call OnFileTypeChanged itself.
    connect(fileType_, &QComboBox::activated, this, [this] { OnFileTypeChanged(); });
    connect(compressionList_, &QComboBox::activated, this, [this](int index) { compression_ = index; });
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    spin_->onDeltaPos = [this](int delta) { OnNumberingDelta(delta); };
    numbering_->onKillFocus = [this] { OnNumberingKillFocus(); };
    connect(name_, &QLineEdit::editingFinished, this, [this] { OnNameKillFocus(); });
    connect(location_, &QLineEdit::editingFinished, this, [this] { OnLocationKillFocus(); });
}

int CSaveFieldsDlg::CurrentType() const { return std::max(0, fileType_->currentIndex()); }

// Leaves the list empty for BMP, with four entries for PDF and three for the TIFF types. Each
// entry's data is the count before it is added, which equals its position.
void CSaveFieldsDlg::FillCompression(int type) {
    compressionList_->clear();
    if (type == FILETYPE_PDF) {
        for (int id : {200, 204, 205, 206}) compressionList_->addItem(UiString(id), compressionList_->count());
    } else if (type != FILETYPE_BMP) {
        for (int id : {200, 201, 202}) compressionList_->addItem(UiString(id), compressionList_->count());
    }
}

// Sets text and spin position together; the handlers fall back on the position when the text
// cannot be read, so the two must not drift apart.
void CSaveFieldsDlg::SetNumbering(int n) {
    numbering_->setText(Numbered(n));
    spin_->SetPos(n);
}

// Goes over all child widgets instead of a fixed list, so labels follow their fields. The check
// box 1077 and the buttons 1091 and 1092 are left out: without them the user could neither switch
// saving back on nor close the dialog with a button.
void CSaveFieldsDlg::EnableSaveFields(bool enable) {
    for (QWidget* w : findChildren<QWidget*>()) {
        const int id = w->property("controlId").toInt();
        if (id == 1077 || id == 1091 || id == 1092 || w == this) continue;
        // Children that are windows of their own, or lie inside one, are not fields of this
        // dialog.
        if (w->window() != this) continue;
        if (qobject_cast<QPushButton*>(w) && id != 1041) continue;
        w->setEnabled(enable);
    }
    // The sweep above has just enabled the compression controls too, and BMP has nothing to choose
    // there.
    if (enable && CurrentType() == FILETYPE_BMP) {
        compressionList_->setEnabled(false);
        compressionLabel_->setEnabled(false);
    }
}

// Switching off drops the edits to folder, name and numbering and shows the starting values again.
// Type and compression keep the user's choice, because accept stores those two in either state.
void CSaveFieldsDlg::OnAutoSaveToggled() {
    if (!autoSave_->isChecked()) {
        EnableSaveFields(false);
        location_->setText(QString::fromLocal8Bit(folderShown_.c_str()));
        name_->setText(QString::fromLocal8Bit(settings_.namePrefix));
        spin_->SetRange(1, 9999);
        SetNumbering(std::clamp(settings_.numbering, 1, 9999));
    } else {
        EnableSaveFields(true);
    }
}

void CSaveFieldsDlg::OnFileTypeChanged() {
    const int type = CurrentType();
    extension_->setText(UiString(300 + type));
    // Enabled first for every type and disabled again below for BMP, so that leaving BMP brings
    // the list back.
    compressionList_->setEnabled(true);
    compressionLabel_->setEnabled(true);
    FillCompression(type);
    if (type == FILETYPE_BMP) {
        compressionList_->setEnabled(false);
        compressionLabel_->setEnabled(false);
    }
    // A position means something else in another type's list, so the choice starts over at the
    // first entry. OnBrowse saves its value beforehand for this reason.
    compression_ = 0;
    compressionList_->setCurrentIndex(compressionList_->count() ? 0 : -1);
}

void CSaveFieldsDlg::OnNumberingDelta(int delta) {
    int n = spin_->Pos();
    int typed = 0;
    // A number typed but not yet taken over counts before the spin position: with the position at
    // 5 and "41" typed, one step up gives 42. Steps stop at 1 and 9999.
    if (ParseNumber(numbering_->text(), 1, 9999, &typed) && typed != n) n = typed;
    n = delta > 0 ? std::min(9999, n + 1) : std::max(1, n - 1);
    SetNumbering(n);
}

// Rewrites a valid number in padded form, so "12" becomes "012". Text such as "0" or an empty
// field goes back to the last position with a beep.
void CSaveFieldsDlg::OnNumberingKillFocus() {
    int n = 0;
    if (ParseNumber(numbering_->text(), 1, 9999, &n)) {
        SetNumbering(n);
    } else {
        SetNumbering(spin_->Pos());
        RefuseBeep();
    }
}

// Compares with the stored prefix, not with the name typed before, and restarts the numbering at 1
// when they differ. A name equal to the stored one leaves the number alone.
void CSaveFieldsDlg::OnNameKillFocus() {
    const std::string name = name_->text().left(kMaxPrefixLength).toLocal8Bit().toStdString();
    if (name != settings_.namePrefix) {
        numbering_->setText(QString::asprintf("%04d", 1));
        SetNumbering(1);
    }
}

void CSaveFieldsDlg::OnLocationKillFocus() {
    // Measured in bytes of the local encoding: in UTF-8, 60 letters of two bytes each make 120 and
    // are refused, although the field accepts 255 characters.
    if (location_->text().toLocal8Bit().size() < kMaxLocation) return;
    ShowUtilMessage(qfui::Hwnd(this), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
    location_->setText(QString::fromLocal8Bit(folderShown_.c_str()));
    location_->setFocus();
    location_->selectAll();
}

// The typed name must be valid before the file dialog opens, because it is offered there as the
// file name. A cancel in the file dialog returns before any field has been changed.
void CSaveFieldsDlg::OnBrowse() {
    const std::string name = name_->text().left(kMaxPrefixLength).toLocal8Bit().toStdString();
    if (!IsValidPrefix(name.c_str())) {
        ShowUtilMessage(qfui::Hwnd(this), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
        name_->setText(QString::fromLocal8Bit(settings_.namePrefix));
        copies_.focusRequest = 2;
        name_->setFocus();
        name_->selectAll();
        return;
    }
    // Taken before the type can change, since OnFileTypeChanged sets compression_ to 0.
    const int keptCompression = compression_;
    BrowseRequest request;
    std::string folder;
    // Asks again until the folder part is short enough; each round starts from the location and
    // name still in the fields.
    for (;;) {
        request.folder = location_->text();
        request.name = QString::fromLocal8Bit(name.c_str());
        request.filterIndex = CurrentType() + 1;
        if (!RunFileDialog(this, request)) return;
        const std::string path = request.chosenPath.toLocal8Bit().toStdString();
        ProbeChosenFile(path);
        const size_t slash = path.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (folder.size() < kMaxLocation) break;
        ShowUtilMessage(qfui::Hwnd(this), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
    }
    location_->setText(QString::fromLocal8Bit(folder.c_str()));
    const QFileInfo chosen(request.chosenPath);
    const QString extension = chosen.suffix().toUpper();
    // Stays -1 for an extension not listed here, which keeps the current type. Both TIFF types
    // share the extension TIF, so the filter decides: the second one means multi-page.
    int type = -1;
    if (extension == "BMP") type = FILETYPE_BMP;
    else if (extension == "TIF") type = request.chosenFilter == 2 ? FILETYPE_MULTI_TIFF : FILETYPE_TIFF;
    else if (extension == "PDF") type = FILETYPE_PDF;
    if (type >= 0 && type != CurrentType()) {
        fileType_->setCurrentIndex(type);
        OnFileTypeChanged();
    }
    // The name is the file's name without its last extension.
    QString base = chosen.fileName();
    // "scan.v2.bmp" becomes "scan.v2". A dot at position 0 is not cut, as that would leave an
    // empty name.
    const qsizetype dot = base.lastIndexOf('.');
    if (dot > 0) base = base.left(dot);
    name_->setText(base.left(kMaxPrefixLength));
    compression_ = keptCompression;
    // The kept position is selected only if the new list reaches that far: 3 from a PDF list does
    // not fit the three TIFF entries, so the box stays at the first.
    if (compression_ < compressionList_->count()) compressionList_->setCurrentIndex(compression_);
    // setText does not raise editingFinished, so the numbering rule for a changed name is applied
    // by hand.
    OnNameKillFocus();
    browse_->setFocus();
}

// Moves the focus after the base class has handled the event: request 1 selects the location, 2
// the name, and other values leave the usual focus.
void CSaveFieldsDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (copies_.focusRequest == 1) {
        location_->setFocus();
        location_->selectAll();
    } else if (copies_.focusRequest == 2) {
        name_->setFocus();
        name_->selectAll();
    }
}

CPrefDlg::CPrefDlg(QWidget* parent, CUtilSettings& settings, SaveCopies copies)
    : CSaveFieldsDlg(parent, true, settings, copies) {
    setWindowTitle("Preferences");
}

// With automatic saving off, folder, prefix and numbering are not stored, as the disabled fields
// only show the starting values. Type, compression and the choice of the save dialog are stored
// either way.
void CPrefDlg::accept() {
    if (autoSave_->isChecked()) {
        settings_.autoSave = 1;
        if (copies_.autoSave) *copies_.autoSave = 1;
        if (copies_.prefix) *copies_.prefix = name_->text().left(kMaxPrefixLength).toLocal8Bit().toStdString();
        if (copies_.folder) *copies_.folder = location_->text().left(255).toLocal8Bit().toStdString();
        // The spin position is the fallback for a text that is no number from 1 to 9999.
        int n = spin_->Pos();
        ParseNumber(numbering_->text(), 1, 9999, &n);
        settings_.numbering = n;
    } else {
        settings_.autoSave = 0;
        if (copies_.autoSave) *copies_.autoSave = 0;
    }
    // The empty BMP list has the position -1, which is stored as 0.
    settings_.compression = std::max(0, compressionList_->currentIndex());
    settings_.fileType = CurrentType();
    settings_.saveDialogEachSession = saveDialog_->isChecked() ? 1 : 0;
    if (copies_.saveDialogEachSession) *copies_.saveDialogEachSession = settings_.saveDialogEachSession;
    QDialog::accept();
}

CSaveDlg::CSaveDlg(QWidget* parent, CUtilSettings& settings, SaveCopies copies)
    : CSaveFieldsDlg(parent, false, settings, copies) {
    setWindowTitle("Save");
}

// Stores the fields without a condition, as there is no automatic saving switch here. Folder and
// prefix go only to the caller's copies, and the settings keep their own until someone else
// changes them.
void CSaveDlg::accept() {
    if (copies_.folder) *copies_.folder = location_->text().left(255).toLocal8Bit().toStdString();
    if (copies_.prefix) *copies_.prefix = name_->text().left(kMaxPrefixLength).toLocal8Bit().toStdString();
    settings_.compression = std::max(0, compressionList_->currentIndex());
    settings_.fileType = CurrentType();
    int n = spin_->Pos();
    ParseNumber(numbering_->text(), 1, 9999, &n);
    settings_.numbering = n;
    QDialog::accept();
}

}  // namespace batchscan
