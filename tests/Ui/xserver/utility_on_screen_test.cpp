// The scanning utility on a real X server, with a window manager when one is
// installed: the Actual Size viewer placed by its frame and taking keys, a
// save with the settings of a fresh installation to PDF and to a folder that
// cannot be written, and Help without a browser; the staged program itself
// closed during a batch and started a second time. Screenshots go to the
// build folder for a person to look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>

#include "qfui/qfui.h"
#include "image_writer_binding.h"
#include "case_time_limit.h"
#include "installed_model.h"
#include "save_dialogs.h"
#include "screen_support.h"
#include "small_dialogs.h"
#include "staged_installation.h"
#include "temp_folder.h"
#include "ui_fixture.h"
#include "utility_core.h"
#include "utility_dlg.h"
#include "utility_strings.h"
#include "view_wnd.h"

extern char** environ;

namespace {

using namespace xscreen;
using batchscan::Control;
using batchscan::CUtilityDlg;

class UtilityOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        uitest::App();
        if (Managed()) {
            ASSERT_TRUE(WaitForWindowManager()) << "the window manager never took the screen";
        }
        qfui::Install();
        QDir().mkpath(QStringLiteral(QF_SCREENSHOT_DIR));
        // The TIFF and PDF writers of the staged utility.
        batchscan::SetImageWriterFolder(QF_UTILITY_STAGE);
    }

    // The window manager run_under_xvfb.sh starts frames every window.
    static bool Managed() { return !qgetenv("QF_XVFB_WM").isEmpty(); }

    // Puts a shown window's frame at the screen's top-left corner. The frame
    // is known only once the window manager has framed the window.
    static void FrameToTopLeft(QWidget* window) {
        ASSERT_TRUE(WaitFor([&] { return Exposed(window); }));
        if (Managed()) WaitFor([&] { return window->frameGeometry() != window->geometry(); }, 3000);
        window->move(0, 0);
        WaitFor([&] { return window->frameGeometry().topLeft() == QPoint(0, 0); }, 3000);
    }
};

// A key as the X server hands it to a window: to its focus widget.
void Press(QWidget* window, int key, const QString& text = QString()) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != window) target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

TEST_F(UtilityOnScreen, ActualSizeViewerSitsOnScreenAndTakesAnyKey) {
    uitest::DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    CUtilityDlg* utility = f.dialog.get();
    FrameToTopLeft(utility);
    // Squares of 100 pixels: the thumbnails show them, and scrolling moves them.
    std::vector<testdib::Page> pages;
    for (int n = 1; n <= 3; ++n) {
        testdib::Page page = batchtest::OneBitPage(1700, 2200, n);
        page.pixel = [n](int x, int y) { return (x / 100 + y / (100 * n)) % 2 == 0 ? 0u : 1u; };
        pages.push_back(page);
    }
    f.Scan(pages);
    Shot(utility, QStringLiteral("utility_thumbnails"));

    // Actual Size opens the viewer on the selected page.
    Control<QPushButton>(utility, 1023)->click();
    QPointer<batchscan::CViewWnd> viewer = utility->Viewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Exposed(viewer); }));
    viewer->activateWindow();
    WaitFor([&] { return QApplication::activeWindow() == viewer; }, 3000);
    if (Managed()) {
        ASSERT_TRUE(WaitFor([&] { return viewer->frameGeometry() != viewer->geometry(); }))
            << "the window manager never framed the viewer";
    }
    // The frame, title bar included, is on the screen.
    const QRect screen = viewer->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(viewer->frameGeometry().topLeft()))
        << "frame at " << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y();
    EXPECT_GE(viewer->geometry().top(), viewer->frameGeometry().top());
    Shot(viewer, QStringLiteral("viewer"));

    // Keys the viewer has no use for leave it open and where it was; its own keys scroll.
    QScrollBar* down = viewer->View()->verticalScrollBar();
    QScrollBar* across = viewer->View()->horizontalScrollBar();
    for (const auto& [key, text] : {std::pair{Qt::Key_Escape, QStringLiteral("\x1b")}, std::pair{Qt::Key_A, QStringLiteral("a")},
                                    std::pair{Qt::Key_Return, QStringLiteral("\r")}, std::pair{Qt::Key_Space, QStringLiteral(" ")},
                                    std::pair{Qt::Key_Tab, QStringLiteral("\t")}}) {
        Press(viewer, key, text);
        ASSERT_FALSE(viewer.isNull()) << "key " << key;
        EXPECT_TRUE(viewer->isVisible()) << "key " << key;
    }
    EXPECT_EQ(down->value(), 0);
    for (int key : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_End}) Press(viewer, key);
    EXPECT_GT(down->value(), 0);
    EXPECT_GT(across->value(), 0);
    Shot(viewer, QStringLiteral("viewer_scrolled"));

    viewer->close();
    ASSERT_TRUE(WaitFor([&] { return viewer.isNull() && utility->isEnabled(); }));
}

// Acts on each modal window as it comes up, from the event loop, while the
// object lives. A message box the action leaves alone is closed and reported.
class ModalActions {
public:
    explicit ModalActions(std::function<bool(QWidget*)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last_ || !Exposed(modal)) return;
            last_ = modal;
            // From the event loop, not inside this slot: the action may open another modal window.
            QTimer::singleShot(0, modal, [this, modal] {
                if (act_(modal)) return;
                if (auto* box = dynamic_cast<QMessageBox*>(modal)) {
                    ADD_FAILURE() << "message box: " << box->text().toStdString();
                    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click(); else box->reject();
                }
            });
        });
        timer_.start(50);
    }

private:
    std::function<bool(QWidget*)> act_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

