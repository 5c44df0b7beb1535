// Final scans on the caller's thread: preparing the job, starting, stopping
// and cancelling the page thread, and the device parameters both scans share.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_page_pipeline.h"
#include "iop_scan_threads.h"
#include "paper_ini.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace {

int Result(uint32_t code) { return static_cast<int>(code); }

// Waits for the page thread to end, keeping the caller's messages flowing,
// then releases its handle.
void JoinPageThread(IopScanState& scan) {
  // The caller raises stop or cancelPage first; otherwise this lasts as long as the job. Clearing
  // the handle afterwards is what lets StartFinalScanThread start another thread.
  if (!scan.hFinalScanThread) return;
  QfWaitPumping(scan.hFinalScanThread, INFINITE);
  CloseHandle(scan.hFinalScanThread);
  scan.hFinalScanThread = nullptr;
}

DWORD PageThreadStart(LPVOID object) {
  // The object stays owned by scan.fthread, so the thread must be joined before that pointer is
  // reset.
  if (object) static_cast<ScanPagesThread*>(object)->Run();
  return 0;
}

// The user's frames in millimetres become pixels at the driver's resolution.
void SetDeviceFrame(IopManagerState* s, IopScanPort* port) {
  DrvScanInfo info{};
  // The resolutions come from the driver, already swapped for landscape by SetResolutionsOnDevice,
  // so this has to run after it.
  port->GetScanInfo(&info);
  for (uint32_t id : {static_cast<uint32_t>(IOP_ICAP_FRAMES), static_cast<uint32_t>(IOP_CAP_DEVICEFRAME)}) {
    S_IopRect<double> f{};
    if (s->owner->GetCurrentCapabilitySetting(id, &f) != 0) continue;
    const uint32_t frame[4] = {IopMmToPixels(f.left, info.xres), IopMmToPixels(f.top, info.yres),
                               IopMmToPixels(f.right - f.left, info.xres),
                               IopMmToPixels(f.bottom - f.top, info.yres)};
    IopWriteDriverFrame(s, port, id, frame);
  }
}

// Image class to pixel type and bit depth, without the couplings.
void SetPixelTypeBitDepth(IopManagerState* s) {
  uint32_t imageClass = 0;
  if (IopCapU32(s, IOP_CAP_IMAGECLASS, &imageClass) != 0 || !s->model) return;
  uint32_t pixelType = 0, bitDepth = 0;
  if (IopCapModel::TranslateClassToCompBpp(static_cast<int>(imageClass), &pixelType, &bitDepth) != IOP_OK) return;
  s->model->SetCurrentCapabilityNoSyn(IOP_ICAP_PIXELTYPE, &pixelType);
  s->model->SetCurrentCapabilityNoSyn(IOP_ICAP_BITDEPTH, &bitDepth);
}

// Landscape pages swap the two resolutions on the driver.
void SetResolutionsOnDevice(IopManagerState* s, IopScanPort* port) {
  uint32_t orientation = 0;
  if (IopCapU32(s, IOP_ICAP_ORIENTATION, &orientation) != 0 || (orientation != 1 && orientation != 3)) return;
  // Read from the model, not the driver, so that a second call does not swap them back. 300 by 600
  // reaches the driver as 600 by 300.
  const uint32_t xres = IopCapOr(s, IOP_ICAP_XRESOLUTION);
  const uint32_t yres = IopCapOr(s, IOP_ICAP_YRESOLUTION);
  IopWriteDriver(s, port, IOP_ICAP_XRESOLUTION, yres);
  IopWriteDriver(s, port, IOP_ICAP_YRESOLUTION, xres);
}

double CapReal(IopManagerState* s, uint32_t id) {
  double v = 0;
  return s->owner->GetCurrentCapabilitySetting(id, &v) == 0 ? v : 0;
}

