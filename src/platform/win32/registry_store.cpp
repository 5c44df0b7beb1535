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
    static std::map<std::string, CachedHive> hives;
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

// Holds a flock on the hive's lock file for its lifetime.
class HiveLock {
public:
    HiveLock(const std::string& lockPath, bool exclusive, bool create) {
        fd_ = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd_ < 0 && !create) fd_ = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        lock(exclusive);
    }
    ~HiveLock() {
        if (fd_ >= 0) close(fd_);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    bool held() const { return locked_; }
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
};

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

enum class LoadResult { Loaded, Corrupt, Unreadable };

// A hive that cannot be read fails every registry call that reads it, and
// the calls' callers only see their own failure: the file and the cause are
// named once per process on the error output. Called under processLock.
LoadResult unreadable(const std::string& path, const std::string& why) {
    static std::set<std::string> named;
    if (named.insert(path + "\n" + why).second)
        fprintf(stderr, "registry: %s cannot be read (%s)\n", path.c_str(), why.c_str());
    return LoadResult::Unreadable;
}

// Reads and parses the hive file (an absent file is an empty hive).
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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(path, strerror(errno));
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        close(fd);
        return unreadable(path, strerror(errno));
    }
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return unreadable(path, strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    std::unique_ptr<Key> parsed = parseHive(text, fault);
    if (!parsed) return LoadResult::Corrupt;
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

// Moves a hive that does not parse out of the way, keeping it for inspection.
void keepCorruptAside(const std::string& path, const std::string& fault) {
    char stamp[32];
    time_t now = time(nullptr);
    tm parts;
    gmtime_r(&now, &parts);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string aside = path + ".corrupt-" + stamp;
    for (int n = 1; access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (rename(path.c_str(), aside.c_str()) == 0)
        fprintf(stderr, "registry: %s is damaged (%s); kept as %s\n", path.c_str(), fault.c_str(), aside.c_str());
    else
        fprintf(stderr, "registry: %s is damaged (%s) and could not be moved aside\n", path.c_str(),
                fault.c_str());
    cache().erase(path);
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
    std::shared_ptr<const Key> root;
    std::string fault;
    switch (loadHive(path, root, &fault)) {
        case LoadResult::Loaded:
            return read(*root);
        case LoadResult::Unreadable:
            return ERROR_CANTREAD;
        case LoadResult::Corrupt:
            break;
    }
    // Only a writer may move the file, so look again under the exclusive lock.
    if (lock.held()) lock.lock(true);
    switch (loadHive(path, root, &fault)) {
        case LoadResult::Loaded:
            return read(*root);
        case LoadResult::Unreadable:
            return ERROR_CANTREAD;
        case LoadResult::Corrupt:
            if (lock.held()) keepCorruptAside(path, fault);
            else fprintf(stderr, "registry: %s is damaged (%s)\n", path.c_str(), fault.c_str());
            return ERROR_BADDB;
    }
    return ERROR_BADDB;
}

LONG changeHive(HiveId hive, const std::function<LONG(Key& root, bool& changed)>& change) {
    std::lock_guard<std::mutex> guard(processLock());
    const std::string folder = registryFolder();
    const std::string path = folder + "/" + hiveFileName(hive);
    if (!makeFolders(folder)) return ERROR_CANTWRITE;
    HiveLock lock(path + ".lock", true, true);
    if (!lock.held()) return ERROR_CANTWRITE;
    std::shared_ptr<const Key> current;
    std::string fault;
    switch (loadHive(path, current, &fault)) {
        case LoadResult::Loaded:
            break;
        case LoadResult::Unreadable:
            return ERROR_CANTREAD;
        case LoadResult::Corrupt:
            keepCorruptAside(path, fault);
            return ERROR_BADDB;
    }
    std::unique_ptr<Key> copy = current->clone();
    bool changed = false;
    LONG result = change(*copy, changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    return storeHive(folder, path, std::shared_ptr<const Key>(std::move(copy)));
}

}  // namespace qfreg
