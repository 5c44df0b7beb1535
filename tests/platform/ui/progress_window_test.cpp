// The scan progress window in Qt: what a worker thread sends reaches the
// widgets on the GUI thread, Cancel and the title bar call back, and closing
// from a worker with updates still queued is clean and silences Cancel.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "qfui/progress_window.h"
#include "qfui/qfui.h"
#include "win32/window.h"
#include "qt_app.h"

namespace {

struct InstalledLayer {
    InstalledLayer() {
        TestApp();
        qfui::Install();
    }
    ~InstalledLayer() {
        Settle();
        qfui::Uninstall();
    }
    // Runs what the GUI thread has queued, including deferred deletions.
    static void Settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
};

QWidget* ProgressWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "NrtProgressWindow") return w;
    return nullptr;
}

struct Opened {
    QfProgressWindow* window = nullptr;
    QfProgressWindowCalls calls{};
    std::atomic<int> cancels{0};

    explicit Opened(HWND owner = nullptr, bool topmost = false) { window = Open(owner, topmost); }
    QfProgressWindow* Open(HWND owner, bool topmost) {
        QfProgressWindowRequest request{owner,   "Now Scanning...", "Page", "Cancel",
                                        topmost, &CountCancel,      this};
        return QfCreateProgressWindow(&request, &calls);
    }
    static void CountCancel(void* context) { ++static_cast<Opened*>(context)->cancels; }
};

TEST(QtProgressWindow, ShowsWhatAWorkerSendsCentredOverItsOwner) {
    InstalledLayer ui;
    QWidget owner;
    owner.setGeometry(200, 150, 600, 400);
    owner.show();
    Opened progress(qfui::Hwnd(&owner), true);
    ASSERT_NE(progress.window, nullptr);
    QWidget* widget = ProgressWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->windowTitle(), "Now Scanning...");
    EXPECT_EQ(widget->parentWidget(), &owner);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_LE((widget->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    auto* label = widget->findChild<QLabel*>();
    auto* bar = widget->findChild<QProgressBar*>();
    auto* button = widget->findChild<QPushButton*>();
    ASSERT_TRUE(label && bar && button);
    EXPECT_EQ(label->text(), "Page");
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(button->text(), "Cancel");
    EXPECT_TRUE(button->isDefault());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);

    std::thread page([&] {
        progress.calls.setTitle(progress.window, "Waiting...");
        progress.calls.setPageLabel(progress.window, "Page : 3 ");
        progress.calls.setPosition(progress.window, 60);
        progress.calls.setPosition(progress.window, 101);
        progress.calls.setPosition(progress.window, -1);
    });
    page.join();
    EXPECT_EQ(label->text(), "Page") << "changed off the GUI thread";
    InstalledLayer::Settle();
    EXPECT_EQ(widget->windowTitle(), "Waiting...");
    EXPECT_EQ(label->text(), "Page : 3 ");
    EXPECT_EQ(bar->value(), 60);

    progress.calls.close(progress.window);
    InstalledLayer::Settle();
    EXPECT_EQ(ProgressWidget(), nullptr);
    EXPECT_EQ(progress.cancels.load(), 0);
}

// A window opened from a worker (the caller of a final scan need not be
// the GUI thread) appears once the GUI thread runs, with the updates in order.
TEST(QtProgressWindow, OpenedFromAWorker) {
    InstalledLayer ui;
    Opened* progress = nullptr;
    std::thread caller([&] {
        progress = new Opened;
        progress->calls.setPageLabel(progress->window, "Page : 1 ");
        progress->calls.setPosition(progress->window, 100);
    });
    caller.join();
    ASSERT_NE(progress->window, nullptr);
    EXPECT_EQ(ProgressWidget(), nullptr);
    InstalledLayer::Settle();
    QWidget* widget = ProgressWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), nullptr);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget->findChild<QLabel*>()->text(), "Page : 1 ");
    EXPECT_EQ(widget->findChild<QProgressBar*>()->value(), 100);
    progress->calls.close(progress->window);
    InstalledLayer::Settle();
    EXPECT_EQ(ProgressWidget(), nullptr);
    delete progress;
}

