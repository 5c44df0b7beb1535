// The private temporary folder of one run of the utility ("batchscan-XXXXXX"
// in the temporary folder), marked alive by a lock file inside it that the
// run holds, and the removal of the folders that runs no longer alive left
// behind (a run killed, or ended by a crash). Neither a folder's name nor a
// lock file's tells a run's folder from one of the user's: the lock file the
// utility writes says in its first line that it is one, and a start removes
// only what the utility itself puts in such a folder.
#pragma once

#include <string>

namespace batchscan {

constexpr const char* kRunFolderPrefix = "batchscan-";
constexpr const char* kRunFolderLock = ".lock";
// The first line of every lock file the utility writes.
constexpr const char* kRunFolderLockMark = "batchscan run folder lock, format 1";

class CRunFolder {
public:
    CRunFolder() = default;
    ~CRunFolder() { Remove(); }
    CRunFolder(const CRunFolder&) = delete;
    CRunFolder& operator=(const CRunFolder&) = delete;

    // Makes a new folder in base (which ends with '/') and holds its lock,
    // whose text is in it before anything else is.
    bool Make(const std::string& base);
    // The folder, without a trailing '/'; empty before Make.
    const std::string& Path() const { return path_; }
    // Removes the lock file and the folder when nothing else is left in it.
    void Remove();

private:
    std::string path_;
    int lockFd_ = -1;
};

// The text of a run folder's lock file: the mark on a line, then a line with
// the folder's name and the process id of its run.
std::string RunFolderLockText(const std::string& folderName, long pid);
// Whether text is the lock file the utility writes in the folder of that name.
bool IsRunFolderLockText(const std::string& text, const std::string& folderName);
// Whether a file name is one the utility gives its page files ("Doc", a page
// number as printf's %d writes it, ".bmp").
bool IsRunFolderPageName(const char* name);

// Removes the run folders in base that belong to this user and hold a lock
// file of the utility's that no process holds, when the folder holds nothing
// but that lock file and page files (the page files go with it); a folder
// holding anything else stays as it is, and so does one whose lock file the
// utility did not write. A folder of such a name without a lock file is
// removed only when it is empty. Returns how many were removed.
int RemoveDeadRunFolders(const std::string& base);

}  // namespace batchscan
