// The page pipeline of final pages: orientation by the settings or by
// recognition, the back-side step, and the turn and inversion through the
// enhancement library. Only turns and inversion reach the data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "iop_errors.h"
#include "iop_manager_state.h"
#include "iop_orientation_tables.h"
#include "iop_page_pipeline.h"
#include "iop_recognition.h"
#include "iop_scan_threads.h"
#include "paper_ini.h"

namespace {

// Rotation settings 1, 2 and 3 become 90, 180 and -90 degrees. Other values count as no turn, so
// an unexpected setting leaves the page as it lies.
long RotationDegrees(uint32_t rotation) {
  switch (rotation) {
    case 1: return 90;
    case 2: return 180;
    case 3: return -90;
    default: return 0;
  }
}

// Falls back to an empty string when there is no device or no capability table, so callers can
// pass the result on without a null check.
const char* DriverName(IopManagerState* s) {
  return s->device && s->device->Capabilities() ? s->device->Capabilities()->GetDriverName() : "";
}

}  // namespace

bool IopTextEnhanced(IopManagerState* s) {
  return (IopCapOr(s, IOP_ICAP_BITDEPTH) == 1 && IopCapOr(s, IOP_CAP_TEXTENHANCE) == 1) ||
         IopCapOr(s, IOP_CAP_IMAGECLASS) == IOP_CLASS_BW_TEXTENHANCED;
}

// Works in place: the grey rows are packed together, enhanced into a separate buffer, and the
// 1-bit rows are copied back over the start of data. The caller must own at least lines x stride
// bytes and must afterwards treat the rows as (width + 7) / 8 bytes long. Zero lines or zero width
// is a success that touches nothing.
int ClarivoProcess(IopManagerState* s, uint32_t lines, uint32_t width, char* data, uint32_t stride) {
  if (lines == 0 || width == 0) return 0;
  if (stride == 0) stride = width;
  if (stride < width) return static_cast<int>(IOP_ERR_CLARIVO);
  auto* grey = reinterpret_cast<unsigned char*>(data);
  const size_t outRow = (size_t{width} + 7) / 8;
  // The buffer is zeroed and has 16 spare bytes behind the last row. The nothrow form turns a
  // failed allocation into an error code instead of an exception.
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[outRow * lines + 16]());
  if (!out) return static_cast<int>(IOP_ERR_NO_MEMORY);
  // The enhancement reads rows of width bytes one after the other.
  if (stride != width)
    for (uint32_t y = 1; y < lines; ++y) std::memmove(grey + size_t{y} * width, grey + size_t{y} * stride, width);
  if (s->enhance.ProcessClarivo(grey, out.get(), static_cast<long>(width), static_cast<long>(lines)) != 0)
    return static_cast<int>(IOP_ERR_CLARIVO);
  // The result fits, because a packed row is never longer than the grey row it came from. Bytes
  // behind outRow * lines keep their old grey values.
  std::memcpy(grey, out.get(), outRow * lines);
  // A page that reaches the edge of the glass gets white padding past its
  // last whole byte.
  if (width % 8) {
    S_IopRect<double> frame{};
    double physicalWidth = -1;
    if (s->owner->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame) == 0 &&
        s->owner->GetCurrentCapabilitySetting(IOP_ICAP_PHYSICALWIDTH, &physicalWidth) == 0 &&
        std::fabs(frame.right - physicalWidth) < 1e-6) {
      // With a width of 20, outRow is 3 and width / 8 is 2, so byte 2 of each row becomes 0xFF.
      for (uint32_t y = 0; y < lines; ++y) std::memset(grey + y * outRow + width / 8, 0xFF, outRow - width / 8);
    }
  }
  return 0;
}

std::string IopClarivoDeviceName(IopScanPort* port) {
  if (port) {
    std::string name(20, '\0');
    int length = static_cast<int>(name.size());
    int r = port->GetDeviceName(name.data(), &length);
    // A second call is made only when the driver asks for more than the first buffer held. The
    // limit of 0x10000 keeps a nonsensical length from causing a huge allocation.
    if (r != 0 && length > static_cast<int>(name.size()) && length <= 0x10000) {
      name.assign(static_cast<size_t>(length), '\0');
      r = port->GetDeviceName(name.data(), &length);
    }
    if (r == 0) {
      // strnlen stops at the end of the buffer, so a name that fills it without a terminator is
      // still read correctly.
      name.resize(strnlen(name.data(), name.size()));
      return name;
    }
  }
  return std::string(16, ' ');
}

