// Opening and closing, the user interface, events, status and custom data.
#include "tpm_source.h"

#include <cstring>

#include "iop_errors.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace {

TpmManagerFactory managerFactory = nullptr;
// The source whose manager calls back; one source per process.
TpmSource* openSource = nullptr;

Iop_Manager* MakeManager() { return managerFactory ? managerFactory() : new Iop_Manager(); }

constexpr size_t kErrorTextBytes = 512;

}  // namespace

void TpmSource::SetFactory(TpmManagerFactory factory) { managerFactory = factory; }

TpmSource::TpmSource(std::string deviceName, TW_IDENTITY* identity)
    : deviceName_(std::move(deviceName)), identity_(identity) {
  changed_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TpmSource::~TpmSource() {
  Shutdown();
  if (changed_) CloseHandle(changed_);
}

void TpmSource::Shutdown() {
  if (manager_) Close();
}

TW_UINT16 TpmSource::Fail(TW_UINT16 code) {
  condition_ = code;
  return TWRC_FAILURE;
}

TW_UINT16 TpmSource::Succeed() {
  condition_ = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 TpmSource::FailResult(int result) {
  switch (static_cast<uint32_t>(result)) {
    case IOP_ERR_CAP_UNSUPPORTED: return Fail(TWCC_CAPUNSUPPORTED);
    case IOP_ERR_OUT_OF_RANGE: return Fail(TWCC_BADVALUE);
    case IOP_ERR_CAP_DISABLED: return Fail(TWCC_CAPSEQERROR);
    case IOP_ERR_NOT_IMPLEMENTED: return Fail(TWCC_CAPBADOPERATION);
    case IOP_ERR_NO_MEMORY:
    case IOP_ERR_OUT_OF_MEMORY: return Fail(TWCC_LOWMEMORY);
    case IOP_ERR_BUFFER_TOO_SMALL: return Fail(TWCC_LOWMEMORY);
    default: return Fail(TWCC_OPERATIONERROR);
  }
}

TW_UINT16 TpmSource::Dispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  // The status request answers the last call's condition and is always allowed.
  if (dg == DG_CONTROL && dat == DAT_STATUS) return Status(msg, static_cast<pTW_STATUS>(data));
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) return Identity(origin, msg);
  if (state_ < 4) return Fail(TWCC_SEQERROR);
  if (!data && !(dg == DG_CONTROL && dat == DAT_NULL)) return Fail(TWCC_BADVALUE);
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: return Capability(msg, static_cast<pTW_CAPABILITY>(data));
      case DAT_USERINTERFACE: return UserInterface(msg, static_cast<pTW_USERINTERFACE>(data));
      case DAT_EVENT: return Event(msg, static_cast<pTW_EVENT>(data));
      case DAT_CUSTOMDSDATA: return CustomData(msg, static_cast<pTW_CUSTOMDSDATA>(data));
      case DAT_PENDINGXFERS: return PendingTransfers(msg, static_cast<pTW_PENDINGXFERS>(data));
      case DAT_SETUPMEMXFER: return SetupMemory(msg, static_cast<pTW_SETUPMEMXFER>(data));
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  if (dg == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGEINFO: return ImageInfo(msg, static_cast<pTW_IMAGEINFO>(data));
      case DAT_IMAGELAYOUT: return ImageLayout(msg, static_cast<pTW_IMAGELAYOUT>(data));
      case DAT_IMAGENATIVEXFER: return NativeTransfer(msg, static_cast<TW_HANDLE*>(data));
      case DAT_IMAGEMEMXFER: return MemoryTransfer(msg, static_cast<pTW_IMAGEMEMXFER>(data));
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TpmSource::Identity(pTW_IDENTITY origin, TW_UINT16 msg) {
  if (msg == MSG_OPENDS) {
    if (state_ != 3) return Fail(TWCC_SEQERROR);
    return Open(origin);
  }
  if (msg == MSG_CLOSEDS) {
    // The data source module unloads this module after MSG_CLOSEDS whatever
    // the answer, so a source closed while enabled winds everything down.
    if (state_ < 4) return Fail(TWCC_SEQERROR);
    Close();
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TpmSource::Open(pTW_IDENTITY origin) {
  if (openSource && openSource != this) return Fail(TWCC_MAXCONNECTIONS);
  if (origin) application_ = *origin;
  manager_ = MakeManager();
  if (!manager_) return Fail(TWCC_LOWMEMORY);
  char errorText[kErrorTextBytes] = {};
  std::string key = deviceName_;
  const int result = manager_->OpenIopManager(key.data(), errorText, sizeof errorText);
  if (result != 0) {
    MessageBoxA(nullptr, errorText[0] ? errorText : "The scanner cannot be opened.",
                identity_ ? identity_->ProductName : "", MB_OK | MB_ICONERROR);
    manager_->CloseIopManager();
    delete manager_;
    manager_ = nullptr;
    return Fail(TWCC_OPERATIONERROR);
  }
  if (origin) manager_->SetApplicationName(origin->ProductName);
  openSource = this;
  registered_ = manager_->Register(&TpmSource::ManagerEvent) == 0;
  state_ = 4;
  return Succeed();
}

void TpmSource::Close() {
  if (!manager_) return;
  EndScan();
  manager_->DisableIop();
  if (registered_) manager_->Unregister(&TpmSource::ManagerEvent);
  registered_ = false;
  manager_->CloseIopManager();
  delete manager_;
  manager_ = nullptr;
  if (openSource == this) openSource = nullptr;
  std::lock_guard guard(lock_);
  notice_ = MSG_NULL;
  state_ = 3;
}

TW_UINT16 TpmSource::UserInterface(TW_UINT16 msg, pTW_USERINTERFACE ui) {
  switch (msg) {
    case MSG_ENABLEDS: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      parent_ = ui->hParent;
      showUI_ = ui->ShowUI != 0;
      {
        std::lock_guard guard(lock_);
        notice_ = MSG_NULL;
      }
      state_ = 5;
      if (showUI_) {
        if (manager_->EnableIop(static_cast<HWND>(parent_), 1) != 0) {
          state_ = 4;
          return Fail(TWCC_OPERATIONERROR);
        }
        ui->ModalUI = 1;
        return Succeed();
      }
      manager_->EnableIop(static_cast<HWND>(parent_), 0);
      // Without a window of its own the source scans at once.
      if (manager_->FinalScan(static_cast<HWND>(parent_)) != 0) {
        EndScan();
        state_ = 4;
        return Fail(TWCC_OPERATIONERROR);
      }
      return Succeed();
    }
    case MSG_ENABLEDSUIONLY:
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      parent_ = ui->hParent;
      showUI_ = true;
      state_ = 5;
      if (manager_->EnableIopUIOnly(static_cast<HWND>(parent_)) != 0) {
        state_ = 4;
        return Fail(TWCC_OPERATIONERROR);
      }
      return Succeed();
    case MSG_DISABLEDS:
      // From state 6 only when the transfers cannot go on.
      if (state_ != 5 && !(state_ == 6 && transferFailed_)) return Fail(TWCC_SEQERROR);
      EndScan();
      manager_->DisableIop();
      {
        std::lock_guard guard(lock_);
        notice_ = MSG_NULL;
      }
      state_ = 4;
      return Succeed();
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TpmSource::Event(TW_UINT16 msg, pTW_EVENT event) {
  if (msg != MSG_PROCESSEVENT) return Fail(TWCC_BADPROTOCOL);
  event->TWMessage = MSG_NULL;
  bool handled = false;
  if (state_ >= 5 && event->pEvent) handled = manager_->AppWindowMsg(*static_cast<MSG*>(event->pEvent)) != 0;
  TW_UINT16 notice = MSG_NULL;
  {
    std::lock_guard guard(lock_);
    if (state_ == 5 || notice_ == MSG_CLOSEDSREQ || notice_ == MSG_CLOSEDSOK) {
      notice = notice_;
      notice_ = MSG_NULL;
    }
  }
  if (notice == MSG_XFERREADY) {
    state_ = 6;
    transferFailed_ = false;
    StartPageThread();
  }
  if (notice != MSG_NULL) {
    event->TWMessage = notice;
    condition_ = TWCC_SUCCESS;
    return TWRC_DSEVENT;
  }
  condition_ = TWCC_SUCCESS;
  return handled ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

TW_UINT16 TpmSource::Status(TW_UINT16 msg, pTW_STATUS status) {
  if (msg != MSG_GET || !status) return Fail(TWCC_BADPROTOCOL);
  status->ConditionCode = condition_;
  status->Reserved = 0;
  condition_ = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 TpmSource::CustomData(TW_UINT16 msg, pTW_CUSTOMDSDATA custom) {
  if (state_ != 4) return Fail(TWCC_SEQERROR);
  if (msg == MSG_GET) {
    void* handle = nullptr;
    int size = 0;
    if (manager_->GetCustomDataForTriplet(&handle, &size) != 0 || !handle) return Fail(TWCC_LOWMEMORY);
    custom->InfoLength = static_cast<TW_UINT32>(size) + 4;
    custom->hData = handle;
    return Succeed();
  }
  if (msg == MSG_SET) {
    HGLOBAL block = static_cast<HGLOBAL>(custom->hData);
    if (!block || custom->InfoLength < 4) return Fail(TWCC_BADVALUE);
    const size_t available = GlobalSize(block);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (!bytes) return Fail(TWCC_BADVALUE);
    const uint32_t records = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    // The block's own count must fit both the length given and the block.
    if (available < 4 || custom->InfoLength > available || records > custom->InfoLength - 4) {
      GlobalUnlock(block);
      return Fail(TWCC_BADVALUE);
    }
    manager_->SetCustomDataForTriplet(bytes + 4, static_cast<int>(records));
    GlobalUnlock(block);
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

void TpmSource::ManagerEvent(uint32_t event, uintptr_t parameter) {
  if (openSource) openSource->OnManagerEvent(event, parameter);
}

// Runs on whichever thread raised the event: copy, flag and signal only.
void TpmSource::OnManagerEvent(uint32_t event, uintptr_t parameter) {
  TW_UINT16 notice = MSG_NULL;
  {
    std::lock_guard guard(lock_);
    switch (event & 0xFFFF) {
      case IOP_EVENT_PAGE_READY:
        if (parameter) pages_.push_back(TpmPage::FromRecord(*reinterpret_cast<const TpmPageRecord*>(parameter)));
        break;
      case IOP_EVENT_PAGE_DONE:
        if (parameter == 0) scanEnded_ = true;
        break;
      case IOP_EVENT_SCAN_ABORTED:
        scanEnded_ = true;
        scanAborted_ = true;
        break;
      case IOP_EVENT_PROGRESS_CLOSED:
        if (parameter) userCancel_ = true;
        break;
      case IOP_EVENT_FINAL_STARTED:
        scanStarted_ = true;
        threadStarted_ = false;
        scanEnded_ = scanAborted_ = userCancel_ = false;
        pages_.clear();
        transferred_ = 0;
        stripRow_ = 0;
        notice = MSG_XFERREADY;
        break;
      case IOP_EVENT_CLOSE_REQUEST:
        notice = MSG_CLOSEDSREQ;
        break;
      case IOP_EVENT_SETTINGS_UI_ENDED:
        notice = parameter ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ;
        break;
      default:
        return;
    }
    if (notice != MSG_NULL) notice_ = notice;
    SetEvent(changed_);
  }
  if (notice != MSG_NULL) Notify(notice);
}

// The source manager posts a wake-up message to the application's window;
// its loop then hands a message back with MSG_PROCESSEVENT.
void TpmSource::Notify(TW_UINT16 message) {
  HMODULE dsm = GetModuleHandleA("TWAIN_32.DLL");
  auto entry = dsm ? reinterpret_cast<DSMENTRYPROC>(GetProcAddress(dsm, "DSM_Entry")) : nullptr;
  if (entry && identity_) entry(identity_, &application_, DG_CONTROL, DAT_NULL, message, nullptr);
}
