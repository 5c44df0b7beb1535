// Opening and closing, the user interface, events, status and custom data.
#include "tpm_source.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iop_errors.h"
#include "tpm_dib.h"
#include "tpm_exit.h"
#include "tpm_handles.h"
#include "tpm_window_close.h"
#include "tpm_window_thread.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/process_end.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace {

TpmManagerFactory managerFactory = nullptr;
// The source whose manager calls back; one source per process.
TpmSource* openSource = nullptr;

Iop_Manager* MakeManager() { return managerFactory ? managerFactory() : new Iop_Manager(); }

// While the window is taken down, its boxes are closed: a page thread or
// the window's own code waiting for an answer goes on to its end.
class ClosingWindowBoxes {
public:
  ClosingWindowBoxes() { TpmBeginClosingWindowBoxes(); }
  ~ClosingWindowBoxes() { TpmEndClosingWindowBoxes(); }
  ClosingWindowBoxes(const ClosingWindowBoxes&) = delete;
  ClosingWindowBoxes& operator=(const ClosingWindowBoxes&) = delete;
};

constexpr size_t kErrorTextBytes = 512;
// One line, as it goes to the error output where there is no display.
constexpr char kNoDisplayText[] = "The scanner's window cannot be shown: %s. "
                                  "Scan without the window, or run the application in a desktop session.";

}  // namespace

void TpmSource::SetFactory(TpmManagerFactory factory) { managerFactory = factory; }