// The paper of the job and the device frame: the driver's scan window when
// it has one, else the paper; a user frame inside it becomes ICAP_FRAMES.
int SetPaperAndDeviceFrame(IopManagerState* s, IopScanPort* port) {
  // Returns 0 when the frames are written, -1 when the paper size is not found, and
  // IOP_ERR_PAPER_TOO_SMALL for a paper of no pixels.
  uint32_t size = IopCapOr(s, IOP_ICAP_SUPPORTEDSIZES);
  if (IopCapOr(s, IOP_CAP_MAXIMUMPAPER) == 1) size = 17;
  IopSetCapU32(s, IOP_CAP_PAPERINDEX, size);
  const char* driver = s->device && s->device->Capabilities() ? s->device->Capabilities()->GetDriverName() : "";
  double widthIn = 0, heightIn = 0;
  if (!ReadPaperSizeInches(driver, size, &widthIn, &heightIn)) return -1;
  const uint32_t xres = IopCapOr(s, IOP_ICAP_XRESOLUTION);
  const uint32_t yres = IopCapOr(s, IOP_ICAP_YRESOLUTION);
  // The paper is kept in 16 bits: a longer one holds 65535 pixels, not what wraps past it.
  uint32_t paperW = std::min<uint32_t>(IopTruncatePixels(widthIn * xres), 0xFFFF);
  uint32_t paperH = std::min<uint32_t>(IopTruncatePixels(heightIn * yres), 0xFFFF);
  const uint32_t physW = IopMmToPixels(CapReal(s, IOP_ICAP_PHYSICALWIDTH), xres);
  const uint32_t physH = IopMmToPixels(CapReal(s, IOP_ICAP_PHYSICALHEIGHT), yres);
  const bool autoSize = IopCapOr(s, IOP_CAP_AUTOPAGESIZE) != 0;
  if (autoSize) {
    // With automatic size the page is not known yet, so the whole physical area is used.
    paperW = physW;
    paperH = physH;
  } else {
    // A paper of no pixels would start the scanner with an empty window.
    if (paperW == 0 || paperH == 0) return Result(IOP_ERR_PAPER_TOO_SMALL);
    // The paper is cut to what the scanner can cover: 2550 pixels on a physical width of 2496
    // leave 2496.
    paperW = std::min(paperW, physW);
    paperH = std::min(paperH, physH);
  }
  DrvScanInfo info{};
  port->GetScanInfo(&info);
  uint32_t device[4] = {0, 0, paperW, paperH};
  // A scan window counts only when both its sides are non-zero.
  if (info.width && info.height) {
    device[0] = info.left;
    device[1] = info.top;
    device[2] = info.width;
    device[3] = info.height;
  }
  IopWriteDriverFrame(s, port, IOP_CAP_DEVICEFRAME, device);
  IopWriteDriverFrame(s, port, IOP_ICAP_FRAMES, device);
  if (autoSize) return 0;
  S_IopRect<double> f{};
  if (s->owner->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &f) != 0) return 0;
  const uint32_t user[4] = {IopMmToPixels(f.left, xres), IopMmToPixels(f.top, yres),
                            IopMmToPixels(f.right - f.left, xres), IopMmToPixels(f.bottom - f.top, yres)};
  // Added in 64 bits so that a large offset plus width cannot wrap and pass as inside. On a device
  // frame of 0 to 2550 a user frame from 100 with width 2500 ends at 2600 and is outside.
  const uint64_t userRight = uint64_t{user[0]} + user[2], userBottom = uint64_t{user[1]} + user[3];
  const uint64_t deviceRight = uint64_t{device[0]} + device[2], deviceBottom = uint64_t{device[1]} + device[3];
  const bool outside = user[0] < device[0] || user[1] < device[1] || userRight > deviceRight || userBottom > deviceBottom;
  if (outside) {
    IopWriteDriverFrame(s, port, IOP_ICAP_FRAMES, device);
    return 0;
  }
  if (std::memcmp(user, device, sizeof user) != 0) {
    // Without the feeder the device frame keeps its full size and the crop setting goes to 0; with
    // it the device frame shrinks to the user's as well.
    if (IopCapOr(s, IOP_CAP_AUTOFEED) == 0)
      IopSetCapU32(s, IOP_CAP_CROPSETTING, 0);
    else
      IopWriteDriverFrame(s, port, IOP_CAP_DEVICEFRAME, user);
    IopWriteDriverFrame(s, port, IOP_ICAP_FRAMES, user);
  }
  return 0;
}

}  // namespace

