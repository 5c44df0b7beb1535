// The source manager's states: 2 loaded (manager closed), 3 manager open,
// 4 a source open. The states beyond 4 belong to the source, which checks
// them itself.
//
// TWAIN 2 peers: the manager marks itself DF_DSM2 in the application's
// identity, answers DAT_ENTRYPOINT, hands a DF_DS2 source the entry point
// before it opens, and relays a source's notices to the callback the
// application registered (DAT_CALLBACK / DAT_CALLBACK2). Memory that
// crosses TWAIN follows the Linux convention: a handle is a plain pointer
// from calloc, its lock is the pointer itself, and free releases it.
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "qf_export.h"
#include "source_list.h"
#include "twain_ending.h"
#include "twaindsm.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/process_end.h"
#include "win32/window.h"
#include "never_destroyed.h"

namespace twaindsm {
namespace {

constexpr TW_UINT32 kApplicationId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;
constexpr char kCaption[] = "TWAIN Source Manager";

// An application only learns that a source is missing or did not open: the
// user is told which source file was refused and why (a message box; the
// error output where there is no display).
void TellRefusedSources(const std::vector<std::string>& refused) {
    if (refused.empty()) return;
    std::string text = "A data source could not be loaded, and is left out of the list of sources:";
    for (const std::string& line : refused) text += "\n" + line;
    MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONEXCLAMATION);
}

TW_HANDLE MemAllocate(TW_UINT32 size) { return std::calloc(size ? size : 1, 1); }
void MemFree(TW_HANDLE handle) { std::free(handle); }
TW_MEMREF MemLock(TW_HANDLE handle) { return handle; }
void MemUnlock(TW_HANDLE) {}

TW_ENTRYPOINT EntryPoint() {
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof entry;
    entry.DSM_Entry = reinterpret_cast<TW_MEMREF>(&::DSM_Entry);
    entry.DSM_MemAllocate = MemAllocate;
    entry.DSM_MemFree = MemFree;
    entry.DSM_MemLock = MemLock;
    entry.DSM_MemUnlock = MemUnlock;
    return entry;
}

class SourceManager {
public:
    TW_UINT16 Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data);

private:
    TW_UINT16 Fail(TW_UINT16 condition, TW_UINT16 rc = TWRC_FAILURE) {
        condition_ = condition;
        return rc;
    }
    TW_UINT16 Succeed() {
        condition_ = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    bool FromApplication(const TW_IDENTITY* origin) const { return origin->Id == application_.Id; }

    TW_UINT16 ToSource(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF data);
    TW_UINT16 Parent(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Identity(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY data);
    TW_UINT16 Status(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 GetEntryPoint(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 RegisterCallback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data);
    TW_UINT16 UserSelect(pTW_IDENTITY data);
    TW_UINT16 OpenSource(pTW_IDENTITY origin, pTW_IDENTITY data);
    TW_UINT16 CloseSource(pTW_IDENTITY origin, pTW_IDENTITY data);

    const SourceEntry* FindById(TW_UINT32 id) const;
    const SourceEntry* FindByName(const char* name) const;
    const SourceEntry* DefaultSource() const;

    int state_ = 2;
    TW_UINT16 condition_ = TWCC_SUCCESS;
    TW_IDENTITY application_{};
    TW_HANDLE parent_ = nullptr;
    std::vector<SourceEntry> sources_;
    size_t cursor_ = 0;          // next entry of MSG_GETNEXT
    std::string defaultPath_;    // last source opened or selected
    HMODULE sourceModule_ = nullptr;
    DSENTRYPROC sourceEntry_ = nullptr;
    TW_UINT32 sourceId_ = 0;
    TW_UINT16 pendingMessage_ = MSG_NULL;  // last notification of the source for the application
    // The application's callback for the open source's notices; null: wake its window instead.
    DSMENTRYPROC callback_ = nullptr;
};

// TWAIN calls come from the application's thread; a source may notify from
// its own, so the manager's fields are guarded, but never across a call into
// the source (which may call back into the manager).
std::mutex managerLock;
SourceManager& manager = NeverDestroyed<SourceManager>();

TW_UINT16 SourceManager::Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data) {
    if (!origin) return Fail(TWCC_BADVALUE);
    if (dest) return ToSource(origin, dest, dg, dat, msg, data);
    if (dg != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
    switch (dat) {
    case DAT_PARENT:
        return Parent(origin, msg, data);
    case DAT_IDENTITY:
        return Identity(origin, msg, static_cast<pTW_IDENTITY>(data));
    case DAT_STATUS:
        return Status(msg, data);
    case DAT_ENTRYPOINT:
        return GetEntryPoint(origin, msg, data);
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 SourceManager::ToSource(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                  TW_UINT16 msg, TW_MEMREF data) {
    if (dg == DG_CONTROL && (dat == DAT_CALLBACK || dat == DAT_CALLBACK2))
        return RegisterCallback(origin, dest, dat, msg, data);
    DSENTRYPROC entry = nullptr;
    const bool notice = dg == DG_CONTROL && dat == DAT_NULL;
    HWND wake = nullptr;
    DSMENTRYPROC callback = nullptr;
    TW_IDENTITY source{}, application{};
    {
        std::lock_guard lock(managerLock);
        if (state_ < 3) return Fail(TWCC_SEQERROR);
        // A source tells the application that it wants attention: through
        // the callback the application registered, else a message to the
        // parent window wakes the application's loop, which then hands it
        // to the source with MSG_PROCESSEVENT.
        if (notice) {
            if (state_ < 4 || origin->Id != sourceId_ || dest->Id != application_.Id) return Fail(TWCC_BADDEST);
            if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK && msg != MSG_DEVICEEVENT)
                return Fail(TWCC_BADPROTOCOL);
            pendingMessage_ = msg;
            callback = callback_;
            wake = static_cast<HWND>(parent_);
            source = *origin;
            application = application_;
            Succeed();
        } else {
            if (!FromApplication(origin)) return Fail(TWCC_BADPROTOCOL);
            if (state_ < 4 || dest->Id != sourceId_) return Fail(TWCC_BADDEST);
            entry = sourceEntry_;
        }
    }
    if (notice) {
        // The callback runs on the source's thread, outside the lock, so it may call the manager.
        if (callback)
            callback(&source, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
        else if (wake)
            PostMessageA(wake, WM_NULL, 0, 0);
        return TWRC_SUCCESS;
    }
    return entry(origin, dg, dat, msg, data);
}

TW_UINT16 SourceManager::RegisterCallback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 dat, TW_UINT16 msg,
                                          TW_MEMREF data) {
    std::lock_guard lock(managerLock);
    if (state_ < 4) return Fail(TWCC_SEQERROR);
    if (!FromApplication(origin)) return Fail(TWCC_BADPROTOCOL);
    if (dest->Id != sourceId_) return Fail(TWCC_BADDEST);
    if (msg != MSG_REGISTER_CALLBACK) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    // Both records start with the procedure; the reference constant is the application's own.
    TW_MEMREF procedure = dat == DAT_CALLBACK ? static_cast<pTW_CALLBACK>(data)->CallBackProc
                                              : static_cast<pTW_CALLBACK2>(data)->CallBackProc;
    if (!procedure) return Fail(TWCC_BADVALUE);
    callback_ = reinterpret_cast<DSMENTRYPROC>(procedure);
    return Succeed();
}

TW_UINT16 SourceManager::GetEntryPoint(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
    std::lock_guard lock(managerLock);
    if (state_ < 3) return Fail(TWCC_SEQERROR);
    if (!FromApplication(origin)) return Fail(TWCC_BADPROTOCOL);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    auto* entry = static_cast<pTW_ENTRYPOINT>(data);
    // A record smaller than ours would be written past its end.
    if (entry->Size != 0 && entry->Size < sizeof(TW_ENTRYPOINT)) return Fail(TWCC_BADVALUE);
    *entry = EntryPoint();
    return Succeed();
}

TW_UINT16 SourceManager::Parent(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
    std::vector<SourceEntry> found;
    if (msg == MSG_OPENDSM) {
        {
            std::lock_guard lock(managerLock);
            if (state_ != 2) return Fail(FromApplication(origin) ? TWCC_SEQERROR : TWCC_MAXCONNECTIONS);
            // Linux applications pass no window: they hear from sources through callbacks.
            parent_ = data ? *static_cast<TW_HANDLE*>(data) : nullptr;
            origin->Id = kApplicationId;
            origin->SupportedGroups |= DF_DSM2;
            application_ = *origin;
        }
        // Sources are asked for their identity, and the user told of refused ones, outside the lock.
        std::vector<std::string> refused;
        found = FindSources(SourceFolders(), origin, kFirstSourceId, &refused);
        TellRefusedSources(refused);
        std::lock_guard lock(managerLock);
        sources_ = std::move(found);
        cursor_ = sources_.size();
        pendingMessage_ = MSG_NULL;
        state_ = 3;
        return Succeed();
    }
    if (msg == MSG_CLOSEDSM) {
        std::lock_guard lock(managerLock);
        if (state_ != 3) return Fail(TWCC_SEQERROR);
        if (!FromApplication(origin)) return Fail(TWCC_BADPROTOCOL);
        sources_.clear();
        cursor_ = 0;
        parent_ = nullptr;
        callback_ = nullptr;
        application_ = TW_IDENTITY{};
        state_ = 2;
        return Succeed();
    }
    std::lock_guard lock(managerLock);
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SourceManager::Identity(pTW_IDENTITY origin, TW_UINT16 msg, pTW_IDENTITY data) {
    {
        std::lock_guard lock(managerLock);
        if (state_ < 3) return Fail(TWCC_SEQERROR);
        if (!FromApplication(origin)) return Fail(TWCC_BADPROTOCOL);
        if (!data) return Fail(TWCC_BADVALUE);
        switch (msg) {
        case MSG_GETFIRST:
            cursor_ = 0;
            [[fallthrough]];
        case MSG_GETNEXT:
            if (cursor_ >= sources_.size()) return Fail(TWCC_SUCCESS, TWRC_ENDOFLIST);
            *data = sources_[cursor_++].identity;
            return Succeed();
        case MSG_GETDEFAULT: {
            const SourceEntry* source = DefaultSource();
            if (!source) return Fail(TWCC_NODS);
            *data = source->identity;
            return Succeed();
        }
        case MSG_USERSELECT:
            return UserSelect(data);
        case MSG_OPENDS:
        case MSG_CLOSEDS:
            break;
        default:
            return Fail(TWCC_BADPROTOCOL);
        }
    }
    return msg == MSG_OPENDS ? OpenSource(origin, data) : CloseSource(origin, data);
}

// No dialog: the proposed source when the application names one, else the default.
TW_UINT16 SourceManager::UserSelect(pTW_IDENTITY data) {
    const char* answer = std::getenv("QF_TWAIN_USERSELECT");
    if (answer && std::strcmp(answer, "cancel") == 0) return Fail(TWCC_SUCCESS, TWRC_CANCEL);
    const SourceEntry* source = FindByName(data->ProductName);
    if (!source) source = DefaultSource();
    if (!source) return Fail(TWCC_NODS);
    defaultPath_ = source->path;
    *data = source->identity;
    return Succeed();
}

TW_UINT16 SourceManager::OpenSource(pTW_IDENTITY origin, pTW_IDENTITY data) {
    SourceEntry source;
    {
        std::lock_guard lock(managerLock);
        if (state_ == 4) return Fail(TWCC_MAXCONNECTIONS);
        const SourceEntry* found = data->Id ? FindById(data->Id) : nullptr;
        if (!found) found = FindByName(data->ProductName);
        if (!found && data->ProductName[0] == '\0') found = DefaultSource();
        if (!found) {
            std::string folders;
            for (const std::string& folder : SourceFolders()) folders += (folders.empty() ? "" : ", ") + folder;
            std::fprintf(stderr, "twain_32: no source \"%s\" (no loadable .ds file of that name in %s)\n",
                         data->ProductName, folders.empty() ? "no folder" : folders.c_str());
            return Fail(TWCC_NODS);
        }
        source = *found;
    }

    HMODULE module = LoadLibraryA(source.path.c_str());
    if (!module) {
        const std::string why = QfModuleLoadError();
        TellRefusedSources({why.rfind(source.path + " ", 0) == 0 ? why : source.path + ": " + why});
        std::lock_guard lock(managerLock);
        return Fail(TWCC_OPERATIONERROR);
    }
    auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
    TW_IDENTITY identity = source.identity;
    if (!entry || entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) != TWRC_SUCCESS) {
        FreeLibrary(module);
        std::lock_guard lock(managerLock);
        return Fail(TWCC_OPERATIONERROR);
    }
    identity.Id = source.identity.Id;
    *data = identity;
    // A TWAIN 2 source takes the manager's entry and memory functions before it opens.
    if (identity.SupportedGroups & DF_DS2) {
        TW_ENTRYPOINT points = EntryPoint();
        entry(origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &points);
    }

    TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, data);
    if (rc != TWRC_SUCCESS) {
        // The source's own reason becomes the manager's condition.
        TW_STATUS status{};
        TW_UINT16 condition = TWCC_OPERATIONERROR;
        if (entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS &&
            status.ConditionCode != TWCC_SUCCESS)
            condition = status.ConditionCode;
        FreeLibrary(module);
        std::lock_guard lock(managerLock);
        return Fail(condition, rc);
    }

    std::lock_guard lock(managerLock);
    sourceModule_ = module;
    sourceEntry_ = entry;
    sourceId_ = identity.Id;
    defaultPath_ = source.path;
    pendingMessage_ = MSG_NULL;
    callback_ = nullptr;
    state_ = 4;
    return Succeed();
}

TW_UINT16 SourceManager::CloseSource(pTW_IDENTITY origin, pTW_IDENTITY data) {
    DSENTRYPROC entry = nullptr;
    {
        std::lock_guard lock(managerLock);
        if (state_ != 4) return Fail(TWCC_SEQERROR);
        if (data->Id != sourceId_) return Fail(TWCC_BADDEST);
        entry = sourceEntry_;
    }
    TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
    if (rc != TWRC_SUCCESS) return rc;  // the source stays open; its status says why

    HMODULE module = nullptr;
    {
        std::lock_guard lock(managerLock);
        module = sourceModule_;
        sourceModule_ = nullptr;
        sourceEntry_ = nullptr;
        sourceId_ = 0;
        pendingMessage_ = MSG_NULL;
        callback_ = nullptr;
        state_ = 3;
        Succeed();
    }
    FreeLibrary(module);
    return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::Status(TW_UINT16 msg, TW_MEMREF data) {
    std::lock_guard lock(managerLock);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    auto* status = static_cast<pTW_STATUS>(data);
    status->ConditionCode = condition_;
    status->Reserved = 0;
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

const SourceEntry* SourceManager::FindById(TW_UINT32 id) const {
    for (const SourceEntry& source : sources_)
        if (source.identity.Id == id) return &source;
    return nullptr;
}

const SourceEntry* SourceManager::FindByName(const char* name) const {
    const size_t length = strnlen(name, sizeof(TW_STR32));
    if (length == 0 || length == sizeof(TW_STR32)) return nullptr;
    for (const SourceEntry& source : sources_)
        if (std::strcmp(source.identity.ProductName, name) == 0) return &source;
    return nullptr;
}

const SourceEntry* SourceManager::DefaultSource() const {
    for (const SourceEntry& source : sources_)
        if (source.path == defaultPath_) return &source;
    return sources_.empty() ? nullptr : &sources_.front();
}

}  // namespace
}  // namespace twaindsm

extern "C" QF_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data) {
    // Once the process's end has begun, the manager loads no source and
    // relays no notice: the application hears only that the request failed.
    const QfEntryCall call;
    if (!call.Entered()) return TwainAnswerWhileEnding(dg, dat, msg, data);
    return twaindsm::manager.Entry(origin, dest, dg, dat, msg, data);
}
