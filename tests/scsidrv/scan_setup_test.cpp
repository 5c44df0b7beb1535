// Scan geometry, scan mode, the parameter block of a scan and the paper
// sizes, as tables.
#include <gtest/gtest.h>

#include "scan_setup.h"
#include "temp_folder.h"

namespace {

// The device size, 3408 by 4688, counts in 400 dpi units and is scaled to the scan resolution, so
// at 200 dpi the device is 1704 wide. Widths round up to a multiple of 16, or down when rounding
// up would pass the device: 1700 would become 1712, more than 1704, so it ends as 1696, and a left
// of 100 moves back to 1704 - 1696 = 8.
TEST(ScanGeometry, FramesLimitedAndAligned) {
    struct Case {
        const char* name;
        DrvCapFrame frame;
        uint32_t xres;
        // Without alignment the width stays as asked and only the byte count rounds up: 1700
        // pixels need 212.5 bytes, so 213.
        bool align16;
        // A nonzero value lifts the width limit but not the rounding: the same 1700 gives 1712
        // here, although 8 + 1712 runs past the 1704 of the device.
        uint32_t trimming;
        uint32_t left, width, bytesPerLine;
    } cases[] = {
        {"page at 400 dpi", {0, 0, 3400, 4400}, 400, true, 0, 0, 3408, 426},
        {"wider than the device at 200 dpi", {100, 0, 1700, 2000}, 200, true, 0, 8, 1696, 212},
        {"unidentified scanner keeps the width", {0, 0, 1700, 2000}, 400, false, 0, 0, 1700, 213},
        {"trimming drops the width limit", {100, 0, 1700, 2000}, 200, true, 1, 8, 1712, 214},
        {"left moved back onto the device", {3000, 0, 1000, 100}, 400, true, 0, 2400, 1008, 126},
        {"whole device frame at 300 dpi", {0, 0, 3408, 4400}, 300, true, 0, 0, 2544, 318},
        {"narrow frame keeps its place", {500, 7, 33, 9}, 300, true, 0, 500, 48, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanGeometryInput in{c.frame, 3408, 4688, c.xres, c.xres, 2, c.align16, c.trimming};
        const DrvScanInfo info = ComputeScanInfo(in);
        EXPECT_EQ(info.left, c.left);
        // Top and height must come back exactly as given; in these rows the limits and the
        // alignment touch only the horizontal values.
        EXPECT_EQ(info.top, c.frame.top);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.frame.height);
        EXPECT_EQ(info.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(info.bytesPerLine2, c.bytesPerLine);
        EXPECT_EQ(info.xres, c.xres);
        EXPECT_EQ(info.mode, 2);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.physWidth, 3408u);
        EXPECT_EQ(info.physHeight, 4688u);
    }
}

// The pages mode picks the base flags and trimming adds 0x40 to them, so mode 1 goes from 0xB0 to
// 0xF0 and mode 3 from 0x10 to 0x50. A mode outside the known ones, such as 7, gives no flags and
// no count.
TEST(ScanGeometry, ScanModeFromPagesModeCountAndTrimming) {
    struct Case {
        uint32_t pagesMode, pageCount, trimming;
        uint8_t flags;
        // Mode 3 reports a fixed 0x7FFF whatever count is asked for. Mode 4 keeps the low 16 bits,
        // so 0x12345 becomes 0x2345, but 0xFFFFFFFF gives 0 and not 0xFFFF.
        uint16_t count;
    } cases[] = {
        {0, 5, 0, 0x00, 0},      {1, 5, 0, 0xB0, 0},        {2, 5, 0, 0x20, 0},
        {3, 5, 0, 0x10, 0x7FFF}, {4, 12, 0, 0x10, 12},      {4, 0xFFFFFFFF, 0, 0x10, 0},
        {4, 0x12345, 0, 0x10, 0x2345}, {7, 5, 0, 0x00, 0}, {0, 0, 1, 0x40, 0},
        {1, 0, 1, 0xF0, 0},      {3, 0, 1, 0x50, 0x7FFF},
    };
    for (const auto& c : cases) {
        const DrvScanMode mode = ComputeScanMode(c.pagesMode, c.pageCount, c.trimming);
        EXPECT_EQ(mode.flags, c.flags) << c.pagesMode << " " << c.trimming;
        EXPECT_EQ(mode.pageCount, c.count) << c.pagesMode << " " << c.pageCount;
    }
}

// Baseline that the parameter tests overwrite field by field. The physical size must match the one
// in Orig, since both describe the same device.
ScanSettings Settings() {
    ScanSettings s{};
    s.physWidth = 3408;
    s.physHeight = 4688;
    s.paperIndex = 3;
    s.brightness = 20;
    s.threshold = 9;
    // Wider than a byte on purpose of the check below: the block carries only the low byte, 0x80.
    s.contrast = 0x180;
    s.halftone = 1;
    s.sharpness = 4;
    s.exposure = 11;
    s.polarity = 2;
    s.rotation = 3;
    return s;
}

DrvScanInfo Orig(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint32_t dpi, uint8_t mode = 1) {
    DrvScanInfo info{};
    info.left = left;
    info.top = top;
    info.width = width;
    info.height = height;
    info.xres = info.yres = dpi;
    info.mode = mode;
    info.bitsPerPixel = 1;
    info.physWidth = 3408;
    info.physHeight = 4688;
    return info;
}

// A named paper is centred on the device at the scan resolution, then the window is moved back if
// it sticks out. Letter at 400 dpi has top (4688 - 4400) / 2 = 144 and left (3408 - 3400) / 2 = 4,
// but 4 + 3408 passes the edge, so left becomes 0. At 200 dpi left stays at 2, because 2 + 1696
// fits in 1704.
TEST(ScanParameters, WindowPlacement) {
    struct Case {
        const char* name;
        DrvScanInfo orig;
        uint32_t paperIndex;
        PaperInches paper;
        uint8_t modeFlags;
        // An odd length grows by one line only if the device has room: 601 becomes 602, while 4687
        // from top 1 would end at 4689, past 4688, and stays. The flag 0x40, which the scan mode
        // sets for trimming, forces the origin to 0, 0 even though a paper is chosen.
        uint16_t left, top, width, length;
    } cases[] = {
        {"letter centred, width back on the frame", Orig(0, 0, 3408, 4400, 400), 3, {8.5, 11}, 0, 0, 144, 3408, 4400},
        {"letter at 200 dpi", Orig(0, 0, 1696, 2200, 200), 3, {8.5, 11}, 0, 2, 72, 1696, 2200},
        {"letter at 300 dpi", Orig(0, 0, 2544, 3300, 300), 3, {8.5, 11}, 0, 3, 108, 2544, 3300},
        {"no paper: the fit puts the window on the frame", Orig(16, 32, 3392, 4400, 400), 0, {0, 0}, 0, 16, 32,
         3392, 4400},
        {"user paper keeps the frame's origin", Orig(100, 50, 800, 600, 300), 16, {4, 5}, 0, 100, 50, 800, 600},
        {"odd height scanned one line longer", Orig(100, 50, 800, 601, 300), 16, {4, 5}, 0, 100, 50, 800, 602},
        {"odd height that no longer fits", Orig(0, 1, 800, 4687, 400), 16, {4, 5}, 0, 0, 1, 800, 4687},
        {"trimming starts at the origin", Orig(100, 50, 800, 600, 300), 3, {8.5, 11}, 0x40, 0, 0, 800, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSettings s = Settings();
        s.paperIndex = c.paperIndex;
        DrvScanMode mode{c.modeFlags, 0};
        const ScanParameterBlock b = BuildScanParameters(c.orig, mode, s, c.paper);
        EXPECT_EQ(b.xres, c.orig.xres);
        EXPECT_EQ(b.left, c.left);
        EXPECT_EQ(b.top, c.top);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.length, c.length);
    }
}

// Sharpness goes out as vendorA and exposure as vendorC, with zero raised to 1. Brightness and
// threshold are raised likewise, except where an automatic setting clears them: automatic tone
// zeroes both, automatic brightness only the threshold.
TEST(ScanParameters, ToneAndVendorBytes) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t autoTone, autoBright, brightness, threshold, halftone, sharpness, exposure, flavor;
        // Composition is 1 for modes 0 and 2 and 0 for modes 1 and 3. The halftone code is
        // translated, not copied: setting 5 becomes 7, 2 becomes 1, and automatic tone gives 6.
        uint8_t b, t, composition, halftoneCode, vendorA, vendorB, vendorC, reverse;
    } cases[] = {
        {"automatic tone", 1, 1, 0, 20, 9, 1, 4, 11, 0, 0, 0, 0, 6, 4, 0x82, 11, 0},
        {"bi-level", 1, 0, 0, 20, 9, 3, 4, 11, 0, 20, 9, 0, 3, 4, 0x82, 11, 0},
        {"zeros become ones", 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0x82, 1, 1},
        {"automatic brightness clears the threshold", 2, 0, 1, 20, 9, 8, 4, 11, 0, 20, 0, 1, 8, 4, 0x82, 11, 0},
        {"mode 0 is halftone with vendor bit 6", 0, 0, 0, 20, 9, 5, 4, 11, 0, 20, 9, 1, 7, 4, 0xC2, 11, 0},
        {"mode 3 stays bi-level", 3, 0, 0, 20, 9, 2, 4, 11, 0, 20, 9, 0, 1, 4, 0x82, 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSettings s = Settings();
        s.autoTone = c.autoTone;
        s.autoBright = c.autoBright;
        s.brightness = c.brightness;
        s.threshold = c.threshold;
        s.halftone = c.halftone;
        s.sharpness = c.sharpness;
        s.exposure = c.exposure;
        s.pixelFlavor = c.flavor;
        const ScanParameterBlock b = BuildScanParameters(Orig(0, 0, 800, 600, 300, c.mode), DrvScanMode{}, s, {4, 5});
        EXPECT_EQ(b.brightness, c.b);
        EXPECT_EQ(b.threshold, c.t);
        EXPECT_EQ(b.contrast, 0x80);
        EXPECT_EQ(b.composition, c.composition);
        EXPECT_EQ(b.halftoneCode, c.halftoneCode);
        EXPECT_EQ(b.bitsPerPixel, 1);
        EXPECT_EQ(b.reverse, c.reverse);
        EXPECT_EQ(b.vendorA, c.vendorA);
        EXPECT_EQ(b.vendorB, c.vendorB);
        EXPECT_EQ(b.vendorC, c.vendorC);
        EXPECT_EQ(b.vendorCCopy, c.vendorC);
    }
}

