// The main dialog against a scripted scan client: its controls from the
// settings file, the list handlers, Restore Defaults, Pages to Scan, the
// control states around a scan, Clear, the keyboard, and shut-down.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "installed_model.h"
#include "page_strip.h"
#include "pictures.h"
#include "qfui/qfui.h"
#include "small_dialogs.h"
#include "view_wnd.h"
#include "ui_fixture.h"
#include "ui_strings.h"

namespace {

using namespace batchscan;
using uitest::DialogFixture;

TEST(MainDialog, ControlsStartFromTheSettingsFile) {
    // The lambda fills the settings the dialog starts from. The values differ from the defaults,
    // so a control that ignored its setting would be noticed.
    DialogFixture f([](CUtilSettings& s) {
        s.mode = 2;
        // This is a code and not a place in the list: code 2 stands for 300 dpi, which is list
        // entry 1, and code 1 for 400 dpi, list entry 2. The checks below look at both the entry
        // text and the chosen text for that reason.
        s.resolutionIndex = 2;
        s.pageSize = 54;
        s.scanRange = 4;
        s.autoSave = 1;
        s.landscape = 1;
    }, MODEL_QF90_TRN);
    ASSERT_EQ(f.startResult, 0);
    EXPECT_EQ(f.dialog->windowTitle(), "Lumivue Utility for QF70/90");
    auto* mode = f.C<QComboBox>(1047);
    ASSERT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->itemText(0), "Text (Error Diffusion)");
    EXPECT_EQ(mode->currentIndex(), 2);
    auto* resolution = f.C<QComboBox>(1002);
    // The blank at the end belongs to the entry's text and is compared too.
    EXPECT_EQ(resolution->itemText(2), "400 dpi ");
    EXPECT_EQ(resolution->currentText(), "300 dpi");
    auto* size = f.C<QComboBox>(1006);
    EXPECT_EQ(size->currentText(), "Maximum");
    EXPECT_EQ(f.C<QComboBox>(1011)->currentText(), "Specify");
    EXPECT_EQ(f.C<QLineEdit>(1110)->text(), "001");
    EXPECT_TRUE(f.Ctl(1110)->isEnabled());
    EXPECT_TRUE(f.C<QRadioButton>(1109)->isChecked());
    // With automatic saving on, the button names both steps. In Qt a single & marks the Alt key's
    // letter and a double one shows an ampersand.
    EXPECT_EQ(f.dialog->ToolButton(ID_SCAN)->text(), "&Scan && Save");
    EXPECT_FALSE(f.dialog->ToolButton(ID_SAVE)->isEnabled());
    EXPECT_FALSE(f.dialog->ToolButton(ID_CLEAR)->isEnabled());
    EXPECT_TRUE(f.dialog->ToolButton(ID_PREFERENCES)->isEnabled());
    // Without pages the page field is empty and disabled, and the total reads "/ 0".
    EXPECT_TRUE(f.C<QLineEdit>(1005)->text().isEmpty());
    EXPECT_FALSE(f.Ctl(1005)->isEnabled());
    EXPECT_EQ(f.C<QLabel>(1022)->text(), "/ 0");
    for (int hidden : {1068, 1069, 1070, 1013, 1029, 1042}) EXPECT_FALSE(f.Ctl(hidden)->isVisible()) << hidden;
    EXPECT_TRUE(f.messages.shown.empty());
}

// The model decides two things independently: whether the five screen image controls show, and
// whether the scan range list has five entries or just "Current Page". The four cases cover each
// combination of the two.
TEST(MainDialog, ModelDecidesScreenImageAndScanRange) {
    struct Case { int model; bool screenImage; int ranges; };
    for (const Case c : {Case{MODEL_OTHER, false, 5}, Case{MODEL_QF90_TRN, true, 5}, Case{MODEL_QF90, true, 1},
                         Case{MODEL_QF70, false, 1}}) {
        DialogFixture f(nullptr, c.model);
        ASSERT_EQ(f.startResult, 0);
        for (int id : {1053, 1111, 1112, 1108, 1109}) EXPECT_EQ(f.Ctl(id)->isVisible(), c.screenImage) << c.model;
        auto* range = f.C<QComboBox>(1011);
        EXPECT_EQ(range->count(), c.ranges) << c.model;
        // With a full list the check is only that its first entry is chosen; a list of one must
        // hold "Current Page".
        EXPECT_EQ(range->currentText(), c.ranges == 1 ? "Current Page" : range->itemText(0));
    }
}

// Start fails with -1 and a message, but the stored mode must survive. A second settings object
// reads it back from the program folder, so the check is on the file and not on the dialog's
// memory.
TEST(MainDialog, MissingInstallationKeyEndsTheProgramAndKeepsTheSettings) {
    DialogFixture f([](CUtilSettings& s) { s.mode = 1; }, MODEL_NO_KEY);
    EXPECT_EQ(f.startResult, -1);
    EXPECT_TRUE(f.messages.Showed(MSG_REGISTRY));
    CUtilSettings again;
    again.Load(f.program.path() + "/");
    EXPECT_EQ(again.mode, 1);
    EXPECT_EQ(again.FolderReady(), 1);
}

