/*
 * Passes X connections between clients and a real server on one background thread, which alone
 * handles the connected sockets. The constructor opens the wake pipe and the listener before it
 * starts that thread; the destructor wakes it, joins it and then closes both. Each round of the
 * loop polls, moves bytes, drops ended pairs and takes at most one new client, whose fate depends
 * on the manner. The atomic counters let other threads watch the outcome.
 */
#include "x_display_relay.h"

#include "silent_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qftest {

namespace {

// Display numbers above those of the silent server and of real servers.
constexpr int kFirstDisplay = 450;
constexpr int kDisplays = 200;
// How long a server that reset takes before it answers again.
constexpr auto kResetTime = std::chrono::seconds(1);

int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a zero byte after it, which the zeroed address supplies.
    if (path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket turns non-blocking only after connect, so the connect itself may wait for the
    // server.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// When the pipe or the listener fails, no thread starts and listener_ stays negative, which is
// what ok() tells.
XDisplayRelay::XDisplayRelay(std::string server, Manner manner) : server_(std::move(server)), manner_(manner) {
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    listener_ = ListenAsXDisplay(kFirstDisplay, kDisplays, SOCK_CLOEXEC, &display_);
    if (listener_ >= 0) thread_ = std::thread([this] { Relay(); });
}

XDisplayRelay::~XDisplayRelay() {
    // The relay polls without a timeout, so only the byte in the pipe gets it to stop. The join
    // must precede the closes, as the thread still uses these descriptors.
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
    }
    if (listener_ >= 0) close(listener_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

// The relay's thread: each connection passed on is a pair of sockets, the
// client's and the server's, both non-blocking; what one side sends waits
// in the pair until the other takes it, and that side is not read meanwhile.
void XDisplayRelay::Relay() {
    using Clock = std::chrono::steady_clock;
    struct Pair {
        // fd[0] is the client and fd[1] the server; bytes read from fd[s] go into pending[1 - s].
        int fd[2];
        std::string pending[2];  // what waits to be written to fd[i]
        bool ended = false;
    };
    std::vector<Pair> pairs;
    // Connections taken and never answered, closed when the relay ends.
    std::vector<int> held;
    Clock::time_point resetUntil{};
    for (;;) {
        // Rebuilt each round: entry 0 is the wake pipe, 1 the listener, and pair i has entries 2 +
        // 2i and 3 + 2i. The server side of pair 3 is thus entry 9.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& pair : pairs)
            for (int side = 0; side < 2; ++side) {
                // Input is asked for only once the other side has taken the previous bytes, so a
                // slow receiver holds back its sender.
                short events = pair.pending[1 - side].empty() ? POLLIN : 0;
                if (!pair.pending[side].empty()) events |= POLLOUT;
                watched.push_back({pair.fd[side], events, 0});
            }
        if (poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents) break;
        // Pairs are neither added nor removed inside this loop, which keeps their indexes in step
        // with the polled entries.
        const size_t before = pairs.size();
        for (size_t i = 0; i < before; ++i) {
            Pair& pair = pairs[i];
            for (int side = 0; side < 2 && !pair.ended; ++side) {
                const short revents = watched[2 + 2 * i + side].revents;
                if (revents & POLLOUT) {
                    // A partial send is normal: of 100 waiting bytes with 60 taken, 40 stay for
                    // the next round. MSG_NOSIGNAL turns a closed peer into an error here instead
                    // of a SIGPIPE that could end the test process.
                    const ssize_t written = send(pair.fd[side], pair.pending[side].data(), pair.pending[side].size(),
                                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (written > 0) pair.pending[side].erase(0, static_cast<size_t>(written));
                    else if (written < 0 && errno != EAGAIN) pair.ended = true;
                }
                // poll reports hang-ups and errors unasked, so they too lead to recv, whose 0 or
                // error marks the pair as ended.
                if (!pair.ended && (revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buffer[65536];
                    const ssize_t got = recv(pair.fd[side], buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) pair.pending[1 - side].append(buffer, static_cast<size_t>(got));
                    else if (got == 0 || errno != EAGAIN) pair.ended = true;
                }
            }
        }
        std::vector<Pair> open;
        for (Pair& pair : pairs) {
            if (pair.ended) {
                close(pair.fd[0]);
                close(pair.fd[1]);
            } else {
                open.push_back(std::move(pair));
            }
        }
        // Checked before pairs is replaced, as it needs both lists: there were pairs and none is
        // left. It also precedes the accept below, so a client taken in the same round is already
        // refused; one that comes 0.4 s later is too, one after 1.1 s is not.
        if (!pairs.empty() && open.empty() && manner_ == Manner::kResetWhenEmpty)
            resetUntil = Clock::now() + kResetTime;
        pairs = std::move(open);
        if (watched[1].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // The client is accepted but never read, so it sees an open connection without a
            // reply.
            if (client >= 0 && manner_ == Manner::kSilentAfterFirst && forwarded_ > 0) {
                held.push_back(client);
                ++silenced_;
            } else if (client >= 0) {
                const bool refuse = manner_ == Manner::kFirstOnly ? forwarded_ > 0 : Clock::now() < resetUntil;
                const int server = refuse ? -1 : ConnectTo(server_);
                if (server < 0) {
                    close(client);
                    ++refused_;
                } else {
                    pairs.push_back(Pair{{client, server}, {}, false});
                    // Counted only once the server is connected, so a failed first attempt leaves
                    // the next client to be the first under kFirstOnly.
                    ++forwarded_;
                }
            }
        }
    }
    for (const Pair& pair : pairs) {
        close(pair.fd[0]);
        close(pair.fd[1]);
    }
    for (int fd : held) close(fd);
}

}  // namespace qftest
