// Folders, temporary file names, environment variables, system error texts,
// the installation folder and locale-free decimal numbers.
#include "win32/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "files_internal.h"
#include "never_destroyed.h"
#include "qf_export.h"
#include "win32/registry.h"

namespace {

// getenv and setenv are not safe against each other across threads.
std::mutex& environmentLock() {
    static std::mutex lock;
    return lock;
}

// Win32 copy-out rule: on success the length without the terminator, else
// the size needed with it.
UINT copyPath(const std::string& text, LPSTR buffer, UINT size) {
    // For "/tmp/", 5 characters long, a size of 5 returns 6 and leaves the buffer untouched, while
    // a size of 6 copies the text with its terminator and returns 5.
    if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

struct SystemMessage {
    DWORD code;
    const char* text;
};

// Searched from the top by systemMessage. The texts carry no line end, so a caller of
// FormatMessageA gets the bare sentence.
constexpr SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_BAD_EXE_FORMAT, "The module file is damaged or not a module of this platform."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT,
     "One of the files containing the system's registry data had to be recovered. The recovery was successful."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_KEY_HAS_CHILDREN, "The registry key has subkeys and cannot be deleted."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

const char* systemMessage(DWORD code) {
    for (const auto& message : kSystemMessages)
        if (message.code == code) return message.text;
    return nullptr;
}

// The data source's installation key, where the installer records the folder.
constexpr char kInstallKey[] =
    "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF";

// The folder this library lies in: the Windows folder of a staged build, the
// installation folder of a system installation, wherever either was copied.
// Never a path of the build it came from.
const std::string& ownFolder() {
    // Worked out once, at the first call, and kept; a later change of the working directory does
    // not alter it.
    static const std::string& folder = NeverDestroyed<const std::string>([] {
        Dl_info info{};
        std::string path;
        // Looking up the address of this very function names the binary that contains it, wherever
        // that was loaded from.
        if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) && info.dli_fname) path = info.dli_fname;
        // A name the loader found through a relative search path is made
        // absolute as it stands (a link to the library is where it lies).
        char cwd[4096];
        if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
        const size_t slash = path.rfind('/');
        // Without an absolute path there is nothing to cut, and the root stands in. A library
        // directly under the root has its slash at 0 and must also give "/" and not an empty
        // string.
        if (path.empty() || path[0] != '/' || slash == std::string::npos) return std::string("/");
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }());
    return folder;
}

}  // namespace

namespace qffiles {

// Reads QF_WINDOWS_DIR on each call, so a change takes effect at once; an empty value counts as
// unset. Trailing slashes are cut, "/opt/qf//" becoming "/opt/qf", but a lone "/" is kept.
std::string windowsFolder() {
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(environmentLock());
        const char* dir = std::getenv("QF_WINDOWS_DIR");
        if (dir && *dir) folder = dir;
    }
    if (folder.empty()) folder = ownFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Only the separators change: a drive letter stays in the text, and null gives an empty string.
std::string nativePath(const char* path) {
    std::string out(path ? path : "");
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// A leading slash or backslash marks a full path, which is used as it is; any other name, even one
// with folders in it, is placed under the Windows folder.
std::string profilePath(const char* fileName) {
    std::string path = nativePath(fileName);
    if (!path.empty() && path[0] == '/') return path;
    return windowsFolder() + "/" + path;
}

}  // namespace qffiles

extern "C" {

QF_EXPORT UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return copyPath(qffiles::windowsFolder(), buffer, size);
}

// The folder name is only composed; nothing here checks that it exists or creates it.
QF_EXPORT UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return copyPath(qffiles::windowsFolder() + "/system32", buffer, size);
}

QF_EXPORT DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(environmentLock());
        const char* dir = std::getenv("TMPDIR");
        path = (dir && *dir) ? dir : "/tmp";
    }
    // Callers append a file name directly, so the separator has to be there. The path cannot be
    // empty at this point, which back() relies on.
    if (path.back() != '/') path += '/';
    return copyPath(path, buffer, size);
}

