// Export of the page store's pages as BMP copies, TIFF files, one
// multi-page TIFF file or one PDF file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_writer_binding.h"
#include "page_files.h"
#include "regular_file.h"
#include "util_settings.h"

namespace batchscan {

namespace {

// Both tables are indexed by the compression setting, 0 to 3. Index 2, for example, gives
// TIFFW_CCITT_G4 here and 3 for the PDF writer.
constexpr int kTiffCodes[] = {TIFFW_NONE, TIFFW_CCITT_G3, TIFFW_CCITT_G4, TIFFW_NONE};
constexpr int kPdfCodes[] = {0, 2, 3, 4};

bool FolderExists(const std::string& folder) {
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/scans/a.tif" gives "/scans", "/a.tif" gives "/" and a bare "a.tif" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A fresh, empty file beside the output that no earlier run can have left:
// the writer then starts a new file instead of adding to a stray one.
std::string MakeScratchFile(const std::string& folder, const char* extension) {
    // The scratch file shares the output's folder because rename cannot cross file systems; within
    // one it replaces the output in a single step.
    std::string path = folder + "/dummyXXXXXX" + extension;
    const int fd = mkstemps(path.data(), static_cast<int>(std::strlen(extension)));
    if (fd < 0) return std::string();
    // The mask can only be read by setting it, so it is put straight back. mkstemps makes the file
    // 0600, and the fchmod gives it the permissions of an ordinary new file: a mask of 022 yields
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return path;
}

// A page file is a private regular file of ours: a link, a FIFO or a folder
// put in its place is refused without waiting.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes) {
    std::string why;
    struct stat st {};
    const int fd = qffile::OpenRegularFile(name, kPageFileLimit, &why, &st, qffile::Links::Refuse);
    if (fd < 0) return false;
    // An empty file counts as a failure, as does one that ends before the size found at opening.
    bool ok = st.st_size > 0;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes->size();
    }
    close(fd);
    return ok;
}

// A page file read back and checked: its header against its size and depth.
bool ReadPageFile(const std::string& name, std::vector<uint8_t>* file) {
    if (!ReadWholeFile(name, file) || file->size() < kBmpFileHeaderSize + kDibInfoHeaderSize) return false;
    const uint8_t* p = file->data();
    if (p[0] != 'B' || p[1] != 'M') return false;
    const uint32_t sizeField = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
    // The size field, the real size and the layout must agree exactly, so a truncated page or one
    // with trailing bytes is refused.
    if (sizeField != file->size()) return false;
    DibLayout layout;
    return ReadDibLayout(p + kBmpFileHeaderSize, file->size() - kBmpFileHeaderSize, &layout) &&
           layout.dibSize == file->size() - kBmpFileHeaderSize;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Without O_CREAT the file must already exist, as MakeScratchFile leaves it.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the caller renames the file over the output. The close
    // below runs whether or not this succeeded, and its own failure counts too.
    const bool ok = done == bytes.size() && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

void DeleteFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) unlink(name.c_str());
}

// One export run. Run returns the next free file number on success and an EXPORT_ code on failure;
// the per-page helpers return 0 on success.
class PageExport {
public:
    PageExport(CUtilSettings& settings, int count) : settings_(settings), count_(count) {
        // Settings out of range are not refused: the number falls back to 1 and the compression to
        // none.
        first_ = settings.numbering >= 1 && settings.numbering <= 9999 ? settings.numbering : 1;
        const int index = settings.compression;
        tiffCode_ = index >= 0 && index < 4 ? kTiffCodes[index] : TIFFW_NONE;
        pdfCode_ = index >= 0 && index < 4 ? kPdfCodes[index] : 0;
    }

    int Run() {
        switch (settings_.fileType) {
        case FILETYPE_TIFF: return PerPage(true);
        case FILETYPE_MULTI_TIFF: return MultiPageTiff();
        case FILETYPE_PDF: return Pdf();
        default: return PerPage(false);
        }
    }

private:
    // BMP copies or single-page TIFF files, numbered from the first number.
    int PerPage(bool tiff) {
        int n = first_;
        for (int p = 1; p <= count_; ++p) {
            const std::string output = settings_.OutputName(n);
            const int result = tiff ? WriteTiffPage(p, output) : CopyBmpPage(p, output);
            if (result != 0) {
                // A failed page takes the run's earlier outputs with it, so no partial set
                // remains. The failing page has already removed its own scratch file.
                DeleteFiles(written_);
                return result;
            }
            written_.push_back(output);
            // Starting at 7, three pages go to 7, 8 and 9, and 10 is returned, as long as
            // WrapFileNumber leaves these numbers unchanged.
            n = WrapFileNumber(n + 1);
        }
        return n;
    }

    int CopyBmpPage(int p, const std::string& output) {
        std::vector<uint8_t> file;
        const std::string folder = FolderOf(output);
        std::string scratch;
        if (ReadPageFile(settings_.TempPageName(p), &file)) scratch = MakeScratchFile(folder, ".bmp");
        if (!scratch.empty() && WriteFile(scratch, file) && rename(scratch.c_str(), output.c_str()) == 0) return 0;
        if (!scratch.empty()) unlink(scratch.c_str());
        // The folder is looked at only after a failure, to choose the code; an unreadable page in
        // an existing folder gives EXPORT_BMP_COPY_FAILED.
        return FolderExists(folder) ? EXPORT_BMP_COPY_FAILED : EXPORT_NO_FOLDER;
    }

