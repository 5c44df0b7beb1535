// pdflib.so: the PDF writer of the scanning utility, over libharu. One page
// per BMP file, sized from the image's resolution, its image stored as the
// compression code asks (see image_writers.h). libharu itself writes Flate
// and CCITT Group 4 images; the uncompressed, run-length and CCITT Group 3
// images are image objects of libharu's document whose stream holds the
// encoded bytes, Group 3 encoded by libtiff's fax coder.
#include <fcntl.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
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

// Compression codes of Bmps2Pdf, by the index of the Save dialog's PDF list.
enum PdfCompression : int { PDF_NONE = 0, PDF_PACKBITS = 2, PDF_CCITT_G3 = 3, PDF_CCITT_G4 = 4 };

// PDF's run-length form of PackBits: a length byte 0-127 copies the next
// 1-128 bytes, 129-255 repeats the next byte 257 - length times, 128 ends.
std::vector<uint8_t> RunLengthEncode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    out.reserve(in.size() + in.size() / 128 + 2);
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        size_t length = 0;
        while (i < n && length < 128 && !(i + 1 < n && in[i] == in[i + 1])) {
            ++i;
            ++length;
        }
        out.push_back(static_cast<uint8_t>(length - 1));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                   in.begin() + static_cast<std::ptrdiff_t>(i));
    }
    out.push_back(128);
    return out;
}

// A growing file in memory for libtiff.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

tsize_t MemoryRead(thandle_t handle, tdata_t data, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) return 0;
    const size_t count = std::min(static_cast<size_t>(size), file->bytes.size() - file->position);
    std::memcpy(data, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tsize_t>(count);
}

