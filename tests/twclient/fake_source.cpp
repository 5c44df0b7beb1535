// A small data source for the client's tests through the real source
// manager: it accepts every capability, and a batch of 1-bit pages starts
// when the application hands it the window message 0x0401.
//
// With FAKE_SOURCE_TWAIN2 it is a DF_DS2 source under the Linux
// conventions: it takes the manager's entry point, makes its answers and
// pages with the manager's memory functions, reads the application's
// containers as plain pointers, and says that pages are ready through the
// manager's DSM_Entry (FakeSourceNotify) instead of DAT_EVENT.
#include <cstring>

#include "fake_source.h"
#include "qf_export.h"
#include "win32/global_memory.h"
#include "win32/window.h"

namespace {

// Shared by the whole module: DS_Entry moves it, and tests preset or read it through
// FakeSourceControl. The state number runs 0, 4 (opened), 5 (enabled), 6 (pages ready), 7 (page
// handed over), then back to 6 or 5, 4 and 0. Closing resets only that number, so values and
// counters carry over to the next session.
FakeSource source;

#ifdef FAKE_SOURCE_TWAIN2
constexpr bool kTwain2 = true;
#else
constexpr bool kTwain2 = false;
#endif
TW_ENTRYPOINT manager{};
// Copied at MSG_OPENDS, since FakeSourceNotify needs both identities after that call has returned.
TW_IDENTITY self{};
TW_IDENTITY application{};

TW_HANDLE Allocate(size_t bytes) {
    if (!kTwain2) return GlobalAlloc(GHND, bytes);
    return manager.DSM_MemAllocate ? manager.DSM_MemAllocate(static_cast<TW_UINT32>(bytes)) : nullptr;
}
// Calls the manager's pointer untested: MSG_OPENDS fails until all the entry points are there, and
// the requests that lock memory need an open source.
void* Lock(TW_HANDLE handle) {
    return kTwain2 ? manager.DSM_MemLock(handle) : GlobalLock(static_cast<HGLOBAL>(handle));
}
void Unlock(TW_HANDLE handle) {
    if (kTwain2)
        manager.DSM_MemUnlock(handle);
    else
        GlobalUnlock(static_cast<HGLOBAL>(handle));
}

// Builds a packed DIB: 40 bytes of header, two 4-byte colours and 8 rows of 32 one-bit pixels (4
// bytes each), 80 bytes in all. Every pixel byte holds the page number, so page 2 is filled with
// 0x02 and a test can tell pages apart.
TW_HANDLE MakeDib(size_t number) {
    const uint32_t width = 32, height = 8, imageSize = 4 * height;
    TW_HANDLE block = Allocate(40 + 8 + imageSize);
    if (!block) return nullptr;
    auto* dib = static_cast<unsigned char*>(Lock(block));
    const uint32_t header[] = {40, width, height};
    std::memcpy(dib, header, sizeof header);
    const uint16_t planesAndBits[] = {1, 1};
    std::memcpy(dib + 12, planesAndBits, sizeof planesAndBits);
    // Offset 20 is the image size and 32 the number of colours used; two colours of 4 bytes put
    // the pixels at 48.
    std::memcpy(dib + 20, &imageSize, 4);
    const uint32_t colors = 2;
    std::memcpy(dib + 32, &colors, 4);
    std::memset(dib + 48, static_cast<int>(number), imageSize);
    Unlock(block);
    return block;
}

// Any message but MSG_SET is answered as a query. A capability never set reads as 0, because the
// map lookup creates the entry.
TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (msg == MSG_SET) {
        // A Linux peer reads the handle as the container itself.
        if (kTwain2 && GlobalFlags(static_cast<HGLOBAL>(cap->hContainer)) != GMEM_INVALID_HANDLE) {
            ++source.globalContainers;
            return TWRC_FAILURE;
        }
        const auto* one = static_cast<const TW_ONEVALUE*>(Lock(cap->hContainer));
        source.values[cap->Cap] = static_cast<TW_UINT16>(one->Item & 0xFFFF);
        Unlock(cap->hContainer);
        return TWRC_SUCCESS;
    }
    TW_HANDLE block = Allocate(sizeof(TW_ONEVALUE));
    if (!block) return TWRC_FAILURE;
    auto* one = static_cast<TW_ONEVALUE*>(Lock(block));
    one->ItemType = TWTY_UINT16;
    one->Item = source.values[cap->Cap];
    Unlock(block);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = block;
    return TWRC_SUCCESS;
}

