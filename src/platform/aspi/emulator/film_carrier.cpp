#include "emulator/film_carrier.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "emulator/image_files.h"
#include "emulator/page_drawing.h"
#include "never_destroyed.h"

namespace qfemu {
namespace {

// Lines and pixels of one frame are bounded so a hostile window cannot ask
// for gigabytes.
constexpr uint32_t kMaxSide = 40000;
constexpr uint64_t kMaxFrameBytes = 256ull << 20;

constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The grey levels of columns [first, end) of one line: each read from the
// source where the column's offset points. Eight at a time, stored at once.
void GatherLine(const uint8_t* source, const size_t* offsets, uint32_t first, uint32_t end, uint8_t* grey) {
    uint32_t x = first;
    for (; x + 8 <= end; x += 8) {
        const size_t* o = offsets + x;
        uint64_t eight = 0;
        for (int i = 7; i >= 0; --i) eight = eight << 8 | source[o[i]];
        if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
        std::memcpy(grey + x, &eight, 8);
    }
    for (; x < end; ++x) grey[x] = source[offsets[x]];
}

// A frame loaded from a file. One that cannot be loaded is never blank film:
// its scan fails, and the file and its fault are named once in the process,
// though the frame is loaded again for each pass, check or frame drawn ahead.
FilmFrame LoadFrame(const std::string& path) {
    FilmFrame frame;
    std::string why;
    if (LoadFrameImage(path, &frame, &why)) return frame;
    const std::string fault = path + " " + (why.empty() ? "cannot be read" : why);
    // A frame drawn ahead loads on a detached thread, which may outlive main.
    static std::mutex& namedMutex = NeverDestroyed<std::mutex>();
    static std::set<std::string>& named = NeverDestroyed<std::set<std::string>>();
    {
        std::lock_guard<std::mutex> lock(namedMutex);
        if (named.insert(fault).second)
            std::fprintf(stderr, "film: %s; the frame cannot be read, and its scan fails\n", fault.c_str());
    }
    throw UnreadableFrame(fault);
}

}  // namespace

struct FilmCarrier::Ahead {
    uint32_t index = 0;
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<FilmFrame> frame;  // none when the drawing failed

    std::optional<FilmFrame> Take() {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [this] { return done; });
        return std::move(frame);
    }
};

FilmCarrier::FilmCarrier(const std::string& filmDir, uint32_t builtInFrames, uint32_t kept)
    : keep_(std::max<uint32_t>(kept, 1)) {
    if (!filmDir.empty()) paths_ = ListFrameImages(filmDir);
    count_ = paths_.empty() ? builtInFrames : static_cast<uint32_t>(paths_.size());
    if (paths_.empty()) draw_ = DrawBuiltInPage;
}

FilmCarrier::FilmCarrier(std::vector<FilmFrame> frames)
    : count_(static_cast<uint32_t>(frames.size())), given_(std::move(frames)) {}

FilmCarrier::FilmCarrier(uint32_t count, std::function<FilmFrame(uint32_t)> draw, uint32_t kept)
    : count_(count), draw_(std::move(draw)), keep_(std::max<uint32_t>(kept, 1)) {}

FilmCarrier::~FilmCarrier() { LetGoAhead(); }

FilmCarrier::FilmCarrier(FilmCarrier&& other) noexcept
    : count_(other.count_),
      paths_(std::move(other.paths_)),
      draw_(std::move(other.draw_)),
      given_(std::move(other.given_)),
      keep_(other.keep_),
      kept_(std::move(other.kept_)),
      ahead_(std::move(other.ahead_)) {}

FilmCarrier& FilmCarrier::operator=(FilmCarrier&& other) noexcept {
    if (this == &other) return *this;
    LetGoAhead();
    count_ = other.count_;
    paths_ = std::move(other.paths_);
    draw_ = std::move(other.draw_);
    given_ = std::move(other.given_);
    keep_ = other.keep_;
    kept_ = std::move(other.kept_);
    ahead_ = std::move(other.ahead_);
    return *this;
}

std::function<FilmFrame()> FilmCarrier::Producer(uint32_t index) const {
    if (draw_) return [draw = draw_, index] { return draw(index); };
    return [path = paths_[index]] { return LoadFrame(path); };
}

