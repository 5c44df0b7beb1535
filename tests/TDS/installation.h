// A data source installation of its own for one test: a temporary Windows
// folder with twain_32/<folder>/scands.ds, a recording qftpm.so beside it,
// a fresh registry with the installer's values, and the recording's log.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "twain.h"
#include "win32/types.h"

namespace tdstest {

struct Values : std::map<std::string, std::string> {
    using std::map<std::string, std::string>::map;
};

// The values an installer writes for an installation folder.
Values InstallerValues(const std::string& installDirectory);

class Installation {
public:
    explicit Installation(const std::string& folderName = "OrvaneLumivueQF");
    ~Installation();

    const std::string& windows() const { return windows_; }
    const std::string& folder() const { return folder_; }
    std::string sourceFile() const { return folder_ + "/scands.ds"; }

    // Writes string values into the identity key of this installation folder.
    void WriteIdentityKey(const Values& values) const;
    // Puts a protocol manager into the installation folder (none by default).
    void InstallProtocolManager(const char* builtFile) const;

    // Loads the data source module and binds DS_Entry.
    DSENTRYPROC LoadSource();
    void FreeSource();

    // The recording protocol manager's log, one line per call.
    std::vector<std::string> Log() const;
    std::vector<std::string> LogOf(const std::string& kind) const;

private:
    qftest::TempRegistry registry_;
    qftest::TempFolder root_;
    qftest::ScopedEnv log_;
    std::string windows_;
    std::string folder_;
    std::string folderName_;
    HMODULE module_ = nullptr;
};

// Splits a log line at '|'.
std::vector<std::string> Fields(const std::string& line);

std::string Hex(const void* pointer);

}  // namespace tdstest
