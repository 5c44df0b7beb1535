/*
 * Turns the current capability values into a scan's geometry, page mode and parameter block, and
 * starts the scan. ScanInfoOf and CurrentScanSettings read the capability table, while
 * ComputeScanInfo, ComputeScanMode and BuildScanParameters work only on their arguments. StartScan
 * runs the whole chain under the driver's lock: mode first, then the device frame, the settings,
 * the paper size and the finished block. The driver's state shows how far a start has come, and a
 * failed start resets the device and puts the state back. Sizes of the device are in 1/400 inch,
 * those of windows in pixels.
 */
#include "scan_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capability_table.h"
#include "data_transfer.h"
#include "device_sequences.h"
#include "driver_errors.h"
#include "driver_front.h"
#include "qf_export.h"
#include "scsidrv_exports.h"
#include "settings.h"
#include "win32/files.h"

namespace {

constexpr uint32_t kFrames = 0x1114;
constexpr uint32_t kDeviceFrame = 0x8080;
constexpr uint32_t kPhysicalWidth = 0x1111;
constexpr uint32_t kPhysicalHeight = 0x1112;
constexpr uint32_t kXResolution = 0x1118;
constexpr uint32_t kYResolution = 0x1119;
constexpr uint32_t kImageMode = 0x807E;
constexpr uint32_t kTrimming = 0x8084;
constexpr uint32_t kPagesMode = 0x807A;
constexpr uint32_t kPageCount = 0x8077;
constexpr uint32_t kPaperIndex = 0x8078;
constexpr uint32_t kUserPaper = 16;

constexpr uint8_t kHalftoneCodes[9] = {0, 6, 1, 3, 2, 7, 5, 4, 8};

// 1700 becomes 1712, and a multiple of 16 stays as it is.
uint32_t RoundUp16(uint32_t v) { return (v + 15) & ~15u; }

// The physical width in pixels as the scanner's limits compute it: single precision.
float PhysicalPixels(uint32_t resolution, uint32_t size400) {
    // A device 3400 units wide at 300 dpi gives 300 * 8.5 = 2550 pixels.
    return static_cast<float>(resolution) * (static_cast<float>(size400) / 400.0f);
}

// The maximum must not be negative, as std::clamp needs ordered bounds; the callers derive it from
// unsigned sizes.
double PaperValue(const char* section, const char* key, const char* fallback, const char* file, double maximum) {
    char text[256];
    GetPrivateProfileStringA(section, key, fallback, text, 255, file);
    double value = 0;
    // A NaN would pass through the clamp below unchanged, so non-finite numbers take the fallback
    // as unreadable text does.
    if (!QfParseDecimal(text, &value) || !std::isfinite(value)) QfParseDecimal(fallback, &value);
    return std::clamp(value, 0.0, maximum);
}

}  // namespace

// Fits a frame to the device in a fixed order: round the width, cut it to the device, then move
// the left edge by the width that results. At 2550 device pixels a frame 2550 wide rounds to 2560,
// is cut to 2544, and a left edge of 10 moves to 2550 - 2544 = 6.
DrvScanInfo ComputeScanInfo(const ScanGeometryInput& in) {
    DrvScanInfo info{};
    info.left = in.frame.left;
    info.top = in.frame.top;
    info.width = in.align16 ? RoundUp16(in.frame.width) : in.frame.width;
    info.height = in.frame.height;
    info.physWidth = in.physWidth;
    info.physHeight = in.physHeight;
    info.xres = in.xres;
    info.yres = in.yres;
    info.mode = in.mode;
    info.bitsPerPixel = 1;
    const float physical = PhysicalPixels(in.xres, in.physWidth);
    if (physical < static_cast<float>(info.width)) info.width = static_cast<uint32_t>(physical) & ~15u;
    // The window must end on the device: pixels against pixels, signed.
    const int64_t lastLeft = int64_t(static_cast<uint32_t>(physical)) - int64_t(info.width);
    if (lastLeft < int64_t(info.left)) info.left = lastLeft < 0 ? 0 : static_cast<uint32_t>(lastLeft);
    // Trimming takes the width from the frame again, which undoes the cut to the device;
    // BuildScanParameters repeats that cut for the scan itself.
    if (in.trimming != 0) info.width = RoundUp16(in.frame.width);
    // One bit per pixel, with a started byte counted whole: 2544 pixels take 318 bytes, 1001 take
    // 126.
    info.bytesPerLine = (info.width * 1 + 7) / 8;
    info.bytesPerLine2 = info.bytesPerLine;
    return info;
}

