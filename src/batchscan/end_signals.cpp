#include "end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace batchscan {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the one watcher's pipe; read by the handler only.
volatile sig_atomic_t g_signalPipe = -1;
struct sigaction g_previous[sizeof kEndSignals / sizeof kEndSignals[0]];

// Only what is safe in a handler: one write, errno kept. A full pipe
// already holds a signal that ends the program.
void OnEndSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = g_signalPipe;
    if (fd >= 0) {
        const ssize_t written = write(fd, &number, 1);
        (void)written;
    }
    errno = saved;
}

}  // namespace

CEndSignals::CEndSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (g_signalPipe >= 0 || pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { ReadSignals(); });
    g_signalPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    watching_ = true;
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
        if (sigaction(kEndSignals[i], &action, &g_previous[i]) != 0) watching_ = false;
}

CEndSignals::~CEndSignals() {
    if (pipe_[1] < 0) return;
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i) sigaction(kEndSignals[i], &g_previous[i], nullptr);
    g_signalPipe = -1;
    notifier_.reset();
    close(pipe_[0]);
    close(pipe_[1]);
}

void CEndSignals::ReadSignals() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = read(pipe_[0], numbers, sizeof numbers);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_) onSignal_(numbers[i]);
    }
}

}  // namespace batchscan
