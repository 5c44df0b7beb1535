#include "tpm_window_thread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPixmapCache>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qfui/display.h"
#include "tpm_exit.h"
#include "tpm_window_warmup.h"

namespace {

// The source's own Qt application and its thread. Guarded by lock until ready.
class OwnGui {
public:
  // Never destroyed: a call may still ask for it while another thread
  // exits. What its end must do, stopping the thread, still runs at exit.
  static OwnGui& Get() {
    static OwnGui* gui = new OwnGui;
    static StopAtExit stop;
    return *gui;
  }

  // platform: the Qt platform the display check found usable.
  bool Start(const std::string& platform) {
    std::unique_lock guard(lock_);
    if (started_) return app_ != nullptr && !quitting_;
    started_ = true;
    // The window thread of the source: the Qt application and every widget live on it.
    thread_ = std::thread([this, platform] { Run(platform); });
    ready_.wait(guard, [this] { return ran_; });
    return app_ != nullptr && !quitting_;
  }

  bool Running() {
    std::lock_guard guard(lock_);
    return app_ != nullptr && !quitting_;
  }

  // Ends the window thread's loop and waits while the thread takes its Qt
  // objects down. At the process's end this must come before Qt's own
  // global objects go, as those hold timers of the window thread. A thread
  // told before its application exists ends without entering its loop.
  void Stop() {
    QApplication* app = nullptr;
    {
      std::lock_guard guard(lock_);
      if (!quitting_) app = app_;
      quitting_ = true;
    }
    // exit(), not quit(): a quit asks the windows first, and a window still
    // shown (the source's, when its call did not end in time) refuses it.
    if (app) QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

private:
  struct StopAtExit {
    ~StopAtExit() { Get().Stop(); }
  };

  void Run(const std::string& platform) {
    // Qt keeps the arguments for the life of its application, which is the process's.
    static char name[] = "scands";
    static char platformOption[] = "-platform";
    static char* argv[] = {name, platformOption, strdup(platform.c_str()), nullptr};
    static int argc = 3;
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    // Handlers run at exit in the reverse order of their registration, and
    // Qt registers a global object's end when this thread first uses it. The
    // handler that ends the source and this thread is registered again after
    // each step of the start, and the start makes and paints the kinds of
    // window the source shows, all before the call that started the thread
    // goes on: the real window then meets objects made before the handler.
    TpmEndAtExit();
    TpmWarmUpWindowThread([] { TpmEndAtExit(); });
    // What the window's work makes anew later: each time the loop goes idle
    // the handler is registered again. The loop goes idle only after work,
    // so the cost is one entry per burst of events.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, app,
                     [] { TpmEndAtExit(); }, Qt::DirectConnection);
    bool stop = false;
    {
      std::lock_guard guard(lock_);
      app_ = app;
      ran_ = true;
      stop = quitting_;
    }
    ready_.notify_all();
    if (!stop) app->exec();
    // Taken down here, on their own thread: widgets whose deletion is still
    // pending, and the cached pixmaps with their flush timer, which Qt's
    // global cache would otherwise stop from the exiting thread. The
    // application object itself stays, as before the loop ended: Qt keeps
    // this thread's records with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPixmapCache::clear();
  }

  std::mutex lock_;
  std::condition_variable ready_;
  bool started_ = false;
  bool ran_ = false;
  bool quitting_ = false;
  QApplication* app_ = nullptr;
  std::thread thread_;
};

}  // namespace

TpmWindowHost TpmPrepareWindowThread(std::string* whyNot) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) && !TpmOwnWindowThread())
    return TpmWindowHost::kHostGui;
  if (TpmOwnWindowThread()) return TpmWindowHost::kOwnThread;
  // A host with a Qt core application but no widgets cannot hold a second one.
  if (QCoreApplication::instance()) {
    if (whyNot) *whyNot = "the application's own Qt application has no windows";
    return TpmWindowHost::kNoDisplay;
  }
  // Qt ends the process when its display cannot be reached: it is tried first.
  const qfui::DisplayCheck display = qfui::CheckDisplay();
  if (!display.usable) {
    if (whyNot) *whyNot = display.problem;
    return TpmWindowHost::kNoDisplay;
  }
  if (OwnGui::Get().Start(display.platform)) return TpmWindowHost::kOwnThread;
  if (whyNot) *whyNot = "the window thread could not start";
  return TpmWindowHost::kNoDisplay;
}

bool TpmOwnWindowThread() { return OwnGui::Get().Running(); }

void TpmStartWindowThreadAhead() {
  if (QCoreApplication::instance()) return;
  const qfui::DisplayCheck display = qfui::CheckDisplay();
  if (display.usable) OwnGui::Get().Start(display.platform);
}

void TpmOnWindowThread(const std::function<void()>& work) {
  // A host's own application is called as it calls the source, on its thread.
  QCoreApplication* app = TpmOwnWindowThread() ? QCoreApplication::instance() : nullptr;
  if (!app || QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(app, [&work] { work(); }, Qt::BlockingQueuedConnection);
  // Handlers run at exit in the reverse order of their registration, and Qt
  // registers its global objects when the window work first uses them: a
  // registration after each piece of work ends the source and its thread
  // before any of them goes, also when a thread that never called the source
  // ends the process.
  TpmEndAtExit();
}

void TpmStopWindowThread() { OwnGui::Get().Stop(); }
