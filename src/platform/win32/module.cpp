// Loading modules by name: the system's module names map to the files of
// this platform, and every load goes through an absolute path.
//
// Every module is opened with RTLD_NODELETE: modules that create Qt objects
// (widgets, metatypes, static QObjects) must never be unmapped, and one
// rule for all keeps FreeLibrary harmless. FreeLibrary drops the binding
// (the count LoadLibraryA took); the code stays mapped until the process ends.
#include "win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "never_destroyed.h"
#include "qf_export.h"
#include "module_file_check.h"
#include "win32/files.h"

namespace {

struct ModuleTable {
    std::mutex lock;
    // Every handle given out, with the loads not yet freed.
    std::unordered_map<void*, uint32_t> loads;
};

ModuleTable& modules() {
    static ModuleTable& table = NeverDestroyed<ModuleTable>();
    return table;
}

// Records a handle given out (a load counts once when `load`).
HMODULE remember(void* handle, bool load) {
    ModuleTable& table = modules();
    std::lock_guard guard(table.lock);
    auto& count = table.loads[handle];
    if (load) ++count;
    return static_cast<HMODULE>(handle);
}

bool known(HMODULE module) {
    ModuleTable& table = modules();
    std::lock_guard guard(table.lock);
    return table.loads.count(module) != 0;
}

std::string programPath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The file of the module that holds an address ("" when none).
std::string modulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
    if (!map->l_name || !*map->l_name) return programPath();
    return map->l_name;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

bool isFile(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string windowsFolder() {
    char buffer[MAX_PATH * 4];
    const UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

thread_local std::string lastLoadError;

// The calling thread's failed loads: how many, and the reasons of the last few.
constexpr size_t kKeptFailures = 8;
struct LoadFailures {
    uint64_t count = 0;
    std::deque<std::string> recent;
    std::string since;  // what QfModuleLoadFailuresSince last answered
};
thread_local LoadFailures loadFailures;

HMODULE failLoad(const std::string& why, DWORD code) {
    lastLoadError = why;
    ++loadFailures.count;
    loadFailures.recent.push_back(why);
    if (loadFailures.recent.size() > kKeptFailures) loadFailures.recent.pop_front();
    SetLastError(code);
    return nullptr;
}

HMODULE openModule(const std::string& path) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return failLoad(path + ": " + strerror(errno), ERROR_MOD_NOT_FOUND);
    if (const std::string fault = qfwin32::ModuleLoadFault(path); !fault.empty())
        return failLoad(fault, ERROR_BAD_EXE_FORMAT);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = dlerror();
        return failLoad(error ? error : path, ERROR_MOD_NOT_FOUND);
    }
    lastLoadError.clear();
    return remember(handle, true);
}

HMODULE loadFrom(const char* name, const void* caller) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    char mapped[MAX_PATH * 4];

    if (!path.empty() && path[0] == '/') {
        const size_t slash = path.rfind('/');
        if (!QfModuleFileName(path.c_str() + slash + 1, mapped, sizeof mapped)) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        const std::string file = path.substr(0, slash + 1) + mapped;
        // A file whose own name does not follow the mapping still loads by its exact path.
        return openModule(isFile(file) || !isFile(path) ? file : path);
    }
    // A relative name is a file name, never a path.
    if (!QfModuleFileName(path.c_str(), mapped, sizeof mapped)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::vector<std::string> folders;
    folders.push_back(folderOf(modulePathOf(caller)));
    char install[MAX_PATH * 4];
    if (QfInstallDirectory(install, sizeof install)) folders.emplace_back(install);
    const std::string windows = windowsFolder();
    if (!windows.empty()) {
        folders.push_back(windows);
        folders.push_back(windows + "/system32");
    }
    for (const std::string& folder : folders) {
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = (folder == "/" ? folder : folder + "/") + mapped;
        if (isFile(candidate)) return openModule(candidate);
    }
    return failLoad(std::string(mapped) + ": not found", ERROR_MOD_NOT_FOUND);
}

DWORD copyName(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() >= size) {
        memcpy(buffer, text.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

struct SearchByName {
    const char* name;  // a mapped file name, or an absolute path
    std::vector<std::string> found;  // in load order
};

int matchLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<SearchByName*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    const char* path = info->dlpi_name;
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const bool match = search->name[0] == '/' ? strcmp(path, search->name) == 0 : strcmp(base, search->name) == 0;
    if (match) search->found.emplace_back(path);
    return 0;
}

// Whether LoadLibraryA gave the module out and every load of it was freed:
// it stays mapped, but on the system it would be gone.
bool freed(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    ModuleTable& table = modules();
    std::lock_guard guard(table.lock);
    const auto found = table.loads.find(handle);
    return found != table.loads.end() && found->second == 0;
}

// A handle for a module already mapped, without changing its count.
HMODULE handleOfLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    dlclose(handle);
    return remember(handle, false);
}

HMODULE programHandle() {
    void* handle = dlopen(nullptr, RTLD_NOW);
    return remember(handle, false);
}

}  // namespace

