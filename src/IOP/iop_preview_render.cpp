// Tone tables, the preview bitmap of final pages and of the preview image,
// and histograms.
#include <algorithm>
#include <cstring>

#include "iop_cap_model.h"
#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"
#include "iop_registry.h"

namespace {

const uint32_t kCurveIds[4] = {IOP_CAP_MASTERCURVE, IOP_CAP_REDCURVE, IOP_CAP_GREENCURVE, IOP_CAP_BLUECURVE};

int ToneSource(IopManagerState* s) { return s->model ? s->model->ToneSource() : 0; }

bool Fotrix(IopManagerState* s) {
  return s->device && s->device->Capabilities() &&
         IopUserDeviceValueExists(s->device->Capabilities()->GetDriverName(), "Fotrix");
}

}  // namespace

int GetToneCurve(IopManagerState* s, unsigned char* table, int channel) {
  const int source = ToneSource(s);
  if (source == IOP_TONE_MASTER_CURVE || source == IOP_TONE_RGB_CURVES) {
    unsigned char values[1024] = {};
    if (channel >= 0 && channel < 4 && s->owner->GetCurrentCapabilitySetting(kCurveIds[channel], values) == 0)
      std::memcpy(table, values, 256);
    return 1;
  }
  if (source == IOP_TONE_BRIGHTNESS_CONTRAST || source == IOP_TONE_GAMMA) {
    const int b = static_cast<int>(IopCapOr(s, IOP_ICAP_BRIGHTNESS));
    const int c = static_cast<int>(IopCapOr(s, IOP_ICAP_CONTRAST));
    const int g = static_cast<int>(IopCapOr(s, IOP_ICAP_GAMMA));
    const double gamma = g <= 50 ? 0.018 * g + 0.1 : 0.18 * g - 8;
    // The neutral settings give the identity table itself, so that an
    // inverted table is the plain complement.
    if (b == 17 && c == 17 && g == 17) {
      for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
      return 0;
    }
    s->enhance.CurveFromBCG(table, 2 * b - 100, 2 * c - 100, gamma);
    return 1;
  }
  return 0;
}

void UpdateToneCurves(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  std::lock_guard<std::mutex> lock(scan.toneMutex);
  GetToneCurve(s, scan.red, 1);
  GetToneCurve(s, scan.green, 2);
  GetToneCurve(s, scan.blue, 3);
  scan.curveActive = GetToneCurve(s, scan.gray, 0);
  if (IopCapOr(s, IOP_CAP_INVERT)) {
    for (unsigned char* t : {scan.red, scan.green, scan.blue, scan.gray})
      for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(255 - t[i]);
  }
  scan.colourMatch = IopCapOr(s, IOP_CAP_COLORMATCH);
}

void ApplyToneCurve(IopManagerState* s, char* data, uint32_t rows, uint32_t rowBytes) {
  IopScanState& scan = IopScanStateOf(s);
  std::lock_guard<std::mutex> lock(scan.toneMutex);
  // The identity leaves the data alone.
  if (!GetToneCurve(s, scan.scratch, 0) && !IopCapOr(s, IOP_CAP_INVERT)) return;
  if (ToneSource(s) == IOP_TONE_RGB_CURVES)
    s->enhance.ApplyRGBLUT(rows, rowBytes, data, scan.red, scan.green, scan.blue);
  else
    s->enhance.ApplyGrayLUT(rows, rowBytes, data, scan.gray);
}

int IopReplacePreviewBitmap(IopManagerState* s, std::shared_ptr<IopDib> bitmap) {
  IopScanState& scan = IopScanStateOf(s);
  int r = 0;
  // The new bitmap is handed over first; the old one is dropped only after
  // the user interface has the new one.
  if (s->uiEntry) r = s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, bitmap ? bitmap->data() : nullptr);
  std::shared_ptr<IopDib> old;
  {
    std::lock_guard<std::mutex> lock(scan.bitmapMutex);
    old = std::move(scan.previewBitmap);
    scan.previewBitmap = std::move(bitmap);
  }
  return r;
}

std::shared_ptr<IopDib> IopPreviewBitmap(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  std::lock_guard<std::mutex> lock(scan.bitmapMutex);
  return scan.previewBitmap;
}

int SetPreview(IopManagerState* s, const unsigned char* data, const DrvScanInfo& geometry) {
  if (!data) {
    if (s->uiEntry) s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr);
    return 0;
  }
  const uint32_t bits = geometry.bitsPerPixel ? geometry.bitsPerPixel : IopCapOr(s, IOP_ICAP_BITDEPTH);
  auto dib = IopMakeDib(data, geometry.width, geometry.height, bits, IopCapOr(s, IOP_ICAP_XRESOLUTION),
                        IopCapOr(s, IOP_ICAP_YRESOLUTION), IopCapOr(s, IOP_ICAP_PIXELFLAVOR) == 1);
  if (!dib) return static_cast<int>(IOP_ERR_NO_MEMORY);
  return IopReplacePreviewBitmap(s, std::move(dib));
}

std::shared_ptr<IopDib> GetBitmap(IopManagerState* s, const IopImage& image) {
  if (image.data.empty()) return nullptr;
  auto dib = IopMakeDib(image.data.data(), image.width, image.height, image.bits, image.xResolution,
                        image.yResolution, false);
  const IopDibInfo info = IopDibGeometry(*dib);
  unsigned char* bits = IopDibBits(*dib);
  if (IopCapOr(s, IOP_ICAP_PIXELTYPE) != 0) {
    UpdateToneCurves(s);
    ApplyToneCurve(s, reinterpret_cast<char*>(bits), image.height, info.rowBytes);
  }
  if (!Fotrix(s) && image.bits == 24 && IopScanStateOf(s).colourMatch) {
    s->enhance.InitProfiles(ENH_DEVICE_SCANNER, ENH_DEVICE_MONITOR, 1);
    s->enhance.ColorMatching(bits, image.width, image.height, info.rowBytes);
    s->enhance.DisposeProfiles();
  }
  if (image.bits == 24) SwapRGB(bits, image.height, image.width, info.rowBytes);
  return dib;
}

int Iop_Manager::RefreshPreview() {
  IopManagerState* s = State();
  if (!s->refreshEnabled) return 0;
  IopScanState& scan = IopScanStateOf(s);
  // A closed user interface shows nothing, so it is told nothing.
  const bool shown = s->uiEntry && s->uiActive;
  if (!scan.previewImage) return shown ? s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr) : 0;
  auto dib = GetBitmap(s, *scan.previewImage);
  if (!dib) return shown ? s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr) : 0;
  return IopReplacePreviewBitmap(s, std::move(dib));
}

int GetHistogram(IopManagerState* s, uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue,
                 uint32_t* max) {
  IopScanState& scan = IopScanStateOf(s);
  if (!IopPreviewBitmap(s) || !scan.previewImage || scan.previewImage->data.empty()) {
    IopHistogram(nullptr, 0, 0, 0, 0, gray, red, green, blue, max);
    return 1;
  }
  const IopImage& image = *scan.previewImage;
  const int r = IopHistogram(image.data.data(), image.height, image.bytesPerLine, image.width, image.bits, gray,
                             red, green, blue, max);
  return r == 0 ? 0 : 0;
}
