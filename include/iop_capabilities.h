// Capability identifiers, container, item-type and units codes, and the small
// records that describe capabilities across the image-operations manager's
// interface. The driver, the bridge, the manager, the user interface and the
// TWAIN client all use these numbers with one meaning.
#pragma once

#include <cstddef>
#include <cstdint>

// Capability identifiers: TWAIN's numbers for the standard capabilities, the
// suite's own from 0x8000 up. The IOP_ prefix keeps them clear of a TWAIN
// header's macros of the same names.
enum IopCapabilityIds : uint32_t {
  IOP_CAP_XFERCOUNT = 0x0001,
  IOP_ICAP_COMPRESSION = 0x0100,
  IOP_ICAP_PIXELTYPE = 0x0101,
  IOP_ICAP_UNITS = 0x0102,
  IOP_ICAP_XFERMECH = 0x0103,
  IOP_CAP_FEEDERENABLED = 0x1002,
  IOP_CAP_FEEDERLOADED = 0x1003,
  IOP_CAP_SUPPORTEDCAPS = 0x1005,
  IOP_CAP_AUTOFEED = 0x1007,
  IOP_CAP_INDICATORS = 0x100B,
  IOP_CAP_UICONTROLLABLE = 0x100E,
  IOP_CAP_DEVICEONLINE = 0x100F,
  IOP_CAP_DUPLEX = 0x1012,
  IOP_CAP_DUPLEXENABLED = 0x1013,
  IOP_CAP_ENABLEDSUIONLY = 0x1014,
  IOP_CAP_CUSTOMDSDATA = 0x1015,
  IOP_CAP_JOBCONTROL = 0x1017,
  IOP_ICAP_AUTOBRIGHT = 0x1100,
  IOP_ICAP_BRIGHTNESS = 0x1101,
  IOP_ICAP_CONTRAST = 0x1103,
  IOP_ICAP_GAMMA = 0x1108,
  IOP_ICAP_HIGHLIGHT = 0x110A,
  IOP_ICAP_IMAGEFILEFORMAT = 0x110C,
  IOP_ICAP_ORIENTATION = 0x1110,
  IOP_ICAP_PHYSICALWIDTH = 0x1111,   // millimetres in the manager
  IOP_ICAP_PHYSICALHEIGHT = 0x1112,  // millimetres in the manager
  IOP_ICAP_SHADOW = 0x1113,
  IOP_ICAP_FRAMES = 0x1114,          // millimetres in the manager
  IOP_ICAP_XNATIVERESOLUTION = 0x1116,
  IOP_ICAP_YNATIVERESOLUTION = 0x1117,
  IOP_ICAP_XRESOLUTION = 0x1118,
  IOP_ICAP_YRESOLUTION = 0x1119,
  IOP_ICAP_MAXFRAMES = 0x111A,
  IOP_ICAP_BITORDER = 0x111C,
  IOP_ICAP_CCITTKFACTOR = 0x111D,
  IOP_ICAP_PIXELFLAVOR = 0x111F,
  IOP_ICAP_PLANARCHUNKY = 0x1120,
  IOP_ICAP_ROTATION = 0x1121,
  IOP_ICAP_SUPPORTEDSIZES = 0x1122,
  IOP_ICAP_THRESHOLD = 0x1123,
  IOP_ICAP_XSCALING = 0x1124,
  IOP_ICAP_YSCALING = 0x1125,
  IOP_ICAP_BITDEPTH = 0x112B,
  IOP_ICAP_UNDEFINEDIMAGESIZE = 0x112D,
  IOP_ICAP_MINIMUMHEIGHT = 0x1130,
  IOP_ICAP_MINIMUMWIDTH = 0x1131,

  // The suite's own capabilities. Driver ones (container as the manager holds them):
  IOP_CAP_HALFTONE = 0x8068,          // enumeration: halftone pattern of the scan window
  IOP_CAP_DRVPHYSWIDTH = 0x806B,      // one value: physical width in 1/400 inch, settable
  IOP_CAP_DRVPHYSHEIGHT = 0x806C,     // one value: physical height in 1/400 inch, settable
  IOP_CAP_RESOLUTIONCHECK = 0x806D,   // no capability carries it; reads are refused
  IOP_CAP_DEVICEVALUE6E = 0x806E,     // read-only device value
  IOP_CAP_DEVICEVALUE6F = 0x806F,     // read-only device value
  IOP_CAP_AUTOPAGESIZE = 0x8071,      // one value: automatic page size
  IOP_CAP_DEVICEVALUE72 = 0x8072,     // one value nothing else uses
  IOP_CAP_JOBMODE = 0x8074,           // enumeration: feeder job mode 0 to 4
  IOP_CAP_PAGECOUNT = 0x8077,         // one value: number of pages to scan
  IOP_CAP_PAPERINDEX = 0x8078,        // enumeration: paper index of the device
  IOP_CAP_PAGESMODE = 0x807A,         // enumeration: pages mode (scan range) 0 to 4
  IOP_CAP_IMAGEMODE = 0x807E,         // enumeration: image mode 0 to 2
  IOP_CAP_CROPSETTING = 0x807F,       // enumeration: crop setting of the scan area
  IOP_CAP_DEVICEFRAME = 0x8080,       // frame: the whole scan area
  IOP_CAP_TRIMMING = 0x8084,          // one value: page-size detection
  IOP_CAP_SHARPNESS = 0x8085,         // range
  IOP_CAP_AUTOEXPOSURE = 0x8086,      // range: automatic exposure adjustment
  IOP_CAP_FILMPOLARITY = 0x8087,      // enumeration: 0 negative, 1 positive, 2 automatic
  IOP_CAP_IMAGEROTATION = 0x8088,     // one value: 0 portrait, 1 landscape
  IOP_CAP_MAXIMUMPAPER = 0x8089,      // one value: 1 uses paper 17
  IOP_CAP_AUTOTONE = 0x808A,          // one value: automatic tone

