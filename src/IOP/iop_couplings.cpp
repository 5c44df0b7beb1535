// Couplings between capabilities, run after every change of a current value.
#include <new>
#include <vector>

#include "iop_cap_model.h"
#include "iop_device.h"
#include "paper_ini.h"

namespace {

// Couplings started from inside a coupling are skipped; the guard is per
// thread so that another thread's coupling never silences this one's.
thread_local int t_synchronizeDepth = 0;

}  // namespace

// The outputs are written only for a known class, so a caller must test the result before using
// them. Text enhancement maps to 1 bit here, like plain black and white; the grey type it is
// scanned with is sent to the device separately.
uint32_t IopCapModel::TranslateClassToCompBpp(int imageClass, uint32_t* pixelType,
                                              uint32_t* bitDepth) {
  switch (imageClass) {
    case IOP_CLASS_BW:
    case IOP_CLASS_BW_TEXTENHANCED:
      *pixelType = 0;
      *bitDepth = 1;
      return IOP_OK;
    case IOP_CLASS_GRAY:
      *pixelType = 1;
      *bitDepth = 8;
      return IOP_OK;
    case IOP_CLASS_PALETTE:
      *pixelType = 3;
      *bitDepth = 8;
      return IOP_OK;
    case IOP_CLASS_RGB:
      *pixelType = 2;
      *bitDepth = 24;
      return IOP_OK;
    default:
      return IOP_ERR_CAP_UNSUPPORTED;
  }
}

// Replaces the bit depth capability by an enumeration whose only item is depth: after a change to
// colour the list holds just 24. The old object leaves the list before the new one goes in, so the
// identifier is not there twice, and it is deleted whatever InsertNew returns.
uint32_t IopCapModel::SynchronizeBitdepths(uint32_t depth) {
  Guard guard(*this);
  if (!list_) return IOP_ERR_CAP_UNSUPPORTED;
  IopCap* old = list_->RemoveCap(IOP_ICAP_BITDEPTH);
  IopCapEnum* cap = new (std::nothrow) IopCapEnum(IOP_ICAP_BITDEPTH, IOP_CONTAINER_ENUMERATION,
                                                  IOP_ITEM_UINT32, IOP_UNIT_NONE, 0, nullptr, 0,
                                                  &depth, 1, &depth, 1, depth, depth);
  uint32_t result = InsertNew(cap);
  delete old;
  return result;
}

