#include "qt_threads_at_exit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace batchscan {

namespace {

// Long enough for a thread that is taking its last steps on a loaded machine;
// a thread that never leaves does not hold the program's end for longer.
constexpr std::chrono::milliseconds kExitWait{5000};

// The name of a thread of this process (up to 15 characters), or empty once it has gone.
std::string ThreadName(const char* task) {
    const std::string path = std::string("/proc/self/task/") + task + "/comm";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return {};
    std::string name(text, static_cast<size_t>(n));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool AnyThreadNamed(const std::vector<std::string_view>& names) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    const std::string self = std::to_string(gettid());
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(tasks);
        if (!entry) break;
        if (entry->d_name[0] == '.' || self == entry->d_name) continue;
        const std::string name = ThreadName(entry->d_name);
        for (std::string_view wanted : names)
            if (name == wanted) found = true;
    }
    closedir(tasks);
    return found;
}

void WaitAtExit() { WaitForThreadsToLeave(QtOwnThreadNames(), kExitWait); }

}  // namespace

const std::vector<std::string_view>& QtOwnThreadNames() {
    // Qt names a thread after its class: the D-Bus connection manager and the
    // X connection's event reader. Both end with Qt, the first at exit.
    static const std::vector<std::string_view> names = {"QDBusConnection", "QXcbEventQueue"};
    return names;
}

bool WaitForThreadsToLeave(const std::vector<std::string_view>& names, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (AnyThreadNamed(names)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void WaitForQtThreadsAtExit() {
    // Handlers run at exit in the reverse order of their registration; Qt
    // registers its own end as it first uses each part, later than this.
    std::atexit(&WaitAtExit);
}

}  // namespace batchscan
