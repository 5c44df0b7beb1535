#include "tpm_exit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "tpm_window_thread.h"
#include "win32/process_end.h"

namespace {

// Long enough for what a call waits on once woken (the window thread's work,
// a device command already sent: film travel takes seconds); bounded, as a
// call may wait on a user or a device that answers no more.
constexpr auto kCallsEndLimit = std::chrono::seconds(10);

// The calls inside and the process's end. Never destroyed: a call may still
// leave while exit takes the static objects down.
struct Gate {
  std::mutex lock;
  std::condition_variable left;
  int inside = 0;       // calls inside, on every thread
  bool ending = false;  // the handler at exit has begun
};

Gate& TheGate() {
  static Gate* gate = new Gate;
  return *gate;
}

// Calls inside on this thread: a thread that ends the process from inside a
// call (an application's callback) never returns to it.
thread_local int ownCalls = 0;

std::atomic<void (*)()> sourceWake{nullptr};
std::atomic<void (*)()> sourceEnd{nullptr};

void EndBeforeExit() {
  Gate& gate = TheGate();
  {
    std::lock_guard guard(gate.lock);
    if (gate.ending) return;
    gate.ending = true;
  }
  QfMarkProcessEnding();
  // A call that waits on the scanner returns first; only then does anything
  // it uses go. A call still inside when the time is up keeps the open
  // source as it stands; the window thread is stopped either way.
  if (auto wake = sourceWake.load()) wake();
  bool idle = false;
  {
    std::unique_lock guard(gate.lock);
    idle = gate.left.wait_for(guard, kCallsEndLimit, [&] { return gate.inside == ownCalls; });
  }
  if (idle)
    if (auto end = sourceEnd.load()) end();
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
  if (!TpmProcessEnding()) std::atexit(&EndBeforeExit);
}

bool TpmProcessEnding() {
  Gate& gate = TheGate();
  std::lock_guard guard(gate.lock);
  return gate.ending;
}

void TpmSetSourceEnder(void (*wake)(), void (*end)()) {
  sourceWake = wake;
  sourceEnd = end;
}

TpmCall::TpmCall() {
  Gate& gate = TheGate();
  std::lock_guard guard(gate.lock);
  if (gate.ending) return;
  entered_ = true;
  ++gate.inside;
  ++ownCalls;
}

TpmCall::~TpmCall() {
  if (!entered_) return;
  Gate& gate = TheGate();
  std::lock_guard guard(gate.lock);
  --gate.inside;
  --ownCalls;
  gate.left.notify_all();
}
