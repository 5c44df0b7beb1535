// Profile (ini) files: "[section]" lines and "key=value" lines below them.
//
// Section and key names compare case-insensitively and the first match
// wins. A write re-reads the file under an exclusive flock, changes only
// the lines it must, and replaces the file atomically, so everything else in
// it (comments, order, line endings) stays as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files_internal.h"
#include "never_destroyed.h"
#include "qf_export.h"
#include "regular_file.h"
#include "win32/files.h"

namespace {

struct Profile {
    std::vector<std::string> lines;
    bool crlf = false;            // the file's line ending
    bool endsWithNewline = true;  // whether the last line had one
};

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The section a line opens, or false when it opens none.
bool sectionOf(std::string_view line, std::string_view& name) {
    std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// The key and value of a line, or false for blank lines and comments.
bool entryOf(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';') return false;
    size_t equals = t.find('=');
    if (equals == std::string_view::npos) {
        key = t;
        value = {};
        return true;
    }
    key = trim(t.substr(0, equals));
    value = trim(t.substr(equals + 1));
    // A value in matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

// Says once per process why a profile file cannot be read, naming it:
// callers only see the defaults they asked for.
void sayUnreadable(const std::string& path, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string>& said = NeverDestroyed<std::set<std::string>>();
    std::lock_guard guard(lock);
    if (said.insert(path + "\n" + why).second) fprintf(stderr, "profile: %s %s\n", path.c_str(), why.c_str());
}

// The file's text; a missing file is empty. False when the file exists but
// cannot be read (not a regular file, longer than a profile is), said once.
bool readText(const std::string& path, std::string& text) {
    std::string why;
    if (qffile::ReadRegularFile(path, qffile::kProfileLimit, &text, &why)) return true;
    text.clear();
    if (errno == ENOENT) return true;
    const int error = errno;
    sayUnreadable(path, why);
    errno = error;
    return false;
}

Profile parse(const std::string& text) {
    Profile profile;
    size_t pos = 0;
    profile.crlf = text.find("\r\n") != std::string::npos;
    profile.endsWithNewline = text.empty() || text.back() == '\n';
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        profile.lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return profile;
}

std::string format(const Profile& profile) {
    std::string out;
    const char* eol = profile.crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        out += profile.lines[i];
        if (i + 1 < profile.lines.size() || profile.endsWithNewline) out += eol;
    }
    return out;
}

// Line range [first, end) of the first section of that name: first is its header.
bool findSection(const Profile& profile, std::string_view section, size_t& first, size_t& end) {
    std::string_view name;
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        if (!sectionOf(profile.lines[i], name) || !sameName(name, section)) continue;
        first = i;
        end = i + 1;
        while (end < profile.lines.size() && !sectionOf(profile.lines[end], name)) ++end;
        return true;
    }
    return false;
}

// Copies a list of names, each terminated, with one more NUL at the end,
// cut the Win32 way when the buffer is short (result size - 2).
DWORD copyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    if (size == 0) return 0;
    std::string all;
    for (const std::string& name : names) {
        all += name;
        all += '\0';
    }
    if (all.size() + 1 <= size) {
        memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        if (all.empty() && size > 1) out[1] = '\0';
        return static_cast<DWORD>(all.size());
    }
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, all.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

DWORD copyText(std::string_view text, LPSTR out, DWORD size) {
    if (size == 0) return 0;
    DWORD n = static_cast<DWORD>(text.size() < size - 1 ? text.size() : size - 1);
    if (n) memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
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

DWORD errorOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_WRITE_FAULT;
    }
}

