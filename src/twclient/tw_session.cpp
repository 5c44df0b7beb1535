/*
 * Holds the client's connection to a TWAIN source manager and moves it through its states: bound,
 * manager open, source open, enabled. Attach finds the manager's entry point, and Call passes each
 * request through it. OpenDSM, OpenDS and EnableDS climb the states in that order, and DisableDS,
 * CloseDS and CloseDSM go back down; a step that fails leaves the state for its caller to judge.
 * Once a source is open, ChooseConventions settles how handles are managed and whether notices
 * arrive by callback. Those notices may come from another thread and wait in atomic bits until
 * TakeNotice collects them.
 */
#include "tw_session.h"

#include <atomic>
#include <cstring>

#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/window.h"

namespace {

tw_Session* currentSession = nullptr;
// Bound beside the session; null when no source manager is bound.
DSMENTRYPROC dsmEntry = nullptr;

// A broken manager that never ends its list must not hold the window thread.
constexpr int kMaxSources = 4096;

// FindSource compares this with ProductName exactly, including case.
const char kSuiteSource[] = "Orvane QF-70/90";

// The source's notices from the callback not taken yet, one bit each, and
// the window they wake. The callback runs on whichever thread the source
// sends from. A close request may follow "pages ready" before the
// application's loop has looked (its window closed just after its Scan):
// neither may be lost.
constexpr unsigned kXferReadyBit = 1;
constexpr unsigned kCloseRequestBit = 2;
std::atomic<unsigned> pendingNotices{0};
std::atomic<HWND> noticeWindow{nullptr};

TW_UINT16 NoticeCallback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
    if (dg != DG_CONTROL || dat != DAT_NULL || (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ))
        return TWRC_FAILURE;
    // The bit is set before the window is woken; the other way round, the loop could look, find
    // nothing and not be woken again.
    pendingNotices.fetch_or(msg == MSG_XFERREADY ? kXferReadyBit : kCloseRequestBit);
    // The application's loop wakes and offers the message to HandleMessage.
    PostMessageA(noticeWindow.load(), WM_NULL, 0, 0);
    return TWRC_SUCCESS;
}

void CopyText(char* field, size_t size, const char* text) {
    // strncpy leaves no terminator when the text fills the space, so the last byte is set by hand.
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

bool SameProductName(const TW_IDENTITY& identity, const char* name) {
    // Bounded by the field's size, so a name that fills the field without a terminator is not read
    // past its end.
    return std::strncmp(identity.ProductName, name, sizeof identity.ProductName) == 0;
}

}  // namespace

tw_Session::tw_Session() {
    application_.Id = 0;
    application_.Version.MajorNum = 1;
    application_.Version.MinorNum = 0;
    application_.Version.Language = TWLG_USA;
    application_.Version.Country = TWCY_USA;
    CopyText(application_.Version.Info, sizeof application_.Version.Info, "0.10");
    application_.ProtocolMajor = 1;
    application_.ProtocolMinor = 8;
    // This field works both ways: DF_APP2 announces a TWAIN 2 application, and a TWAIN 2 manager
    // adds DF_DSM2 to it while opening. TakeEntryPoint and ChooseConventions test that bit.
    application_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    CopyText(application_.Manufacturer, sizeof application_.Manufacturer, "SOLVARIN INC");
    CopyText(application_.ProductFamily, sizeof application_.ProductFamily, "Lumivue Utilities");
    CopyText(application_.ProductName, sizeof application_.ProductName, "Lumivue Utility QF70/90");
}

tw_Session::~tw_Session() {
    // The manager module goes with the session, so its entry must too.
    dsmEntry = nullptr;
    DropLastImage();
}

bool tw_Session::Bound() { return dsmEntry != nullptr; }

tw_Session* tw_Session::Current() { return currentSession; }

// Only stores the pointer; deleting the former session is up to the caller.
void tw_Session::SetCurrent(tw_Session* session) { currentSession = session; }

// Each request to the manager goes through here. A null destination addresses the manager itself,
// otherwise the open source. Without a bound entry the answer is TWRC_FAILURE, so callers need no
// check of their own.
TW_UINT16 tw_Session::Call(bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (!dsmEntry) return TWRC_FAILURE;
    return dsmEntry(&application_, toSource ? &source_ : nullptr, dg, dat, msg, data);
}

int tw_Session::Attach(HMODULE module, bool foreign) {
    if (dsmEntry) return tw_Success;
    module_ = module;
    foreign_ = foreign;
    dsmEntry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module, "DSM_Entry"));
    if (!dsmEntry) {
        state_ = tw_StateNoManager;
        managerOpen_ = 0;
        return static_cast<int>(tw_ErrNoEntry);
    }
    state_ = tw_StateBound;
    return tw_Success;
}

