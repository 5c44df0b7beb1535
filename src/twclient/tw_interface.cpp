// The exported class: a thin face over the process's one session.
#include "tw_interface.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "tw_manager_choice.h"
#include "tw_session.h"
#include "win32/files.h"
#include "win32/module.h"

namespace {

constexpr const char kManagerName[] = "TWAIN_32.DLL";

// Path of the source manager in the Windows folder; empty when it cannot be
// built. The module layer turns the system's name into this platform's file.
std::string ManagerPath() {
    char folder[4096] = {};
    const UINT length = GetWindowsDirectoryA(folder, sizeof folder);
    // GetWindowsDirectoryA returns 0 on failure and the needed length when the buffer is too
    // small, so both ends are checked before the text is used.
    if (length == 0 || length >= sizeof folder) return {};
    std::string path(folder, length);
    // A Windows folder that is a drive's root already ends in a separator.
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path + kManagerName;
}

HWND Window(void* window) { return static_cast<HWND>(window); }

}  // namespace

tw_Interface::tw_Interface() : reserved_(0), module_(nullptr) {
    // These pin the object's layout at compile time: a member added in front, or a first virtual
    // function, would shift the fields and stop the build.
    static_assert(offsetof(tw_Interface, reserved_) == 0);
    static_assert(offsetof(tw_Interface, module_) == sizeof(void*));
    // One session serves the process, so a new object replaces the one that was there, including
    // the last image it still held.
    delete tw_Session::Current();
    tw_Session::SetCurrent(new tw_Session());
}

tw_Interface::~tw_Interface() {
    // The library may go first because the session's destructor makes no call into the manager; it
    // only clears the entry and frees the last image.
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    delete tw_Session::Current();
    tw_Session::SetCurrent(nullptr);
}

tw_Interface& tw_Interface::operator=(const tw_Interface& other) {
    reserved_ = other.reserved_;
    module_ = other.module_;
    return *this;
}

// Loads the manager and binds the session to it. A second call without Close in between answers
// tw_ErrWrongState.
int tw_Interface::Open() {
    tw_Session* session = tw_Session::Current();
    if (module_ || !session) return static_cast<int>(tw_ErrWrongState);
    // A manager the user named, else the suite's own; a refused name loads nothing.
    const twclient::ManagerChoice choice = twclient::ChosenManager();
    std::string refusal;
    // A refused name leaves the path empty and ends in tw_ErrLoad; it does not fall back to the
    // suite's manager.
    const std::string path = choice.named ? twclient::LoadableManagerPath(choice.path, &refusal) : ManagerPath();
    if (!refusal.empty())
        std::fprintf(stderr, "twclient: %s \"%s\" is refused: %s\n", twclient::kManagerChoiceVariable,
                     choice.path.c_str(), refusal.c_str());
    if (!path.empty()) module_ = LoadLibraryA(path.c_str());
    if (!module_) return static_cast<int>(tw_ErrLoad);
    // When the library has no entry point, module_ stays set, so Close must come before another
    // Open.
    return session->Attach(module_, choice.named);
}

int tw_Interface::Close() {
    reserved_ = 0;
    // The session must close before the library is unloaded, because closing the source and the
    // manager still calls into it.
    if (tw_Session* session = tw_Session::Current()) session->Close();
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    return tw_Success;
}

void tw_Interface::FreeScanImage() {
    if (tw_Session* session = tw_Session::Current()) session->FreeScanImage();
}

void* tw_Interface::GetScanImage() {
    tw_Session* session = tw_Session::Current();
    return session ? session->GetScanImage() : nullptr;
}

char* tw_Interface::GetSelecedDS(void* parentWindow) {
    tw_Session* session = tw_Session::Current();
    // The text lives in the session's own buffer: the next call overwrites it and it goes away
    // with the session.
    return session ? session->GetSelecedDS(Window(parentWindow)) : nullptr;
}

int tw_Interface::HandleMessage(void*, MSG* message) {
    tw_Session* session = tw_Session::Current();
    return session ? session->HandleMessage(message) : 0;
}

int tw_Interface::SelectDS(void* parentWindow) {
    tw_Session* session = tw_Session::Current();
    return session ? session->SelectDS(Window(parentWindow)) : static_cast<int>(tw_ErrWrongState);
}

int tw_Interface::StartScan(void* parentWindow, tw_ScanCallback callback, __ScanSetInterface* settings) {
    if (!parentWindow || !callback || !settings) return static_cast<int>(tw_ErrNullArgument);
    tw_Session* session = tw_Session::Current();
    if (!session) return static_cast<int>(tw_ErrWrongState);
    // Success means only that the source is enabled. The images and the end of the batch reach the
    // callback later, from within HandleMessage.
    return session->StartScan(Window(parentWindow), callback, *settings);
}
