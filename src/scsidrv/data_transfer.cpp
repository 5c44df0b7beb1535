#include "data_transfer.h"

#include <cstring>

#include "capability_table.h"
#include "device_sequences.h"
#include "driver_errors.h"
#include "driver_front.h"
#include "qf_export.h"
#include "scan_setup.h"
#include "scsidrv_exports.h"

namespace {

constexpr uint32_t kFrames = 0x1114;
constexpr uint32_t kDeviceFrame = 0x8080;
constexpr uint32_t kPhysicalWidth = 0x1111;
constexpr uint32_t kXResolution = 0x1118;
constexpr uint32_t kPixelFlavor = 0x111F;

// Where the reads stand in the current frame (guarded by the driver lock).
struct FrameProgress {
    uint64_t frameBytes = 0;  // by the window; 0 when unknown
    uint64_t offset = 0;      // bytes of the frame delivered
    // The last read ended exactly at the frame's end, before the scanner
    // reported it: the scanner's end of page is still to be taken.
    bool endPending = false;
};

FrameProgress progress;

int Fail(int code) {
    SetLastDriverError(code);
    return code;
}

// Takes the scanner's end of a frame that a read already finished exactly.
// Bytes the scanner still sends count as data of the caller's read.
int TakePendingEnd(uint8_t* buffer, uint32_t request, uint32_t* got) {
    progress.endPending = false;
    const int result = ReadImageData(buffer, request, got);
    progress.offset = 0;
    if (result == DRV_ERR_END_OF_PAGE && *got == 0) return DRV_OK;
    return result == DRV_OK ? DRV_OK : result;
}

int ReadFrameData(uint8_t* buffer, uint32_t request, uint32_t* got) {
    *got = 0;
    if (progress.endPending) {
        const int taken = TakePendingEnd(buffer, request, got);
        if (taken != DRV_OK || *got != 0) {
            progress.offset += *got;
            return taken;
        }
    }
    int result = ReadImageData(buffer, request, got);
    if (result == DRV_ERR_END_OF_PAGE) {
        progress.offset = 0;
        return result;
    }
    progress.offset += *got;
    if (result == DRV_OK && progress.frameBytes != 0 && progress.offset >= progress.frameBytes) {
        // The page ends with this read; say so now rather than with an empty read later.
        progress.offset = 0;
        progress.endPending = true;
        result = Fail(DRV_ERR_END_OF_PAGE);
    }
    return result;
}

}  // namespace

void BeginFrames(uint64_t frameBytes) { progress = FrameProgress{frameBytes, 0, false}; }

int StopScanning() {
    if (!DriverIsOpen()) return DRV_OK;
    Driver().state = DRV_STATE_OPEN;
    progress = FrameProgress{};
    return StopDevice();
}

extern "C" {

QF_EXPORT int StopScan() {
    auto lock = DriverLock();
    return StopScanning();
}

QF_EXPORT int GetDataFS(char* status) {
    auto lock = DriverLock();
    if (!status) return DRV_ERR_NULL_POINTER;
    uint8_t byte = 0;
    const int result = ReadPageStatus(&byte);
    *status = static_cast<char>(byte);
    return result;
}

QF_EXPORT int GetDataSize(DrvSize* size) {
    auto lock = DriverLock();
    if (!size) return DRV_ERR_NULL_POINTER;
    uint8_t data[kImageSizeLength] = {};
    const int result = ReadImageSize(data);
    if (result != DRV_OK) return result;
    const DrvScanInfo orig = ScanInfoOf(kDeviceFrame);
    const uint32_t x = CapCurrent(kXResolution);
    if (x == 0) return DRV_OK;
    const uint32_t left = ReadBe32(&data[0]), top = ReadBe32(&data[4]);
    const uint32_t width = ReadBe32(&data[8]), height = ReadBe32(&data[12]);
    size->left = left * orig.xres / x;
    size->top = top * orig.yres / x;
    size->width = (width * orig.xres + x - 1) / x;
    size->height = (height * orig.yres + x - 1) / x;
    return DRV_OK;
}

QF_EXPORT int GetDataImage(char* buffer, int length, uint32_t* got) {
    auto lock = DriverLock();
    const DrvScanInfo orig = ScanInfoOf(kDeviceFrame);
    if (Driver().state != DRV_STATE_SCANNING) return Fail(DRV_ERR_LIBRARY_MISSING);
    if (!buffer || !got) return DRV_ERR_NULL_POINTER;
    const uint32_t lines = (length > 0 && orig.bytesPerLine) ? uint32_t(length) / orig.bytesPerLine : 0;
    if (lines == 0) return Fail(DRV_ERR_BUFFER_SHORT);
    uint32_t delivered = 0;
    const int result = ReadFrameData(reinterpret_cast<uint8_t*>(buffer), lines * orig.bytesPerLine, &delivered);
    *got = delivered;
    if (result == DRV_OK || result == DRV_ERR_END_OF_PAGE || result == DRV_ERR_NO_PAPER) return result;
    return DRV_ERR_FUNCTION_MISSING;  // -3: the read failed; the last error keeps the cause
}

QF_EXPORT int ClipWindow(char* buffer, int length, uint32_t* got) {
    auto lock = DriverLock();
    if (!buffer || !got) return DRV_ERR_NULL_POINTER;
    const DrvScanInfo orig = ScanInfoOf(kDeviceFrame);
    const DrvScanInfo cur = ScanInfoOf(kFrames);
    const uint32_t full = orig.width;
    const uint32_t physical = CapCurrent(kPhysicalWidth) * orig.xres / 400;
    const uint32_t x = CapCurrent(kXResolution);
    const uint32_t w8 = (cur.width + 7) & ~7u;
    if (orig.xres == 0 || orig.yres == 0) return Fail(DRV_ERR_BUFFER_SHORT);
    // The device frame lies centred on the physical width.
    const uint32_t margin = (physical > full ? physical - full : 0) >> 1;
    uint32_t clipLeft, clipWidth;
    if (w8 + cur.left > full) {
        clipLeft = (margin + (cur.left & ~15u)) * x / orig.xres;
        clipWidth = cur.width * x / orig.xres;
    } else {
        clipLeft = (margin + cur.left) * x / orig.xres;
        clipWidth = w8 * x / orig.xres;
    }
    const uint32_t clipTop = cur.top * x / orig.yres;
    const uint32_t clipHeight = cur.height * x / orig.yres;
    uint8_t data[kWindowDataLength];
    BuildClipWindowData(clipLeft, clipTop, clipWidth, clipHeight, CapCurrent(kPixelFlavor) == 1, data);
    const int sent = SendClipWindow(data);
    if (sent != DRV_OK) return sent;
    if (length <= 0 || cur.bytesPerLine == 0 || uint32_t(length) / cur.bytesPerLine == 0)
        return Fail(DRV_ERR_BUFFER_SHORT);
    // The clip changes what the frame holds; its size is no longer known here.
    progress = FrameProgress{};
    uint32_t delivered = 0;
    const int result = ReadImageData(buffer, uint32_t(length), &delivered);
    *got = delivered;
    if (result == DRV_ERR_END_OF_PAGE) {
        StopScanning();
        return DRV_ERR_END_OF_PAGE;
    }
    return result == DRV_OK ? DRV_OK : DRV_ERR_FUNCTION_MISSING;
}

}  // extern "C"