void tw_Session::Close() {
    // Each successful step lowers state_ to the value the next line tests. If the source refuses,
    // the later steps are skipped, but the entry is still dropped because the library is about to
    // be unloaded.
    if (state_ >= tw_StateEnabled) DisableDS();
    if (state_ == tw_StateSourceOpen) CloseDS();
    if (state_ == tw_StateManagerOpen) CloseDSM();
    if (dsmEntry) {
        dsmEntry = nullptr;
        managerOpen_ = 0;
        state_ = tw_StateNoManager;
    }
    module_ = nullptr;
    foreign_ = false;
    haveEntry_ = false;
    callbacks_ = false;
    // A plain HandleMemory may hold function pointers into the manager's library, which must not
    // outlive it.
    memory_ = twclient::HandleMemory();
}

bool tw_Session::OpenDSM(HWND parent) {
    if (!module_ || !parent || !dsmEntry) return false;
    // A manager that is already open keeps the parent window it was opened with.
    if (managerOpen_ || state_ > tw_StateBound) return true;
    // Stored before the call because the manager receives the address of this handle, and CloseDSM
    // passes the same one.
    parentWindow_ = parent;
    // Each manager says anew whether it speaks TWAIN 2.
    application_.SupportedGroups &= ~DF_DSM2;
    if (Call(false, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parentWindow_) != TWRC_SUCCESS) {
        // A manager that failed to open is not trusted again until Close and Open.
        dsmEntry = nullptr;
        managerOpen_ = 0;
        parentWindow_ = nullptr;
        state_ = tw_StateBound;
        return false;
    }
    managerOpen_ = 1;
    state_ = tw_StateManagerOpen;
    TakeEntryPoint();
    return true;
}

void tw_Session::TakeEntryPoint() {
    haveEntry_ = false;
    entry_ = TW_ENTRYPOINT{};
    if (!(application_.SupportedGroups & DF_DSM2)) return;
    TW_ENTRYPOINT entry{};
    // The caller states the record's size before the manager fills it in.
    entry.Size = sizeof entry;
    if (Call(false, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry) != TWRC_SUCCESS) return;
    // Copied only after success, so a failed request leaves entry_ zeroed.
    entry_ = entry;
    haveEntry_ = true;
}

// Must run after MSG_OPENDS, since it reads the groups of the opened source. With the suite's
// manager, handles are plain only if manager and source both speak TWAIN 2; a named manager means
// plain handles in any case. A callback also needs a TWAIN 2 manager; otherwise events come
// through MSG_PROCESSEVENT.
void tw_Session::ChooseConventions() {
    const bool manager2 = (application_.SupportedGroups & DF_DSM2) != 0;
    const bool source2 = (source_.SupportedGroups & DF_DS2) != 0;
    // Outside the suite every handle is a plain pointer.
    const bool plain = foreign_ || (manager2 && source2);
    memory_ = plain ? twclient::HandleMemory::Plain(haveEntry_ ? &entry_ : nullptr) : twclient::HandleMemory();
    callbacks_ = false;
    pendingNotices.store(0);
    if (!manager2 || !plain) return;
    // Set before registration, as the source may call back as soon as it knows the function.
    noticeWindow.store(parentWindow_);
    TW_CALLBACK callback{};
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&NoticeCallback);
    callbacks_ = Call(true, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) == TWRC_SUCCESS;
    if (callbacks_) return;
    // A manager may take only the record with the pointer-wide reference constant.
    TW_CALLBACK2 callback2{};
    callback2.CallBackProc = reinterpret_cast<TW_MEMREF>(&NoticeCallback);
    callbacks_ = Call(true, DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback2) == TWRC_SUCCESS;
}

TW_UINT16 tw_Session::TakeNotice() {
    // Pages first: their transfer ends with the source closed, which answers
    // a close request that came with them.
    unsigned pending = pendingNotices.load();
    while (pending != 0) {
        // With both bits set (3), the first call takes bit 1 and leaves 2 for a later one. If the
        // callback adds a bit meanwhile, the exchange fails, reloads pending and the choice is
        // made again.
        const unsigned bit = (pending & kXferReadyBit) ? kXferReadyBit : kCloseRequestBit;
        if (pendingNotices.compare_exchange_weak(pending, pending & ~bit))
            return bit == kXferReadyBit ? MSG_XFERREADY : MSG_CLOSEDSREQ;
    }
    return MSG_NULL;
}

bool tw_Session::CloseDSM() {
    if (!managerOpen_ || !dsmEntry) return true;
    // The source has to be closed first; a manager still in use is left open and reported as a
    // failure.
    if (state_ > tw_StateManagerOpen) return false;
    if (Call(false, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parentWindow_) != TWRC_SUCCESS) return false;
    state_ = tw_StateBound;
    managerOpen_ = 0;
    haveEntry_ = false;
    entry_ = TW_ENTRYPOINT{};
    return true;
}

