// The client's TWAIN session: one per process, created by the tw_Interface
// constructor and reached through a process-wide pointer. It walks the
// TWAIN states 1 to 6 on the application's window thread.
//
// It speaks TWAIN 2 where the peers do: with a manager that answers DF_DSM2
// it takes the manager's memory functions (DAT_ENTRYPOINT); with a DF_DS2
// source (or any source of a foreign manager) it registers a callback for
// the source's notices and passes handles as plain pointers (the Linux
// convention). A foreign manager is one the user named (tw_manager_choice.h).
// With the suite's own manager and a TWAIN 1.x source, handles stay global
// memory blocks and notices come through DAT_EVENT.
#pragma once

#include "tw_interface.h"
#include "tw_memory.h"
#include "twain.h"
#include "win32/types.h"

// TWAIN states of the session.
enum tw_SessionState {
    tw_StateNoManager = 1,   // no source manager bound
    tw_StateBound = 2,       // DSM_Entry bound, manager closed
    tw_StateManagerOpen = 3,
    tw_StateSourceOpen = 4,
    tw_StateEnabled = 5,     // waiting for the source's events
    tw_StateTransfer = 6,
};

class tw_Session {
public:
    tw_Session();
    ~tw_Session();
    tw_Session(const tw_Session&) = delete;
    tw_Session& operator=(const tw_Session&) = delete;

    // The process-wide session (null when none).
    static tw_Session* Current();
    static void SetCurrent(tw_Session* session);

    // Binds the manager's DSM_Entry; `foreign` for a manager the user named.
    int Attach(HMODULE module, bool foreign);
    void Close();

    int SelectDS(HWND parent);
    char* GetSelecedDS(HWND parent);
    void* GetScanImage() const { return lastImage_; }
    void FreeScanImage();

    int StartScan(HWND parent, tw_ScanCallback callback, const __ScanSetInterface& settings);
    int HandleMessage(MSG* message);

    int State() const { return state_; }

private:
    // Whether DSM_Entry is bound.
    static bool Bound();

    // One DSM_Entry call from the application; TWRC_FAILURE when none is bound.
    TW_UINT16 Call(bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    bool OpenDSM(HWND parent);
    bool CloseDSM();
    bool GetDefault(TW_IDENTITY* identity);
    bool FindSource(const char* productName);
    bool OpenDS();
    bool CloseDS();
    bool EnableDS(int showUI);
    bool DisableDS();
    bool UserSelect();
    // TWAIN 2 after the manager opened: its memory functions.
    void TakeEntryPoint();
    // After the source opened: how handles cross, and the notice callback.
    void ChooseConventions();
    // A notice the source sent through the callback, taken once; MSG_NULL when
    // none. Pages ready goes before a close request sent after it.
    static TW_UINT16 TakeNotice();

    // Capability negotiation (in the order the source expects).
    bool Negotiate(const __ScanSetInterface& settings);
    bool SetCap(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    bool QueryCap(TW_UINT16 cap, TW_UINT16 msg, TW_UINT16* value);
    // Sets a 16-bit value only when the current one differs; for the suite's own settings.
    void SetCapIfDifferent(TW_UINT16 cap, TW_UINT16 value);
    bool NegotiatePageSize(const __ScanSetInterface& settings);
    bool NegotiateFeeder();

    int TransferImages();
    // The pages of the batch, then the source disabled and closed, and the batch's end told.
    void TransferThenClose();
    // Gives the last image back to global memory.
    void DropLastImage();
    bool EndTransfer(TW_PENDINGXFERS* pending);
    void ResetTransfers(TW_PENDINGXFERS* pending);

    HMODULE module_ = nullptr;
    int state_ = tw_StateNoManager;
    int managerOpen_ = 0;
    HWND parentWindow_ = nullptr;
    TW_IDENTITY application_{};
    TW_IDENTITY source_{};
    int transferCount_ = 0;
    HGLOBAL lastImage_ = nullptr;
    char sourceName_[64] = {};
    tw_ScanCallback callback_ = nullptr;

    bool foreign_ = false;              // the manager is one the user named
    TW_ENTRYPOINT entry_{};             // the manager's functions, when it gave them
    bool haveEntry_ = false;
    twclient::HandleMemory memory_;     // how the open source's handles are made and read
    bool callbacks_ = false;            // the source's notices come through the callback
};
