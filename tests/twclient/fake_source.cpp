// A small data source for the client's tests through the real source
// manager: it accepts every capability, and a batch of 1-bit pages starts
// when the application hands it the window message 0x0401.
#include <cstring>

#include "fake_source.h"
#include "qf_export.h"
#include "win32/global_memory.h"
#include "win32/window.h"

namespace {

FakeSource source;

HGLOBAL MakeDib(size_t number) {
    const uint32_t width = 32, height = 8, imageSize = 4 * height;
    HGLOBAL block = GlobalAlloc(GHND, 40 + 8 + imageSize);
    auto* dib = static_cast<unsigned char*>(GlobalLock(block));
    const uint32_t header[] = {40, width, height};
    std::memcpy(dib, header, sizeof header);
    const uint16_t planesAndBits[] = {1, 1};
    std::memcpy(dib + 12, planesAndBits, sizeof planesAndBits);
    std::memcpy(dib + 20, &imageSize, 4);
    std::memset(dib + 48, static_cast<int>(number), imageSize);
    GlobalUnlock(block);
    return block;
}

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (msg == MSG_SET) {
        const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(static_cast<HGLOBAL>(cap->hContainer)));
        source.values[cap->Cap] = static_cast<TW_UINT16>(one->Item & 0xFFFF);
        GlobalUnlock(static_cast<HGLOBAL>(cap->hContainer));
        return TWRC_SUCCESS;
    }
    HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(block));
    one->ItemType = TWTY_UINT16;
    one->Item = source.values[cap->Cap];
    GlobalUnlock(block);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = block;
    return TWRC_SUCCESS;
}

TW_UINT16 Pending(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    if (source.state < 6) return TWRC_FAILURE;
    source.sent = msg == MSG_RESET ? source.pages : source.sent + 1;
    pending->Count = static_cast<TW_UINT16>(source.pages - source.sent);
    source.state = pending->Count ? 6 : 5;
    return TWRC_SUCCESS;
}

}  // namespace

extern "C" QF_EXPORT FakeSource* FakeSourceControl() { return &source; }

extern "C" QF_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    ++source.calls;
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        if (source.state != 6) return TWRC_FAILURE;
        *static_cast<TW_HANDLE*>(data) = MakeDib(source.sent + 1);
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
            identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
            std::strcpy(identity->ProductName, "Orvane QF-70/90");
            return TWRC_SUCCESS;
        }
        if (msg == MSG_OPENDS) {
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
        if (msg == MSG_DISABLEDS && source.state == 5) {
            source.state = 4;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    case DAT_EVENT: {
        auto* event = static_cast<TW_EVENT*>(data);
        const auto* message = static_cast<const MSG*>(event->pEvent);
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