bool tw_Session::GetDefault(TW_IDENTITY* identity) {
    return Call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, identity) == TWRC_SUCCESS;
}

bool tw_Session::FindSource(const char* productName) {
    if (state_ != tw_StateManagerOpen) return false;
    TW_IDENTITY found{};
    if (Call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &found) != TWRC_SUCCESS) return false;
    for (int listed = 1; !SameProductName(found, productName); ++listed) {
        // The first source counts as one, so at most 4096 names are compared.
        if (listed >= kMaxSources) return false;
        if (Call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &found) != TWRC_SUCCESS) return false;
    }
    // source_ changes only on a match; a failed search does not leave some other source in it.
    source_ = found;
    return true;
}

bool tw_Session::OpenDS() {
    if (state_ < tw_StateManagerOpen) return false;
    if (state_ > tw_StateSourceOpen) return true;
    source_ = TW_IDENTITY{};
    if (!FindSource(kSuiteSource)) return false;
    // The manager completes source_ here, and later calls use it to address the opened source.
    if (Call(false, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS) return false;
    state_ = tw_StateSourceOpen;
    ChooseConventions();
    return true;
}

bool tw_Session::CloseDS() {
    if (state_ != tw_StateSourceOpen) return false;
    // On refusal the state stays at source open, which makes a following CloseDSM fail as well.
    if (Call(false, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_) != TWRC_SUCCESS) return false;
    source_ = TW_IDENTITY{};
    state_ = tw_StateManagerOpen;
    callbacks_ = false;
    // The convention belonged to the closed source; the next one is judged afresh.
    memory_ = twclient::HandleMemory();
    return true;
}

bool tw_Session::EnableDS(int showUI) {
    if (state_ != tw_StateSourceOpen) return false;
    TW_USERINTERFACE ui{};
    ui.ShowUI = showUI ? 1 : 0;
    ui.ModalUI = 1;
    ui.hParent = parentWindow_;
    // A source may tell that pages are ready while it is being enabled.
    pendingNotices.store(0);
    if (Call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return false;
    // HandleMessage ignores messages below this state, so a notice raised during the call stays in
    // its bit until now.
    state_ = tw_StateEnabled;
    return true;
}

bool tw_Session::DisableDS() {
    if (state_ < tw_StateEnabled) return false;
    TW_USERINTERFACE ui{};
    ui.ShowUI = 255;
    ui.hParent = parentWindow_;
    // A source still busy with transfers may refuse. The state then stays as it was, and
    // HandleMessage relies on the false result to fetch or drop the pages first.
    if (Call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) return false;
    state_ = tw_StateSourceOpen;
    return true;
}

bool tw_Session::UserSelect() {
    if (state_ < tw_StateManagerOpen) return false;
    TW_IDENTITY chosen{};
    GetDefault(&chosen);  // proposed in the manager's dialog
    if (Call(false, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen) != TWRC_SUCCESS) return false;
    // Kept only once the user has confirmed. Cancelling the dialog counts as a failure, and
    // SelectDS reports it as tw_ErrSelectSource.
    source_ = chosen;
    return true;
}

int tw_Session::SelectDS(HWND parent) {
    // The manager is opened just for the dialog and closed again on both paths, so this runs only
    // while no scan has it open.
    if (state_ > tw_StateBound) return static_cast<int>(tw_ErrWrongState);
    if (!OpenDSM(parent)) return static_cast<int>(tw_ErrOpenManager);
    if (!UserSelect()) {
        CloseDSM();
        return static_cast<int>(tw_ErrSelectSource);
    }
    CloseDSM();
    return tw_Success;
}

char* tw_Session::GetSelecedDS(HWND parent) {
    if (state_ > tw_StateBound) return nullptr;
    if (!OpenDSM(parent)) return nullptr;
    std::memset(sourceName_, 0, sizeof sourceName_);
    TW_IDENTITY identity{};
    const bool found = GetDefault(&identity);
    // Closed before the result is looked at, so a missing default does not leave the manager open.
    CloseDSM();
    if (!found) return nullptr;
    // Copies the whole field, so sourceName_ must be at least as long as ProductName. A name
    // without a terminator loses its last character to the line below.
    std::memcpy(sourceName_, identity.ProductName, sizeof identity.ProductName);
    sourceName_[sizeof identity.ProductName - 1] = '\0';
    return sourceName_;
}

void tw_Session::FreeScanImage() { DropLastImage(); }

void tw_Session::DropLastImage() {
    if (lastImage_) GlobalFree(lastImage_);
    // Cleared so that repeated drops, from the application, a new scan or the next page, free the
    // block once. A handle the application still holds is invalid from here on.
    lastImage_ = nullptr;
}
