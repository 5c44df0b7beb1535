#include "run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace batchscan {

namespace {

// "batchscan-" and the six characters mkdtemp puts in place of XXXXXX.
constexpr size_t kRunFolderNameLength = 16;
// A new folder is tried again when a cleaner took the one just made.
constexpr int kMakeTries = 8;
// More than any lock file the utility writes: a longer file is not one.
constexpr size_t kLockTextLimit = 128;
constexpr const char* kPageNamePrefix = "Doc";
constexpr const char* kPageNameExtension = ".bmp";

int LockFile(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// The start of a lock file, up to one byte more than a lock of ours holds.
std::string ReadLockText(int fd) {
    char buffer[kLockTextLimit + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t part = pread(fd, buffer + got, sizeof buffer - got, static_cast<off_t>(got));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) break;
        got += static_cast<size_t>(part);
    }
    return std::string(buffer, got);
}

// A new run folder in base whose lock file is made whole, marked and held,
// before its name appears: a run killed at any moment leaves an empty folder
// or a marked lock. The lock's fd and the folder, or -1 with errno
// EOPNOTSUPP when the file system has no unnamed files (or /proc is missing).
int MakeWithUnnamedLock(const std::string& base, std::string* folder) {
    const int fd = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const std::string name = std::string(kRunFolderPrefix) + "XXXXXX";
    const std::string text = RunFolderLockText(name, static_cast<long>(getpid()));
    std::string lock = base + name + "/" + kRunFolderLock;
    const size_t inLock = base.size() + name.size() - 6;
    const size_t inText = std::strlen(kRunFolderLockMark) + 1 + name.size() - 6;
    struct stat st {};
    if (stat(self.c_str(), &st) != 0 || LockFile(fd, LOCK_EX) != 0 || !WriteWhole(fd, text)) {
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    for (int attempt = 0; attempt < kMakeTries; ++attempt) {
        std::string made = base + name;
        if (!mkdtemp(made.data())) break;
        // Only the six characters mkdtemp chose: the folder is empty for as
        // short a time as can be, since a start that cleans up removes an
        // empty one (a new one then).
        const char* chosen = made.data() + inLock;
        if (pwrite(fd, chosen, 6, static_cast<off_t>(inText)) != 6) {
            rmdir(made.c_str());
            break;
        }
        std::memcpy(lock.data() + inLock, chosen, 6);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            *folder = made;
            return fd;
        }
        if (errno == ENOENT) continue;
        const int error = errno;
        rmdir(made.c_str());
        errno = error;
        break;
    }
    const int error = errno;
    close(fd);
    errno = error == EOPNOTSUPP ? EIO : error;
    return -1;
}

// The same where the file system has no unnamed files: the lock file is made
// by its name, held, then marked, so a run killed before the mark leaves a
// lock that is none of ours and its folder stays. A cleaner that opens it
// first finds no mark and leaves it.
int MakeWithNamedLock(const std::string& base, std::string* folder) {
    for (int attempt = 0; attempt < kMakeTries; ++attempt) {
        std::string made = base + kRunFolderPrefix + "XXXXXX";
        if (!mkdtemp(made.data())) return -1;
        // A start that cleans up removes a run folder still without its
        // lock when it is empty: a new one then.
        const int dir = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            if (errno == ENOENT) continue;
            rmdir(made.c_str());
            return -1;
        }
        const int fd = openat(dir, kRunFolderLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            close(dir);
            if (error == ENOENT) continue;
            rmdir(made.c_str());
            errno = error;
            return -1;
        }
        const std::string text = RunFolderLockText(made.substr(base.size()), static_cast<long>(getpid()));
        if (LockFile(fd, LOCK_EX) != 0 || !WriteWhole(fd, text)) {
            const int error = errno;
            unlinkat(dir, kRunFolderLock, 0);
            close(dir);
            close(fd);
            rmdir(made.c_str());
            errno = error;
            return -1;
        }
        close(dir);
        *folder = made;
        return fd;
    }
    return -1;
}

bool IsRunFolderName(const char* name) {
    return std::strncmp(name, kRunFolderPrefix, std::strlen(kRunFolderPrefix)) == 0 &&
           std::strlen(name) == kRunFolderNameLength;
}

// The lock file of a run folder, opened so that the open cannot wait and
// follows no link; -1 when it cannot be (errno ENOENT: the folder has none).
// A folder without one is never given one: it may be none of ours.
int OpenLock(int folder) {
    const int fd = openat(folder, kRunFolderLock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    close(fd);
    errno = EINVAL;
    return -1;
}

// Unlinks the page files and then the lock file of a dead run's folder, when
// it holds nothing else; true when the folder is then empty. Anything else in
// it (another name, a link, a sub-folder) keeps the folder as it is.
bool EmptyRunFolder(int folder) {
    const int listing = dup(folder);
    if (listing < 0) return false;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    std::vector<std::string> pages;
    bool onlyOurs = true;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, kRunFolderLock) == 0)
            continue;
        struct stat st {};
        if (!IsRunFolderPageName(name) || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            onlyOurs = false;
            break;
        }
        pages.emplace_back(name);
    }
    closedir(dir);
    if (!onlyOurs) return false;
    for (const std::string& page : pages)
        if (unlinkat(folder, page.c_str(), 0) != 0 && errno != ENOENT) return false;
    // The lock goes last: a folder it leaves is still known as a run's.
    return unlinkat(folder, kRunFolderLock, 0) == 0;
}

}  // namespace

std::string RunFolderLockText(const std::string& folderName, long pid) {
    return std::string(kRunFolderLockMark) + "\n" + folderName + " " + std::to_string(pid) + "\n";
}

bool IsRunFolderLockText(const std::string& text, const std::string& folderName) {
    const std::string start = std::string(kRunFolderLockMark) + "\n" + folderName + " ";
    if (text.size() > kLockTextLimit || text.compare(0, start.size(), start) != 0 || text.back() != '\n') return false;
    const std::string pid = text.substr(start.size(), text.size() - start.size() - 1);
    return !pid.empty() && pid.size() <= 19 && pid.find_first_not_of("0123456789") == std::string::npos;
}

bool IsRunFolderPageName(const char* name) {
    const size_t prefix = std::strlen(kPageNamePrefix);
    const size_t extension = std::strlen(kPageNameExtension);
    const size_t length = std::strlen(name);
    if (length <= prefix + extension || std::strncmp(name, kPageNamePrefix, prefix) != 0 ||
        std::strcmp(name + length - extension, kPageNameExtension) != 0)
        return false;
    const std::string number(name + prefix, length - prefix - extension);
    if (number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    if (number.size() > 1 && number[0] == '0') return false;
    return std::stoll(number) <= INT_MAX;
}

bool CRunFolder::Make(const std::string& base) {
    Remove();
    std::string folder;
    int fd = MakeWithUnnamedLock(base, &folder);
    if (fd < 0 && errno == EOPNOTSUPP) fd = MakeWithNamedLock(base, &folder);
    if (fd < 0) return false;
    path_ = folder;
    lockFd_ = fd;
    return true;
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
        // Held: its run is alive. Unlinked meanwhile: another start removed
        // it. Without the utility's text: the user's own, and so is the folder.
        struct stat lockStat {};
        if (LockFile(lock, LOCK_EX | LOCK_NB) == 0 && fstat(lock, &lockStat) == 0 && lockStat.st_nlink > 0 &&
            IsRunFolderLockText(ReadLockText(lock), name) && EmptyRunFolder(folder) &&
            unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
        close(lock);
        close(folder);
    }
    close(baseFd);
    return removed;
}

}  // namespace batchscan