tsize_t MemoryWrite(thandle_t handle, tdata_t data, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0) return 0;
    try {
        if (file->position + static_cast<size_t>(size) > file->bytes.size()) {
            file->bytes.resize(file->position + static_cast<size_t>(size));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
    file->position += static_cast<size_t>(size);
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->bytes.size();
    file->position = static_cast<size_t>(base + offset);
    return file->position;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int MemoryMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemoryTiff(MemoryFile* file, const char* mode) {
    file->position = 0;
    return TIFFClientOpen("page", mode, file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize, MemoryMap,
                          MemoryUnmap);
}

// CCITT Group 3 one-dimensional coding of packed rows whose set bits are
// black, as PDF's CCITTFaxDecode with K 0 reads it: libtiff's fax coder
// writes one strip, which is read back raw.
bool EncodeGroup3(const std::vector<uint8_t>& ink, int width, int height, std::vector<uint8_t>* out) {
    MemoryFile file;
    TIFF* tif = OpenMemoryTiff(&file, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        std::memcpy(row.data(), ink.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    if (!ok) return false;
    tif = OpenMemoryTiff(&file, "r");
    if (!tif) return false;
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    ok = size > 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = TIFFReadRawStrip(tif, 0, out->data(), size) == size;
    }
    TIFFClose(tif);
    return ok;
}

HPDF_STATUS WriteRunLengthFilter(HPDF_Dict, HPDF_Stream stream) {
    return HPDF_Stream_WriteStr(stream, "/Filter /RunLengthDecode\012");
}

HPDF_STATUS WriteFaxFilter(HPDF_Dict, HPDF_Stream stream) {
    return HPDF_Stream_WriteStr(stream, "/Filter /CCITTFaxDecode\012");
}

// An image object of the document whose stream holds data as given; libharu
// adds the filter of filter when it writes the file, writeFilter names any other.
HPDF_Image NewImage(HPDF_Doc pdf, const DibImage& dib, const char* colourSpace, int bits,
                    const std::vector<uint8_t>& data, HPDF_UINT filter, HPDF_Dict_OnWriteFunc writeFilter) {
    HPDF_Dict image = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
    if (!image) return nullptr;
    image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image->filter = filter;
    image->write_fn = writeFilter;
    const bool ok = HPDF_Dict_AddName(image, "Type", "XObject") == HPDF_OK &&
                    HPDF_Dict_AddName(image, "Subtype", "Image") == HPDF_OK &&
                    HPDF_Dict_AddNumber(image, "Width", dib.width) == HPDF_OK &&
                    HPDF_Dict_AddNumber(image, "Height", dib.height) == HPDF_OK &&
                    HPDF_Dict_AddName(image, "ColorSpace", colourSpace) == HPDF_OK &&
                    HPDF_Dict_AddNumber(image, "BitsPerComponent", bits) == HPDF_OK &&
                    HPDF_Stream_Write(image->stream, data.data(), static_cast<HPDF_UINT>(data.size())) == HPDF_OK;
    return ok ? image : nullptr;
}

// The page's samples, rows top first and each begun on a byte: 1-bit rows
// with set bits black (ink) or white (samples of DeviceGray), grey bytes, or
// RGB triples.
void PageSamples(const DibImage& dib, bool oneBitInk, std::vector<uint8_t>* buffer) {
    const auto w = static_cast<size_t>(dib.width);
    if (dib.bitCount == 1) {
        const size_t rowBytes = (w + 7) / 8;
        buffer->assign(rowBytes * dib.height, 0);
        const bool flip = dib.SetBitIsBlack() != oneBitInk;
        for (int y = 0; y < dib.height; ++y) {
            uint8_t* out = buffer->data() + y * rowBytes;
            std::memcpy(out, dib.Row(y), rowBytes);
            if (flip) for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
            if (dib.width & 7) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (dib.width & 7)));
        }
        return;
    }
    if (dib.bitCount == 8 && dib.GreyPalette()) {
        buffer->resize(w * dib.height);
        for (int y = 0; y < dib.height; ++y) std::memcpy(buffer->data() + y * w, dib.Row(y), w);
        return;
    }
    buffer->resize(w * dib.height * 3);
    for (int y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.Row(y);
        uint8_t* out = buffer->data() + static_cast<size_t>(y) * w * 3;
        for (size_t x = 0; x < w; ++x) {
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
}

// The page's image as the compression code asks: none, run-length or, for
// 1-bit pages, CCITT Group 3 or 4; grey and colour pages under a CCITT code,
// and codes the utility does not send, use Flate (1-bit pages Group 4).
HPDF_Image LoadPage(HPDF_Doc pdf, const DibImage& dib, int compression) {
    const bool oneBit = dib.bitCount == 1;
    const bool raw = compression == PDF_NONE || compression == PDF_PACKBITS;
    const int bits = oneBit ? 1 : 8;
    const char* colourSpace = oneBit || (dib.bitCount == 8 && dib.GreyPalette()) ? "DeviceGray" : "DeviceRGB";
    std::vector<uint8_t> samples;
    PageSamples(dib, !raw, &samples);
    if (compression == PDF_NONE) {
        return NewImage(pdf, dib, colourSpace, bits, samples, HPDF_STREAM_FILTER_NONE, nullptr);
    }
    if (compression == PDF_PACKBITS) {
        return NewImage(pdf, dib, colourSpace, bits, RunLengthEncode(samples), HPDF_STREAM_FILTER_NONE,
                        WriteRunLengthFilter);
    }
    if (!oneBit) return NewImage(pdf, dib, colourSpace, bits, samples, HPDF_STREAM_FILTER_FLATE_DECODE, nullptr);
    if (compression == PDF_CCITT_G3) {
        std::vector<uint8_t> coded;
        if (!EncodeGroup3(samples, dib.width, dib.height, &coded)) return nullptr;
        HPDF_Image image = NewImage(pdf, dib, colourSpace, 1, coded, HPDF_STREAM_FILTER_NONE, WriteFaxFilter);
        HPDF_Dict parameters = image ? HPDF_Dict_New(pdf->mmgr) : nullptr;
        if (!parameters || HPDF_Dict_AddNumber(parameters, "K", 0) != HPDF_OK ||
            HPDF_Dict_AddNumber(parameters, "Columns", dib.width) != HPDF_OK ||
            HPDF_Dict_AddNumber(parameters, "Rows", dib.height) != HPDF_OK ||
            HPDF_Dict_Add(image, "DecodeParms", parameters) != HPDF_OK) {
            return nullptr;
        }
        return image;
    }
    // libharu's fax encoder reads set bits as black when BlackIs1 is left at its default, false.
    const auto rowBytes = static_cast<HPDF_UINT>((dib.width + 7) / 8);
    return HPDF_Image_LoadRaw1BitImageFromMem(pdf, samples.data(), static_cast<HPDF_UINT>(dib.width),
                                              static_cast<HPDF_UINT>(dib.height), rowBytes, HPDF_FALSE, HPDF_TRUE);
}

int AddPage(HPDF_Doc pdf, const std::string& bmpPath, int compression) {
    std::string file;
    if (!ReadFile(bmpPath, &file)) return BMPS2PDF_SOURCE_MISSING;
    if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M') return BMPS2PDF_BAD_SOURCE;
    DibImage dib;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    if (!imagewriters::ParseDib(bytes + kFileHeaderSize, file.size() - kFileHeaderSize, &dib)) {
        return BMPS2PDF_BAD_SOURCE;
    }
    if (dib.bitCount == 8 && dib.palette.empty()) return BMPS2PDF_BAD_SOURCE;
    HPDF_Image image = LoadPage(pdf, dib, compression);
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

extern "C" QF_EXPORT int Bmps2Pdf(const char* output, const char* bmpList, int compression, int /*reserved*/) {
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
    // libharu fax-encodes a 1-bit image it loads only in this mode.
    HPDF_SetCompressionMode(pdf, HPDF_COMP_IMAGE);
    int result = BMPS2PDF_OK;
    for (const std::string& source : sources) {
        result = AddPage(pdf, source, compression);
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