TEST(MainDialog, ListsSetTheSettingsAndTheScanRecord) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    auto* resolution = f.C<QComboBox>(1002);
    resolution->setCurrentIndex(1);
    // The handler is called directly after the list is set, so the result does not depend on which
    // signal a change made by code sends out.
    f.dialog->OnResolutionSelEnd();
    // Entry 1 of the list is stored as code 2, and the resolution itself is set to 300 along with
    // it.
    EXPECT_EQ(f.dialog->Settings()->resolutionIndex, 2);
    EXPECT_FLOAT_EQ(f.dialog->Settings()->xResolution, 300.0f);
    struct Case { const char* text; int code; int autoSize; int maxSize; };
    // Two sizes are carried by flags in the scan record: Trimming (code 0) sets autoSize and
    // Maximum (code 54) sets maxSize. An ordinary size such as B5 (code 2) sets neither.
    for (const Case c : {Case{"Trimming", 0, 1, 0}, Case{"Maximum", 54, 0, 1}, Case{"B5", 2, 0, 0}}) {
        auto* size = f.C<QComboBox>(1006);
        size->setCurrentIndex(size->findText(c.text));
        f.dialog->OnPageSizeSelEnd();
        EXPECT_EQ(f.dialog->Settings()->pageSize, c.code);
        // Starting a scan makes the core fill in the record, which the scripted client keeps in
        // "last" for the checks below.
        f.dialog->Core()->StartScanning(false);
        EXPECT_EQ(f.client.last.pageSize, c.code == 54 ? 54 : c.code);
        EXPECT_EQ(f.client.last.autoSize, c.autoSize) << c.text;
        EXPECT_EQ(f.client.last.maxSize, c.maxSize) << c.text;
        // The 300 dpi chosen before the loop must still be there in each scan, whatever the paper
        // size.
        EXPECT_FLOAT_EQ(f.client.last.xResolution, 300.0f);
    }
    auto* range = f.C<QComboBox>(1011);
    for (int i = 0; i < 5; ++i) {
        range->setCurrentIndex(i);
        f.dialog->OnScanRangeSelEnd();
        EXPECT_EQ(f.dialog->Settings()->scanRange, i);
        // Only the last entry, "Specify", needs a number of pages, so the edit field and its spin
        // control are enabled for that one alone.
        EXPECT_EQ(f.Ctl(1110)->isEnabled(), i == 4);
        EXPECT_EQ(f.Ctl(1114)->isEnabled(), i == 4);
    }
    f.C<QComboBox>(1047)->setCurrentIndex(1);
    f.dialog->OnModeSelEnd();
    EXPECT_EQ(f.dialog->Settings()->mode, 1);
}

TEST(MainDialog, RestoreDefaultsFollowsTheCountry) {
    // Each country gets a fresh dialog, so nothing left over from the first round can satisfy the
    // second.
    for (int us : {0, 1}) {
        DialogFixture f;
        ASSERT_EQ(f.startResult, 0);
        CUtilSettings& s = *f.dialog->Settings();
        // Set after the start: Restore Defaults has to look at the country when it runs, not when
        // the dialog was built.
        s.usLocale = us;
        f.C<QComboBox>(1047)->setCurrentIndex(2);
        f.C<QComboBox>(1002)->setCurrentIndex(0);
        f.C<QComboBox>(1006)->setCurrentIndex(4);
        f.C<QComboBox>(1011)->setCurrentIndex(4);
        f.C<QLineEdit>(1110)->setText("250");
        // Typed text enters the settings only when the field loses focus, so leaving the field is
        // played here. Without it 250 would stay mere text.
        f.dialog->OnPagesToScanKillFocus();
        f.C<QRadioButton>(1109)->click();
        ASSERT_EQ(s.landscape, 1);
        f.dialog->OnRestoreDefaults();
        EXPECT_EQ(f.C<QComboBox>(1002)->currentText(), "400 dpi ");
        EXPECT_EQ(f.C<QComboBox>(1006)->currentText(), us ? "Letter" : "A4");
        EXPECT_EQ(f.C<QComboBox>(1047)->currentIndex(), 0);
        EXPECT_EQ(f.C<QComboBox>(1011)->currentText(), "Current Page");
        EXPECT_EQ(f.C<QLineEdit>(1110)->text(), "001");
        EXPECT_TRUE(f.C<QRadioButton>(1108)->isChecked());
        EXPECT_EQ(f.dialog->UnitsChoice(), 0);
        // What the lists show is what the next scan uses.
        EXPECT_EQ(s.landscape, 0);
        EXPECT_EQ(s.mode, 0);
        // Code 1 is the 400 dpi entry, although that entry stands at position 2 of the list.
        EXPECT_EQ(s.resolutionIndex, 1);
        // Code 3 is Letter and code 1 is A4.
        EXPECT_EQ(s.pageSize, us ? 3 : 1);
        EXPECT_EQ(s.scanRange, 0);
        EXPECT_EQ(s.pagesToScan, 1);
    }
}

