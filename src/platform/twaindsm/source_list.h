// The data sources the manager offers: every *.ds file of the source
// folders that exports DS_Entry and answers the identity request.
#pragma once

#include <string>
#include <vector>

#include "twain.h"

namespace twaindsm {

struct SourceEntry {
    std::string path;      // absolute path of the .ds file
    TW_IDENTITY identity;  // as the source answered it, with the Id the manager assigned
};

// The folders searched for sources, in order.
std::vector<std::string> SourceFolders();

// Finds the sources of the folders and asks each for its identity on behalf
// of the application; Ids are given from firstId upwards in path order.
// A *.ds file the module layer refuses (damaged, not a regular file) is left
// out, with a line naming it and the cause in *refused when given.
std::vector<SourceEntry> FindSources(const std::vector<std::string>& folders, TW_IDENTITY* application,
                                     TW_UINT32 firstId, std::vector<std::string>* refused = nullptr);

}  // namespace twaindsm
