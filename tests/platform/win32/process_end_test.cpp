// An exit from one thread of the application waits for a call that another
// thread has inside an entry of the suite, and lets no new call in. The end
// cannot be undone, so the case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "win32/process_end.h"

namespace {

std::atomic<bool> inside{false};

TEST(ProcessEndDeathTest, ExitWaitsForTheCallInsideAndLetsNoOtherIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                const QfEntryCall call;
                inside = true;
                // The handler at exit says that the end has begun before it waits.
                while (!QfProcessEnding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const QfEntryCall late;
                std::fputs(late.Entered() ? "a call got in\n" : "the call inside left\n", stderr);
                std::fflush(stderr);
            }).detach();
            while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^the call inside left\n$");
}

}  // namespace