void FilmCarrier::LetGoAhead() {
    if (!ahead_) return;
    ahead_->Take();
    ahead_.reset();
}

FilmFrame FilmCarrier::Fresh(uint32_t index) const {
    if (index >= count_) throw std::out_of_range("film frame");
    if (!given_.empty()) return given_[index];
    return Producer(index)();
}

void FilmCarrier::KeepFirst(uint32_t frames) {
    if (frames >= count_) return;
    if (ahead_ && ahead_->index >= frames) LetGoAhead();
    kept_.remove_if([frames](const auto& kept) { return kept.first >= frames; });
    count_ = frames;
    if (paths_.size() > frames) paths_.resize(frames);
    if (given_.size() > frames) given_.resize(frames);
}

void FilmCarrier::Prepare(uint32_t index) {
    if (index >= count_ || !given_.empty() || (ahead_ && ahead_->index == index)) return;
    for (const auto& kept : kept_)
        if (kept.first == index) return;
    LetGoAhead();
    auto ahead = std::make_shared<Ahead>();
    ahead->index = index;
    try {
        // Detached: the carrier may live as long as the process; the thread
        // holds what it fills.
        std::thread([ahead, produce = Producer(index)] {
            std::optional<FilmFrame> frame;
            try {
                frame = produce();
            } catch (...) {
                // Drawn again when asked for, where the failure reaches the command.
            }
            std::lock_guard<std::mutex> lock(ahead->mutex);
            ahead->frame = std::move(frame);
            ahead->done = true;
            ahead->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return;  // drawn when asked for
    }
    ahead_ = std::move(ahead);
}

const FilmFrame& FilmCarrier::Frame(uint32_t index) {
    if (index >= count_) throw std::out_of_range("film frame");
    if (!given_.empty()) return given_[index];
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != index) continue;
        kept_.splice(kept_.begin(), kept_, it);
        return kept_.front().second;
    }
    if (ahead_ && ahead_->index == index) {
        std::optional<FilmFrame> frame = ahead_->Take();
        ahead_.reset();
        if (frame) {
            while (kept_.size() >= keep_) kept_.pop_back();
            kept_.emplace_front(index, std::move(*frame));
            return kept_.front().second;
        }
    }
    // The oldest goes before the new one is made, so no more than keep_ are
    // ever in memory beside one being made ready.
    while (kept_.size() >= keep_) kept_.pop_back();
    kept_.emplace_front(index, Producer(index)());
    return kept_.front().second;
}

