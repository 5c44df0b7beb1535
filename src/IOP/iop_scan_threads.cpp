// The final-scan thread object: waits for film, reads each page whole,
// runs the page pipeline and hands the page to the clients.
#include "iop_scan_threads.h"

#include <algorithm>
#include <cstring>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_messages.h"
#include "scanner_interface.h"
#include "win32/clock.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/window.h"

IopScanState::~IopScanState() {
  // A manager destroyed while its page thread runs: stop it and wait.
  if (hFinalScanThread) {
    if (manager) manager->stop = 1;
    WaitForSingleObject(hFinalScanThread, INFINITE);
    CloseHandle(hFinalScanThread);
    hFinalScanThread = nullptr;
  }
  fthread.reset();
  if (hPreviewThread) {
    if (manager) manager->cancelPage = 1;
    WaitForSingleObject(hPreviewThread, INFINITE);
    CloseHandle(hPreviewThread);
    hPreviewThread = nullptr;
  }
}

IopScanState& IopScanStateOf(IopManagerState* s) {
  if (!s->scan) s->scan = std::make_shared<IopScanState>(s);
  return *s->scan;
}

void IopReleaseScanImages(IopManagerState* s) {
  if (!s->scan) return;
  IopScanState& scan = *s->scan;
  std::shared_ptr<IopDib> bitmap;
  {
    std::lock_guard<std::mutex> lock(scan.bitmapMutex);
    bitmap = std::move(scan.previewBitmap);
  }
  scan.previewImage.reset();
  scan.finalImage.reset();
}

IopScanPort* IopPortOf(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  // Without a port of its own the manager scans through its bridge object.
  if (scan.port) return scan.port.get();
  ScannerInterface* scanner = s->device ? s->device->Scanner() : nullptr;
  if (!scanner) return nullptr;
  if (!scan.bridgePort || scan.bridgeScanner != scanner) {
    scan.bridgePort = std::make_shared<IopForwardingScanPort<ScannerInterface>>(*scanner);
    scan.bridgeScanner = scanner;
  }
  return scan.bridgePort.get();
}

void IopSetScanPort(Iop_Manager* manager, std::shared_ptr<IopScanPort> port) {
  if (manager) IopScanStateOf(manager->State()).port = std::move(port);
}

int IopCapU32(IopManagerState* s, uint32_t id, uint32_t* value) {
  // Wide enough for any container a capability answers with.
  alignas(8) unsigned char buffer[1024] = {};
  const int r = s->owner->GetCurrentCapabilitySetting(id, buffer);
  std::memcpy(value, buffer, 4);
  if (r != 0) *value = 0;
  return r;
}

uint32_t IopCapOr(IopManagerState* s, uint32_t id, uint32_t fallback) {
  uint32_t v = 0;
  return IopCapU32(s, id, &v) == 0 ? v : fallback;
}

int IopSetCapU32(IopManagerState* s, uint32_t id, uint32_t value) {
  return s->owner->SetCurrentCapability(id, &value);
}

bool IopUiActive(IopManagerState* s) { return s->uiActive != 0; }

void IopUiBusy(IopManagerState* s, int busy) {
  if (s->uiActive && s->uiEntry) s->uiEntry(UI_ENTRY_BUSY, busy, nullptr);
}

int IopWriteDriver(IopManagerState* s, IopScanPort* port, uint32_t id, uintptr_t value) {
  if (!port) return static_cast<int>(IOP_ERR_DEVICE_READ);
  if (!s->model) return port->SetCapability(id, value);
  std::atomic<uint32_t>& ignore = s->model->IgnoreScanEvent();
  ignore = id;
  const int r = port->SetCapability(id, value);
  // The driver notifies during the write; whatever is left was never sent.
  uint32_t expected = id;
  ignore.compare_exchange_strong(expected, 0);
  return r;
}

int IopWriteDriverFrame(IopManagerState* s, IopScanPort* port, uint32_t id, const uint32_t frame[4]) {
  return IopWriteDriver(s, port, id, reinterpret_cast<uintptr_t>(frame));
}

