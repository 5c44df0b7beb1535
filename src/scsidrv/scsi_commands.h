// The scanner's command set: one builder per command block, and the data
// blocks that go with them (measurement units, window, clip window, vendor
// mode page). Multi-byte numbers are big-endian on the wire.
#pragma once

#include <cstdint>

#include "aspi_transport.h"

// Scan parameters for one scan, filled by the scan start and turned into
// SET WINDOW data.
struct ScanParameterBlock {
    uint16_t xres;
    uint16_t yres;
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t length;
    uint8_t brightness;
    uint8_t threshold;
    uint8_t contrast;
    uint8_t halftoneCode;
    uint8_t composition;  // 0 bi-level, 1 halftone
    uint8_t bitsPerPixel;
    uint8_t reverse;      // 1: the image is not reversed on the wire
    uint16_t bitOrdering;
    uint8_t compressionType;
    uint8_t compressionArgument;
    uint8_t vendorA;
    uint8_t vendorB;
    uint8_t vendorC;
    uint8_t vendorCCopy;
};

// The vendor mode page of a scan.
struct VendorModeBlock {
    uint8_t pageCode;    // 33h
    uint8_t pageLength;  // 0Eh
    uint8_t flags;       // scan-mode flags
    uint16_t pageCount;
};

constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kVendorPageLength = 30;
constexpr uint32_t kUnitsDataLength = 12;
constexpr uint32_t kWindowDataLength = 52;
constexpr uint32_t kVendorStatusLength = 20;
constexpr uint32_t kVendorModeDataLength = 20;
constexpr uint32_t kImageSizeLength = 16;
constexpr uint32_t kMaxImageRead = 0xFFFFFF;

ScsiCommandBlock TestUnitReadyCommand();
// The standard inquiry; polled for the scanner search.
ScsiCommandBlock InquiryCommand(uint8_t* data, bool polled);
ScsiCommandBlock VendorInquiryCommand(uint8_t* data);
ScsiCommandBlock ModeSelectUnitsCommand(uint8_t* data);
ScsiCommandBlock ReserveUnitCommand();
ScsiCommandBlock ReleaseUnitCommand();
ScsiCommandBlock ScanCommand(uint8_t* windowId);
ScsiCommandBlock SendDiagnosticCommand();
ScsiCommandBlock SetWindowCommand(uint8_t* data);
ScsiCommandBlock GetWindowCommand(uint8_t* data);
// READ(10) of image data; the caller keeps length within kMaxImageRead.
ScsiCommandBlock ReadImageCommand(void* data, uint32_t length);
ScsiCommandBlock ReadImageSizeCommand(uint8_t* data);
ScsiCommandBlock ReadPageStatusCommand(uint8_t* data);
ScsiCommandBlock ObjectPositionUnloadCommand();
ScsiCommandBlock VendorStatusCommand(uint8_t* data);
ScsiCommandBlock VendorModePageCommand(uint8_t* data);
ScsiCommandBlock VendorStopCommand();
ScsiCommandBlock ClipWindowCommand(uint8_t* data);

// The vendor page buffer before the read, and its numbers in host order after it.
void PresetVendorPage(uint8_t* page);
void ConvertVendorPage(uint8_t* page);
// The value at bytes 5-6 of a converted vendor page.
uint16_t VendorPageDeviceValue(const uint8_t* page);

void BuildUnitsData(uint16_t divisor, uint8_t* data);
// Window data; physicalWidth is the scanner's width in pixels at the block's
// x resolution, which keeps the window's left edge on the device.
void BuildWindowData(const ScanParameterBlock& block, uint32_t physicalWidth, uint8_t* data);
// The window width on the wire: rounded up to 8, then to 16 pixels.
uint32_t WindowWidth(uint32_t width);
// True when window data read back (GET WINDOW) holds the resolutions, the
// area and the bits per pixel of the window data sent: the scanner's lines
// are then as long and as many as the page that is built from them.
bool WindowKept(const uint8_t* sent, const uint8_t* read);
void BuildClipWindowData(uint32_t left, uint32_t top, uint32_t width, uint32_t height, bool reverse,
                         uint8_t* data);
void BuildVendorModeData(const VendorModeBlock& block, uint8_t* data);

uint32_t ReadBe32(const uint8_t* p);
