// The page store (CPageFiles): each scanned page as a temporary BMP file of
// the user's private temporary folder. No file stays open between calls: a
// film roll holds thousands of pages, more than a process may keep open. A
// page is read only from the very file the store wrote (same device and
// inode), so a file put in its place is never taken for the page.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "win32/types.h"

namespace batchscan {

class CUtilSettings;

// Results of ExportPages besides the next file number.
enum ExportResult : int {
    EXPORT_NO_SETTINGS = static_cast<int>(0x80002001u),
    EXPORT_NO_MEMORY = static_cast<int>(0x80002002u),
    EXPORT_BMP_COPY_FAILED = static_cast<int>(0x80002003u),
    EXPORT_TIFF_FAILED = static_cast<int>(0x80002004u),
    EXPORT_PDF_IN_USE = -80,
    EXPORT_PDF_FAILED = -81,
    EXPORT_PAGE_MISSING = -82,
    EXPORT_NO_FOLDER = -83,
};

// The message a caller shows for a failed export result.
int ExportResultMessage(int result);

constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kDibInfoHeaderSize = 40;
// The longest page file: a file header and the largest DIB a page holds.
constexpr uint64_t kPageFileLimit = kBmpFileHeaderSize + 0x7FFFFFFF;

// The sizes a packed DIB's header claims, checked against what holds it.
struct DibLayout {
    int32_t width = 0;
    int32_t height = 0;        // as stored: positive bottom-up
    uint16_t bitCount = 0;
    uint32_t stride = 0;
    uint32_t tableSize = 0;
    uint32_t imageSize = 0;    // biSizeImage, or stride x rows when it is 0
    uint32_t dibSize = 0;      // 40 + colour table + image
};

// Colour table bytes by depth: 8 for 1 bit, 64 for 4 bits, 1024 for 8 bits, none otherwise.
uint32_t ColourTableSize(int bitCount);
// Reads a BITMAPINFOHEADER and checks that the whole DIB fits available bytes.
bool ReadDibLayout(const uint8_t* info, size_t available, DibLayout* out);

enum PageWriteResult : int { PAGE_NOT_WRITTEN = 0, PAGE_WRITTEN = 1, PAGE_MALFORMED = -1 };

class CPageFiles {
public:
    CPageFiles();
    ~CPageFiles();
    CPageFiles(const CPageFiles&) = delete;
    CPageFiles& operator=(const CPageFiles&) = delete;

    // Writes the DIB of a global memory handle as page file name, held in
    // slot index. PAGE_WRITTEN, PAGE_MALFORMED when the handle holds no whole
    // DIB, or PAGE_NOT_WRITTEN when the file could not be written (no file is
    // left behind; LastWriteError tells why).
    int WritePage(HGLOBAL dib, const char* name, int index);
    // The errno of the last PAGE_NOT_WRITTEN.
    int LastWriteError() const { return writeError_; }
    // The packed DIB of page index, read from the file written for it, in
    // memory the caller frees with GlobalFree; null when it cannot be read.
    HGLOBAL ReadPage(const char* name, int index);
    // A 1/16 reduction of a 1-bit page (the whole page when it is small).
    HGLOBAL ReadThumbnail(const char* name, int index);
    // A copy of a DIB (header, colour table, image) checked against its block.
    static HGLOBAL CopyDib(HGLOBAL dib);
    // folder, '/' unless it ends in one, prefix, n, ".bmp".
    static int MakePageFileName(char* buffer, size_t size, const char* folder, const char* prefix, int n);
    // Deletes page files 1..count that this store created. Always 1.
    int DeleteAll(const char* folder, const char* prefix, int count);
    // 1 when the name is a regular file that can be read (never waited for).
    static int FileExists(const char* name);

    // Saves pages 1..count under their final names; the next file number or an ExportResult.
    int ExportPages(CUtilSettings* settings, int count);

    // One more slot after a stored page; false when there is no memory.
    bool GrowSlots();
    bool SlotHeld(int index) const;
    void CloseSlot(int index);
    size_t SlotCount() const { return handles.size(); }

    // The byte size of the handle array before its last growth.
    size_t size = 0;

private:
    // The file of a stored page: which file it is, and whether the store holds it now.
    struct PageSlot {
        bool held = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool ReadPageBytes(int fd, std::vector<uint8_t>* dib) const;
    bool ReopenPage(const std::string& name, int index);
    // The page file of a held slot opened for reading, or -1 when it is not the file written.
    int OpenPage(const char* name, int index) const;

    std::vector<PageSlot> handles;
    std::set<std::string> created_;
    int writeError_ = 0;
};

}  // namespace batchscan
