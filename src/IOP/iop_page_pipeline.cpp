// The page pipeline of final pages: orientation by the settings or by
// recognition, the back-side step, and the turn and inversion through the
// enhancement library. Only turns and inversion reach the data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_orientation_tables.h"
#include "iop_recognition.h"
#include "iop_scan_threads.h"
#include "paper_ini.h"

namespace {

long RotationDegrees(uint32_t rotation) {
  switch (rotation) {
    case 1: return 90;
    case 2: return 180;
    case 3: return -90;
    default: return 0;
  }
}

const char* DriverName(IopManagerState* s) {
  return s->device && s->device->Capabilities() ? s->device->Capabilities()->GetDriverName() : "";
}

}  // namespace

int RotateImageScan(IopManagerState* s, IopImage& image, unsigned long orientation) {
  uint32_t rotation = 0;
  const int r = IopCapU32(s, IOP_ICAP_ROTATION, &rotation);
  const long angle = NormalizeTurnAngle(GetRotateAngle(orientation, image.orientation) + RotationDegrees(rotation));
  if (angle != 0) {
    image.state = GetNewImageState(image.state, TurnOperationOfAngle(angle));
    image.orientation = static_cast<uint32_t>(orientation);
  }
  return r;
}

int FlopFlipImageScan(IopImage& image, int mirror) {
  if (mirror == 1) {
    image.mirror ^= 1;
    image.state = GetNewImageState(image.state, 1);
  } else {
    image.flip ^= 1;
    image.state = GetNewImageState(image.state, 2);
  }
  return 0;
}

void SetImageData(IopManagerState* s, IopImage* image, int state) {
  if (!image) return;
  image->imageClass = IopCapOr(s, IOP_CAP_IMAGECLASS);
  DrvScanInfo geometry{};
  if (IopScanPort* port = IopPortOf(s)) port->GetScanInfo(&geometry);
  image->bits = IopCapOr(s, IOP_ICAP_BITDEPTH);
  S_IopRect<double> frame{};
  s->owner->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame);
  const uint32_t xres = IopCapOr(s, IOP_ICAP_XRESOLUTION);
  const uint32_t yres = IopCapOr(s, IOP_ICAP_YRESOLUTION);
  image->xResolution = xres;
  image->yResolution = yres;
  uint32_t w = static_cast<uint32_t>(std::max(0.0, xres * (frame.right - frame.left) / 25.4));
  uint32_t h = static_cast<uint32_t>(std::max(0.0, yres * (frame.bottom - frame.top) / 25.4));

  uint32_t devX = geometry.xres, devY = geometry.yres, devW = geometry.width, devH = geometry.height;
  bool turned = false, scaled = false;
  uint32_t orientation = 0;
  if (IopCapU32(s, IOP_ICAP_ORIENTATION, &orientation) == 0) {
    static constexpr long kBase[4] = {0, 90, 180, -90};
    const long angle = NormalizeTurnAngle(kBase[orientation & 3] + RotationDegrees(IopCapOr(s, IOP_ICAP_ROTATION)));
    if ((angle == 90 || angle == -90) && IopCapOr(s, IOP_CAP_AUTOORIENTATION) == 0) {
      std::swap(devX, devY);
      std::swap(devW, devH);
      turned = true;
    }
  }
  if (xres == devX) w = devW; else scaled = true;
  if (yres == devY) h = devH; else scaled = true;
  if (turned && scaled) w = IopTurnedScaledWidth(w, image->bits);
  image->width = w;
  image->height = h;
  image->bytesPerLine = static_cast<uint32_t>((uint64_t{w} * image->bits + 7) / 8);
  image->totalBytes = image->bytesPerLine * h;
  if (devW) image->xScale = static_cast<double>(w) / devW;
  if (IopCapOr(s, IOP_CAP_AUTOPAGESIZE) == 0 && devH) image->yScale = static_cast<double>(h) / devH;
  image->orientation = orientation;
  image->flip = IopCapOr(s, IOP_CAP_FLIP);
  image->mirror = IopCapOr(s, IOP_CAP_MIRROR);
  image->invert = IopCapOr(s, IOP_CAP_INVERT);
  image->state = state;
  image->linesPerBand = IopLinesInaBand(geometry.xres, image->bytesPerLine, h, IopCapOr(s, IOP_CAP_AUTOPAGESIZE) != 0);
}

