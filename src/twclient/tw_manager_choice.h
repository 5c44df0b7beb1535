// Which TWAIN source manager the client loads: the suite's own from the
// Windows folder, or the one the user names, such as the system's Linux
// source manager (libtwaindsm.so).
#pragma once

#include <string>

namespace twclient {

// Where the choice lives: this environment variable names the manager's
// library by its absolute path. Unset or empty: the suite's own.
inline constexpr char kManagerChoiceVariable[] = "QF_TWAIN_MANAGER";

struct ManagerChoice {
    bool named = false;   // the user named a manager
    std::string path;     // what was named
};

ManagerChoice ChosenManager();

// The file to load for a named manager: the canonical path of an absolute
// path, without "." or ".." parts, to a regular file that only its owner
// (root or the user running the client) may write, and whose name the
// module layer keeps as it is. Empty when the name is refused.
std::string LoadableManagerPath(const std::string& named);

}  // namespace twclient
