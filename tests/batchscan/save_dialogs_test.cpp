// The Preferences and Save dialogs: their fields from the settings, the
// type and numbering rules, Browse, validation, and what OK stores.
#include <QCheckBox>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "save_dialogs.h"
#include "small_dialogs.h"
#include "ui_fixture.h"

namespace {

using namespace batchscan;

// Holds everything a dialog edits: the settings and the caller's own values beside them. Declare
// it before the dialog, because the dialog is handed pointers into it and Qt needs its application
// object before any widget is made.
struct PrefFixture {
    PrefFixture() { uitest::App(); }
    CUtilSettings settings;
    std::string folder = "/data/scans";
    std::string prefix = "Doc";
    int autoSave = 0;
    int saveDialog = 1;
    batchtest::MessageRecorder messages;

    // Points the dialog at this fixture's members, so what accept() stores can be read back from
    // folder, prefix, autoSave and saveDialog.
    SaveCopies Copies(int focus = 0) {
        SaveCopies c;
        c.folder = &folder;
        c.prefix = &prefix;
        c.focusRequest = focus;
        c.autoSave = &autoSave;
        c.saveDialogEachSession = &saveDialog;
        return c;
    }
};

// Finds a control by its number, or gives null when the dialog has none. In these tests 1030 is
// the folder, 1031 the name, 1083 the numbering, 1034 the file type, 1035 the compression, 1077
// automatic saving and 1089 the save dialog for each session.
template <typename W>
W* C(QWidget* d, int id) { return Control<W>(d, id); }

TEST(SaveDialogs, PrefixCharacters) {
    struct Case { const char* prefix; int valid; };
    // A dot is refused anywhere in the name, not only at its start, while spaces, underscores and
    // an empty name pass.
    for (const Case c : {Case{"Doc", 1}, Case{"Scan 2024_a", 1}, Case{".hidden", 0}, Case{"a.b", 0}, Case{"a/b", 0},
                         Case{"a\\b", 0}, Case{"c:", 0}, Case{"x*", 0}, Case{"q?", 0}, Case{"\"q\"", 0}, Case{"<>", 0},
                         Case{"a|b", 0}, Case{"", 1}}) {
        EXPECT_EQ(IsValidPrefix(c.prefix), c.valid) << c.prefix;
    }
    EXPECT_EQ(IsValidPrefix(nullptr), 0);
}

TEST(SaveDialogs, PreferencesStartFromTheSettings) {
    PrefFixture f;
    // The shown text is the number padded to three digits, so 5 gives "005" and 1234 stays as it
    // is. The last value counts the compression choices: none for BMP, four for PDF, three for
    // TIFF.
    struct Case { int autoSave; int fileType; int compression; int numbering; const char* shown; int items; };
    for (const Case c : {Case{0, FILETYPE_BMP, 0, 5, "005", 0}, Case{1, FILETYPE_PDF, 2, 1234, "1234", 4},
                         Case{1, FILETYPE_TIFF, 1, 999, "999", 3}}) {
        f.settings.autoSave = c.autoSave;
        f.settings.fileType = c.fileType;
        f.settings.compression = c.compression;
        f.settings.numbering = c.numbering;
        CPrefDlg d(nullptr, f.settings, f.Copies());
        EXPECT_EQ(d.windowTitle(), "Preferences");
        EXPECT_EQ(C<QCheckBox>(&d, 1077)->isChecked(), c.autoSave == 1);
        EXPECT_EQ(C<QLineEdit>(&d, 1083)->text(), c.shown);
        EXPECT_EQ(C<QComboBox>(&d, 1034)->currentIndex(), c.fileType);
        EXPECT_EQ(C<QComboBox>(&d, 1035)->count(), c.items);
        // An empty combo box has the current index -1, so there is nothing to compare for BMP.
        if (c.items) {
            EXPECT_EQ(C<QComboBox>(&d, 1035)->currentIndex(), c.compression);
        }
        EXPECT_EQ(C<QLabel>(&d, 1011)->text(), c.fileType == FILETYPE_PDF ? ".PDF" : c.fileType ? ".TIF" : ".BMP");
        EXPECT_EQ(C<QLineEdit>(&d, 1030)->text(), "/data/scans");
        EXPECT_EQ(C<QLineEdit>(&d, 1030)->isEnabled(), c.autoSave == 1);
        EXPECT_EQ(C<QComboBox>(&d, 1035)->isEnabled(), c.autoSave == 1 && c.fileType != FILETYPE_BMP);
        EXPECT_TRUE(C<QCheckBox>(&d, 1089)->isChecked());
        // The dialog is not shown here, so isVisible() would be false for every control;
        // isHidden() is true only for one hidden on purpose.
        EXPECT_TRUE(C<QCheckBox>(&d, 1101)->isHidden());
    }
    // The settings still hold the last row, TIFF with automatic saving on. Unlike the Preferences
    // dialog, this one has no box 1077, and it keeps 1101 in the layout but disabled.
    CSaveDlg save(nullptr, f.settings, f.Copies());
    EXPECT_EQ(save.windowTitle(), "Save");
    EXPECT_EQ(C<QCheckBox>(&save, 1077), nullptr);
    EXPECT_FALSE(C<QCheckBox>(&save, 1101)->isEnabled());
    EXPECT_NE(C<QPushButton>(&save, 1093), nullptr);
}

TEST(SaveDialogs, TypeChangeResetsCompressionAndNameChangeResetsNumbering) {
    PrefFixture f;
    f.settings.autoSave = 1;
    f.settings.fileType = FILETYPE_PDF;
    f.settings.compression = 3;
    f.settings.numbering = 42;
    CPrefDlg d(nullptr, f.settings, f.Copies());
    auto* type = C<QComboBox>(&d, 1034);
    // PDF has four choices and TIFF three, so the old index 3 would point past the end of the new
    // list. The change therefore starts again at "None".
    type->setCurrentIndex(FILETYPE_TIFF);
    d.OnFileTypeChanged();
    auto* compression = C<QComboBox>(&d, 1035);
    ASSERT_EQ(compression->count(), 3);
    EXPECT_EQ(compression->currentText(), "None");
    type->setCurrentIndex(FILETYPE_BMP);
    d.OnFileTypeChanged();
    EXPECT_FALSE(compression->isEnabled());
    EXPECT_FALSE(C<QLabel>(&d, 1080)->isEnabled());
    auto* numbering = C<QLineEdit>(&d, 1083);
    EXPECT_EQ(numbering->text(), "042");
    // Setting text from code moves no focus, so the tests call the focus handlers themselves.
    C<QLineEdit>(&d, 1031)->setText("Doc");
    d.OnNameKillFocus();
    EXPECT_EQ(numbering->text(), "042") << "the same name keeps the number";
    // A new name begins its own series, so the number goes from 042 back to 001.
    C<QLineEdit>(&d, 1031)->setText("Invoice");
    d.OnNameKillFocus();
    EXPECT_EQ(numbering->text(), "001");
}

TEST(SaveDialogs, NumberingFieldAndSpin) {
    PrefFixture f;
    f.settings.autoSave = 1;
    f.settings.numbering = 9998;
    CSaveDlg d(nullptr, f.settings, f.Copies());
    auto* numbering = C<QLineEdit>(&d, 1083);
    d.OnNumberingDelta(1);
    EXPECT_EQ(numbering->text(), "9999");
    // The spin stops at 9999, whereas the numbers of exported page files go on from 9999 to 1.
    d.OnNumberingDelta(1);
    EXPECT_EQ(numbering->text(), "9999");
    struct Case { const char* typed; const char* shown; };
    // The rows share one field and their order matters: "12" is accepted and becomes "012", then
    // "0" and the empty text are refused and bring back that last good number.
    for (const Case c : {Case{"12", "012"}, Case{"0", "012"}, Case{"", "012"}, Case{"1000", "1000"}}) {
        numbering->setText(c.typed);
        d.OnNumberingKillFocus();
        EXPECT_EQ(numbering->text(), c.shown) << c.typed;
    }
    // The typed 5 has not been through the focus handler, yet the step starts from it: 5 - 1 gives
    // "004", not 999 from the earlier 1000.
    numbering->setText("5");
    d.OnNumberingDelta(-1);
    EXPECT_EQ(numbering->text(), "004");
}

TEST(SaveDialogs, BrowseOpensInTheLocationShown) {
    PrefFixture f;
    qftest::TempFolder home;
    // Moves the home and configuration folders to a temporary place, so the documents folder
    // expected below does not depend on the machine running the test.
    qftest::ScopedEnv homeEnv("HOME", home.path());
    qftest::ScopedEnv config("XDG_CONFIG_HOME", home.path());
    qftest::ScopedEnv documents("XDG_DOCUMENTS_DIR", "");
    ASSERT_EQ(mkdir((home.path() + "/Documents").c_str(), 0700), 0);
    qftest::TempFolder folder;
    f.settings.autoSave = 1;
    struct Case { std::string location; std::string opened; };
    // An existing folder opens as it is, a path with missing parts opens at its nearest existing
    // parent, and a relative one falls back to the documents folder.
    for (const Case& c : {Case{folder.path(), folder.path()}, Case{folder.path() + "/not/yet", folder.path()},
                          Case{"relative", home.path() + "/Documents"}}) {
        CPrefDlg d(nullptr, f.settings, f.Copies());
        C<QLineEdit>(&d, 1030)->setText(QString::fromStdString(c.location));
        QString opened, selected;
        // Has to be in place before OnBrowse(), which returns only once the file dialog is
        // answered. It notes where the dialog stands and then cancels it.
        uitest::DialogAnswers answers([&](QDialog& dialog) {
            if (auto* files = dynamic_cast<QFileDialog*>(&dialog)) {
                opened = files->directory().absolutePath();
                selected = files->selectedFiles().value(0);
            }
            return static_cast<int>(QDialog::Rejected);
        });
        d.OnBrowse();
        EXPECT_EQ(opened.toStdString(), c.opened) << c.location;
        EXPECT_EQ(QFileInfo(selected).absolutePath().toStdString(), c.opened) << c.location;
        EXPECT_TRUE(QFileInfo(selected).fileName().startsWith("Doc")) << selected.toStdString();
    }
}

TEST(SaveDialogs, LongLocationIsRefusedAndRestored) {
    PrefFixture f;
    f.settings.autoSave = 1;
    CPrefDlg d(nullptr, f.settings, f.Copies());
    auto* location = C<QLineEdit>(&d, 1030);
    // 100 characters pass without a message although no such folder exists: leaving the field
    // raises no complaint about that.
    location->setText(QString(100, 'a'));
    d.OnLocationKillFocus();
    EXPECT_TRUE(f.messages.shown.empty());
    location->setText(QString(101, 'a'));
    d.OnLocationKillFocus();
    EXPECT_TRUE(f.messages.Showed(MSG_INVALID_NAME));
    // What comes back is the folder the dialog was opened with, not the 100 characters accepted
    // just before.
    EXPECT_EQ(location->text(), "/data/scans");
}

TEST(SaveDialogs, BrowseTakesFolderNameAndTypeFromTheChosenFile) {
    PrefFixture f;
    qftest::TempFolder folder;
    f.settings.autoSave = 1;
    f.settings.fileType = FILETYPE_PDF;
    f.settings.compression = 2;
    f.settings.numbering = 30;
    const std::string kept = folder.write("My.Report.tif", "existing");
    struct Case { const char* file; int filter; int type; const char* name; };
    // Both TIFF types use .tif, so the chosen filter tells them apart. "c.txt" matches no type,
    // and the dialog stays at PDF although filter 1 was chosen. Only the last extension is cut
    // off, which leaves "My.Report".
    for (const Case c : {Case{"My.Report.tif", 2, FILETYPE_MULTI_TIFF, "My.Report"},
                         Case{"My.Report.tif", 3, FILETYPE_TIFF, "My.Report"}, Case{"a.bmp", 1, FILETYPE_BMP, "a"},
                         Case{"b.pdf", 4, FILETYPE_PDF, "b"}, Case{"c.txt", 1, FILETYPE_PDF, "c"}}) {
        CPrefDlg d(nullptr, f.settings, f.Copies());
        int requestedFilter = 0;
        // Takes the place of the file dialog: it reads the request, fills in the choice and
        // returns true for a file chosen. It refers to locals of this loop, so it is taken out
        // again right after OnBrowse().
        SetBrowseRunner([&](BrowseRequest& r) {
            requestedFilter = r.filterIndex;
            r.chosenPath = QString::fromStdString(folder.file(c.file));
            r.chosenFilter = c.filter;
            return true;
        });
        d.OnBrowse();
        SetBrowseRunner(nullptr);
        // Filters count from 1 and file types from 0.
        EXPECT_EQ(requestedFilter, FILETYPE_PDF + 1);
        EXPECT_EQ(C<QLineEdit>(&d, 1030)->text().toStdString(), folder.path());
        EXPECT_EQ(C<QComboBox>(&d, 1034)->currentIndex(), c.type) << c.file;
        EXPECT_EQ(C<QLineEdit>(&d, 1031)->text(), c.name) << c.file;
        // The chosen name differs from "Doc", so the numbering restarts from 30 to 1, as it does
        // when a new name is typed.
        EXPECT_EQ(C<QLineEdit>(&d, 1083)->text(), "001");
    }
    // The probe never harms a file that is there.
    std::ifstream in(kept);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "existing");
    // Choosing a file that does not exist yet must not leave one behind.
    EXPECT_FALSE(batchtest::Exists(folder.file("a.bmp")));
}