// Reads the changed capability and writes the ones that depend on it, through the NoSyn setter
// where it sets a current value. Identifiers without a case have no coupling.
void IopCapModel::SynchronizeCaps(uint32_t id) {
  Guard guard(*this);
  if (t_synchronizeDepth != 0 || !list_) return;
  ++t_synchronizeDepth;
  // The destructor lowers the depth on every way out, including the return for an unknown pixel
  // type below; a count left above zero would switch off couplings on this thread for good.
  struct Leave {
    ~Leave() { --t_synchronizeDepth; }
  } leave;

  auto refresh = [this] {
    if (!host_) return;
    IopModelHost* host = host_;
    Defer([host] { host->RefreshPreview(); });
  };
  auto current = [this](uint32_t capId) {
    uint32_t v = 0;
    GetCurrentCapabilitySetting(capId, &v);
    return v;
  };

  switch (id) {
    case IOP_ICAP_SUPPORTEDSIZES:
    case IOP_CAP_MAXIMUMPAPER: {
      uint32_t size = current(IOP_ICAP_SUPPORTEDSIZES);
      // A maximum paper setting of 1 overrides the chosen size.
      if (current(IOP_CAP_MAXIMUMPAPER) == 1) size = IOP_PAPER_MAXIMUM;
      SetCurrentCapabilityNoSyn(IOP_CAP_PAPERINDEX, &size);
      double physWidth = 0.0;
      double physHeight = 0.0;
      bool haveWidth = GetCurrentCapabilitySetting(IOP_ICAP_PHYSICALWIDTH, &physWidth) == IOP_OK;
      bool haveHeight = GetCurrentCapabilitySetting(IOP_ICAP_PHYSICALHEIGHT, &physHeight) == IOP_OK;
      double width = physWidth;
      double height = physHeight;
      if (ReadPaperSizeMm(DriverName(), size, &width, &height)) {
        // The paper is cut to the physical size, but only in a direction whose physical size could
        // be read; the 0.0 of a failed read would shrink the frame to nothing. A paper of 297 by
        // 420 mm on a scanner of 216 by 356 mm gives a frame of 216 by 356.
        if (haveWidth && physWidth < width) width = physWidth;
        if (haveHeight && physHeight < height) height = physHeight;
      }
      IopFrame frame{0.0, 0.0, width, height};
      SetCurrentCapabilityNoSyn(IOP_ICAP_FRAMES, &frame);
      SetCurrentCapabilityNoSyn(IOP_CAP_DEVICEFRAME, &frame);
      break;
    }
    case IOP_ICAP_BRIGHTNESS:
    case IOP_ICAP_CONTRAST:
      if (current(IOP_ICAP_PIXELTYPE) != 0) {
        // The tone control changed last becomes the tone source; with pixel type 0 brightness and
        // contrast leave it as it was.
        toneSource_ = IOP_TONE_BRIGHTNESS_CONTRAST;
        refresh();
      }
      break;
    case IOP_ICAP_GAMMA:
      toneSource_ = IOP_TONE_GAMMA;
      refresh();
      break;
    case IOP_CAP_MASTERCURVE:
      toneSource_ = IOP_TONE_MASTER_CURVE;
      refresh();
      break;
    case IOP_CAP_REDCURVE:
    case IOP_CAP_GREENCURVE:
    case IOP_CAP_BLUECURVE:
      toneSource_ = IOP_TONE_RGB_CURVES;
      refresh();
      break;
    case IOP_CAP_COLORMATCH:
      if (current(IOP_ICAP_PIXELTYPE) != 0) refresh();
      break;
    case IOP_ICAP_PIXELTYPE: {
      uint32_t pixelType = current(IOP_ICAP_PIXELTYPE);
      uint32_t imageClass = current(IOP_CAP_IMAGECLASS);
      uint32_t bits = 0;
      // Grey is also the scan type of text enhancement. Without this case a pixel type of 1 would
      // turn that class into plain grey.
      if (pixelType == 1 && imageClass == IOP_CLASS_BW_TEXTENHANCED) {
        bits = 8;
      } else {
        switch (pixelType) {
          case 0: imageClass = IOP_CLASS_BW; bits = 1; break;
          case 1: imageClass = IOP_CLASS_GRAY; bits = 8; break;
          case 2: imageClass = IOP_CLASS_RGB; bits = 24; break;
          case 3: imageClass = IOP_CLASS_PALETTE; bits = 8; break;
          default: return;
        }
      }
      SetCurrentCapabilityNoSyn(IOP_CAP_IMAGECLASS, &imageClass);
      SynchronizeBitdepths(bits);
      break;
    }
    case IOP_CAP_IMAGECLASS: {
      uint32_t imageClass = current(IOP_CAP_IMAGECLASS);
      uint32_t pixelType = 0;
      uint32_t bits = 0;
      if (TranslateClassToCompBpp(static_cast<int>(imageClass), &pixelType, &bits) != IOP_OK) break;
      SetCurrentCapabilityNoSyn(IOP_ICAP_PIXELTYPE, &pixelType);
      SynchronizeBitdepths(bits);
      // The model keeps pixel type 0 for this class while the device is told 1, grey.
      if (imageClass == IOP_CLASS_BW_TEXTENHANCED && device_)
        device_->SetCapability(IOP_ICAP_PIXELTYPE, 1);
      break;
    }
    case IOP_CAP_AUTOFEED: {
      bool feeder = current(IOP_CAP_AUTOFEED) != 0;
      uint32_t width = feeder ? 55 : 25;
      uint32_t height = feeder ? 70 : 25;
      SetCurrentCapabilityNoSyn(IOP_ICAP_MINIMUMWIDTH, &width);
      SetCurrentCapabilityNoSyn(IOP_ICAP_MINIMUMHEIGHT, &height);
      break;
    }
    case IOP_ICAP_PHYSICALWIDTH:
    case IOP_ICAP_PHYSICALHEIGHT:
      InitDefaultPaperSize();
      ValidateSupportedsizesFinalRange();
      ResetPreviewFrame();
      break;
    default:
      break;
  }
}
