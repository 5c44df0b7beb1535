// An X display whose server takes every connection and never answers, as a
// hung server or a forwarded display whose far end is gone looks from the
// client: a listener on the loopback address, port 6000 + n, that accepts
// nothing itself (the system completes the connections) and sends nothing.
// It lives as long as the object.
#pragma once

#include <string>

namespace qftest {

// Listens on the loopback address at the first free port 6000 + n of the
// displays first to first + count - 1; flags go to socket() beside
// SOCK_STREAM. Returns the listener, or -1, and sets display to
// "127.0.0.1:n".
int ListenAsXDisplay(int first, int count, int flags, std::string* display);

class SilentXServer {
public:
    SilentXServer();
    ~SilentXServer();
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;

    // False when no port of the range could be taken.
    bool ok() const { return fd_ >= 0; }
    // The value of DISPLAY that names it, "127.0.0.1:n".
    const std::string& display() const { return display_; }
    // Takes the connections made so far and closes them; returns how many.
    int TakeConnections();

private:
    int fd_ = -1;
    std::string display_;
};

}  // namespace qftest