// The settings of both scans written to the driver.
int SetDeviceParameters(IopManagerState* s, int /*forPreview*/) {
  IopScanPort* port = IopPortOf(s);
  if (!port) return Result(IOP_ERR_DEVICE_READ);
  // The order matters: pixel type and bit depth are settled in the model before the list is sent,
  // and the later steps overwrite on the driver what the list put there.
  SetPixelTypeBitDepth(s);
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  if (port->GetCapabilityList(&ids, &count) == 0 && ids) {
    // The list may change while the driver hears of the values: walk a copy.
    const std::vector<uint32_t> list(ids, ids + count);
    for (uint32_t id : list) {
      // Frames are four numbers and go out through SetDeviceFrame, not as a single value.
      if (id == IOP_ICAP_FRAMES || id == IOP_CAP_DEVICEFRAME) continue;
      uint32_t value = 0;
      if (IopCapU32(s, id, &value) == 0) IopWriteDriver(s, port, id, value);
    }
  }
  // Text enhancement works on an 8-bit grey scan.
  if (IopTextEnhanced(s)) {
    // Sent after the list, since the model holds type 0 with 1 bit for this class and the loop may
    // have just written that.
    IopWriteDriver(s, port, IOP_ICAP_PIXELTYPE, 1);
    IopWriteDriver(s, port, IOP_ICAP_BITDEPTH, 8);
  }
  SetResolutionsOnDevice(s, port);
  SetDeviceFrame(s, port);
  return 0;
}

