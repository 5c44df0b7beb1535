// One qfinstall at a time per installation folder: a flock on a lock file in
// the folder, held for the whole run, from reading the list of placed files
// to writing it back and pointing the registry there. A second run waits for
// the first up to a bound, then refuses by name and does nothing.
#pragma once

#include <string>

namespace qfinstall {

// The lock file, in the folder while a run holds it.
inline constexpr char kLockFile[] = ".qfinstall-lock";

// How long a run waits for another, in seconds, unless told otherwise.
inline constexpr int kDefaultLockWait = 60;

class InstallLock {
public:
    // An install makes the folder when it is missing; an uninstall finds
    // nothing to do there.
    enum class Purpose { Install, Uninstall };
    enum class State { Held, NoFolder, Refused };

    // Takes the lock of `folder`, waiting up to `waitSeconds` for another
    // run to end. Refused: the reason was said on the error output.
    InstallLock(const std::string& folder, Purpose purpose, int waitSeconds);
    // Removes the lock file, and the folder when nothing is left in it and
    // this run made it or uninstalled, before the next run comes in.
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    State state() const { return state_; }

private:
    std::string folder_;
    std::string path_;
    Purpose purpose_;
    State state_ = State::Refused;
    int fd_ = -1;
    bool made_ = false;
};

}  // namespace qfinstall
