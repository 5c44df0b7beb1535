/*
 * Lists a folder's entries sorted by name, because readdir promises no order; a folder that cannot
 * be opened gives an empty list, as an empty folder does.
 */
#include "utility_fixture.h"

#include <dirent.h>

#include <algorithm>

namespace batchtest {

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace batchtest
