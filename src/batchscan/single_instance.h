// One running utility per user: a lock file held for the main window's life
// and removed at its end.
#pragma once

#include <string>

namespace batchscan {

constexpr const char* kInstanceLockName = "__PW_UTILITY_SYNC";

class CSingleInstance {
public:
    CSingleInstance() = default;
    ~CSingleInstance() { Release(); }
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // True when this is the only instance; the lock stays until Release.
    bool Acquire(const char* name = kInstanceLockName);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The lock file: in the user's runtime folder, else the temporary folder with the user's id.
    static std::string LockPath(const char* name);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace batchscan
