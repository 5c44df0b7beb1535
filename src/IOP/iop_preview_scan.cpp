// The preview scan: the preview thread reads the page in bands into the
// preview image and hands the user interface a fresh bitmap after each band.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_page_pipeline.h"
#include "iop_paper_size.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"
#include "win32/sync.h"
#include "win32/window.h"

int SetDeviceParameters(IopManagerState* s, int forPreview);

namespace {

// Waits for the thread to end by itself, without asking it to stop. Clearing the handle makes a
// second call do nothing. The preview thread must not call this, since it would wait for its own
// end.
void JoinPreviewThread(IopScanState& scan) {
  if (!scan.hPreviewThread) return;
  QfWaitPumping(scan.hPreviewThread, INFINITE);
  CloseHandle(scan.hPreviewThread);
  scan.hPreviewThread = nullptr;
}

// The paper record follows the frame of the preview.
void SetNewPaperSize(IopManagerState* s) {
  IopPaperSize paper;
  paper.id = IopCapOr(s, IOP_ICAP_SUPPORTEDSIZES);
  S_IopRect<double> frame{};
  s->owner->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame);
  // The size is the extent of the frame, not its far edges: left 0.5 and right 8.0 give a width of
  // 7.5.
  paper.width = frame.right - frame.left;
  paper.height = frame.bottom - frame.top;
  s->owner->SetCurrentCapability(IOP_CAP_PAPER, &paper);
}

// What the preview image holds of a scan with the driver's geometry: the
// lines as delivered, or, with text enhancement of grey lines, as 1-bit lines.
struct PreviewLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint32_t bytesPerLine = 0;
};

PreviewLayout LayoutOf(const DrvScanInfo& g, bool enhanceGrey, uint32_t settingBits) {
  PreviewLayout l;
  l.width = g.width;
  l.height = g.height;
  if (enhanceGrey) {
    l.bits = 1;
    // Rounds up to whole bytes, so 1700 grey pixels take (1700 + 7) / 8 = 213 bytes, the last one
    // partly padding.
    l.bytesPerLine = (g.width + 7) / 8;
  } else {
    // The setting's depth fills in only when the driver reports 0.
    l.bits = g.bitsPerPixel ? g.bitsPerPixel : settingBits;
    l.bytesPerLine = g.bytesPerLine;
  }
  return l;
}

// Brings the preview image to the layout of the scan that started: the
// settings' geometry first, then the delivered one, and fresh memory.
uint32_t ReshapePreviewImage(IopManagerState* s, IopImage& image, const PreviewLayout& l, uint32_t xResolution) {
  // The settings are gathered in a local image first, so the lock covers just the field copies and
  // other holders of dataMutex see the new layout whole.
  IopImage settings;
  SetImageData(s, &settings, image.state);
  const bool autoPageSize = IopCapOr(s, IOP_CAP_AUTOPAGESIZE) != 0;
  {
    std::lock_guard<std::mutex> lock(image.dataMutex);
    image.xResolution = settings.xResolution;
    image.yResolution = settings.yResolution;
    image.imageClass = settings.imageClass;
    image.orientation = settings.orientation;
    image.flip = settings.flip;
    image.mirror = settings.mirror;
    image.invert = settings.invert;
    image.xScale = settings.xScale;
    image.yScale = settings.yScale;
    image.width = l.width;
    image.height = l.height;
    image.bits = l.bits;
    image.bytesPerLine = l.bytesPerLine;
    image.totalBytes = l.bytesPerLine * l.height;
    // The band budget applies to the lines as they are read.
    image.linesPerBand = IopLinesInaBand(xResolution, l.bytesPerLine, l.height, autoPageSize);
  }
  SetNewPaperSize(s);
  return IopInitializeImageMemory(image);
}