// Reads shared driver state, so the caller holds the driver's lock. Widths are rounded to 16 only
// once the scanner has been identified.
DrvScanInfo ScanInfoOf(uint32_t frameId) {
    ScanGeometryInput in{};
    CapFrameCopy(frameId, &in.frame);
    in.physWidth = CapCurrent(kPhysicalWidth);
    in.physHeight = CapCurrent(kPhysicalHeight);
    in.xres = CapCurrent(kXResolution);
    in.yres = CapCurrent(kYResolution);
    in.mode = static_cast<uint8_t>(CapCurrent(kImageMode));
    in.align16 = Driver().deviceCode == kDeviceCodeIdentified;
    in.trimming = CapCurrent(kTrimming);
    return ComputeScanInfo(in);
}

DrvScanMode ComputeScanMode(uint32_t pagesMode, uint32_t pageCount, uint32_t trimming) {
    DrvScanMode mode{};
    uint8_t flags = 0;
    switch (pagesMode) {
    case 1: flags = 0x30; break;
    case 2: flags = 0x20; break;
    case 3:
    case 4: flags = 0x10; break;
    default: break;
    }
    // Bit 0 of the trimming value lands on 0x40, the flag that StartScan and BuildScanParameters
    // test. Pages mode 1 with trimming 1 gives 0x30 | 0x40 | 0x80 = 0xF0.
    flags = static_cast<uint8_t>(flags | ((trimming & 0xFF) << 6));
    if (pagesMode == 1) flags |= 0x80;
    mode.flags = flags;
    if (pagesMode == 3) {
        mode.pageCount = 0x7FFF;
    } else if (pagesMode == 4) {
        // A count that is negative when read as signed becomes 0; otherwise its low 16 bits are
        // kept.
        mode.pageCount = static_cast<int32_t>(pageCount) < 0 ? 0 : static_cast<uint16_t>(pageCount);
    }
    return mode;
}

// Indexes 0, 8, 9, 11 to 15 and those above 17 have no section, so callers must expect null.
const char* PaperSection(uint32_t paperIndex) {
    static const char* const kSections[] = {nullptr,  "Paper1", "Paper2", "Paper3", "Paper4", "Paper5",
                                            "Paper6", "Paper7", nullptr,  nullptr,  "Paper10"};
    if (paperIndex < std::size(kSections)) return kSections[paperIndex];
    if (paperIndex == kUserPaper) return "Custom1";
    if (paperIndex == 17) return "Paper17";
    return nullptr;
}

PaperInches ReadPaperSize(uint32_t paperIndex, const char* paperFile, double maxWidth, double maxHeight) {
    const char* section = PaperSection(paperIndex);
    if (!section) return {0, 0};
    // The fallback sizes also pass through the clamp, so a device smaller than the default paper
    // gets its own size.
    return {PaperValue(section, "PaperWidth", "8.26", paperFile, maxWidth),
            PaperValue(section, "PaperHeight", "11.69", paperFile, maxHeight)};
}

void PaperFilePath(char* path, size_t size) {
    CRegValueList list;
    if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF", "OrvaneLumivueQF", HKEY_LOCAL_MACHINE) == 0) {
        CRegValue* folder = list.Find("InstallDirectory");
        if (folder && folder->type == RegValueString && folder->data) {
            std::snprintf(path, size, "%s\\paper.ini", static_cast<const char*>(folder->data));
            return;
        }
    }
    std::snprintf(path, size, "paper.ini");
}

ScanSettings CurrentScanSettings() {
    ScanSettings s{};
    s.physWidth = CapCurrent(kPhysicalWidth);
    s.physHeight = CapCurrent(kPhysicalHeight);
    s.paperIndex = CapCurrent(kPaperIndex);
    s.trimming = CapCurrent(kTrimming);
    s.brightness = CapCurrent(0x1101);
    s.threshold = CapCurrent(0x1123);
    s.autoBright = CapCurrent(0x1100);
    s.contrast = CapCurrent(0x1103);
    s.halftone = CapCurrent(0x8068);
    s.pixelFlavor = CapCurrent(0x111F);
    s.sharpness = CapCurrent(0x8085);
    s.exposure = CapCurrent(0x8086);
    s.polarity = CapCurrent(0x8087);
    s.rotation = CapCurrent(0x8088);
    s.autoTone = CapCurrent(0x808A);
    return s;
}

