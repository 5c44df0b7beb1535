// The emulator's frame drawing against the same drawing done one pixel at a
// time: every mode, resolution and area gives the same bytes.
#include <algorithm>

#include <gtest/gtest.h>

#include "drawing_reference.h"
#include "emulator/film_carrier.h"
#include "emulator/page_drawing.h"

namespace {

// Every grey level, in stripes across and blocks down, on a frame of odd size.
qfemu::FilmFrame GreyRampFrame() {
    qfemu::FilmFrame frame;
    frame.width = 331;
    frame.height = 257;
    // At 100 dpi the frame is 3.31 by 2.57 inches, so centred on the physical area its left edge
    // falls at 1042 and its top at 1830, in 1/400 inch. The ramp rectangles below are placed
    // around those figures.
    frame.dpi = 100;
    frame.grey.resize(size_t(frame.width) * frame.height);
    // The sum wraps at 256. As 7 shares no factor with 256, any 256 neighbouring columns hold
    // every level once, and the pattern moves on by one level every three rows.
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) frame.grey[size_t(y) * frame.width + x] = uint8_t(x * 7 + y / 3);
    return frame;
}

// One scan setup, copied field by field into the render settings by the test. Zero brightness or
// threshold is a case in itself, since the reference then takes its default.
struct DrawingCase {
    const char* name;
    uint16_t divisor;
    uint16_t xres, yres;
    uint32_t left, top, width, length;  // 1/divisor inch
    uint8_t composition, brightness, threshold;
    uint8_t padding;  // 80h: reversed
    // The two parts combine: 81h is landscape with polarity 1.
    uint8_t vendorB;  // polarity, 80h landscape
    bool negativeFilm;
    bool clip;        // the area as a vendor clip window over the whole area
    bool builtInPage; // else the grey ramp
};

// The physical area at divisor 400 is 3408 x 4688.
constexpr DrawingCase kCases[] = {
    {"WholeAreaAt400Dpi", 400, 400, 400, 0, 0, 3408, 4688, 0, 0, 0, 0x00, 0, true, false, true},
    {"WholeAreaAt200DpiHalftone", 400, 200, 200, 0, 0, 3408, 4688, 1, 17, 0, 0x00, 0, true, false, true},
    {"LandscapeAt300Dpi", 400, 300, 300, 0, 0, 3408, 4688, 0, 0, 17, 0x80, 0x80, true, false, true},
    {"QuarterTurnPageAt100Dpi", 100, 100, 100, 0, 0, 852, 1172, 0, 0, 0, 0x00, 0, true, false, true},
    {"RampThresholdAt200Dpi", 400, 200, 200, 1200, 1900, 1400, 1100, 0, 0, 17, 0x00, 0, true, false, false},
    {"RampLowThreshold", 400, 200, 200, 1200, 1900, 1400, 1100, 0, 0, 5, 0x00, 0, true, false, false},
    {"RampHalftoneBright", 400, 300, 300, 1300, 2000, 900, 700, 1, 30, 0, 0x00, 0, true, false, false},
    {"RampHalftoneDarkReversed", 400, 300, 200, 1300, 2000, 900, 700, 1, 3, 0, 0x80, 0, true, false, false},
    {"RampNegativeAsPositive", 400, 400, 400, 1250, 1950, 1000, 900, 0, 0, 20, 0x00, 1, true, false, false},
    {"RampPositiveFilmAsNegative", 400, 400, 400, 1250, 1950, 1000, 900, 1, 17, 0, 0x00, 0, false, false, false},
    {"RampAutomaticPolarity", 400, 200, 400, 1250, 1950, 1000, 900, 0, 0, 0, 0x00, 2, false, false, false},
    {"RampLandscapeHalftone", 400, 400, 300, 1200, 1900, 1200, 1200, 1, 17, 0, 0x00, 0x81, true, false, false},
    {"RampOddWidthsAt1200Dpi", 1200, 1200, 1200, 3800, 5700, 613, 411, 0, 0, 9, 0x80, 0, true, false, false},
    {"RampAt50DpiDivisor100", 100, 50, 75, 290, 470, 300, 250, 1, 17, 0, 0x00, 0, true, false, false},
    {"RampThroughAClip", 400, 400, 400, 1330, 2030, 397, 333, 0, 0, 17, 0x80, 0, true, true, false},
    {"OffThePageAllPaper", 400, 200, 200, 0, 0, 900, 1000, 1, 17, 0, 0x00, 0, true, false, false},
    {"AcrossThePageEdge", 400, 300, 300, 1000, 1700, 500, 600, 0, 0, 17, 0x00, 0, true, false, false},
};

