#include "registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "never_destroyed.h"
#include "regular_file.h"
#include "win32/msgbox.h"

namespace qfreg {

namespace {

// Serialises registry work inside the process; the flock orders processes.
// Taken across fork, so a child never inherits it held by a thread it lacks.
std::mutex& processLock() {
    static std::mutex lock;
    static const bool forkSafe = [] {
        pthread_atfork([] { processLock().lock(); }, [] { processLock().unlock(); },
                       [] { processLock().unlock(); });
        return true;
    }();
    (void)forkSafe;
    return lock;
}

struct CachedHive {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::shared_ptr<const Key> root;
};

std::map<std::string, CachedHive>& cache() {
    static std::map<std::string, CachedHive>& hives = NeverDestroyed<std::map<std::string, CachedHive>>();
    return hives;
}

std::string registryFolder() {
    if (const char* dir = std::getenv("QF_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/lumivueqf";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/lumivueqf";
}

const char* hiveFileName(HiveId hive) { return hive == HiveId::Machine ? "machine.reg" : "user.reg"; }

bool makeFolders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Holds a flock on the hive's lock file for its lifetime. The lock file is
// never opened through a link (a link planted there would let a run as root
// create a file wherever it points) nor waited for; one that is a link or no
// regular file is refused and named.
class HiveLock {
public:
    HiveLock(const std::string& lockPath, bool exclusive, bool create) {
        constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        fd_ = open(lockPath.c_str(), O_RDWR | kFlags | (create ? O_CREAT : 0), 0600);
        if (fd_ < 0 && errno != ELOOP && !create) fd_ = open(lockPath.c_str(), O_RDONLY | kFlags);
        if (fd_ < 0) {
            if (errno == ELOOP) refused_ = "is a link, not a regular file";
            if (errno == EISDIR) refused_ = qffile::NotRegularReason(S_IFDIR);
            return;
        }
        struct stat info{};
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            refused_ = qffile::NotRegularReason(info.st_mode);
            close(fd_);
            fd_ = -1;
            return;
        }
        lock(exclusive);
    }
    ~HiveLock() {
        if (fd_ >= 0) close(fd_);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    bool held() const { return locked_; }
    // Why the lock file was refused, or "".
    const std::string& refused() const { return refused_; }
    bool lock(bool exclusive) {
        if (fd_ < 0) return false;
        int rc;
        do {
            rc = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        locked_ = rc == 0;
        return locked_;
    }

private:
    int fd_ = -1;
    bool locked_ = false;
    std::string refused_;
};

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

enum class LoadResult { Loaded, Corrupt, Unreadable };

// Says a thing about a hive file on the error output once per process, so
// callers that only see their own failure learn the file and the cause.
// Called under processLock.
void sayOnce(const std::string& path, const std::string& text) {
    static std::set<std::string>& said = NeverDestroyed<std::set<std::string>>();
    if (said.insert(path + "\n" + text).second) fprintf(stderr, "registry: %s %s\n", path.c_str(), text.c_str());
}

// A hive that cannot be read fails every registry call that reads it.
LoadResult unreadable(const std::string& path, const std::string& why) {
    sayOnce(path, "cannot be read (" + why + ")");
    return LoadResult::Unreadable;
}

// A hive whose lock file is refused is neither read nor written until the
// lock file is a regular file again.
LONG refusedLock(const std::string& path, const HiveLock& lock, LONG result) {
    sayOnce(path + ".lock", lock.refused() + "; the hive is not used until it is removed");
    return result;
}

// Names the lines of a hive that could not be read; they stay in the file.
void sayKeptLines(const std::string& path, const std::vector<std::string>& faults) {
    if (faults.empty()) return;
    std::string text = faults.size() == 1 ? "has a line it cannot read, kept as it stands ("
                                          : "has " + std::to_string(faults.size()) +
                                                " lines it cannot read, kept as they stand (";
    text += faults.front();
    text += faults.size() == 1 ? ")" : ", ...)";
    sayOnce(path, text);
}

// Names the key lines read in spite of a lost quote; they are written whole
// from then on.
void sayMendedKeyLines(const std::string& path, const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    std::string text = warnings.size() == 1 ? "has a key line that lost a quote, read all the same ("
                                            : "has " + std::to_string(warnings.size()) +
                                                  " key lines that lost a quote, read all the same (";
    text += warnings.front();
    text += warnings.size() == 1 ? ")" : ", ...)";
    sayOnce(path, text);
}

// Reads and parses the hive file (an absent file is an empty hive).
// A hive with lines that cannot be read still loads; Corrupt means the file
// is not a hive at all, and `fault` says why.
LoadResult loadHive(const std::string& path, std::shared_ptr<const Key>& root, std::string* fault) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return unreadable(path, strerror(errno));
        cache().erase(path);
        root = std::make_shared<Key>();
        return LoadResult::Loaded;
    }
    if (!S_ISREG(info.st_mode)) return unreadable(path, S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a file");
    auto found = cache().find(path);
    if (found != cache().end()) {
        const CachedHive& c = found->second;
        if (c.device == info.st_dev && c.inode == info.st_ino && c.size == info.st_size &&
            sameTime(c.modified, info.st_mtim) && sameTime(c.changed, info.st_ctim)) {
            root = c.root;
            return LoadResult::Loaded;
        }
    }
    // Opened without waiting and read to a limit: the file may have been
    // swapped for a FIFO or a link to a device since the stat.
    std::string text, why;
    struct stat opened;
    if (!qffile::ReadRegularFile(path, qffile::kHiveLimit, &text, &why, &opened)) {
        sayOnce(path, why);
        return LoadResult::Unreadable;
    }
    std::vector<std::string> faults, warnings;
    std::unique_ptr<Key> parsed = parseHive(text, &faults, &warnings);
    if (!parsed) {
        *fault = faults.empty() ? std::string("not a registry hive") : faults.front();
        return LoadResult::Corrupt;
    }
    sayKeptLines(path, faults);
    sayMendedKeyLines(path, warnings);
    root = std::shared_ptr<const Key>(std::move(parsed));
    CachedHive entry;
    entry.device = opened.st_dev;
    entry.inode = opened.st_ino;
    entry.size = opened.st_size;
    entry.modified = opened.st_mtim;
    entry.changed = opened.st_ctim;
    entry.root = root;
    cache()[path] = entry;
    return LoadResult::Loaded;
}

// Moves a hive that is not a hive at all out of the way, keeping it for the
// user; the name it is kept under, or "" when it could not be moved.
std::string keepCorruptAside(const std::string& path) {
    char stamp[32];
    time_t now = time(nullptr);
    tm parts;
    gmtime_r(&now, &parts);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string aside = path + ".corrupt-" + stamp;
    for (int n = 1; access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    cache().erase(path);
    return rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

// Tells the user that their settings file was kept aside, on the error
// output and in a message box. Called with no lock held: a box on the
// window thread may need the registry before it returns.
void tellKeptAside(const std::string& path, const std::string& fault, const std::string& aside) {
    fprintf(stderr, "registry: %s is damaged (%s); kept as %s, and a new one is started\n", path.c_str(),
            fault.c_str(), aside.c_str());
    const std::string text = "The settings file " + path + " could not be read (" + fault +
                             ").\n\nIt is kept as " + aside +
                             ", and the settings in it start again from their defaults.";
    MessageBoxA(nullptr, text.c_str(), "Settings", MB_OK | MB_ICONWARNING);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Removes new hives that writers killed before their rename left behind.
// Only the holder of the exclusive lock writes one, so any found is stale.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
}

// Replaces the hive file with `root`, atomically.
LONG storeHive(const std::string& folder, const std::string& path, const std::shared_ptr<const Key>& root) {
    const std::string prefix = std::string(".").append(path, folder.size() + 1).append(".new-");
    removeStaleTemporaries(folder, prefix);
    std::string temp = folder + "/" + prefix + "XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return ERROR_CANTWRITE;
    fchmod(fd, 0600);
    const std::string text = formatHive(*root);
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    struct stat written;
    ok = ok && fstat(fd, &written) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        CachedHive entry;
        entry.device = info.st_dev;
        entry.inode = info.st_ino;
        entry.size = info.st_size;
        entry.modified = info.st_mtim;
        entry.changed = info.st_ctim;
        entry.root = root;
        cache()[path] = entry;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG readHive(HiveId hive, const std::function<LONG(const Key& root)>& read) {
    std::lock_guard<std::mutex> guard(processLock());
    const std::string folder = registryFolder();
    const std::string path = folder + "/" + hiveFileName(hive);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return read(Key());
    HiveLock lock(path + ".lock", false, access(folder.c_str(), W_OK) == 0);
    if (!lock.refused().empty()) return refusedLock(path, lock, ERROR_CANTREAD);
    std::shared_ptr<const Key> root;
    std::string fault;
    switch (loadHive(path, root, &fault)) {
        case LoadResult::Loaded:
            return read(*root);
        case LoadResult::Unreadable:
            return ERROR_CANTREAD;
        case LoadResult::Corrupt:
            // A reader leaves the file as it is: only a writer keeps it aside.
            sayOnce(path, "is damaged (" + fault + ")");
            return ERROR_BADDB;
    }
    return ERROR_BADDB;
}

LONG changeHive(HiveId hive, const std::function<LONG(Key& root, bool& changed)>& change) {
    std::string path, fault, aside;
    LONG result = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(processLock());
        const std::string folder = registryFolder();
        path = folder + "/" + hiveFileName(hive);
        if (!makeFolders(folder)) return ERROR_CANTWRITE;
        HiveLock lock(path + ".lock", true, true);
        if (!lock.refused().empty()) return refusedLock(path, lock, ERROR_CANTWRITE);
        if (!lock.held()) return ERROR_CANTWRITE;
        std::shared_ptr<const Key> current;
        switch (loadHive(path, current, &fault)) {
            case LoadResult::Loaded:
                break;
            case LoadResult::Unreadable:
                return ERROR_CANTREAD;
            case LoadResult::Corrupt:
                // Written anew only when the change writes something.
                current = std::make_shared<const Key>();
                break;
        }
        std::unique_ptr<Key> copy = current->clone();
        bool changed = false;
        result = change(*copy, changed);
        if (result != ERROR_SUCCESS || !changed) return fault.empty() ? result : ERROR_BADDB;
        if (!fault.empty()) {
            aside = keepCorruptAside(path);
            if (aside.empty()) {
                sayOnce(path, "is damaged (" + fault + ") and cannot be moved aside");
                return ERROR_BADDB;
            }
        }
        result = storeHive(folder, path, std::shared_ptr<const Key>(std::move(copy)));
    }
    if (!aside.empty()) tellKeptAside(path, fault, aside);
    return result;
}

}  // namespace qfreg
