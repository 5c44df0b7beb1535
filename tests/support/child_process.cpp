/*
 * Starts a test's child with posix_spawn and sees that it ends. A caller may build an environment,
 * hand it to StartChild by pointer, and pass the pid it gets back to WaitOrKill, which falls back
 * on KillAndReap once time runs out. Nothing is remembered between calls, so the caller must pass
 * the same group choice to the start and to the kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace qftest {

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& dropped,
                                            const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool drop = false;
        // The '=' test keeps longer names: dropping PATH leaves PATH_X=1 in place. The index stays
        // in bounds because strncmp has already matched that many characters.
        for (const std::string& name : dropped)
            drop = drop || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        if (!drop) env.emplace_back(*e);
    }
    // A name in the set list that is not dropped as well ends up twice, the inherited entry first.
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

namespace {

void SendTo(posix_spawn_file_actions_t* files, int fd, const std::string& path) {
    if (path.empty())
        posix_spawn_file_actions_addopen(files, fd, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(files, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

int StartChild(const std::vector<std::string>& args, const ChildStart& start, pid_t* child) {
    // posix_spawn takes pointers to non-const char, hence the copies. The pointer arrays point
    // into them, so the strings must not change until the spawn returns.
    std::vector<std::string> argStrings = args, envStrings;
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (start.environment) {
        envStrings = *start.environment;
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    SendTo(&files, 1, start.out);
    SendTo(&files, 2, start.err);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (start.ownGroup) {
        // Group 0 means the child's own pid becomes its group id, which is what lets KillAndReap
        // address the group as -child.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    char* const* envArg = start.environment ? envp.data() : environ;
    *child = 0;
    const int spawned = start.searchPath ? posix_spawnp(child, argv[0], &files, &attributes, argv.data(), envArg)
                                         : posix_spawn(child, argv[0], &files, &attributes, argv.data(), envArg);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return spawned;
}

void KillAndReap(pid_t child, bool group, int* status) {
    kill(group ? -child : child, SIGKILL);
    waitpid(child, status, 0);
}

bool WaitOrKill(pid_t child, std::chrono::steady_clock::time_point deadline, bool group, int* status) {
    for (;;) {
        // Polling comes before the deadline check, so a child that ended during the last sleep
        // still counts as in time.
        if (waitpid(child, status, WNOHANG) == child) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            KillAndReap(child, group, status);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qftest