QF_EXPORT bool QfModuleFileName(const char* name, char* out, size_t outSize) {
    if (!name || !*name || strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    std::string file(name);
    for (char& c : file)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (file.back() == '.') {
        // A trailing dot asks for the name without an extension.
        while (!file.empty() && file.back() == '.') file.pop_back();
        if (file.empty()) return false;
    } else {
        const size_t dot = file.rfind('.');
        if (dot == std::string::npos)
            file += ".so";
        else if (file.compare(dot, std::string::npos, ".dll") == 0)
            file.replace(dot, std::string::npos, ".so");
    }
    if (!out || file.size() >= outSize) return false;
    memcpy(out, file.c_str(), file.size() + 1);
    return true;
}

QF_EXPORT const char* QfModuleLoadError() { return lastLoadError.c_str(); }

QF_EXPORT uint64_t QfModuleLoadFailures() { return loadFailures.count; }

QF_EXPORT const char* QfModuleLoadFailuresSince(uint64_t mark) {
    LoadFailures& failures = loadFailures;
    failures.since.clear();
    const uint64_t newer = failures.count > mark ? failures.count - mark : 0;
    const size_t shown = static_cast<size_t>(std::min<uint64_t>(newer, failures.recent.size()));
    for (size_t i = failures.recent.size() - shown; i < failures.recent.size(); ++i) {
        const std::string& why = failures.recent[i];
        // The same module refused again says nothing new.
        if (failures.since.find(why) != std::string::npos) continue;
        if (!failures.since.empty()) failures.since += '\n';
        failures.since += why;
    }
    return failures.since.c_str();
}

QF_EXPORT void QfModuleRefused(const char* why) {
    if (why && *why) failLoad(why, ERROR_PROC_NOT_FOUND);
}

extern "C" QF_EXPORT HMODULE LoadLibraryA(LPCSTR name) { return loadFrom(name, __builtin_return_address(0)); }

extern "C" QF_EXPORT BOOL FreeLibrary(HMODULE module) {
    {
        ModuleTable& table = modules();
        std::lock_guard guard(table.lock);
        const auto found = table.loads.find(module);
        if (found == table.loads.end() || found->second == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        --found->second;
    }
    dlclose(module);
    return TRUE;
}

extern "C" QF_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !known(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string symbol;
    const auto ordinal = reinterpret_cast<uintptr_t>(name);
    if (ordinal < 0x10000)
        symbol = "QfOrdinal_" + std::to_string(ordinal);
    else
        symbol = name;
    void* address = dlsym(module, symbol.c_str());
    if (address) {
        // Only the module's own exports count, not those of the libraries it links.
        link_map* own = nullptr;
        Dl_info info{};
        link_map* holder = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
            !dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
            address = nullptr;
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

extern "C" QF_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (!module) return copyName(programPath(), buffer, size);
    link_map* map = nullptr;
    if (!known(module) || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copyName(map->l_name && *map->l_name ? std::string(map->l_name) : programPath(), buffer, size);
}

extern "C" QF_EXPORT HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return programHandle();
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    char mapped[MAX_PATH * 4];
    std::string wanted;
    if (!path.empty() && path[0] == '/') {
        const size_t slash = path.rfind('/');
        if (QfModuleFileName(path.c_str() + slash + 1, mapped, sizeof mapped))
            wanted = path.substr(0, slash + 1) + mapped;
    } else if (QfModuleFileName(path.c_str(), mapped, sizeof mapped)) {
        wanted = mapped;
    }
    if (wanted.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    SearchByName search{wanted.c_str(), {}};
    dl_iterate_phdr(matchLoaded, &search);
    // A module of that name that is still loaded comes before freed ones.
    const std::string* chosen = search.found.empty() ? nullptr : &search.found.front();
    for (const std::string& path : search.found) {
        if (!freed(path)) {
            chosen = &path;
            break;
        }
    }
    HMODULE handle = chosen ? handleOfLoaded(chosen->c_str()) : nullptr;
    if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
    return handle;
}

extern "C" QF_EXPORT HMODULE QfModuleOfAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!map->l_name || !*map->l_name) return programHandle();
    if (HMODULE handle = handleOfLoaded(map->l_name)) return handle;
    // The loader refuses to name an object it has not finished loading; its
    // own record is the handle it will give out (this C library's dlopen
    // returns the link map).
    return remember(map, false);
}