// The utility of a fresh installation (no settings file in the program's
// folder), with the message boxes of the desktop.
struct FreshUtility {
    FreshUtility() : tmpdir("TMPDIR", temp.path()) {
        batchscan::UtilityOptions options;
        options.programFolder = program.path() + "/";
        options.openTwain = false;
        options.scanClient = &client;
        options.checkModel = [] { return 0; };
        options.singleInstance = false;
        dialog = std::make_unique<CUtilityDlg>(options);
        startResult = dialog->Start();
        if (startResult != 0) return;
        dialog->show();
    }
    ~FreshUtility() {
        dialog.reset();
        client.FreeScanImage();
    }

    qftest::TempRegistry registry;
    qftest::TempFolder program;
    qftest::TempFolder temp;
    qftest::ScopedEnv tmpdir;
    uitest::FakeScanClient client;
    std::unique_ptr<CUtilityDlg> dialog;
    int startResult = -1;
};

TEST_F(UtilityOnScreen, FreshInstallationSavesToPdfAndNamesAFolderItCannotWrite) {
    FreshUtility fresh;
    ASSERT_EQ(fresh.startResult, 0);
    CUtilityDlg* utility = fresh.dialog.get();
    FrameToTopLeft(utility);
    const std::string folder = fresh.program.path() + "/MyDocuments";

    batchscan::CUtilityCore* core = utility->Core();
    core->OnScan(false);
    for (int n = 1; n <= 2; ++n) {
        fresh.client.current = batchtest::GlobalDib(testdib::MakeDib(batchtest::OneBitPage(800, 1000, n)));
        core->OnScanEvent(tw_ImageTransferred, 1);
    }
    core->OnScanEvent(tw_BatchEnded, 1);

    // Save with every default but the type: PDF.
    QString location;
    {
        ModalActions save([&](QWidget* modal) {
            if (!dynamic_cast<batchscan::CSaveDlg*>(modal)) return false;
            location = Control<QLineEdit>(modal, 1030)->text();
            auto* type = Control<QComboBox>(modal, 1034);
            type->setCurrentIndex(batchscan::FILETYPE_PDF);
            emit type->activated(batchscan::FILETYPE_PDF);
            Shot(modal, QStringLiteral("save_dialog"));
            Control<QPushButton>(modal, 1093)->click();
            return true;
        });
        utility->OnSaveCommand();
    }
    EXPECT_EQ(location.toStdString(), folder);
    std::ifstream pdf(folder + "/Doc001.pdf", std::ios::binary);
    std::string head(5, '\0');
    pdf.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-") << "the first save with fresh settings";

    // A folder nobody can write to (root included): the message names it.
    const std::string readOnly = "/proc";
    QString message;
    {
        ModalActions save([&](QWidget* modal) {
            if (auto* box = dynamic_cast<QMessageBox*>(modal); box && message.isEmpty()) {
                message = box->text();
                Shot(box, QStringLiteral("save_folder_refused"));
                box->button(QMessageBox::Ok)->click();
                return true;
            }
            if (!dynamic_cast<batchscan::CSaveDlg*>(modal)) return false;
            if (message.isEmpty()) {
                Control<QLineEdit>(modal, 1030)->setText(QString::fromStdString(readOnly));
                Control<QPushButton>(modal, 1093)->click();
                return true;
            }
            // Back in the Save dialog after the message, with the folder put back.
            location = Control<QLineEdit>(modal, 1030)->text();
            Control<QPushButton>(modal, 1094)->click();
            return true;
        });
        utility->OnSaveCommand();
    }
    EXPECT_TRUE(message.contains(QString::fromStdString(readOnly)) && message.contains("cannot be written"))
        << message.toStdString();
    EXPECT_EQ(location.toStdString(), folder);
}

TEST_F(UtilityOnScreen, HelpWithoutABrowserNamesThePage) {
    FreshUtility fresh;
    ASSERT_EQ(fresh.startResult, 0);
    CUtilityDlg* utility = fresh.dialog.get();
    FrameToTopLeft(utility);
    std::ifstream staged(QF_UTILITY_STAGE "/lvqfut.html", std::ios::binary);
    std::stringstream page;
    page << staged.rdbuf();
    fresh.program.write("lvqfut.html", page.str());
    // No launcher and no browser on the path.
    qftest::TempFolder bin;
    qftest::ScopedEnv path("PATH", bin.path());
    qftest::ScopedEnv browser("BROWSER", "");
    QString message;
    {
        ModalActions box([&](QWidget* modal) {
            auto* shown = dynamic_cast<QMessageBox*>(modal);
            if (!shown) return false;
            message = shown->text();
            Shot(shown, QStringLiteral("help_without_browser"));
            shown->button(QMessageBox::Ok)->click();
            return true;
        });
        QTimer::singleShot(0, utility, [utility] { utility->RunCommand(batchscan::ID_HELP_TOPICS); });
        WaitFor([&] { return !message.isEmpty(); });
    }
    EXPECT_TRUE(message.contains(QString::fromStdString(fresh.program.file("lvqfut.html")))) << message.toStdString();
}

