/*
 * Decides before a save whether a folder, a prefix and the output files can be used, by trying
 * them on the file system instead of reading permission bits. The folder and prefix checks share
 * Probe, which makes a file and takes it away again. FolderRefusal does not test writing itself,
 * so its answer means something only for a folder that CanWriteFolder has just refused.
 * CheckOutputFiles builds the names an export would use and asks the user about files in the way.
 */
#include "save_checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "util_settings.h"
#include "utility_strings.h"
#include "win32/msgbox.h"

namespace batchscan {

namespace {

constexpr size_t kMaxCheckedFolder = 192;
constexpr size_t kPrefixProbeFolder = 255;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates a new file and removes it again; false when it exists or cannot be made.
bool Probe(const std::string& path) {
    // O_EXCL makes the open fail on a name that exists, so the unlink below removes just the file
    // made here.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

enum class FileState { Missing, Free, Busy };

// Whether a file exists and is free to replace. Opening never truncates.
FileState OutputState(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A folder, a symbolic link or a file that may not be written fails with an error other than
    // ENOENT and so counts as Busy.
    if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Busy;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked) flock(fd, LOCK_UN);
    close(fd);
    return locked ? FileState::Busy : FileState::Free;
}

// Whether a folder's name can be a save folder at all: 1 to 100 characters, a
// doubled separator only at the start.
bool WellFormedFolder(const char* folder) {
    if (!folder) return false;
    const size_t length = std::strlen(folder);
    if (length < 1 || length > kMaxSaveFolderLength) return false;
    // Starting at 2 leaves the pair at positions 0 and 1 unchecked: "//host/a" passes, while
    // "/a//b" fails at i = 3.
    for (size_t i = 2; i < length; ++i) {
        if (IsSeparator(folder[i]) && IsSeparator(folder[i - 1])) return false;
    }
    return !(length == 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]));
}

}  // namespace

int CanWriteFolder(const char* folder) {
    if (!WellFormedFolder(folder)) return 0;
    std::string probe = folder;
    if (!IsSeparator(probe.back())) probe += '/';
    return Probe(probe + "__a.tst") ? 1 : 0;
}

int FolderRefusal(const char* folder) {
    if (!WellFormedFolder(folder)) return MSG_INVALID_NAME;
    struct stat st {};
    // Other stat errors, such as EACCES on a parent folder, fall through to the not-writable
    // message.
    if (stat(folder, &st) == 0 ? !S_ISDIR(st.st_mode) : errno == ENOENT || errno == ENOTDIR) return MSG_PATH_MISSING;
    return MSG_FOLDER_NOT_WRITABLE;
}

void ShowFolderRefusal(HWND owner, const char* folder) {
    ShowUtilMessage(owner, FolderRefusal(folder), MB_ICONEXCLAMATION, folder);
}

int CanUsePrefix(const char* folder, const char* prefix) {
    if (!folder || !prefix) return 0;
    if (prefix[0] == '.' || prefix[0] == '/') return 0;
    // The prefix names files inside the folder, never a path out of it.
    if (std::strchr(prefix, '\\') || std::strchr(prefix, '/') || std::strstr(prefix, "..")) return 0;
    std::string probe = folder;
    if (!probe.empty() && probe.size() != kPrefixProbeFolder && !IsSeparator(probe.back())) probe += '/';
    return Probe(probe + prefix + "__._t_") ? 1 : 0;
}

int CheckOutputFiles(OverwriteQuestion* dialog, const char* folder, const char* prefix, int number, int fileType,
                     int count) {
    if (!folder || !prefix) return OUTPUT_REFUSED;
    if (std::strlen(folder) > kMaxCheckedFolder) return OUTPUT_ABORTED;
    const bool perPage = fileType == FILETYPE_BMP || fileType == FILETYPE_TIFF;
    // Three BMP pages give three names to check, a three-page PDF gives one.
    const int files = perPage && count > 1 ? count : 1;
    int n = number >= 1 && number <= 9999 ? number : 1;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back(FormatOutputName(folder, prefix, n, fileType));
        n = WrapFileNumber(n + 1);
    }

    // One agreement covers the whole batch, so ten existing page files raise one overwrite
    // question.
    bool confirmed = false;
    for (const std::string& name : names) {
        for (;;) {
            const FileState state = OutputState(name);
            if (state == FileState::Free) {
                if (!confirmed) {
                    const int answer = dialog ? dialog->AskOverwrite(name.c_str()) : OUTPUT_ABORTED;
                    if (answer != OUTPUT_GO_ON) return OUTPUT_ABORTED;
                    confirmed = true;
                }
                break;
            }
            // Only PDF output is held up by a missing or busy name; other types move on to the
            // next one.
            if (fileType != FILETYPE_PDF) break;
            // A PDF name that does not exist yet must be creatable; one held elsewhere is asked about.
            if (state == FileState::Missing && Probe(name)) break;
            const int answer = ShowUtilMessage(nullptr, MSG_FILE_IN_USE, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                                               name.c_str());
            // Yes tries the same name again, and a file found free by then is not asked about a
            // second time.
            if (answer != IDYES) return OUTPUT_REFUSED;
            confirmed = true;
        }
    }
    return OUTPUT_GO_ON;
}

}  // namespace batchscan
