// The program's end waits for threads that are still leaving the process,
// as Qt's are after Qt has waited for them to finish their work.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "qt_threads_at_exit.h"

namespace {

using namespace std::chrono_literals;
using batchscan::WaitForThreadsToLeave;

// A detached thread with a name: it tells its id, waits until it is let go,
// then takes a while over its thread-local data on its way out.
class LeavingThread {
public:
    explicit LeavingThread(const char* name) : name_(name) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t native;
        started_ = pthread_create(&native, &attributes, &LeavingThread::Main, this) == 0;
        pthread_attr_destroy(&attributes);
        while (started_ && tid_.load() == 0) std::this_thread::yield();
    }
    // Lets the thread go; it leaves on its own afterwards.
    void LetGo() { go_ = true; }
    bool Present() const {
        struct stat st {};
        return stat(("/proc/self/task/" + std::to_string(tid_.load())).c_str(), &st) == 0;
    }
    bool started() const { return started_; }

private:
    struct SlowEnd {
        ~SlowEnd() { std::this_thread::sleep_for(200ms); }
    };

    static void* Main(void* argument) {
        auto* self = static_cast<LeavingThread*>(argument);
        pthread_setname_np(pthread_self(), self->name_);
        thread_local SlowEnd slowEnd;
        (void)slowEnd;
        std::atomic<bool>& go = self->go_;
        self->tid_ = gettid();
        while (!go) std::this_thread::sleep_for(1ms);
        return nullptr;
    }

    const char* name_;
    bool started_ = false;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> go_{false};
};

TEST(QtThreadsAtExit, WaitsUntilAThreadOfTheNameHasLeftTheProcess) {
    // Static: the thread still reads its flag after the test has ended.
    static LeavingThread leaving("qf-test-leave");
    ASSERT_TRUE(leaving.started());
    ASSERT_TRUE(leaving.Present());
    leaving.LetGo();
    EXPECT_TRUE(WaitForThreadsToLeave({"qf-test-leave"}, 60s));
    EXPECT_FALSE(leaving.Present()) << "the wait ended while the thread was still taking its data down";
}

TEST(QtThreadsAtExit, GivesUpOnAThreadThatStaysAndCountsOnlyTheNamesGiven) {
    static LeavingThread staying("qf-test-stay");
    ASSERT_TRUE(staying.started());
    EXPECT_TRUE(WaitForThreadsToLeave({"qf-test-other"}, 60s)) << "a thread of another name held the wait";
    EXPECT_FALSE(WaitForThreadsToLeave({"qf-test-other", "qf-test-stay"}, 50ms));
    EXPECT_TRUE(staying.Present());
    staying.LetGo();
    EXPECT_TRUE(WaitForThreadsToLeave({"qf-test-stay"}, 60s));
}

}  // namespace
