/*
 * Plays a source manager and its single source from a script, and logs the calls that come in. The
 * entry point records each call and passes it to Answer, which sorts it into messages for the
 * manager and messages for the source and hands it to the matching function. These share one state
 * object, whose sourceState enforces the order: opening leads to 4, enabling to 5, a
 * transfer-ready notice to 6 and a finished page to 7, and ending a transfer returns to 6 or 5. A
 * message that comes in the wrong state is refused and changes no state, so a test can read a
 * client's ordering mistakes from the log. The Linux build uses plain pointers and a registered
 * callback where the other build uses global memory and window messages.
 */
#include "fake_dsm.h"

#include <cstdlib>
#include <cstring>

#include "qf_export.h"
#include "win32/global_memory.h"
#include "win32/window.h"

// The variant without an entry exports it under another name.
#ifdef FAKE_DSM_WITHOUT_ENTRY
#define FAKE_DSM_ENTRY NotTheEntry
#else
#define FAKE_DSM_ENTRY DSM_Entry
#endif

// Declared ahead because Answer puts this function's address into the entry-point record.
extern "C" QF_EXPORT TW_UINT16 FAKE_DSM_ENTRY(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                              TW_UINT16 msg, TW_MEMREF data);

namespace {

// Lives as long as the loaded module, so each separately loaded copy has its own script and log.
FakeDsm state;

constexpr TW_UINT32 kSourceIdBase = 100;

#ifdef FAKE_DSM_LINUX
constexpr bool kLinux = true;
#else
constexpr bool kLinux = false;
#endif

// Handles of the Linux stand-in: plain calloc pointers.
TW_HANDLE MemAllocate(TW_UINT32 size) {
    ++state.memAllocations;
    // calloc may return null for zero bytes, which would look like a failed allocation, so at
    // least one byte is requested.
    return std::calloc(1, size ? size : 1);
}
void MemFree(TW_HANDLE handle) { std::free(handle); }
TW_MEMREF MemLock(TW_HANDLE handle) { return handle; }
void MemUnlock(TW_HANDLE) {}

// A handle the fake hands out, by the convention it keeps.
TW_HANDLE Allocate(size_t bytes) {
    // Both branches return zeroed memory. MakeDib and MakeAnswer rely on that for the fields they
    // do not set.
    return kLinux ? std::calloc(1, bytes) : static_cast<TW_HANDLE>(GlobalAlloc(GHND, bytes));
}
void* Lock(TW_HANDLE handle) { return kLinux ? handle : GlobalLock(static_cast<HGLOBAL>(handle)); }
void Unlock(TW_HANDLE handle) {
    if (!kLinux) GlobalUnlock(static_cast<HGLOBAL>(handle));
}

// The identity the application opened the manager with, kept in the Linux build as the destination
// of later callback notices.
TW_IDENTITY application{};

// The index must be a valid one in sources. Clearing the record first, together with copying one
// byte less than each field holds, leaves a terminating zero after a name that is too long.
void Fill(TW_IDENTITY* identity, int index) {
    *identity = TW_IDENTITY{};
    identity->Id = kSourceIdBase + static_cast<TW_UINT32>(index);
    if (kLinux) identity->SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    std::strncpy(identity->ProductName, state.sources[static_cast<size_t>(index)].c_str(),
                 sizeof identity->ProductName - 1);
    std::strncpy(identity->Manufacturer, "Fake Maker", sizeof identity->Manufacturer - 1);
}

void Put32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, 4); }
void Put16(unsigned char* at, uint16_t value) { std::memcpy(at, &value, 2); }

// A packed 1-bit DIB whose pixel bytes all hold the page number.
TW_HANDLE MakeDib(const FakePage& page, size_t number) {
    // Rows are padded to 32 bits. The default page, 64 pixels wide, gives 95 / 32 = 2 words or 8
    // bytes a row, so its 16 rows take 128 bytes.
    const uint32_t rowBytes = static_cast<uint32_t>((page.width + 31) / 32 * 4);
    const uint32_t imageSize = rowBytes * static_cast<uint32_t>(page.height);
    TW_HANDLE block = Allocate(40 + 8 + imageSize);
    if (!block) return nullptr;
    auto* dib = static_cast<unsigned char*>(Lock(block));
    Put32(dib + 0, 40);
    Put32(dib + 4, static_cast<uint32_t>(page.width));
    // Only the height field lies: 16 rows become 1600, while the block keeps its true size.
    Put32(dib + 8, static_cast<uint32_t>(page.lyingHeader ? page.height * 100 : page.height));
    Put16(dib + 12, 1);
    Put16(dib + 14, 1);
    Put32(dib + 20, imageSize);
    // The second palette entry is white; the first, at offset 40, stays black from the zeroed
    // block.
    Put32(dib + 44, 0x00FFFFFF);
    std::memset(dib + 48, static_cast<int>(number & 0xFF), imageSize);
    Unlock(block);
    return block;
}

