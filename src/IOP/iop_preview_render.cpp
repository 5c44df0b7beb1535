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

// The position is the channel number GetToneCurve takes: 0 master, 1 red, 2 green, 3 blue.
const uint32_t kCurveIds[4] = {IOP_CAP_MASTERCURVE, IOP_CAP_REDCURVE, IOP_CAP_GREENCURVE, IOP_CAP_BLUECURVE};

int ToneSource(IopManagerState* s) { return s->model ? s->model->ToneSource() : 0; }

}  // namespace

// The answer depends on a stored value under the driver's name. GetBitmap skips colour matching
// when it is there.
bool IopFotrix(IopManagerState* s) {
  return s->device && s->device->Capabilities() &&
         IopUserDeviceValueExists(s->device->Capabilities()->GetDriverName(), "Fotrix");
}

// Fills a table of 256 levels from the active tone source. The result says whether a curve is in
// force, not whether the table was written: with a curve source it is 1 even if the curve could
// not be read, and the table then keeps what the caller put in. Callers must therefore pass an
// initialised table.
int GetToneCurve(IopManagerState* s, unsigned char* table, int channel) {
  const int source = ToneSource(s);
  if (source == IOP_TONE_MASTER_CURVE || source == IOP_TONE_RGB_CURVES) {
    unsigned char values[1024] = {};
    if (channel >= 0 && channel < 4 && s->owner->GetCurrentCapabilitySetting(kCurveIds[channel], values) == 0)
      std::memcpy(table, values, 256);
    return 1;
  }
  // These settings have no separate channels, so any channel number gives the same table.
  if (source == IOP_TONE_BRIGHTNESS_CONTRAST || source == IOP_TONE_GAMMA) {
    const int b = static_cast<int>(IopCapOr(s, IOP_ICAP_BRIGHTNESS));
    const int c = static_cast<int>(IopCapOr(s, IOP_ICAP_CONTRAST));
    const int g = static_cast<int>(IopCapOr(s, IOP_ICAP_GAMMA));
    // The two lines meet at 50, where both give a gamma of 1. Setting 0 gives 0.1 and setting 100
    // gives 10.
    const double gamma = g <= 50 ? 0.018 * g + 0.1 : 0.18 * g - 8;
    // The neutral settings give the identity table itself, so that an
    // inverted table is the plain complement.
    const bool identity = b == 17 && c == 17 && g == 17;
    if (identity) {
      for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    } else {
      // Maps brightness and contrast from 0 to 100 onto -100 to 100, so 50 becomes 0 and 75
      // becomes 50.
      s->enhance.CurveFromBCG(table, 2 * b - 100, 2 * c - 100, gamma);
    }
    // The table becomes the master table too, so a reader of 0x83E9 sees
    // the curve the preview gets; no coupling runs, the clients hear of it.
    if (s->model) s->model->SetCurrentCapabilityNoSyn(IOP_CAP_MASTERCURVE, table);
    return identity ? 0 : 1;
  }
  return 0;
}

// The tables are built without the tone lock: building one may tell the
// clients, and a client may render the preview, which takes the lock.
void UpdateToneCurves(IopManagerState* s) {
  unsigned char red[256], green[256], blue[256], gray[256];
  IopScanState& scan = IopScanStateOf(s);
  {
    // GetToneCurve may leave a table as it is, so the local copies start from the stored ones.
    std::lock_guard<std::mutex> lock(scan.toneMutex);
    std::memcpy(red, scan.red, 256);
    std::memcpy(green, scan.green, 256);
    std::memcpy(blue, scan.blue, 256);
    std::memcpy(gray, scan.gray, 256);
  }
  GetToneCurve(s, red, 1);
  GetToneCurve(s, green, 2);
  GetToneCurve(s, blue, 3);
  const int active = GetToneCurve(s, gray, 0);
  if (IopCapOr(s, IOP_CAP_INVERT)) {
    for (unsigned char* t : {red, green, blue, gray})
      for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(255 - t[i]);
  }
  const uint32_t colourMatch = IopCapOr(s, IOP_CAP_COLORMATCH);
  // The tables and both flags are stored under one lock, so that ApplyToneCurve, which copies
  // under the same lock, cannot pick up red from one update and blue from another.
  std::lock_guard<std::mutex> lock(scan.toneMutex);
  std::memcpy(scan.red, red, 256);
  std::memcpy(scan.green, green, 256);
  std::memcpy(scan.blue, blue, 256);
  std::memcpy(scan.gray, gray, 256);
  scan.curveActive = active;
  scan.colourMatch = colourMatch;
}

