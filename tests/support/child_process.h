// A test's own child processes: started with their output in files, waited
// for no longer than a deadline, and killed and reaped when they run past it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qftest {

// This process's environment without the variables named in `dropped`,
// with the "NAME=value" entries of `set` after it.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& dropped,
                                            const std::vector<std::string>& set = {});

struct ChildStart {
    // Files the child's standard output and error go to (made or emptied);
    // /dev/null where empty.
    std::string out;
    std::string err;
    // The child leads a process group of its own, which a kill ends whole.
    bool ownGroup = false;
    // The program is looked up on PATH.
    bool searchPath = false;
    // The child's environment; this process's when null.
    const std::vector<std::string>* environment = nullptr;
};

// Starts args[0] with `args`: 0 with the child's id in *child, or the
// error number posix_spawn gave.
int StartChild(const std::vector<std::string>& args, const ChildStart& start, pid_t* child);

// Kills the child (its group when `group`) with SIGKILL and reaps it.
void KillAndReap(pid_t child, bool group, int* status);

// Polls for the child's end until `deadline`; a child still running then is
// killed and reaped. True when it ran past the deadline.
bool WaitOrKill(pid_t child, std::chrono::steady_clock::time_point deadline, bool group, int* status);

}  // namespace qftest