// The field accepts 1 to 30000. Anything else is dropped in favour of the last accepted number,
// and what is shown is padded to at least three digits.
TEST(MainDialog, PagesToScanSpinAndLeavingTheField) {
    DialogFixture f([](CUtilSettings& s) { s.scanRange = 4; });
    ASSERT_EQ(f.startResult, 0);
    auto* edit = f.C<QLineEdit>(1110);
    struct Case { const char* typed; const char* shown; int value; };
    // The cases build on each other: 7 is accepted first, so 0, 30001 and an empty field all fall
    // back to 007. Then 1234 and the upper limit 30000 are taken as they are.
    for (const Case c : {Case{"7", "007", 7}, Case{"0", "007", 7}, Case{"30001", "007", 7}, Case{"", "007", 7},
                         Case{"1234", "1234", 1234}, Case{"30000", "30000", 30000}}) {
        edit->setText(c.typed);
        f.dialog->OnPagesToScanKillFocus();
        EXPECT_EQ(edit->text(), c.shown) << c.typed;
        EXPECT_EQ(f.dialog->Settings()->pagesToScan, c.value) << c.typed;
    }
    // Already at the upper limit, so a step up changes nothing.
    f.dialog->OnPagesToScanDelta(1);
    EXPECT_EQ(edit->text(), "30000");
    // The field is not left after this text is set. The step must start from the 998 shown and not
    // from the stored 30000.
    edit->setText("998");
    f.dialog->OnPagesToScanDelta(1);
    EXPECT_EQ(edit->text(), "999");
    // Going from 999 to 1000 makes the text one digit longer; three digits are a minimum width,
    // not a fixed one.
    f.dialog->OnPagesToScanDelta(1);
    EXPECT_EQ(edit->text(), "1000");
    edit->setText("1");
    // At the lower limit a step down stays at 1.
    f.dialog->OnPagesToScanDelta(-1);
    EXPECT_EQ(edit->text(), "001");
    EXPECT_EQ(f.dialog->Settings()->pagesToScan, 1);
}

// The page files in the utility's temporary folder (which also holds its lock file).
int PageFiles(const std::string& folder) {
    int n = 0;
    // A name counts when "Doc" stands at its very start; the comparison adds 1 or 0.
    for (const std::string& name : batchtest::ListFolder(folder)) n += name.rfind("Doc", 0) == 0;
    return n;
}

TEST(MainDialog, ScanShowsPagesAndClearRemovesThem) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.dialog->RunCommand(ID_SCAN);
    EXPECT_EQ(f.client.starts, 1);
    EXPECT_FALSE(f.dialog->ToolButton(ID_SCAN)->isEnabled()) << "locked for the scan";
    EXPECT_FALSE(f.dialog->isEnabled());
    auto* core = f.dialog->Core();
    for (int n = 1; n <= 5; ++n) {
        // The client holds the picture of the page just read, and the event that follows makes the
        // core fetch it. The order matters: picture first, then event.
        f.client.current = batchtest::GlobalDib(testdib::MakeDib(batchtest::OneBitPage(128, 160, n)));
        core->OnScanEvent(tw_ImageTransferred, 1);
    }
    core->OnScanEvent(tw_BatchEnded, 1);
    // The end of the batch, not the last page, gives the window back to the user.
    EXPECT_TRUE(f.dialog->isEnabled());
    EXPECT_EQ(f.C<QLineEdit>(1005)->text(), "1");
    EXPECT_EQ(f.C<QLabel>(1022)->text(), "/ 5");
    EXPECT_TRUE(f.dialog->StripScrollBar()->isVisible());
    // The strip shows four thumbnails at a time, so the fifth page is what brings up the scroll
    // bar.
    EXPECT_EQ(f.dialog->Strip()->ThumbnailCount(), 4);
    EXPECT_TRUE(f.dialog->ToolButton(ID_CLEAR)->isEnabled());
    EXPECT_TRUE(f.dialog->ToolButton(ID_SAVE)->isEnabled());
    // Preferences stays locked as long as pages are held and opens again after Clear.
    EXPECT_FALSE(f.dialog->ToolButton(ID_PREFERENCES)->isEnabled());
    EXPECT_TRUE(f.Ctl(1023)->isEnabled());
    // Copied into a string of its own, so the same folder can be counted again after Clear.
    const std::string tempFolder = f.dialog->Settings()->tempFolder;
    EXPECT_EQ(PageFiles(tempFolder), 5);

    f.dialog->RunCommand(ID_CLEAR);
    EXPECT_EQ(PageFiles(tempFolder), 0);
    EXPECT_FALSE(f.dialog->Strip()->HasThumbnails());
    // After Clear the page count is 1 while the label says "/ 0". The count alone therefore does
    // not tell whether there are pages; the strip does.
    EXPECT_EQ(f.dialog->Settings()->pageCount, 1);
    EXPECT_EQ(f.C<QLabel>(1022)->text(), "/ 0");
    EXPECT_FALSE(f.dialog->ToolButton(ID_CLEAR)->isEnabled());
    EXPECT_TRUE(f.dialog->ToolButton(ID_PREFERENCES)->isEnabled());
    EXPECT_FALSE(f.dialog->StripScrollBar()->isVisible());
}