// The staged utility as a user runs it, in a folder of its own (its settings
// file and page files stay in the test's folders), on the film-transport
// model with the emulated scanner slowed down, so a batch takes seconds.
class UtilityProgram {
public:
    explicit UtilityProgram(const std::string& scannerSetting = "emulated:qf90trn,frames=4,rate=1000000")
        : tmpdir("TMPDIR", temp.path()),
          runtime("XDG_RUNTIME_DIR", runtimeFolder.path()),
          config("XDG_CONFIG_HOME", root.file("config")),
          scanner("QF_SCANNER", scannerSetting) {
        namespace fs = std::filesystem;
        // The program finds its libraries beside itself and one folder up.
        fs::create_directory(folder);
        for (const auto& entry : fs::directory_iterator(QF_UTILITY_STAGE))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(QF_STAGE_DIR))
            if (entry.is_regular_file() && entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), fs::path(root.path()) / entry.path().filename());
        qftest::WriteInstallation(QF_INSTALL_STAGE, "QF90TRN");
        // A used installation (folder-ready flag set) that scans the whole film.
        batchscan::CUtilSettings first;
        first.Load(folder + "/");
        first.Save();
        batchscan::CUtilSettings settings;
        settings.Load(folder + "/");
        settings.scanRange = 1;
        settings.Save();
    }
    ~UtilityProgram() {
        for (pid_t pid : running)
            if (pid > 0) kill(pid, SIGKILL);
        for (pid_t pid : running)
            if (pid > 0) waitpid(pid, nullptr, 0);
    }

    // Starts one more copy of the program; its output goes to out<n>.
    pid_t Start() {
        const std::string out = temp.file("out" + std::to_string(running.size()));
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        std::string path = folder + "/batchscan";
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        running.push_back(pid);
        return pid;
    }

    // The exit status of a copy (as waitpid gives it), or -1 when it runs on past the time.
    int Wait(pid_t pid, int milliseconds = 30000) {
        int status = -1;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds);
        if (!ended) return -1;
        for (pid_t& p : running)
            if (p == pid) p = 0;
        return status;
    }

    std::string Output(size_t copy) const {
        std::ifstream in(temp.file("out" + std::to_string(copy)));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The page files the utility keeps in its temporary folder. The utility
    // removes a run's files and folder while this walks them: a walk that
    // meets an entry gone meanwhile starts again.
    int PageFiles() const {
        namespace fs = std::filesystem;
        for (int walk = 1;; ++walk) {
            int n = 0;
            std::error_code error;
            for (fs::recursive_directory_iterator it(temp.path(), error), end; !error && it != end; it.increment(error))
                if (it->path().extension() == ".bmp" && it->path().filename().string().rfind("Doc", 0) == 0) ++n;
            if (!error) return n;
            if (walk == 100) {
                ADD_FAILURE() << "the temporary folder could not be walked: " << error.message();
                return n;
            }
        }
    }

    // The private temporary folders of runs ("batchscan-*") in the temporary folder.
    std::vector<std::string> RunFolders() const {
        std::vector<std::string> names;
        for (const std::string& name : batchtest::ListFolder(temp.path()))
            if (name.rfind("batchscan-", 0) == 0) names.push_back(name);
        return names;
    }

    std::string SettingsFile() const { return folder + "/__utilInf.bin"; }

    // A window of the copy with the title, once it is on screen.
    static uint32_t WindowOf(pid_t pid, const QString& title, int milliseconds = 20000) {
        uint32_t found = 0;
        WaitFor([&] {
            for (uint32_t w : WindowsOf(pid))
                if (Title(w) == title) found = w;
            return found != 0;
        }, milliseconds);
        return found;
    }

    qftest::TempRegistry registry;
    qftest::TempFolder root;
    const std::string folder = root.file("utility");
    qftest::TempFolder temp;
    qftest::TempFolder runtimeFolder;
    qftest::ScopedEnv tmpdir;
    qftest::ScopedEnv runtime;
    qftest::ScopedEnv config;
    qftest::ScopedEnv scanner;
    std::vector<pid_t> running;
};

