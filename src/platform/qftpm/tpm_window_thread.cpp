#include "tpm_window_thread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPixmapCache>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "qfui/display.h"
#include "tpm_exit.h"
#include "tpm_window_warmup.h"
#include "win32/process_end.h"
#include "win32/process_mark.h"
#include "never_destroyed.h"

namespace {

// Notes the kinds of event (the receiver's class, the event's type) that
// the window thread handles for the first time. Every object of the thread
// passes through it.
class NewWorkWatch : public QObject {
public:
  // kinds: counts the kinds handled so far, for other threads to read.
  NewWorkWatch(QObject* parent, std::atomic<unsigned>* kinds) : QObject(parent), kinds_(kinds) {}

  // Whether a new kind was handled since the last time asked.
  bool TakeNew() { return std::exchange(new_, false); }

protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (seen_.insert({receiver->metaObject(), int(event->type())}).second) {
      new_ = true;
      ++*kinds_;
    }
    return false;
  }

private:
  std::set<std::pair<const QMetaObject*, int>> seen_;
  bool new_ = false;
  std::atomic<unsigned>* kinds_;
};

// The process that started the source's own window thread, if any. Plain:
// a forked child reads it at its exit, with nothing made on first use.
QfProcessMark windowThreadStarter;

// What the window thread gets to end its loop when the end's limit has
// already passed: a thread that answers ends in far less.
constexpr auto kEndGrace = std::chrono::milliseconds(500);

// The source's own Qt application and its thread. Guarded by lock until ready.
class OwnGui {
public:
  // What its end must do, stopping the thread, still runs at exit.
  static OwnGui& Get() {
    static OwnGui& gui = NeverDestroyed<OwnGui>();
    static StopAtExit stop;
    return gui;
  }

  // display: what the display check found usable. whyNot: set when it fails.
  // A start that failed (the display refused Qt, or did not answer it) is
  // tried again on the next call: the thread stays for it.
  bool Start(qfui::DisplayCheck display, std::string* whyNot) {
    if (!Ours()) return false;
    std::unique_lock guard(lock_);
    if (app_ != nullptr && !quitting_) return true;
    // Told to end, or ended: nothing starts any more.
    if (quitting_ || finished_) {
      if (whyNot) *whyNot = "the window thread has ended";
      return false;
    }
    if (!started_) {
      // Kept open until the process is gone: a write to it never meets a closed pipe.
      if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (whyNot) *whyNot = "the window thread could not start";
        return false;
      }
      started_ = true;
      windowThreadStarter.Mark();
      // The window thread of the source: the Qt application and every widget live on it.
      thread_ = std::thread([this] { Run(); });
    }
    const uint64_t asked = ++startsAsked_;
    attempt_ = std::move(display);
    attemptAsked_.notify_all();
    ready_.wait(guard, [&] { return startsAnswered_ >= asked || finished_; });
    if (app_ != nullptr && !quitting_) return true;
    if (whyNot) *whyNot = unreached_.empty() ? "the window thread could not start" : unreached_;
    return false;
  }

  bool Running() {
    if (!Ours()) return false;
    std::lock_guard guard(lock_);
    return app_ != nullptr && !quitting_ && !loopOver_;
  }

  // Whether the window thread's loop answers before the deadline: one held
  // up (in an application's callback that does not return) cannot run the
  // work that closes the window.
  bool Answers(std::chrono::steady_clock::time_point deadline) {
    if (!Ours()) return false;
    std::unique_lock guard(lock_);
    if (quitting_ || !app_ || loopOver_) return true;
    const uint64_t asked = ++asked_;
    Wake();
    return answered_.wait_until(guard, deadline, [&] { return seen_ >= asked || loopOver_; });
  }

  // Ends the window thread's loop and waits while the thread takes its Qt
  // objects down, until the deadline (or a moment, when it has passed). At
  // the process's end this must come before Qt's own global objects go, as
  // those hold timers of the window thread. A thread told before its
  // application exists ends without entering its loop. A thread that does
  // not end in time (held in a wait or a callback that its loop's end does
  // not reach) is left as it is, and the process's end goes on without it.
  void Stop(std::chrono::steady_clock::time_point deadline) {
    {
      // A forked child has no window thread: its records are the parent's.
      if (!Ours()) return;
      std::lock_guard guard(lock_);
      if (!quitting_ && app_) Wake();
      quitting_ = true;
    }
    attemptAsked_.notify_all();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    bool ended = false;
    {
      std::unique_lock guard(lock_);
      const auto until = std::max(deadline, std::chrono::steady_clock::now() + kEndGrace);
      ended = ended_.wait_until(guard, until, [this] { return finished_; });
    }
    if (ended) {
      thread_.join();
      return;
    }
    thread_.detach();
    std::fputs("qftpm: the window thread did not end in time; the process ends without waiting for it\n", stderr);
  }

  // How many kinds of event the window thread has handled so far.
  unsigned KindsHandled() const { return kinds_.load(); }