TEST(MainDialog, AltKeysRunOnlyEnabledCommandsAndEscapeKeepsTheDialog) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(2);
    // Disabled by hand, to show that the Alt key asks the button's state and does not run the
    // command behind its back.
    f.dialog->ToolButton(ID_SCAN)->setEnabled(false);
    f.Key(f.Ctl(1047), Qt::Key_S, Qt::AltModifier, "s");
    // The one start comes from f.Scan above.
    EXPECT_EQ(f.client.starts, 1) << "Scan is disabled";
    f.Key(f.Ctl(1047), Qt::Key_C, Qt::AltModifier, "c");
    EXPECT_FALSE(f.dialog->Strip()->HasThumbnails()) << "Alt+C cleared";
    // Escape normally rejects a QDialog, so the main dialog has to hold this key back.
    f.Key(f.Ctl(1047), Qt::Key_Escape);
    EXPECT_TRUE(f.dialog->isVisible());
    EXPECT_EQ(f.dialog->result(), 0);
}

TEST(MainDialog, ClosingWithUnsavedPagesAsksFirst) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1);
    int asked = 0;
    {
        // The answers apply while this object lives. The braces end the refusal before the second
        // block installs the consent.
        uitest::DialogAnswers answers([&](QDialog& d) {
            ++asked;
            EXPECT_NE(dynamic_cast<CClearConfirmDlg*>(&d), nullptr);
            return static_cast<int>(QDialog::Rejected);
        });
        f.dialog->reject();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.dialog->isVisible());
    {
        uitest::DialogAnswers answers([&](QDialog&) { return static_cast<int>(QDialog::Accepted); });
        f.dialog->reject();
    }
    EXPECT_FALSE(f.dialog->isVisible());
}

// Runs what the event loop has queued (a close kept for the end of a scan).
void Settle() {
    // Several rounds, because handling one queued event may queue the next.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The window stays while a scan runs: its pages come in through its events.
// A close meanwhile is kept and carried out once the batch has ended, after
// the question for the unsaved pages; Cancel there keeps the window and
// forgets the close.
// A close while pages come in stops the batch: the page already read is
// kept and no further one is asked for; the question comes once the batch
// has ended, and Cancel there keeps the window.
TEST(MainDialog, CloseWhileAScanRunsStopsTheBatchThenAsks) {
    // The four combinations of scan command and answer must behave alike until the question is
    // answered.
    for (const bool showDriver : {false, true}) {
        for (const bool answerOk : {true, false}) {
            SCOPED_TRACE(std::string(showDriver ? "Show Driver" : "Scan") + (answerOk ? ", OK" : ", Cancel"));
            DialogFixture f;
            ASSERT_EQ(f.startResult, 0);
            int asked = 0;
            uitest::DialogAnswers answers([&](QDialog& d) {
                ++asked;
                EXPECT_NE(dynamic_cast<CClearConfirmDlg*>(&d), nullptr);
                return static_cast<int>(answerOk ? QDialog::Accepted : QDialog::Rejected);
            });
            CUtilityCore* core = f.dialog->Core();
            core->OnScan(showDriver);
            ASSERT_FALSE(f.dialog->isEnabled());
            // Page 1 arrives before any close and returns 1, so the batch goes on. The close
            // follows it, so pages 2 and 3 return 0. They are delivered all the same, and are
            // still kept.
            for (int n = 1; n <= 3; ++n) {
                f.client.current = batchtest::GlobalDib(testdib::MakeDib(batchtest::OneBitPage(128, 160, n)));
                // After the close, the page already read comes in and ends the batch.
                EXPECT_EQ(core->OnScanEvent(tw_ImageTransferred, 1), n == 1 ? 1 : 0) << "page " << n;
                // The title bar's close box, and a direct Cancel, while pages come in.
                EXPECT_FALSE(f.dialog->close()) << "page " << n;
                // Repeated closes during one batch add up to a single question: three pages with
                // two attempts each still give one at the end.
                f.dialog->reject();
                Settle();
                EXPECT_TRUE(f.dialog->isVisible());
                EXPECT_FALSE(f.dialog->isEnabled());
            }
            EXPECT_EQ(asked, 0) << "nothing is asked while the batch runs";
            core->OnScanEvent(tw_BatchEnded, 1);
            EXPECT_EQ(f.dialog->Settings()->pageCount, 3);
            EXPECT_EQ(f.C<QLabel>(1022)->text(), "/ 3");
            for (int n = 1; n <= 3; ++n) EXPECT_TRUE(batchtest::Exists(f.dialog->Settings()->TempPageName(n)));
            // The kept close is carried out by the event loop and not inside the batch-end event,
            // so the loop has to run before the question can be counted.
            Settle();
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(f.dialog->isVisible(), !answerOk);
            // With OK the window is gone and there is nothing further to scan with.
            if (answerOk) continue;
            // Forgotten: the next batch runs on and ends with the window still there.
            EXPECT_TRUE(f.dialog->isEnabled());
            // Marks the pages as saved, so that starting the next scan does not bring up the
            // question for unsaved pages. The count of questions must stay at 1.
            core->pagesSaved = 1;
            core->OnScan(false);
            for (int n = 1; n <= 2; ++n) {
                f.client.current = batchtest::GlobalDib(testdib::MakeDib(batchtest::OneBitPage(128, 160, n)));
                // Returning 1 for each page shows that the earlier request to stop does not carry
                // over.
                EXPECT_EQ(core->OnScanEvent(tw_ImageTransferred, 1), 1) << "page " << n << " of the next batch";
            }
            core->OnScanEvent(tw_BatchEnded, 1);
            Settle();
            EXPECT_EQ(asked, 1);
            EXPECT_TRUE(f.dialog->isVisible());
        }
    }
}

// The source's window closed without a scan: no pages, so no question.
TEST(MainDialog, CloseWhileTheSourceWindowIsOpenEndsTheProgramWhenItCloses) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.dialog->Core()->OnScan(true);
    // The close is refused for now but remembered; it takes effect after the source reports that
    // its window has closed.
    EXPECT_FALSE(f.dialog->close());
    Settle();
    EXPECT_TRUE(f.dialog->isVisible());
    f.dialog->Core()->OnScanEvent(tw_SourceClosed, 0);
    Settle();
    EXPECT_FALSE(f.dialog->isVisible());
}

