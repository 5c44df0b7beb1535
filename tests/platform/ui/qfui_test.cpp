// The Qt side of the platform layer: message boxes on the GUI thread (also
// from a worker), messages to widgets through the layer's queue, the
// pre-translation hook, the wait cursor and help pages.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qfui/qfui.h"
#include "qt_app.h"
#include "temp_folder.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace {

QApplication& App() { return TestApp(); }

// The application has to exist before the layer is installed on it, hence the order in the
// constructor. Tests declare this first, so it is destroyed after the widgets declared below it,
// and they die while the layer is still installed.
struct Installed {
    Installed() {
        App();
        qfui::Install();
    }
    ~Installed() { qfui::Uninstall(); }
};

// Answers the next modal box by a button's text, or by Return.
void AnswerNextBox(const QString& button, std::vector<QString>* texts) {
    // MessageBoxA blocks in a modal loop, so the answer is scheduled before the call and runs from
    // this timer inside that loop.
    QTimer::singleShot(20, [button, texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No box is up yet, so the same request is armed again; this polls at 20 ms steps
            // until a box appears, then answers that one.
            AnswerNextBox(button, texts);
            return;
        }
        if (texts) texts->push_back(box->windowTitle() + "|" + box->text());
        for (QAbstractButton* b : box->buttons()) {
            // Qt marks a button's shortcut letter with '&', so "&Yes" is compared as "Yes". An
            // empty name matches no labelled button and falls through to the default button below.
            if (box->buttonRole(b) != QMessageBox::InvalidRole && b->text().remove('&') == button) {
                b->click();
                return;
            }
        }
        box->defaultButton()->click();
    });
}

