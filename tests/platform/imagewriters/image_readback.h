// Reading written files back for comparison: TIFF pages through libtiff,
// PDF page images through poppler's pdfimages.
#pragma once

#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_dib.h"

namespace readback {

// A page as 0xRRGGBB values, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    // Row after row without padding, width x height values once filled.
    std::vector<uint32_t> rgb;
    // No range check: x and y must lie inside the picture. With a width of 5, at(2, 1) reads index
    // 7.
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// What a test page looks like, in the same terms.
inline Picture Expected(const testdib::Page& page) {
    Picture p{page.width, page.height, {}};
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const uint32_t v = page.pixel(x, y);
            uint32_t c = v;
            // A 1-bit page has 1 for white and 0 for black.
            if (page.bits == 1) c = v ? 0xFFFFFF : 0;
            // A grey value is repeated in the three colour bytes, so 0x80 becomes 0x808080.
            // Otherwise the value is looked up in the colour map. 24-bit pixels pass through
            // unchanged.
            if (page.bits == 8) c = page.greyPalette ? (v << 16 | v << 8 | v) : testdib::ColourMapEntry(v);
            p.rgb.push_back(c);
        }
    }
    return p;
}

// Gives the number of differing pixels, or -1 when the sizes differ, so 0 means equal in both.
// Both pictures must be completely filled, as the loop runs over the length of the first.
inline int Mismatches(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) count += a.rgb[i] != b.rgb[i];
    return count;
}

// The tags start at zero, which is what remains when the file lacks one and libtiff sets no value.
struct TiffPage {
    Picture picture;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t bits = 0;
    float xres = 0, yres = 0;
};

// Walks the directories of the file and decodes each one into a page. A file that cannot be opened
// gives an empty list.
inline std::vector<TiffPage> ReadTiff(const std::string& path) {
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    do {
        // Made anew for each directory, so tags of the previous page cannot show through.
        TiffPage page;
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yres);
        std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
        // The orientation is asked for because the plain libtiff call puts the bottom row first,
        // while Picture wants the top row first. If decoding fails the page is still added, with a
        // 0 x 0 picture, so the page count stays right and a comparison gives -1.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            page.picture.width = static_cast<int>(w);
            page.picture.height = static_cast<int>(h);
            // libtiff packs a pixel with red in the lowest byte. The macros take it apart for the
            // 0xRRGGBB order, and alpha is dropped.
            for (uint32_t v : raster) page.picture.rgb.push_back(TIFFGetR(v) << 16 | TIFFGetG(v) << 8 | TIFFGetB(v));
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Asks the shell to find the tool and reads the exit status. The name goes into the command
// unquoted, so it must be a plain word.
inline bool HaveTool(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Returns the standard output of a shell command. The exit status is dropped, so a failed command
// shows up as empty or short text, as does a pipe that cannot be opened.
inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The directories tiffinfo lists in its output; -1 when it reports an error or a warning.
inline int TiffinfoDirectories(const std::string& info) {
    if (info.find("Error") != std::string::npos || info.find("Warning") != std::string::npos) return -1;
    int count = 0;
    // The search goes on one character after the last hit, so each heading is counted once.
    for (size_t at = info.find("TIFF Directory at offset"); at != std::string::npos;
         at = info.find("TIFF Directory at offset", at + 1))
        ++count;
    return count;
}

// One image of a PDF as pdfimages lists it.
struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string colour;
    int bpc = 0;
    std::string encoding;
};

// Parses the table printed by pdfimages. The path stands in single quotes in the command and so
// must not contain one itself.
inline std::vector<PdfImage> ListPdfImages(const std::string& pdf) {
    std::vector<PdfImage> images;
    std::istringstream lines(Run("pdfimages -list '" + pdf + "' 2>/dev/null"));
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        // The first two lines are the column titles and the rule below them.
        if (++lineNo <= 2) continue;
        std::istringstream fields(line);
        PdfImage image;
        int num = 0;
        std::string type, interp;
        int comp = 0;
        // The fields are read in column order. The image number, type and component count are
        // taken only to reach the columns behind them.
        fields >> image.page >> num >> type >> image.width >> image.height >> image.colour >> comp >> image.bpc >>
            image.encoding;
        // A line that ends early or has text where a number belongs puts the stream in a failed
        // state and is left out.
        if (fields) images.push_back(image);
    }
    return images;
}

inline int PdfPageCount(const std::string& pdf) {
    std::istringstream lines(Run("pdfinfo '" + pdf + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // The number is padded with spaces after the label, which stoi skips: "Pages:   4" gives
        // 4. Without such a line the result is -1.
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    }
    return -1;
}

// A PBM, PGM or PPM file (binary forms).
inline Picture ReadPnm(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    // Reads the next header number, first passing over whitespace and any comment lines that start
    // with "#".
    auto number = [&in]() {
        int value = 0;
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        in >> value;
        return value;
    };
    p.width = number();
    p.height = number();
    // A P4 header has no maximum value. Reading one there would eat into the pixel data.
    const int max = magic == "P4" ? 1 : number();
    (void)max;
    // Exactly one whitespace character ends the header. The next byte is already a pixel, even if
    // it looks like whitespace.
    in.get();
    for (int y = 0; y < p.height; ++y) {
        if (magic == "P4") {
            // P4 rows are filled up to whole bytes: 133 pixels take 17 bytes.
            std::vector<char> row((p.width + 7) / 8);
            in.read(row.data(), static_cast<std::streamsize>(row.size()));
            // The highest bit is the leftmost pixel and a set bit is black. For x = 10 this tests
            // bit 0x20 of the second byte.
            for (int x = 0; x < p.width; ++x) p.rgb.push_back((row[x / 8] & (0x80 >> (x % 8))) ? 0 : 0xFFFFFF);
        } else if (magic == "P5") {
            for (int x = 0; x < p.width; ++x) {
                // The cast keeps the low byte of the int that get returns, so values above 127
                // stay positive.
                const uint32_t v = static_cast<uint8_t>(in.get());
                p.rgb.push_back(v << 16 | v << 8 | v);
            }
        } else {
            for (int x = 0; x < p.width; ++x) {
                const uint32_t r = static_cast<uint8_t>(in.get());
                const uint32_t g = static_cast<uint8_t>(in.get());
                const uint32_t b = static_cast<uint8_t>(in.get());
                p.rgb.push_back(r << 16 | g << 8 | b);
            }
        }
    }
    return p;
}

// The decoded images of a PDF, in page order, extracted into folder.
inline std::vector<Picture> ExtractPdfImages(const std::string& pdf, const std::string& folder) {
    // The tool writes img-000, img-001 and so on, and picks the extension by the kind of image.
    Run("pdfimages '" + pdf + "' '" + folder + "/img' 2>/dev/null");
    std::vector<Picture> pictures;
    for (int i = 0;; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "/img-%03d.", i);
        bool found = false;
        // The extension is not known beforehand, so the three are tried in turn for each number.
        for (const char* ext : {"pbm", "pgm", "ppm"}) {
            const std::string path = folder + stem + ext;
            if (access(path.c_str(), R_OK) == 0) {
                pictures.push_back(ReadPnm(path));
                found = true;
                break;
            }
        }
        // The first missing number ends the list. The folder should be empty at the start, or
        // files from an earlier run would be counted too.
        if (!found) break;
    }
    return pictures;
}

}  // namespace readback