class FrameDrawing : public ::testing::TestWithParam<DrawingCase> {};

// Draws one frame with the same settings through both routines, then compares sizes, page area and
// bytes. Sizes come first, so a wrong dimension shows up as such and not only as differing bytes.
TEST_P(FrameDrawing, DrawsTheBytesOfThePixelByPixelDrawing) {
    const DrawingCase& c = GetParam();
    // Both frames are built once, on first use, and shared by the cases run in the same process;
    // being const, they cannot carry changes from one case to the next.
    static const qfemu::FilmFrame ramp = GreyRampFrame();
    static const qfemu::FilmFrame page = qfemu::DrawBuiltInPage(3);
    const qfemu::FilmFrame& frame = c.builtInPage ? page : ramp;
    qfemu::RenderSettings settings;
    settings.divisor = c.divisor;
    settings.negativeFilm = c.negativeFilm;
    qfemu::ScanWindow& w = settings.window;
    w.defined = true;
    w.xres = c.xres;
    w.yres = c.yres;
    w.bitsPerPixel = 1;
    w.composition = c.composition;
    w.brightness = c.brightness;
    w.threshold = c.threshold;
    w.padding = c.padding;
    w.vendorB = c.vendorB;
    // The window spans the whole area here, so a drawing that ignored the clip would be 3408
    // pixels wide at 400 dpi instead of 397.
    if (c.clip) {
        w.width = 3408;
        w.length = 4688;
        settings.clip = qfemu::DeviceRect{c.left, c.top, c.width, c.length};
    } else {
        w.left = c.left;
        w.top = c.top;
        w.width = c.width;
        w.length = c.length;
    }

    const qfemu::RenderedFrame drawn = qfemu::RenderFrame(frame, settings);
    const qfemu::RenderedFrame reference = qfemutest::DrawPixelByPixel(frame, settings);
    // Two empty drawings would compare equal, so a case that yields no pixels has to fail here.
    ASSERT_GT(reference.bits.size(), 0u);
    EXPECT_EQ(drawn.pixelsPerLine, reference.pixelsPerLine);
    EXPECT_EQ(drawn.lines, reference.lines);
    EXPECT_EQ(drawn.bytesPerLine, reference.bytesPerLine);
    // These are truncated from floating-point results, so a sum that lands a hair under 42 reads
    // as 41; reordering the arithmetic on one side can break the match.
    EXPECT_EQ(drawn.areaLeft, reference.areaLeft);
    EXPECT_EQ(drawn.areaTop, reference.areaTop);
    EXPECT_EQ(drawn.areaWidth, reference.areaWidth);
    EXPECT_EQ(drawn.areaHeight, reference.areaHeight);
    // Stops the test on unequal sizes, because the mismatch call below takes no end for the
    // reference and would read past a shorter one.
    ASSERT_EQ(drawn.bits.size(), reference.bits.size());
    const auto differs = std::mismatch(drawn.bits.begin(), drawn.bits.end(), reference.bits.begin());
    EXPECT_TRUE(differs.first == drawn.bits.end())
        << "first difference at line " << (differs.first - drawn.bits.begin()) / drawn.bytesPerLine << ", byte "
        << (differs.first - drawn.bits.begin()) % drawn.bytesPerLine;
}

INSTANTIATE_TEST_SUITE_P(ModesResolutionsAreas, FrameDrawing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DrawingCase>& info) {
                             // The case name becomes the end of the test's name, so each must be
                             // unique and made of letters, digits or underscores only.
                             return std::string(info.param.name);
                         });

}  // namespace
