#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace batchscan {

std::string CSingleInstance::LockPath(const char* name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
        return std::string(runtime) + "/" + name + ".lock";
    }
    const char* temp = std::getenv("TMPDIR");
    const std::string folder = temp && *temp == '/' ? temp : "/tmp";
    return folder + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

bool CSingleInstance::Acquire(const char* name) {
    if (fd_ >= 0) return true;
    const std::string path = LockPath(name ? name : kInstanceLockName);
    // The instance that ends removes the file while it holds the lock; a
    // file taken just before that is no longer the one at the path.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        struct stat st {};
        // A lock file of another user in a shared folder is not ours to trust.
        if (fstat(fd, &st) != 0 || st.st_uid != getuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat atPath {};
        if (lstat(path.c_str(), &atPath) != 0 || atPath.st_dev != st.st_dev || atPath.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        fd_ = fd;
        path_ = path;
        return true;
    }
    return false;
}

void CSingleInstance::Release() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace batchscan
