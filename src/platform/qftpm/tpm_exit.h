// The process's end as the protocol manager meets it. An application may
// call exit() with the source open, in any state, from any of its threads,
// also while another of its threads is inside a call to the source. Before
// exit takes anything down (static objects of every module, Qt's own), the
// source ends quietly: a call in flight is woken and ends, its scan stops and
// its threads with it, its window closes, the window thread ends, and the
// application hears nothing more. Every call after that fails at once. The
// calls are those the platform layer counts (QfEntryCall), and the end keeps
// to its one limit. A child forked from the application ends none of it.
#pragma once

// Called on each thread that calls the source: when that thread ends the
// process, the source ends before any handler at exit runs.
void TpmWatchForExit();

// A handler at exit that ends the source, for a process ended by a thread
// that never called it; each registration runs before those made earlier.
void TpmEndAtExit();

// How many times the handler has been registered so far.
int TpmEndAtExitRegistrations();

// Whether the process's end has begun.
bool TpmProcessEnding();

// What ends the open source at the process's end: wake lets a call that
// waits on the scanner return at once, from any thread; end stops and
// closes what is open, once no call is inside.
void TpmSetSourceEnder(void (*wake)(), void (*end)());
