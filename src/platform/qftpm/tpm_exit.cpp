#include "tpm_exit.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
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

// Whether this thread's thread_local destructors run inside exit(): exit
// runs them with its caller's frames below (the program's, down to its
// start); a thread that merely ends runs them from the C library's thread
// start, with nothing but the library below. When the stack cannot be read,
// the thread is taken to end the process.
bool EndsInExit() {
  struct Walk {
    const void* libc = nullptr;
    bool inLibc = false;  // a frame of the C library met
    bool caller = false;  // and a frame outside it below that one
  } walk;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info)) return true;
  walk.libc = info.dli_fbase;
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* arg) {
        auto* walk = static_cast<Walk*>(arg);
        const uintptr_t at = _Unwind_GetIP(context);
        if (at == 0) return _URC_END_OF_STACK;
        Dl_info frame{};
        const bool libc = dladdr(reinterpret_cast<void*>(at - 1), &frame) && frame.dli_fbase == walk->libc;
        if (libc) {
          walk->inLibc = true;
        } else if (walk->inLibc) {
          walk->caller = true;
          return _URC_END_OF_STACK;
        }
        return _URC_NO_REASON;
      },
      &walk);
  return walk.caller || !walk.inLibc;
}

// exit() runs the exiting thread's thread_local destructors before any
// handler at exit or static destructor, and a handler registered then runs
// before all others. A thread that merely ends registers nothing: however
// many threads call the source, the handlers stay as many as the kinds of
// call.
struct ExitWatch {
  ExitWatch() = default;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    if (EndsInExit()) TpmEndAtExit();
  }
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