uint32_t InitializePreviewMemory(IopManagerState* s) {
  IopScanState& scan = IopScanStateOf(s);
  if (!scan.previewImage) return IOP_ERR_NO_MEMORY;
  return IopInitializeImageMemory(*scan.previewImage);
}

// The band layout follows what the driver reports now, not the capability settings, so the driver
// must already know its scan geometry when this is called.
uint32_t InitializeFinalScanMemory(IopManagerState* s, IopImage* image) {
  if (!image) return IOP_ERR_NO_MEMORY;
  DrvScanInfo geometry{};
  IopScanPort* port = IopPortOf(s);
  if (!port || port->GetScanInfo(&geometry) != 0) return IOP_ERR_DEVICE_READ;
  return IopPrepareBands(*image, geometry.height, geometry.bytesPerLine);
}

// Records a turn without moving pixels: the angle from the image's present orientation to the
// wanted one, plus the rotation setting, is folded into image.state. ImageProcessing later reads
// that state to turn the data. The return value is the result of reading the rotation setting, not
// of the turn.
int RotateImageScan(IopManagerState* s, IopImage& image, unsigned long orientation) {
  uint32_t rotation = 0;
  const int r = IopCapU32(s, IOP_ICAP_ROTATION, &rotation);
  const long angle = NormalizeTurnAngle(GetRotateAngle(orientation, image.orientation) + RotationDegrees(rotation));
  // When the two parts cancel out, both state and orientation stay as they were.
  if (angle != 0) {
    image.state = GetNewImageState(image.state, TurnOperationOfAngle(angle));
    image.orientation = static_cast<uint32_t>(orientation);
  }
  return r;
}

// Toggles instead of setting, so a second call with the same argument puts the flag back. Like
// RotateImageScan it changes the description of the image and not its pixels.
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

// Fills the image description from the current settings and the driver's geometry. The size is
// first worked out from the frame and then replaced by the driver's own pixel counts where the
// resolutions agree. Without a port the geometry stays zero and the frame decides.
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
  // The frame is in millimetres, hence 25.4 per inch: 254 mm at 100 dpi is about 1000 pixels. The
  // clamp to zero matters for a reversed frame, since converting a negative double to an unsigned
  // integer is undefined.
  uint32_t w = static_cast<uint32_t>(std::max(0.0, xres * (frame.right - frame.left) / 25.4));
  uint32_t h = static_cast<uint32_t>(std::max(0.0, yres * (frame.bottom - frame.top) / 25.4));

  uint32_t devX = geometry.xres, devY = geometry.yres, devW = geometry.width, devH = geometry.height;
  bool turned = false, scaled = false;
  uint32_t orientation = 0;
  if (IopCapU32(s, IOP_ICAP_ORIENTATION, &orientation) == 0) {
    static constexpr long kBase[4] = {0, 90, 180, -90};
    const long angle = NormalizeTurnAngle(kBase[orientation & 3] + RotationDegrees(IopCapOr(s, IOP_ICAP_ROTATION)));
    // The driver's geometry describes the page before the turn, so a quarter turn exchanges its
    // axes. Orientation 1 with rotation 1 adds up to 180 and exchanges nothing. With automatic
    // orientation the direction is unknown until ImageProcessing has looked at the page.
    if ((angle == 90 || angle == -90) && IopCapOr(s, IOP_CAP_AUTOORIENTATION) == 0) {
      std::swap(devX, devY);
      std::swap(devW, devH);
      turned = true;
    }
  }
  // Using the driver's count at equal resolution avoids being a pixel off through the rounding of
  // the millimetre calculation.
  if (xres == devX) w = devW; else scaled = true;
  if (yres == devY) h = devH; else scaled = true;
  if (turned && scaled) w = IopTurnedScaledWidth(w, image->bits);
  image->width = w;
  image->height = h;
  // The product is taken in 64 bits so that it cannot overflow before rounding up. A width of 2550
  // at 1 bit gives 319 bytes.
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

