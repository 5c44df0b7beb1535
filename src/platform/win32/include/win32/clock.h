// The one clock behind GetTickCount, Sleep and every timed wait.
//
// Tests may run it faster so that long time-outs pass in milliseconds:
// with speed N, Sleep(N * x) takes about x real milliseconds and
// GetTickCount advances N ticks per real millisecond. The speed can also be
// set with the environment variable QF_CLOCK_SPEED when the layer starts.
#pragma once

#include "win32/types.h"

extern "C" {
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
}

void QfSetClockSpeed(uint32_t speed);
uint32_t QfClockSpeed();

// A simulated device's own working time is no delay a test asks for: while
// one holds the clock, a sped-up clock stands still, so a time-out that
// guards the device's answer never passes because its thread got no
// processor. Holds count; at speed 1 they change nothing.
void QfHoldClock();
void QfReleaseClock();
