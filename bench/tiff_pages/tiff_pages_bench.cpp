// The multi-page TIFF writer's cost per page as the file grows: 300 letter
// pages at 200 dpi added one call at a time to one file, as the utility
// exports a job, uncompressed and CCITT Group 4. Beside it, the same pages
// appended by libtiff's own append mode, which reopens and walks the file
// for every page. Each figure is the median time of one call over a stretch
// of pages; the file is then read back whole by libtiff and, when installed,
// by tiffinfo. Prints figures; never fails on time.
//
//   tiff_pages_bench [--pages N]     (default 300)
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "image_writers.h"

namespace {

constexpr int kWidth = 1700, kHeight = 2200, kDpi = 200;

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

// A 1-bit packed DIB, bottom-up, with lines of word-like blocks that move with the page number.
std::vector<uint8_t> Page(int number) {
    const uint32_t stride = ((kWidth + 31) / 32) * 4;
    std::vector<uint8_t> dib(40 + 8 + size_t(stride) * kHeight, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, kWidth);
    Put32(dib, 8, kHeight);
    dib[12] = 1;
    dib[14] = 1;
    Put32(dib, 20, stride * kHeight);
    Put32(dib, 24, uint32_t(kDpi / 0.0254 + 0.5));
    Put32(dib, 28, uint32_t(kDpi / 0.0254 + 0.5));
    dib[44] = dib[45] = dib[46] = 255;  // entry 1 white
    uint8_t* pixels = dib.data() + 48;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = pixels + size_t(kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            // Lines of words: 16 pixels high every 52, words of 30 pixels with gaps, some missing.
            const bool ink = y > 150 && y < kHeight - 150 && x > 150 && x < kWidth - 150 && y % 52 >= 20 &&
                             y % 52 < 36 && x % 40 < 30 && (x / 40 + y / 52 + number) % 7 != 0;
            if (!ink) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return dib;
}

// The page appended with libtiff's append mode: the file is reopened and its
// chain walked to link the new page.
int AppendThroughLibtiff(const char* path, const void* dib, int code, int) {
    const auto* bytes = static_cast<const uint8_t*>(dib);
    TIFF* tif = TIFFOpen(path, access(path, F_OK) == 0 ? "a" : "w");
    if (!tif) return 0;
    const uint16_t compression = code == TIFFW_CCITT_G4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(kDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(kDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_NONE ? TIFFDefaultStripSize(tif, 0) : kHeight);
    const uint32_t stride = ((kWidth + 31) / 32) * 4;
    const uint8_t* pixels = bytes + 48;
    bool ok = true;
    for (int y = 0; y < kHeight && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(pixels + size_t(kHeight - 1 - y) * stride), uint32_t(y), 0) >= 0;
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok ? 1 : 0;
}

int CountDirectories(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return 0;
    const int count = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return count;
}

int CountWithTiffinfo(const std::string& path) {
    if (std::system("command -v tiffinfo >/dev/null 2>&1") != 0) return -1;
    const std::string command = "tiffinfo '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    int count = 0;
    bool clean = true;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strstr(line, "TIFF Directory at offset")) ++count;
        if (std::strstr(line, "Error") || std::strstr(line, "Warning")) clean = false;
    }
    pclose(pipe);
    return clean ? count : -2;
}

// The median of a stretch of pages, so a page the machine stalled on does not count.
double MedianMs(const std::vector<double>& times, size_t from, size_t to) {
    if (to > times.size() || from >= to) return 0;
    std::vector<double> stretch(times.begin() + std::ptrdiff_t(from), times.begin() + std::ptrdiff_t(to));
    std::sort(stretch.begin(), stretch.end());
    return stretch[stretch.size() / 2] * 1000;
}

void Run(const char* label, TiffWriteDibProc write, int code, int pages, const std::vector<std::vector<uint8_t>>& dibs,
         const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "job.tif";
    std::filesystem::remove(path);
    std::vector<double> times;
    for (int p = 0; p < pages; ++p) {
        const double start = Now();
        if (write(path.c_str(), dibs[size_t(p) % dibs.size()].data(), code, 0) == 0) {
            std::printf("  %-34s the writer failed at page %d\n", label, p + 1);
            return;
        }
        times.push_back(Now() - start);
    }
    const size_t n = times.size(), stretch = std::min<size_t>(20, n / 3);
    const double first = MedianMs(times, 0, stretch), middle = MedianMs(times, n / 2 - stretch / 2, n / 2 + stretch / 2);
    const double last = MedianMs(times, n - stretch, n);
    const int libtiff = CountDirectories(path.string()), tiffinfo = CountWithTiffinfo(path.string());
    char info[32];
    if (tiffinfo == -1) std::snprintf(info, sizeof info, "no tiffinfo");
    else if (tiffinfo == -2) std::snprintf(info, sizeof info, "tiffinfo complained");
    else std::snprintf(info, sizeof info, "%d", tiffinfo);
    std::printf("  %-34s %7.3f  %7.3f  %7.3f  %6.2f   %4d / %s   %6.1f MB\n", label, first, middle, last,
                first > 0 ? last / first : 0, libtiff, info,
                double(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
    int pages = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
            pages = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tiff_pages_bench [--pages N]\n");
            return 2;
        }
    }
    if (pages < 30 || pages > 5000) return 2;
    TIFFSetWarningHandler(nullptr);
    char folderName[] = "/tmp/tiff_pages_bench_XXXXXX";
    if (!mkdtemp(folderName)) return 1;
    const std::filesystem::path folder = folderName;
    std::vector<std::vector<uint8_t>> dibs;
    for (int i = 0; i < 8; ++i) dibs.push_back(Page(i));

    std::printf("multi-page TIFF, %d letter pages at %d dpi, 1 bit, one call per page;\n"
                "median ms per page over pages 1-20, the middle 20 and the last 20\n",
                pages, kDpi);
    std::printf("  %-34s %7s  %7s  %7s  %6s   %s\n", "", "first", "middle", "last", "last/first",
                "pages read back (libtiff / tiffinfo)");
    Run("tiff32 uncompressed", &TiffWriteDib, TIFFW_NONE, pages, dibs, folder);
    Run("libtiff append mode, uncompressed", &AppendThroughLibtiff, TIFFW_NONE, pages, dibs, folder);
    Run("tiff32 CCITT G4", &TiffWriteDib, TIFFW_CCITT_G4, pages, dibs, folder);
    Run("libtiff append mode, CCITT G4", &AppendThroughLibtiff, TIFFW_CCITT_G4, pages, dibs, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
