// A real X server (Xvfb) of the test's own, as a user's plain one: it
// resets when its last client leaves (no -noreset), and listens only on its
// Unix socket. It ends with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace qftest {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb is not installed or did not start; why() says which.
    bool ok() const { return !display_.empty(); }
    const std::string& why() const { return why_; }
    // The value of DISPLAY that names it, ":n", and the path of its socket.
    const std::string& display() const { return display_; }
    std::string socket() const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

}  // namespace qftest
