// The scanning half of the session: StartScan with its negotiation, the
// source's events, and the native transfers of a batch.
#include "iop_capabilities.h"
#include "tw_capability.h"
#include "tw_session.h"
#include "win32/window.h"

namespace {

constexpr TW_UINT16 Cap16(IopCapabilityIds id) { return static_cast<TW_UINT16>(id); }

constexpr TW_UINT16 Low16(int32_t value) { return static_cast<TW_UINT16>(value & 0xFFFF); }

constexpr TW_UINT32 BoolItem(int32_t flag) { return flag ? 1u : 0u; }

}  // namespace

int tw_Session::StartScan(HWND parent, tw_ScanCallback callback, const __ScanSetInterface& settings) {
    if (state_ < tw_StateBound || !Bound()) return static_cast<int>(tw_ErrWrongState);
    DropLastImage();
    if (!OpenDSM(parent)) return static_cast<int>(tw_ErrOpenManager);
    if (!OpenDS()) {
        CloseDSM();
        return static_cast<int>(tw_ErrOpenSource);
    }
    if (!Negotiate(settings)) {
        CloseDS();
        CloseDSM();
        return static_cast<int>(tw_ErrNegotiation);
    }
    callback_ = callback;
    if (!EnableDS(settings.showUI)) {
        CloseDS();
        CloseDSM();
        return static_cast<int>(tw_ErrEnableSource);
    }
    return tw_Success;
}

bool tw_Session::SetCap(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    twclient::OneValueCapability capability(memory_, cap, itemType, item);
    // No memory for the container counts as a refusal.
    if (!capability.Ready()) return false;
    return Call(true, DG_CONTROL, DAT_CAPABILITY, MSG_SET, capability.Data()) == TWRC_SUCCESS;
}

bool tw_Session::QueryCap(TW_UINT16 cap, TW_UINT16 msg, TW_UINT16* value) {
    TW_CAPABILITY capability{};
    capability.Cap = cap;
    capability.ConType = TWON_DONTCARE16;
    capability.hContainer = nullptr;
    const TW_UINT16 rc = Call(true, DG_CONTROL, DAT_CAPABILITY, msg, &capability);
    // The answer's container is ours to free, whatever the result.
    const bool read = twclient::TakeCurrentValue(capability, memory_, value);
    return rc == TWRC_SUCCESS && read;
}

void tw_Session::SetCapIfDifferent(TW_UINT16 cap, TW_UINT16 value) {
    TW_UINT16 current = 0;
    if (QueryCap(cap, MSG_GET, &current) && current == value) return;
    SetCap(cap, TWTY_UINT16, value);
}

bool tw_Session::NegotiatePageSize(const __ScanSetInterface& settings) {
    if (settings.autoSize) {
        SetCap(Cap16(IOP_CAP_AUTOPAGESIZE), TWTY_BOOL, 1);
        return true;
    }
    if (settings.maxSize) {
        SetCap(Cap16(IOP_CAP_MAXIMUMPAPER), TWTY_BOOL, 1);
        return true;
    }
    TW_UINT16 current = 0;
    if (!QueryCap(ICAP_SUPPORTEDSIZES, MSG_GET, &current)) return false;
    const TW_UINT16 wanted = Low16(settings.pageSize);
    if (current == wanted) return true;
    return SetCap(ICAP_SUPPORTEDSIZES, TWTY_UINT16, wanted);
}

bool tw_Session::NegotiateFeeder() {
    TW_UINT16 enabled = 0;
    if (!QueryCap(CAP_FEEDERENABLED, MSG_GET, &enabled)) return false;
    if (enabled == 0 && !SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 1)) return false;
    return SetCap(CAP_AUTOFEED, TWTY_BOOL, 1);
}

