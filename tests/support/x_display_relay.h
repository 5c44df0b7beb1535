// An X display in front of a real X server that passes connections on to
// it, as a forwarded display does, in one of two manners:
//  kFirstOnly: only the first connection goes through; every later one is
//   closed as soon as it comes (a forwarding that serves one client).
//  kResetWhenEmpty: every connection goes through, but when the last one
//   open ends, those that come in the next second are closed at once, as an
//   X server that resets when its last client leaves refuses them.
// It listens on the loopback address, port 6000 + n, and lives as long as
// the object.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qftest {

class XDisplayRelay {
public:
    enum class Manner { kFirstOnly, kResetWhenEmpty, kSilentAfterFirst };

    // server: the path of the real server's socket (/tmp/.X11-unix/X<n>).
    XDisplayRelay(std::string server, Manner manner);
    ~XDisplayRelay();
    XDisplayRelay(const XDisplayRelay&) = delete;
    XDisplayRelay& operator=(const XDisplayRelay&) = delete;

    // False when no port of the range could be taken.
    bool ok() const { return listener_ >= 0; }
    // The value of DISPLAY that names it, "127.0.0.1:n".
    const std::string& display() const { return display_; }
    // Connections passed on to the server, those closed at once, and those held unanswered.
    int Forwarded() const { return forwarded_; }
    int Refused() const { return refused_; }
    int Silenced() const { return silenced_; }

private:
    void Relay();

    std::string server_;
    Manner manner_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::string display_;
    std::atomic<int> forwarded_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> silenced_{0};
    std::thread thread_;
};

}  // namespace qftest