// What a second start asks of the running utility: the id of the window
// that takes the keys, so the window manager can be asked for it, and that
// window comes forward. During a scan that is the scan's window (the
// progress window, over the source's window when it shows), not the
// disabled main window; a minimised utility is shown again first.
TEST(MainDialog, RunningUtilityAnswersASecondStartWithTheWindowThatTakesTheKeys) {
    uitest::App();
    // The order of these declarations matters: locals are destroyed in reverse, so the dialog goes
    // first, while the client it points to, the folders and the environment settings still exist.
    qftest::TempRegistry registry;
    qftest::TempFolder program, temp, runtime;
    qftest::ScopedEnv tmpdir("TMPDIR", temp.path());
    qftest::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    uitest::FakeScanClient client;
    UtilityOptions options;
    options.programFolder = program.path() + "/";
    options.openTwain = false;
    options.scanClient = &client;
    options.checkModel = [] { return 0; };
    // The name leads to the socket on which the utility listens: secondStart below builds the path
    // from the same name with ".front" added.
    options.instanceName = "front_test";
    CUtilityDlg first(options);
    ASSERT_EQ(first.Start(), 0);

    // Both sides live in one thread, so a blocking read would keep the utility from answering. The
    // loop runs events until a whole line has arrived or ten seconds are over. The line holds the
    // window id as a decimal number.
    const auto secondStart = [] {
        QLocalSocket second;
        second.connectToServer(QString::fromStdString(CSingleInstance::LockPath("front_test") + ".front"));
        QElapsedTimer clock;
        clock.start();
        while (!second.canReadLine() && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(second.canReadLine()) << "no answer from the running utility";
        const qulonglong window = second.readLine().trimmed().toULongLong();
        second.disconnectFromServer();
        return window;
    };
    // The scan's windows as the source makes them: owned by the utility, the
    // progress window by the source's window when that one shows.
    const auto ownedWindow = [](QWidget* owner, const char* title) {
        auto* window = new QWidget(owner, Qt::Dialog);
        // Closing such a window deletes it, so the callers hold it in a QPointer, which turns null
        // when that happens.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QString::fromLatin1(title));
        window->show();
        return window;
    };
    const struct {
        const char* when;
        bool sourceWindow;
        bool progressWindow;
        bool dialog;
    } cases[] = {
        {"no scan", false, false, false},
        {"a dialog open over it", false, false, true},
        {"a scan from the utility", false, true, false},
        {"a scan from the source's window", true, true, false},
    };
    // Each round starts minimised again, so every answer also has to bring the main window back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        first.showMinimized();
        ASSERT_TRUE(first.isMinimized());
        QPointer<QWidget> source = c.sourceWindow ? ownedWindow(&first, "Lumivue") : nullptr;
        QPointer<QWidget> progress;
        if (c.progressWindow) {
            // The scan disables the windows it was started from, then opens
            // its progress window enabled over them.
            first.EnableMainWindow(false);
            if (source) source->setEnabled(false);
            // The owner is the source's window when there is one, otherwise the main window.
            progress = ownedWindow(source ? source.data() : &first, "Now Scanning...");
            progress->setEnabled(true);
        }
        QPointer<QWidget> dialog;
        if (c.dialog) {
            dialog = ownedWindow(&first, "Save");
            // Qt ignores a change of modality on a visible window, so it is hidden first and shown
            // again afterwards.
            dialog->hide();
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
        }
        // The window on top wins: the progress window in both scan cases, the dialog in the second
        // case, and the main window when nothing is open over it.
        QWidget* expected = progress ? progress.data() : dialog ? dialog.data() : &first;

        EXPECT_EQ(secondStart(), static_cast<qulonglong>(expected->winId()));
        EXPECT_FALSE(first.isMinimized());
        EXPECT_TRUE(first.isVisible());
        if (progress) {
            // Undoes what the scan did before the next round. The progress window goes before the
            // source's window, which may own it.
            first.EnableMainWindow(true);
            delete progress;
        }
        // Either pointer may be null here, and deleting a null pointer does nothing.
        delete source;
        delete dialog;
    }
}

