#include "emulator/image_files.h"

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
constexpr uint64_t kMaxPixels = 40000000;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the next header number of a PNM file, skipping blanks and comments.
bool ReadNumber(const std::vector<uint8_t>& bytes, size_t& pos, uint32_t* value) {
    while (pos < bytes.size()) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else if (std::isspace(bytes[pos])) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
    uint64_t v = 0;
    while (pos < bytes.size() && std::isdigit(bytes[pos])) {
        v = v * 10 + (bytes[pos++] - '0');
        if (v > std::numeric_limits<uint32_t>::max()) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool LoadPnm(const std::string& path, FilmFrame* frame, std::string* why) {
    std::string text;
    if (!qffile::ReadRegularFile(path, qffile::kImageLimit, &text, why)) return false;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    text = std::string();
    if (bytes.size() < 3 || bytes[0] != 'P') return false;
    const char kind = static_cast<char>(bytes[1]);
    if (kind != '1' && kind != '2' && kind != '4' && kind != '5') return false;
    size_t pos = 2;
    uint32_t width = 0, height = 0, maxValue = 1;
    if (!ReadNumber(bytes, pos, &width) || !ReadNumber(bytes, pos, &height)) return false;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    if (uint64_t{width} * height > kMaxPixels) return false;
    if ((kind == '2' || kind == '5') && (!ReadNumber(bytes, pos, &maxValue) || maxValue == 0 || maxValue > 65535))
        return false;
    frame->width = width;
    frame->height = height;
    frame->dpi = 200;
    frame->grey.assign(size_t{width} * height, 255);
    const size_t count = size_t{width} * height;
    if (kind == '1' || kind == '2') {
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            if (kind == '1') {
                // Plain bitmaps may run their digits together.
                while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#')) {
                    if (bytes[pos] == '#')
                        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                    else
                        ++pos;
                }
                if (pos >= bytes.size()) return false;
                v = bytes[pos++] == '1' ? 1 : 0;
                frame->grey[i] = v ? 0 : 255;
            } else {
                if (!ReadNumber(bytes, pos, &v)) return false;
                frame->grey[i] = static_cast<uint8_t>(std::min(v, maxValue) * 255 / maxValue);
            }
        }
        return true;
    }
    ++pos;  // the single blank after the header
    if (kind == '4') {
        const size_t stride = (width + 7) / 8;
        if (pos + stride * height > bytes.size()) return false;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const bool black = bytes[pos + y * stride + x / 8] & (0x80 >> (x % 8));
                frame->grey[size_t(y) * width + x] = black ? 0 : 255;
            }
        return true;
    }
    const size_t sampleBytes = maxValue > 255 ? 2 : 1;
    if (pos + count * sampleBytes > bytes.size()) return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = bytes[pos + i * sampleBytes];
        if (sampleBytes == 2) v = (v << 8) | bytes[pos + i * 2 + 1];
        frame->grey[i] = static_cast<uint8_t>(std::min(v, maxValue) * 255 / maxValue);
    }
    return true;
}

bool LoadTiff(const std::string& path, FilmFrame* frame, std::string* why) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const int fd = qffile::OpenRegularFile(path, qffile::kImageLimit, why);
    if (fd < 0) return false;
    // TIFFClose closes the descriptor.
    TIFF* tif = TIFFFdOpen(fd, path.c_str(), "r");
    if (!tif) {
        close(fd);
        return false;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    bool ok = width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
              uint64_t{width} * height <= kMaxPixels;
    std::vector<uint32_t> rgba;
    if (ok) {
        rgba.resize(size_t{width} * height);
        ok = TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) != 0;
    }
    float xres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(tif);
    if (!ok) return false;
    frame->width = width;
    frame->height = height;
    double dpi = xres;
    if (unit == RESUNIT_CENTIMETER) dpi = xres * 2.54;
    frame->dpi = (dpi >= 50 && dpi <= 2400 && unit != RESUNIT_NONE) ? static_cast<uint32_t>(dpi + 0.5) : 200;
    frame->grey.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
        const uint32_t p = rgba[i];
        const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        frame->grey[i] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    }
    return true;
}

}  // namespace

bool LoadFrameImage(const std::string& path, FilmFrame* frame, std::string* why) {
    std::string own;
    std::string& reason = why ? *why : own;
    const std::string lower = Lower(path);
    if (EndsWith(lower, ".tif") || EndsWith(lower, ".tiff")) return LoadTiff(path, frame, &reason);
    return LoadPnm(path, frame, &reason);
}

std::vector<std::string> ListFrameImages(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string lower = Lower(name);
        if (name.empty() || name[0] == '.') continue;
        if (EndsWith(lower, ".pbm") || EndsWith(lower, ".pgm") || EndsWith(lower, ".pnm") ||
            EndsWith(lower, ".tif") || EndsWith(lower, ".tiff"))
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qfemu