private:
  struct StopAtExit {
    ~StopAtExit() { Get().Stop(QfEndDeadline()); }
  };

  // The window thread: waits for a start to try, until one works or it is told to end.
  void Run() {
    for (;;) {
      qfui::DisplayCheck display;
      {
        std::unique_lock guard(lock_);
        attemptAsked_.wait(guard, [this] { return attempt_.has_value() || quitting_; });
        if (quitting_) break;
        display = std::move(*attempt_);
        attempt_.reset();
      }
      if (RunApplication(std::move(display))) return;
    }
    {
      std::lock_guard guard(lock_);
      loopOver_ = true;
      finished_ = true;
    }
    ready_.notify_all();
    answered_.notify_all();
    ended_.notify_all();
  }

  // Starts Qt on the display and runs its loop; false, with the thread left
  // as it was, when Qt could not use the display after the check.
  bool RunApplication(qfui::DisplayCheck display) {
    // Qt keeps the arguments for the life of its application; a start that
    // failed has none left to keep them.
    static char name[] = "scands";
    static char platformOption[] = "-platform";
    platforms_ = qfui::QtPlatforms(display);
    argv_[0] = name;
    argv_[1] = platformOption;
    argv_[2] = platforms_.data();
    argv_[3] = nullptr;
    argc_ = 3;
    std::string unreached;
    QApplication* app = qfui::MakeApplication(argc_, argv_, display, &unreached).release();
    if (!app) {
      // Qt could not use the display after the check: the source goes on without a window.
      {
        std::lock_guard guard(lock_);
        unreached_ = unreached;
        startsAnswered_ = startsAsked_;
      }
      ready_.notify_all();
      return false;
    }
    app->setQuitOnLastWindowClosed(false);
    // Handlers run at exit in the reverse order of their registration, and
    // Qt registers a global object's end when this thread first uses it. The
    // handler that ends the source and this thread is registered again after
    // each step of the start, and the start makes and paints the kinds of
    // window the source shows, all before the call that started the thread
    // goes on: the real window then meets objects made before the handler.
    TpmEndAtExit();
    TpmWarmUpWindowThread([] { TpmEndAtExit(); });
    // The thread's end and the question whether it answers come through a
    // pipe, never as events posted by another thread: the thread decides
    // from its own state, and the thread that asks touches no object of Qt.
    // One that has left its loop, or is taking its objects down, is never
    // posted to.
    auto* wake = new QSocketNotifier(wake_[0], QSocketNotifier::Read, app);
    QObject::connect(wake, &QSocketNotifier::activated, app, [this] { Woken(); });
    // What the window's work makes anew later: when the loop goes idle
    // after handling a kind of event it had not handled before, the handler
    // is registered again. Work it has done before (a window's timer that
    // updates it four times a second) makes nothing new, and costs no entry.
    auto* watch = new NewWorkWatch(app, &kinds_);
    app->installEventFilter(watch);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, app,
                     [watch] {
                       if (watch->TakeNew()) TpmEndAtExit();
                     },
                     Qt::DirectConnection);
    bool stop = false;
    {
      std::lock_guard guard(lock_);
      app_ = app;
      startsAnswered_ = startsAsked_;
      stop = quitting_;
    }
    ready_.notify_all();
    if (!stop) app->exec();
    {
      std::lock_guard guard(lock_);
      loopOver_ = true;
    }
    answered_.notify_all();
    // Taken down here, on their own thread: widgets whose deletion is still
    // pending, and the cached pixmaps with their flush timer, which Qt's
    // global cache would otherwise stop from the exiting thread. The
    // application object itself stays, as before the loop ended: Qt keeps
    // this thread's records with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPixmapCache::clear();
    {
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    ended_.notify_all();
    return true;
  }

  // Tells the window thread to look at what is asked of it. Called with the lock held.
  void Wake() {
    const char byte = 1;
    // A full pipe already holds a wake that has not been read.
    (void)!write(wake_[1], &byte, 1);
  }

  // On the window thread, when woken: answers, and ends the loop once told to.
  void Woken() {
    char bytes[64];
    while (read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    bool quit = false;
    {
      std::lock_guard guard(lock_);
      seen_ = asked_;
      quit = quitting_;
    }
    answered_.notify_all();
    // exit(), not quit(): a quit asks the windows first, and a window still
    // shown (the source's, when its call did not end in time) refuses it.
    if (quit) QCoreApplication::exit(0);
  }

  // Whether the thread, if any, is this process's: a forked child holds a
  // copy of the parent's records (and of its lock, as it stood) but not the
  // thread. Read without the lock: set once, before the thread starts.
  bool Ours() const { return !windowThreadStarter.Elsewhere(); }

  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::condition_variable answered_;
  std::condition_variable attemptAsked_;
  // Asked of the window thread whether it answers, and answered by it.
  uint64_t asked_ = 0;
  uint64_t seen_ = 0;
  int wake_[2] = {-1, -1};
  bool started_ = false;
  bool finished_ = false;
  // Starts asked of the window thread, and those it has answered; the display of the next one.
  uint64_t startsAsked_ = 0;
  uint64_t startsAnswered_ = 0;
  std::optional<qfui::DisplayCheck> attempt_;
  // The arguments of the application being started or running.
  std::string platforms_;
  char* argv_[4] = {};
  int argc_ = 0;
  bool quitting_ = false;
  // The window thread has left its loop, or did not enter it.
  bool loopOver_ = false;
  std::atomic<unsigned> kinds_{0};
  QApplication* app_ = nullptr;
  // Why the display could not be used after all, when Qt could not reach it.
  std::string unreached_;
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
  qfui::DisplayCheck display = qfui::CheckDisplay();
  if (!display.usable) {
    if (whyNot) *whyNot = display.problem;
    return TpmWindowHost::kNoDisplay;
  }
  if (OwnGui::Get().Start(std::move(display), whyNot)) return TpmWindowHost::kOwnThread;
  return TpmWindowHost::kNoDisplay;
}