TEST(MainDialog, ShutDownDeletesPagesAndWritesTheSettings) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(3);
    // The folder's name is copied before the shut-down, since it is needed for the check after it.
    const std::string tempFolder = f.dialog->Settings()->tempFolder;
    // Changed only in memory; finding 77 in a newly loaded settings object shows that the
    // shut-down wrote the file.
    f.dialog->Settings()->numbering = 77;
    f.dialog->Shutdown();
    EXPECT_FALSE(batchtest::Exists(tempFolder));
    CUtilSettings again;
    again.Load(f.program.path() + "/");
    EXPECT_EQ(again.numbering, 77);
}

TEST(MainDialog, SaveCommandExportsThroughTheSaveDialog) {
    DialogFixture f([](CUtilSettings& s) { s.fileType = FILETYPE_BMP; });
    ASSERT_EQ(f.startResult, 0);
    f.Scan(2);
    // Accepting the dialog is what starts the export. Its own result is then handed back, so the
    // caller sees what accept() led to.
    uitest::DialogAnswers answers([](QDialog& d) {
        d.accept();
        return d.result();
    });
    f.dialog->RunCommand(ID_SAVE);
    EXPECT_TRUE(batchtest::Exists(f.save.file("Doc001.bmp")));
    EXPECT_TRUE(batchtest::Exists(f.save.file("Doc002.bmp")));
    // Two BMP files use numbers 1 and 2, and the next number 3 is put back into the settings.
    EXPECT_EQ(f.dialog->Settings()->numbering, 3);
    EXPECT_TRUE(f.messages.shown.empty());
}

TEST(MainDialog, SessionEndAsksOnceForUnsavedPagesThenCleansUp) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    int asked = 0;
    // The handler below holds this by reference, so the test can turn a refusal into consent
    // without installing a new handler.
    int answer = QDialog::Rejected;
    uitest::DialogAnswers answers([&](QDialog& d) {
        if (dynamic_cast<CClearConfirmDlg*>(&d)) ++asked;
        return answer;
    });
    // Without pages the session may end at once.
    EXPECT_TRUE(f.dialog->OnQueryEndSession()) << "nothing to lose";
    EXPECT_EQ(asked, 0);

    f.Scan(2);
    const std::string page = f.dialog->Settings()->TempPageName(1);
    const std::string tempFolder = f.dialog->Settings()->tempFolder;
    ASSERT_TRUE(batchtest::Exists(page));
    // Refusing must leave everything as it was: the page file and the window are both still there.
    EXPECT_FALSE(f.dialog->OnQueryEndSession()) << "Cancel refuses the end of the session";
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(batchtest::Exists(page));
    EXPECT_TRUE(f.dialog->isVisible());

    // With the viewer open, the end of the session has two windows to deal with.
    f.dialog->OnActualSize();
    ASSERT_NE(f.dialog->Viewer(), nullptr);
    answer = QDialog::Accepted;
    EXPECT_TRUE(f.dialog->OnQueryEndSession());
    EXPECT_EQ(asked, 2);
    // The session then closes every window; the question is not asked again.
    f.dialog->Settings()->numbering = 55;
    QApplication::closeAllWindows();
    QApplication::processEvents();
    // The consent is remembered, so closing the windows does not ask a third time.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_EQ(f.dialog->Viewer(), nullptr);
    EXPECT_FALSE(batchtest::Exists(page));
    EXPECT_FALSE(batchtest::Exists(tempFolder));
    CUtilSettings again;
    again.Load(f.program.path() + "/");
    EXPECT_EQ(again.numbering, 55);
}

