// File names in the bridge's own folder.
#include <cstring>

#include "bridge_state.h"

namespace devbridge {

namespace {

constexpr size_t kPathMax = 511;

// A module name from the registry names a file of the bridge's folder, never a path.
bool IsPlainFileName(const char* name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

}  // namespace

bool FileInBridgeFolder(const char* name, std::string* path) {
    if (!IsPlainFileName(name)) return false;
    static const char kSelf = 0;
    HMODULE self = QfModuleOfAddress(&kSelf);
    char own[kPathMax + 1];
    const DWORD length = self ? GetModuleFileNameA(self, own, sizeof own) : 0;
    if (length == 0 || length >= sizeof own) return false;
    const char* slash = std::strrchr(own, '/');
    if (!slash) return false;
    std::string result(own, static_cast<size_t>(slash - own + 1));
    result += name;
    if (result.size() > kPathMax) return false;
    *path = std::move(result);
    return true;
}

}  // namespace devbridge