// A nonzero number only composes a name and touches no file; zero searches for a free name and
// creates the file. At most three characters of the prefix are used: "/tmp", "scan" and 0x1A give
// "/tmp/sca1A.tmp". Returns the number used, or 0 on failure.
QF_EXPORT UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = qffiles::nativePath(path);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string start = folder + std::string(prefix ? prefix : "", prefix ? strnlen(prefix, 3) : 0);
    auto nameFor = [&](UINT number) {
        char hex[16];
        snprintf(hex, sizeof hex, "%X", number);
        return start + hex + ".tmp";
    };
    auto give = [&](const std::string& name) {
        // The caller's buffer is taken to hold MAX_PATH characters with the terminator, so a name
        // of exactly MAX_PATH is already too long.
        if (name.size() >= MAX_PATH) return false;
        memcpy(tempFileName, name.c_str(), name.size() + 1);
        return true;
    };
    // Only the low 16 bits count, so 0x10000 turns into 0 and takes the searching branch.
    unique &= 0xFFFF;
    if (unique != 0) {
        if (!give(nameFor(unique))) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        return unique;
    }
    // Start somewhere that differs between processes and calls, then walk.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    UINT number = static_cast<UINT>((now.tv_nsec ^ (getpid() << 4)) & 0xFFFF);
    // Goes through all 65536 values once, wrapping from 0xFFFF to 0, so the search ends even when
    // every name is taken.
    for (int tries = 0; tries < 0x10000; ++tries, number = (number + 1) & 0xFFFF) {
        // Zero is skipped because returning it would mean failure.
        if (number == 0) continue;
        const std::string name = nameFor(number);
        // Checked before the file is created, so no file is left behind whose name could not be
        // handed back, and give below cannot fail.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // O_EXCL makes the test and the creation one step: of two processes trying the same name
        // only one succeeds. The empty file stays after closing and holds the name for the caller.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            give(name);
            return number;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail the
        // same way for every number.
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// The source, language and insert arguments are ignored. Returns the length without the
// terminator, or 0 with the last error set.
QF_EXPORT DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    // Only system texts are kept, and only into the caller's buffer.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = systemMessage(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const size_t length = strlen(text);
    // Room for the terminator is required too. Unlike copyPath, a short buffer is an error here
    // and the needed size is not returned.
    if (size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

// Follows the same length rule as copyPath. An empty variable can return 0 just as a missing one
// does, but only the missing one sets ERROR_ENVVAR_NOT_FOUND.
QF_EXPORT DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    {
        std::lock_guard<std::mutex> guard(environmentLock());
        const char* found = std::getenv(name);
        if (!found) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        // Copied while the lock is held, as a later setenv or unsetenv may invalidate the pointer
        // getenv returned.
        value = found;
    }
    if (!buffer || size <= value.size()) return static_cast<DWORD>(value.size() + 1);
    memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

// A null value removes the variable, while an empty string keeps it with no content. Names
// containing '=' are refused, since the environment stores its entries as name=value.
QF_EXPORT BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(environmentLock());
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    // The name was checked above, so running out of memory is the error setenv still has to
    // report.
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

// Takes the folder from the registry and falls back to one below the Windows folder when the key
// or value is missing, has another type, is empty or does not fit the local buffer. The result is
// not checked on disk.
QF_EXPORT bool QfInstallDirectory(char* out, size_t outSize) {
    if (!out || outSize == 0) return false;
    std::string folder;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[MAX_PATH * 4];
        DWORD size = sizeof value;
        DWORD type = 0;
        // Registry strings need not end in a terminator, so the length is bounded by the returned
        // size. A REG_EXPAND_SZ value is taken as stored, without expanding variables.
        if (RegQueryValueExA(key, "InstallDirectory", nullptr, &type,
                             reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            folder.assign(value, strnlen(value, size));
        RegCloseKey(key);
    }
    if (folder.empty()) folder = qffiles::windowsFolder() + "/twain_32/OrvaneLumivueQF";
    // A folder that does not fit is refused whole and out stays untouched; a cut path could name
    // some other folder.
    if (folder.size() >= outSize) return false;
    memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

// Rewrites the text with '.' as separator and lets std::from_chars read it, so the locale plays no
// part. Blanks around the number are allowed, anything else left over is an error, and *value is
// written only on success.
QF_EXPORT bool QfParseDecimal(const char* text, double* value) {
    if (!text || !value) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    std::string number;
    if (*p == '+' || *p == '-') number += *p++;
    bool digits = false;
    bool separator = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            number += *p;
            digits = true;
        } else if ((*p == '.' || *p == ',') && !separator) {
            // The first point or comma becomes the decimal separator and a second one ends the
            // number: "1,5" gives 1.5 and "1,234" gives 1.234, while "1,234.5" fails on the
            // leftover ".5".
            number += '.';
            separator = true;
        } else {
            break;
        }
    }
    // Refuses an empty text, a lone sign and a lone separator; ".5" and "5." each have a digit and
    // pass.
    if (!digits) return false;
    // An exponent is taken only when digits follow it.
    if ((*p == 'e' || *p == 'E')) {
        // Reads ahead on a second pointer so that p moves only for a complete exponent. "2e+3"
        // gives 2000; for "2e" p stays on the 'e' and the check for leftover text refuses it.
        const char* q = p + 1;
        std::string exponent = "e";
        if (*q == '+' || *q == '-') exponent += *q++;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') exponent += *q++;
            number += exponent;
            p = q;
        }
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p) return false;
    double parsed = 0;
    const char* first = number.c_str();
    // std::from_chars accepts a leading minus but not a plus.
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, number.c_str() + number.size(), parsed);
    // Values out of range, such as 1e999, come back as an error code and are refused, not turned
    // into infinity.
    if (ec != std::errc() || end != number.c_str() + number.size() || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}
