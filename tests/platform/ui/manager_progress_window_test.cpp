// In a Qt process with the window layer installed, the image-operations
// manager finds the layer's progress window by name and uses it; without the
// installed layer it goes headless.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <thread>

#include <gtest/gtest.h>

#include "iop_progress_window.h"
#include "qfui/qfui.h"
#include "qt_app.h"

namespace {

void Settle() {
    QApplication::processEvents();
    // processEvents() alone leaves deleteLater() deletions pending when no event loop runs, so
    // they are flushed by hand. The pass before it runs queued calls that may request such
    // deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

QWidget* ProgressWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "NrtProgressWindow") return w;
    return nullptr;
}

TEST(ManagerProgressWindow, TheManagerShowsTheQtWindow) {
    TestApp();
    qfui::Install();
    int cancels = 0;
    auto window = IopCreateProgressWindow(nullptr, [&] { ++cancels; });
    ASSERT_NE(window, nullptr);
    // A null cast rules out the headless recorder, which is also a non-null window.
    EXPECT_EQ(dynamic_cast<IopRecordingProgressWindow*>(window.get()), nullptr);
    QWidget* widget = ProgressWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->windowTitle(), "Now Scanning...");

    // join() before Settle() means all three updates are already sent when the GUI thread handles
    // its queue.
    std::thread page([&] {
        window->SetTitle("Waiting...");
        window->SetPageLabel(2);
        window->SetPosition(60);
    });
    page.join();
    Settle();
    EXPECT_EQ(widget->windowTitle(), "Waiting...");
    EXPECT_EQ(widget->findChild<QLabel*>()->text(), "Page : 2 ");
    EXPECT_EQ(widget->findChild<QProgressBar*>()->value(), 60);
    // click() runs its handlers on this thread, so the count is 1 without Settle() and cancels can
    // be a plain int.
    widget->findChild<QPushButton*>()->click();
    EXPECT_EQ(cancels, 1);

    std::thread closer([&] { window->Close(); });
    closer.join();
    Settle();
    // The widget pointer must not be used from here on; the lookup by name starts afresh.
    EXPECT_EQ(ProgressWidget(), nullptr);
    window.reset();

    qfui::Uninstall();
    auto headless = IopCreateProgressWindow(nullptr, [] {});
    EXPECT_NE(dynamic_cast<IopRecordingProgressWindow*>(headless.get()), nullptr);
    EXPECT_EQ(ProgressWidget(), nullptr);
}

}  // namespace