TEST(QtMessageBox, AnswersWithTheButtonPressedAndItsDefault) {
    Installed ui;
    std::vector<QString> texts;
    struct Case { UINT type; const char* press; int answer; };
    // The cases with an empty name test the default button: MB_DEFBUTTON2 on Yes, No, Cancel makes
    // the second button, No, the default, so IDNO comes back.
    for (const Case c : {Case{MB_OKCANCEL, "Cancel", IDCANCEL}, Case{MB_YESNO | MB_ICONQUESTION, "Yes", IDYES},
                         Case{MB_YESNOCANCEL | MB_DEFBUTTON2, "", IDNO}, Case{MB_OK | MB_ICONSTOP, "", IDOK}}) {
        AnswerNextBox(c.press, &texts);
        EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", c.type), c.answer) << c.type;
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Caption|Text");
}

TEST(QtMessageBox, BoxesAndDialogsHaveOnlyACloseButtonAndOpenOverTheirOwner) {
    Installed ui;
    auto chromeOnly = [](Qt::WindowFlags flags) {
        // The window type is a field of several bits, and Qt::Dialog shares a bit with Qt::Window,
        // so the masked value is compared whole instead of testing a single bit.
        return (flags & Qt::WindowType_Mask) == Qt::Dialog && (flags & Qt::CustomizeWindowHint) &&
               (flags & Qt::WindowCloseButtonHint) &&
               !(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    };
    QWidget owner;
    owner.setGeometry(20, 30, 300, 200);
    owner.show();
    // The first round has no owner, the second a visible one; the box's window flags must be the
    // same kind in both.
    for (HWND boxOwner : {static_cast<HWND>(nullptr), qfui::Hwnd(&owner)}) {
        Qt::WindowFlags flags;
        // The flags are read while the modal loop runs, because the box is no longer there to ask
        // once MessageBoxA has returned. Capturing by reference works because the timer fires
        // during that call.
        QTimer::singleShot(20, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                flags = box->windowFlags();
                box->defaultButton()->click();
            }
        });
        EXPECT_EQ(MessageBoxA(boxOwner, "Text", "Caption", MB_OK), IDOK);
        EXPECT_TRUE(chromeOnly(flags)) << Qt::WindowFlags::Int(flags);
    }
    // A window without parent: its chrome, and its middle on the owner's.
    QWidget dialog;
    dialog.resize(120, 80);
    qfui::DialogChrome(&dialog);
    EXPECT_TRUE(chromeOnly(dialog.windowFlags()));
    qfui::PlaceOver(&dialog, &owner);
    dialog.show();
    // The distance is |dx| + |dy|, with a few pixels allowed for frames and rounding. Leaving
    // frames aside, the owner at (20, 30) sized 300 by 200 has its centre at (169, 129), so a
    // dialog of 120 by 80 belongs near (110, 90).
    EXPECT_LE((dialog.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 6);
    // No owner, or one not shown: it stays where it was.
    QWidget other;
    other.move(5, 6);
    qfui::PlaceOver(&other, nullptr);
    // Hiding the owner turns the next call into the case of an owner that is not shown. The one
    // position check at the end covers this call and the one with a null owner.
    owner.hide();
    qfui::PlaceOver(&other, &owner);
    EXPECT_EQ(other.pos(), QPoint(5, 6));
}

TEST(QtMessageBox, AWorkerWaitsForTheGuiThreadsBox) {
    Installed ui;
    std::vector<QString> texts;
    // The timer is armed on the GUI thread and fires in the loop run below, where the worker's box
    // is shown. Armed on the worker it would have no event loop to fire in.
    AnswerNextBox("OK", &texts);
    std::atomic<int> answer{0};
    std::atomic<bool> onGui{true};
    QEventLoop loop;
    std::thread worker([&] {
        answer = MessageBoxA(nullptr, "From a worker", "Utility", MB_OKCANCEL);
        onGui = false;
        // A queued call runs quit on the thread that owns the loop, once that loop handles events,
        // so the request is not lost if it is made before exec starts.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The GUI thread must be handling events here: the worker's MessageBoxA returns after this
    // thread has shown the box and taken the answer, so joining first would deadlock.
    loop.exec();
    worker.join();
    EXPECT_EQ(answer.load(), IDOK);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Utility|From a worker");
}

TEST(QtWindows, PostedAndSentMessagesReachTheWidgetOnItsThread) {
    Installed ui;
    QWidget widget;
    std::vector<UINT> seen;
    std::thread::id procThread;
    // The list needs no lock because the procedure runs on the GUI thread even for messages from
    // the worker; the thread id kept here proves that at the end. Doubling wParam gives the sender
    // a result it can recognise.
    qfui::SetWindowProc(&widget, [&](const MSG& msg) -> LRESULT {
        seen.push_back(msg.message);
        procThread = std::this_thread::get_id();
        return static_cast<LRESULT>(msg.wParam * 2);
    });
    const HWND window = qfui::Hwnd(&widget);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(qfui::Widget(window), &widget);
    LRESULT sent = 0;
    QEventLoop loop;
    std::thread worker([&] {
        PostMessageA(window, WM_USER + 1, 1, 0);
        // Unlike the post before it, this blocks until the GUI thread has run the procedure, and
        // returns the procedure's result: 21 * 2 = 42.
        sent = SendMessageA(window, WM_USER + 2, 21, 0);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // The loop may quit while the posted message is still queued, so the queue is drained once
    // more before the list is checked.
    QApplication::processEvents();
    EXPECT_EQ(sent, 42);
    // A pending sent message goes before posted ones, so the order depends on
    // when the window's thread looks at its queue.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(procThread, std::this_thread::get_id());
}

TEST(QtWindows, EnablingParentsAndFocusReachTheWidgets) {
    Installed ui;
    QWidget top;
    auto* child = new QWidget(&top);
    const HWND topWindow = qfui::Hwnd(&top);
    const HWND childWindow = qfui::Hwnd(child);
    // The parent comes from the widget tree: the child was built with the top widget as its Qt
    // parent, and a widget without one answers null.
    EXPECT_EQ(GetParent(childWindow), topWindow);
    EXPECT_EQ(GetParent(topWindow), nullptr);
    EXPECT_TRUE(IsWindowEnabled(topWindow));
    // EnableWindow returns whether the window was disabled before the call, not whether it
    // succeeded. Here it was enabled, so FALSE is right; the worker's call later finds it disabled
    // and gets TRUE.
    EXPECT_FALSE(EnableWindow(topWindow, FALSE));
    EXPECT_FALSE(top.isEnabled());
    EXPECT_FALSE(IsWindowEnabled(topWindow));
    // From a worker too; it waits for the GUI thread.
    std::atomic<BOOL> wasDisabled{FALSE};
    QEventLoop loop;
    std::thread worker([&] {
        wasDisabled = EnableWindow(topWindow, TRUE);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The worker's EnableWindow needs this thread to handle events, so the loop runs before the
    // join.
    loop.exec();
    worker.join();
    EXPECT_TRUE(wasDisabled);
    EXPECT_TRUE(top.isEnabled());
    SetFocus(childWindow);
}

// The window layer is one module of the Windows folder, beside qfwin32.so.
TEST(QtWindows, LayerIsOneModuleBesideThePlatformLayer) {
    Dl_info ui{}, win32{};
    // dladdr names the file an address was loaded from, so this shows which module really supplies
    // the function in the running process.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&qfui::Install), &ui), 0);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&PostMessageA), &win32), 0);
    // Both sides are made canonical, so symbolic links or relative parts in a path cannot make the
    // same file look different.
    const std::filesystem::path uiPath = std::filesystem::canonical(ui.dli_fname);
    EXPECT_EQ(uiPath, std::filesystem::canonical(QF_STAGE_DIR "/qfui.so"));
    EXPECT_EQ(uiPath.parent_path(), std::filesystem::canonical(win32.dli_fname).parent_path());
}

// Every module of a process shares one window registry: a window that one
// module makes is found, and reached by messages, from another, both ways
// (the page hosting the device panel sends it 0x465 and 0x46E).
TEST(QtWindows, OneRegistryAcrossModules) {
    Installed ui;
    // RTLD_LOCAL keeps the probe's symbols out of the global scope, so they are fetched through
    // the handle with dlsym. RTLD_NODELETE keeps its code mapped for the rest of the process.
    void* module = dlopen(QFUI_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    auto makeWindow = reinterpret_cast<HWND (*)(int*)>(dlsym(module, "ProbeMakeWindow"));
    auto widgetOf = reinterpret_cast<QWidget* (*)(HWND)>(dlsym(module, "ProbeWidgetOf"));
    auto send = reinterpret_cast<LRESULT (*)(HWND, UINT, LPARAM)>(dlsym(module, "ProbeSend"));
    ASSERT_TRUE(makeWindow && widgetOf && send);

    int received = 0;
    const HWND panel = makeWindow(&received);
    ASSERT_NE(qfui::Widget(panel), nullptr) << "the host does not see the module's window";
    EXPECT_TRUE(IsWindow(panel));
    // An lParam of 1043 comes back as 1044, so the answer was computed by the module's handler and
    // passed back to the host.
    EXPECT_EQ(SendMessageA(panel, 0x465, 0, 1043), 1044);
    PostMessageA(panel, 0x46E, 0, 7);
    QApplication::processEvents();
    // The sent message was counted at once, the posted one when processEvents ran, which makes
    // two.
    EXPECT_EQ(received, 2);

    QWidget host;
    std::vector<UINT> hostSeen;
    // Now the other direction: the host owns the window and the module sends to it. The 5 returned
    // here must come out of the module's send call.
    qfui::SetWindowProc(&host, [&](const MSG& msg) -> LRESULT {
        hostSeen.push_back(msg.message);
        return 5;
    });
    const HWND hostWindow = qfui::Hwnd(&host);
    EXPECT_EQ(widgetOf(hostWindow), &host) << "the module does not see the host's window";
    EXPECT_EQ(send(hostWindow, WM_USER + 9, 0), 5);
    EXPECT_EQ(hostSeen, std::vector<UINT>{WM_USER + 9});

    // The host destroys a widget the module created. Afterwards the handle must be dead on both
    // sides, or one of them would hand out a pointer to a deleted widget.
    delete qfui::Widget(panel);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(widgetOf(panel), nullptr);
}

TEST(QtWindows, PreTranslationConsumesBeforeDispatch) {
    Installed ui;
    int dispatched = 0;
    int offered = 0;
    {
        QWidget widget;
        qfui::SetWindowProc(&widget, [&](const MSG&) -> LRESULT { return ++dispatched; });
        const HWND window = qfui::Hwnd(&widget);
        // Returning true consumes the message. WM_NULL stops here and WM_USER goes on to the
        // window procedure, so two messages are offered and one is dispatched.
        qfui::SetPreTranslate([&](MSG* msg) {
            ++offered;
            return msg->message == WM_NULL;
        });
        PostMessageA(window, WM_NULL, 0, 0);
        PostMessageA(window, WM_USER, 0, 0);
        QApplication::processEvents();
        // The hook refers to a local of this test, so it is removed before that local goes out of
        // scope.
        qfui::SetPreTranslate(nullptr);
        EXPECT_EQ(offered, 2);
        EXPECT_EQ(dispatched, 1);
        EXPECT_TRUE(IsWindow(window));
    }
    // A destroyed widget is no window any more.
    QWidget* gone = new QWidget;
    const HWND window = qfui::Hwnd(gone);
    delete gone;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(qfui::Widget(window), nullptr);
}

TEST(QtWindows, APumpingWaitKeepsQtRunningWithoutTheApplicationsLoop) {
    Installed ui;
    // Atomic because the worker polls it while the window's thread increments it.
    std::atomic<int> dispatched{0};
    int offered = 0;
    QWidget widget;
    qfui::SetWindowProc(&widget, [&](const MSG&) -> LRESULT { return ++dispatched; });
    const HWND window = qfui::Hwnd(&widget);
    qfui::SetPreTranslate([&](MSG*) {
        ++offered;
        return false;
    });
    MSG peeked;
    PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Qt's timers run while the window thread waits for a worker; a message
    // the worker posts meanwhile is dispatched by the wait, not offered to
    // the application's pre-translation inside it.
    bool timerRan = false;
    std::thread worker;
    // This timer can fire only if the wait below handles Qt events, since no other loop runs
    // meanwhile. Starting the worker from it also ensures that the message is posted during the
    // wait.
    QTimer::singleShot(0, [&] {
        timerRan = true;
        worker = std::thread([&] {
            PostMessageA(window, WM_USER, 0, 0);
            // The event is held back until the message has been dispatched, so the wait cannot end
            // with it still queued. The limit of 5000 steps of 1 ms is about 5 seconds, below the
            // wait's 10 seconds, so a message that is not dispatched shows up as a wrong count and
            // not as a timeout.
            for (int i = 0; i < 5000 && dispatched.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SetEvent(done);
        });
    });
    EXPECT_EQ(QfWaitPumping(done, 10000), WAIT_OBJECT_0);
    // The thread is started by the timer; had that not fired, there would be nothing to join and
    // join would throw.
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(dispatched.load(), 1);
    EXPECT_EQ(offered, 0);
    // Back in the event loop, the application's loop takes its messages again.
    PostMessageA(window, WM_USER, 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(offered, 1);
    qfui::SetPreTranslate(nullptr);
    CloseHandle(done);
}

TEST(QtWindows, WaitCursorNests) {
    Installed ui;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        qfui::WaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        { qfui::WaitCursor inner; }
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Help, OpensTheHtmlPageBesideTheHelpFile) {
    Installed ui;
    qftest::TempFolder folder;
    std::vector<std::string> opened;
    // The opener records the address in place of showing a page, and returning true reports
    // success to WinHelp.
    qfui::SetHelpOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const std::string help = folder.file("LVQFUT.HLP");
    EXPECT_FALSE(qfui::WinHelp(help, qfui::kHelpFinder, 0)) << "no page yet";
    folder.write("lvqfut.html", "<html></html>");
    // The page name is the help file's name in lower case with the extension replaced: LVQFUT.HLP
    // gives lvqfut.html in the same folder.
    EXPECT_EQ(qfui::HelpPage(help), folder.file("lvqfut.html"));
    EXPECT_TRUE(qfui::WinHelp(help, qfui::kHelpFinder, 0));
    EXPECT_TRUE(qfui::WinHelp(help, qfui::kHelpContext, 150));
    // Quitting succeeds without opening a page, so the three successful calls leave two recorded
    // addresses.
    EXPECT_TRUE(qfui::WinHelp(help, qfui::kHelpQuit, 0));
    // The opener refers to the local list, so it is taken out before the test returns.
    qfui::SetHelpOpener(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "file://" + folder.file("lvqfut.html"));
    // The context number becomes the page's fragment: 150 gives "#context-150".
    EXPECT_EQ(opened[1], "file://" + folder.file("lvqfut.html") + "#context-150");
}

}  // namespace