// Places the window on the device, then fills in tone and vendor bytes. The paper must already be
// limited to the physical size, as ReadPaperSize does: a clearly larger one would make the
// centring offset negative, and a negative double has no defined conversion to uint32_t.
ScanParameterBlock BuildScanParameters(const DrvScanInfo& orig, const DrvScanMode& mode, const ScanSettings& s,
                                       const PaperInches& paper) {
    ScanParameterBlock b{};
    b.xres = static_cast<uint16_t>(orig.xres);
    b.yres = static_cast<uint16_t>(orig.yres);

    const double paperWidth = orig.xres * paper.width;
    const double paperHeight = orig.yres * paper.height;
    const auto physicalWidth = static_cast<uint32_t>(s.physWidth * (orig.xres / 400.0));
    const auto physicalHeight = static_cast<uint32_t>(s.physHeight * (orig.yres / 400.0));

    uint32_t left, top;
    // With the trimming flag set the window starts at the device's corner, whatever the frame or
    // paper says.
    if (mode.flags & 0x40) {
        left = 0;
        top = 0;
    } else if (s.paperIndex == kUserPaper) {
        left = orig.left;
        top = orig.top;
    } else {
        // The frame's position counts from the edge of centred paper. Paper 8.26 inches wide at
        // 300 dpi is 2478 pixels, so on a 2550 pixel device the frame moves right by 36.
        left = static_cast<uint32_t>(orig.left + (physicalWidth - paperWidth) / 2);
        top = static_cast<uint32_t>(orig.top + (physicalHeight - paperHeight) / 2);
    }

    uint32_t width = orig.width;
    const float limit = PhysicalPixels(orig.xres, s.physWidth);
    // Under trimming ComputeScanInfo may hand over a width beyond the device, such as 2560 on 2550
    // pixels; this brings it down to 2544.
    if (s.trimming != 0 && limit < static_cast<float>(width)) width = static_cast<uint32_t>(limit) & ~15u;
    uint32_t length = orig.height;
    if (length % 2) ++length;

    // If centring or the even length pushes the window past the end, both are dropped and the
    // frame's own values return. On 3300 lines, top 10 with length 3295 rounded to 3296 would end
    // at 3306.
    if (physicalHeight < length + top) {
        top = orig.top;
        length = orig.height;
    }
    if (physicalWidth < width + left) {
        left = orig.left;
        width = orig.width;
    }
    b.left = static_cast<uint16_t>(left);
    b.top = static_cast<uint16_t>(top);
    b.width = static_cast<uint16_t>(width);
    b.length = static_cast<uint16_t>(length);

    // A setting of 0 is raised to 1, because BuildWindowData gives brightness and threshold both 0
    // a meaning of their own.
    b.brightness = static_cast<uint8_t>(s.brightness ? s.brightness : 1);
    if (s.autoBright != 0) {
        b.threshold = 0;
    } else {
        b.threshold = static_cast<uint8_t>(s.threshold ? s.threshold : 1);
    }
    b.contrast = static_cast<uint8_t>(s.contrast);
    b.halftoneCode = s.halftone < 9 ? kHalftoneCodes[s.halftone] : 0;
    // Only the low two mode bits count. Modes 0 and 2 share composition 1 and differ in the 0x40
    // bit of vendorB; 1 and 3 give composition 0.
    switch (orig.mode & 3) {
    case 0:
        b.composition = 1;
        b.vendorB |= 0x40;
        break;
    case 2: b.composition = 1; break;
    default: b.composition = 0; break;
    }
    b.bitsPerPixel = orig.bitsPerPixel;
    b.reverse = s.pixelFlavor == 1 ? 1 : 0;
    b.vendorA = static_cast<uint8_t>(s.sharpness ? s.sharpness : 1);
    // Keeps the 0x40 bit set by the switch above, so it must come after it. Mode 0, polarity 5 and
    // rotation 1 give 0x40 | 0x05 | 0x80 = 0xC5.
    b.vendorB = static_cast<uint8_t>(b.vendorB | (s.polarity & 0x3F) | ((s.rotation & 1) << 7));
    b.vendorC = static_cast<uint8_t>(s.exposure ? s.exposure : 1);
    b.vendorCCopy = b.vendorC;
    // Comes last so that it overrides the minimum of 1 set above; the pair of zeros reaches the
    // window data unchanged.
    if (s.autoTone != 0) {
        b.brightness = 0;
        b.threshold = 0;
    }
    return b;
}

