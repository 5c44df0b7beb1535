/*
 * Turns a grey film frame into a one-bit raster for a scan rectangle. The raster is sized first,
 * because the buffer and the two lookup tables take their lengths from it. Each output column and
 * row is then mapped to a page pixel, and the main loop picks a grey level, inverts it if the
 * polarity asks for that, compares it with a fixed or dithered threshold and sets a bit. Anything
 * beyond the page counts as white paper. No state is kept between calls.
 */
#include "drawing_reference.h"

#include <algorithm>
#include <cmath>

namespace qfemutest {

using qfemu::DeviceRect;
using qfemu::FilmFrame;
using qfemu::RenderedFrame;
using qfemu::RenderSettings;
using qfemu::ScanWindow;

namespace {

constexpr uint32_t kMaxSide = 40000;
constexpr uint64_t kMaxFrameBytes = 256ull << 20;
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

}  // namespace

RenderedFrame DrawPixelByPixel(const FilmFrame& frame, const RenderSettings& settings) {
    RenderedFrame out;
    const ScanWindow& w = settings.window;
    const double divisor = settings.divisor ? settings.divisor : 400;
    DeviceRect rect{w.left, w.top, w.width, w.length};
    if (settings.clip) rect = *settings.clip;

    // Fractions of a pixel are dropped: a width of 3408 at 200 dpi and divisor 400 gives 1704
    // pixels.
    const uint64_t px = uint64_t(rect.width) * w.xres / uint64_t(divisor);
    const uint64_t lines = uint64_t(rect.length) * w.yres / uint64_t(divisor);
    out.pixelsPerLine = static_cast<uint32_t>(std::min<uint64_t>(px, kMaxSide));
    out.lines = static_cast<uint32_t>(std::min<uint64_t>(lines, kMaxSide));
    out.bytesPerLine = (out.pixelsPerLine + 7) / 8;
    if (uint64_t(out.bytesPerLine) * out.lines > kMaxFrameBytes) out.lines = uint32_t(kMaxFrameBytes / out.bytesPerLine);
    out.bits.assign(size_t(out.bytesPerLine) * out.lines, 0);
    if (out.pixelsPerLine == 0 || out.lines == 0 || w.xres == 0 || w.yres == 0) return out;

    // Landscape turns the page a quarter turn clockwise on the film.
    const bool landscape = (w.vendorB & 0x80) != 0;
    const uint32_t pageW = landscape ? frame.height : frame.width;
    const uint32_t pageH = landscape ? frame.width : frame.height;
    const double dpi = frame.dpi ? frame.dpi : 200;
    const double physW = qfemu::kPhysicalWidth400 / 400.0, physH = qfemu::kPhysicalHeight400 / 400.0;
    // The page is centred on the physical area, so these go negative when the page is larger than
    // it.
    const double pageLeft = (physW - pageW / dpi) / 2, pageTop = (physH - pageH / dpi) / 2;

    std::vector<int64_t> srcX(out.pixelsPerLine), srcY(out.lines);
    for (uint32_t x = 0; x < out.pixelsPerLine; ++x) {
        const double inch = rect.left / divisor + (x + 0.5) / w.xres;
        // Rounding down, not towards zero, keeps -0.3 at -1 and so off the page; a plain cast
        // would make it pixel 0.
        srcX[x] = static_cast<int64_t>(std::floor((inch - pageLeft) * dpi));
    }
    for (uint32_t y = 0; y < out.lines; ++y) {
        const double inch = rect.top / divisor + (y + 0.5) / w.yres;
        srcY[y] = static_cast<int64_t>(std::floor((inch - pageTop) * dpi));
    }

    // Negative film scanned as positive (or the reverse) comes out inverted.
    const uint8_t polarity = w.vendorB & 0x3F;
    const bool invert = (polarity == 0 && !settings.negativeFilm) || (polarity == 1 && settings.negativeFilm);
    const bool halftone = w.composition != 0;
    // A setting of 17 gives 127 and 5 gives 37; 0 means the default of 128.
    const int threshold = w.threshold ? w.threshold * 255 / 34 : 128;
    // 17 is neutral, as is 0; each step adds 6 grey levels, so 30 gives +78 and 3 gives -84.
    const int brightnessShift = ((w.brightness ? w.brightness : 17) - 17) * 6;
    const bool reverse = (w.padding & 0x80) != 0;

    for (uint32_t y = 0; y < out.lines; ++y) {
        uint8_t* line = &out.bits[size_t(y) * out.bytesPerLine];
        const int64_t sy = srcY[y];
        const bool rowInside = sy >= 0 && sy < int64_t(pageH);
        for (uint32_t x = 0; x < out.pixelsPerLine; ++x) {
            const int64_t sx = srcX[x];
            int g = 255;
            if (rowInside && sx >= 0 && sx < int64_t(pageW)) {
                size_t index;
                if (landscape) {
                    // Clockwise turn: page (sx, sy) is frame (sy, H-1-sx).
                    index = size_t(frame.height - 1 - sx) * frame.width + size_t(sy);
                } else {
                    index = size_t(sy) * frame.width + size_t(sx);
                }
                g = frame.grey[index];
            }
            // Paper beyond the page is inverted too, since its 255 passes through here.
            if (invert) g = 255 - g;
            bool black;
            if (halftone) {
                // The cell limits run from 8 to 248, so grey 128 with no shift turns 8 of the 16
                // cells black. The sum is an int and may leave 0 to 255 without wrapping.
                black = g + brightnessShift < kBayer4[y % 4][x % 4] * 16 + 8;
            } else {
                black = g < threshold;
            }
            // The leftmost pixel is the highest bit. The buffer starts zeroed, so spare bits at
            // the end of a line stay 0 even when reversed.
            if (black != reverse) line[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    // The page found inside the scanned rectangle, for the image-size read.
    const double rectLeft = rect.left / divisor, rectTop = rect.top / divisor;
    const double rectRight = rectLeft + rect.width / divisor, rectBottom = rectTop + rect.length / divisor;
    const double l = std::max(rectLeft, pageLeft), t = std::max(rectTop, pageTop);
    const double r = std::min(rectRight, pageLeft + pageW / dpi), b = std::min(rectBottom, pageTop + pageH / dpi);
    if (r > l && b > t) {
        // Measured from the rectangle's corner in 1/divisor inch, not in pixels, and truncated; if
        // the page misses the rectangle, the area fields are left alone.
        out.areaLeft = static_cast<uint32_t>((l - rectLeft) * divisor);
        out.areaTop = static_cast<uint32_t>((t - rectTop) * divisor);
        out.areaWidth = static_cast<uint32_t>((r - l) * divisor);
        out.areaHeight = static_cast<uint32_t>((b - t) * divisor);
    }
    return out;
}

}  // namespace qfemutest
