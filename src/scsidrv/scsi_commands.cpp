/*
 * Builds the SCSI command blocks for the scanner and the data that goes with them, and converts
 * what comes back. Nothing is sent here: each command function returns a filled block that keeps
 * the caller's data pointer, so the buffer must outlive the command. Multi-byte fields are
 * big-endian on the wire, and the Put and Swap helpers translate them. The data builders clear the
 * full fixed length first, so the caller's buffer must have at least that size and fields not set
 * go out as 0.
 */
#include "scsi_commands.h"

#include <cstring>
#include <initializer_list>

namespace {

// The listed bytes fill the front of the CDB and the rest stays 0; length is the CDB's length, not
// the list's. Without a data pointer the block's data length is 0, though a length written into
// the CDB itself stays.
ScsiCommandBlock Command(std::initializer_list<uint8_t> cdb, uint8_t length, void* data = nullptr,
                         uint32_t dataLength = 0, uint16_t direction = SCSI_DIR_IN) {
    ScsiCommandBlock block{};
    size_t i = 0;
    for (uint8_t byte : cdb) block.cdb[i++] = byte;
    block.cdbLength = length;
    block.data = data;
    block.dataLength = data ? dataLength : 0;
    block.direction = direction;
    return block;
}

// Keeps only the low 16 bits: 70000 is stored as 4464.
void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBe24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A 10-byte command with a 24-bit transfer length in bytes 6-8.
ScsiCommandBlock Command10(uint8_t op, uint8_t byte1, uint8_t byte2, void* data, uint32_t length,
                           uint16_t direction) {
    ScsiCommandBlock block = Command({op, byte1, byte2}, 10, data, length, direction);
    // The CDB holds 24 bits while the block keeps the full length, so larger values would make the
    // two disagree.
    PutBe24(&block.cdb[6], length);
    return block;
}

void SwapBe16(uint8_t* p) {
    const uint16_t v = uint16_t(p[0] << 8 | p[1]);
    // Stores the value in host order; memcpy is needed because fields such as the one at offset 5
    // are not aligned.
    std::memcpy(p, &v, 2);
}

void SwapBe32(uint8_t* p) {
    const uint32_t v = ReadBe32(p);
    std::memcpy(p, &v, 4);
}

}  // namespace

