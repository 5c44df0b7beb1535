#include "tw_manager_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "win32/module.h"

namespace twclient {

namespace {

bool HasDotParts(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

// Only root or the user may change what a file or folder holds.
bool OwnedByRootOrUser(const struct stat& status) { return status.st_uid == 0 || status.st_uid == geteuid(); }

// Why a folder on the file's path would let someone other than root or the
// user put another file in its place; "" when every folder, from the root
// down to the file's own, is owned by one of them and writable by no one
// else unless sticky (then others may not rename or remove what is not theirs).
std::string FolderRefusal(const std::string& file) {
    const size_t last = file.rfind('/');
    for (size_t end = 0; end != std::string::npos && end <= last; end = file.find('/', end + 1)) {
        const std::string folder = end == 0 ? "/" : file.substr(0, end);
        struct stat status{};
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return "the folder " + folder + " cannot be read";
        if (!OwnedByRootOrUser(status)) return "the folder " + folder + " belongs to another user";
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
            return "others may write in the folder " + folder;
    }
    return {};
}

std::string Refused(std::string* refusal, const std::string& why) {
    if (refusal) *refusal = why;
    return {};
}

}  // namespace

ManagerChoice ChosenManager() {
    ManagerChoice choice;
    const char* named = std::getenv(kManagerChoiceVariable);
    if (named && *named) {
        choice.named = true;
        choice.path = named;
    }
    return choice;
}

std::string LoadableManagerPath(const std::string& named, std::string* refusal) {
    // The module layer would read a backslash as a separator.
    if (named.empty() || named[0] != '/' || named.find('\\') != std::string::npos || HasDotParts(named))
        return Refused(refusal, "not an absolute path without . or .. parts");
    char resolved[PATH_MAX];
    if (!realpath(named.c_str(), resolved))
        return Refused(refusal, std::string("cannot be found: ") + std::strerror(errno));
    struct stat status{};
    if (stat(resolved, &status) != 0 || !S_ISREG(status.st_mode)) return Refused(refusal, "not a file");
    // A library others may replace would run their code in the application.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return Refused(refusal, "others may write the file");
    if (!OwnedByRootOrUser(status)) return Refused(refusal, "the file belongs to another user");
    if (const std::string why = FolderRefusal(resolved); !why.empty()) return Refused(refusal, why);
    const char* name = std::strrchr(resolved, '/') + 1;
    char mapped[PATH_MAX];
    if (!QfModuleFileName(name, mapped, sizeof mapped) || std::strcmp(mapped, name) != 0)
        return Refused(refusal, "the file name is not lower case with an extension other than .dll");
    return resolved;
}

}  // namespace twclient
