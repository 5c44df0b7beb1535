/*
 * Opens a path, decides from the open descriptor whether the file is acceptable, and can read it
 * whole into a string. The reader goes through the opener, so both share the same checks and
 * wording; the reader then checks the limit again while data arrives. Failures leave a phrase for
 * the caller's message and an errno value, and `why` must not be null.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qffile {

namespace {

// Uses the largest unit that divides the size exactly, so nothing is rounded: 2048 gives "2 KB",
// while 1536 stays "1536 bytes".
std::string sizeText(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string tooLong(uint64_t limit) { return "is longer than " + sizeText(limit) + ", too long for its kind"; }

}  // namespace

// Expects a mode already known not to be regular; a regular file's mode would fall through to the
// last phrase.
std::string NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

int OpenRegularFile(const std::string& path, uint64_t limit, std::string* why, struct stat* status, Links links) {
    // O_NOCTTY keeps a terminal from becoming the process's controlling terminal, and O_NOFOLLOW
    // concerns only the last part of the path.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                          (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        *why = error == ELOOP && links == Links::Refuse ? std::string("is a link, not a regular file")
                                                        : std::string("cannot be read: ") + strerror(error);
        errno = error;
        return -1;
    }
    struct stat own{};
    struct stat& info = status ? *status : own;
    int error = 0;
    // Asking the descriptor rather than the path ties the answer to the file actually opened, even
    // if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        error = errno;
        *why = std::string("cannot be read: ") + strerror(error);
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        *why = NotRegularReason(info.st_mode);
    } else if (static_cast<uint64_t>(info.st_size) > limit) {
        error = EFBIG;
        *why = tooLong(limit);
    } else {
        const int flags = fcntl(fd, F_GETFL);
        // The only exit that leaves the descriptor open; the caller must close it.
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        error = errno;
        *why = std::string("cannot be read: ") + strerror(error);
    }
    close(fd);
    // Set after close(), which may change errno itself.
    errno = error;
    return -1;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes, std::string* why,
                     struct stat* status, Links links) {
    struct stat own{};
    struct stat& info = status ? *status : own;
    const int fd = OpenRegularFile(path, limit, why, &info, links);
    if (fd < 0) return false;
    bytes->clear();
    // Only a size hint, already held within the limit by the opener; the loop relies on read() for
    // the real end.
    bytes->reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    int error = 0;
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            *why = std::string("cannot be read: ") + strerror(error);
            break;
        }
        if (n == 0) break;
        // Checked before appending, so the string never exceeds the limit. With a limit of
        // 1048576, sixteen full buffers of 65536 fit exactly, and one further byte is refused.
        if (bytes->size() + static_cast<size_t>(n) > limit) {
            error = EFBIG;
            *why = tooLong(limit);
            break;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (error == 0) return true;
    // Drops a partial read, so a failure here leaves an empty string; when the open fails, the
    // caller's string is left untouched.
    bytes->clear();
    errno = error;
    return false;
}

}  // namespace qffile
