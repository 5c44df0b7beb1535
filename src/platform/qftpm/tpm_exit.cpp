#include "tpm_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tpm_window_thread.h"
#include "win32/process_end.h"

namespace {

std::atomic<void (*)()> sourceWake{nullptr};
std::atomic<void (*)()> sourceEnd{nullptr};
std::atomic<bool> ended{false};
std::atomic<int> registrations{0};

// A child forked from a process whose source started Qt on its own window
// thread: every handler registered before this one (Qt's among them) may
// wait on a thread of the parent's, such as Qt's D-Bus connection, that the
// child does not have. The child ends here, with its own status; what it
// registered itself since the fork has run already.
[[noreturn]] void EndForkedChild(int status) {
  std::cout.flush();
  std::clog.flush();
  std::fflush(nullptr);
  _exit(status);
}

void EndBeforeExit(int status, void*) {
  // A forked child's source, window thread and calls are its parent's.
  if (QfForkedFromSession()) {
    if (TpmParentsWindowThread()) EndForkedChild(status);
    return;
  }
  if (ended.exchange(true)) return;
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
  // on_exit, not atexit: the handler gets the status the process ends with.
  on_exit(&EndBeforeExit, nullptr);
}

int TpmEndAtExitRegistrations() { return registrations; }

void TpmSetSourceEnder(void (*wake)(), void (*end)()) {
  sourceWake = wake;
  sourceEnd = end;
}

bool TpmProcessEnding() { return QfProcessEnding(); }
