/*
 * Starts an Xvfb process for the life of the object and learns from it which display it took. The
 * constructor waits for that number on a pipe, then sets display_, from which socket() derives the
 * path; on a failure it leaves the reason in why_. The destructor ends the process.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace qftest {

namespace {

// How long a started server is given to say its display number: far more
// than it takes on a busy machine.
constexpr int kStartLimitMs = 30000;

}  // namespace

XvfbServer::XvfbServer() {
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    // The server writes its display number into descriptor 3.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The copy at 3 survives the exec, while the pipe's own descriptors are close-on-exec.
    posix_spawn_file_actions_adddup2(&files, pipe[1], 3);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-screen"),
                    const_cast<char*>("0"), const_cast<char*>("1024x768x24"), nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    // With this end closed here, a server that dies early ends the pipe, and the read below
    // returns at once instead of waiting out the limit.
    close(pipe[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(pipe[0]);
        // posix_spawnp returns the error number itself, so the text is made from spawned and not
        // from errno.
        why_ = std::string("Xvfb cannot be started: ") + std::strerror(spawned) + " (scripts/deps installs xvfb)";
        return;
    }
    std::string number;
    for (;;) {
        // The limit applies to each byte, and the line end finishes the number: "7" and a newline
        // give ":7".
        pollfd readable{pipe[0], POLLIN, 0};
        if (poll(&readable, 1, kStartLimitMs) <= 0) break;
        char c = 0;
        if (read(pipe[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(pipe[0]);
    if (number.empty()) {
        why_ = "Xvfb did not say its display number";
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the server has ended, so that no zombie is left behind.
    waitpid(pid_, &status, 0);
}

// Drops the leading colon: ":7" gives "/tmp/.X11-unix/X7".
std::string XvfbServer::socket() const { return "/tmp/.X11-unix/X" + display_.substr(1); }

}  // namespace qftest