std::string Status(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

constexpr uint16_t kAlt = 8;  // Mod1

// Where in a batch the window manager's close request reaches the utility.
enum class CloseMoment { JustAfterScan, ProgressShown, PageArrived, MidPage, LastPageArrived };

struct CloseCase {
    const char* name;
    CloseMoment moment;
    int frames;  // the film's length
};

// The outcome of one close request in the middle of a batch.
struct CloseRun {
    int pagesAtClose = 0;
    int pagesAfterBatch = -1;  // -1: the batch never ended
    bool asked = false;        // the question for the unsaved pages came up and was answered
    bool leftIdle = false;     // the batch ended, and neither a question nor the end came
    int status = -1;
    // For a row that fails: each window of the program that came up besides
    // its main window (title, and what the test did with it), and its output,
    // where each message box's caption and text go too.
    std::vector<std::string> windows;
    std::string output;
};

// Starts the program, runs a batch, and asks the window manager to close the
// utility's window (as a task bar's Close or `wmctrl -c` does) at the
// moment; then answers the question with OK when one comes.
void CloseDuringBatch(const CloseCase& row, size_t shot, CloseRun& run) {
    UtilityProgram utility("emulated:qf90trn,frames=" + std::to_string(row.frames) + ",rate=1000000");
    const pid_t pid = utility.Start();
    ASSERT_GT(pid, 0);
    const uint32_t main = UtilityProgram::WindowOf(pid, QStringLiteral("Lumivue Utility for QF70/90"));
    ASSERT_NE(main, 0u) << utility.Output(0);
    std::vector<uint32_t> seen{main};
    // Notes each window of the program that comes up, whenever the test looks.
    const auto look = [&] {
        const std::vector<uint32_t> now = WindowsOf(pid);
        for (uint32_t w : now) {
            if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
            seen.push_back(w);
            run.windows.push_back("\"" + Title(w).toStdString() + "\"");
        }
        return now;
    };
    const auto gone = [&](uint32_t window) {
        const std::vector<uint32_t> now = look();
        return std::find(now.begin(), now.end(), window) == now.end();
    };
    SendKey(main, 's', kAlt);
    uint32_t progress = 0;
    if (row.moment != CloseMoment::JustAfterScan) {
        progress = UtilityProgram::WindowOf(pid, QStringLiteral("Now Scanning..."));
        ASSERT_NE(progress, 0u) << "no progress window: " << utility.Output(0);
    }
    QElapsedTimer clock;
    clock.start();
    switch (row.moment) {
    case CloseMoment::JustAfterScan:
    case CloseMoment::ProgressShown:
        break;
    case CloseMoment::PageArrived:
        ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= 2; }, 60000)) << "no page arrived";
        break;
    case CloseMoment::MidPage: {
        // Half-way through the page after the second, timed by the pages before it.
        ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= 1; }, 60000)) << "no page arrived";
        const qint64 first = clock.elapsed();
        ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= 2; }, 60000)) << "no second page";
        const qint64 second = clock.elapsed();
        WaitFor([] { return false; }, static_cast<int>((second - first) / 2));
        break;
    }
    case CloseMoment::LastPageArrived:
        ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= row.frames; }, 60000)) << "the last page never came";
        break;
    }
    run.pagesAtClose = utility.PageFiles();
    CloseByWindowManager(main);
    if (shot == 0) ShotScreen(QStringLiteral("utility_close_during_batch"));

    // The batch stops: the progress window goes, and the film stays where it stopped.
    if (progress == 0) {
        // Just after Scan the progress window may not be there yet, or never come.
        WaitFor([&] {
            progress = 0;
            for (uint32_t w : look())
                if (Title(w) == QStringLiteral("Now Scanning...")) progress = w;
            return progress != 0 || gone(main);
        }, 5000);
    }
    if (!(progress && !WaitFor([&] { return gone(progress); }, 60000))) run.pagesAfterBatch = utility.PageFiles();

    // Then the window closes as when idle: the question first where there are pages.
    uint32_t question = 0;
    // The question is the one window titled so: the program's message boxes
    // carry its full name, as its main window does.
    WaitFor([&] {
        for (uint32_t w : look())
            if (Title(w) == QStringLiteral("Lumivue Utility")) question = w;
        return question != 0 || gone(main);
    }, 20000);
    if (question) {
        run.asked = true;
        run.windows.push_back("\"" + Title(question).toStdString() +
                              "\" answered with OK (Tab, Space) as the question: Scanned images will be cleared. Continue?");
        static bool questionShot = false;
        if (!questionShot) {
            questionShot = true;
            WaitFor([] { return false; }, 1000);  // the other program paints its question
            ShotScreen(QStringLiteral("utility_clear_question_after_batch"));
        }
        SendKey(question, 0xff09);  // Tab: from Cancel to OK
        SendKey(question, ' ');
    } else if (!gone(main)) {
        run.leftIdle = run.pagesAfterBatch >= 0;
    }
    run.status = utility.Wait(pid, run.leftIdle ? 1000 : 30000);
    look();
    run.output = utility.Output(0);
    if (run.status != -1) {
        EXPECT_EQ(utility.PageFiles(), 0);
        EXPECT_TRUE(utility.RunFolders().empty());
        // No thread of the scan is left for the program's end to stop.
        for (const char* warning : {"Timers cannot be stopped from another thread", "QObject::killTimer", "QThread: Destroyed"})
            EXPECT_EQ(utility.Output(0).find(warning), std::string::npos) << utility.Output(0);
    } else {
        kill(pid, SIGTERM);
        utility.Wait(pid);
    }
}

// The window manager's close request (a task bar's Close, `wmctrl -c`), at
// any moment of a batch, stops the batch as Esc in "Now Scanning..." does
// and then closes the window as when idle: the question for the unsaved
// pages where there are some, answered here with OK, and the program ends
// with status 0. The film is far longer than the test waits for, so only
// the close ends the batch; each moment runs twice.
TEST_F(UtilityOnScreen, ACloseRequestDuringABatchStopsItAndClosesAsWhenIdle) {
    if (!Managed()) GTEST_SKIP() << "needs the window manager (openbox) to close a window as its title bar does";
    // Up to twenty runs of the program under the sanitizers.
    qftest::ExtendCaseTimeLimit(6);
    const CloseCase rows[] = {
        {"just after Scan", CloseMoment::JustAfterScan, 1000},
        {"as Now Scanning... shows", CloseMoment::ProgressShown, 1000},
        {"as a page arrives", CloseMoment::PageArrived, 1000},
        {"in the middle of a page", CloseMoment::MidPage, 1000},
        {"as the last page arrives", CloseMoment::LastPageArrived, 3},
    };
    constexpr int kRepeats = 2;
    size_t shot = 0;
    std::string table;
    bool failed = false;
    for (const CloseCase& row : rows) {
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(repeat + 1));
            CloseRun run;
            CloseDuringBatch(row, shot++, run);
            const bool ended = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
            const bool stopped = run.pagesAfterBatch >= 0 && run.pagesAfterBatch <= std::max(run.pagesAtClose + 1, 1) &&
                                 run.pagesAfterBatch <= row.frames;
            const bool askedWhenDue = run.asked == (run.pagesAfterBatch > 0);
            const bool good = ended && stopped && askedWhenDue && !run.leftIdle;
            failed = failed || !good;
            const std::string line =
                std::string(good ? "  ok    " : "  FAIL  ") + row.name + ", run " + std::to_string(repeat + 1) +
                ": pages at the close " + std::to_string(run.pagesAtClose) + ", after the batch " +
                (run.pagesAfterBatch >= 0 ? std::to_string(run.pagesAfterBatch) : std::string("(still running)")) +
                (run.asked ? ", asked" : ", not asked") + (run.leftIdle ? ", LEFT OPEN AND IDLE" : "") + ", " +
                Status(run.status) + "\n";
            std::cout << line << std::flush;
            table += line;
            if (!good) {
                std::string evidence = "        windows besides the main one:";
                for (const std::string& window : run.windows) evidence += "\n          " + window;
                if (run.windows.empty()) evidence += " none";
                evidence += "\n        the program's output:\n" + run.output + "        (end of output)\n";
                std::cout << evidence << std::flush;
                table += evidence;
            }
        }
    }
    EXPECT_FALSE(failed) << "close requests during a batch:\n" << table;
}