// Prepares a job and starts the scanner, but not the page thread: that is StartFinalScanThread's
// part. A job still running is ended first. Then come the settings, the check for film or paper,
// the start and, where job control or separation is on, the feeder's status. Success leaves
// scan.prepared set and tells the clients.
int Iop_Manager::FinalScan(HWND owner) {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  // What the user scans with from the window stays the window's.
  if (IopUiActive(s)) s->NoteUserValues();
  scan.status92Seen = 0;
  scan.status91Seen = 0;
  m_outOfPaper = 0;
  m_userCancel = 0;
  scan.quarterTurnAutoSize = 0;

  // The previous job ends before its thread object and image go.
  s->stop = 1;
  JoinPageThread(scan);
  scan.fthread.reset();
  scan.prepared = false;
  // Both flags are cleared only after the join, or the old thread could miss its order to stop.
  s->cancelPage = 0;
  s->stop = 0;
  scan.jobCancel = 0;

  scan.finalImage.reset(new (std::nothrow) IopImage());
  if (!scan.finalImage) return Result(s->messages.ErrorMessage(IOP_ERR_NO_MEMORY));
  IopScanPort* port = IopPortOf(s);
  if (!port) return Result(s->messages.ErrorMessage(IOP_ERR_DEVICE_READ));

  // Pages mode from the transfer count.
  if (!IopUiActive(s) && !s->customDataApplied) {
    // A count of 5 gives mode 4 with 5 pages, 1 gives mode 0 with one page, and -1 gives mode 3
    // with 0x7FFF. Modes other than 0 and 4 are kept.
    const int32_t count = static_cast<int32_t>(IopCapOr(s, IOP_CAP_XFERCOUNT, 1));
    const uint32_t mode = IopCapOr(s, IOP_CAP_PAGESMODE);
    if (mode == 4 || mode == 0) {
      if (count == 1) {
        IopSetCapU32(s, IOP_CAP_PAGESMODE, 0);
        IopSetCapU32(s, IOP_CAP_PAGECOUNT, 1);
      } else if (count != -1) {
        IopSetCapU32(s, IOP_CAP_PAGESMODE, 4);
        IopSetCapU32(s, IOP_CAP_PAGECOUNT, static_cast<uint32_t>(count));
      } else {
        IopSetCapU32(s, IOP_CAP_PAGESMODE, 3);
        IopSetCapU32(s, IOP_CAP_PAGECOUNT, 0x7FFF);
      }
    }
  }
  SetDeviceParameters(s, 0);

  IopImage& image = *scan.finalImage;
  uint32_t orientation = 0;
  if (IopCapOr(s, IOP_CAP_AUTOORIENTATION) == 0) {
    orientation = IopCapOr(s, IOP_ICAP_ORIENTATION);
    if (orientation != image.orientation || IopCapOr(s, IOP_ICAP_ROTATION) != 0)
      RotateImageScan(s, image, orientation);
  }
  // Each of these steps runs only when the image's state differs from the setting. Inversion is
  // further kept to pixel type 0.
  if (IopCapOr(s, IOP_CAP_MIRROR) != image.mirror) FlopFlipImageScan(image, 1);
  if (IopCapOr(s, IOP_CAP_FLIP) != image.flip) FlopFlipImageScan(image, 0);
  if (IopCapOr(s, IOP_CAP_INVERT) != image.invert && IopCapOr(s, IOP_ICAP_PIXELTYPE) == 0) image.invert ^= 1;
  scan.autoPageSize = IopCapOr(s, IOP_CAP_AUTOPAGESIZE);
  // With automatic size the page is measured only after the scanner has started, so SetImageData
  // waits until then.
  if (!scan.autoPageSize)
    SetImageData(s, &image, image.state);
  else if (IopCapOr(s, IOP_CAP_AUTOORIENTATION) == 0 && (orientation == 1 || orientation == 3))
    scan.quarterTurnAutoSize = 1;

  // Film or paper.
  scan.feederOn = IopCapOr(s, IOP_CAP_AUTOFEED);
  // Asks the driver again after every OK until something can be scanned. The feeder path needs
  // both the model's setting and the driver's; otherwise the driver must report the medium as
  // loaded.
  for (;;) {
    uint32_t autofeed = 0, loaded = 0;
    int q = port->GetCapabilityValue(IOP_CAP_AUTOFEED, &autofeed);
    if (!scan.feederOn || q != 0 || !autofeed) {
      q = port->GetCapabilityValue(IOP_CAP_FEEDERLOADED, &loaded);
      if (q != 0) {
        s->messages.ErrorMessage(IOP_ERR_DEVICE_READ);
        IopUiBusy(s, 0);
        return Result(IOP_ERR_DEVICE_READ);
      }
      if (loaded) {
        scan.start = S_IopScanStart{1, 1, 0};
        break;
      }
    } else {
      int feeder = 0, paper = 0, both = 0;
      q = GetADFPaperState(port, &feeder, &paper, &both);
      scan.start = S_IopScanStart{feeder, paper, feeder};
      if (both) break;
      if (q != 0) {
        s->messages.ErrorMessage(IOP_ERR_DEVICE_READ);
        scan.finalImage.reset();
        return Result(IOP_ERR_DEVICE_READ);
      }
    }
    // An answer other than OK gives up the job; nothing has been started, so there is no scan to
    // stop.
    if (s->messages.AlertMessage(IOP_ERR_CHECK_FILM) != IDOK) {
      if (!scan.feederOn) IopUiBusy(s, 0);
      scan.finalImage.reset();
      return Result(IOP_ERR_CHECK_FILM);
    }
  }

  if (!IopUiActive(s) && !s->customDataApplied) {
    const int framed = SetPaperAndDeviceFrame(s, port);
    if (framed == Result(IOP_ERR_PAPER_TOO_SMALL)) {
      s->messages.ErrorMessage(IOP_ERR_PAPER_TOO_SMALL);
      IopUiBusy(s, 0);
    }
    // A paper size that was not found, -1, ends here without a box.
    if (framed != 0) {
      scan.finalImage.reset();
      return framed;
    }
  }

  const int started = port->StartScan();
  // From a successful start on, each failure below has to call StopScan before it returns.
  if (started < 0) {
    const uint32_t id = started == DRV_ERR_NO_PAPER ? IOP_ERR_CHECK_FILM : IOP_ERR_SET_WINDOW;
    s->messages.ErrorMessage(id);
    IopUiBusy(s, 0);
    scan.finalImage.reset();
    return Result(id);
  }

  int r = IopCapU32(s, IOP_CAP_JOBCONTROL, &scan.jobControl);
  if (r == 0) r = IopCapU32(s, IOP_CAP_DUPLEXENABLED, &scan.duplex);
  if (r == 0) r = IopCapU32(s, IOP_CAP_JOBMODE, &scan.jobSeparation);
  if (r == 0) r = IopCapU32(s, IOP_CAP_IMAGEMODE, &scan.imageMode);
  if (r == 0) r = IopCapU32(s, IOP_CAP_AUTOFEED, &scan.feederOn);
  // Capabilities a film scanner does not carry read as 0.
  if (r == Result(IOP_ERR_CAP_UNSUPPORTED)) r = 0;

  // The feeder's job status.
  if (r == 0 && (scan.jobControl || scan.jobSeparation)) {
    for (;;) {
      char status = 0;
      if (port->GetDataFS(&status) != 0) {
        s->messages.ErrorMessage(IOP_ERR_DEVICE_READ);
        IopUiBusy(s, 0);
        port->StopScan();
        return Result(IOP_ERR_DEVICE_READ);
      }
      // Status 0x10 lets the job go on at once. Otherwise IopFeederStatusStep decides: 1 goes on,
      // 0 asks for the status again, and other results end the job.
      const uint8_t st = static_cast<uint8_t>(status);
      if (st == 0x10) break;
      const int step = IopFeederStatusStep(s, st);
      if (step == 1) break;
      if (step == Result(kIopCancelled)) {
        scan.finalImage.reset();
        port->StopScan();
        return Result(s->messages.ErrorMessage(kIopCancelled));
      }
      if (step != 0) {
        r = step;
        break;
      }
    }
  }
  if (r != 0) {
    port->StopScan();
    return r;
  }

  // Automatic page size: the page the driver found, its width in whole 16 pixels.
  if (scan.autoPageSize) {
    DrvSize size{};
    if (port->GetDataSize(&size) != 0) {
      s->messages.ErrorMessage(IOP_ERR_DEVICE_READ);
      IopUiBusy(s, 0);
      port->StopScan();
      return Result(IOP_ERR_DEVICE_READ);
    }
    const uint32_t device[4] = {size.left, size.top, IopRoundUp16(size.width), size.height};
    IopWriteDriverFrame(s, port, IOP_CAP_DEVICEFRAME, device);
    SetImageData(s, scan.finalImage.get(), scan.finalImage->state);
  }

  scan.fthread.reset(new (std::nothrow) ScanPagesThread(s, owner));
  if (!scan.fthread) {
    port->StopScan();
    scan.finalImage.reset();
    const uint32_t shown = s->messages.ErrorMessage(IOP_ERR_NO_MEMORY);
    IopUiBusy(s, 0);
    return Result(shown);
  }
  // StartFinalScanThread accepts a job only with this set.
  scan.prepared = true;
  // Clients get the address of this local copy, which is valid only during the call.
  S_IopScanStart start = scan.start;
  NotifyClients(IOP_EVENT_FINAL_STARTED, reinterpret_cast<uintptr_t>(&start));
  return 0;
}