// Applies the tables that UpdateToneCurves stored, so that call has to come first, as in
// GetBitmap. The table built here only answers whether a curve is in force and is kept in
// scan.scratch. Inversion alone is also a reason to apply, since the stored tables carry it.
void ApplyToneCurve(IopManagerState* s, char* data, uint32_t rows, uint32_t rowBytes) {
  IopScanState& scan = IopScanStateOf(s);
  unsigned char scratch[256];
  {
    std::lock_guard<std::mutex> lock(scan.toneMutex);
    std::memcpy(scratch, scan.scratch, 256);
  }
  // The identity leaves the data alone.
  const bool apply = GetToneCurve(s, scratch, 0) || IopCapOr(s, IOP_CAP_INVERT);
  // These stay unset when nothing is to be applied; the return below comes before they are read.
  unsigned char red[256], green[256], blue[256], gray[256];
  {
    std::lock_guard<std::mutex> lock(scan.toneMutex);
    std::memcpy(scan.scratch, scratch, 256);
    if (apply) {
      std::memcpy(red, scan.red, 256);
      std::memcpy(green, scan.green, 256);
      std::memcpy(blue, scan.blue, 256);
      std::memcpy(gray, scan.gray, 256);
    }
  }
  if (!apply) return;
  // Separate curves need the three colour tables. The other sources, and inversion without a
  // curve, go through the one grey table.
  if (ToneSource(s) == IOP_TONE_RGB_CURVES)
    s->enhance.ApplyRGBLUT(rows, rowBytes, data, red, green, blue);
  else
    s->enhance.ApplyGrayLUT(rows, rowBytes, data, gray);
}

// Returns what the user interface answered, but stores the new bitmap whatever the answer is. A
// null bitmap clears the preview.
int IopReplacePreviewBitmap(IopManagerState* s, std::shared_ptr<IopDib> bitmap) {
  IopScanState& scan = IopScanStateOf(s);
  int r = 0;
  // The new bitmap is handed over first; the old one is dropped only after
  // the user interface has the new one.
  if (s->uiEntry) r = s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, bitmap ? bitmap->data() : nullptr);
  // Declared outside the locked block so that the old bitmap, if this was its last owner, is freed
  // after the mutex is released. The mutex is not held during the call to the user interface
  // either, so that call may itself ask for the preview bitmap.
  std::shared_ptr<IopDib> old;
  {
    std::lock_guard<std::mutex> lock(scan.bitmapMutex);
    old = std::move(scan.previewBitmap);
    scan.previewBitmap = std::move(bitmap);
  }
  return r;
}

// Hands out shared ownership: the bitmap stays valid for the caller even if another one replaces
// it meanwhile.
std::shared_ptr<IopDib> IopPreviewBitmap(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  std::lock_guard<std::mutex> lock(scan.bitmapMutex);
  return scan.previewBitmap;
}

int SetPreview(IopManagerState* s, const unsigned char* data, const DrvScanInfo& geometry) {
  // Without data the user interface is told to show nothing, while the stored bitmap stays.
  if (!data) {
    if (s->uiEntry) s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr);
    return 0;
  }
  // A driver depth of 0 means not reported, and the bit depth setting stands in for it.
  const uint32_t bits = geometry.bitsPerPixel ? geometry.bitsPerPixel : IopCapOr(s, IOP_ICAP_BITDEPTH);
  auto dib = IopMakeDib(data, geometry.width, geometry.height, bits, IopCapOr(s, IOP_ICAP_XRESOLUTION),
                        IopCapOr(s, IOP_ICAP_YRESOLUTION), IopCapOr(s, IOP_ICAP_PIXELFLAVOR) == 1);
  if (!dib) return static_cast<int>(IOP_ERR_NO_MEMORY);
  return IopReplacePreviewBitmap(s, std::move(dib));
}

// Stores the bitmap without telling the user interface; Iop_Manager::SetPreview does that
// afterwards. The data must hold packed rows of the size GetImageInfo reports.
int Iop_Manager::CreateBitmap(unsigned char* data) {
  IopManagerState* s = State();
  S_IopImageInfo info{};
  GetImageInfo(&info);
  auto dib = IopMakeDib(data, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.length),
                        static_cast<uint32_t>(info.bitsPerPixel), static_cast<uint32_t>(info.xResolution),
                        static_cast<uint32_t>(info.yResolution), info.pixelFlavor == 1);
  if (!dib) return static_cast<int>(IOP_ERR_NO_MEMORY);
  IopScanState& scan = IopScanStateOf(s);
  // Declared before the lock, so it is destroyed after the lock is released and the old bitmap is
  // not freed under the mutex.
  std::shared_ptr<IopDib> old;
  std::lock_guard<std::mutex> lock(scan.bitmapMutex);
  old = std::move(scan.previewBitmap);
  scan.previewBitmap = std::move(dib);
  return 0;
}

