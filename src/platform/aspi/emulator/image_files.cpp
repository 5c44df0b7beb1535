/*
 * Turns image files into 8-bit grey frames and lists the files of a folder whose suffix qualifies
 * them. The suffix alone picks the reader: TIFF names go through libtiff, other names through the
 * PNM parser, which then goes by the first two bytes of the content. Both readers hold the size
 * against the same limits before they allocate pixels, and both fail by returning false with a
 * phrase in the caller's string. After a false the frame must not be used, since plain PNM pixels
 * are parsed straight into it and may stop halfway.
 */
#include "emulator/image_files.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <limits>

#include "regular_file.h"

namespace qfemu {
namespace {

// A frame image is at most 20 000 pixels a side and 40 million pixels in all.
constexpr uint32_t kMaxSide = 20000;
// Needed beside the side limit: 20000 by 20000 passes that one but comes to 400 million pixels.
constexpr uint64_t kMaxPixels = 40000000;

// The cast to unsigned char matters, as std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The size test comes first so that the subtraction cannot wrap for a string shorter than the
// tail.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the next header number of a PNM file, skipping blanks and comments;
// a number past 32 bits reads as UINT64_MAX. False when none is there.
bool ReadNumber(const std::string& bytes, size_t& pos, uint64_t* value) {
    while (pos < bytes.size()) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
            ++pos;
        } else {
            break;
        }
    }
    // On false, pos stands at the character that is no digit or at the end of the data, which lets
    // a caller tell damage from a short file.
    if (pos >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[pos]))) return false;
    uint64_t v = 0;
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) {
        // Once v has passed 32 bits, further digits are consumed but no longer added, so v stays
        // below about 43 billion and cannot wrap, however long the digit run.
        if (v <= std::numeric_limits<uint32_t>::max()) v = v * 10 + uint64_t(bytes[pos] - '0');
        ++pos;
    }
    *value = v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint64_t>::max() : v;
    return true;
}

// Gives words to the UINT64_MAX that ReadNumber returns for oversized numbers, instead of printing
// it as if it stood in the file.
std::string NumberText(uint64_t value) {
    return value == std::numeric_limits<uint64_t>::max() ? "more than 4294967295" : std::to_string(value);
}

// The reason a frame of this size is not loaded; empty when it fits.
std::string SizeFault(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return "has no pixels (" + NumberText(width) + " by " + NumberText(height) + ")";
    if (width > kMaxSide || height > kMaxSide)
        return "is " + NumberText(width) + " by " + NumberText(height) + " pixels, more than " +
               std::to_string(kMaxSide) + " a side";
    // The side test above has to run first: it stops the UINT64_MAX marker, so this product is at
    // most 400 million and cannot wrap.
    if (width * height > kMaxPixels)
        return "is " + std::to_string(width) + " by " + std::to_string(height) + " pixels, more than " +
               std::to_string(kMaxPixels) + " in all";
    return {};
}

bool LoadPnm(const std::string& path, FilmFrame* frame, std::string* why) {
    std::string bytes;
    if (!qffile::ReadRegularFile(path, qffile::kImageLimit, &bytes, why)) return false;
    const auto fail = [why](std::string reason) {
        *why = std::move(reason);
        return false;
    };
    if (bytes.empty()) return fail("is empty");
    // A file too short or not starting with 'P' gets kind '\0', which the next test refuses like
    // an unsupported digit.
    const char kind = bytes.size() >= 2 && bytes[0] == 'P' ? bytes[1] : '\0';
    if (kind != '1' && kind != '2' && kind != '4' && kind != '5')
        return fail("is not a PBM or PGM image (P1, P2, P4 or P5)");
    size_t pos = 2;
    uint64_t width = 0, height = 0, maxValue = 1;
    if (!ReadNumber(bytes, pos, &width) || !ReadNumber(bytes, pos, &height))
        return fail("has a header cut short or damaged: no width and height");
    if (std::string fault = SizeFault(width, height); !fault.empty()) return fail(std::move(fault));
    if (kind == '2' || kind == '5') {
        if (!ReadNumber(bytes, pos, &maxValue)) return fail("has a header cut short or damaged: no maximum grey value");
        if (maxValue == 0 || maxValue > 65535)
            return fail("has a maximum grey value of " + NumberText(maxValue) + ", not 1 to 65535");
    }
    const size_t count = size_t(width * height);
    // The pixel data is checked to be there before the frame is made, so a
    // header alone costs no memory.
    const auto cutShort = [&](const std::string& have, size_t need) {
        return fail("has its pixel data cut short: " + have + " of " + std::to_string(need) +
                    (kind == '1' || kind == '2' ? " pixels" : " bytes"));
    };
    if (kind == '1' || kind == '2') {
        // Plain pixels: at least one character each (bitmaps may run their
        // digits together), a blank between grey values.
        const size_t rest = bytes.size() - pos;
        // Grey values need a digit each and a blank between them: 3 pixels take at least 5
        // characters, as in "0 1 2". SizeFault has refused zero sizes, so count is at least 1 and
        // the subtraction cannot wrap.
        const size_t least = kind == '1' ? count : 2 * count - 1;
        if (rest < least)
            return fail("has its pixel data cut short: too few characters left for " + std::to_string(count) + " pixels");
        frame->grey.assign(count, 255);
        for (size_t i = 0; i < count; ++i) {
            if (kind == '1') {
                // ReadNumber will not do here: it would take the run "0110" for one number instead
                // of four pixels.
                while (pos < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
                    if (bytes[pos] == '#')
                        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                    else
                        ++pos;
                }
                if (pos >= bytes.size()) return cutShort(std::to_string(i), count);
                // In a bitmap 1 is black, the reverse of grey values; a character other than '1'
                // counts as white.
                frame->grey[i] = bytes[pos++] == '1' ? 0 : 255;
            } else {
                uint64_t v = 0;
                if (!ReadNumber(bytes, pos, &v)) {
                    if (pos >= bytes.size()) return cutShort(std::to_string(i), count);
                    return fail("has pixel " + std::to_string(i + 1) + " damaged: not a number");
                }
                // Clamping before multiplying keeps an oversized number from wrapping the product.
                // With a maximum of 15, a 7 becomes 7 * 255 / 15 = 119.
                frame->grey[i] = static_cast<uint8_t>(std::min(v, maxValue) * 255 / maxValue);
            }
        }
    } else {
        ++pos;  // the single blank after the header
        // When the file ends right after the header, pos is already past the end; the min makes
        // rest 0 instead of a wrapped, huge count.
        const size_t rest = bytes.size() - std::min(pos, bytes.size());
        if (kind == '4') {
            // Raw bitmap rows start on a byte boundary, so a width of 10 takes 2 bytes a row, the
            // last 6 bits unused.
            const size_t stride = (size_t(width) + 7) / 8;
            if (rest < stride * height) return cutShort(std::to_string(rest), stride * height);
            frame->grey.assign(count, 255);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    // The leftmost pixel is the highest bit: x = 10 reads the row's second byte
                    // with mask 0x20.
                    const bool black = static_cast<uint8_t>(bytes[pos + y * stride + x / 8]) & (0x80 >> (x % 8));
                    frame->grey[size_t(y) * width + x] = black ? 0 : 255;
                }
        } else {
            // A maximum above 255 means two bytes a sample, high byte first, so the bytes 1 and 0
            // read as 256.
            const size_t sampleBytes = maxValue > 255 ? 2 : 1;
            if (rest < count * sampleBytes) return cutShort(std::to_string(rest), count * sampleBytes);
            frame->grey.assign(count, 255);
            for (size_t i = 0; i < count; ++i) {
                uint32_t v = static_cast<uint8_t>(bytes[pos + i * sampleBytes]);
                if (sampleBytes == 2) v = (v << 8) | static_cast<uint8_t>(bytes[pos + i * 2 + 1]);
                frame->grey[i] = static_cast<uint8_t>(std::min<uint64_t>(v, maxValue) * 255 / maxValue);
            }
        }
    }
    frame->width = uint32_t(width);
    frame->height = uint32_t(height);
    frame->dpi = 200;
    return true;
}