TpmSource::TpmSource(std::string deviceName, TW_IDENTITY* identity)
    : deviceName_(std::move(deviceName)), identity_(identity) {
  changed_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TpmSource::~TpmSource() {
  Shutdown();
  if (changed_) CloseHandle(changed_);
  TpmSetEntryPoint(nullptr);
}

void TpmSource::Shutdown() {
  if (manager_) Close();
}

void TpmSource::Interrupt() {
  // At the process's end no one answers a box: every one of the window's
  // is closed from now on.
  TpmBeginClosingWindowBoxes();
  std::lock_guard guard(lock_);
  interrupted_ = true;
  SetEvent(changed_);
  room_.notify_all();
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
  if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT) return EntryPoint(msg, static_cast<pTW_ENTRYPOINT>(data));
  if (state_ < 4) return Fail(TWCC_SEQERROR);
  // A file transfer carries no record; every other request needs one.
  if (dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER) return FileTransfer(msg);
  if (!data && !(dg == DG_CONTROL && dat == DAT_NULL)) return Fail(TWCC_BADVALUE);
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: return Capability(msg, static_cast<pTW_CAPABILITY>(data));
      case DAT_USERINTERFACE: return UserInterface(msg, static_cast<pTW_USERINTERFACE>(data));
      case DAT_EVENT: return Event(msg, static_cast<pTW_EVENT>(data));
      case DAT_CUSTOMDSDATA: return CustomData(msg, static_cast<pTW_CUSTOMDSDATA>(data));
      case DAT_PENDINGXFERS: return PendingTransfers(msg, static_cast<pTW_PENDINGXFERS>(data));
      case DAT_SETUPMEMXFER: return SetupMemory(msg, static_cast<pTW_SETUPMEMXFER>(data));
      case DAT_SETUPFILEXFER: return SetupFile(msg, static_cast<pTW_SETUPFILEXFER>(data));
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
    // The source serves one application; another one in the process finds
    // no connection left, and the open session goes on untouched.
    if (state_ != 3) return Fail(origin && origin->Id != application_.Id ? TWCC_MAXCONNECTIONS : TWCC_SEQERROR);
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

// A TWAIN 2 source manager hands over its entry and memory functions.
TW_UINT16 TpmSource::EntryPoint(TW_UINT16 msg, pTW_ENTRYPOINT entry) {
  if (msg != MSG_SET) return Fail(TWCC_BADPROTOCOL);
  if (!entry || entry->Size < sizeof(TW_ENTRYPOINT) || !entry->DSM_Entry) return Fail(TWCC_BADVALUE);
  TpmSetEntryPoint(entry);
  managerEntry_ = TpmEntryPointDsm();
  return Succeed();
}

TW_UINT16 TpmSource::Open(pTW_IDENTITY origin) {
  if (openSource && openSource != this) return Fail(TWCC_MAXCONNECTIONS);
  if (origin) application_ = *origin;
  manager_ = MakeManager();
  if (!manager_) return Fail(TWCC_LOWMEMORY);
  char errorText[kErrorTextBytes] = {};
  std::string key = deviceName_;
  const uint64_t loadFailures = QfModuleLoadFailures();
  const int result = manager_->OpenIopManager(key.data(), errorText, sizeof errorText);
  if (result != 0) {
    // The manager's text may only say that a file is missing or damaged; the
    // module layer knows which file it could not load, and why.
    std::string text = errorText[0] ? errorText : "The scanner cannot be opened.";
    if (const std::string why = QfModuleLoadFailuresSince(loadFailures); !why.empty()) text += "\n" + why;
    // An open that the process's end cut short has nobody to tell.
    if (!QfProcessEnding())
      MessageBoxA(nullptr, text.c_str(), identity_ ? identity_->ProductName : "", MB_OK | MB_ICONERROR);
    manager_->CloseIopManager();
    delete manager_;
    manager_ = nullptr;
    return Fail(TWCC_OPERATIONERROR);
  }
  // The device opened, but a module of it was refused (the option panel, or
  // one it needs): the source goes on without it, and the user is told which.
  if (const std::string why = QfModuleLoadFailuresSince(loadFailures); !why.empty()) {
    const std::string text = "The scanner is used without a module it cannot use:\n" + why;
    MessageBoxA(nullptr, text.c_str(), identity_ ? identity_->ProductName : "", MB_OK | MB_ICONEXCLAMATION);
  }
  if (origin) manager_->SetApplicationName(origin->ProductName);
  managerEntry_ = TpmFindManagerEntry();
  file_ = TW_SETUPFILEXFER{};
  std::strcpy(file_.FileName, kDefaultFileName);
  file_.Format = TWFF_BMP;
  openSource = this;
  registered_ = manager_->Register(&TpmSource::ManagerEvent) == 0;
  TpmStartWindowThreadAhead();
  state_ = 4;
  return Succeed();
}

void TpmSource::Close() {
  if (!manager_) return;
  const ClosingWindowBoxes closing;
  EndScan();
  // At the process's end, a window whose loops do not return within the
  // end's limit keeps the session as it stands.
  if (!TpmCloseOnWindowThread([this] { manager_->DisableIop(); })) return;
  if (registered_) manager_->Unregister(&TpmSource::ManagerEvent);
  registered_ = false;
  if (!TpmCloseOnWindowThread([this] { manager_->CloseIopManager(); })) return;
  delete manager_;
  manager_ = nullptr;
  if (openSource == this) openSource = nullptr;
  std::lock_guard guard(lock_);
  xferReadyOwed_ = false;
  closeOwed_ = MSG_NULL;
  state_ = 3;
}

TW_UINT16 TpmSource::UserInterface(TW_UINT16 msg, pTW_USERINTERFACE ui) {
  switch (msg) {
    case MSG_ENABLEDS: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      parent_ = ui->hParent;
      showUI_ = ui->ShowUI != 0;
      std::string whyNot;
      if (showUI_ && TpmPrepareWindowThread(&whyNot) == TpmWindowHost::kNoDisplay) return NoDisplay(whyNot);
      {
        std::lock_guard guard(lock_);
        xferReadyOwed_ = false;
        closeOwed_ = MSG_NULL;
      }
      // Transfers go as negotiated in state 4; pages are shaped for them as they come.
      pixelFlavor_ = CurrentU32(ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
      xferMech_ = CurrentU32(ICAP_XFERMECH, TWSX_NATIVE);
      state_ = 5;
      if (showUI_) {
        int result = 0;
        TpmOnWindowThread([&] { result = manager_->EnableIop(static_cast<HWND>(parent_), 1); });
        if (result != 0) {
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
    case MSG_ENABLEDSUIONLY: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      std::string whyNot;
      if (TpmPrepareWindowThread(&whyNot) == TpmWindowHost::kNoDisplay) return NoDisplay(whyNot);
      parent_ = ui->hParent;
      showUI_ = true;
      state_ = 5;
      int result = 0;
      TpmOnWindowThread([&] { result = manager_->EnableIopUIOnly(static_cast<HWND>(parent_)); });
      if (result != 0) {
        state_ = 4;
        return Fail(TWCC_OPERATIONERROR);
      }
      return Succeed();
    }
    case MSG_DISABLEDS:
      // From state 6 only when the transfers cannot go on.
      if (state_ != 5 && !(state_ == 6 && transferFailed_)) return Fail(TWCC_SEQERROR);
      {
        const ClosingWindowBoxes closing;
        EndScan();
        TpmCloseOnWindowThread([this] { manager_->DisableIop(); });
      }
      {
        std::lock_guard guard(lock_);
        xferReadyOwed_ = false;
        closeOwed_ = MSG_NULL;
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
  // The window on the source's own thread takes its messages there; the
  // host's messages are never its own.
  if (state_ >= 5 && event->pEvent && !TpmOwnWindowThread())
    handled = manager_->AppWindowMsg(*static_cast<MSG*>(event->pEvent)) != 0;
  TW_UINT16 notice = MSG_NULL;
  {
    // Pages first. The application answers a close with MSG_DISABLEDS,
    // which it may send only once the transfers have ended: the close waits
    // for state 5, and the pages read before it still go out.
    std::lock_guard guard(lock_);
    if (xferReadyOwed_) {
      notice = MSG_XFERREADY;
      xferReadyOwed_ = false;
    } else if (closeOwed_ != MSG_NULL && state_ == 5) {
      notice = closeOwed_;
      closeOwed_ = MSG_NULL;
    }
  }
  if (notice == MSG_XFERREADY) StartPageThread();
  if (notice != MSG_NULL) {
    event->TWMessage = notice;
    condition_ = TWCC_SUCCESS;
    return TWRC_DSEVENT;
  }
  condition_ = TWCC_SUCCESS;
  return handled ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

TW_UINT16 TpmSource::NoDisplay(const std::string& whyNot) {
  std::vector<char> text(sizeof kNoDisplayText + whyNot.size());
  std::snprintf(text.data(), text.size(), kNoDisplayText, whyNot.c_str());
  MessageBoxA(nullptr, text.data(), identity_ ? identity_->ProductName : "", MB_OK | MB_ICONEXCLAMATION);
  return Fail(TWCC_OPERATIONERROR);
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
    void* made = nullptr;
    int size = 0;
    if (manager_->GetCustomDataForTriplet(&made, &size) != 0 || !made) return Fail(TWCC_LOWMEMORY);
    // The manager's block stays inside the suite; the application gets a plain copy.
    HGLOBAL block = static_cast<HGLOBAL>(made);
    const size_t bytes = static_cast<size_t>(size) + 4;
    const void* from = GlobalLock(block);
    TW_HANDLE handle = from && GlobalSize(block) >= bytes ? TpmAlloc(bytes) : nullptr;
    if (void* to = TpmLock(handle)) {
      std::memcpy(to, from, bytes);
      TpmUnlock(handle);
    }
    if (from) GlobalUnlock(block);
    GlobalFree(block);
    if (!handle) return Fail(TWCC_LOWMEMORY);
    custom->InfoLength = static_cast<TW_UINT32>(bytes);
    custom->hData = handle;
    return Succeed();
  }
  if (msg == MSG_SET) {
    // The application's block: a plain pointer, as long as its InfoLength says.
    if (!custom->hData || custom->InfoLength < 4) return Fail(TWCC_BADVALUE);
    auto* bytes = static_cast<unsigned char*>(TpmLock(custom->hData));
    if (!bytes) return Fail(TWCC_BADVALUE);
    const uint32_t records = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    // The block's own count must fit the length given.
    if (records > custom->InfoLength - 4) {
      TpmUnlock(custom->hData);
      return Fail(TWCC_BADVALUE);
    }
    manager_->SetCustomDataForTriplet(bytes + 4, static_cast<int>(records));
    TpmUnlock(custom->hData);
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

void TpmSource::ManagerEvent(uint32_t event, uintptr_t parameter) {
  if (openSource) openSource->OnManagerEvent(event, parameter);
}

// Runs on whichever thread raised the event: copy, flag and signal only; a
// page may make the page thread wait for room.
void TpmSource::OnManagerEvent(uint32_t event, uintptr_t parameter) {
  TW_UINT16 notice = MSG_NULL;
  {
    std::unique_lock guard(lock_);
    switch (event & 0xFFFF) {
      case IOP_EVENT_PAGE_READY:
        // At the process's end no one takes a page: none is kept.
        if (parameter && !interrupted_) {
          TpmPageRecord record = *reinterpret_cast<const TpmPageRecord*>(parameter);
          // A frame the scanner ended before it sent anything comes without
          // lines. It is still a page, and TWAIN has no image of no lines:
          // it goes as one line of white.
          std::vector<uint8_t> white;
          if (record.lines == 0 && record.width > 0 && record.bytesPerLine > 0) {
            white.assign(record.bytesPerLine, TpmWhiteByte(record.bitsPerPixel, pixelFlavor_));
            record.lines = 1;
            record.imageBytes = record.totalBytes = record.bytesPerLine;
            record.data = white.data();
          }
          // Native and file transfers take the DIB built here, with no further copy.
          const bool asDib = xferMech_ == TWSX_NATIVE || xferMech_ == TWSX_FILE;
          pages_.push_back(asDib ? TpmPage::DibFromRecord(record, pixelFlavor_) : TpmPage::FromRecord(record));
          SetEvent(changed_);
          WaitForRoom(guard);
        }
        break;
      case IOP_EVENT_PAGE_DONE:
        if (parameter == 0) scanEnded_ = true;
        break;
      case IOP_EVENT_SCAN_ABORTED:
        scanEnded_ = true;
        scanAborted_ = true;
        // The manager marks the end of the film or paper before it says so.
        outOfPaper_ = manager_ && manager_->m_outOfPaper != 0;
        failurePending_ = !userCancel_ && !outOfPaper_;
        break;
      case IOP_EVENT_PROGRESS_CLOSED:
        if (parameter) userCancel_ = true;
        break;
      case IOP_EVENT_FINAL_STARTED:
        scanStarted_ = true;
        threadStarted_ = false;
        scanEnded_ = scanAborted_ = userCancel_ = outOfPaper_ = failurePending_ = false;
        pages_.clear();
        transferred_ = 0;
        stripRow_ = 0;
        transferFailed_ = false;
        // The source is in state 6 from the moment it tells the application.
        state_ = 6;
        notice = MSG_XFERREADY;
        xferReadyOwed_ = true;
        break;
      case IOP_EVENT_CLOSE_REQUEST:
        // The user closed the window while the pages came in: that stops the
        // scan as its Cancel does, and the pages read so far still go out.
        if (scanStarted_) {
          userCancel_ = true;
          failurePending_ = false;
        }
        notice = closeOwed_ = MSG_CLOSEDSREQ;
        break;
      case IOP_EVENT_SETTINGS_UI_ENDED:
        notice = closeOwed_ = parameter ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ;
        break;
      default:
        return;
    }
    SetEvent(changed_);
    room_.notify_all();
  }
  if (notice != MSG_NULL) Notify(notice);
}

void TpmSource::WakeForHeldClose() {
  {
    std::lock_guard guard(lock_);
    if (closeOwed_ == MSG_NULL) return;
  }
  // A message to the application's window, as the suite's source manager
  // wakes it; a window of no use to a callback's application is harmless.
  if (!TpmProcessEnding()) PostMessageA(static_cast<HWND>(parent_), WM_NULL, 0, 0);
}

// Tells the application through the source manager that loaded the source:
// a TWAIN 2 manager calls the application's callback, the suite's own posts
// a wake-up message that the application hands back with MSG_PROCESSEVENT.
// An application that is ending hears nothing more.
void TpmSource::Notify(TW_UINT16 message) {
  if (TpmProcessEnding()) return;
  if (managerEntry_ && identity_) managerEntry_(identity_, &application_, DG_CONTROL, DAT_NULL, message, nullptr);
}
