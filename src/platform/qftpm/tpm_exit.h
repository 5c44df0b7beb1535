// The process's end as the protocol manager meets it. An application may
// call exit() with the source open, in any state. Before exit takes anything
// down (static objects of every module, Qt's own), the source ends quietly:
// its scan stops and its threads with it, its window closes, the window
// thread ends, and the application hears nothing more.
#pragma once

// Called on each thread that calls the source: when that thread ends the
// process, the source ends before any handler at exit runs.
void TpmWatchForExit();

// A handler at exit that ends the source, for a process ended by a thread
// that never called it; each registration runs before those made earlier.
void TpmEndAtExit();

// Whether the process's end has begun.
bool TpmProcessEnding();

// What ends the open source at the process's end.
void TpmSetSourceEnder(void (*ender)());