uint32_t ReadBe32(const uint8_t* p) {
    // The casts come before the shifts, since a first byte of 0x80 or more would overflow a signed
    // int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

ScsiCommandBlock TestUnitReadyCommand() { return Command({0x00}, 6); }

ScsiCommandBlock InquiryCommand(uint8_t* data, bool polled) {
    ScsiCommandBlock block = Command({0x12, 0, 0, 0, kInquiryLength}, 6, data, kInquiryLength);
    block.polled = polled ? 1 : 0;
    return block;
}

ScsiCommandBlock VendorInquiryCommand(uint8_t* data) {
    // Byte 1 asks for a vital product data page instead of the standard inquiry data, and byte 2
    // names page 0xF0.
    return Command({0x12, 0x01, 0xF0, 0, kVendorPageLength}, 6, data, kVendorPageLength);
}

ScsiCommandBlock ModeSelectUnitsCommand(uint8_t* data) {
    return Command({0x15, 0x10, 0, 0, kUnitsDataLength}, 6, data, kUnitsDataLength, SCSI_DIR_OUT);
}

ScsiCommandBlock ReserveUnitCommand() { return Command({0x16}, 6); }

ScsiCommandBlock ReleaseUnitCommand() { return Command({0x17}, 6); }

ScsiCommandBlock ScanCommand(uint8_t* windowId) { return Command({0x1B, 0, 0, 0, 1}, 6, windowId, 1, SCSI_DIR_OUT); }

ScsiCommandBlock SendDiagnosticCommand() {
    ScsiCommandBlock block = Command({0x1D, 0x04}, 6);
    // The self-test runs inside the command, so the answer can take far longer than for other
    // commands.
    block.veryLongTimeout = 1;
    return block;
}

ScsiCommandBlock SetWindowCommand(uint8_t* data) {
    return Command10(0x24, 0, 0, data, kWindowDataLength, SCSI_DIR_OUT);
}

ScsiCommandBlock GetWindowCommand(uint8_t* data) { return Command10(0x25, 0x01, 0, data, kWindowDataLength, SCSI_DIR_IN); }

ScsiCommandBlock ReadImageCommand(void* data, uint32_t length) {
    // Masking before the call keeps the CDB and the block's data length equal. A longer request
    // loses its upper bits, so the block's dataLength tells what was really asked for.
    return Command10(0x28, 0, 0x00, data, length & kMaxImageRead, SCSI_DIR_IN);
}

ScsiCommandBlock ReadImageSizeCommand(uint8_t* data) {
    // Byte 2 selects what the read returns: 0x00 image data, 0x80 the image size, 0x81 the page
    // status.
    return Command10(0x28, 0, 0x80, data, kImageSizeLength, SCSI_DIR_IN);
}

ScsiCommandBlock ReadPageStatusCommand(uint8_t* data) { return Command10(0x28, 0, 0x81, data, 1, SCSI_DIR_IN); }

ScsiCommandBlock ObjectPositionUnloadCommand() { return Command({0x31, 0x00}, 10); }

ScsiCommandBlock VendorStatusCommand(uint8_t* data) {
    return Command({0xD5, 0, 0x20, 0, kVendorStatusLength}, 6, data, kVendorStatusLength);
}

ScsiCommandBlock VendorModePageCommand(uint8_t* data) {
    return Command({0xD6, 0x10, 0, 0, kVendorModeDataLength}, 6, data, kVendorModeDataLength, SCSI_DIR_OUT);
}

ScsiCommandBlock VendorStopCommand() { return Command({0xD8}, 6); }

ScsiCommandBlock ClipWindowCommand(uint8_t* data) {
    return Command10(0xE4, 0, 0, data, kWindowDataLength, SCSI_DIR_OUT);
}

// Bytes from offset 5 on start at 0, so the fields that ConvertVendorPage handles are 0 until a
// transfer fills them.
void PresetVendorPage(uint8_t* page) {
    std::memset(page, 0, kVendorPageLength);
    const uint8_t preset[5] = {0x06, 0xF0, 0x02, 0x00, 0x19};
    std::memcpy(page, preset, sizeof preset);
}

// Converts in place and must run once per page read: on a little-endian host a second call would
// swap the fields back.
void ConvertVendorPage(uint8_t* page) {
    for (int at : {5, 7, 10, 12, 14, 16, 18}) SwapBe16(&page[at]);
    SwapBe32(&page[20]);
    SwapBe32(&page[24]);
}

// Expects a page already converted. Bytes 01 2C then read as 300; unconverted they would give
// 11265 on a little-endian host.
uint16_t VendorPageDeviceValue(const uint8_t* page) {
    uint16_t v;
    std::memcpy(&v, &page[5], 2);
    return v;
}

void BuildUnitsData(uint16_t divisor, uint8_t* data) {
    std::memset(data, 0, kUnitsDataLength);
    data[4] = 0x03;
    data[5] = 0x06;
    data[6] = 0;  // inch
    PutBe16(&data[8], divisor);
}

// 2545 goes to 2552 and then 2560, while 2544 stays. FrameBytes relies on the same result, so a
// change here alters the expected image size too.
uint32_t WindowWidth(uint32_t width) {
    const uint32_t to8 = (width + 7) & ~7u;
    return (to8 + 15) & ~15u;
}

void BuildWindowData(const ScanParameterBlock& block, uint32_t physicalWidth, uint8_t* data) {
    std::memset(data, 0, kWindowDataLength);
    // The descriptor's length, counted from byte 8 after the header; it therefore ends at byte 51.
    PutBe16(&data[6], 44);
    data[8] = 0;  // window identifier
    PutBe16(&data[10], block.xres);
    PutBe16(&data[12], block.yres);
    const uint32_t width = WindowWidth(block.width);
    // Pixels against pixels, signed: a window wider than the device starts at 0.
    int64_t left = block.left;
    const int64_t lastLeft = int64_t(physicalWidth) - int64_t(width);
    // On 2550 device pixels a window 1600 wide at left 1000 moves to 950; one 2560 wide gives -10
    // and starts at 0.
    if (left > lastLeft) left = lastLeft < 0 ? 0 : lastLeft;
    PutBe32(&data[14], uint32_t(left));
    PutBe32(&data[18], block.top);
    PutBe32(&data[22], width);
    PutBe32(&data[26], block.length);
    // Both zero, as automatic tone leaves them, go out as zeros. Otherwise composition decides
    // which of the two values is sent, and the other byte is set to 17.
    if (block.brightness == 0 && block.threshold == 0) {
        data[30] = 0;
        data[31] = 0;
    } else if (block.composition == 0) {
        data[30] = 17;
        data[31] = block.threshold;
    } else {
        data[30] = block.brightness;
        data[31] = 17;
    }
    data[32] = block.contrast;
    data[33] = block.composition;
    data[34] = 1;
    PutBe16(&data[35], block.halftoneCode);
    data[37] = block.reverse == 1 ? 0x00 : 0x80;
    PutBe16(&data[38], block.bitOrdering);
    data[40] = block.compressionType;
    data[41] = block.compressionArgument;
    data[48] = block.vendorA;
    data[49] = block.vendorB;
    data[50] = block.vendorC;
}

bool WindowKept(const uint8_t* sent, const uint8_t* read) {
    // Bytes 10-29 (resolutions, upper left, width, length) and 34 (bits per
    // pixel) lie inside a descriptor of at least 27 bytes.
    constexpr uint32_t kShapeEnd = 35;
    // A shorter descriptor does not reach byte 34, so it counts as not kept before bytes the
    // scanner may not have filled are compared. Tone bytes are left out of the comparison.
    if ((uint32_t(read[6]) << 8 | read[7]) < kShapeEnd - 8) return false;
    return std::memcmp(&sent[10], &read[10], 20) == 0 && sent[34] == read[34];
}

// Uses the offsets of BuildWindowData but takes the values as given, with no rounding or fit to
// the device, and leaves the descriptor length 0.
void BuildClipWindowData(uint32_t left, uint32_t top, uint32_t width, uint32_t height, bool reverse,
                         uint8_t* data) {
    std::memset(data, 0, kWindowDataLength);
    PutBe32(&data[14], left);
    PutBe32(&data[18], top);
    PutBe32(&data[22], width);
    PutBe32(&data[26], height);
    data[37] = reverse ? 0x00 : 0x80;
}

// The page starts at byte 4, after a header of zeros. A page count of 0x7FFF goes out as 7F FF in
// bytes 12 and 13.
void BuildVendorModeData(const VendorModeBlock& block, uint8_t* data) {
    std::memset(data, 0, kVendorModeDataLength);
    data[4] = block.pageCode;
    data[5] = block.pageLength;
    data[10] = block.flags;
    PutBe16(&data[12], block.pageCount);
}