// Wraps the scripted value in the container the script asks for and writes that type to conType.
// The fake keeps no pointer to the block, so the receiver has to free it.
TW_HANDLE MakeAnswer(const FakeCapability& cap, TW_UINT16* conType) {
    *conType = cap.answer;
    TW_HANDLE block = nullptr;
    switch (cap.answer) {
    case TWON_ENUMERATION: {
        block = Allocate(offsetof(TW_ENUMERATION, ItemList) + 3 * sizeof(TW_UINT16));
        auto* list = static_cast<TW_ENUMERATION*>(Lock(block));
        list->ItemType = TWTY_UINT16;
        list->NumItems = 3;
        list->CurrentIndex = cap.enumIndex;
        list->DefaultIndex = 0;
        // The neighbours are decoys: a reader that ignores CurrentIndex gets 0x7777 instead of the
        // current value. An enumIndex of 3 or more points past the list.
        const TW_UINT16 items[3] = {0x7777, cap.current, 0x6666};
        std::memcpy(list->ItemList, items, sizeof items);
        break;
    }
    case TWON_RANGE: {
        block = Allocate(sizeof(TW_RANGE));
        auto* range = static_cast<TW_RANGE*>(Lock(block));
        range->ItemType = TWTY_UINT16;
        range->CurrentValue = cap.current;
        break;
    }
    case TWON_ARRAY: {
        block = Allocate(offsetof(TW_ARRAY, ItemList) + sizeof(TW_UINT16));
        auto* array = static_cast<TW_ARRAY*>(Lock(block));
        array->ItemType = TWTY_UINT16;
        array->NumItems = 1;
        std::memcpy(array->ItemList, &cap.current, sizeof cap.current);
        break;
    }
    default: {
        block = Allocate(sizeof(TW_ONEVALUE));
        auto* one = static_cast<TW_ONEVALUE*>(Lock(block));
        one->ItemType = TWTY_UINT16;
        one->Item = cap.current;
        break;
    }
    }
    Unlock(block);
    ++state.containersHandedOut;
    return block;
}