int ImageProcessing(IopManagerState* s, std::vector<char>& data, DrvScanInfo& geometry, int back) {
  IopScanState& scan = IopScanStateOf(s);
  if (!scan.finalImage) scan.finalImage = std::make_unique<IopImage>();
  IopImage& image = *scan.finalImage;
  const int state = image.state;
  if (IopCapOr(s, IOP_CAP_AUTOORIENTATION) != 0) {
    int angle = 0;
    RecognizeDirection(DriverName(s), &angle, reinterpret_cast<unsigned char*>(data.data()),
                       static_cast<long>(geometry.bytesPerLine) * geometry.height,
                       static_cast<int>(geometry.bytesPerLine), geometry.width, IopCapOr(s, IOP_ICAP_PIXELFLAVOR));
    const int turns = angle / 90;
    const long sum = ((angle + RotationDegrees(IopCapOr(s, IOP_ICAP_ROTATION))) % 360 + 360) % 360;
    if (sum == 90 || sum == 270) {
      image.width = geometry.height;
      image.height = geometry.width;
      image.bytesPerLine = (geometry.height + 7) / 8;
    }
    image.state = state >= 4 ? 4 : 0;
    RotateImageScan(s, image, static_cast<unsigned long>(turns));
  } else {
    image.state = state >= 4 ? 4 : 0;
    image.orientation = 0;
    const uint32_t orientation = IopCapOr(s, IOP_ICAP_ORIENTATION);
    RotateImageScan(s, image, orientation);
    const uint32_t binding = IopCapOr(s, IOP_CAP_BINDINGEDGE);
    const uint32_t paperIndex = IopCapOr(s, IOP_CAP_PAPERINDEX);
    int edge = 0;
    if (paperIndex != 14 && paperIndex != 16) {
      char section[32] = {};
      if (GetPaperSection(paperIndex, section) == -1) return -1;
      edge = ReadPaperEdge(DriverName(s), paperIndex);
    }
    if (back)
      image.state = GetNewImageState(image.state, GetBackSideOperation(edge, orientation % 2, binding & 1));
  }

  int first = 0, second = 0;
  GetOrientActions(image.state, &first, &second);
  const uint32_t invert = IopCapOr(s, IOP_CAP_INVERT);
  const uint32_t bits = IopCapOr(s, IOP_ICAP_BITDEPTH);
  // The enhancement library turns and inverts 1-bit pages; other depths keep their data.
  if ((!second && !invert) || geometry.bitsPerPixel > 1 || bits > 1) return 0;

  auto ks = std::make_unique<KSImage>();
  ks->SetWidth(geometry.width);
  ks->SetHeight(geometry.height);
  ks->SetBits(1);
  ks->SetResolution(geometry.xres, geometry.yres);
  if (second) {
    // A quarter turn of a 1-bit page needs ceil(height / 8) x width bytes.
    const size_t turnedBytes = (size_t{geometry.height} + 7) / 8 * geometry.width;
    if (data.size() < turnedBytes) data.resize(turnedBytes);
    KSImage* turned = nullptr;
    const int r = s->enhance.Orient(ks.get(), static_cast<Enh_Orient_Type>(second), &turned, data.data(),
                                    static_cast<unsigned long>(data.size()));
    ks.reset(turned);
    if (r != 0 || !ks) return static_cast<int>(IOP_ERR_UNRECOVERABLE);
  }
  if (invert && s->enhance.Invert(ks.get(), data.data(), nullptr, 15) != 0)
    return static_cast<int>(IOP_ERR_UNRECOVERABLE);
  geometry.width = ks->GetWidth();
  geometry.height = ks->GetHeight();
  geometry.bytesPerLine = (geometry.width + 7) / 8;
  return 0;
}
