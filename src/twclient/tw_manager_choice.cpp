#include "tw_manager_choice.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::string LoadableManagerPath(const std::string& named) {
    // The module layer would read a backslash as a separator.
    if (named.empty() || named[0] != '/' || named.find('\\') != std::string::npos || HasDotParts(named))
        return {};
    char resolved[PATH_MAX];
    if (!realpath(named.c_str(), resolved)) return {};
    struct stat status{};
    if (stat(resolved, &status) != 0 || !S_ISREG(status.st_mode)) return {};
    // A library others may replace would run their code in the application.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return {};
    if (status.st_uid != 0 && status.st_uid != geteuid()) return {};
    const char* name = std::strrchr(resolved, '/') + 1;
    char mapped[PATH_MAX];
    if (!QfModuleFileName(name, mapped, sizeof mapped) || std::strcmp(mapped, name) != 0) return {};
    return resolved;
}

}  // namespace twclient
