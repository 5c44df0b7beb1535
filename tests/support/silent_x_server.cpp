/*
 * Claims a loopback port in the X display range and holds it as a listener, whose backlog keeps
 * clients waiting until TakeConnections drains them or the destructor closes the socket.
 */
#include "silent_x_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qftest {

namespace {

// Display numbers well above those of real servers and of the suites' own.
constexpr int kFirstDisplay = 150;
constexpr int kDisplays = 200;
constexpr int kXPortBase = 6000;

}  // namespace

int ListenAsXDisplay(int first, int count, int flags, std::string* display) {
    for (int n = first; n < first + count; ++n) {
        const int fd = socket(AF_INET, SOCK_STREAM | flags, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(kXPortBase + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
            *display = "127.0.0.1:" + std::to_string(n);
            return fd;
        }
        close(fd);
    }
    return -1;
}

SilentXServer::SilentXServer() {
    fd_ = ListenAsXDisplay(kFirstDisplay, kDisplays, SOCK_NONBLOCK | SOCK_CLOEXEC, &display_);
}

SilentXServer::~SilentXServer() {
    if (fd_ >= 0) close(fd_);
}

int SilentXServer::TakeConnections() {
    int taken = 0;
    // The listener is non-blocking, so accept4 fails once the queue is empty and ends the loop
    // instead of hanging.
    for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0; ++taken) close(fd);
    return taken;
}

}  // namespace qftest
