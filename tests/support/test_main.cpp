// The main of every suite: GoogleTest's, plus a note for each case that fails,
// crashes or hangs, with the seed of the run and the commands that run the
// case again, alone and in the same order. A suite runs as one shuffled
// process, so the order that made a case fail is worth keeping.
#include <gtest/gtest.h>

#include "case_time_limit.h"
#include "thread_stacks.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QF_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QF_TEST_SANITIZER 1
#endif
#endif
#ifdef QF_TEST_SANITIZER
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

// Seconds one case may run before the process reports it and stops; a hang
// then names its case instead of ending as the whole suite's time-out.
int CaseTimeLimit() {
    const char* text = std::getenv("QF_TEST_CASE_TIMEOUT");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 120;
}

std::string Quote(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-./=:,+@%") == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The environment the suite's cases read, as a command prefix; the registry
// is always a fresh folder.
std::string EnvironmentPrefix() {
    std::string prefix;
    for (const char* name : {"QT_QPA_PLATFORM", "QF_WINDOWS_DIR"}) {
        if (const char* value = std::getenv(name)) prefix += std::string(name) + "=" + Quote(value) + " ";
    }
    return prefix + "QF_REGISTRY_DIR=$(mktemp -d) ";
}

// A suite split into shards repeats its order only within the same shard.
// GoogleTest has chosen the shard's cases once an iteration starts; the
// setting then goes from the environment, so that a case that runs its own
// program again with a filter of its own gets that case, whatever its shard.
std::string TakeShardPrefix() {
    std::string prefix;
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) {
        if (const char* value = std::getenv(name)) prefix += std::string(name) + "=" + Quote(value) + " ";
        unsetenv(name);
    }
    return prefix;
}

std::string Executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("<suite>") : path.string();
}

// The note of the running case, written ahead so that a signal handler or a
// sanitizer's last words only copy it out.
char g_names[2][1024];
char g_notes[2][8192];
std::atomic<int> g_current{-1};

void WriteAll(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteCurrentNote(const char* tag, const char* what, bool withNote = true) {
    const int index = g_current.load();
    if (index < 0) return;
    WriteAll(tag);
    WriteAll(g_names[index]);
    WriteAll(what);
    if (withNote) WriteAll(g_notes[index]);
}

// Where each thread stands goes before the note: a hang shows where it hung.
void OnCaseTimeout(int) {
    WriteAll("\n");
    WriteCurrentNote("[ TIMEOUT  ] ", " ran past its time limit; the stacks of its threads follow\n", false);
    qftest::PrintThreadStacks();
    WriteCurrentNote("[ TIMEOUT  ] ", " ran past its time limit (QF_TEST_CASE_TIMEOUT)\n");
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

#ifdef QF_TEST_SANITIZER
void OnSanitizerDeath() { WriteCurrentNote("[ CRASHED  ] ", ": the sanitizer stopped the process here\n"); }

// Each sanitizer runtime (GCC links AddressSanitizer's and
// UndefinedBehaviorSanitizer's apart) keeps its own death callback.
int SetDeathCallback(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "san.so")) return 0;
    if (void* runtime = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD)) {
        if (auto set = reinterpret_cast<void (*)(void (*)())>(dlsym(runtime, "__sanitizer_set_death_callback")))
            set(&OnSanitizerDeath);
        dlclose(runtime);
    }
    return 0;
}
#endif

class RerunNotes : public testing::EmptyTestEventListener {
public:
    void OnTestIterationStart(const testing::UnitTest& unitTest, int) override {
        seed_ = unitTest.random_seed();
        shuffled_ = GTEST_FLAG_GET(shuffle);
        if (shard_.empty()) shard_ = TakeShardPrefix();
    }