// A signal ends the program in order, also in the middle of a batch on a
// film far longer than the test waits for: the scan stops, the settings are
// written, and its temporary folder and lock files go. A run killed outright
// leaves them behind; the next start removes its folder.
TEST_F(UtilityOnScreen, ASignalEndsTheProgramInOrderAndAStartClearsWhatADeadRunLeft) {
    // Five runs of the program, each scanning until a page has arrived.
    qftest::ExtendCaseTimeLimit(2);
    UtilityProgram utility("emulated:qf90trn,frames=1000,rate=1000000");
    size_t copy = 0;
    // Starts a copy and a batch in it; the copy once a page has arrived.
    const auto scanning = [&](pid_t* pid) {
        copy = utility.running.size();
        *pid = utility.Start();
        ASSERT_GT(*pid, 0);
        const uint32_t main = UtilityProgram::WindowOf(*pid, QStringLiteral("Lumivue Utility for QF70/90"));
        ASSERT_NE(main, 0u) << utility.Output(copy);
        SendKey(main, 's', kAlt);
        ASSERT_NE(UtilityProgram::WindowOf(*pid, QStringLiteral("Now Scanning...")), 0u) << utility.Output(copy);
        ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= 1; }, 60000)) << "no page arrived";
        ASSERT_EQ(utility.RunFolders().size(), 1u);
    };
    const struct {
        int number;
        const char* name;
    } endSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& sig : endSignals) {
        SCOPED_TRACE(sig.name);
        pid_t pid = 0;
        ASSERT_NO_FATAL_FAILURE(scanning(&pid));
        ASSERT_EQ(unlink(utility.SettingsFile().c_str()), 0);
        ASSERT_EQ(kill(pid, sig.number), 0);
        const int status = utility.Wait(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status) << "\n" << utility.Output(copy);
        EXPECT_TRUE(utility.RunFolders().empty());
        EXPECT_EQ(utility.PageFiles(), 0);
        EXPECT_TRUE(batchtest::ListFolder(utility.runtimeFolder.path()).empty()) << "lock files left";
        EXPECT_TRUE(batchtest::Exists(utility.SettingsFile())) << "the settings were not written";
        for (const char* warning : {"QThread: Destroyed", "QObject::killTimer"})
            EXPECT_EQ(utility.Output(copy).find(warning), std::string::npos) << utility.Output(copy);
    }

    // Killed outright: everything stays, until the next start.
    pid_t killed = 0;
    ASSERT_NO_FATAL_FAILURE(scanning(&killed));
    const std::vector<std::string> left = utility.RunFolders();
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    utility.Wait(killed);
    EXPECT_EQ(utility.RunFolders(), left);
    // Beside it, folders of the user's with names like a run's and lock files of their own.
    const std::vector<std::string> users{"batchscan-notes1", "batchscan-notet1"};
    for (const std::string& name : users) {
        ASSERT_EQ(mkdir(utility.temp.file(name).c_str(), 0700), 0);
        utility.temp.write(name + "/.lock", name == users[0] ? "" : "the user's own lock\n");
        utility.temp.write(name + "/notes.txt", "the user's own notes");
    }
    const auto usersLeftWhole = [&] {
        for (const std::string& name : users) {
            SCOPED_TRACE(name);
            EXPECT_EQ(batchtest::ListFolder(utility.temp.file(name)), (std::vector<std::string>{".lock", "notes.txt"}));
            std::ifstream notes(utility.temp.file(name + "/notes.txt"));
            std::string text;
            std::getline(notes, text);
            EXPECT_EQ(text, "the user's own notes");
        }
    };
    const pid_t next = utility.Start();
    ASSERT_GT(next, 0);
    const uint32_t main = UtilityProgram::WindowOf(next, QStringLiteral("Lumivue Utility for QF70/90"));
    ASSERT_NE(main, 0u) << utility.Output(utility.running.size() - 1);
    std::vector<std::string> now = utility.RunFolders();
    for (const std::string& name : users) {
        const auto found = std::find(now.begin(), now.end(), name);
        ASSERT_NE(found, now.end()) << name << " was removed";
        now.erase(found);
    }
    usersLeftWhole();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now, left) << "the dead run's folder is still there";
    EXPECT_EQ(utility.PageFiles(), 0);
    ASSERT_EQ(kill(next, SIGTERM), 0);
    const int status = utility.Wait(next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status) << "\n"
                                                               << utility.Output(utility.running.size() - 1);
    EXPECT_EQ(utility.RunFolders(), users);
    usersLeftWhole();
    EXPECT_TRUE(batchtest::ListFolder(utility.runtimeFolder.path()).empty()) << "lock files left";
}

