// pdflib.so: the PDF writer of the scanning utility, over libharu. One page
// per BMP file, sized from the image's resolution; 1-bit pages go in as
// CCITT Group 4, grey and colour pages as Flate.
#include <fcntl.h>
#include <hpdf.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dib_image.h"
#include "image_writers.h"
#include "qf_export.h"
#include "regular_file.h"

namespace {

using imagewriters::DibImage;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kMaxBmpBytes = size_t{1} << 31;

void ErrorHandler(HPDF_STATUS, HPDF_STATUS, void*) {}

bool FolderExists(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Another holder of a lock on the file means it is open elsewhere.
bool InUse(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return busy;
}

// The page's BMP file: a regular file up to the largest page, opened so
// that the open cannot block.
bool ReadFile(const std::string& path, std::string* bytes) {
    std::string why;
    return qffile::ReadRegularFile(path, kMaxBmpBytes, bytes, &why);
}

HPDF_Image LoadPage(HPDF_Doc pdf, const DibImage& dib, std::vector<uint8_t>* buffer) {
    const auto w = static_cast<HPDF_UINT>(dib.width);
    const auto h = static_cast<HPDF_UINT>(dib.height);
    if (dib.bitCount == 1) {
        // Packed rows top first, a set bit black. libharu's fax encoder reads
        // its input that way when BlackIs1 is left at its default, false.
        const size_t rowBytes = (dib.width + 7) / 8;
        buffer->assign(rowBytes * h, 0);
        const bool flip = !dib.SetBitIsBlack();
        for (int y = 0; y < dib.height; ++y) {
            uint8_t* out = buffer->data() + y * rowBytes;
            std::memcpy(out, dib.Row(y), rowBytes);
            if (flip) for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
            if (dib.width & 7) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (dib.width & 7)));
        }
        return HPDF_Image_LoadRaw1BitImageFromMem(pdf, buffer->data(), w, h, static_cast<HPDF_UINT>(rowBytes),
                                                  HPDF_FALSE, HPDF_TRUE);
    }
    if (dib.bitCount == 8 && dib.GreyPalette()) {
        buffer->resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < dib.height; ++y) std::memcpy(buffer->data() + y * w, dib.Row(y), w);
        return HPDF_LoadRawImageFromMem(pdf, buffer->data(), w, h, HPDF_CS_DEVICE_GRAY, 8);
    }
    buffer->resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.Row(y);
        uint8_t* out = buffer->data() + static_cast<size_t>(y) * w * 3;
        for (HPDF_UINT x = 0; x < w; ++x) {
            if (dib.bitCount == 8) {
                const auto& e = dib.palette[src[x] < dib.palette.size() ? src[x] : 0];
                out[x * 3] = e.red;
                out[x * 3 + 1] = e.green;
                out[x * 3 + 2] = e.blue;
            } else {
                out[x * 3] = src[x * 3 + 2];
                out[x * 3 + 1] = src[x * 3 + 1];
                out[x * 3 + 2] = src[x * 3];
            }
        }
    }
    return HPDF_LoadRawImageFromMem(pdf, buffer->data(), w, h, HPDF_CS_DEVICE_RGB, 8);
}

int AddPage(HPDF_Doc pdf, const std::string& bmpPath) {
    std::string file;
    if (!ReadFile(bmpPath, &file)) return BMPS2PDF_SOURCE_MISSING;
    if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M') return BMPS2PDF_BAD_SOURCE;
    DibImage dib;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    if (!imagewriters::ParseDib(bytes + kFileHeaderSize, file.size() - kFileHeaderSize, &dib)) {
        return BMPS2PDF_BAD_SOURCE;
    }
    if (dib.bitCount == 8 && dib.palette.empty()) return BMPS2PDF_BAD_SOURCE;
    std::vector<uint8_t> buffer;
    HPDF_Image image = LoadPage(pdf, dib, &buffer);
    if (!image) return BMPS2PDF_WRITE_FAILED;
    HPDF_Page page = HPDF_AddPage(pdf);
    if (!page) return BMPS2PDF_WRITE_FAILED;
    const HPDF_REAL pageWidth = static_cast<HPDF_REAL>(dib.width * 72.0 / dib.xDpi);
    const HPDF_REAL pageHeight = static_cast<HPDF_REAL>(dib.height * 72.0 / dib.yDpi);
    HPDF_Page_SetWidth(page, pageWidth);
    HPDF_Page_SetHeight(page, pageHeight);
    if (HPDF_Page_DrawImage(page, image, 0, 0, pageWidth, pageHeight) != HPDF_OK) return BMPS2PDF_WRITE_FAILED;
    return BMPS2PDF_OK;
}

}  // namespace

extern "C" QF_EXPORT int Bmps2Pdf(const char* output, const char* bmpList, int /*compression*/, int /*reserved*/) {
    if (!output || !*output || !bmpList || !*bmpList) return BMPS2PDF_BAD_ARGUMENT;
    const std::string target = output;
    if (!FolderExists(target)) return BMPS2PDF_OUTPUT_PATH_MISSING;

    std::vector<std::string> sources;
    for (const char* p = bmpList; *p; p += std::strlen(p) + 1) sources.emplace_back(p);
    for (const std::string& source : sources) {
        if (access(source.c_str(), R_OK) != 0) return BMPS2PDF_SOURCE_MISSING;
    }
    if (InUse(output)) return BMPS2PDF_OUTPUT_IN_USE;

    HPDF_Doc pdf = HPDF_New(ErrorHandler, nullptr);
    if (!pdf) return BMPS2PDF_WRITE_FAILED;
    HPDF_SetCompressionMode(pdf, HPDF_COMP_IMAGE);
    int result = BMPS2PDF_OK;
    for (const std::string& source : sources) {
        result = AddPage(pdf, source);
        if (result != BMPS2PDF_OK) break;
    }
    if (result == BMPS2PDF_OK) {
        // A finished file replaces the output in one step; a failed one leaves nothing behind.
        std::string temp = target + ".XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) {
            result = BMPS2PDF_WRITE_FAILED;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            close(fd);
            if (HPDF_SaveToFile(pdf, temp.c_str()) != HPDF_OK || rename(temp.c_str(), output) != 0) {
                unlink(temp.c_str());
                result = BMPS2PDF_WRITE_FAILED;
            }
        }
    }
    // libharu releases a fax image's encoder only when the document is written out.
    if (result != BMPS2PDF_OK) HPDF_SaveToStream(pdf);
    HPDF_Free(pdf);
    return result;
}