// Has libtiff decode the image to RGBA, whatever its sample layout, then reduces that to grey. The
// two handlers are process-wide settings: clearing them silences libtiff's own messages
// everywhere, and faults are told only through `why`. The frame is not touched until decoding has
// succeeded.
bool LoadTiff(const std::string& path, FilmFrame* frame, std::string* why) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    struct stat status{};
    const int fd = qffile::OpenRegularFile(path, qffile::kImageLimit, why, &status);
    if (fd < 0) return false;
    if (status.st_size == 0) {
        close(fd);
        *why = "is empty";
        return false;
    }
    // TIFFClose closes the descriptor.
    TIFF* tif = TIFFFdOpen(fd, path.c_str(), "r");
    // No TIFF handle owns the descriptor on this path, so it has to be closed here.
    if (!tif) {
        close(fd);
        *why = "is not a TIFF image, or its header is damaged";
        return false;
    }
    // A missing size tag leaves its 0 in place, which SizeFault then reports as an image without
    // pixels.
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    *why = SizeFault(width, height);
    std::vector<uint32_t> rgba;
    // From here an empty `why` means success; the assignment above also cleared text the caller
    // had left in it. Failures don't return at once, so that every path reaches TIFFClose.
    if (why->empty()) {
        rgba.resize(size_t{width} * height);
        if (!TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0))
            *why = "has pixel data that cannot be read (cut short, damaged or of a kind not read)";
    }
    float xres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(tif);
    if (!why->empty()) return false;
    frame->width = width;
    frame->height = height;
    double dpi = xres;
    if (unit == RESUNIT_CENTIMETER) dpi = xres * 2.54;
    // The horizontal resolution stands for both directions. 118.11 dots per centimetre gives
    // 299.9994 and rounds to 300; a missing tag leaves 0, which falls outside the range and yields
    // 200.
    frame->dpi = (dpi >= 50 && dpi <= 2400 && unit != RESUNIT_NONE) ? static_cast<uint32_t>(dpi + 0.5) : 200;
    frame->grey.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
        const uint32_t p = rgba[i];
        const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        // The weights add up to 1000, so white stays 255; pure green becomes 149.
        frame->grey[i] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    }
    return true;
}

}  // namespace

// The readers write their reason without a null check, so a caller that passes no string gets a
// local one here.
bool LoadFrameImage(const std::string& path, FilmFrame* frame, std::string* why) {
    std::string own;
    std::string& reason = why ? *why : own;
    const std::string lower = Lower(path);
    if (EndsWith(lower, ".tif") || EndsWith(lower, ".tiff")) return LoadTiff(path, frame, &reason);
    return LoadPnm(path, frame, &reason);
}

// A folder that cannot be opened gives an empty list, just like one without images.
std::vector<std::string> ListFrameImages(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string lower = Lower(name);
        // Drops hidden files along with the "." and ".." entries.
        if (name.empty() || name[0] == '.') continue;
        if (EndsWith(lower, ".pbm") || EndsWith(lower, ".pgm") || EndsWith(lower, ".pnm") ||
            EndsWith(lower, ".tif") || EndsWith(lower, ".tiff"))
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    // readdir promises no order, so sorting is what gives each image a steady place. It compares
    // bytes: "page10.pgm" comes before "page2.pgm".
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qfemu