int Iop_Manager::SetPreview(unsigned char* data) {
  IopManagerState* s = State();
  if (!data) return s->uiEntry ? s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr) : 0;
  // The user interface still shows the old bitmap until it has the new one.
  std::shared_ptr<IopDib> shown = IopPreviewBitmap(s);
  if (int r = CreateBitmap(data)) return r;
  // Holding a share here keeps the pixels alive during the call, even if another thread replaces
  // the stored bitmap.
  auto bitmap = IopPreviewBitmap(s);
  return s->uiEntry ? s->uiEntry(UI_ENTRY_PREVIEWIMAGE, 0, bitmap ? bitmap->data() : nullptr) : 0;
}

unsigned short Iop_Manager::GetNumPaletteTableEntries(int bits) { return ::GetNumPaletteTableEntries(bits); }

void Iop_Manager::GetPaletteFromDIB(void*, void*) {}

// Renders an image into a new bitmap: a copy under the image lock, then tone, colour matching and
// byte order on the copy. The image's own data stays unchanged, so it can be rendered again with
// other settings. Null means no complete data or no memory.
std::shared_ptr<IopDib> GetBitmap(IopManagerState* s, const IopImage& image) {
  std::shared_ptr<IopDib> dib;
  {
    std::lock_guard<std::mutex> lock(image.dataMutex);
    const uint64_t rowBytes = (uint64_t{image.width} * image.bits + 7) / 8;
    // An image whose rows have not all arrived is refused, because IopMakeDib reads the full
    // height.
    if (image.data.empty() || image.data.size() < rowBytes * image.height) return nullptr;
    dib = IopMakeDib(image.data.data(), image.width, image.height, image.bits, image.xResolution,
                     image.yResolution, false);
  }
  if (!dib) return nullptr;
  // The geometry comes from the bitmap: the image may change once its lock is let go.
  const IopDibInfo info = IopDibGeometry(*dib);
  const uint32_t width = static_cast<uint32_t>(info.width), height = static_cast<uint32_t>(info.height);
  unsigned char* bits = IopDibBits(*dib);
  if (IopCapOr(s, IOP_ICAP_PIXELTYPE) != 0) {
    // Brings the stored tables and the colour match flag up to date before they are used below.
    // Pixel type 0 skips both tone steps.
    UpdateToneCurves(s);
    ApplyToneCurve(s, reinterpret_cast<char*>(bits), height, info.rowBytes);
  }
  if (!IopFotrix(s) && info.bits == 24 && IopScanStateOf(s).colourMatch) {
    // The profiles are opened for this one bitmap and must be disposed of again after the
    // matching.
    s->enhance.InitProfiles(ENH_DEVICE_SCANNER, ENH_DEVICE_MONITOR, 1);
    s->enhance.ColorMatching(bits, width, height, info.rowBytes);
    s->enhance.DisposeProfiles();
  }
  // Comes last: the image rows have red first, as IopHistogram reads them, while a 24-bit DIB
  // stores blue first.
  if (info.bits == 24) SwapRGB(bits, height, width, info.rowBytes);
  return dib;
}

// Renders the preview image again with the current settings and replaces the bitmap. Nothing
// happens while refreshing is switched off, and a failed rendering leaves the stored bitmap in
// place.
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

// Counts the scanned data of the preview image, not the bitmap with its tone curves. The result is
// 0 when there is a preview with data, otherwise 1 with the arrays cleared.
int GetHistogram(IopManagerState* s, uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue,
                 uint32_t* max) {
  IopScanState& scan = IopScanStateOf(s);
  const IopImage* image = scan.previewImage.get();
  if (IopPreviewBitmap(s) && image) {
    // Held through the whole count, so that the data cannot be replaced while its rows are read.
    std::lock_guard<std::mutex> lock(image->dataMutex);
    if (!image->data.empty()) {
      // Depths without a histogram leave the arrays empty and are no failure.
      const bool whole = image->data.size() >= uint64_t{image->bytesPerLine} * image->height;
      // Incomplete data is passed as null, which clears the arrays without reading; the result is
      // still 0.
      IopHistogram(whole ? image->data.data() : nullptr, image->height, image->bytesPerLine, image->width,
                   image->bits, gray, red, green, blue, max);
      return 0;
    }
  }
  IopHistogram(nullptr, 0, 0, 0, 0, gray, red, green, blue, max);
  return 1;
}

int Iop_Manager::GetHistogram(uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* max) {
  return ::GetHistogram(State(), gray, red, green, blue, max);
}
