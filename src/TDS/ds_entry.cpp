#include "ds_entry.h"

#include <dlfcn.h>

#include <string>

#include "identity.h"
#include "never_destroyed.h"
#include "qf_export.h"
#include "search_path.h"
#include "settings.h"
#include "twain_ending.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/process_end.h"

namespace scands {
namespace {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Process-wide state; TWAIN calls arrive one at a time on the application's thread.
int loaded = 0;
// From a successful MSG_OPENDS to MSG_CLOSEDS.
bool sourceOpen = false;
HMODULE protocolManager = nullptr;
TpmDispatchProc tpmDispatch = nullptr;
TpmOpenProc tpmOpen = nullptr;
TpmCloseProc tpmClose = nullptr;
HMODULE ownModule = nullptr;
// Handed to tpmOpen by address: it stays at this one address for the life of the process.
TW_IDENTITY DsIdentity{};

// The source keeps the TWAIN 2 conventions of this platform (plain handles,
// notices through the source manager's entry), and says so: a TWAIN 2
// source manager hands its entry point only to sources that do, and a TWAIN 2
// application picks its handle convention by it.
void SayTwain2(TW_IDENTITY* identity) { identity->SupportedGroups |= DF_DS2; }

// The module's own file; empty when it cannot be read whole.
std::string OwnModulePath() {
    if (!ownModule) return {};  // a null module would name the program instead
    std::string path(256, '\0');
    while (path.size() <= 65536) {
        const DWORD length = GetModuleFileNameA(ownModule, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut: read again into a larger buffer
    }
    return {};
}

bool EnsureIdentityDefaults(CRegValueList& list) { return scands::EnsureIdentityDefaults(list, OwnModulePath()); }

bool IsAbsoluteFolder(const std::string& folder) { return !folder.empty() && folder.front() == '/'; }

// The installation folder, when it is one the protocol manager may come from.
std::string InstallDirectory(CRegValueList& list) {
    if (list.GetLength("InstallDirectory") <= 0) return {};
    std::string folder = ValueText(list, "InstallDirectory");
    return IsAbsoluteFolder(folder) ? folder : std::string();
}

void AddInstallDirToPath(CRegValueList& list) {
    const std::string folder = InstallDirectory(list);
    if (!folder.empty()) AddToPath(folder);
}

void RemoveInstallDirFromPath(CRegValueList&) { RemoveFromPath(); }

void ForgetProtocolManager() {
    if (protocolManager) FreeLibrary(protocolManager);
    protocolManager = nullptr;
    tpmDispatch = nullptr;
    tpmOpen = nullptr;
    tpmClose = nullptr;
}

// Why the protocol manager could not be loaded, for the user; the note says
// when the installation key was missing and built-in values stood in.
std::string WhyNotLoaded(const std::string& reason, bool keyRead) {
    if (keyRead) return reason;
    return reason + "\nThe installation key " + IdentityKeyName(OwnModulePath()) +
           " is missing: built-in values are used.";
}

bool IsControl(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 wantDat, TW_UINT16 wantMsg) {
    return dg == DG_CONTROL && dat == wantDat && msg == wantMsg;
}

// A TWAIN failure says nothing about its cause, and the application's own
// message cannot know it: the user is told here why the source cannot be
// opened (a message box; the error output where there is no display).
// A TWAIN 2 source manager hands over its entry points just before it opens
// the source, and one that sees that fail gives up without the open: the
// first call that meets the failure tells. The open a manager sends after
// the refused entry points anyway meets the same failure and adds nothing.
void TellWhyNotOpened(const std::string& reason, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    // An open that the process's end cut short has nobody to tell.
    if (QfProcessEnding()) return;
    static std::string& toldForEntryPoints = NeverDestroyed<std::string>();
    const bool repeated = IsControl(dg, dat, msg, DAT_IDENTITY, MSG_OPENDS) && reason == toldForEntryPoints;
    toldForEntryPoints = IsControl(dg, dat, msg, DAT_ENTRYPOINT, MSG_SET) ? reason : std::string();
    if (repeated) return;
    const std::string text = "The data source cannot be opened: " + reason;
    MessageBoxA(nullptr, text.c_str(), DsIdentity.ProductName, MB_OK | MB_ICONSTOP);
}

// Loads the protocol manager by absolute path from the installation folder
// only, never through a library search. "" when it is loaded and open, else why not.
std::string LoadProtocolManager(CRegValueList& list) {
    const bool keyRead = EnsureIdentityDefaults(list);
    AddInstallDirToPath(list);

    const std::string folder = InstallDirectory(list);
    if (folder.empty()) {
        const std::string value = "the registry value InstallDirectory of " + IdentityKeyName(OwnModulePath());
        const std::string noFolder = ", so there is no folder to load the protocol manager from";
        CRegValue* found = list.Find("InstallDirectory");
        if (found && found->GetType() != RegValueString) return WhyNotLoaded(value + " is not text" + noFolder, keyRead);
        return WhyNotLoaded(
            value + ", \"" + ValueText(list, "InstallDirectory") + "\", is not an absolute folder" + noFolder, keyRead);
    }
    char fileName[64];
    if (!QfModuleFileName("qftpm.dll", fileName, sizeof fileName)) return "the protocol manager has no file name";
    std::string path = folder;
    if (path.size() > 1 && path.back() != '/') path += '/';
    path += fileName;

    protocolManager = LoadLibraryA(path.c_str());
    if (!protocolManager)
        return WhyNotLoaded("the protocol manager " + path + " cannot be loaded (InstallDirectory \"" + folder +
                                "\"):\n" + QfModuleLoadError(),
                            keyRead);
    tpmDispatch = reinterpret_cast<TpmDispatchProc>(GetProcAddress(protocolManager, "tpmDispatch"));
    tpmOpen = reinterpret_cast<TpmOpenProc>(GetProcAddress(protocolManager, "tpmOpen"));
    tpmClose = reinterpret_cast<TpmCloseProc>(GetProcAddress(protocolManager, "tpmClose"));
    if (!tpmDispatch || !tpmOpen || !tpmClose) {
        const char* lacking = !tpmDispatch ? "tpmDispatch" : !tpmOpen ? "tpmOpen" : "tpmClose";
        ForgetProtocolManager();
        return WhyNotLoaded(path + " is no protocol manager: it lacks " + lacking, keyRead);
    }
    const std::string deviceName = ValueText(list, "DeviceName");
    if (const int opened = tpmOpen(deviceName.c_str(), &DsIdentity); opened < 0) {
        ForgetProtocolManager();
        return WhyNotLoaded("the protocol manager " + path + " could not open the device \"" + deviceName +
                                "\" (DeviceName), result " + std::to_string(opened),
                            keyRead);
    }
    loaded = 1;
    return {};
}

void UnloadProtocolManager(CRegValueList& list) {
    loaded = 0;
    tpmClose();
    ForgetProtocolManager();
    EnsureIdentityDefaults(list);
    RemoveInstallDirFromPath(list);
}

BOOL DllMain(HMODULE module, DWORD reason, void*) {
    if (!module) return FALSE;
    if (reason == DLL_PROCESS_ATTACH) {
        ownModule = module;
        CRegValueList list;
        EnsureIdentityDefaults(list);
        FillIdentity(list, &DsIdentity);
        SayTwain2(&DsIdentity);
    } else if (reason == DLL_PROCESS_DETACH) {
        loaded = 0;
    }
    return TRUE;
}

void AttachOnce() {
    if (!ownModule) DllMain(QfModuleOfAddress(reinterpret_cast<const void*>(&DS_Entry)), DLL_PROCESS_ATTACH, nullptr);
}

// Every module of the suite stays mapped once loaded (the platform layer
// opens them all that way); a source manager that loads this one itself and
// unloads it after MSG_CLOSEDS would otherwise unmap code and data that the
// modules it loaded still know.
void StayLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&DS_Entry), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

__attribute__((constructor)) void OnProcessAttach() {
    StayLoaded();
    AttachOnce();
}

__attribute__((destructor)) void OnProcessDetach() { DllMain(ownModule, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
}  // namespace scands

extern "C" QF_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                        TW_MEMREF data) {
    using namespace scands;
    // The process is ending: what the source was is being taken down, and
    // the application's other threads get nothing from it any more. A call
    // that got in is waited for before the libraries end.
    const QfEntryCall call;
    if (!call.Entered()) return TwainAnswerWhileEnding(dg, dat, msg, data);
    AttachOnce();  // when the loader could not name the module at attach time
    CRegValueList list;

    // The two requests answered here write into their records; every other
    // request goes on as received, a null record too (a file transfer has none).
    if (!loaded && IsControl(dg, dat, msg, DAT_STATUS, MSG_GET)) {
        if (!data) return TWRC_FAILURE;
        static_cast<pTW_STATUS>(data)->ConditionCode = TWCC_OPERATIONERROR;
        return TWRC_SUCCESS;
    }
    if (IsControl(dg, dat, msg, DAT_IDENTITY, MSG_GET)) {
        if (!data) return TWRC_FAILURE;
        auto* identity = static_cast<pTW_IDENTITY>(data);
        EnsureIdentityDefaults(list);
        TW_IDENTITY filled = *identity;
        FillIdentity(list, &filled);
        SayTwain2(&filled);
        // The open source keeps the Id it was opened with, which its notices
        // carry: another application's listing numbers the sources anew.
        if (!sourceOpen) DsIdentity.Id = identity->Id;
        *identity = filled;
        return TWRC_SUCCESS;
    }
    if (!loaded) {
        if (const std::string reason = LoadProtocolManager(list); !reason.empty()) {
            TellWhyNotOpened(reason, dg, dat, msg);
            return TWRC_FAILURE;
        }
    }

    const TW_UINT16 rc = tpmDispatch(origin, dg, dat, msg, data);
    // An end that began during the call leaves the protocol manager as it is.
    if (QfProcessEnding()) return rc;
    if (IsControl(dg, dat, msg, DAT_IDENTITY, MSG_OPENDS) && rc == TWRC_SUCCESS) sourceOpen = true;
    if (IsControl(dg, dat, msg, DAT_IDENTITY, MSG_CLOSEDS)) {
        sourceOpen = false;
        if (loaded) UnloadProtocolManager(list);
    }
    return rc;
}