    void OnTestStart(const testing::TestInfo& info) override {
        const int index = g_current.load() == 0 ? 1 : 0;
        std::snprintf(g_names[index], sizeof g_names[index], "%s", FullName(info).c_str());
        std::snprintf(g_notes[index], sizeof g_notes[index], "%s", Note(FullName(info)).c_str());
        g_current.store(index);
        alarm(static_cast<unsigned>(limit_));
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        alarm(0);
        g_current.store(-1);
        if (info.result()->Failed()) failed_.push_back(FullName(info));
    }

    void OnTestProgramEnd(const testing::UnitTest&) override {
        if (failed_.empty()) return;
        std::string text = "\n";
        for (const auto& name : failed_) text += "[  FAILED  ] " + name + "\n" + Note(name);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

private:
    static std::string FullName(const testing::TestInfo& info) {
        return std::string(info.test_suite_name()) + "." + info.name();
    }

    std::string Note(const std::string& name) const {
        const std::string command = EnvironmentPrefix() + Quote(Executable());
        std::string note;
        if (shuffled_) note += "             seed " + std::to_string(seed_) + "\n";
        note += "             alone:         " + command + " --gtest_filter=" + Quote(name) + "\n";
        std::string order = shard_ + command;
        const std::string filter = GTEST_FLAG_GET(filter);
        if (filter != "*") order += " --gtest_filter=" + Quote(filter);
        if (shuffled_) order += " --gtest_shuffle --gtest_random_seed=" + std::to_string(seed_);
        note += "             in this order: " + order + "\n";
        return note;
    }

    int seed_ = 0;
    bool shuffled_ = false;
    std::string shard_;
    int limit_ = CaseTimeLimit();
    std::vector<std::string> failed_;
};

// With QF_TEST_CPU_LOG naming a file, each case appends one line to it: the
// processor seconds of the suite's process, those of the child processes it
// waited for, and the wall seconds of the case, then the suite and case. The
// case limit is wall time, so on a busy machine a case needs its processor
// time well under it; this is how that need is measured.
class CpuLog : public testing::EmptyTestEventListener {
public:
    explicit CpuLog(const char* path) : fd_(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~CpuLog() override {
        if (fd_ >= 0) close(fd_);
    }

    void OnTestStart(const testing::TestInfo&) override { start_ = Now(); }

    void OnTestEnd(const testing::TestInfo& info) override {
        if (fd_ < 0) return;
        const Sample end = Now();
        char line[1024];
        const int n = std::snprintf(line, sizeof line, "%8.2f %8.2f %8.2f %s %s.%s\n", end.self - start_.self,
                                    end.children - start_.children, end.wall - start_.wall,
                                    Executable().c_str(), info.test_suite_name(), info.name());
        // One write per line, so that suites running at once do not mix lines.
        if (n > 0 && write(fd_, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1))) < 0) return;
    }

private:
    struct Sample {
        double self, children, wall;
    };

    static double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

    static Sample Now() {
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        timespec wall{};
        clock_gettime(CLOCK_MONOTONIC, &wall);
        return {Seconds(self.ru_utime) + Seconds(self.ru_stime),
                Seconds(children.ru_utime) + Seconds(children.ru_stime),
                static_cast<double>(wall.tv_sec) + wall.tv_nsec / 1e9};
    }

    int fd_;
    Sample start_{};
};

}  // namespace

void qftest::ExtendCaseTimeLimit(int times) {
    if (times <= 1 || g_current.load() < 0) return;
    // What is left of the case's limit, plus the extra limits.
    const unsigned left = alarm(0);
    if (left > 0) alarm(left + static_cast<unsigned>(times - 1) * static_cast<unsigned>(CaseTimeLimit()));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new RerunNotes);
    if (const char* cpuLog = std::getenv("QF_TEST_CPU_LOG"); cpuLog && *cpuLog)
        testing::UnitTest::GetInstance()->listeners().Append(new CpuLog(cpuLog));
    qftest::PrepareThreadStacks();
    std::signal(SIGALRM, OnCaseTimeout);
#ifdef QF_TEST_SANITIZER
    dl_iterate_phdr(&SetDeathCallback, nullptr);
#endif
    return RUN_ALL_TESTS();
}
