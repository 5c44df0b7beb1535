// Every thread's stack, printed when a case runs past its limit: of the
// suite's process and of each child of it that still runs (a program the
// case waits for may be the one that hangs). Through gdb where it is on the
// PATH and may attach; else each thread of the suite's process prints its own
// backtrace, and a child's threads are listed with their state and where the
// kernel holds them.
#pragma once

namespace qftest {

// Outside any handler, at the start: finds gdb and loads the unwinder.
void PrepareThreadStacks();

// Async-signal-safe: for the handler of the case limit.
void PrintThreadStacks();

}  // namespace qftest
