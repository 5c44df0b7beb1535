#include "tpm_exit.h"

#include <atomic>
#include <cstdlib>

#include "tpm_window_thread.h"
#include "win32/process_end.h"

namespace {

std::atomic<void (*)()> sourceWake{nullptr};
std::atomic<void (*)()> sourceEnd{nullptr};
std::atomic<bool> ended{false};
std::atomic<int> registrations{0};

void EndBeforeExit() {
  // A forked child's source, window thread and calls are its parent's.
  if (QfForkedFromSession() || ended.exchange(true)) return;
  QfMarkProcessEnding();
  // A call that waits on the scanner returns first; only then does anything
  // it uses go. A call still inside when the time is up, or a window thread
  // that does not answer then, keeps the open source as it stands; the
  // window thread is stopped either way, within what is left of the time.
  if (auto wake = sourceWake.load()) wake();
  const bool idle = QfWaitForEntriesAtEnd();
  if (idle && TpmWindowThreadAnswers(QfEndDeadline()))
    if (auto end = sourceEnd.load()) end();
  TpmStopWindowThread(QfEndDeadline());
}

// exit() runs the exiting thread's thread_local destructors before any
// handler at exit or static destructor, and a handler registered then runs
// before all others. On a thread that merely ends, the handler waits for the
// process's end like any other.
struct ExitWatch {
  ExitWatch() = default;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() { TpmEndAtExit(); }
};

}  // namespace

void TpmWatchForExit() {
  thread_local ExitWatch watch;
  (void)watch;
}

void TpmEndAtExit() {
  if (QfProcessEnding() || QfForkedFromSession()) return;
  ++registrations;
  std::atexit(&EndBeforeExit);
}

int TpmEndAtExitRegistrations() { return registrations; }

void TpmSetSourceEnder(void (*wake)(), void (*end)()) {
  sourceWake = wake;
  sourceEnd = end;
}

bool TpmProcessEnding() { return QfProcessEnding(); }