// Opens and locks the file itself; retries when a writer replaced it meanwhile.
int lockProfile(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never waits in the open (a FIFO); only a regular file is rewritten.
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
        if (fd < 0) return -1;
        struct stat opened{};
        if (fstat(fd, &opened) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (!S_ISREG(opened.st_mode)) {
            sayUnreadable(path, qffile::NotRegularReason(opened.st_mode));
            close(fd);
            errno = EINVAL;
            return -1;
        }
        int rc;
        do {
            rc = flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat held, current;
        if (rc == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Removes new files that writers killed before their rename left behind;
// only the lock holder writes one, so any found is stale.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
}

// Called with the file's lock held.
bool replaceFile(const std::string& path, const std::string& text, mode_t mode) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    removeStaleTemporaries(folder, path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new-");
    std::string temp = path + ".new-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, mode & 07777);
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// Applies one write to the lines; false when nothing changes.
bool applyWrite(Profile& profile, LPCSTR section, LPCSTR key, LPCSTR text) {
    size_t first = 0, end = 0;
    const bool found = findSection(profile, section, first, end);
    if (!key) {
        if (!found) return false;
        profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(first),
                            profile.lines.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }
    if (found) {
        for (size_t i = first + 1; i < end; ++i) {
            std::string_view name, value;
            if (!entryOf(profile.lines[i], name, value) || !sameName(name, key)) continue;
            if (!text) {
                profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                profile.lines[i] = std::string(name) + "=" + text;
            }
            return true;
        }
        if (!text) return false;
        // New keys go after the section's last non-blank line.
        size_t at = end;
        while (at > first + 1 && trim(profile.lines[at - 1]).empty()) --at;
        profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + text);
        return true;
    }
    if (!text) return false;
    if (!profile.lines.empty() && !profile.endsWithNewline) profile.endsWithNewline = true;
    profile.lines.push_back(std::string("[").append(section).append("]"));
    profile.lines.push_back(std::string(key) + "=" + text);
    profile.endsWithNewline = true;
    return true;
}

}  // namespace

extern "C" {

QF_EXPORT DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR returned,
                                         DWORD size, LPCSTR fileName) {
    if (!returned || size == 0) return 0;
    std::string text;
    if (fileName) readText(qffiles::profilePath(fileName), text);
    const Profile profile = parse(text);

    if (!section) {
        std::vector<std::string> names;
        std::string_view name;
        for (const std::string& line : profile.lines)
            if (sectionOf(line, name)) names.emplace_back(name);
        return copyList(names, returned, size);
    }
    size_t first = 0, end = 0;
    const bool found = findSection(profile, section, first, end);
    if (!key) {
        std::vector<std::string> names;
        for (size_t i = first + 1; found && i < end; ++i) {
            std::string_view name, value;
            if (entryOf(profile.lines[i], name, value)) names.emplace_back(name);
        }
        return copyList(names, returned, size);
    }
    for (size_t i = first + 1; found && i < end; ++i) {
        std::string_view name, value;
        if (entryOf(profile.lines[i], name, value) && sameName(name, key)) return copyText(value, returned, size);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    // The default loses its trailing blanks, as on the original platform.
    std::string_view fallback = defaultText ? std::string_view(defaultText) : std::string_view();
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.remove_suffix(1);
    return copyText(fallback, returned, size);
}

QF_EXPORT UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    char text[256];
    const char kMissing[] = "\x01missing";
    GetPrivateProfileStringA(section, key, kMissing, text, sizeof text, fileName);
    if (strcmp(text, kMissing) == 0) return static_cast<UINT>(defaultValue);
    // Leading digits count; a value that starts with none reads as 0.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    unsigned long long value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    }
    UINT result = static_cast<UINT>(value);
    return negative ? 0u - result : result;
}

QF_EXPORT BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR text, LPCSTR fileName) {
    if (!section && !key && !text) return TRUE;  // a flush request: nothing is cached
    if (!section || !fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = qffiles::profilePath(fileName);
    struct stat before;
    const bool existed = stat(path.c_str(), &before) == 0;
    if (!existed && !text) return TRUE;  // nothing to delete
    int lock = lockProfile(path);
    if (lock < 0) {
        SetLastError(errorOf(errno));
        return FALSE;
    }
    std::string current;
    if (!readText(path, current)) {
        // What cannot be read whole is not rewritten: the file stays as it is.
        const int saved = errno;
        close(lock);
        SetLastError(errorOf(saved));
        return FALSE;
    }
    Profile profile = parse(current);
    struct stat info;
    const mode_t mode = fstat(lock, &info) == 0 ? info.st_mode : 0644;
    bool ok = true;
    if (applyWrite(profile, section, key, text)) ok = replaceFile(path, format(profile), mode);
    const int saved = errno;
    if (!existed && current.empty() && !ok) unlink(path.c_str());
    close(lock);
    if (!ok) {
        SetLastError(errorOf(saved));
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
