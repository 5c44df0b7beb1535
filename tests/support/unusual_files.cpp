/*
 * Makes test files that are damaged or not regular files, and runs a function over them in a
 * forked child. MakeUnusualFile reports through its bool and needs a free path, since each call it
 * makes fails on a name already taken. RunInChild gets the function's answer back through a pipe
 * and the manner of its end from waitpid, so a crash or an endless wait becomes text in a
 * ChildOutcome.
 */
#include "unusual_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace qftest {

namespace {

constexpr size_t kIntactHead = 4096;

// A small file gets a body of this length past its head.
constexpr off_t kShortestBody = 16384;

// Overwrites the file past its first 4 KB, keeping its length (a small file
// grows a body).
bool ReplaceBody(const std::string& path, bool random) {
    // Opened without O_TRUNC, as the first 4096 bytes must stay as they were copied.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status{};
    bool ok = fstat(fd, &status) == 0;
    // A 1000-byte file grows to 4096 + 16384 = 20480 bytes; ftruncate fills the gap up to 4096
    // with zeros, and the loop below writes the rest. A file of 20480 bytes or more keeps its
    // length.
    if (ok && status.st_size < static_cast<off_t>(kIntactHead) + kShortestBody) {
        status.st_size = static_cast<off_t>(kIntactHead) + kShortestBody;
        ok = ftruncate(fd, status.st_size) == 0;
    }
    std::mt19937_64 bytes(static_cast<uint64_t>(status.st_size));  // the same body each run
    std::vector<char> block(1 << 16);
    // A 100000-byte file takes two rounds: 65536 bytes at 4096, then the last 30368 at 69632. A
    // short write counts as a failure and ends the loop.
    for (off_t at = kIntactHead; ok && at < status.st_size;) {
        const size_t take = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(block.size()), status.st_size - at));
        for (size_t i = 0; i < take; ++i) block[i] = random ? static_cast<char>(bytes()) : '\0';
        ok = pwrite(fd, block.data(), take, at) == static_cast<ssize_t>(take);
        at += static_cast<off_t>(take);
    }
    // close comes first in the condition so that the descriptor is released after a failure too,
    // and its own error also makes the result false.
    return close(fd) == 0 && ok;
}

}  // namespace

const std::vector<UnusualFileCase>& UnusualFiles() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<UnusualFileCase> cases{
        {UnusualFile::ZeroedBody, "zeroed body"},   {UnusualFile::RandomBody, "random body"},
        {UnusualFile::Fifo, "FIFO"},                {UnusualFile::LinkToDevZero, "link to /dev/zero"},
        {UnusualFile::Folder, "folder"},
    };
    return cases;
}

bool MakeUnusualFile(const std::string& path, UnusualFile kind, const std::string& sound) {
    std::error_code ec;
    switch (kind) {
        case UnusualFile::ZeroedBody:
        case UnusualFile::RandomBody:
            // Without an overwrite option copy_file reports an existing target as an error, and
            // ReplaceBody then never touches that file.
            std::filesystem::copy_file(sound, path, ec);
            return !ec && ReplaceBody(path, kind == UnusualFile::RandomBody);
        case UnusualFile::Fifo:
            return mkfifo(path.c_str(), 0600) == 0;
        case UnusualFile::LinkToDevZero:
            return symlink("/dev/zero", path.c_str()) == 0;
        case UnusualFile::Folder:
            return mkdir(path.c_str(), 0700) == 0;
    }
    // Reached only with a value outside the enum, as each case above returns.
    return false;
}

ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned seconds) {
    ChildOutcome outcome;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        outcome.ended = std::string("no pipe: ") + strerror(errno);
        return outcome;
    }
    const pid_t child = fork();
    if (child < 0) {
        outcome.ended = std::string("no child: ") + strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return outcome;
    }
    if (child == 0) {
        // The timer ends a child that waits for ever, whatever the forking thread blocked.
        signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        alarm(seconds);
        close(pipeFds[0]);
        const std::string answer = body();
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = write(pipeFds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and stdio buffers copied from the suite, which would
        // otherwise run or be flushed twice. Status 0 means the whole answer went into the pipe, 2
        // that a write stopped short.
        _exit(done == answer.size() ? 0 : 2);
    }
    // The parent must give up its copy of the write end, or the read loop would never see the end
    // of the pipe once the child is gone.
    close(pipeFds[1]);
    char buffer[4096];
    std::string answer;
    while (true) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child whose answer is larger than the pipe holds
    // blocks in write until the parent reads, and would never exit if waited for first.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.returned = true;
        outcome.answer = answer;
    } else if (WIFSIGNALED(status)) {
        // SIGALRM is taken as the child's own timer, so it is told as a timeout; signal 11 gives
        // "killed by signal 11".
        outcome.ended = WTERMSIG(status) == SIGALRM
                            ? "still running after " + std::to_string(seconds) + " s"
                            : "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        outcome.ended = "exited with " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer's report above)";
    }
    return outcome;
}

}  // namespace qftest
