// tiff32.so: the TIFF writer of the scanning utility, over libtiff. Each
// call writes one page; a file that already holds pages gets one more, at
// the same cost however many it holds (see tiff_chain.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "dib_image.h"
#include "image_writers.h"
#include "qf_export.h"
#include "tiff_chain.h"

namespace {

using imagewriters::DibImage;

uint16_t CompressionFor(int code, int bitCount) {
    if (bitCount == 1 && code == TIFFW_CCITT_G3) return COMPRESSION_CCITTFAX3;
    if (bitCount == 1 && code == TIFFW_CCITT_G4) return COMPRESSION_CCITTFAX4;
    return COMPRESSION_NONE;
}

void QuietHandler(const char*, const char*, va_list) {}

bool WritePage(TIFF* tif, const DibImage& dib, int code) {
    const uint16_t compression = CompressionFor(code, dib.bitCount);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(dib.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(dib.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dib.xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dib.yDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);

    std::vector<uint8_t> row;
    std::vector<uint16_t> map;
    if (dib.bitCount == 1) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // The palette decides what a set bit means; the bits go out as they are.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     dib.SetBitIsBlack() ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        row.resize((dib.width + 7) / 8);
    } else if (dib.bitCount == 8) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        if (dib.GreyPalette()) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            map.assign(3 * 256, 0);
            for (size_t i = 0; i < dib.palette.size(); ++i) {
                map[i] = static_cast<uint16_t>(dib.palette[i].red * 257);
                map[256 + i] = static_cast<uint16_t>(dib.palette[i].green * 257);
                map[512 + i] = static_cast<uint16_t>(dib.palette[i].blue * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        }
        row.resize(dib.width);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        row.resize(static_cast<size_t>(dib.width) * 3);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 compression == COMPRESSION_NONE ? TIFFDefaultStripSize(tif, 0) : dib.height);

    for (int y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.Row(y);
        if (dib.bitCount == 24) {
            for (int x = 0; x < dib.width; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
        } else {
            std::memcpy(row.data(), src, row.size());
            // Bits past the width carry nothing.
            if (dib.bitCount == 1 && (dib.width & 7)) row.back() &= static_cast<uint8_t>(0xFF << (8 - (dib.width & 7)));
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

// A file this writer cannot link to itself (another byte order, BigTIFF, or
// no TIFF at all): libtiff appends, walking the file, or refuses it.
bool AppendThroughLibtiff(const char* path, const DibImage& image, int code) {
    TIFF* tif = TIFFOpen(path, "a");
    if (!tif) return false;
    const bool ok = WritePage(tif, image, code);
    TIFFClose(tif);
    return ok;
}

// Writes the page past the end of the file open as fd, then links it; a
// failure cuts the file back to what it held.
bool AddPage(int fd, const char* path, const DibImage& image, int code) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::optional<uint32_t> last;
    if (size > 0) {
        last = imagewriters::LastDirectory(fd, size);
        if (!last) return AppendThroughLibtiff(path, image, code);
    }
    imagewriters::PageStream stream(fd, size);
    TIFF* tif = stream.Open(path);
    bool ok = tif && WritePage(tif, image, code);
    if (tif) TIFFClose(tif);
    const uint32_t directory = stream.LinkedDirectory();
    ok = ok && !stream.Failed() && directory != 0 && (!last || imagewriters::LinkAfter(fd, *last, directory));
    if (!ok) {
        // The page's bytes past the old end go again; the chain never changed.
        [[maybe_unused]] const int cut = ftruncate(fd, static_cast<off_t>(size));
        return false;
    }
    imagewriters::RememberChainEnd(fd, directory);
    return true;
}

}  // namespace

extern "C" QF_EXPORT int TiffWriteDib(const char* path, const void* dib, int compression, int /*reserved*/) {
    if (!path || !*path || !dib) return 0;
    // The block's size is not passed: the header's own figures bound it.
    const auto* bytes = static_cast<const uint8_t*>(dib);
    const uint32_t headerSize = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (headerSize < 40 || headerSize > 1024) return 0;
    DibImage image;
    // Bound the parse by what the header itself claims.
    const int32_t width = static_cast<int32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24);
    const int32_t height = static_cast<int32_t>(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24);
    const uint16_t bits = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
    if (width <= 0 || height == 0 || (bits != 1 && bits != 8 && bits != 24)) return 0;
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t claimed = headerSize + (bits <= 8 ? (uint64_t{4} << bits) : 0) + stride * rows;
    if (claimed > (uint64_t{1} << 32)) return 0;
    if (!imagewriters::ParseDib(bytes, static_cast<size_t>(claimed), &image)) return 0;

    TIFFSetErrorHandler(QuietHandler);
    TIFFSetWarningHandler(QuietHandler);
    // The open never waits (a FIFO), and only a regular file takes a page.
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return 0;
    struct stat status{};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return 0;
    }
    const bool ok = AddPage(fd, path, image, compression);
    close(fd);
    return ok ? 1 : 0;
}
