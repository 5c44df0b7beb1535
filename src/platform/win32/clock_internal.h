// The layer's clock in 64-bit milliseconds, and the real time points that
// waits sleep until.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qfwin32 {

using RealClock = std::chrono::steady_clock;

// Milliseconds of the platform clock (64 bits: never wraps).
uint64_t clockNow();

// The real time at which the platform clock reaches `tick`, at the current
// speed, but never later than `cap` of real time from now: a sleeper that
// wakes re-reads the clock, so a speed change takes effect within `cap`.
RealClock::time_point realTimeOf(uint64_t tick, std::chrono::milliseconds cap = std::chrono::milliseconds(50));

// The clock's lock, a leaf: taken across fork after the kernel's.
std::mutex& clockLock();
// Takes the layer's locks across fork (once per process; sync.cpp).
void takeLocksAcrossFork();

}  // namespace qfwin32