// Uses the same width rounding as BuildWindowData, so the count matches the window sent. The
// length is scaled by yres / xres: 2200 at 200 by 100 dpi gives 1100 lines. A resolution of 0
// gives 0 bytes instead of a division by zero.
uint64_t FrameBytes(const ScanParameterBlock& block) {
    if (block.xres == 0) return 0;
    const uint64_t bytesPerLine = WindowWidth(block.width) / 8;
    const uint64_t lines = uint64_t(block.length) * block.yres / block.xres;
    return bytesPerLine * lines;
}

extern "C" {

QF_EXPORT int GetScanInfo(DrvScanInfo* info) {
    auto lock = DriverLock();
    if (!info) return DRV_ERR_NULL_POINTER;
    *info = ScanInfoOf(kFrames);
    return DRV_OK;
}

// Reports the device frame, the one StartScan builds its window from, where GetScanInfo reports
// the other frame capability.
QF_EXPORT int GetOriginalScanInfo(DrvScanInfo* info) {
    auto lock = DriverLock();
    if (!info) return DRV_ERR_NULL_POINTER;
    *info = ScanInfoOf(kDeviceFrame);
    return DRV_OK;
}

QF_EXPORT int GetScanMode(DrvScanMode* mode) {
    auto lock = DriverLock();
    if (!mode) return DRV_ERR_NULL_POINTER;
    *mode = ComputeScanMode(CapCurrent(kPagesMode), CapCurrent(kPageCount), CapCurrent(kTrimming));
    return DRV_OK;
}

QF_EXPORT int StartScan() {
    auto lock = DriverLock();
    DriverModule& driver = Driver();
    if (!DriverIsOpen()) {
        const int opened = OpenDriver();
        if (opened != DRV_OK) return opened;
    }
    // A start already under way counts as success, and nothing is sent a second time.
    if (driver.state == DRV_STATE_SCAN_STARTING) return DRV_OK;
    const DrvScanMode mode = ComputeScanMode(CapCurrent(kPagesMode), CapCurrent(kPageCount), CapCurrent(kTrimming));
    // Checked before the state changes, so a refusal leaves the driver open with nothing to undo.
    if ((mode.flags & 0x40) && !IsFirmwareAtLeast118()) {
        SetLastDriverError(DRV_ERR_TRIMMING_FIRMWARE);
        return DRV_ERR_TRIMMING_FIRMWARE;
    }
    const VendorModeBlock vendor{0x33, 0x0E, mode.flags, mode.pageCount};
    // From here DriverIsScanning holds, so each way out below must set the state again.
    driver.state = DRV_STATE_SCAN_STARTING;
    const DrvScanInfo orig = ScanInfoOf(kDeviceFrame);
    const ScanSettings settings = CurrentScanSettings();
    char paperFile[512];
    PaperFilePath(paperFile, sizeof paperFile);
    const PaperInches paper =
        ReadPaperSize(settings.paperIndex, paperFile, settings.physWidth / 400.0, settings.physHeight / 400.0);
    const ScanParameterBlock block = BuildScanParameters(orig, mode, settings, paper);
    const auto physicalWidth = static_cast<uint32_t>(settings.physWidth * (orig.xres / 400.0));
    const int result =
        StartDeviceScan(block, vendor, static_cast<uint16_t>(CapCurrent(kXResolution)), physicalWidth);
    if (result == DRV_OK) {
        driver.state = DRV_STATE_SCANNING;
        BeginFrames(FrameBytes(block));
        return DRV_OK;
    }
    // ResetDriver can record an error of its own, so the scan's failure is stored after it and
    // remains the last error.
    driver.state = DRV_STATE_OPEN;
    ResetDriver();
    SetLastDriverError(result);
    return result;
}

}  // extern "C"
