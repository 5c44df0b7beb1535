// The film carrier of the emulated scanner and the rendering of one frame
// for a scan window.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace qfemu {

// The scanner's physical area, 1/400 inch.
constexpr uint32_t kPhysicalWidth400 = 3408;
constexpr uint32_t kPhysicalHeight400 = 4688;

// A frame of a folder's film whose image cannot be loaded; what() names the
// file and its fault.
class UnreadableFrame : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A film of a thousand frames does not fit in memory: frames drawn or loaded
// when asked for are kept a few at a time, and one asked for again after it
// was let go is drawn or loaded again, the same as before. The next frame can
// be made ready ahead, on a thread of its own, so the scan that reaches it
// does not wait for its drawing.
class FilmCarrier {
public:
    // Frames kept drawn or loaded: the one being scanned and the one before it.
    static constexpr uint32_t kFramesKept = 2;

    // Built-in pages, or the images of a folder when it holds any.
    FilmCarrier(const std::string& filmDir, uint32_t builtInFrames, uint32_t kept = kFramesKept);
    // Frames given whole: all of them are kept, as given.
    explicit FilmCarrier(std::vector<FilmFrame> frames);
    // Frames drawn by draw(index) when asked for.
    FilmCarrier(uint32_t count, std::function<FilmFrame(uint32_t)> draw, uint32_t kept = kFramesKept);
    // A frame still being made ready is waited for, so no more than one is in
    // memory beside the frames kept.
    ~FilmCarrier();
    FilmCarrier(FilmCarrier&& other) noexcept;
    FilmCarrier& operator=(FilmCarrier&& other) noexcept;

    uint32_t Count() const { return count_; }
    // The frame's page image, drawn or loaded when not kept (or taken when
    // made ready ahead); it stays valid until the next call. UnreadableFrame
    // for a folder's image that cannot be loaded: the file and its fault are
    // named on the error output the first time only, however often the
    // frame is asked for.
    const FilmFrame& Frame(uint32_t index);
    // Starts drawing or loading the frame on a thread of its own, so it is
    // ready when asked for; one at a time (one made ready and not asked for
    // is let go first). Nothing for a frame kept, given whole or past the
    // end, or when no thread can be started.
    void Prepare(uint32_t index);
    // The frame drawn or loaded afresh; the frames kept stay as they are.
    // UnreadableFrame as Frame.
    FilmFrame Fresh(uint32_t index) const;
    // Ends the film after its first `frames` frames (nothing when it is no longer).
    void KeepFirst(uint32_t frames);

private:
    struct Ahead;  // a frame being made ready
    std::function<FilmFrame()> Producer(uint32_t index) const;
    // Waits for the frame being made ready, if any, and lets it go.
    void LetGoAhead();

    uint32_t count_ = 0;
    std::vector<std::string> paths_;           // a folder's images
    std::function<FilmFrame(uint32_t)> draw_;  // drawn frames
    std::vector<FilmFrame> given_;             // frames given whole
    uint32_t keep_ = kFramesKept;
    std::list<std::pair<uint32_t, FilmFrame>> kept_;  // the latest asked for first
    std::shared_ptr<Ahead> ahead_;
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
