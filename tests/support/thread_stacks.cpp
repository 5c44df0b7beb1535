#include "thread_stacks.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace qftest {

namespace {

// What the handler needs, found before any case runs: nothing in it may
// allocate or take a lock that the interrupted thread may hold.
char g_gdb[1024];
char g_scratchFolder[1024];
int g_stackSignal = 0;
std::atomic<int> g_answered{0};

// How long gdb may take over one process, and one thread over its own stack.
constexpr long kGdbMs = 60000;
constexpr long kThreadAnswerMs = 3000;

// A line built in place.
class Line {
public:
    Line& operator<<(const char* text) {
        while (*text && size_ + 1 < sizeof text_) text_[size_++] = *text++;
        text_[size_] = '\0';
        return *this;
    }
    Line& operator<<(long number) {
        char digits[24];
        int count = 0;
        unsigned long rest = number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (number < 0) *this << "-";
        while (count > 0) {
            const char digit[2] = {digits[--count], '\0'};
            *this << digit;
        }
        return *this;
    }
    const char* Text() const { return text_; }

private:
    char text_[512] = {};
    size_t size_ = 0;
};

void WriteBytes(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void Write(const char* text) { WriteBytes(text, std::strlen(text)); }
void Write(const Line& line) { Write(line.Text()); }

long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// The start of a small file, its last line end cut off; "" when it cannot be read.
void ReadSmallFile(const char* path, char* text, size_t size) {
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = read(fd, text + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    while (used > 0 && text[used - 1] == '\n') --used;
    text[used] = '\0';
}

long ParseNumber(const char* text) {
    if (!*text) return -1;
    long number = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || number > 1000000000L) return -1;
        number = number * 10 + (*text - '0');
    }
    return number;
}

// Calls `each` with every numbered entry of a /proc folder.
template <typename Each>
void ForEachNumberIn(const char* folder, Each each) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char block[2048];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, block, sizeof block);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const Entry*>(block + at);
            const long number = ParseNumber(entry->name);
            if (number > 0) each(number);
            at += entry->length;
        }
    }
    close(fd);
}

// The numbered entries of a /proc folder, at most `most` of them.
int NumbersIn(const char* folder, long* numbers, int most) {
    int count = 0;
    ForEachNumberIn(folder, [&](long number) {
        if (count < most) numbers[count++] = number;
    });
    return count;
}

// A process's or thread's state letter and parent from its stat file.
bool ReadStat(const char* path, char* state, long* parent) {
    char stat[512];
    ReadSmallFile(path, stat, sizeof stat);
    // The name in parentheses may hold any character, a ')' too.
    const char* end = std::strrchr(stat, ')');
    if (!end || end[1] != ' ' || !end[2]) return false;
    *state = end[2];
    *parent = std::atol(end + 3);
    return true;
}

// A line for each thread: its id, name, state and where the kernel holds
// it, with the kernel's stack of it where this process may read that.
void KernelView(long pid, long thread) {
    Line folder;
    folder << "/proc/" << pid << "/task/" << thread << "/";
    char name[64], wchan[128], stack[2048];
    ReadSmallFile((Line(folder) << "comm").Text(), name, sizeof name);
    ReadSmallFile((Line(folder) << "wchan").Text(), wchan, sizeof wchan);
    char state = '?';
    long parent = 0;
    ReadStat((Line(folder) << "stat").Text(), &state, &parent);
    const char stateText[2] = {state, '\0'};
    Write(Line() << "thread " << thread << " (" << name << "), state " << stateText << ", waits in "
                 << (wchan[0] && std::strcmp(wchan, "0") != 0 ? wchan : "(not told)") << "\n");
    ReadSmallFile((Line(folder) << "stack").Text(), stack, sizeof stack);
    if (stack[0]) {
        Write(stack);
        Write("\n");
    }
}