// A signal just after Scan, before "Now Scanning..." is on screen (or as it
// comes), stops the batch as a close request does, and the program ends in
// order with status 0, asking nothing. The film is far longer than the test
// waits for: only the stop ends the batch.
TEST_F(UtilityOnScreen, ASignalJustAfterScanStopsTheBatchAndEndsInOrder) {
    // Six runs of the program under the sanitizers.
    qftest::ExtendCaseTimeLimit(3);
    const int delaysMs[] = {0, 0, 50, 50, 200, 200};
    for (const int delay : delaysMs) {
        SCOPED_TRACE("the signal " + std::to_string(delay) + " ms after Scan");
        UtilityProgram utility("emulated:qf90trn,frames=1000,rate=1000000");
        const pid_t pid = utility.Start();
        ASSERT_GT(pid, 0);
        const uint32_t main = UtilityProgram::WindowOf(pid, QStringLiteral("Lumivue Utility for QF70/90"));
        ASSERT_NE(main, 0u) << utility.Output(0);
        SendKey(main, 's', kAlt);
        if (delay > 0) WaitFor([] { return false; }, delay);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        // The page being read when the stop comes may still be kept; no further one is asked for.
        int mostPages = 0;
        int status = -1;
        QElapsedTimer clock;
        clock.start();
        while (status == -1 && clock.elapsed() < 60000) {
            mostPages = std::max(mostPages, utility.PageFiles());
            status = utility.Wait(pid, 100);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << Status(status) << " with " << utility.PageFiles() << " pages: the batch ran on\n" << utility.Output(0);
        EXPECT_LE(mostPages, 1);
        EXPECT_EQ(utility.PageFiles(), 0);
        EXPECT_TRUE(utility.RunFolders().empty());
        EXPECT_TRUE(batchtest::ListFolder(utility.runtimeFolder.path()).empty()) << "lock files left";
        for (const char* warning : {"QThread: Destroyed", "QObject::killTimer"})
            EXPECT_EQ(utility.Output(0).find(warning), std::string::npos) << utility.Output(0);
    }
}

TEST_F(UtilityOnScreen, SecondStartBringsTheRunningUtilityForward) {
    if (!Managed()) GTEST_SKIP() << "needs the window manager (openbox) for the active window";
    UtilityProgram utility;
    const pid_t first = utility.Start();
    ASSERT_GT(first, 0);
    const uint32_t main = UtilityProgram::WindowOf(first, QStringLiteral("Lumivue Utility for QF70/90"));
    ASSERT_NE(main, 0u) << utility.Output(0);

    // The user works in another window over the utility, then starts the utility again.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.setGeometry(0, 0, 1200, 960);
    other.show();
    ASSERT_TRUE(WaitFor([&] { return Exposed(&other); }));
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == other.winId(); })) << "the other window never became active";
    // A click in it: the window manager now knows the user works there.
    UserClick(other.mapToGlobal(QPoint(other.width() / 2, other.height() / 2)));
    Settle();
    const auto startAgain = [&](size_t copy) {
        const pid_t second = utility.Start();
        ASSERT_GT(second, 0);
        const int status = utility.Wait(second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status) << "\n" << utility.Output(copy);
        EXPECT_EQ(WindowsOf(second).size(), 0u);
        EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == main; }, 5000))
            << "active: " << ActiveWindow() << " (" << Title(ActiveWindow()).toStdString() << "), the utility: " << main;
    };
    startAgain(1);
    WaitFor([] { return false; }, 500);  // the utility paints itself in front
    ShotScreen(QStringLiteral("utility_second_start_in_front"));

    // Minimised, it comes back the same way.
    MinimizeByWindowManager(main);
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() != main; }, 5000)) << "the utility was not minimised";
    startAgain(2);

    CloseByWindowManager(main);
    const int firstStatus = utility.Wait(first);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << Status(firstStatus) << "\n" << utility.Output(0);
}

// During a batch the utility's window is disabled and "Now Scanning..."
// takes the keys: a second start brings that window to the front, so Esc
// from the keyboard stops the batch. The film is far longer than the test
// waits for, so the batch ends only by the Esc.
TEST_F(UtilityOnScreen, SecondStartDuringABatchFrontsNowScanningAndEscStopsIt) {
    if (!Managed()) GTEST_SKIP() << "needs the window manager (openbox) for the active window";
    UtilityProgram utility("emulated:qf90trn,frames=1000,rate=1000000");
    const pid_t first = utility.Start();
    ASSERT_GT(first, 0);
    const uint32_t main = UtilityProgram::WindowOf(first, QStringLiteral("Lumivue Utility for QF70/90"));
    ASSERT_NE(main, 0u) << utility.Output(0);
    SendKey(main, 's', kAlt);
    const uint32_t progress = UtilityProgram::WindowOf(first, QStringLiteral("Now Scanning..."));
    ASSERT_NE(progress, 0u) << "no progress window: " << utility.Output(0);
    ASSERT_TRUE(WaitFor([&] { return utility.PageFiles() >= 1; }, 60000)) << "no page arrived";

    // The user works in another window, then starts the utility again.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.setGeometry(0, 0, 1200, 960);
    other.show();
    ASSERT_TRUE(WaitFor([&] { return Exposed(&other); }));
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == other.winId(); })) << "the other window never became active";
    UserClick(other.mapToGlobal(QPoint(other.width() / 2, other.height() / 2)));
    Settle();
    const pid_t second = utility.Start();
    ASSERT_GT(second, 0);
    const int secondStatus = utility.Wait(second);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << Status(secondStatus) << "\n"
                                                                           << utility.Output(1);
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == progress; }, 5000))
        << "active: " << ActiveWindow() << " (" << Title(ActiveWindow()).toStdString() << "), \"Now Scanning...\": "
        << progress;
    WaitFor([] { return false; }, 500);  // the other program paints its windows in front
    ShotScreen(QStringLiteral("utility_second_start_during_batch"));

    // Esc from the keyboard, where the user's key goes: the batch stops and the window goes.
    const int pagesBefore = utility.PageFiles();
    UserKey(0xff1b);  // Escape
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> now = WindowsOf(first);
        return std::find(now.begin(), now.end(), progress) == now.end();
    }, 30000)) << "Esc did not stop the batch";
    // The pages received stay.
    EXPECT_GE(utility.PageFiles(), pagesBefore);

    ASSERT_EQ(kill(first, SIGTERM), 0);
    const int status = utility.Wait(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status) << "\n" << utility.Output(0);
}

// The scanner's READ commands since its last SCAN, from the trace the
// emulated scanner keeps ("<pid> <operation code>" a line): the pages' data.
int ReadsInTrace(const std::string& trace) {
    std::ifstream in(trace);
    int reads = 0;
    for (std::string line; std::getline(in, line);) {
        const auto ends = [&](const char* code) { return line.size() > 3 && line.compare(line.size() - 3, 3, code) == 0; };
        if (ends(" 1b")) reads = 0;
        if (ends(" 28")) ++reads;
    }
    return reads;
}

