/*
 * Checks the layer's adjustable clock, in which the tick count, Sleep and timed waits follow one
 * shared speed, against real time taken from steady_clock. Tests that change the speed put the old
 * value back, since later tests in the same process would inherit it. Holding the clock is checked
 * both at high speed, where it stops time, and at speed 1, where it does nothing. The last two
 * tests work as a pair: one starts this program again as a child with a speed in its environment,
 * and the other prints that speed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/win32.h"

namespace {

using RealClock = std::chrono::steady_clock;

// Runs the callable once and returns the real time it took, rounded down to whole milliseconds;
// the layer's speed does not affect steady_clock.
long long realMillisecondsOf(const auto& work) {
    const auto start = RealClock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now() - start).count();
}

// Runs a test at a thousand times real speed: 30000 ms on the layer's clock pass in about 30 real
// ms. The old speed is saved before the change and restored even when the test's checks fail.
class FastClock : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = QfClockSpeed();
        QfSetClockSpeed(1000);
    }
    void TearDown() override { QfSetClockSpeed(previous_); }

private:
    uint32_t previous_ = 1;
};

}  // namespace

TEST_F(FastClock, SleepAndTickCountFollowTheSpeed) {
    const DWORD before = GetTickCount();
    const long long real = realMillisecondsOf([] { Sleep(30000); });
    // Subtracting unsigned values gives the right difference even if the tick count wraps past its
    // maximum between the two readings.
    const DWORD elapsed = GetTickCount() - before;
    EXPECT_GE(elapsed, 30000u);
    EXPECT_LT(real, 1000);
}

TEST_F(FastClock, TimedWaitsTimeOutInClockTime) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD before = GetTickCount();
    DWORD result = 0;
    // Nothing sets this event, so the wait can end only by its timeout. The real limit of 1000 ms
    // leaves ample room above the expected 30 on a busy machine.
    const long long real = realMillisecondsOf([&] { result = WaitForSingleObject(event, 30000); });
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - before, 30000u);
    EXPECT_LT(real, 1000);
    CloseHandle(event);
}

TEST_F(FastClock, AHeldClockStandsStillAndItsTimedWaitsWithIt) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    QfHoldClock();
    const DWORD held = GetTickCount();
    HANDLE waiter = CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), 10); }, event, 0,
        nullptr);
    // This pause uses the standard library because the layer's Sleep follows the clock that is
    // being held. At this speed 100 real ms would be 100000 clock ms, far beyond the waiter's 10,
    // so only the hold can keep it waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(GetTickCount(), held);
    EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);  // its 10 ms have not passed
    QfReleaseClock();
    // The clock runs a thousand times fast here: a bounded wait would be a few real milliseconds.
    EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(waiter, &result);
    // The thread's exit code is the result of its own wait, so this shows that the wait timed out
    // normally once the clock ran again.
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GT(GetTickCount(), held);
    CloseHandle(waiter);
    CloseHandle(event);
}

TEST(Clock, AHoldChangesNothingAtTheRealSpeed) {
    const uint32_t previous = QfClockSpeed();
    QfSetClockSpeed(1);
    QfHoldClock();
    const DWORD before = GetTickCount();
    // If the hold took effect at speed 1, this Sleep would not return.
    Sleep(20);
    EXPECT_GE(GetTickCount() - before, 20u);
    QfReleaseClock();
    QfSetClockSpeed(previous);
}

TEST(Clock, SpeedChangeKeepsTheTickCountMonotonic) {
    const uint32_t previous = QfClockSpeed();
    const DWORD first = GetTickCount();
    QfSetClockSpeed(500);
    Sleep(1000);
    const DWORD second = GetTickCount();
    QfSetClockSpeed(1);
    // Going from 500 to 1 is the risky step: a count taken as real time multiplied by the current
    // speed would jump backwards here. The later reading must not be below the earlier one.
    const DWORD third = GetTickCount();
    EXPECT_GE(second - first, 1000u);
    EXPECT_GE(third, second);
    QfSetClockSpeed(0);  // taken as 1
    EXPECT_EQ(QfClockSpeed(), 1u);
    QfSetClockSpeed(previous);
}

TEST(Clock, WaitsWakeOnTheObjectPromptlyAtAnySpeed) {
    for (uint32_t speed : {1u, 100000u}) {
        const uint32_t previous = QfClockSpeed();
        QfSetClockSpeed(speed);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE setter = CreateThread(
            nullptr, 0, [](LPVOID e) -> DWORD { return SetEvent(static_cast<HANDLE>(e)) ? 0 : 1; }, event, 0,
            nullptr);
        DWORD result = 0;
        // INFINITE - 1 is the longest finite timeout, 4294967294 ms. Even at speed 100000 that is
        // about 43 real seconds, so returning within 2 shows that the event woke the wait, and
        // that so large a value did not overflow into a short one.
        const long long real = realMillisecondsOf([&] { result = WaitForSingleObject(event, INFINITE - 1); });
        EXPECT_EQ(result, WAIT_OBJECT_0) << "speed " << speed;
        EXPECT_LT(real, 2000) << "speed " << speed;
        // The setter may still be inside SetEvent when the wait returns, so it has to finish
        // before the event is closed.
        WaitForSingleObject(setter, INFINITE);
        CloseHandle(setter);
        CloseHandle(event);
        QfSetClockSpeed(previous);
    }
}

// Run by ClockEnvironment.SpeedComesFromTheEnvironment in a child process.
TEST(ClockEnvironment, ReportSpeed) {
    if (!std::getenv("QF_CLOCK_SPEED_CHILD")) GTEST_SKIP() << "runs as a child of SpeedComesFromTheEnvironment";
    std::printf("speed=%u\n", QfClockSpeed());
}

TEST(ClockEnvironment, SpeedComesFromTheEnvironment) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The assignments in front of the command apply to the child alone. The path is quoted in case
    // it holds spaces, and error output is merged in so that a failure message shows what the
    // child said.
    const std::string command = "QF_CLOCK_SPEED=777 QF_CLOCK_SPEED_CHILD=1 '" + self +
                                "' --gtest_filter=ClockEnvironment.ReportSpeed 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
    // A skipped test also exits with 0, so this alone proves little; finding the printed speed
    // shows that the child ran the report.
    EXPECT_EQ(pclose(child), 0);
    EXPECT_NE(output.find("speed=777"), std::string::npos) << output;
}
