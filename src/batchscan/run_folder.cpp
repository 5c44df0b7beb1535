#include "run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace batchscan {

namespace {

// "batchscan-" and the six characters mkdtemp puts in place of XXXXXX.
constexpr size_t kRunFolderNameLength = 16;
// A new folder is tried again when a cleaner took the one just made.
constexpr int kMakeTries = 8;

int LockFile(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool IsRunFolderName(const char* name) {
    return std::strncmp(name, kRunFolderPrefix, std::strlen(kRunFolderPrefix)) == 0 &&
           std::strlen(name) == kRunFolderNameLength;
}

// The lock file of a run folder, opened so that the open cannot wait and
// follows no link; -1 when it cannot be (errno ENOENT: the folder has none).
// A folder without one is never given one: it may be none of ours.
int OpenLock(int folder) {
    const int fd = openat(folder, kRunFolderLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    close(fd);
    errno = EINVAL;
    return -1;
}

// Unlinks everything in the folder but sub-folders, the lock file last;
// true when nothing else was left.
bool EmptyFolder(int folder) {
    const int listing = dup(folder);
    if (listing < 0) return false;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    std::vector<std::string> names;
    bool complete = true;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, kRunFolderLock) == 0)
            continue;
        names.emplace_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links go as links; a folder inside is none of the utility's making and stays.
        if (S_ISDIR(st.st_mode) || unlinkat(folder, name.c_str(), 0) != 0) complete = false;
    }
    unlinkat(folder, kRunFolderLock, 0);
    return complete;
}

}  // namespace

bool CRunFolder::Make(const std::string& base) {
    Remove();
    for (int attempt = 0; attempt < kMakeTries; ++attempt) {
        std::string folder = base + kRunFolderPrefix + "XXXXXX";
        if (!mkdtemp(folder.data())) return false;
        // A start that cleans up removes a run folder still without its
        // lock when it is empty: a new one then.
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            if (errno == ENOENT) continue;
            rmdir(folder.c_str());
            return false;
        }
        const int fd = openat(dir, kRunFolderLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        close(dir);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            rmdir(folder.c_str());
            return false;
        }
        struct stat st {};
        // A cleaner that opened the lock before it was held removes the
        // folder while holding it; the lock file is then no longer linked.
        if (LockFile(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        path_ = folder;
        lockFd_ = fd;
        return true;
    }
    return false;
}

void CRunFolder::Remove() {
    if (lockFd_ < 0) return;
    const int dir = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        unlinkat(dir, kRunFolderLock, 0);
        close(dir);
    }
    rmdir(path_.c_str());
    close(lockFd_);
    lockFd_ = -1;
    path_.clear();
}

int RemoveDeadRunFolders(const std::string& base) {
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return 0;
    std::vector<std::string> names;
    const int listing = dup(baseFd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) close(listing);
        close(baseFd);
        return 0;
    }
    while (const dirent* entry = readdir(dir))
        if (IsRunFolderName(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(dir);

    int removed = 0;
    for (const std::string& name : names) {
        // Another user's folder in a shared temporary folder, or a link, is left alone.
        const int folder = openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        struct stat st {};
        if (fstat(folder, &st) != 0 || st.st_uid != getuid()) {
            close(folder);
            continue;
        }
        const int lock = OpenLock(folder);
        if (lock < 0) {
            // Without the lock file the folder may be anyone's with a name
            // like ours, or a run's killed before it made its lock: it goes
            // only when it is empty, which rmdir alone checks.
            if (errno == ENOENT && unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
            close(folder);
            continue;
        }
        // Held: its run is alive. Unlinked meanwhile: another start removed it.
        struct stat lockStat {};
        if (LockFile(lock, LOCK_EX | LOCK_NB) == 0 && fstat(lock, &lockStat) == 0 && lockStat.st_nlink > 0) {
            if (EmptyFolder(folder) && unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
        }
        close(lock);
        close(folder);
    }
    close(baseFd);
    return removed;
}

}  // namespace batchscan
