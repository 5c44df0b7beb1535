// The command builders: every CDB with its length, direction, data and
// time-out, and the data blocks byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scsi_commands.h"

namespace {

uint8_t buffer[64];

struct CommandCase {
    const char* name;
    ScsiCommandBlock block;
    std::vector<uint8_t> cdb;  // every byte of the CDB
    uint32_t dataLength;
    uint16_t direction;
    int polled;
    int veryLong;
};

TEST(ScsiCommands, EveryBuilderGivesItsCdbDataAndTimeOut) {
    const CommandCase cases[] = {
        {"test unit ready", TestUnitReadyCommand(), {0, 0, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 0},
        {"inquiry", InquiryCommand(buffer, false), {0x12, 0, 0, 0, 36, 0}, 36, SCSI_DIR_IN, 0, 0},
        {"inquiry search", InquiryCommand(buffer, true), {0x12, 0, 0, 0, 36, 0}, 36, SCSI_DIR_IN, 1, 0},
        {"vendor page", VendorInquiryCommand(buffer), {0x12, 1, 0xF0, 0, 30, 0}, 30, SCSI_DIR_IN, 0, 0},
        {"mode select", ModeSelectUnitsCommand(buffer), {0x15, 0x10, 0, 0, 12, 0}, 12, SCSI_DIR_OUT, 0, 0},
        {"reserve", ReserveUnitCommand(), {0x16, 0, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 0},
        {"release", ReleaseUnitCommand(), {0x17, 0, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 0},
        {"scan", ScanCommand(buffer), {0x1B, 0, 0, 0, 1, 0}, 1, SCSI_DIR_OUT, 0, 0},
        {"self-test", SendDiagnosticCommand(), {0x1D, 4, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 1},
        {"set window", SetWindowCommand(buffer), {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, 52, SCSI_DIR_OUT, 0, 0},
        {"get window", GetWindowCommand(buffer), {0x25, 1, 0, 0, 0, 0, 0, 0, 52, 0}, 52, SCSI_DIR_IN, 0, 0},
        {"read image", ReadImageCommand(buffer, 0x012345), {0x28, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}, 0x012345,
         SCSI_DIR_IN, 0, 0},
        {"read size", ReadImageSizeCommand(buffer), {0x28, 0, 0x80, 0, 0, 0, 0, 0, 16, 0}, 16, SCSI_DIR_IN, 0, 0},
        {"read status", ReadPageStatusCommand(buffer), {0x28, 0, 0x81, 0, 0, 0, 0, 0, 1, 0}, 1, SCSI_DIR_IN, 0, 0},
        {"unload", ObjectPositionUnloadCommand(), {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 0},
        {"vendor status", VendorStatusCommand(buffer), {0xD5, 0, 0x20, 0, 20, 0}, 20, SCSI_DIR_IN, 0, 0},
        {"vendor mode", VendorModePageCommand(buffer), {0xD6, 0x10, 0, 0, 20, 0}, 20, SCSI_DIR_OUT, 0, 0},
        {"vendor stop", VendorStopCommand(), {0xD8, 0, 0, 0, 0, 0}, 0, SCSI_DIR_IN, 0, 0},
        {"clip window", ClipWindowCommand(buffer), {0xE4, 0, 0, 0, 0, 0, 0, 0, 52, 0}, 52, SCSI_DIR_OUT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.block.cdbLength, c.cdb.size());
        EXPECT_EQ(std::vector<uint8_t>(c.block.cdb, c.block.cdb + c.block.cdbLength), c.cdb);
        for (size_t i = c.cdb.size(); i < 16; ++i) EXPECT_EQ(c.block.cdb[i], 0);
        EXPECT_EQ(c.block.dataLength, c.dataLength);
        EXPECT_EQ(c.block.data, c.dataLength ? static_cast<void*>(buffer) : nullptr);
        EXPECT_EQ(c.block.direction, c.direction);
        EXPECT_EQ(c.block.polled, c.polled);
        EXPECT_EQ(c.block.longTimeout, 0);
        EXPECT_EQ(c.block.veryLongTimeout, c.veryLong);
    }
}

TEST(ScsiCommands, UnitsAndVendorModeData) {
    uint8_t units[12];
    BuildUnitsData(300, units);
    EXPECT_EQ(std::vector<uint8_t>(units, units + 12),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x03, 0x06, 0, 0, 0x01, 0x2C, 0, 0}));
    uint8_t mode[20];
    BuildVendorModeData({0x33, 0x0E, 0x30, 0x7FFF}, mode);
    EXPECT_EQ(std::vector<uint8_t>(mode, mode + 20),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x33, 0x0E, 0, 0, 0, 0, 0x30, 0, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(ScsiCommands, VendorPageIsPresetAndConvertedInPlace) {
    uint8_t page[30];
    PresetVendorPage(page);
    EXPECT_EQ(std::vector<uint8_t>(page, page + 5), (std::vector<uint8_t>{0x06, 0xF0, 0x02, 0x00, 0x19}));
    for (int i = 0; i < 30; ++i) page[i] = uint8_t(i);
    ConvertVendorPage(page);
    EXPECT_EQ(VendorPageDeviceValue(page), 0x0506);
    uint16_t v16;
    std::memcpy(&v16, &page[18], 2);
    EXPECT_EQ(v16, 0x1213);
    uint32_t v32;
    std::memcpy(&v32, &page[24], 4);
    EXPECT_EQ(v32, 0x18191A1Bu);
    EXPECT_EQ(page[9], 9);  // not a converted field
}

ScanParameterBlock Block() {
    ScanParameterBlock b{};
    b.xres = 300;
    b.yres = 300;
    b.left = 40;
    b.top = 60;
    b.width = 1001;
    b.length = 2000;
    b.brightness = 20;
    b.threshold = 9;
    b.contrast = 128;
    b.halftoneCode = 6;
    b.composition = 1;
    b.bitsPerPixel = 1;
    b.vendorA = 3;
    b.vendorB = 0x81;
    b.vendorC = 9;
    b.vendorCCopy = 9;
    return b;
}

std::vector<uint8_t> Window(const ScanParameterBlock& b, uint32_t physical = 2556) {
    std::vector<uint8_t> data(52, 0xEE);
    BuildWindowData(b, physical, data.data());
    return data;
}

uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

TEST(ScsiCommands, WindowDataByteByByte) {
    const auto d = Window(Block());
    const std::vector<uint8_t> expected = {
        0, 0, 0, 0, 0, 0, 0, 44,                // header, descriptor length
        0, 0, 0x01, 0x2C, 0x01, 0x2C,           // id, reserved, x and y resolution
        0, 0, 0, 40, 0, 0, 0, 60,               // upper-left x, y
        0, 0, 0x03, 0xF0, 0, 0, 0x07, 0xD0,     // width 1008 (1001 to 8, then 16), length 2000
        20, 17, 128, 1, 1, 0, 6, 0x80,          // brightness, threshold, contrast, composition, bpp, halftone, reverse
        0, 0, 0, 0,                             // bit ordering, compression
        0, 0, 0, 0, 0, 0,                       // reserved
        3, 0x81, 9, 0};                         // vendor bytes
    EXPECT_EQ(d, expected);
}

TEST(ScsiCommands, WindowToneBytesAndReverse) {
    struct Case {
        uint8_t composition, brightness, threshold, reverse;
        uint8_t byte30, byte31, byte37;
    } cases[] = {
        {0, 20, 9, 0, 17, 9, 0x80},   // bi-level: threshold goes on the wire
        {1, 20, 9, 0, 20, 17, 0x80},  // halftone: brightness goes on the wire
        {1, 0, 0, 1, 0, 0, 0x00},     // automatic tone; reversed flavour
        {0, 0, 5, 1, 17, 5, 0x00},
    };
    for (const auto& c : cases) {
        ScanParameterBlock b = Block();
        b.composition = c.composition;
        b.brightness = c.brightness;
        b.threshold = c.threshold;
        b.reverse = c.reverse;
        const auto d = Window(b);
        EXPECT_EQ(d[30], c.byte30);
        EXPECT_EQ(d[31], c.byte31);
        EXPECT_EQ(d[33], c.composition);
        EXPECT_EQ(d[37], c.byte37);
    }
}

TEST(ScsiCommands, WindowLeftStaysOnTheDeviceInPixels) {
    struct Case {
        uint16_t left, width;
        uint32_t physical;
        uint32_t expectedLeft, expectedWidth;
    } cases[] = {
        {40, 1001, 2556, 40, 1008},    // fits
        {1600, 1001, 2556, 1548, 1008},  // would end past the device: moved back
        {100, 1696, 1704, 8, 1696},    // ends on the device only from 8 (1/400 inch against pixels kept 100)
        {100, 1800, 1704, 0, 1808},    // wider than the device: starts at 0, never wraps
    };
    for (const auto& c : cases) {
        ScanParameterBlock b = Block();
        b.left = c.left;
        b.width = c.width;
        const auto d = Window(b, c.physical);
        EXPECT_EQ(Be32(d, 14), c.expectedLeft) << c.left << " " << c.width;
        EXPECT_EQ(Be32(d, 22), c.expectedWidth);
    }
}

// The window read back is kept when what shapes the lines is as sent; the
// scanner may answer its own tone and vendor bytes.
TEST(ScsiCommands, AWindowReadBackIsKeptOnlyWithTheShapeSent) {
    struct Case {
        const char* what;
        size_t at;      // the byte changed in the answer
        uint8_t value;
        bool kept;
    } cases[] = {
        {"as sent", 0, 0, true},
        {"another brightness", 30, 99, true},
        {"other vendor bytes", 49, 0x02, true},
        {"another x resolution", 11, 0x2D, false},
        {"another y resolution", 13, 0x2D, false},
        {"another left", 17, 41, false},
        {"another top", 21, 61, false},
        {"one pixel narrower", 25, 0xEF, false},
        {"16 pixels narrower", 25, 0xE0, false},
        {"wider by 65536", 23, 0x01, false},
        {"another length", 29, 0xD1, false},
        {"another bits per pixel", 34, 8, false},
        {"a descriptor too short for the shape", 7, 26, false},
    };
    const auto sent = Window(Block());
    for (const auto& c : cases) {
        std::vector<uint8_t> read = sent;
        if (c.at != 0) read[c.at] = c.value;
        EXPECT_EQ(WindowKept(sent.data(), read.data()), c.kept) << c.what;
    }
    const std::vector<uint8_t> nothing(52, 0);
    EXPECT_FALSE(WindowKept(sent.data(), nothing.data())) << "an answer that brought no data";
}

TEST(ScsiCommands, ClipWindowData) {
    std::vector<uint8_t> d(52, 0xEE);
    BuildClipWindowData(0x01020304, 5, 0x0A0B, 7, true, d.data());
    std::vector<uint8_t> expected(52, 0);
    expected[14] = 1, expected[15] = 2, expected[16] = 3, expected[17] = 4;
    expected[21] = 5;
    expected[24] = 0x0A, expected[25] = 0x0B;
    expected[29] = 7;
    EXPECT_EQ(d, expected);
    BuildClipWindowData(1, 1, 1, 1, false, d.data());
    EXPECT_EQ(d[37], 0x80);
}

}  // namespace
