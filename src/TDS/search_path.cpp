/*
 * Edits the process's PATH as a list of colon-separated entries, by splitting, comparing and
 * joining whole entries. AddToPath records the folder it appended, and RemoveFromPath takes off
 * only that one and clears the record. Both work on unguarded process-wide state, so calls must
 * not overlap.
 */
#include "search_path.h"

#include <cstdlib>
#include <vector>

#include "never_destroyed.h"

namespace scands {

namespace {

constexpr char kListSeparator = ':';

// What this module put on PATH, so that only that entry is taken off again.
std::string& AddedEntry() {
    static std::string& entry = NeverDestroyed<std::string>();
    return entry;
}
// True when PATH did not exist before the entry was added, so that removal can unset it instead of
// leaving it empty.
bool createdPath = false;

// Empty entries are kept, so JoinEntries restores the text exactly: "a::b" splits into "a", "" and
// "b".
std::vector<std::string> SplitEntries(const std::string& path) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(kListSeparator, start);
        entries.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

std::string JoinEntries(const std::vector<std::string>& entries) {
    std::string path;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) path += kListSeparator;
        path += entries[i];
    }
    return path;
}

}  // namespace

std::string PathWithEntry(const std::string& path, const std::string& folder) {
    if (path.empty()) return folder;
    for (const std::string& entry : SplitEntries(path))
        if (entry == folder) return path;
    return path + kListSeparator + folder;
}

std::string PathWithoutEntry(const std::string& path, const std::string& folder) {
    if (path.empty()) return path;
    std::vector<std::string> entries = SplitEntries(path);
    // Searched from the end because AddToPath appends: "/a:/q:/b:/q" without "/q" becomes
    // "/a:/q:/b".
    for (size_t i = entries.size(); i-- > 0;) {
        if (entries[i] == folder) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return JoinEntries(entries);
        }
    }
    return path;
}

void AddToPath(const std::string& folder) {
    if (folder.empty()) return;
    // One entry is remembered at a time, so an earlier, different folder must come off first or it
    // would stay on PATH.
    if (!AddedEntry().empty() && AddedEntry() != folder) RemoveFromPath();
    const char* current = std::getenv("PATH");
    const std::string path = current ? current : "";
    const std::string extended = PathWithEntry(path, folder);
    if (extended == path) return;  // already an entry: not ours to take off later
    // Kept as it is when our entry had vanished from PATH and is added again.
    if (AddedEntry().empty()) createdPath = current == nullptr;
    setenv("PATH", extended.c_str(), 1);
    AddedEntry() = folder;
}

void RemoveFromPath() {
    if (AddedEntry().empty()) return;
    const char* current = std::getenv("PATH");
    if (current) {
        const std::string reduced = PathWithoutEntry(current, AddedEntry());
        if (reduced.empty() && createdPath)
            unsetenv("PATH");
        else if (reduced != current)
            setenv("PATH", reduced.c_str(), 1);
    }
    AddedEntry().clear();
    createdPath = false;
}

}  // namespace scands