RenderedFrame RenderFrame(const FilmFrame& frame, const RenderSettings& settings) {
    RenderedFrame out;
    const ScanWindow& w = settings.window;
    const double divisor = settings.divisor ? settings.divisor : 400;
    DeviceRect rect{w.left, w.top, w.width, w.length};
    if (settings.clip) rect = *settings.clip;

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
    const double physW = kPhysicalWidth400 / 400.0, physH = kPhysicalHeight400 / 400.0;
    const double pageLeft = (physW - pageW / dpi) / 2, pageTop = (physH - pageH / dpi) / 2;

    // Where each column and line of the scan reads the frame. The page's
    // columns are one run (the mapping only grows), so the paper around it
    // is two margins; lines outside the page read nothing.
    const uint32_t width = out.pixelsPerLine;
    std::vector<size_t> columnAt(width);
    uint32_t firstColumn = width, endColumn = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const double inch = rect.left / divisor + (x + 0.5) / w.xres;
        const int64_t sx = static_cast<int64_t>(std::floor((inch - pageLeft) * dpi));
        if (sx < 0 || sx >= int64_t(pageW)) continue;
        // Clockwise turn: page (sx, sy) is frame (sy, H-1-sx).
        columnAt[x] = landscape ? size_t(frame.height - 1 - sx) * frame.width : size_t(sx);
        firstColumn = std::min(firstColumn, x);
        endColumn = x + 1;
    }
    constexpr size_t kPaper = SIZE_MAX;
    std::vector<size_t> lineAt(out.lines, kPaper);
    for (uint32_t y = 0; y < out.lines; ++y) {
        const double inch = rect.top / divisor + (y + 0.5) / w.yres;
        const int64_t sy = static_cast<int64_t>(std::floor((inch - pageTop) * dpi));
        if (sy >= 0 && sy < int64_t(pageH)) lineAt[y] = landscape ? size_t(sy) : size_t(sy) * frame.width;
    }

    // A pixel is black when its grey level lies below the limit of its phase
    // in the halftone pattern (one limit when a threshold decides); an
    // inverted film or a reversed window turns every bit over.
    const uint8_t polarity = w.vendorB & 0x3F;
    const bool invert = (polarity == 0 && !settings.negativeFilm) || (polarity == 1 && settings.negativeFilm);
    const bool halftone = w.composition != 0;
    const int threshold = w.threshold ? w.threshold * 255 / 34 : 128;
    const int brightnessShift = ((w.brightness ? w.brightness : 17) - 17) * 6;
    const bool reverse = (w.padding & 0x80) != 0;
    const uint8_t flip = invert != reverse ? 1 : 0;
    const uint32_t phases = halftone ? 4 : 1;
    const size_t paddedWidth = size_t(out.bytesPerLine) * 8;
    std::vector<std::vector<uint16_t>> limits(phases, std::vector<uint16_t>(paddedWidth));
    for (uint32_t py = 0; py < phases; ++py) {
        for (size_t x = 0; x < paddedWidth; ++x) {
            // Levels are 0-255: a limit of 256 makes every level black, 0 none.
            const int below = halftone ? kBayer4[py][x % 4] * 16 + 8 - brightnessShift : threshold;
            const int limit = invert ? 256 - below : below;
            limits[py][x] = static_cast<uint16_t>(std::clamp(limit, 0, 256));
        }
    }

    // One line of grey levels, paper white to begin with; the margins stay so.
    std::vector<uint8_t> grey(paddedWidth, 255);
    std::vector<uint8_t> ink(paddedWidth);
    const uint8_t* film = frame.grey.data();
    size_t greyLine = kPaper;
    for (uint32_t y = 0; y < out.lines; ++y) {
        uint8_t* line = &out.bits[size_t(y) * out.bytesPerLine];
        // A line reading the same frame line in the same phase as one drawn before is a copy of it.
        if (y >= phases && lineAt[y] == lineAt[y - phases]) {
            std::memcpy(line, line - size_t(phases) * out.bytesPerLine, out.bytesPerLine);
            continue;
        }
        if (lineAt[y] != greyLine) {
            if (lineAt[y] == kPaper) {
                std::fill(grey.begin() + firstColumn, grey.begin() + std::max(firstColumn, endColumn), 255);
            } else {
                GatherLine(film + lineAt[y], columnAt.data(), firstColumn, endColumn, grey.data());
            }
            greyLine = lineAt[y];
        }
        const uint16_t* limit = limits[y % phases].data();
        for (size_t x = 0; x < paddedWidth; ++x) ink[x] = uint8_t((grey[x] < limit[x]) ^ flip);
        // Eight pixels, one a byte, into one byte, the first pixel in the top bit.
        for (uint32_t b = 0; b < out.bytesPerLine; ++b) {
            uint64_t eight;
            std::memcpy(&eight, &ink[size_t(b) * 8], 8);
            if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
            line[b] = uint8_t((eight * 0x8040201008040201ull) >> 56);
        }
        // Pixels past the line's end carry nothing.
        if (width % 8) line[out.bytesPerLine - 1] &= uint8_t(0xFF << (8 - width % 8));
    }

    // The page found inside the scanned rectangle, for the image-size read.
    const double rectLeft = rect.left / divisor, rectTop = rect.top / divisor;
    const double rectRight = rectLeft + rect.width / divisor, rectBottom = rectTop + rect.length / divisor;
    const double l = std::max(rectLeft, pageLeft), t = std::max(rectTop, pageTop);
    const double r = std::min(rectRight, pageLeft + pageW / dpi), b = std::min(rectBottom, pageTop + pageH / dpi);
    if (r > l && b > t) {
        out.areaLeft = static_cast<uint32_t>((l - rectLeft) * divisor);
        out.areaTop = static_cast<uint32_t>((t - rectTop) * divisor);
        out.areaWidth = static_cast<uint32_t>((r - l) * divisor);
        out.areaHeight = static_cast<uint32_t>((b - t) * divisor);
    }
    return out;
}

}  // namespace qfemu
