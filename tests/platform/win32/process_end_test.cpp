// An exit from one thread of the application waits for a call that another
// thread has inside an entry of the suite, and lets no new call in; a child
// forked from the application owns none of those calls. The end cannot be
// undone, so each case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/process_end.h"

// Set in a forked child, whose parent's other threads (and the stacks that
// held what they use) are not there: the leak check is off in it
// (sync_test.cpp's __lsan_is_turned_off reads it).
extern std::atomic<bool> forkedChild;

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

// What the child's end is given, from its exit to its status: it is asked to
// end within a second. Beside 16 busy loops and other work (a load of about
// 50 on 8 cores, sanitizers on) the slowest of 10 ends took 1.3 s; the limit
// leaves room above that and stays well below the end's own limit (10 s)
// that a wait on the parent's call would run into.
constexpr auto kChildEndLimit = std::chrono::seconds(3);
// What its call before the exit is given: it fails at once; the limit only
// tells a hang from a slow fork on a busy machine.
constexpr auto kChildCallLimit = std::chrono::seconds(30);

// What a child forked while another thread of the parent is inside a call
// gives: 0 when its call failed at once and its exit(7) ended it within the
// child's limit, without waiting for the parent's call.
[[noreturn]] void ForkWhileACallIsInside() {
    std::thread([] {
        const QfEntryCall call;
        inside = true;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // When the child called exit, on the steady clock (0 before): shared with it.
    void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (shared == MAP_FAILED) std::_Exit(4);
    auto* exitAt = new (shared) std::atomic<long long>(0);
    const auto forked = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const QfEntryCall call;
        if (call.Entered()) std::_Exit(1);
        forkedChild = true;
        exitAt->store(std::chrono::steady_clock::now().time_since_epoch().count());
        std::exit(7);
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        const long long exited = exitAt->load();
        const bool late = exited != 0 ? now.time_since_epoch().count() - exited >
                                            std::chrono::steady_clock::duration(kChildEndLimit).count()
                                      : now - forked > kChildCallLimit;
        if (late) {
            std::fputs("the child waited\n", stderr);
            std::_Exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