// A dialog's own title bar: a close button, no minimize or maximize button.
bool HasDialogChrome(const QWidget& w) {
    const Qt::WindowFlags flags = w.windowFlags();
    // The window type fills several bits, some shared between types, so it is masked out before
    // comparing. The customize hint makes Qt use only the title bar buttons named in the flags.
    return (flags & Qt::WindowType_Mask) == Qt::Dialog && (flags & Qt::CustomizeWindowHint) &&
           (flags & Qt::WindowCloseButtonHint) && !(flags & Qt::WindowMinimizeButtonHint) &&
           !(flags & Qt::WindowMaximizeButtonHint);
}

TEST(SaveDialogs, DialogChromeAndALocationShownFromItsStart) {
    PrefFixture f;
    f.settings.autoSave = 1;
    f.folder = "/home/someone/a/rather/long/path/of/folders/that/goes/on/and/on/MyDocuments";
    CSaveDlg save(nullptr, f.settings, f.Copies());
    CPrefDlg pref(nullptr, f.settings, f.Copies());
    // The list type is spelled out because the two pointers have different types and none could be
    // deduced.
    for (QDialog* d : std::initializer_list<QDialog*>{&save, &pref}) {
        EXPECT_TRUE(HasDialogChrome(*d)) << d->windowTitle().toStdString();
        auto* location = C<QLineEdit>(d, 1030);
        EXPECT_EQ(location->cursorPosition(), 0) << "the folder's start shows";
        location->setText("/data/elsewhere/Scans");
        // QLineEdit puts the cursor at the end of new text, which would show the tail of a long
        // folder. The dialog has to move it back after every change, not just when it is built.
        EXPECT_EQ(location->cursorPosition(), 0);
    }
    // The usual folder shows whole.
    auto* location = C<QLineEdit>(&save, 1030);
    // Gives the controls their laid-out sizes without showing the dialog; before this width()
    // would not be the real width.
    save.adjustSize();
    location->setText("/home/someone/Documents/MyDocuments");
    EXPECT_GE(location->width(), location->fontMetrics().horizontalAdvance(location->text()));
}

