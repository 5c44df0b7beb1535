// Fixtures shared by the suites: a fresh temporary folder, a file's whole
// text, and scoped environment variables (the registry folder and the
// Windows folder are read from the environment each time they are needed).
#pragma once

#include <string>

namespace qftest {

// A folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes text into a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// The whole of a file; empty when it cannot be read.
std::string Contents(const std::string& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// A fresh, empty registry for one test: QF_REGISTRY_DIR points at a temporary folder.
class TempRegistry {
public:
    TempRegistry() : env_("QF_REGISTRY_DIR", folder_.path()) {}
    const std::string& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    ScopedEnv env_;
};

}  // namespace qftest