    int WriteTiffPage(int p, const std::string& output) {
        std::vector<uint8_t> file;
        // The page is checked before the folder, so when both are bad the result is
        // EXPORT_TIFF_FAILED.
        if (!ReadPageFile(settings_.TempPageName(p), &file)) return EXPORT_TIFF_FAILED;
        const std::string folder = FolderOf(output);
        if (!FolderExists(folder)) return EXPORT_NO_FOLDER;
        TiffWriteDibProc write = TiffWriter();
        const std::string scratch = MakeScratchFile(folder, ".tif");
        if (!write || scratch.empty()) {
            if (!scratch.empty()) unlink(scratch.c_str());
            return EXPORT_TIFF_FAILED;
        }
        // The writer takes a packed DIB, so the BMP file header is skipped. It reports failure
        // with 0, and the output keeps its old content until the rename.
        if (write(scratch.c_str(), file.data() + kBmpFileHeaderSize, tiffCode_, 0) == 0 ||
            rename(scratch.c_str(), output.c_str()) != 0) {
            unlink(scratch.c_str());
            return EXPORT_TIFF_FAILED;
        }
        return 0;
    }

    int MultiPageTiff() {
        const std::string output = settings_.OutputName(first_);
        const std::string folder = FolderOf(output);
        TiffWriteDibProc write = TiffWriter();
        std::string scratch;
        for (int p = 1; p <= count_; ++p) {
            std::vector<uint8_t> file;
            if (!ReadPageFile(settings_.TempPageName(p), &file)) return Abandon(scratch, EXPORT_TIFF_FAILED);
            if (!FolderExists(folder)) return Abandon(scratch, EXPORT_NO_FOLDER);
            // One scratch file serves all pages: each writer call adds a page to it, and the
            // output name appears only once the last page is in.
            if (scratch.empty()) scratch = MakeScratchFile(folder, ".tif");
            if (!write || scratch.empty()) return Abandon(scratch, EXPORT_TIFF_FAILED);
            if (write(scratch.c_str(), file.data() + kBmpFileHeaderSize, tiffCode_, 0) == 0) {
                return Abandon(scratch, EXPORT_TIFF_FAILED);
            }
        }
        // With a count of 0 no scratch file was made, and the export fails here.
        if (scratch.empty() || rename(scratch.c_str(), output.c_str()) != 0) return Abandon(scratch, EXPORT_TIFF_FAILED);
        // The whole document uses up one number, however many pages it has.
        return WrapFileNumber(first_ + 1);
    }

    int Pdf() {
        const std::string output = settings_.OutputName(first_);
        std::string list;
        for (int p = 1; p <= count_; ++p) {
            list += settings_.TempPageName(p);
            // The writer gets one block of names, each ended by a NUL, with one more NUL closing
            // the list: two pages give name1, NUL, name2, NUL, NUL.
            list += '\0';
        }
        list += '\0';
        Bmps2PdfProc write = PdfWriter();
        if (!write) return EXPORT_PDF_FAILED;
        // The writer replaces the output in one step, so a failure leaves the old file as it was.
        switch (write(output.c_str(), list.data(), pdfCode_, 0)) {
        case BMPS2PDF_OK: return WrapFileNumber(first_ + 1);
        case BMPS2PDF_OUTPUT_IN_USE: return EXPORT_PDF_IN_USE;
        case BMPS2PDF_SOURCE_MISSING: return EXPORT_PAGE_MISSING;
        case BMPS2PDF_OUTPUT_PATH_MISSING: return EXPORT_NO_FOLDER;
        default: return EXPORT_PDF_FAILED;
        }
    }

    // Removes the scratch file, if one was made, and passes the code through so that a caller can
    // return in one statement.
    static int Abandon(const std::string& scratch, int result) {
        if (!scratch.empty()) unlink(scratch.c_str());
        return result;
    }

    CUtilSettings& settings_;
    int count_;
    int first_ = 1;
    int tiffCode_ = TIFFW_NONE;
    int pdfCode_ = 0;
    // Outputs already renamed into place by PerPage, kept for removal if a later page fails.
    std::vector<std::string> written_;
};

}  // namespace

// Gives up the slots during the export and takes them back afterwards, also when the export
// failed.
int CPageFiles::ExportPages(CUtilSettings* settings, int count) {
    for (int p = 1; p <= count; ++p) CloseSlot(p - 1);
    if (!settings) return EXPORT_NO_SETTINGS;
    settings->SetPageCount(count);
    int result = PageExport(*settings, count).Run();
    for (int p = 1; p <= count; ++p) {
        // A page that is gone or replaced overrides even a successful result. The loop goes on, so
        // the remaining pages are still reopened.
        if (!ReopenPage(settings->TempPageName(p), p - 1)) result = EXPORT_PAGE_MISSING;
    }
    return result;
}

}  // namespace batchscan