TEST(SaveDialogs, BrowseShowsWholeColumnsInADialogFrame) {
    PrefFixture f;
    f.settings.autoSave = 1;
    qftest::TempFolder folder;
    for (const char* name : {"page.bmp", "page.BMP", "page.tif", "page.pdf"}) folder.write(name, std::string(722000, 'x'));
    f.folder = folder.path();
    CSaveDlg d(nullptr, f.settings, f.Copies());
    // The checks run inside the callback, so without this flag the test would pass even if no file
    // dialog ever opened.
    bool seen = false;
    uitest::DialogAnswers answers([&](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        if (!files) return int(QDialog::Rejected);
        seen = true;
        EXPECT_TRUE(HasDialogChrome(dialog));
        auto* view = dialog.findChild<QTreeView*>();
        // An ASSERT cannot be used in a function that returns a value, so the check is followed by
        // a plain return. The int() casts give all returns the one type the lambda needs.
        EXPECT_NE(view, nullptr);
        if (!view) return int(QDialog::Rejected);
        dialog.show();
        // The folder is read in the background; its file shows once read.
        QElapsedTimer clock;
        clock.start();
        // Keeps handling events while waiting, since the rows arrive through the event loop. After
        // five seconds it gives up, and the row count check below reports it.
        while (view->model()->rowCount(view->rootIndex()) == 0 && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more pass handles what the arrival of the rows has queued before the widths are
        // measured.
        QApplication::processEvents();
        EXPECT_GT(view->model()->rowCount(view->rootIndex()), 0);
        QHeaderView* header = view->header();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column)) continue;
            // QTreeView makes sizeHintForColumn() protected while its base class has it public,
            // hence the cast.
            EXPECT_GE(header->sectionSize(column), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column)) << "column " << column;
        }
        dialog.hide();
        return int(QDialog::Rejected);
    });
    d.OnBrowse();
    EXPECT_TRUE(seen);
}

