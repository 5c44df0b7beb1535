#include "tpm_window_close.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "tpm_window_thread.h"
#include "win32/process_end.h"
#include "win32/window.h"

namespace {

// How many ask for the boxes to be closed now.
std::atomic<int> closing{0};

// How often the window thread looks for boxes to close, and the caller
// whether the window's loops have returned.
constexpr auto kCloseStep = std::chrono::milliseconds(20);

// On the window thread: popups (a menu, a combo box's list) and modal
// dialogs each run a loop of their own; they are closed as Esc or Cancel
// would close them, and their loops return once the thread is back in them.
void CloseBoxesNow() {
  for (int tries = 0; tries < 8; ++tries) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) break;
    popup->close();
  }
  QList<QPointer<QDialog>> dialogs;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(window))
      if (dialog->isVisible() && (dialog->isModal() || dialog->windowModality() != Qt::NonModal))
        dialogs.append(dialog);
  for (const QPointer<QDialog>& dialog : dialogs)
    if (dialog) dialog->reject();
}

// On the window thread, for as long as the boxes are to be closed.
void KeepClosingBoxes() {
  if (closing.load() == 0) return;
  CloseBoxesNow();
  QTimer::singleShot(kCloseStep, QCoreApplication::instance(), &KeepClosingBoxes);
}

// On the window thread: whether code of the window waits on its stack, under
// a loop of a box or dialog (the application's own loop is the first) or in
// a wait that handles the window's events meanwhile.
bool WindowCodeOnStack() { return QThread::currentThread()->loopLevel() > 1 || QfInPumpingWait(); }

}  // namespace

void TpmBeginClosingWindowBoxes() {
  if (closing++ != 0 || !TpmOwnWindowThread()) return;
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &KeepClosingBoxes, Qt::QueuedConnection);
}

void TpmEndClosingWindowBoxes() { --closing; }

bool TpmCloseOnWindowThread(const std::function<void()>& work) {
  QCoreApplication* app = TpmOwnWindowThread() ? QCoreApplication::instance() : nullptr;
  if (!app || QThread::currentThread() == app->thread()) {
    TpmOnWindowThread(work);
    return true;
  }
  TpmBeginClosingWindowBoxes();
  bool ran = false;
  for (;;) {
    TpmOnWindowThread([&] {
      if (!WindowCodeOnStack()) {
        work();
        ran = true;
      }
    });
    if (ran || (QfProcessEnding() && std::chrono::steady_clock::now() >= QfEndDeadline())) break;
    std::this_thread::sleep_for(kCloseStep);
  }
  TpmEndClosingWindowBoxes();
  return ran;
}
