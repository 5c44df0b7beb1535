// The peak memory of a program run as a child: its own, not its parent's.
//
// A child's ru_maxrss counts the memory it had before it ran the program,
// and a child started by posix_spawn or vfork shares its parent's until then,
// so the figure is never below the parent's resident size. Here the child is
// traced, stopped as it ends (before its memory is let go), and its peak is
// read from its status (VmHWM): the high-water mark of the program's own
// memory alone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace childpeak {

// The VmHWM line of a process's status, in kilobytes; -1 when it has none.
inline long HighWaterKb(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* status = std::fopen(path, "re");
    if (!status) return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// Runs the program to its end, its output thrown away: its peak resident
// size in megabytes, or a negative number when it did not end with status 0
// or its peak could not be read.
inline double PeakMegabytes(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child calls only what is safe after fork in a process with threads.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    long peakKb = -1;
    bool started = false;
    int status = 0;
    while (true) {
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!WIFSTOPPED(status)) break;
        int pass = 0;  // the signal the child goes on with
        if (!started && WSTOPSIG(status) == SIGTRAP) {
            // Stopped once it runs the program: it is stopped again as it ends.
            started = true;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peakKb = HighWaterKb(pid);
        } else {
            pass = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(pass)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peakKb < 0) return -1;
    return double(peakKb) / 1024.0;
}

}  // namespace childpeak
