// One clock for the whole process: GetTickCount, Sleep and every timed wait
// read it. Its speed is a whole number of clock milliseconds per real
// millisecond, 1 unless a test or QF_CLOCK_SPEED asks for more.
#include "win32/clock.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "clock_internal.h"
#include "never_destroyed.h"
#include "qf_export.h"

namespace qfwin32 {
namespace {

struct ClockState {
    std::mutex lock;
    RealClock::time_point realBase = RealClock::now();
    // Clock value at realBase. A fixed start far from the 32-bit wrap keeps
    // runs alike (even a fast test clock never wraps the tick count), and a
    // tick count of 0 never appears.
    uint64_t tickBase = 0x100000;
    uint32_t speed = 1;
    uint32_t holds = 0;

    ClockState() {
        if (const char* text = std::getenv("QF_CLOCK_SPEED")) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(text, &end, 10);
            if (end != text && *end == '\0' && value >= 1 && value <= 1000000) speed = static_cast<uint32_t>(value);
        }
    }

    // Caller holds lock.
    bool standsStill() const { return holds > 0 && speed > 1; }

    // Caller holds lock.
    uint64_t nowLocked(RealClock::time_point real) const {
        if (standsStill()) return tickBase;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(real - realBase).count();
        return tickBase + static_cast<uint64_t>(elapsed) * speed / 1000;
    }

    // Caller holds lock; before anything that changes how the clock runs.
    void rebaseLocked() {
        const RealClock::time_point real = RealClock::now();
        tickBase = nowLocked(real);
        realBase = real;
    }
};

// How often a sleeper looks again while the clock stands still.
constexpr std::chrono::milliseconds kStillClockStep{2};

ClockState& state() {
    static ClockState& clock = NeverDestroyed<ClockState>();
    takeLocksAcrossFork();
    return clock;
}

}  // namespace

std::mutex& clockLock() { return state().lock; }

uint64_t clockNow() {
    ClockState& clock = state();
    std::lock_guard guard(clock.lock);
    return clock.nowLocked(RealClock::now());
}

RealClock::time_point realTimeOf(uint64_t tick, std::chrono::milliseconds cap) {
    ClockState& clock = state();
    const RealClock::time_point real = RealClock::now();
    uint64_t now;
    uint32_t speed;
    bool still;
    {
        std::lock_guard guard(clock.lock);
        now = clock.nowLocked(real);
        speed = clock.speed;
        still = clock.standsStill();
    }
    if (tick <= now) return real;
    if (still) return real + std::min(cap, kStillClockStep);
    const uint64_t remainingMicros = (tick - now) * 1000 / speed + 1;
    const auto capMicros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(cap).count());
    return real + std::chrono::microseconds(remainingMicros < capMicros ? remainingMicros : capMicros);
}

}  // namespace qfwin32

using namespace qfwin32;

extern "C" QF_EXPORT DWORD GetTickCount() { return static_cast<DWORD>(clockNow()); }

extern "C" QF_EXPORT void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    const uint64_t until = clockNow() + milliseconds;
    while (clockNow() < until) std::this_thread::sleep_until(realTimeOf(until));
}

QF_EXPORT void QfSetClockSpeed(uint32_t speed) {
    ClockState& clock = state();
    std::lock_guard guard(clock.lock);
    clock.rebaseLocked();
    clock.speed = speed == 0 ? 1 : speed;
}

QF_EXPORT uint32_t QfClockSpeed() {
    ClockState& clock = state();
    std::lock_guard guard(clock.lock);
    return clock.speed;
}

QF_EXPORT void QfHoldClock() {
    ClockState& clock = state();
    std::lock_guard guard(clock.lock);
    clock.rebaseLocked();
    ++clock.holds;
}

QF_EXPORT void QfReleaseClock() {
    ClockState& clock = state();
    std::lock_guard guard(clock.lock);
    clock.rebaseLocked();
    if (clock.holds > 0) --clock.holds;
}
