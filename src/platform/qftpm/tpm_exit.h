// The process's end as the protocol manager meets it. An application may
// call exit() with the source open, in any state, from any of its threads,
// also while another of its threads is inside a call to the source. Before
// exit takes anything down (static objects of every module, Qt's own), the
// source ends quietly: a call in flight is woken and ends, its scan stops and
// its threads with it, its window closes, the window thread ends, and the
// application hears nothing more. Every call after that fails at once.
#pragma once

// Called on each thread that calls the source: when that thread ends the
// process, the source ends before any handler at exit runs.
void TpmWatchForExit();

// A handler at exit that ends the source, for a process ended by a thread
// that never called it; each registration runs before those made earlier.
void TpmEndAtExit();

// Whether the process's end has begun.
bool TpmProcessEnding();

// What ends the open source at the process's end: wake lets a call that
// waits on the scanner return at once, from any thread; end stops and
// closes what is open, once no call is inside.
void TpmSetSourceEnder(void (*wake)(), void (*end)());

// One call into the protocol manager, from entry to answer. The handler at
// exit waits for the calls inside (a bounded time) before it ends the
// source; once it has begun, no call gets in, and one that does not get in
// must touch nothing of the source.
class TpmCall {
public:
  TpmCall();
  ~TpmCall();
  TpmCall(const TpmCall&) = delete;
  TpmCall& operator=(const TpmCall&) = delete;
  bool Entered() const { return entered_; }

private:
  bool entered_ = false;
};