// Lines are whole bytes, so 1001 pixels take 126 bytes.
TEST(ScanParameters, FrameBytesFollowTheWindow) {
    ScanParameterBlock b{};
    b.xres = b.yres = 300;
    b.width = 1001;
    b.length = 600;
    EXPECT_EQ(FrameBytes(b), 126u * 600u);
    // The window length counts in units of the horizontal resolution, so halving only the vertical
    // one halves the lines: 600 * 150 / 300 = 300.
    b.yres = 150;
    EXPECT_EQ(FrameBytes(b), 126u * 300u);
}

// Bad entries must never reach the geometry as they stand: text, missing keys and values that are
// not finite fall back to 8.26 by 11.69, while finite values are clamped to the physical size, so
// 99 becomes 8.52 and -3 becomes 0.
TEST(PaperSizes, SectionsAndValues) {
    qftest::TempFolder folder;
    const std::string file = folder.write("paper.ini",
                                          "[Paper1]\nPaperWidth=8,27\nPaperHeight=11.69\n"
                                          "[Paper2]\nPaperWidth=nan\nPaperHeight=1e999\n"
                                          "[Paper4]\nPaperWidth=99\nPaperHeight=-3\n"
                                          "[Paper5]\nPaperWidth=abc\n"
                                          "[Custom1]\nPaperWidth=4\nPaperHeight=5\n");
    struct Case {
        // Index 16 reads the section Custom1. Indexes 0, 14 and 15 give a size of zero instead of
        // the defaults, unlike index 3, whose section is merely absent from the file.
        uint32_t index;
        double width, height;
    } cases[] = {
        {1, 8.27, 11.69},   // either decimal separator
        {2, 8.26, 11.69},   // not finite: the defaults
        {4, 8.52, 0},       // kept within the physical size
        {5, 8.26, 11.69},   // not a number, and a missing key
        {3, 8.26, 11.69},   // no section in the file
        {16, 4, 5},
        {0, 0, 0},
        {14, 0, 0},
        {15, 0, 0},
    };
    for (const auto& c : cases) {
        const PaperInches p = ReadPaperSize(c.index, file.c_str(), 8.52, 11.72);
        EXPECT_DOUBLE_EQ(p.width, c.width) << c.index;
        EXPECT_DOUBLE_EQ(p.height, c.height) << c.index;
    }
    EXPECT_STREQ(PaperSection(10), "Paper10");
    EXPECT_STREQ(PaperSection(17), "Paper17");
    // An index without a section yields null, so a caller has to check before using the name.
    EXPECT_EQ(PaperSection(8), nullptr);
}

}  // namespace
