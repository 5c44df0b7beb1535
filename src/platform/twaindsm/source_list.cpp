#include "source_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "win32/files.h"
#include "win32/module.h"

namespace twaindsm {

namespace fs = std::filesystem;

namespace {

// twain_32/<maker>/<source>.ds is the deepest layout a source uses: one
// level of folders below a source folder.
constexpr int kFolderLevels = 1;

// Module names are lower case on this platform, so only ".ds" files load.
bool HasSourceExtension(const fs::path& file) { return file.extension() == ".ds"; }

void CollectSources(const std::string& folder, std::set<std::string>& seen, std::vector<std::string>& out) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() >= kFolderLevels) it.disable_recursion_pending();
        std::error_code fileError;
        if (!HasSourceExtension(it->path())) continue;
        // A source file that is not a regular file (a FIFO, a folder, a link to
        // a device) keeps its own name, so the module layer refuses it by that name.
        const bool regular = it->is_regular_file(fileError);
        fs::path where = regular ? fs::weakly_canonical(fs::absolute(it->path()), fileError) : fs::absolute(it->path());
        if (fileError) continue;
        if (seen.insert(where.string()).second) out.push_back(where.string());
    }
}

bool AskIdentity(const std::string& path, TW_IDENTITY* application, TW_IDENTITY* identity,
                 std::vector<std::string>* refused) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        // A source file that does not load is left out of the list, and named with the cause.
        const std::string why = QfModuleLoadError();
        if (refused)
            refused->push_back(why.rfind(path + " ", 0) == 0 ? why : path + ": " + why);
        else
            std::fprintf(stderr, "twain_32: the source %s is left out: %s\n", path.c_str(), why.c_str());
        return false;
    }
    auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
    bool ok = false;
    if (entry) {
        const TW_UINT32 id = identity->Id;
        ok = entry(application, DG_CONTROL, DAT_IDENTITY, MSG_GET, identity) == TWRC_SUCCESS;
        identity->Id = id;  // the manager owns the Id
    }
    FreeLibrary(module);
    return ok;
}

}  // namespace

std::vector<std::string> SourceFolders() {
    const char* own = std::getenv("QF_TWAIN_DIR");
    if (own && *own) return {own};
    std::vector<std::string> folders;
    char buffer[4096];
    UINT length = GetWindowsDirectoryA(buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer) folders.push_back((fs::path(buffer) / "twain_32").string());
    if (QfInstallDirectory(buffer, sizeof buffer)) folders.push_back(buffer);
    return folders;
}

std::vector<SourceEntry> FindSources(const std::vector<std::string>& folders, TW_IDENTITY* application,
                                     TW_UINT32 firstId, std::vector<std::string>* refused) {
    std::set<std::string> seen;
    std::vector<std::string> paths;
    for (const std::string& folder : folders) CollectSources(folder, seen, paths);
    // Case-blind order, so that a maker's folder sorts among the files by name.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
            return std::tolower(x) < std::tolower(y);
        });
    });

    std::vector<SourceEntry> sources;
    TW_UINT32 nextId = firstId;
    for (const std::string& path : paths) {
        SourceEntry entry{path, {}};
        entry.identity.Id = nextId;
        if (!AskIdentity(path, application, &entry.identity, refused)) continue;
        entry.identity.ProductName[sizeof entry.identity.ProductName - 1] = '\0';
        entry.identity.Manufacturer[sizeof entry.identity.Manufacturer - 1] = '\0';
        entry.identity.ProductFamily[sizeof entry.identity.ProductFamily - 1] = '\0';
        entry.identity.Version.Info[sizeof entry.identity.Version.Info - 1] = '\0';
        sources.push_back(entry);
        ++nextId;
    }
    return sources;
}

}  // namespace twaindsm
