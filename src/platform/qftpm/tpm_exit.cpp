#include "tpm_exit.h"

#include <atomic>
#include <cstdlib>

#include "tpm_window_thread.h"

namespace {

std::atomic<bool> ending{false};
std::atomic<void (*)()> sourceEnder{nullptr};

void EndBeforeExit() {
  if (ending.exchange(true)) return;
  if (auto ender = sourceEnder.load()) ender();
  TpmStopWindowThread();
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
  if (!ending) std::atexit(&EndBeforeExit);
}

bool TpmProcessEnding() { return ending; }

void TpmSetSourceEnder(void (*ender)()) { sourceEnder = ender; }
