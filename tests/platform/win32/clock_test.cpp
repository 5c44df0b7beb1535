#include <gtest/gtest.h>

#include <chrono>

#include "win32/win32.h"

namespace {

using RealClock = std::chrono::steady_clock;

long long realMillisecondsOf(const auto& work) {
    const auto start = RealClock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now() - start).count();
}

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
    const DWORD elapsed = GetTickCount() - before;
    EXPECT_GE(elapsed, 30000u);
    EXPECT_LT(real, 1000);
}

TEST_F(FastClock, TimedWaitsTimeOutInClockTime) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD before = GetTickCount();
    DWORD result = 0;
    const long long real = realMillisecondsOf([&] { result = WaitForSingleObject(event, 30000); });
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - before, 30000u);
    EXPECT_LT(real, 1000);
    CloseHandle(event);
}

TEST(Clock, SpeedChangeKeepsTheTickCountMonotonic) {
    const uint32_t previous = QfClockSpeed();
    const DWORD first = GetTickCount();
    QfSetClockSpeed(500);
    Sleep(1000);
    const DWORD second = GetTickCount();
    QfSetClockSpeed(1);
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
        const long long real = realMillisecondsOf([&] { result = WaitForSingleObject(event, INFINITE - 1); });
        EXPECT_EQ(result, WAIT_OBJECT_0) << "speed " << speed;
        EXPECT_LT(real, 2000) << "speed " << speed;
        WaitForSingleObject(setter, INFINITE);
        CloseHandle(setter);
        CloseHandle(event);
        QfSetClockSpeed(previous);
    }
}