TEST(SaveDialogs, BrowseRefusesATypedNameWithADot) {
    PrefFixture f;
    f.settings.autoSave = 1;
    CPrefDlg d(nullptr, f.settings, f.Copies());
    C<QLineEdit>(&d, 1031)->setText("My.Report");
    bool asked = false;
    // The assignment both notes the call and supplies the true that means a file was chosen.
    SetBrowseRunner([&](BrowseRequest&) { return asked = true; });
    d.OnBrowse();
    SetBrowseRunner(nullptr);
    // The typed name is checked before any file dialog opens, and the field goes back to "Doc". A
    // dot in a name taken from a chosen file is accepted, as in the Browse test above.
    EXPECT_FALSE(asked);
    EXPECT_TRUE(f.messages.Showed(MSG_INVALID_NAME));
    EXPECT_EQ(C<QLineEdit>(&d, 1031)->text(), "Doc");
}

TEST(SaveDialogs, OkStoresWhatAutomaticSavingAllows) {
    // Both rounds make the same edits. Folder, name and number are stored only with automatic
    // saving on; the type, the compression and the choice of a dialog for each session are stored
    // either way.
    for (bool checked : {true, false}) {
        PrefFixture f;
        f.settings.autoSave = 1;
        f.settings.numbering = 3;
        CPrefDlg d(nullptr, f.settings, f.Copies());
        C<QCheckBox>(&d, 1077)->setChecked(checked);
        C<QLineEdit>(&d, 1030)->setText("/other");
        C<QLineEdit>(&d, 1031)->setText("Inv");
        // No focus handler runs before OK, so accept() itself has to read the typed text. It is
        // read as decimal: "0077" gives 77.
        C<QLineEdit>(&d, 1083)->setText("0077");
        C<QComboBox>(&d, 1034)->setCurrentIndex(FILETYPE_PDF);
        d.OnFileTypeChanged();
        // Must follow OnFileTypeChanged(), which sets up the list for PDF and resets the
        // selection; index 3 exists only in that list.
        C<QComboBox>(&d, 1035)->setCurrentIndex(3);
        C<QCheckBox>(&d, 1089)->setChecked(false);
        d.accept();
        EXPECT_EQ(f.settings.autoSave, checked ? 1 : 0);
        EXPECT_EQ(f.autoSave, checked ? 1 : 0);
        EXPECT_EQ(f.folder, checked ? "/other" : "/data/scans");
        EXPECT_EQ(f.prefix, checked ? "Inv" : "Doc");
        EXPECT_EQ(f.settings.numbering, checked ? 77 : 3);
        EXPECT_EQ(f.settings.fileType, FILETYPE_PDF);
        EXPECT_EQ(f.settings.compression, 3);
        EXPECT_EQ(f.settings.saveDialogEachSession, 0);
        EXPECT_EQ(f.saveDialog, 0);
    }
}

