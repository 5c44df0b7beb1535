// A suite whose one case hangs on purpose: it waits for a child that never
// ends, while a second thread waits for good too. Only the case limit's own
// test runs it, to see the stacks printed when the limit stops the case.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

// Exported under plain names, so that gdb and a thread's own backtrace both name them.
extern "C" {

__attribute__((noinline, visibility("default"))) void QfHungChildSleeps() {
    for (;;) pause();
}

__attribute__((noinline, visibility("default"))) void QfHungCaseWaitsForItsChild(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

__attribute__((noinline, visibility("default"))) void QfHungCaseSecondThreadWaits() {
    static std::mutex lock;
    static std::condition_variable never;
    std::unique_lock hold(lock);
    never.wait(hold, [] { return false; });
}

}  // extern "C"

TEST(HungCase, WaitsForAChildThatNeverEnds) {
    std::thread(&QfHungCaseSecondThreadWaits).detach();
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // It goes with the suite's process, which the limit ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        QfHungChildSleeps();
    }
    QfHungCaseWaitsForItsChild(child);
}