  // The manager's own software capabilities.
  IOP_CAP_BINDINGEDGE = 0x807B,       // enumeration 0 to 3
  IOP_CAP_AUTOORIENTATION = 0x807D,   // enumeration: orientation by character recognition
  IOP_CAP_PREVIEWAFTERSCAN = 0x8081,  // enumeration: copy each finished page into the preview
  IOP_CAP_MASTERCURVE = 0x83E9,       // look-up table
  IOP_CAP_TEXTENHANCE = 0x83EC,       // enumeration 0, 1
  IOP_CAP_COLORMATCH = 0x83ED,        // enumeration 0, 1
  IOP_CAP_IMAGECLASS = 0x83EE,        // enumeration: image class 0 to 4
  IOP_CAP_MIRROR = 0x83EF,            // enumeration 0, 1
  IOP_CAP_FLIP = 0x83F0,              // enumeration 0, 1
  IOP_CAP_INVERT = 0x83F1,            // enumeration 0, 1
  IOP_CAP_ALLCAPS = 0x83F2,           // no object: the final range lists every identifier
  IOP_CAP_PAPER = 0x83F3,             // paper record: the current paper size
  IOP_CAP_REDCURVE = 0x83F4,          // look-up table
  IOP_CAP_GREENCURVE = 0x83F5,        // look-up table
  IOP_CAP_BLUECURVE = 0x83F6,         // look-up table
};

// Paper index values of IOP_CAP_PAPERINDEX beyond TWAIN's size numbers.
enum : uint32_t {
  IOP_PAPER_TRIMMING = 14,
  IOP_PAPER_CUSTOMIZE = 15,
  IOP_PAPER_USER = 16,
  IOP_PAPER_MAXIMUM = 17,
};

// Image classes of IOP_CAP_IMAGECLASS.
enum : uint32_t {
  IOP_CLASS_BW = 0,
  IOP_CLASS_GRAY = 1,
  IOP_CLASS_PALETTE = 2,
  IOP_CLASS_RGB = 3,
  IOP_CLASS_BW_TEXTENHANCED = 4,
};

// The manager's container codes.
enum IopContainerType : uint8_t {
  IOP_CONTAINER_ONEVALUE = 1,
  IOP_CONTAINER_ENUMERATION = 2,
  IOP_CONTAINER_RANGE = 3,
  IOP_CONTAINER_FRAME = 4,
  IOP_CONTAINER_PAPER = 5,
  IOP_CONTAINER_LUT = 6,
  IOP_CONTAINER_IDARRAY = 7,  // CAP_SUPPORTEDCAPS only; behaves as an enumeration
};

// Item-type codes of the manager.
enum IopItemType : uint8_t {
  IOP_ITEM_NONE = 0,
  IOP_ITEM_INT8 = 1,
  IOP_ITEM_UINT8 = 2,    // look-up-table entries
  IOP_ITEM_INT16 = 3,
  IOP_ITEM_UINT16 = 4,
  IOP_ITEM_INT32 = 5,
  IOP_ITEM_UINT32 = 6,   // every 32-bit integer value
  IOP_ITEM_DOUBLE = 7,   // physical sizes and frames in millimetres
  IOP_ITEM_PAPER = 8,    // paper records (declared size; the stored record is 288 bytes)
};

// Byte size of one item of each item type.
inline constexpr int kIopItemSizes[9] = {0, 1, 1, 2, 2, 4, 4, 8, 277};

constexpr int IopItemSize(unsigned itemType) {
  return itemType < 9 ? kIopItemSizes[itemType] : 0;
}

// Units codes.
enum IopUnits : uint8_t {
  IOP_UNIT_NONE = 0,
  IOP_UNIT_MM = 1,
  IOP_UNIT_400TH_INCH = 3,  // from the driver
  IOP_UNIT_DPI = 4,         // from the driver
};

// Capability flags (header byte of a capability, and the driver's flags word).
enum : uint8_t {
  IOP_CAPFLAG_READ_DRIVER = 0x01,    // read the driver's value before the current value
  IOP_CAPFLAG_WRITE_THROUGH = 0x02,  // write every new current value through to the driver
};

// One entry of the manager's list of supported capabilities.
struct S_IopSupportedCaps {
  uint32_t id;
  uint8_t container;
  uint8_t itemType;
  uint8_t units;
  uint8_t flags;
};
static_assert(sizeof(S_IopSupportedCaps) == 8);
static_assert(offsetof(S_IopSupportedCaps, container) == 4);

// The range triplet of a range capability: maximum first.
struct IopRange {
  uint32_t maximum;
  uint32_t minimum;
  uint32_t step;
};
static_assert(sizeof(IopRange) == 12);

// A rectangle; with doubles, the value of frame capabilities in millimetres.
template <typename T>
struct S_IopRect {
  T left;
  T top;
  T right;
  T bottom;
};
static_assert(sizeof(S_IopRect<double>) == 32);