bool tw_Session::Negotiate(const __ScanSetInterface& settings) {
    if (state_ != tw_StateSourceOpen) return false;

    TW_UINT16 mechanism = 0;
    if (!SetCap(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE)) return false;
    if (!QueryCap(ICAP_XFERMECH, MSG_GETCURRENT, &mechanism) || mechanism != TWSX_NATIVE) return false;

    // Bit depth 1 goes with black and white (8 with grey, 24 with colour).
    if (!SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW)) return false;
    if (!SetCap(ICAP_BITDEPTH, TWTY_UINT16, 1)) return false;

    // Units go before each resolution, which the source reads in them.
    if (!SetCap(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES)) return false;
    if (!SetCap(ICAP_XRESOLUTION, TWTY_FIX32, twclient::Fix32Item(twclient::FloatToFix32(settings.xResolution))))
        return false;
    if (!SetCap(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES)) return false;
    if (!SetCap(ICAP_YRESOLUTION, TWTY_FIX32, twclient::Fix32Item(twclient::FloatToFix32(settings.yResolution))))
        return false;

    SetCap(ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, BoolItem(settings.autoSize));
    if (!NegotiatePageSize(settings)) return false;

    if (settings.transferCount == 0) return false;
    if (!NegotiateFeeder()) return false;

    // The count goes as a signed 16-bit item, so -1 (all pages) stays -1.
    const auto count = static_cast<TW_INT16>(Low16(settings.transferCount));
    SetCap(CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT32>(static_cast<TW_INT32>(count)));
    TW_UINT16 readBack = 0;
    const bool counted =
        QueryCap(CAP_XFERCOUNT, MSG_GETCURRENT, &readBack) && readBack == static_cast<TW_UINT16>(count);
    transferCount_ = count;

    // The suite's own settings; a refusal leaves the source's choice.
    SetCapIfDifferent(Cap16(IOP_CAP_IMAGEMODE), Low16(settings.imageMode));
    SetCapIfDifferent(Cap16(IOP_CAP_PAGESMODE), Low16(settings.scanRange));
    SetCap(Cap16(IOP_CAP_IMAGEROTATION), TWTY_BOOL, BoolItem(settings.landscape));
    return counted;
}

int tw_Session::HandleMessage(MSG* message) {
    if (state_ < tw_StateEnabled) return 0;
    // A notice the callback kept; the message that woke the loop is its wake-up.
    const TW_UINT16 notice = callbacks_ ? TakeNotice() : MSG_NULL;
    TW_UINT16 rc = TWRC_NOTDSEVENT;
    TW_UINT16 twMessage = notice;
    // The suite's own sources also read the application's window messages;
    // a foreign source that has a callback has no use for them.
    if (!(foreign_ && callbacks_)) {
        TW_EVENT event{};
        event.pEvent = message;
        event.TWMessage = MSG_NULL;
        rc = Call(true, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        if (twMessage == MSG_NULL) twMessage = event.TWMessage;
    }
    switch (twMessage) {
    case MSG_XFERREADY:
        TransferThenClose();
        break;
    case MSG_CLOSEDSREQ:
        // A source that has gone on to its pages (its notice of them not
        // taken yet) refuses to be disabled: the pages come in first and the
        // batch ends with the source closed, never left enabled behind an
        // application that takes it for closed.
        if (!DisableDS()) {
            TransferThenClose();
            break;
        }
        CloseDS();
        if (callback_) callback_(tw_SourceClosed, 0);
        break;
    default:
        break;
    }
    const bool wakeUp = notice != MSG_NULL && message && message->message == WM_NULL;
    return rc == TWRC_DSEVENT || wakeUp ? 1 : 0;
}

void tw_Session::TransferThenClose() {
    state_ = tw_StateTransfer;
    const int result = TransferImages();
    if (!DisableDS()) {
        // A source still holding transfers refuses; drop them and ask again.
        TW_PENDINGXFERS pending{};
        ResetTransfers(&pending);
        DisableDS();
    }
    CloseDS();
    CloseDSM();
    if (callback_) callback_(tw_BatchEnded, result);
}

bool tw_Session::EndTransfer(TW_PENDINGXFERS* pending) {
    return Call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, pending) == TWRC_SUCCESS;
}

void tw_Session::ResetTransfers(TW_PENDINGXFERS* pending) {
    Call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, pending);
}

int tw_Session::TransferImages() {
    TW_PENDINGXFERS pending{};
    pending.Count = 0;
    for (;;) {
        // An image the application did not give back goes before the next one.
        DropLastImage();
        TW_HANDLE handle = nullptr;
        const TW_UINT16 rc = Call(true, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
        // The application reads a global memory block; a plain image that is no DIB is dropped.
        HGLOBAL image = rc == TWRC_XFERDONE ? twclient::ImageForApplication(memory_, handle) : nullptr;
        if (rc == TWRC_XFERDONE && image) {
            lastImage_ = image;
            EndTransfer(&pending);
            const int next = callback_ ? callback_(tw_ImageTransferred, 1) : 0;
            if (pending.Count == 0) return next >= 0 ? 1 : 0;
            if (next > 0) continue;
            ResetTransfers(&pending);
            return next == 0 ? 1 : 0;
        }
        // A finished transfer without an image is a failed one.
        const bool cancelled = rc == TWRC_CANCEL;
        if (callback_) callback_(tw_ImageTransferred, 0);
        const bool ended = EndTransfer(&pending);
        // With pages still pending the source would stay in its transfer
        // state and refuse to be disabled, so they are dropped.
        if (!ended || pending.Count != 0) ResetTransfers(&pending);
        return cancelled ? 1 : 0;
    }
}
