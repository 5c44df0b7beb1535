// The private temporary folder of one run of the utility ("batchscan-XXXXXX"
// in the temporary folder), marked alive by a lock file inside it that the
// run holds, and the removal of the folders that runs no longer alive left
// behind (a run killed, or ended by a crash).
#pragma once

#include <string>

namespace batchscan {

constexpr const char* kRunFolderPrefix = "batchscan-";
constexpr const char* kRunFolderLock = ".lock";

class CRunFolder {
public:
    CRunFolder() = default;
    ~CRunFolder() { Remove(); }
    CRunFolder(const CRunFolder&) = delete;
    CRunFolder& operator=(const CRunFolder&) = delete;

    // Makes a new folder in base (which ends with '/') and holds its lock.
    bool Make(const std::string& base);
    // The folder, without a trailing '/'; empty before Make.
    const std::string& Path() const { return path_; }
    // Removes the lock file and the folder when nothing else is left in it.
    void Remove();

private:
    std::string path_;
    int lockFd_ = -1;
};

// Removes, with the files in them, the run folders in base that belong to
// this user and hold a lock file that no process holds; a folder of such a
// name without a lock file is removed only when it is empty. Returns how
// many were removed.
int RemoveDeadRunFolders(const std::string& base);

}  // namespace batchscan