TEST(MainDialog, SessionThatAllowsNoQuestionEndsWithoutOne) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1);
    const std::string page = f.dialog->Settings()->TempPageName(1);
    int asked = 0;
    uitest::DialogAnswers answers([&](QDialog&) {
        ++asked;
        return static_cast<int>(QDialog::Rejected);
    });
    // Passing false says that no question may be shown. The answer is then yes, although the page
    // is unsaved, and the page is deleted on closing.
    EXPECT_TRUE(f.dialog->OnQueryEndSession(false));
    QApplication::closeAllWindows();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_FALSE(batchtest::Exists(page));
}

TEST(MainDialog, SavedPagesLetTheSessionEndWithoutAQuestion) {
    DialogFixture f([](CUtilSettings& s) { s.fileType = FILETYPE_BMP; });
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1);
    int asked = 0;
    uitest::DialogAnswers answers([&](QDialog& d) {
        // The handler refuses the question about unsaved pages and accepts the save dialog. Had
        // the question come up after saving, both checks at the end would fail.
        if (dynamic_cast<CClearConfirmDlg*>(&d)) {
            ++asked;
            return static_cast<int>(QDialog::Rejected);
        }
        d.accept();
        return d.result();
    });
    f.dialog->RunCommand(ID_SAVE);
    ASSERT_TRUE(batchtest::Exists(f.save.file("Doc001.bmp")));
    EXPECT_TRUE(f.dialog->OnQueryEndSession());
    EXPECT_EQ(asked, 0);
}

TEST(MainDialog, ToolbarShowsTheSixImagesOfItsBitmap) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    const QImage& bitmap = ToolbarBitmap();
    ASSERT_EQ(bitmap.size(), QSize(kToolImageWidth * kToolImageCount, kToolImageHeight));
    std::vector<QImage> images;
    for (int i = 0; i < kToolImageCount; ++i) {
        const QImage image = ToolbarImage(i);
        // Counts the pixels that are not fully transparent. An image cut from the wrong place of
        // the strip could be empty; more than 20 such pixels rule that out.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 20) << "image " << i << " is blank";
        // Compared with each earlier image, so a wrong offset that yields the same picture twice
        // is caught.
        for (const QImage& other : images) EXPECT_NE(image, other) << "image " << i << " repeats another";
        images.push_back(image);
        // The command ids of the buttons follow one another from ID_CLEAR in the order of the
        // images. Renumbering a command or moving an image breaks this pairing.
        QToolButton* button = f.dialog->ToolButton(ID_CLEAR + i);
        ASSERT_NE(button, nullptr);
        const QImage shown = button->icon().pixmap(QSize(kToolImageWidth, kToolImageHeight)).toImage();
        // The way through the icon can change the pixel format, so the picture is converted back
        // before comparing.
        EXPECT_EQ(shown.convertToFormat(image.format()), image) << "button " << ID_CLEAR + i;
    }
    EXPECT_FALSE(f.dialog->windowIcon().isNull());
    // The two pictures beside the orientation buttons must not be the same one.
    EXPECT_FALSE(f.C<QLabel>(1111)->pixmap().toImage() == f.C<QLabel>(1112)->pixmap().toImage());
}

TEST(MainDialog, ToolTipsOnTheRegisteredControlsOnly) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    // The text of a tip is found under the id of its control, so the number serves for both.
    for (int id : {1002, 1006, 1068, 1069, 1070, 1005, 1042, 1023, 1057, 1108, 1109})
        EXPECT_EQ(f.Ctl(id)->toolTip(), QString(UiString(id))) << id;
    // The mode and scan range lists, the page number field and its spin control have no tip.
    for (int id : {1047, 1011, 1110, 1114}) EXPECT_TRUE(f.Ctl(id)->toolTip().isEmpty()) << id;
    EXPECT_EQ(f.dialog->ToolButton(ID_SCAN)->toolTip(), "Performs a final scan.");
}

TEST(MainDialog, HelpOpensTheStagedPageAndF1InTheViewerItsActualSizeTopic) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    std::ifstream staged(QF_UTILITY_STAGE "/lvqfut.html", std::ios::binary);
    ASSERT_TRUE(staged.good()) << "the help page is staged beside the program";
    std::stringstream page;
    page << staged.rdbuf();
    // The fragment #context-150 at the end of the viewer's address needs an element with this id
    // to jump to.
    EXPECT_NE(page.str().find("id=\"context-150\""), std::string::npos) << "the viewer's topic is in the page";
    // The dialog looks for the page in its own program folder, which is a temporary one here, so
    // the staged page is copied there.
    f.program.write("lvqfut.html", page.str());

    std::vector<std::string> opened;
    // Takes the place of the browser: the address is recorded, and true reports that it was
    // opened.
    qfui::SetHelpOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const std::string url = "file://" + f.program.file("lvqfut.html");
    f.dialog->RunCommand(ID_HELP_TOPICS);
    f.Key(f.Ctl(1047), Qt::Key_F1);
    f.Scan(1);
    f.dialog->OnActualSize();
    ASSERT_NE(f.dialog->Viewer(), nullptr);
    // F1 goes to the view inside the viewer, so the topic depends on the window that has the key.
    f.Key(f.dialog->Viewer()->View(), Qt::Key_F1);
    f.dialog->Viewer()->close();
    QApplication::processEvents();
    // The opener refers to a local of this test, so it has to be taken out before the test ends.
    qfui::SetHelpOpener(nullptr);
    // Menu command and F1 in the main dialog open the plain page; only the third call, from the
    // viewer, adds the topic.
    EXPECT_EQ(opened, (std::vector<std::string>{url, url, url + "#context-150"}));
}

}  // namespace