int Iop_Manager::StartFinalScanThread() {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  // Only a job FinalScan prepared, and only one thread at a time.
  if (!scan.fthread || !scan.prepared || scan.hFinalScanThread) return Result(IOP_ERR_UNRECOVERABLE);
  QfWaitPumping(s->finalMutex, INFINITE);
  // Reset before the thread exists: done later, it could wipe out a signal already given and the
  // wait below would not end.
  ResetEvent(s->startedEvent);
  scan.hFinalScanThread = CreateThread(nullptr, 0, PageThreadStart, scan.fthread.get(), 0, nullptr);
  int result = 0;
  if (scan.hFinalScanThread) {
    scan.prepared = false;
    QfWaitPumping(s->startedEvent, INFINITE);
  } else {
    // The prepared job is kept, so the start can be tried again.
    result = Result(s->messages.ErrorMessage(IOP_ERR_CREATE_THREAD));
  }
  ReleaseMutex(s->finalMutex);
  return result;
}

// Ends the job and drops what it holds, including the image. The thread is joined before its
// object is freed, and stop is cleared only after that.
int Iop_Manager::StopFinalScanThread() {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  if (scan.fthread && scan.fthread->Progress()) scan.fthread->Progress()->Close();
  s->stop = 1;
  JoinPageThread(scan);
  s->cancelPage = 0;
  s->stop = 0;
  int result = 0;
  if (scan.fthread) {
    // The exchange gives the stop to whoever sets the flag first, so the scanner is not stopped
    // twice for one job.
    if (!scan.fthread->scanStopped.exchange(1))
      if (IopScanPort* port = IopPortOf(s)) result = port->StopScan();
    scan.fthread.reset();
  }
  scan.prepared = false;
  scan.finalImage.reset();
  s->haveFinalImage = false;
  return result;
}

// Unlike StopFinalScanThread this keeps the final image and leaves cancelPage set; FinalScan and
// StopFinalScanThread clear it. A preview is waited for only when there is no final job.
void Iop_Manager::Cancel() {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  s->cancelPage = 1;
  if (scan.fthread) {
    JoinPageThread(scan);
    if (!scan.fthread->scanStopped.exchange(1))
      if (IopScanPort* port = IopPortOf(s)) port->StopScan();
    scan.fthread.reset();
    scan.prepared = false;
  } else if (scan.hPreviewThread) {
    QfWaitPumping(scan.hPreviewThread, INFINITE);
    CloseHandle(scan.hPreviewThread);
    scan.hPreviewThread = nullptr;
  }
}

// Only raises the flag; the page thread is not waited for here.
void Iop_Manager::CancelPage() { State()->cancelPage = 1; }

bool Iop_Manager::PageThreadStopping() {
  IopManagerState* s = State();
  return s->stop || s->cancelPage;
}