bool TpmOwnWindowThread() { return OwnGui::Get().Running(); }

bool TpmParentsWindowThread() { return windowThreadStarter.Elsewhere(); }

void TpmStartWindowThreadAhead() {
  if (QCoreApplication::instance()) return;
  qfui::DisplayCheck display = qfui::CheckDisplay();
  if (display.usable) OwnGui::Get().Start(std::move(display), nullptr);
}

void TpmOnWindowThread(const std::function<void()>& work) {
  // A host's own application is called as it calls the source, on its thread.
  QCoreApplication* app = TpmOwnWindowThread() ? QCoreApplication::instance() : nullptr;
  if (!app || QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  const unsigned kinds = OwnGui::Get().KindsHandled();
  QMetaObject::invokeMethod(app, [&work] { work(); }, Qt::BlockingQueuedConnection);
  // Handlers run at exit in the reverse order of their registration, and Qt
  // registers its global objects when the window work first uses them: work
  // that handled a kind of event the thread had not handled before
  // registers the handler again at once, so that it ends the source and its
  // thread before any of them goes. Work done before makes nothing new.
  if (OwnGui::Get().KindsHandled() != kinds) TpmEndAtExit();
}

bool TpmWindowThreadAnswers(std::chrono::steady_clock::time_point deadline) {
  return OwnGui::Get().Answers(deadline);
}

void TpmStopWindowThread(std::chrono::steady_clock::time_point deadline) { OwnGui::Get().Stop(deadline); }