// A batch of the test's own process runs inside the loop of the scan's
// calls, where the test's waits cannot run out: past its time the guard
// fails the case, saying where the batch stood, and stops the batch by the
// progress window's close box (its Cancel), again every 5 s until it ends.
class BatchGuard {
public:
    BatchGuard(batchscan::CUtilityDlg* utility, const std::string& what, int seconds = 120) {
        QObject::connect(&timer_, &QTimer::timeout, [this, utility, what, seconds] {
            QWidget* progress = TopLevel("NrtProgressWindow");
            QWidget* frame = TopLevel("Lumivue");
            if (!fired_) {
                fired_ = true;
                ADD_FAILURE() << what << ": still running after " << seconds << " s, "
                              << utility->Core()->nextPageNumber - 1 << " pages received, the utility "
                              << (utility->isEnabled() ? "enabled" : "disabled") << ", the progress window "
                              << (progress ? "shown" : "gone") << ", the source's window "
                              << (frame ? "shown" : "gone") << "; the batch is stopped by the progress window's close";
            }
            if (progress) progress->close();
            timer_.start(5000);
        });
        timer_.setSingleShot(true);
        timer_.start(seconds * 1000);
    }
    // The batch has ended.
    void Stop() { timer_.stop(); }

private:
    QTimer timer_;
    bool fired_ = false;
};

// Notes the moment a stop reaches the program (the close of the source's
// window, or Esc in the progress window): the pages received and the
// scanner's reads then. The window manager and the X server may take a while
// under load; what the program does after its stop arrived is what counts.
class StopArrival : public QObject {
public:
    StopArrival(bool closeBox, std::function<void()> note) : closeBox_(closeBox), note_(std::move(note)) {
        qApp->installEventFilter(this);
    }
    ~StopArrival() override { qApp->removeEventFilter(this); }
    QPointer<QWidget> frame;
    QPointer<QWidget> progress;
    bool arrived = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (arrived || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const bool stop = closeBox_ ? event->type() == QEvent::Close && frame && widget == frame.data()
                                    : event->type() == QEvent::KeyPress && progress && widget->window() == progress.data() &&
                                          static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (stop) {
            arrived = true;
            note_();
        }
        return false;
    }

private:
    bool closeBox_;
    std::function<void()> note_;
};

// A batch started in the source's window stops as soon by its close box,
// closed through the window manager as the title bar closes it, as by Esc in
// "Now Scanning...": both reach the program while a page is being read, so
// the scanner reads at most the rest of that page after the stop. The pages
// read before it (the protocol manager reads up to three ahead of the
// utility) still come in. The film is far longer than the test waits for.
TEST_F(UtilityOnScreen, TheSourceWindowsCloseBoxStopsABatchAsEscDoes) {
  if (!Managed()) GTEST_SKIP() << "needs the window manager (openbox) to close a window as its title bar does";
  // Two batches through the whole road in this process: 8 s of CPU under the
  // sanitizers and the X server's share: near a tenth of one limit.
  qftest::ExtendCaseTimeLimit(2);
  const struct {
    const char* how;
    bool closeBox;
  } ways[] = {{"the close box", true}, {"Esc", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90trn,frames=1000,rate=1000000");
    qftest::TempFolder traceFolder;
    const std::string trace = traceFolder.file("trace");
    qftest::ScopedEnv tracing("QF_SCANNER_TRACE", trace);
    uitest::DialogFixture fixture([](batchscan::CUtilSettings& s) { s.scanRange = 1; }, batchscan::MODEL_QF90_TRN,
                                  true);
    ASSERT_EQ(fixture.startResult, 0);
    qftest::WriteInstallation(QF_INSTALL_STAGE, "QF90TRN");
    batchscan::CUtilityDlg* utility = fixture.dialog.get();
    utility->move(0, 0);
    ASSERT_TRUE(WaitFor([&] { return Exposed(utility); }));
    QTimer::singleShot(0, utility, [utility] { utility->OnShowDriver(); });
    ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") != nullptr; })) << "the driver's window never opened";
    QPointer<QWidget> frame = TopLevel("Lumivue");
    ASSERT_TRUE(WaitFor([&] { return Exposed(frame); }));
    const uint32_t frameWindow = static_cast<uint32_t>(frame->winId());
    QPushButton* scan = nullptr;
    for (QPushButton* b : frame->findChildren<QPushButton*>())
      if (b->property("controlId").toInt() == 1091) scan = b;
    ASSERT_NE(scan, nullptr);

    // Pages received (the core's next page number less one) and reads, when the stop arrives.
    int pagesAtArrival = -1;
    int readsAtArrival = -1;
    StopArrival arrival(way.closeBox, [&] {
      pagesAtArrival = utility->Core()->nextPageNumber - 1;
      readsAtArrival = ReadsInTrace(trace);
    });
    arrival.frame = frame;

    // Once pages come in, the user stops the batch half-way through a page,
    // through the X server as the window manager and the keyboard do.
    bool stopped = false;
    int pagesAtStop = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* progress = TopLevel("NrtProgressWindow");
      if (stopped || !frame || !progress || !Exposed(progress) || utility->Core()->nextPageNumber < 3) return;
      stopped = true;
      arrival.progress = progress;
      QTimer::singleShot(1000, utility, [&, progress = QPointer<QWidget>(progress)] {
        pagesAtStop = utility->Core()->nextPageNumber;
        if (way.closeBox)
          CloseByWindowManager(frameWindow);
        else if (progress)
          SendKey(static_cast<uint32_t>(progress->winId()), 0xff1b);  // Escape
      });
    });
    poll.start(20);
    BatchGuard guard(utility, "the batch stopped by " + std::string(way.how));
    QTimer::singleShot(0, scan, [scan] { scan->click(); });
    ASSERT_TRUE(WaitFor([&] { return pagesAtStop > 0 && utility->isEnabled() && !TopLevel("Lumivue"); }, 60000))
        << "the batch was never stopped, or the utility stayed disabled";
    poll.stop();
    for (const auto& shown : fixture.messages.shown) ADD_FAILURE() << "message box: " << shown.text;
    ASSERT_TRUE(arrival.arrived) << "the stop never reached the program";
    // After its end the core's next page number is the count of pages received.
    const int pages = utility->Core()->nextPageNumber;
    const int reads = ReadsInTrace(trace);
    ASSERT_GT(pages, 0);
    // Pages came in before the stop: a trace without their reads would let any bound hold.
    ASSERT_GT(readsAtArrival, 0) << "the scanner's trace " << trace << " holds no reads when the stop arrived";
    // Every frame has the same size and takes as many reads as any other;
    // the film's start before the first frame makes this figure a little more.
    const int readsPerPage = (reads + pages - 1) / pages;
    std::cout << "  " << way.how << ": " << pagesAtArrival << " pages received and " << readsAtArrival
              << " reads as the stop arrived, " << pages << " pages and " << reads << " reads in all\n" << std::flush;
    EXPECT_GE(pages, pagesAtArrival);
    EXPECT_LE(reads - readsAtArrival, readsPerPage)
        << "the scanner read on after the stop: " << pagesAtArrival << " pages received and " << readsAtArrival
        << " reads when it arrived, " << pages << " pages and " << reads << " reads in all (" << readsPerPage
        << " a page); the stop was sent with " << pagesAtStop - 1 << " pages received";
  }
}