// Works on data and geometry together: on success geometry describes what data then holds. The
// orientation branches only settle image.state, and the pixels are turned and inverted afterwards
// from that state. A result other than 0 means that the page failed.
int ImageProcessing(IopManagerState* s, std::vector<char>& data, DrvScanInfo& geometry, int back) {
  IopScanState& scan = IopScanStateOf(s);
  if (!scan.finalImage) scan.finalImage = std::make_unique<IopImage>();
  IopImage& image = *scan.finalImage;
  // Saved because both branches restart the state. All that survives is whether it was 4 or more:
  // state 6 restarts at 4, state 2 at 0.
  const int state = image.state;
  // A text-enhanced page is scanned as 8-bit grey and becomes the 1-bit page
  // the client asked for before anything else looks at it.
  if (geometry.bitsPerPixel == 8 && IopTextEnhanced(s)) {
    // ClarivoProcess trusts its sizes, so rows shorter than the width, or a buffer shorter than
    // the geometry claims, are turned away here.
    if (geometry.bytesPerLine < geometry.width || size_t{geometry.bytesPerLine} * geometry.height > data.size())
      return static_cast<int>(IOP_ERR_CLARIVO);
    if (int r = ClarivoProcess(s, geometry.height, geometry.width, data.data(), geometry.bytesPerLine)) return r;
    geometry.bitsPerPixel = 1;
    geometry.bytesPerLine = (geometry.width + 7) / 8;
    geometry.bytesPerLine2 = geometry.bytesPerLine;
  }
  if (IopCapOr(s, IOP_CAP_AUTOORIENTATION) != 0) {
    int angle = 0;
    RecognizeDirection(DriverName(s), &angle, reinterpret_cast<unsigned char*>(data.data()),
                       static_cast<long>(geometry.bytesPerLine) * geometry.height,
                       static_cast<int>(geometry.bytesPerLine), geometry.width, IopCapOr(s, IOP_ICAP_PIXELFLAVOR));
    const int turns = angle / 90;
    // Adding 360 before the second remainder keeps the sum in 0 to 359. A recognised angle of 0
    // with rotation 3 gives -90 and so 270, which counts as a quarter turn.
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
    // Paper indexes 14 and 16 skip the lookup and keep edge 0. For the others, an index that
    // GetPaperSection answers with -1 ends the page.
    if (paperIndex != 14 && paperIndex != 16) {
      char section[32] = {};
      if (GetPaperSection(paperIndex, section) == -1) return -1;
      edge = ReadPaperEdge(DriverName(s), paperIndex);
    }
    // Comes after RotateImageScan because the back-side operation is added to the state the turn
    // has left.
    if (back)
      image.state = GetNewImageState(image.state, GetBackSideOperation(edge, orientation % 2, binding & 1));
  }

  int first = 0, second = 0;
  GetOrientActions(image.state, &first, &second);
  const uint32_t invert = IopCapOr(s, IOP_CAP_INVERT);
  const uint32_t bits = IopCapOr(s, IOP_ICAP_BITDEPTH);
  // The enhancement library turns and inverts 1-bit pages; other depths keep their data.
  if ((!second && !invert) || geometry.bitsPerPixel > 1 || bits > 1) return 0;

  // This object carries only size, depth and resolution; the pixels stay in data.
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
    // Takes ownership before the result is checked, so an image handed back along with an error is
    // freed too.
    ks.reset(turned);
    if (r != 0 || !ks) return static_cast<int>(IOP_ERR_UNRECOVERABLE);
  }
  if (invert && s->enhance.Invert(ks.get(), data.data(), nullptr, 15) != 0)
    return static_cast<int>(IOP_ERR_UNRECOVERABLE);
  // A quarter turn has exchanged the sides, so the size is read back from the image that describes
  // the result.
  geometry.width = ks->GetWidth();
  geometry.height = ks->GetHeight();
  geometry.bytesPerLine = (geometry.width + 7) / 8;
  return 0;
}
