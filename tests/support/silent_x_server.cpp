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

SilentXServer::SilentXServer() {
    for (int n = kFirstDisplay; n < kFirstDisplay + kDisplays; ++n) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(kXPortBase + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
            fd_ = fd;
            display_ = "127.0.0.1:" + std::to_string(n);
            return;
        }
        close(fd);
    }
}

SilentXServer::~SilentXServer() {
    if (fd_ >= 0) close(fd_);
}

int SilentXServer::TakeConnections() {
    int taken = 0;
    for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0; ++taken) close(fd);
    return taken;
}

}  // namespace qftest