// Reads until the driver's line count is reached, the page ends, a read fails or a cancel
// succeeds; only the cancel sets *stopped. Errors are returned as codes and reported by the
// caller.
int ProcessBands(IopManagerState* s, IopScanPort* port, IopImage& image, bool enhanceGrey, bool* stopped) {
  const uint32_t linesPerBand = std::max<uint32_t>(1, image.linesPerBand ? image.linesPerBand : 64);
  UpdateToneCurves(s);
  DrvScanInfo geometry{};
  if (port->GetOriginalScanInfo(&geometry) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
  const uint32_t bpl = geometry.bytesPerLine;
  // Guards the division by bpl below; the run then ends without an error.
  if (bpl == 0) return 0;
  std::unique_ptr<char[]> band(new (std::nothrow) char[size_t{bpl} * linesPerBand]);
  if (!band) return static_cast<int>(IOP_ERR_NO_MEMORY);
  {
    std::lock_guard<std::mutex> lock(image.dataMutex);
    image.writePosition = 0;
  }
  // Bytes of a line begun by the last read, kept at the start of the band.
  size_t carried = 0;
  for (uint32_t line = 0; line < geometry.height;) {
    // A cancel counts only when StopScan succeeds; otherwise reading goes on and the stop is tried
    // again before the next band. Clearing the flag keeps the request from reaching a later run.
    if (s->cancelPage && port->StopScan() == 0) {
      *stopped = true;
      s->cancelPage = 0;
      s->owner->NotifyClients(IOP_EVENT_PREVIEW_STOPPED, 0);
      return 0;
    }
    const uint32_t lines = std::min(linesPerBand, geometry.height - line);
    // carried is less than one line, so want stays above zero and the read fits the buffer. With
    // 100-byte lines and 64-line bands, a read of 250 bytes yields 2 lines and carries 50, and the
    // next read asks for 6400 - 50 = 6350.
    const size_t want = size_t{lines} * bpl - carried;
    uint32_t got = 0;
    const int r = port->GetDataImage(band.get() + carried, static_cast<int>(want), &got);
    const size_t held = carried + std::min<size_t>(got, want);
    const uint32_t read = static_cast<uint32_t>(held / bpl);
    if (read > 0) {
      if (enhanceGrey) {
        if (int e = ClarivoProcess(s, read, geometry.width, band.get(), bpl)) return e;
      }
      {
        std::lock_guard<std::mutex> lock(image.dataMutex);
        // The image's line length counts here, not bpl: an enhanced grey line of 1700 bytes is
        // stored as 213. Bytes beyond the image memory are dropped.
        const size_t bytes = size_t{read} * image.bytesPerLine;
        const size_t room = image.data.size() > image.writePosition ? image.data.size() - image.writePosition : 0;
        const size_t copy = std::min(bytes, room);
        if (copy) std::memcpy(image.data.data() + image.writePosition, band.get(), copy);
        image.writePosition += static_cast<uint32_t>(copy);
      }
      // Called after the lock's scope has ended. Without a new bitmap the previous one stays in
      // place.
      if (auto dib = GetBitmap(s, image)) IopReplacePreviewBitmap(s, std::move(dib));
    }
    carried = held - size_t{read} * bpl;
    // Must follow the copy above, because the unfinished line overwrites the start of the band.
    if (carried) std::memmove(band.get(), band.get() + size_t{read} * bpl, carried);
    line += read;
    // Tested after the lines are stored, so data that arrives together with the end-of-page code
    // is kept. An empty read also ends the loop, which could otherwise spin without progress.
    if (r == DRV_ERR_END_OF_PAGE) break;
    if (r != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
    if (got == 0) break;
  }
  return 0;
}

// Ends a preview run: the scanner stops, the user interface is idle again
// and the mutex goes back.
void EndPreview(IopManagerState* s, IopScanPort* port, bool stop) {
  if (stop && port) port->StopScan();
  IopUiBusy(s, 0);
  // Has to happen on the preview thread, since only the thread that took a mutex can release it.
  ReleaseMutex(s->previewMutex);
}

// Each return after the wait passes through EndPreview, or the mutex would stay taken. The thread
// works on scan.previewImage by reference, which is why Preview joins it before replacing the
// image.
DWORD PreviewThreadStart(LPVOID object) {
  auto* s = static_cast<IopManagerState*>(object);
  IopScanState& scan = IopScanStateOf(s);
  WaitForSingleObject(s->previewMutex, INFINITE);
  IopUiBusy(s, 1);
  IopScanPort* port = IopPortOf(s);
  if (!port || port->StartScan() != 0) {
    s->messages.ErrorMessage(IOP_ERR_SET_WINDOW);
    // No scan has started, so there is none to stop.
    EndPreview(s, port, false);
    return IOP_ERR_SET_WINDOW;
  }
  IopImage& image = *scan.previewImage;
  const uint32_t bits = IopCapOr(s, IOP_ICAP_BITDEPTH);
  const bool textEnhanced = IopTextEnhanced(s);
  DrvScanInfo geometry{};
  port->GetOriginalScanInfo(&geometry);
  const bool enhanceGrey = textEnhanced && geometry.bitsPerPixel == 8;
  const PreviewLayout layout = LayoutOf(geometry, enhanceGrey, bits);
  bool reshape;
  {
    std::lock_guard<std::mutex> lock(image.dataMutex);
    // The memory size is compared as well, so an image with matching fields but other memory is
    // still rebuilt. Widening to size_t keeps the product from wrapping at 32 bits.
    reshape = layout.width != image.width || layout.height != image.height ||
              layout.bytesPerLine != image.bytesPerLine || layout.bits != image.bits ||
              image.data.size() != size_t{layout.bytesPerLine} * layout.height;
  }
  if (reshape) {
    if (uint32_t r = ReshapePreviewImage(s, image, layout, geometry.xres)) {
      const uint32_t shown = s->messages.ErrorMessage(r);
      EndPreview(s, port, true);
      return shown;
    }
  }

  const bool profiles = !IopFotrix(s) && bits == 24 && IopCapOr(s, IOP_CAP_COLORMATCH) == 1;
  if (profiles && s->enhance.InitProfiles(ENH_DEVICE_SCANNER, ENH_DEVICE_MONITOR, 1) != 0) {
    s->messages.ErrorMessage(IOP_ERR_PROFILES);
    EndPreview(s, port, true);
    return IOP_ERR_PROFILES;
  }
  if (textEnhanced) {
    std::string name = IopClarivoDeviceName(port);
    if (s->enhance.StartClarivo(name.data()) != 0) {
      // This early return skips the disposal after ProcessBands, so the profiles are released
      // here.
      if (profiles) s->enhance.DisposeProfiles();
      s->messages.ErrorMessage(IOP_ERR_LOAD_CLARIVO);
      EndPreview(s, port, true);
      return IOP_ERR_LOAD_CLARIVO;
    }
  }

  bool stopped = false;
  int r = ProcessBands(s, port, image, enhanceGrey, &stopped);
  if (profiles) s->enhance.DisposeProfiles();
  if (textEnhanced) s->enhance.EndClarivo();
  if (r != 0) r = static_cast<int>(s->messages.ErrorMessage(static_cast<uint32_t>(r)));
  // After a successful cancel ProcessBands has already stopped the scanner.
  EndPreview(s, port, !stopped);
  return static_cast<DWORD>(r);
}

}  // namespace

void IopEndPreviewThread(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  if (!scan.hPreviewThread) return;
  // Set before the join so that ProcessBands can leave at its next band instead of reading the
  // whole page. The reset after the join drops a request the thread ended without seeing.
  s->cancelPage = 1;
  JoinPreviewThread(scan);
  s->cancelPage = 0;
}

// Returns 0 once the thread is started; failures during the scan are reported from the thread. A
// preview still running is waited for, not cancelled.
int Iop_Manager::Preview() {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  JoinPreviewThread(scan);
  s->cancelPage = 0;
  SetDeviceParameters(s, 1);
  // Read before the reset destroys the old image, because the new one takes over its state.
  const int state = scan.previewImage ? scan.previewImage->state : 0;
  scan.previewImage.reset(new (std::nothrow) IopImage());
  if (!scan.previewImage) return static_cast<int>(s->messages.ErrorMessage(IOP_ERR_NO_MEMORY));
  SetImageData(s, scan.previewImage.get(), state);
  SetNewPaperSize(s);
  if (uint32_t r = InitializePreviewMemory(s)) {
    IopUiBusy(s, 0);
    return static_cast<int>(s->messages.ErrorMessage(r));
  }
  scan.hPreviewThread = CreateThread(nullptr, 0, PreviewThreadStart, s, 0, nullptr);
  if (!scan.hPreviewThread) return static_cast<int>(s->messages.ErrorMessage(IOP_ERR_CREATE_THREAD));
  return 0;
}