uint32_t IopTruncatePixels(double pixels) {
  if (!(pixels > 0)) return 0;
  if (pixels >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(pixels);
}

uint32_t IopMmToPixels(double mm, uint32_t resolution) { return IopTruncatePixels(mm * resolution / 25.4); }

int GetADFPaperState(IopScanPort* port, int* feeder, int* paper, int* both) {
  uint32_t autofeed = 0, loaded = 0;
  int r = port->GetCapabilityValue(IOP_CAP_AUTOFEED, &autofeed);
  *feeder = r == 0 && autofeed ? 1 : 0;
  *paper = 0;
  if (*feeder) {
    r = port->GetCapabilityValue(IOP_CAP_FEEDERLOADED, &loaded);
    if (r != 0) {
      // One retry; the paper then counts as loaded.
      r = port->GetCapabilityValue(IOP_CAP_FEEDERLOADED, &loaded);
      loaded = 1;
    }
    *paper = loaded ? 1 : 0;
  }
  if (both) *both = *feeder && *paper ? 1 : 0;
  return r;
}

int IopFeederStatusStep(IopManagerState* s, uint8_t st) {
  IopScanState& scan = IopScanStateOf(s);
  if (st == 0x91) scan.status91Seen = 1;
  if (st == 0x92) scan.status92Seen = 1;
  if (st == 0x93 && scan.duplex) {
    if (int w = IopSetCapU32(s, IOP_CAP_DUPLEXENABLED, 0)) return w;
    if (int q = IopCapU32(s, IOP_CAP_DUPLEXENABLED, &scan.duplex)) return q;
  }
  if ((st == 0x94 && scan.imageMode) || (st == 0x95 && !scan.imageMode)) {
    if (int w = IopSetCapU32(s, IOP_CAP_IMAGEMODE, 0)) return w;
    if (int q = IopCapU32(s, IOP_CAP_IMAGEMODE, &scan.imageMode)) return q;
  }
  if ((scan.jobControl == 4 && (st & 0x91) == 0x91) || (scan.jobSeparation == 4 && (st & 0x97) == 0x97))
    return static_cast<int>(kIopCancelled);
  if (((scan.jobControl == 1 || scan.jobControl == 2) && (st & 0x91) == 0x91) ||
      ((scan.jobSeparation == 1 || scan.jobSeparation == 2) && (st & 0x97) == 0x97))
    return 1;
  return 0;
}

ScanPagesThread::ScanPagesThread(IopManagerState* manager, HWND owner)
    : m_(manager), scan_(IopScanStateOf(manager)), owner_(owner) {
  scan_.userCancelPending = 0;
  indicators_ = IopCapOr(m_, IOP_CAP_INDICATORS);
  if (indicators_) {
    IopScanState* scan = &scan_;
    IopManagerState* m = m_;
    // Without an owner the window sits over the application's window.
    HWND over = owner ? owner : m->uiParameters.parent;
    progress_ = IopCreateProgressWindow(
        over,
        [scan, m] {
          scan->userCancelPending = 1;
          m->owner->m_userCancel = 1;
          m->owner->NotifyClients(IOP_EVENT_PROGRESS_CLOSED, 1);
        },
        m->owner->m_topmostProgress != 0);
    if (progress_) {
      progress_->SetTitle(IopLoadString(2));
      // The label names the page being scanned from the start, not only once it is read.
      progress_->SetPageLabel(1);
      progress_->SetPosition(0);
    }
  }
  bitDepth_ = IopCapOr(m_, IOP_ICAP_BITDEPTH);
  textEnhance_ = IopCapOr(m_, IOP_CAP_TEXTENHANCE);
  imageClass_ = IopCapOr(m_, IOP_CAP_IMAGECLASS);
  colourMatch_ = IopCapOr(m_, IOP_CAP_COLORMATCH);
  pagesRemaining_ = static_cast<int32_t>(IopCapOr(m_, IOP_CAP_XFERCOUNT, 1));
  if (bitDepth_ == 24 && colourMatch_ == 1 &&
      m_->enhance.InitProfiles(ENH_DEVICE_SCANNER, ENH_DEVICE_MONITOR, 0) != 0)
    m_->messages.ErrorMessage(IOP_ERR_PROFILES);
  if (TextEnhanced()) {
    char name[256] = {};
    int length = static_cast<int>(sizeof name);
    IopScanPort* port = IopPortOf(m_);
    if (!port || port->GetDeviceName(name, &length) != 0) {
      std::memset(name, 0, sizeof name);
      std::memset(name, ' ', 16);
    }
    name[sizeof name - 1] = '\0';
    if (m_->enhance.StartClarivo(name) != 0) m_->messages.ErrorMessage(IOP_ERR_LOAD_CLARIVO);
  }
  UpdateToneCurves(m_);
  IopUiBusy(m_, 1);
  // While the pages are read the owner and the application's top-level
  // window take no input.
  if (owner_) EnableWindow(owner_, FALSE);
  topLevel_ = TopLevelWindowOf(m_->uiParameters.parent);
  if (topLevel_) EnableWindow(topLevel_, FALSE);
}

ScanPagesThread::~ScanPagesThread() {
  if (bitDepth_ == 24 && colourMatch_ == 1) m_->enhance.DisposeProfiles();
  if (TextEnhanced()) m_->enhance.EndClarivo();
  if (progress_) progress_->Close();
  scan_.userCancelPending = 0;
  m_->owner->NotifyClients(IOP_EVENT_PROGRESS_CLOSED, 0);
  IopUiBusy(m_, 0);
  if (owner_) {
    EnableWindow(owner_, TRUE);
    SetFocus(owner_);
  }
  if (topLevel_) EnableWindow(topLevel_, TRUE);
}

HWND TopLevelWindowOf(HWND window) {
  const HWND desktop = GetDesktopWindow();
  if (!window || window == desktop) return nullptr;
  // Bounded: a parent chain never loops, but a broken one must not hang the scan.
  for (int depth = 0; depth < 256; ++depth) {
    const HWND parent = GetParent(window);
    if (!parent || parent == desktop) break;
    window = parent;
  }
  return window;
}

bool ScanPagesThread::StopAsked() const {
  return m_->cancelPage || m_->stop || scan_.jobCancel || scan_.userCancelPending;
}

void ScanPagesThread::Notify(uint32_t event, uintptr_t parameter) { m_->owner->NotifyClients(event, parameter); }

void ScanPagesThread::SetProgress(int position) {
  if (!progress_) return;
  if (scan_.userCancelPending && position > 0) {
    scan_.jobCancel = 1;
    return;
  }
  progress_->SetPosition(position);
}

void ScanPagesThread::StopScanOnce() {
  if (scanStopped.exchange(1)) return;
  if (IopScanPort* port = IopPortOf(m_)) port->StopScan();
}

int ScanPagesThread::Run() {
  SetEvent(m_->startedEvent);
  WaitForSingleObject(m_->finalMutex, INFINITE);
  m_->cancelPage = 0;
  scan_.jobCancel = 0;
  errorReported_ = 0;
  result = ScanPages();
  finished = 1;
  ReleaseMutex(m_->finalMutex);
  return result;
}

int ScanPagesThread::ScanPages() {
  int back = 0;
  bool more = true;
  bool first = true;
  int r = 0;
  IopScanPort* port = IopPortOf(m_);
  if (!port) r = static_cast<int>(IOP_ERR_DEVICE_READ);
  while (r == 0 && more) {
    if (StopAsked()) {
      r = static_cast<int>(kIopCancelled);
      break;
    }
    errorReported_ = 0;
    if (!first) {
      if (!scan_.feederOn && !back) {
        r = WaitForFilm();
      } else if (scan_.feederOn) {
        r = FeederStatus(back != 0);
      }
      if (r != 0) break;
    }
    first = false;
    if (StopAsked()) {
      r = static_cast<int>(kIopCancelled);
      break;
    }
    r = ScanSinglePage(back);
    if (r != 0) break;
    back = scan_.duplex && !back ? 1 : 0;
    // The feeder asked for duplex on the next sheet.
    if (scan_.status92Seen && !scan_.duplex) {
      if ((r = IopSetCapU32(m_, IOP_CAP_DUPLEXENABLED, 1)) != 0) break;
      if ((r = IopCapU32(m_, IOP_CAP_DUPLEXENABLED, &scan_.duplex)) != 0) break;
      back = scan_.jobSeparation == 1 ? 0 : 1;
      scan_.status92Seen = 0;
    }
    SetProgress(100);

    if (pagesRemaining_ > 0) --pagesRemaining_;
    more = pagesRemaining_ != 0;
    if (!more) {
      Notify(IOP_EVENT_PAGE_DONE, 0);
    } else if (pagesRemaining_ < 1 && pagesRemaining_ != -1) {
      Notify(IOP_EVENT_PAGE_DONE, 0);
      more = false;
    } else if (scan_.userCancelPending) {
      r = static_cast<int>(kIopCancelled);
    } else if (!scan_.feederOn) {
      if (IopUiActive(m_)) m_->owner->m_endAfterPage = 0;
      Notify(IOP_EVENT_PAGE_DONE, m_->owner->m_endAfterPage == 1 ? 0 : 1);
      if (m_->owner->m_endAfterPage == 1) more = false;
    } else if (IopCapOr(m_, IOP_CAP_PAGESMODE) == 0) {
      Notify(IOP_EVENT_PAGE_DONE, 1);
    } else {
      if (IopUiActive(m_)) m_->owner->m_endAfterPage = 0;
      if (!morePaper_ || m_->owner->m_endAfterPage == 1) {
        Notify(IOP_EVENT_PAGE_DONE, 0);
        more = false;
      } else {
        Notify(IOP_EVENT_PAGE_DONE, 1);
      }
    }
  }

  // The end of a job that did not run its course: a failure is shown once,
  // then event 0 (its parameter is always 0).
  if (r == static_cast<int>(kIopCancelled)) {
    Notify(IOP_EVENT_SCAN_ABORTED, 0);
  } else if (r != 0) {
    if (!errorReported_) r = static_cast<int>(m_->messages.ErrorMessage(static_cast<uint32_t>(r)));
    errorReported_ = 1;
    // The pages delivered so far are the clients' own copies, and the last
    // one's description and preview stay: only the job's image goes.
    scan_.finalImage.reset();
    Notify(IOP_EVENT_SCAN_ABORTED, 0);
  }
  StopScanOnce();
  return r;
}

int ScanPagesThread::WaitForFilm() {
  if (progress_) {
    progress_->SetPageLabel(pagesRead_ + 1);
    progress_->SetPosition(0);
    progress_->SetTitle(IopLoadString(5));
  }
  IopScanPort* port = IopPortOf(m_);
  for (;;) {
    if (StopAsked()) return static_cast<int>(kIopCancelled);
    uint32_t loaded = 0;
    if (port->GetCapabilityValue(IOP_CAP_FEEDERLOADED, &loaded) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
    if (loaded) {
      if (progress_) progress_->SetTitle(IopLoadString(2));
      return 0;
    }
    Sleep(10);
  }
}

int ScanPagesThread::FeederStatus(bool back) {
  IopScanPort* port = IopPortOf(m_);
  if ((scan_.jobControl || scan_.jobSeparation) && !back) {
    char status = 0;
    if (port->GetDataFS(&status) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
    while (static_cast<uint8_t>(status) != 0x10) {
      if (StopAsked()) return static_cast<int>(kIopCancelled);
      const int step = IopFeederStatusStep(m_, static_cast<uint8_t>(status));
      if (step == 1) break;
      if (step != 0) return step;
      status = 0;
      if (port->GetDataFS(&status) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
    }
  }
  if (scan_.autoPageSize && !back) {
    if (port->GetDataSize(&autoSize_) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
  }
  return 0;
}

int ScanPagesThread::ScanSinglePage(int back) {
  IopScanPort* port = IopPortOf(m_);
  errorReported_ = 0;
  for (;;) {
    // A cancelled page is not read: the scanner is stopped and the job ends.
    if (StopAsked()) {
      StopScanOnce();
      return static_cast<int>(kIopCancelled);
    }
    uint32_t lines = 0;
    const int r = ReadPageBand(&lines);
    if (r == 0) {
      if (StopAsked()) {
        StopScanOnce();
        return static_cast<int>(kIopCancelled);
      }
      return FinishPage(back);
    }
    if (r == static_cast<int>(kIopCancelled)) {
      StopScanOnce();
      return r;
    }
    uint32_t pagesMode = 0, autofeed = 0;
    if (int q = IopCapU32(m_, IOP_CAP_PAGESMODE, &pagesMode)) return q;
    if (int q = IopCapU32(m_, IOP_CAP_AUTOFEED, &autofeed)) return q;
    // No film at the job's first read: the film was there when the scan
    // started and no frame of it came, so this is the film carrier, not the
    // end of a film. A job that may go on asks for more film instead.
    const bool mayGoOn = autofeed && pagesMode != 0 && pagesRemaining_ >= 1;
    if (r == DRV_ERR_NO_PAPER && pagesRead_ == 0 && !mayGoOn) {
      errorReported_ = 1;
      return static_cast<int>(m_->messages.ErrorMessage(IOP_ERR_CHECK_FILM));
    }
    // No film or paper before the page's first line: the job ends where the
    // film or paper does, and the protocol manager hears it from this field.
    if (r == DRV_ERR_NO_PAPER) m_->owner->m_outOfPaper = 1;
    if (!autofeed || r != DRV_ERR_NO_PAPER) {
      const uint32_t failure = r == DRV_ERR_NO_PAPER ? IOP_ERR_DEVICE_READ : static_cast<uint32_t>(r);
      const int shown = static_cast<int>(m_->messages.ErrorMessage(failure));
      errorReported_ = 1;
      return shown;
    }
    if (pagesMode == 0 || pagesRemaining_ < 1) {
      errorReported_ = 1;
      return DRV_ERR_NO_PAPER;
    }
    // Paper refill question.
    bool restarted = false;
    while (!restarted && m_->messages.AlertMessage(IOP_ERR_DEVICE_READ) == IDOK) {
      if (StopAsked()) break;
      int feeder = 0, paper = 0;
      const int q = GetADFPaperState(port, &feeder, &paper, nullptr);
      if (!feeder || q != 0) {
        m_->messages.ErrorMessage(IOP_ERR_DEVICE_READ);
        break;
      }
      if (!paper) continue;
      const int started = port->StartScan();
      if (started == 0) {
        restarted = true;
        scanStopped = 0;
        m_->owner->m_outOfPaper = 0;
        break;
      }
      m_->messages.ErrorMessage(started == DRV_ERR_NO_PAPER ? IOP_ERR_NO_COMMUNICATION : IOP_ERR_DEVICE_READ);
      break;
    }
    if (restarted) continue;
    errorReported_ = 1;
    return static_cast<int>(kIopCancelled);
  }
}

namespace {

double PixelsToMm(uint32_t pixels, uint32_t resolution) {
  return resolution ? pixels * 25.4 / resolution : 0.0;
}

// A frame in pixels (left, top, width, height) as millimetres (left, top, right, bottom).
S_IopRect<double> FrameMm(const uint32_t frame[4], uint32_t xres, uint32_t yres) {
  S_IopRect<double> mm{};
  mm.left = PixelsToMm(frame[0], xres);
  mm.top = PixelsToMm(frame[1], yres);
  mm.right = PixelsToMm(frame[0] + frame[2], xres);
  mm.bottom = PixelsToMm(frame[1] + frame[3], yres);
  return mm;
}

// The byte of white paper in a page's data: the pixel flavour makes white
// all bits set or all clear at 1 and 8 bits; colour is white at full level.
unsigned char PaperWhite(IopManagerState* s, uint32_t bitsPerPixel) {
  return bitsPerPixel <= 8 && IopCapOr(s, IOP_ICAP_PIXELFLAVOR) == 1 ? 0x00 : 0xFF;
}

}  // namespace

// The page size the driver found: the device frame follows it, its width in
// whole 16 pixels.
int ScanPagesThread::AutoPageSize(IopScanPort* port) {
  if (port->GetDataSize(&autoSize_) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
  const uint32_t xres = IopCapOr(m_, IOP_ICAP_XRESOLUTION);
  const uint32_t yres = IopCapOr(m_, IOP_ICAP_YRESOLUTION);
  const uint32_t device[4] = {0, autoSize_.top, IopRoundUp16(autoSize_.width), autoSize_.height};
  S_IopRect<double> mm = FrameMm(device, xres, yres);
  m_->owner->SetCurrentCapability(IOP_CAP_DEVICEFRAME, &mm);
  IopWriteDriverFrame(m_, port, IOP_CAP_DEVICEFRAME, device);
  return 0;
}

// The frame of the page just read, on the device frame and on ICAP_FRAMES,
// and the check that the user's crop lies on the page.
int ScanPagesThread::UpdatePageFrames(IopScanPort* port, int readResult, size_t bytes, uint32_t* lines) {
  const uint32_t xres = IopCapOr(m_, IOP_ICAP_XRESOLUTION);
  const uint32_t yres = IopCapOr(m_, IOP_ICAP_YRESOLUTION);
  uint32_t frame[4] = {geometry_.left, geometry_.top, geometry_.width, *lines};
  if (scan_.autoPageSize) {
    frame[0] = 0;
    frame[1] = autoSize_.top;
    frame[2] = autoSize_.width;
  }
  frame[2] = IopRoundUp16(frame[2]);
  S_IopRect<double> mm = FrameMm(frame, xres, yres);
  m_->owner->SetCurrentCapability(IOP_CAP_DEVICEFRAME, &mm);
  int written = IopWriteDriverFrame(m_, port, IOP_CAP_DEVICEFRAME, frame);

  bool readOk = true;
  if (readResult == DRV_ERR_END_OF_PAGE) {
    uint32_t crop = 0;
    readOk = IopCapU32(m_, IOP_CAP_CROPSETTING, &crop) == 0;
    if (readOk && crop) {
      S_IopRect<double> f{};
      m_->owner->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &f);
      const uint64_t left = IopMmToPixels(f.left, xres), top = IopMmToPixels(f.top, yres);
      const uint64_t width = IopMmToPixels(f.right - f.left, xres), height = IopMmToPixels(f.bottom - f.top, yres);
      if (left < frame[0] || top < frame[1] || left + width > frame[2] || top + height > *lines)
        return static_cast<int>(IOP_ERR_INVALID_CROP);
      DrvScanInfo current{};
      port->GetScanInfo(&current);
      if (current.bytesPerLine) *lines = static_cast<uint32_t>(bytes / current.bytesPerLine);
      geometry_ = current;
      geometry_.height = *lines;
      frame[0] = current.left;
      frame[1] = current.top;
      frame[2] = current.width;
      frame[3] = *lines;
    }
  }
  if (readOk) {
    mm = FrameMm(frame, xres, yres);
    m_->owner->SetCurrentCapability(IOP_ICAP_FRAMES, &mm);
    const int w = IopWriteDriverFrame(m_, port, IOP_ICAP_FRAMES, frame);
    if (written == 0) written = w;
  }
  return written;
}

int ScanPagesThread::ReadPageBand(uint32_t* lines) {
  IopScanPort* port = IopPortOf(m_);
  *lines = 0;
  if (scan_.autoPageSize)
    if (int r = AutoPageSize(port)) return r;
  DrvScanInfo original{};
  port->GetOriginalScanInfo(&original);
  errorReported_ = 0;
  uint32_t pagesMode = 0, autofeed = 0;
  IopCapU32(m_, IOP_CAP_PAGESMODE, &pagesMode);
  IopCapU32(m_, IOP_CAP_AUTOFEED, &autofeed);
  if (buffer_.size() < kIopPageBufferStep) buffer_.resize(kIopPageBufferStep);

  size_t total = 0;
  int rc = 0;
  bool read = true;
  const bool arrivedAhead = lookAheadArrived_;
  lookAheadArrived_ = false;
  const bool endedAhead = lookAheadEnded_;
  lookAheadEnded_ = false;
  if (autofeed && pagesMode != 0) {
    if (lookAheadCount_ < 0) {
      rc = lookAheadCount_;
      read = false;
    } else if (lookAheadHoldsData_) {
      std::memcpy(buffer_.data(), lookAhead_.data(), static_cast<size_t>(lookAheadCount_));
      total = static_cast<size_t>(lookAheadCount_);
    }
    // A frame the scanner ended inside the look-ahead is this page, whole:
    // reading on would take the next frame into it.
    if (endedAhead) {
      rc = DRV_ERR_END_OF_PAGE;
      read = false;
    }
    lookAheadHoldsData_ = false;
    lookAheadCount_ = 0;
  }
  // The page is read until its end: a read that fills the buffer means the
  // page goes on, so the buffer grows rather than cutting the page in two.
  // The driver reads whole lines only: each read asks for whole lines, and
  // the buffer grows before less than one line is left.
  const size_t line = original.bytesPerLine ? original.bytesPerLine : 1;
  while (read) {
    if (StopAsked()) return static_cast<int>(kIopCancelled);
    if (buffer_.size() - total < line) buffer_.resize(buffer_.size() + std::max<size_t>(kIopPageBufferStep, line));
    const size_t room = (buffer_.size() - total) / line * line;
    uint32_t got = 0;
    rc = port->GetDataImage(buffer_.data() + total, static_cast<int>(room), &got);
    total += std::min<size_t>(got, room);
    if (rc != 0 || got == 0) break;
  }
  if (rc != 0 && rc != DRV_ERR_END_OF_PAGE) {
    // "No film" after part of the page arrived is a lost page, not the end
    // of the film: the film is not where the scanner was reading it.
    if (rc == DRV_ERR_NO_PAPER && (total > 0 || arrivedAhead)) return static_cast<int>(IOP_ERR_CHECK_FILM);
    if (rc == DRV_ERR_NO_PAPER) return DRV_ERR_NO_PAPER;
    return static_cast<int>(IOP_ERR_DEVICE_READ);
  }
  const uint32_t bpl = original.bytesPerLine;
  *lines = bpl ? static_cast<uint32_t>(total / bpl) : 0;
  // A frame the scanner ended before its first whole line is still a page:
  // one line, the bytes that came and then the paper's white.
  if (*lines == 0 && total > 0 && bpl) {
    if (buffer_.size() < bpl) buffer_.resize(bpl);
    std::memset(buffer_.data() + total, PaperWhite(m_, original.bitsPerPixel), bpl - total);
    total = bpl;
    *lines = 1;
  }
  ++pagesRead_;
  if (progress_) {
    progress_->SetPageLabel(pagesRead_);
    progress_->SetPosition(0);
  }
  geometry_ = original;
  geometry_.height = *lines;
  const int framed = UpdatePageFrames(port, rc, total, lines);
  if (framed == static_cast<int>(IOP_ERR_INVALID_CROP)) return framed;
  // A page without lines is no failure: the clients hear of it and it is
  // delivered as an empty page.
  if (*lines < 1) {
    Notify(IOP_EVENT_PROGRESS_CLOSED, scan_.userCancelPending.load());
    if (scan_.finalImage) SetImageData(m_, scan_.finalImage.get(), scan_.finalImage->state);
    return 0;
  }
  if (framed != 0) return framed;
  SetProgress(60);
  pageBytes_ = *lines * geometry_.bytesPerLine;
  if (StopAsked()) return 0;
  if (autofeed && pagesMode != 0) {
    uint32_t got = 0;
    const int ahead = port->GetDataImage(lookAhead_.data(), static_cast<int>(lookAhead_.size()), &got);
    if (ahead == 0 || ahead == DRV_ERR_END_OF_PAGE) {
      morePaper_ = true;
      lookAheadHoldsData_ = got > 0;
      lookAheadCount_ = static_cast<int32_t>(got);
      lookAheadEnded_ = ahead == DRV_ERR_END_OF_PAGE;
    } else if (ahead == DRV_ERR_NO_PAPER && got == 0) {
      morePaper_ = false;
      lookAheadHoldsData_ = false;
      lookAheadCount_ = 0;
    } else {
      // A failed read; lines of the next page that came before it make the
      // next page a lost one.
      lookAheadArrived_ = got > 0;
      morePaper_ = true;
      lookAheadHoldsData_ = false;
      lookAheadCount_ = ahead;
    }
  }
  if (scan_.finalImage) SetImageData(m_, scan_.finalImage.get(), scan_.finalImage->state);
  return 0;
}

int ScanPagesThread::FinishPage(int back) {
  errorReported_ = 0;
  DrvScanInfo geometry = geometry_;
  // A page the pipeline could not turn or invert is still delivered as it
  // stands; its failure then ends the job.
  const int r = ImageProcessing(m_, buffer_, geometry, back);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer_.data());
  SetPreview(m_, IopCapOr(m_, IOP_CAP_PREVIEWAFTERSCAN) == 1 ? data : nullptr, geometry);

  const IopImage* image = scan_.finalImage.get();
  S_IopPageData page{};
  page.size = sizeof page;
  page.width = static_cast<int32_t>(geometry.width);
  page.bytesPerLine = static_cast<int32_t>(geometry.bytesPerLine);
  page.lines = static_cast<int32_t>(geometry.height);
  page.bitsPerPixel = static_cast<int16_t>(image ? image->bits : bitDepth_);
  page.xResolution = image ? image->xResolution : geometry.xres;
  page.yResolution = image ? image->yResolution : geometry.yres;
  page.imageBytes = static_cast<int32_t>(geometry.bytesPerLine * geometry.height);
  page.totalBytes = page.imageBytes;
  page.data = reinterpret_cast<unsigned char*>(buffer_.data());
  m_->finalWidth = geometry.width;
  m_->finalLines = geometry.height;
  m_->haveFinalImage = true;
  Notify(IOP_EVENT_PAGE_READY, reinterpret_cast<uintptr_t>(&page));
  SetProgress(100);
  return r;
}