// A scratch file for gdb's output, gone once closed.
int ScratchFile() {
    int fd = open(g_scratchFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        Line path;
        path << g_scratchFolder << "/qf-stacks-" << static_cast<long>(getpid()) << "-" << attempt;
        fd = open(path.Text(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) unlink(path.Text());
    }
    return fd;
}

// gdb's "thread apply all bt" of the process, copied out; true when it
// showed frames (gdb tells a refused attach, but still ends with status 0).
bool GdbStacks(long pid) {
    if (!g_gdb[0]) return false;
    const int out = ScratchFile();
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || nothing < 0) {
        if (out >= 0) close(out);
        if (nothing >= 0) close(nothing);
        return false;
    }
    Line pidText;
    pidText << pid;
    const char* args[] = {g_gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off", "-p", pidText.Text(),
                          "-ex", "thread apply all bt", nullptr};
    // _Fork runs no handlers at fork and takes no lock; the child only execs,
    // through system calls a sanitizer does not intercept.
    const pid_t gdb = _Fork();
    if (gdb == 0) {
        syscall(SYS_dup3, nothing, STDIN_FILENO, 0);
        syscall(SYS_dup3, out, STDOUT_FILENO, 0);
        syscall(SYS_dup3, out, STDERR_FILENO, 0);
        syscall(SYS_execve, g_gdb, const_cast<char**>(args), environ);
        syscall(SYS_exit_group, 127);
    }
    close(nothing);
    if (gdb < 0) {
        close(out);
        return false;
    }
    const long deadline = NowMs() + kGdbMs;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(gdb, &status, WNOHANG);
        if (ended == gdb || (ended < 0 && errno != EINTR)) break;
        if (NowMs() > deadline) {
            kill(gdb, SIGKILL);
            waitpid(gdb, &status, 0);
            // A process gdb left stopped goes on.
            kill(static_cast<pid_t>(pid), SIGCONT);
            Write("(gdb ran past its time and was stopped)\n");
            break;
        }
        PauseMs(20);
    }
    bool frames = false;
    char previous = '\n';
    char chunk[4096];
    lseek(out, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            frames = frames || (previous == '\n' && chunk[i] == '#');
            previous = chunk[i];
        }
        WriteBytes(chunk, static_cast<size_t>(n));
    }
    close(out);
    return frames;
}

void OnStackRequest(int) {
    const int saved = errno;
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDOUT_FILENO);
    g_answered.store(1);
    errno = saved;
}

// Without gdb each thread of this process prints its own backtrace, asked
// one after another by a signal of its own.
void OwnStacks() {
    struct sigaction action {};
    action.sa_handler = &OnStackRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(g_stackSignal, &action, nullptr);
    const long pid = getpid();
    const long self = syscall(SYS_gettid);
    long threads[512];
    const int count = NumbersIn((Line() << "/proc/" << pid << "/task").Text(), threads, 512);
    for (int i = 0; i < count; ++i) {
        KernelView(pid, threads[i]);
        if (threads[i] == self) {
            Write("(the thread that prints these)\n");
            OnStackRequest(0);
            continue;
        }
        g_answered.store(0);
        if (syscall(SYS_tgkill, pid, threads[i], g_stackSignal) != 0) {
            Write("(it has ended)\n");
            continue;
        }
        const long deadline = NowMs() + kThreadAnswerMs;
        while (!g_answered.load() && NowMs() < deadline) PauseMs(5);
        if (!g_answered.load()) Write("(no answer: it blocks the signal, or is stopped)\n");
    }
}

void KernelStacks(long pid) {
    long threads[512];
    const int count = NumbersIn((Line() << "/proc/" << pid << "/task").Text(), threads, 512);
    for (int i = 0; i < count; ++i) KernelView(pid, threads[i]);
}

}  // namespace

void PrepareThreadStacks() {
    g_gdb[0] = '\0';
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size() && !g_gdb[0];) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/gdb";
        struct stat st {};
        if (end > start && candidate.size() < sizeof g_gdb && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            std::memcpy(g_gdb, candidate.c_str(), candidate.size() + 1);
        start = end + 1;
    }
    const char* scratch = std::getenv("TMPDIR");
    if (!scratch || !*scratch || std::strlen(scratch) >= sizeof g_scratchFolder / 2) scratch = "/tmp";
    std::memcpy(g_scratchFolder, scratch, std::strlen(scratch) + 1);
    g_stackSignal = SIGRTMAX - 2;
    // The unwinder is loaded on the first backtrace: here, not in a handler.
    void* frames[4];
    backtrace(frames, 4);
}

void PrintThreadStacks() {
    // Where Yama allows only a process's ancestors to attach, gdb is not one.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const long self = getpid();
    long children[64];
    int childCount = 0;
    ForEachNumberIn("/proc", [&](long process) {
        char state = '?';
        long parent = 0;
        if (childCount < 64 && ReadStat((Line() << "/proc/" << process << "/stat").Text(), &state, &parent) &&
            parent == self && state != 'Z')
            children[childCount++] = process;
    });
    Write(Line() << "[ STACKS   ] the suite's process " << self << "\n");
    if (!GdbStacks(self)) OwnStacks();
    for (int i = 0; i < childCount; ++i) {
        char name[64];
        ReadSmallFile((Line() << "/proc/" << children[i] << "/comm").Text(), name, sizeof name);
        Write(Line() << "[ STACKS   ] its child " << children[i] << " (" << name << ")\n");
        if (!GdbStacks(children[i])) KernelStacks(children[i]);
    }
    Write("[ STACKS   ] end\n");
}

}  // namespace qftest
