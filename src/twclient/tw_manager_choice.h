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
// (root or the user running the client) may write, in folders that only
// root or the user may change, and whose name the module layer keeps as it
// is. Empty when the name is refused, with the reason in `refusal`.
std::string LoadableManagerPath(const std::string& named, std::string* refusal = nullptr);

}  // namespace twclient
