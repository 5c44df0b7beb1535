// An exit from one thread of the application waits for a call that another
// thread has inside an entry of the suite, and lets no new call in; a child
// forked from the application owns none of those calls. The end cannot be
// undone, so each case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

// What a child forked while another thread of the parent is inside a call
// gives: 0 when its call failed at once and its exit(7) ended it within 5
// seconds (the end's limit is 10), without waiting for the parent's call.
[[noreturn]] void ForkWhileACallIsInside() {
    std::thread([] {
        const QfEntryCall call;
        inside = true;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = fork();
    if (child == 0) {
        const QfEntryCall call;
        if (call.Entered()) std::_Exit(1);
        std::exit(7);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs("the child waited\n", stderr);
            std::_Exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) {
        std::fputs("the child's call got in\n", stderr);
        std::_Exit(3);
    }
    // The parent's own end would wait for its call: it is not the case here.
    std::_Exit(0);
}

// A forked child owns none of the calls its parent's threads have inside:
// its own calls fail at once, and its exit waits for none of the parent's.
TEST(ProcessEndDeathTest, AForkedChildOwnsNoneOfItsParentsCalls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ForkWhileACallIsInside(), testing::ExitedWithCode(0), "");
}

}  // namespace