// Ends one page, or with MSG_RESET the whole batch. With 3 pages the first call sets sent to 1 and
// Count to 2 and returns to state 6; the third gives Count 0 and state 5, from which the source
// can be disabled.
TW_UINT16 Pending(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    if (source.state < 6) return TWRC_FAILURE;
    source.sent = msg == MSG_RESET ? source.pages : source.sent + 1;
    pending->Count = static_cast<TW_UINT16>(source.pages - source.sent);
    source.state = pending->Count ? 6 : 5;
    return TWRC_SUCCESS;
}

}  // namespace

extern "C" QF_EXPORT FakeSource* FakeSourceControl() { return &source; }

extern "C" QF_EXPORT TW_UINT16 FakeSourceNotify(TW_UINT16 msg) {
    auto entry = reinterpret_cast<DSMENTRYPROC>(manager.DSM_Entry);
    if (!kTwain2 || !entry) return TWRC_FAILURE;
    // A source enters state 6 when it says pages are ready.
    if (msg == MSG_XFERREADY && source.state == 5) source.state = 6;
    return entry(&self, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
}

extern "C" QF_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                        TW_MEMREF data) {
    ++source.calls;
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        if (source.state != 6) return TWRC_FAILURE;
        *static_cast<TW_HANDLE*>(data) = MakeDib(source.sent + 1);
        // State 7 bars a second transfer until DAT_PENDINGXFERS has ended this page.
        source.state = 7;
        return TWRC_XFERDONE;
    }
    if (dg != DG_CONTROL) return TWRC_FAILURE;
    switch (dat) {
    case DAT_IDENTITY: {
        auto* identity = static_cast<TW_IDENTITY*>(data);
        if (msg == MSG_GET) {
            identity->ProtocolMajor = 1;
            identity->ProtocolMinor = 9;
            identity->SupportedGroups = DG_CONTROL | DG_IMAGE | (kTwain2 ? DF_DS2 : 0u);
            std::strcpy(identity->ProductName, "Orvane QF-70/90");
            return TWRC_SUCCESS;
        }
        if (msg == MSG_OPENDS) {
            // A TWAIN 2 source can make no container without the manager's memory functions, so
            // DAT_ENTRYPOINT has to come before opening.
            if (kTwain2 && !source.gotEntryPoint) return TWRC_FAILURE;
            self = *identity;
            application = *origin;
            source.state = 4;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDS && source.state == 4) {
            source.state = 0;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    }
    case DAT_CAPABILITY:
        return source.state == 4 ? Capability(msg, static_cast<TW_CAPABILITY*>(data)) : TWRC_FAILURE;
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS && source.state == 4) {
            source.state = 5;
            source.sent = 0;
            return TWRC_SUCCESS;
        }
        // Only from state 5: pages still pending must be ended or reset first.
        if (msg == MSG_DISABLEDS && source.state == 5) {
            source.state = 4;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    case DAT_ENTRYPOINT:
        if (msg != MSG_SET || !data) return TWRC_FAILURE;
        manager = *static_cast<TW_ENTRYPOINT*>(data);
        source.gotEntryPoint = manager.DSM_Entry && manager.DSM_MemAllocate && manager.DSM_MemFree &&
                               manager.DSM_MemLock && manager.DSM_MemUnlock;
        return TWRC_SUCCESS;
    case DAT_EVENT: {
        ++source.eventCalls;
        if (kTwain2) return TWRC_NOTDSEVENT;
        auto* event = static_cast<TW_EVENT*>(data);
        const auto* message = static_cast<const MSG*>(event->pEvent);
        // Once in state 6, a repeat of the message is handed back as not the source's, so it
        // cannot start the batch twice.
        if (source.state != 5 || !message || message->message != 0x0401) return TWRC_NOTDSEVENT;
        source.state = 6;
        event->TWMessage = MSG_XFERREADY;
        return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS:
        return Pending(msg, static_cast<TW_PENDINGXFERS*>(data));
    default:
        return TWRC_FAILURE;
    }
}
