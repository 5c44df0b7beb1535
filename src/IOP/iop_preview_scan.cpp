// The preview scan: the preview thread reads the page in bands into the
// preview image and hands the user interface a fresh bitmap after each band.
#include <algorithm>
#include <cstring>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"
#include "win32/sync.h"
#include "win32/window.h"

int SetDeviceParameters(IopManagerState* s, int forPreview);

namespace {

void JoinPreviewThread(IopScanState& scan) {
  if (!scan.hPreviewThread) return;
  QfWaitPumping(scan.hPreviewThread, INFINITE);
  CloseHandle(scan.hPreviewThread);
  scan.hPreviewThread = nullptr;
}

int ProcessBands(IopManagerState* s, IopScanPort* port, IopImage& image) {
  DrvScanInfo geometry{};
  if (port->GetOriginalScanInfo(&geometry) != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
  const uint32_t bpl = geometry.bytesPerLine;
  const uint32_t linesPerBand = std::max<uint32_t>(1, image.linesPerBand ? image.linesPerBand : 64);
  std::vector<char> band(size_t{bpl} * linesPerBand);
  image.writePosition = 0;
  UpdateToneCurves(s);
  for (uint32_t line = 0; line < geometry.height;) {
    if (s->cancelPage) {
      port->StopScan();
      s->cancelPage = 0;
      s->owner->NotifyClients(IOP_EVENT_PREVIEW_STOPPED, 0);
      return 0;
    }
    const uint32_t lines = std::min(linesPerBand, geometry.height - line);
    uint32_t got = 0;
    const int r = port->GetDataImage(band.data(), static_cast<int>(size_t{lines} * bpl), &got);
    const uint32_t read = bpl ? got / bpl : 0;
    const size_t room = image.data.size() > image.writePosition ? image.data.size() - image.writePosition : 0;
    const size_t copy = std::min<size_t>(size_t{read} * bpl, room);
    std::memcpy(image.data.data() + image.writePosition, band.data(), copy);
    image.writePosition += static_cast<uint32_t>(copy);
    if (read > 0) {
      if (auto dib = GetBitmap(s, image)) IopReplacePreviewBitmap(s, std::move(dib));
    }
    line += read;
    if (r == DRV_ERR_END_OF_PAGE) break;
    if (r != 0) return static_cast<int>(IOP_ERR_DEVICE_READ);
    if (read == 0) break;
  }
  return 0;
}

DWORD PreviewThreadStart(LPVOID object) {
  auto* s = static_cast<IopManagerState*>(object);
  IopScanState& scan = IopScanStateOf(s);
  WaitForSingleObject(s->previewMutex, INFINITE);
  IopUiBusy(s, 1);
  IopScanPort* port = IopPortOf(s);
  int r = port ? port->StartScan() : -1;
  if (r != 0) {
    s->messages.ErrorMessage(IOP_ERR_SET_WINDOW);
  } else {
    IopImage& image = *scan.previewImage;
    DrvScanInfo geometry{};
    port->GetOriginalScanInfo(&geometry);
    if (geometry.height != image.height || geometry.width != image.width ||
        geometry.bytesPerLine != image.bytesPerLine) {
      image.width = geometry.width;
      image.height = geometry.height;
      image.bytesPerLine = geometry.bytesPerLine;
      image.totalBytes = geometry.bytesPerLine * geometry.height;
      if (geometry.bitsPerPixel) image.bits = geometry.bitsPerPixel;
      image.data.assign(image.totalBytes, 0);
    }
    r = ProcessBands(s, port, image);
    if (r != 0) s->messages.ErrorMessage(static_cast<uint32_t>(r));
    port->StopScan();
  }
  IopUiBusy(s, 0);
  ReleaseMutex(s->previewMutex);
  return 0;
}

}  // namespace

int Iop_Manager::Preview() {
  IopManagerState* s = State();
  IopScanState& scan = IopScanStateOf(s);
  JoinPreviewThread(scan);
  s->cancelPage = 0;
  SetDeviceParameters(s, 1);
  const int state = scan.previewImage ? scan.previewImage->state : 0;
  scan.previewImage = std::make_unique<IopImage>();
  SetImageData(s, scan.previewImage.get(), state);
  scan.previewImage->data.assign(scan.previewImage->totalBytes, 0);
  scan.hPreviewThread = CreateThread(nullptr, 0, PreviewThreadStart, s, 0, nullptr);
  if (!scan.hPreviewThread) return static_cast<int>(s->messages.ErrorMessage(IOP_ERR_CREATE_THREAD));
  return 0;
}