// A scan disables its owner window; the progress window it owns keeps its
// input, so Cancel still works, whichever comes first.
TEST(QtProgressWindow, CancelStaysUsableWhileTheOwnerIsDisabled) {
    InstalledLayer ui;
    for (bool disableFirst : {false, true}) {
        SCOPED_TRACE(disableFirst ? "owner disabled before the window opens" : "owner disabled after");
        QWidget owner;
        owner.setGeometry(200, 150, 600, 400);
        owner.show();
        const HWND hwnd = qfui::Hwnd(&owner);
        if (disableFirst) EnableWindow(hwnd, FALSE);
        Opened progress(hwnd);
        if (!disableFirst) EnableWindow(hwnd, FALSE);
        InstalledLayer::Settle();
        QWidget* widget = ProgressWidget();
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_TRUE(widget->isEnabled());
        auto* button = widget->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isEnabled());
        button->click();
        InstalledLayer::Settle();
        EXPECT_EQ(progress.cancels.load(), 1);
        EnableWindow(hwnd, TRUE);
        EXPECT_TRUE(owner.isEnabled());
        EXPECT_TRUE(widget->isEnabled());
        progress.calls.close(progress.window);
        InstalledLayer::Settle();
    }
}

// The Cancel button, and Esc wherever the focus is in the window.
TEST(QtProgressWindow, CancelCallsBackOnceAndKeepsTheWindow) {
    const struct {
        const char* how;
        std::function<void(QWidget* window, QPushButton* cancel)> act;
    } ways[] = {
        {"Cancel clicked", [](QWidget*, QPushButton* cancel) { cancel->click(); }},
        {"Esc on the button",
         [](QWidget*, QPushButton* cancel) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(cancel, &esc);
         }},
        {"Esc on the window",
         [](QWidget* window, QPushButton*) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(window, &esc);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        InstalledLayer ui;
        Opened progress;
        QWidget* widget = ProgressWidget();
        ASSERT_NE(widget, nullptr);
        // Keys that mean nothing here cancel nothing.
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(widget, &other);
        way.act(widget, widget->findChild<QPushButton*>());
        InstalledLayer::Settle();
        EXPECT_EQ(progress.cancels.load(), 1);
        EXPECT_EQ(ProgressWidget(), widget) << "the owner closes the window";
        progress.calls.close(progress.window);
        InstalledLayer::Settle();
        EXPECT_EQ(progress.cancels.load(), 1) << "closing by the owner is no Cancel";
    }
}

TEST(QtProgressWindow, ClosingByTheTitleBarCountsAsCancel) {
    InstalledLayer ui;
    Opened progress;
    QWidget* widget = ProgressWidget();
    ASSERT_NE(widget, nullptr);
    widget->close();
    InstalledLayer::Settle();
    EXPECT_EQ(progress.cancels.load(), 1);
    EXPECT_EQ(ProgressWidget(), nullptr);
    // The page thread may still report and close: nothing is left to change.
    progress.calls.setPosition(progress.window, 50);
    progress.calls.setPageLabel(progress.window, "Page : 2 ");
    InstalledLayer::Settle();
    progress.calls.close(progress.window);
    InstalledLayer::Settle();
    EXPECT_EQ(progress.cancels.load(), 1);
}

// Close from a worker returns at once; the window goes when the GUI thread
// runs, and a Cancel pressed in between is not reported any more.
TEST(QtProgressWindow, CloseFromAWorkerWithUpdatesQueued) {
    InstalledLayer ui;
    Opened progress;
    QWidget* widget = ProgressWidget();
    ASSERT_NE(widget, nullptr);
    auto* button = widget->findChild<QPushButton*>();
    std::thread page([&] {
        for (int position = 0; position <= 100; ++position) {
            progress.calls.setPageLabel(progress.window, "Page : 9 ");
            progress.calls.setPosition(progress.window, position);
        }
        progress.calls.close(progress.window);
    });
    page.join();
    EXPECT_EQ(ProgressWidget(), widget) << "closed off the GUI thread";
    button->click();
    EXPECT_EQ(progress.cancels.load(), 0);
    InstalledLayer::Settle();
    EXPECT_EQ(ProgressWidget(), nullptr);
    EXPECT_EQ(progress.cancels.load(), 0);
}

// Closing while the window is still being made on the GUI thread.
TEST(QtProgressWindow, ClosedBeforeItAppears) {
    InstalledLayer ui;
    std::thread caller([] {
        Opened progress;
        ASSERT_NE(progress.window, nullptr);
        progress.calls.setPosition(progress.window, 10);
        progress.calls.close(progress.window);
    });
    caller.join();
    InstalledLayer::Settle();
    EXPECT_EQ(ProgressWidget(), nullptr);
}

// Without the installed layer there is no Qt window: the caller goes headless.
TEST(QtProgressWindow, NoWindowWithoutTheInstalledLayer) {
    TestApp();
    qfui::Uninstall();
    Opened progress;
    EXPECT_EQ(progress.window, nullptr);
    EXPECT_EQ(ProgressWidget(), nullptr);
}

}  // namespace