TW_UINT16 Capability(FakeCall& call, TW_CAPABILITY* data) {
    call.cap = data->Cap;
    call.conType = data->ConType;
    if (state.sourceState < 4) return TWRC_FAILURE;
    // Indexing the map creates a missing entry, so a capability the script does not mention gets
    // the default answers, and a value set on it is remembered.
    FakeCapability& cap = state.caps[data->Cap];
    if (call.msg == MSG_SET) {
        if (data->ConType != TWON_ONEVALUE || !data->hContainer) return TWRC_FAILURE;
        // GlobalFlags tells a global block from a plain pointer, which is how the Linux build
        // notices a container of the wrong kind.
        const bool global = GlobalFlags(static_cast<HGLOBAL>(data->hContainer)) != GMEM_INVALID_HANDLE;
        if (kLinux) {
            // A Linux peer reads the handle as the container itself.
            (global ? state.globalContainers : state.plainContainers)++;
            if (global) return TWRC_FAILURE;
        }
        const auto* one = static_cast<const TW_ONEVALUE*>(Lock(data->hContainer));
        // Type and item are logged before the scripted result is looked at, so the log also shows
        // what a refused MSG_SET carried.
        call.itemType = one->ItemType;
        call.item = one->Item;
        Unlock(data->hContainer);
        if (cap.setRc != TWRC_SUCCESS) return cap.setRc;
        // Only the low 16 bits are kept. For a fixed-point item that is the whole part: 300.0
        // arrives as 0x0000012C and is stored as 300.
        if (!cap.keepsValue) cap.current = static_cast<TW_UINT16>(call.item & 0xFFFF);
        return TWRC_SUCCESS;
    }
    if (call.msg == MSG_GET || call.msg == MSG_GETCURRENT) {
        if (cap.getRc != TWRC_SUCCESS) return cap.getRc;
        data->hContainer = MakeAnswer(cap, &data->ConType);
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

TW_UINT16 Identity(TW_UINT16 msg, TW_IDENTITY* data) {
    if (!state.managerOpen) return TWRC_FAILURE;
    switch (msg) {
    case MSG_GETDEFAULT:
        if (state.getDefaultRc != TWRC_SUCCESS || state.defaultSource < 0) return TWRC_FAILURE;
        Fill(data, state.defaultSource);
        return TWRC_SUCCESS;
    case MSG_GETFIRST:
        if (state.sources.empty()) return TWRC_ENDOFLIST;
        Fill(data, 0);
        return TWRC_SUCCESS;
    case MSG_GETNEXT: {
        // Ids are the list index plus 100, so Id 100 leads to index 1. The arithmetic is unsigned:
        // an Id of 0 wraps to a huge index and ends the list.
        const TW_UINT32 next = data->Id - kSourceIdBase + 1;
        if (next >= state.sources.size()) return TWRC_ENDOFLIST;
        Fill(data, static_cast<int>(next));
        return TWRC_SUCCESS;
    }
    case MSG_USERSELECT:
        if (state.userChoice < 0) return TWRC_CANCEL;
        Fill(data, state.userChoice);
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        // The identity passed in is not looked at, since there is only one source to open; a
        // second open is refused until it is closed.
        if (state.sourceState != 0 || state.openDsRc != TWRC_SUCCESS) return TWRC_FAILURE;
        state.sourceState = 4;
        return TWRC_SUCCESS;
    case MSG_CLOSEDS:
        if (state.sourceState != 4) return TWRC_FAILURE;
        state.sourceState = 0;
        return TWRC_SUCCESS;
    default:
        return TWRC_FAILURE;
    }
}

TW_UINT16 Event(TW_EVENT* event) {
    // Counted before any check, so the counter includes events that are then turned down.
    ++state.eventCalls;
    // A Linux source's notices go only through the callback.
    if (kLinux || state.sourceState < 5) return TWRC_NOTDSEVENT;
    const auto* message = static_cast<const MSG*>(event->pEvent);
    if (!message) return TWRC_NOTDSEVENT;
    // The notice counts only while the source is enabled and idle. Repeated in state 6 or 7, the
    // same message is no longer taken as transfer-ready.
    if (message->message == state.xferReadyMessage && state.sourceState == 5) {
        state.sourceState = 6;
        event->TWMessage = MSG_XFERREADY;
        return TWRC_DSEVENT;
    }
    if (message->message == state.closeRequestMessage) {
        event->TWMessage = MSG_CLOSEDSREQ;
        return TWRC_DSEVENT;
    }
    if (message->message == state.sourceMessage) return TWRC_DSEVENT;
    return TWRC_NOTDSEVENT;
}

// nextPage does not move here; only ending the transfer advances it. A finished or cancelled page
// leads to state 7, while another result leaves state 6 and the handle as they were, so asking
// again gives the same page.
TW_UINT16 NativeTransfer(TW_HANDLE* handle) {
    if (state.sourceState != 6 || state.nextPage >= state.pages.size()) return TWRC_FAILURE;
    const FakePage& page = state.pages[state.nextPage];
    if (page.rc == TWRC_XFERDONE) {
        TW_HANDLE dib = page.nullHandle ? nullptr : MakeDib(page, state.nextPage + 1);
        if (dib) state.images.push_back(static_cast<HGLOBAL>(dib));
        *handle = dib;
        state.sourceState = 7;
        return TWRC_XFERDONE;
    }
    if (page.rc == TWRC_CANCEL) state.sourceState = 7;
    return page.rc;
}

// MSG_ENDXFER moves past one page, also from state 6 where none was taken; MSG_RESET drops all
// that remain. The state follows the real number of pages left, not the Count reported.
TW_UINT16 PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    if (msg == MSG_ENDXFER) {
        if (state.sourceState != 6 && state.sourceState != 7) return TWRC_FAILURE;
        ++state.nextPage;
    } else if (msg == MSG_RESET) {
        if (state.sourceState != 6) return TWRC_FAILURE;
        state.nextPage = state.pages.size();
    } else {
        return TWRC_FAILURE;
    }
    const size_t left = state.pages.size() - state.nextPage;
    // With three pages the first MSG_ENDXFER reports 2, or 0xFFFF with countUnknown. With
    // countSaysNone it reports 0 although the source stays in state 6.
    pending->Count = left == 0 || state.countSaysNone ? 0 : state.countUnknown ? 0xFFFF : static_cast<TW_UINT16>(left);
    state.sourceState = left == 0 ? 5 : 6;
    return TWRC_SUCCESS;
}

TW_UINT16 UserInterface(FakeCall& call, TW_USERINTERFACE* ui) {
    // Logged before the state check, so refused calls show their arguments too.
    call.showUI = ui->ShowUI;
    call.modalUI = ui->ModalUI;
    call.parent = ui->hParent;
    if (call.msg == MSG_ENABLEDS) {
        if (state.sourceState != 4 || state.enableRc != TWRC_SUCCESS) return TWRC_FAILURE;
        state.sourceState = 5;
        // Each enable starts the batch again from its first page.
        state.nextPage = 0;
        return TWRC_SUCCESS;
    }
    if (call.msg == MSG_DISABLEDS) {
        if (state.sourceState != 5) return TWRC_FAILURE;
        state.sourceState = 4;
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

// The order of the tests matters: DAT_PARENT is handled first, then whatever has no destination
// goes to the manager, and only the rest needs an open source.
TW_UINT16 Answer(FakeCall& call, pTW_IDENTITY origin, TW_MEMREF data) {
    if (call.dat == DAT_PARENT) {
        // The data is a pointer to the window handle, so the log keeps the handle itself and not
        // the address of the caller's variable.
        call.parentWindow = data ? *static_cast<void**>(data) : nullptr;
        if (call.msg == MSG_OPENDSM) {
            if (state.managerOpen || state.openDsmRc != TWRC_SUCCESS) return TWRC_FAILURE;
            state.managerOpen = true;
            if (kLinux && origin) {
                // The flag is written into the caller's own identity, which is how the application
                // learns that this is a TWAIN 2 manager. The copy is taken afterwards and so
                // carries it as well.
                origin->SupportedGroups |= DF_DSM2;
                application = *origin;
            }
            return TWRC_SUCCESS;
        }
        if (call.msg == MSG_CLOSEDSM) {
            // The source has to be closed before its manager.
            if (!state.managerOpen || state.sourceState != 0) return TWRC_FAILURE;
            state.managerOpen = false;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    }
    if (!call.toSource) {
        if (call.dat == DAT_IDENTITY) return Identity(call.msg, static_cast<TW_IDENTITY*>(data));
        if (kLinux && call.dat == DAT_ENTRYPOINT && call.msg == MSG_GET && state.managerOpen && data) {
            ++state.entryPointCalls;
            TW_ENTRYPOINT entry{};
            entry.Size = sizeof entry;
            entry.DSM_Entry = reinterpret_cast<TW_MEMREF>(&FAKE_DSM_ENTRY);
            entry.DSM_MemAllocate = MemAllocate;
            entry.DSM_MemFree = MemFree;
            entry.DSM_MemLock = MemLock;
            entry.DSM_MemUnlock = MemUnlock;
            *static_cast<TW_ENTRYPOINT*>(data) = entry;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    }
    if (state.sourceState == 0) return TWRC_FAILURE;
    if (kLinux && (call.dat == DAT_CALLBACK || call.dat == DAT_CALLBACK2) && call.msg == MSG_REGISTER_CALLBACK) {
        if (call.dat == DAT_CALLBACK && state.onlyCallback2) return TWRC_FAILURE;
        // Both records start with the procedure.
        const TW_MEMREF procedure = data ? static_cast<TW_CALLBACK*>(data)->CallBackProc : nullptr;
        // Stored even when null: registering without a procedure removes the earlier callback and
        // is answered with a failure.
        state.callback = reinterpret_cast<DSMENTRYPROC>(procedure);
        state.callbackRecord = call.dat;
        return procedure ? TWRC_SUCCESS : TWRC_FAILURE;
    }
    if (call.dg == DG_IMAGE && call.dat == DAT_IMAGENATIVEXFER && call.msg == MSG_GET)
        return NativeTransfer(static_cast<TW_HANDLE*>(data));
    switch (call.dat) {
    case DAT_CAPABILITY:
        return Capability(call, static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE:
        return UserInterface(call, static_cast<TW_USERINTERFACE*>(data));
    case DAT_EVENT:
        return Event(static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS:
        return PendingTransfers(call.msg, static_cast<TW_PENDINGXFERS*>(data));
    default:
        return TWRC_FAILURE;
    }
}

}  // namespace

// The pointer leads into the module and is valid only until that copy is unloaded.
extern "C" QF_EXPORT FakeDsm* FakeDsmControl() { return &state; }

extern "C" QF_EXPORT TW_UINT16 FakeDsmNotify(TW_UINT16 msg) {
    if (!state.callback) return TWRC_FAILURE;
    TW_IDENTITY source{};
    // The sender is always the second entry of sources, whatever the script's default is, so the
    // list needs at least two names.
    Fill(&source, 1);
    // A source enters state 6 when it says pages are ready.
    if (msg == MSG_XFERREADY && state.sourceState == 5) state.sourceState = 6;
    return state.callback(&source, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
}


// Fills a log entry, gets the answer and returns its result. A message with a destination is
// refused when no source is open or the Id is below the range handed out by Fill.
extern "C" QF_EXPORT TW_UINT16 FAKE_DSM_ENTRY(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data) {
    FakeCall call;
    call.dg = dg;
    call.dat = dat;
    call.msg = msg;
    call.toSource = dest != nullptr;
    if (origin) state.lastOrigin = *origin;
    // Messages to the source must name the open one.
    if (dest && (state.sourceState == 0 || dest->Id < kSourceIdBase)) {
        call.rc = TWRC_FAILURE;
    } else {
        call.rc = Answer(call, origin, data);
    }
    // Appended only after the answer, because the functions behind Answer add their own details to
    // the entry.
    state.calls.push_back(call);
    return call.rc;
}
