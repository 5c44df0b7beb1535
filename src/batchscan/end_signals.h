// The signals that ask the utility to end (SIGTERM, SIGINT, and SIGHUP at a
// logout) as events of the window thread. The handler only writes the
// signal's number into a pipe; a socket notifier reads it there.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace batchscan {

class CEndSignals {
public:
    // onSignal runs on the window thread, from its event loop, once per signal.
    explicit CEndSignals(std::function<void(int)> onSignal);
    // Puts the earlier handlers back.
    ~CEndSignals();
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then end the program as before).
    bool Watching() const { return watching_; }

private:
    void ReadSignals();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int pipe_[2] = {-1, -1};
    bool watching_ = false;
};

}  // namespace batchscan