// The source's window closed by the window manager's request in the middle
// of a batch started in it: once the utility's window is usable again, Alt+S
// starts a scan. The moments: just after its Scan (the source has told the
// utility that pages are ready, the utility may not have heard yet), and
// while a page is being read.
TEST_F(UtilityOnScreen, AfterTheSourceWindowIsClosedMidScanAltSStartsAScan) {
  if (!Managed()) GTEST_SKIP() << "needs the window manager (openbox) to close a window as its title bar does";
  // Four batches through the whole road in this process.
  qftest::ExtendCaseTimeLimit(3);
  const struct {
    const char* moment;
    int pages;  // pages received before the close
  } rows[] = {{"just after its Scan", 0}, {"while a page is read", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.moment);
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90trn,frames=1000,rate=1000000");
    uitest::DialogFixture fixture([](batchscan::CUtilSettings& s) { s.scanRange = 1; }, batchscan::MODEL_QF90_TRN,
                                  true);
    ASSERT_EQ(fixture.startResult, 0);
    qftest::WriteInstallation(QF_INSTALL_STAGE, "QF90TRN");
    batchscan::CUtilityDlg* utility = fixture.dialog.get();
    utility->move(0, 0);
    ASSERT_TRUE(WaitFor([&] { return Exposed(utility); }));
    // The question before the next scan clears the pages of this one.
    ModalActions clear([](QWidget* modal) {
      auto* question = dynamic_cast<batchscan::CClearConfirmDlg*>(modal);
      if (question) question->accept();
      return question != nullptr;
    });
    QTimer::singleShot(0, utility, [utility] { utility->OnShowDriver(); });
    ASSERT_TRUE(WaitFor([] { return TopLevel("Lumivue") != nullptr; })) << "the driver's window never opened";
    QPointer<QWidget> frame = TopLevel("Lumivue");
    ASSERT_TRUE(WaitFor([&] { return Exposed(frame); }));
    const uint32_t frameWindow = static_cast<uint32_t>(frame->winId());
    QPushButton* scan = nullptr;
    for (QPushButton* b : frame->findChildren<QPushButton*>())
      if (b->property("controlId").toInt() == 1091) scan = b;
    ASSERT_NE(scan, nullptr);

    if (row.pages == 0) {
      // The close request right behind the click, before the utility takes the first page.
      QTimer::singleShot(0, scan, [scan, frameWindow] {
        scan->click();
        CloseByWindowManager(frameWindow);
      });
    } else {
      QTimer::singleShot(0, scan, [scan] { scan->click(); });
    }
    BatchGuard firstGuard(utility, "the batch whose source's window was closed");
    // The pages come in inside the loop of the scan's calls, where timers run.
    bool closed = row.pages == 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (closed || utility->Core()->nextPageNumber <= row.pages) return;
      closed = true;
      CloseByWindowManager(frameWindow);
    });
    closer.start(20);
    ASSERT_TRUE(WaitFor([&] { return !frame && utility->isEnabled() && !TopLevel("NrtProgressWindow"); }, 60000))
        << "the source's window " << (frame ? (frame->isVisible() ? "is still shown" : "is hidden") : "went")
        << ", the utility is " << (utility->isEnabled() ? "enabled" : "disabled") << ", progress window "
        << (TopLevel("NrtProgressWindow") ? "shown" : "gone") << ", pages " << utility->Core()->nextPageNumber;
    closer.stop();
    firstGuard.Stop();
    const int pagesKept = utility->Core()->nextPageNumber;

    // The user scans again from the keyboard as soon as the window is usable.
    // That batch runs inside the loop of the scan's calls, where timers run:
    // Esc in its "Now Scanning..." stops it from there.
    bool started = false;
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
      QWidget* progress = TopLevel("NrtProgressWindow");
      if (started || !progress || !Exposed(progress)) return;
      started = true;
      SendKey(static_cast<uint32_t>(progress->winId()), 0xff1b);  // Escape
    });
    escape.start(20);
    BatchGuard secondGuard(utility, "the batch Alt+S started");
    SendKey(static_cast<uint32_t>(utility->winId()), 's', kAlt);
    EXPECT_TRUE(WaitFor([&] { return started; }, 30000))
        << "Alt+S started no scan (" << pagesKept << " pages kept from the batch before)";
    EXPECT_TRUE(WaitFor([&] { return utility->isEnabled() && !TopLevel("NrtProgressWindow"); }, 60000))
        << "the second batch never ended";
    escape.stop();
    for (const auto& shown : fixture.messages.shown) ADD_FAILURE() << "message box: " << shown.text;
  }
}

}  // namespace