namespace {

// Runs the event loop until the condition holds or ten seconds pass.
bool WaitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so that a condition met in the last round of events still counts after the
    // time is up.
    return condition();
}

TEST(MainDialog, HelpWithoutABrowserNamesTheHelpPage) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.program.write("lvqfut.html", "<html></html>");
    const std::string page = f.program.file("lvqfut.html");
    qftest::TempFolder bin;
    // With the search path reduced to an empty folder, the xdg-open of the system cannot be found.
    // What happens then depends on the script placed there.
    qftest::ScopedEnv path("PATH", bin.path());
    qftest::ScopedEnv browser("BROWSER", "");
    // The launcher's exit code: none (no launcher), a failure, success.
    struct Case { const char* launcher; bool message; };
    for (const Case c : {Case{nullptr, true}, Case{"#!/bin/sh\nexit 3\n", true}, Case{"#!/bin/sh\nexit 0\n", false}}) {
        // Removes the launcher of the previous round. In the first round there is none, and the
        // failed call does no harm.
        unlink(bin.file("xdg-open").c_str());
        if (c.launcher) {
            bin.write("xdg-open", c.launcher);
            // A newly written file is not executable, and a script that cannot be run would look
            // like a missing launcher.
            chmod(bin.file("xdg-open").c_str(), 0700);
        }
        f.messages.shown.clear();
        f.dialog->RunCommand(ID_HELP_TOPICS);
        if (c.message) {
            // The exit code of the launcher is known only after it has ended, so the message may
            // arrive later than the command.
            EXPECT_TRUE(WaitUntil([&] { return f.messages.Showed(MSG_NO_HELP_VIEWER, page); })) << c.launcher;
        } else {
            // That no message comes can only be seen by waiting a while; 300 ms of events are
            // allowed for it.
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
            // GoogleTest evaluates the text after << only when the check fails, so front() is
            // never called on an empty list.
            EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
        }
    }
}

// A signal ends the utility without a question, once the batch has ended:
// the pages are deleted, the temporary folder goes and the settings are
// written. In the middle of a batch the window waits for its end.
TEST(MainDialog, SignalEndsTheUtilityInOrderAfterTheBatch) {
    for (const bool duringScan : {false, true}) {
        SCOPED_TRACE(duringScan ? "during a scan" : "with unsaved pages");
        DialogFixture f;
        ASSERT_EQ(f.startResult, 0);
        int asked = 0;
        // The refusal is deliberate: had a dialog been shown and listened to, the window would
        // stay open and the wait below would fail.
        uitest::DialogAnswers answers([&](QDialog&) {
            ++asked;
            return static_cast<int>(QDialog::Rejected);
        });
        CUtilityCore* core = f.dialog->Core();
        if (duringScan) {
            core->OnScan(false);
        } else {
            f.Scan(2);
        }
        const std::string folder = f.dialog->Settings()->tempFolder;
        const std::string settingsFile = f.dialog->Settings()->SettingsPath();
        // The file is removed first, so finding it at the end proves that this shut-down wrote it.
        ASSERT_EQ(unlink(settingsFile.c_str()), 0);
        // Called directly with the signal's number; no real signal is sent, which would reach the
        // whole test program.
        f.dialog->EndBySignal(SIGTERM);
        if (duringScan) {
            for (int n = 1; n <= 2; ++n) {
                // Gives a close that came too early the chance to happen before the window is
                // checked.
                Settle();
                EXPECT_TRUE(f.dialog->isVisible()) << "page " << n;
                f.client.current = batchtest::GlobalDib(testdib::MakeDib(batchtest::OneBitPage(128, 160, n)));
                core->OnScanEvent(tw_ImageTransferred, 1);
            }
            core->OnScanEvent(tw_BatchEnded, 1);
        }
        EXPECT_TRUE(WaitUntil([&] { return !f.dialog->isVisible(); }));
        EXPECT_EQ(asked, 0);
        // The number of the signal is still available after the window has gone.
        EXPECT_EQ(f.dialog->EndSignal(), SIGTERM);
        EXPECT_FALSE(batchtest::Exists(folder));
        EXPECT_TRUE(batchtest::Exists(settingsFile));
        EXPECT_TRUE(f.messages.shown.empty());
    }
}

}  // namespace
