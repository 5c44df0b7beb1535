#include "install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "regular_file.h"

namespace qfinstall {

InstallLock::InstallLock(const std::string& folder, Purpose purpose, int waitSeconds)
    : folder_(folder), path_(folder + "/" + kLockFile), purpose_(purpose) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    bool told = false;
    // A lock file or folder that goes between the open and the lock is the
    // run before ending: taken again at once, a bounded number of times.
    for (int vanished = 0; vanished < 1000;) {
        if (purpose == Purpose::Install) {
            std::error_code ec;
            if (fs::create_directories(folder, ec)) made_ = true;
            if (ec) {
                std::fprintf(stderr, "qfinstall: cannot create %s (%s)\n", folder.c_str(), ec.message().c_str());
                return;
            }
        }
        // Never through a link (a link planted there would let a run as root
        // make a file wherever it points), and never waited for; only its
        // owner may open it, so nobody else can hold it to keep runs out.
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0 && errno == ENOENT && purpose == Purpose::Uninstall) {
            state_ = State::NoFolder;
            return;
        }
        if (fd < 0 && errno != ENOENT) {
            const std::string why = errno == ELOOP    ? "is a link, not a regular file"
                                    : errno == EISDIR ? qffile::NotRegularReason(S_IFDIR)
                                                      : std::string("cannot be opened: ") + std::strerror(errno);
            std::fprintf(stderr, "qfinstall: %s %s; nothing was done\n", path_.c_str(), why.c_str());
            return;
        }
        struct stat opened{};
        if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
            std::fprintf(stderr, "qfinstall: %s %s; nothing was done\n", path_.c_str(),
                         qffile::NotRegularReason(opened.st_mode).c_str());
            close(fd);
            return;
        }
        bool busy = false;
        if (fd >= 0) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // The run before removes the file as it lets go: held is only
                // the file that still stands at the name.
                struct stat named{};
                if (lstat(path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                    named.st_ino == opened.st_ino) {
                    fd_ = fd;
                    state_ = State::Held;
                    return;
                }
            } else if (errno == EWOULDBLOCK || errno == EINTR) {
                busy = true;
            } else {
                std::fprintf(stderr, "qfinstall: %s cannot be locked (%s); nothing was done\n", path_.c_str(),
                             std::strerror(errno));
                close(fd);
                return;
            }
            close(fd);
        }
        if (!busy) {
            ++vanished;
            continue;
        }
        if (Clock::now() >= deadline) break;
        if (!told)
            std::fprintf(stderr, "qfinstall: another qfinstall is working in %s; waiting up to %d s for it\n",
                         folder.c_str(), waitSeconds);
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr,
                 "qfinstall: another qfinstall is still working in %s (it holds %s); nothing was done, "
                 "run it again when it has ended\n",
                 folder.c_str(), path_.c_str());
}

InstallLock::~InstallLock() {
    if (fd_ < 0) {
        if (made_) rmdir(folder_.c_str());
        return;
    }
    unlink(path_.c_str());
    if (made_ || purpose_ == Purpose::Uninstall) rmdir(folder_.c_str());
    close(fd_);
}

}  // namespace qfinstall
