// The film carrier of the emulated scanner and the rendering of one frame
// for a scan window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace qfemu {

// The scanner's physical area, 1/400 inch.
constexpr uint32_t kPhysicalWidth400 = 3408;
constexpr uint32_t kPhysicalHeight400 = 4688;

class FilmCarrier {
public:
    // Built-in pages, or the images of a folder when it holds any.
    FilmCarrier(const std::string& filmDir, uint32_t builtInFrames);
    explicit FilmCarrier(std::vector<FilmFrame> frames);

    uint32_t Count() const { return static_cast<uint32_t>(frames_.size()); }
    // The frame's page image, drawn or loaded when first asked for.
    const FilmFrame& Frame(uint32_t index);

private:
    struct Slot {
        std::optional<FilmFrame> frame;
        std::string path;  // empty: built-in page
        uint32_t builtIn = 0;
    };
    std::vector<Slot> frames_;
};

// A rectangle in units of 1/divisor inch on the physical area.
struct DeviceRect {
    uint32_t left = 0, top = 0, width = 0, length = 0;
};

struct RenderSettings {
    ScanWindow window;
    uint16_t divisor = 400;
    bool negativeFilm = true;
    std::optional<DeviceRect> clip;  // the vendor clip window, when one was sent
};

// One frame as the scanner delivers it: packed 1-bit lines, MSB first, 1 = black
// (the window's reverse bit turns that over).
struct RenderedFrame {
    uint32_t pixelsPerLine = 0;
    uint32_t lines = 0;
    uint32_t bytesPerLine = 0;
    std::vector<uint8_t> bits;
    // The page found inside the window: left, top, width, height in 1/divisor inch,
    // relative to the window.
    uint32_t areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;
};

RenderedFrame RenderFrame(const FilmFrame& frame, const RenderSettings& settings);

}  // namespace qfemu