TEST(SaveDialogs, PreferencesReopenOnAnUnusableFolder) {
    uitest::DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    std::vector<int> focusRequests;
    const std::string good = f.save.path();
    {
        // Answers each opening of the dialog as a user would. It calls accept() itself, so the
        // dialog's own storing takes place, and then passes on the result.
        uitest::DialogAnswers answers([&](QDialog& d) {
            auto* pref = dynamic_cast<CPrefDlg*>(&d);
            EXPECT_NE(pref, nullptr);
            focusRequests.push_back(C<QLineEdit>(&d, 1030)->hasFocus() ? 1 : 0);
            C<QCheckBox>(&d, 1077)->setChecked(true);
            // The entry for this opening is already in the list, so a size of 1 means the first
            // one. That one gets the unusable folder, the next the good one.
            C<QLineEdit>(&d, 1030)->setText(focusRequests.size() == 1 ? "/no/such/folder" : QString::fromStdString(good));
            C<QLineEdit>(&d, 1031)->setText("Batch");
            d.accept();
            return d.result();
        });
        // One command covers both openings: the missing folder is reported, the dialog comes up
        // again, and the good folder ends it.
        f.dialog->RunCommand(ID_PREFERENCES);
    }
    EXPECT_EQ(focusRequests.size(), 2u);
    EXPECT_TRUE(f.messages.Showed(MSG_PATH_MISSING));
    // The request to put the focus on a field is used up by the reopened dialog and must not reach
    // a later one.
    EXPECT_EQ(f.dialog->Core()->focusRequest, FOCUS_NONE);
    EXPECT_EQ(std::string(f.dialog->Settings()->saveFolder), good);
    EXPECT_EQ(std::string(f.dialog->Settings()->namePrefix), "Batch");
    // In Qt button text a single ampersand marks the shortcut key and a doubled one is shown as a
    // plain ampersand. The label follows from automatic saving now being on.
    EXPECT_EQ(f.dialog->ToolButton(ID_SCAN)->text(), "&Scan && Save");
}

}  // namespace
