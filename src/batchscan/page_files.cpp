/*
 * Stores scanned DIBs as BMP files and reads them back whole or as thumbnails. WritePage records
 * the device and inode of the file it made in the slot for the page index; no descriptor stays
 * open between calls. Later reads open the name again and refuse it unless the slot is held and
 * the identity matches. The set of created names limits replacing, deleting and reopening to files
 * this object wrote. CloseSlot bars reading until ReopenPage or a new WritePage. Headers pass
 * through ReadDibLayout on the way in and on the way back.
 */
#include "page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "regular_file.h"
#include "utility_strings.h"
#include "win32/global_memory.h"

namespace batchscan {

namespace {

constexpr int kThumbnailMinSize = 65;
constexpr int kThumbnailStep = 16;
// At this limit a 32-bit row takes 800000 bytes and the whole picture 160000000000, far inside the
// 64-bit arithmetic of ReadDibLayout.
constexpr uint32_t kMaxDimension = 200000;

// Assembled bytewise because the fields are little-endian and may be unaligned. The casts keep the
// top byte from being shifted into a sign bit.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so one is supplied for WritePage to record.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads at an explicit offset and leaves the file position alone. End of file before all bytes
// have arrived is a failure.
bool ReadAt(int fd, uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, offset);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The new block belongs to the caller; null means the allocation failed.
HGLOBAL ToGlobal(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GPTR, size);
    if (!block) return nullptr;
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    return block;
}

// Checks a page file's 54 header bytes against the file's real size.
bool CheckPageHeader(const uint8_t* header, uint64_t fileSize, DibLayout* layout) {
    if (header[0] != 'B' || header[1] != 'M') return false;
    const uint32_t sizeField = U32(header + 2);
    if (sizeField != fileSize || sizeField < kBmpFileHeaderSize + kDibInfoHeaderSize) return false;
    if (!ReadDibLayout(header + kBmpFileHeaderSize, sizeField - kBmpFileHeaderSize, layout)) return false;
    if (layout->dibSize != sizeField - kBmpFileHeaderSize) return false;
    // The pixels must follow the colour table directly: for a 1-bit page the offset is 14 + 40 + 8
    // = 62.
    return U32(header + 10) == kBmpFileHeaderSize + kDibInfoHeaderSize + layout->tableSize;
}

// Closes a descriptor when it goes out of scope.
class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() {
        if (fd_ >= 0) close(fd_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

}  // namespace

// Anything not listed, even a success number, becomes MSG_DISK_FULL, so the answer has meaning
// only for a failed export.
int ExportResultMessage(int result) {
    if (result == EXPORT_NO_FOLDER) return MSG_PATH_MISSING;
    if (result == EXPORT_PAGE_MISSING) return MSG_TEMP_PAGE_MISSING;
    if (result == EXPORT_PDF_IN_USE) return MSG_PDF_IN_USE;
    return MSG_DISK_FULL;
}

// In bytes, at four per entry: 2, 16 or 256 colours. Deeper pictures have no table here.
uint32_t ColourTableSize(int bitCount) {
    if (bitCount == 1) return 8;
    if (bitCount == 4) return 64;
    if (bitCount == 8) return 1024;
    return 0;
}

// Checks an uncompressed DIB header against the bytes available and derives the sizes the other
// methods rely on. The output is filled only on success.
bool ReadDibLayout(const uint8_t* info, size_t available, DibLayout* out) {
    if (!info || available < kDibInfoHeaderSize) return false;
    if (U32(info) != kDibInfoHeaderSize) return false;
    const auto width = static_cast<int32_t>(U32(info + 4));
    const auto height = static_cast<int32_t>(U32(info + 8));
    const uint16_t planes = U16(info + 12);
    const uint16_t bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    if (planes != 1 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (width <= 0 || static_cast<uint32_t>(width) > kMaxDimension || height == 0) return false;
    // Negative heights mark top-down pictures. Widening before the negation keeps the smallest
    // 32-bit value from overflowing.
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    if (rows > kMaxDimension) return false;
    // Rows are padded to whole 32-bit units: 100 pixels at 1 bit give (100 + 31) / 32 = 4 units,
    // or 16 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t needed = stride * rows;
    uint64_t imageSize = U32(info + 20);
    // An uncompressed DIB may leave its image size at 0. A larger size than needed is accepted and
    // kept as padding; a smaller one is refused.
    if (imageSize == 0) imageSize = needed;
    if (imageSize < needed) return false;
    const uint64_t dibSize = kDibInfoHeaderSize + ColourTableSize(bits) + imageSize;
    // The upper bound lets the sizes fit 32 bits even after WritePage adds the file header.
    if (dibSize > available || dibSize > 0x7FFFFFFF) return false;
    out->width = width;
    out->height = height;
    out->bitCount = bits;
    out->stride = static_cast<uint32_t>(stride);
    out->tableSize = ColourTableSize(bits);
    out->imageSize = static_cast<uint32_t>(imageSize);
    out->dibSize = static_cast<uint32_t>(dibSize);
    return true;
}

CPageFiles::CPageFiles() : handles(1) {}

CPageFiles::~CPageFiles() = default;

bool CPageFiles::GrowSlots() {
    try {
        size = handles.size() * sizeof(PageSlot);
        handles.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CPageFiles::SlotHeld(int index) const {
    return index >= 0 && static_cast<size_t>(index) < handles.size() && handles[index].held;
}

void CPageFiles::CloseSlot(int index) {
    // Only the mark is cleared. The device and inode stay, since ReopenPage compares against them.
    if (SlotHeld(index)) handles[index].held = false;
}

// Returns a descriptor the caller must close, or -1.
int CPageFiles::OpenPage(const char* name, int index) const {
    if (!name || !SlotHeld(index)) return -1;
    std::string why;
    struct stat st {};
    const int fd = qffile::OpenRegularFile(name, kPageFileLimit, &why, &st, qffile::Links::Refuse);
    if (fd < 0) return -1;
    const PageSlot& slot = handles[index];
    // The same name may by now lead to another file; only the one WritePage made is accepted.
    if (st.st_dev != slot.device || st.st_ino != slot.inode) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns PAGE_MALFORMED for a block that is no usable DIB, with writeError_ left at 0, and
// PAGE_NOT_WRITTEN with the system's error number otherwise. The DIB stays the caller's.
int CPageFiles::WritePage(HGLOBAL dib, const char* name, int index) {
    writeError_ = 0;
    if (!name || index < 0) {
        writeError_ = EINVAL;
        return PAGE_NOT_WRITTEN;
    }
    if (!dib) return PAGE_MALFORMED;
    const size_t blockSize = GlobalSize(dib);
    const auto* data = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!data) return PAGE_MALFORMED;
    DibLayout layout;
    // The header's figures must fit the block the client handed over.
    if (!ReadDibLayout(data, blockSize, &layout)) {
        GlobalUnlock(dib);
        return PAGE_MALFORMED;
    }
    // Past the checks, so a malformed block leaves the index's earlier page as it was. Index 4
    // grows the table to 5 slots.
    if (static_cast<size_t>(index) >= handles.size()) handles.resize(index + 1);
    CloseSlot(index);
    // A file of ours from an earlier scan is replaced; anything else is left alone.
    if (created_.count(name)) {
        unlink(name);
        created_.erase(name);
    }
    // O_EXCL makes this fail if anything still has the name, a link included. The file is readable
    // by its owner only.
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        writeError_ = errno;
        GlobalUnlock(dib);
        return PAGE_NOT_WRITTEN;
    }
    uint8_t header[kBmpFileHeaderSize] = {'B', 'M'};
    Put32(header + 2, static_cast<uint32_t>(kBmpFileHeaderSize + layout.dibSize));
    Put32(header + 10, static_cast<uint32_t>(kBmpFileHeaderSize + kDibInfoHeaderSize + layout.tableSize));
    uint8_t info[kDibInfoHeaderSize];
    std::memcpy(info, data, sizeof info);
    // Fills in the size the client may have left at 0; the copy of the header exists so that the
    // client's block is not altered.
    Put32(info + 20, layout.imageSize);
    struct stat st {};
    bool ok = WriteAll(fd, header, sizeof header) && WriteAll(fd, info, sizeof info) &&
              WriteAll(fd, data + kDibInfoHeaderSize, layout.dibSize - kDibInfoHeaderSize) && fstat(fd, &st) == 0;
    // Taken at once, before the unlock or close can change errno. The chain above stops at the
    // first failing step, so the number is that step's.
    if (!ok) writeError_ = errno;
    GlobalUnlock(dib);
    // A network file system may report a full disk only when the file is closed.
    if (close(fd) != 0 && ok) {
        writeError_ = errno;
        ok = false;
    }
    if (!ok) {
        unlink(name);
        return PAGE_NOT_WRITTEN;
    }
    // The slot and the name are recorded only after the close succeeded, so a failed page is
    // neither held nor listed as created.
    handles[index] = PageSlot{true, st.st_dev, st.st_ino};
    created_.insert(name);
    return PAGE_WRITTEN;
}

bool CPageFiles::ReadPageBytes(int fd, std::vector<uint8_t>* dib) const {
    struct stat st {};
    uint8_t header[kBmpFileHeaderSize + kDibInfoHeaderSize];
    DibLayout layout;
    if (fstat(fd, &st) != 0 || !ReadAt(fd, header, sizeof header, 0) ||
        !CheckPageHeader(header, static_cast<uint64_t>(st.st_size), &layout)) {
        return false;
    }
    try {
        // The size was checked against the real file, so a false header cannot ask for more memory
        // than the file has bytes.
        dib->assign(layout.dibSize, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ReadAt(fd, dib->data(), dib->size(), kBmpFileHeaderSize);
}

HGLOBAL CPageFiles::ReadPage(const char* name, int index) {
    const int fd = OpenPage(name, index);
    if (fd < 0) return nullptr;
    FileCloser closer(fd);
    std::vector<uint8_t> dib;
    if (!ReadPageBytes(fd, &dib)) return nullptr;
    return ToGlobal(dib.data(), dib.size());
}

// Builds a 1-bit picture a sixteenth as wide and high, reading one source row in 16. The caller
// owns the block.
HGLOBAL CPageFiles::ReadThumbnail(const char* name, int index) {
    const int fd = OpenPage(name, index);
    if (fd < 0) return nullptr;
    FileCloser closer(fd);
    struct stat st {};
    uint8_t header[kBmpFileHeaderSize + kDibInfoHeaderSize];
    DibLayout layout;
    if (fstat(fd, &st) != 0 || !ReadAt(fd, header, sizeof header, 0) ||
        !CheckPageHeader(header, static_cast<uint64_t>(st.st_size), &layout)) {
        return nullptr;
    }
    const int width = layout.width;
    const int height = layout.height < 0 ? -layout.height : layout.height;
    // A page under 65 pixels either way is returned whole instead.
    if (width < kThumbnailMinSize || height < kThumbnailMinSize) return ReadPage(name, index);

    // The row length at one bit per pixel, rounded up to four bytes.
    const uint32_t sourceRow = ((width + 7) / 8 + 3) / 4 * 4;
    // Remainders are dropped: 1700 by 2200 pixels become 106 by 137.
    const int thumbWidth = width / kThumbnailStep;
    const int thumbHeight = height / kThumbnailStep;
    const uint32_t thumbRow = ((thumbWidth + 7) / 8 + 3) / 4 * 4;
    const uint32_t imageSize = thumbHeight * thumbRow;
    std::vector<uint8_t> thumb(kDibInfoHeaderSize + 8 + imageSize, 0);
    Put32(thumb.data(), kDibInfoHeaderSize);
    Put32(thumb.data() + 4, static_cast<uint32_t>(thumbWidth));
    Put32(thumb.data() + 8, static_cast<uint32_t>(thumbHeight));
    thumb[12] = 1;
    thumb[14] = 1;
    Put32(thumb.data() + 20, imageSize);
    uint8_t* palette = thumb.data() + kDibInfoHeaderSize;
    // Entry 0 stays black and entry 1 becomes white; the page's own colour table is not consulted.
    palette[4] = palette[5] = palette[6] = 255;
    uint8_t* pixels = palette + 8;

    const uint32_t pixelOffset = U32(header + 10);
    std::vector<uint8_t> row(sourceRow);
    for (int r = 0; r < thumbHeight; ++r) {
        const uint64_t offset = static_cast<uint64_t>(r) * kThumbnailStep * sourceRow;
        if (offset >= layout.imageSize) break;
        if (!ReadAt(fd, row.data(), row.size(), static_cast<off_t>(pixelOffset + offset))) return nullptr;
        uint8_t* out = pixels + static_cast<size_t>(r) * thumbRow;
        for (int x = 0; x < thumbWidth; ++x) {
            // Two bytes cover 16 pixels, and 9 or more set bits set the output pixel; exactly 8
            // leave it clear. For x = 9 these are bytes 18 and 19, and the result is bit 0x40 of
            // output byte 1.
            const int set = std::popcount(static_cast<unsigned>(row[2 * x])) +
                            std::popcount(static_cast<unsigned>(row[2 * x + 1]));
            if (set > 8) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return ToGlobal(thumb.data(), thumb.size());
}

HGLOBAL CPageFiles::CopyDib(HGLOBAL dib) {
    if (!dib) return nullptr;
    const auto* data = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!data) return nullptr;
    DibLayout layout;
    HGLOBAL copy = nullptr;
    // Copies just the DIB's own length, so spare bytes at the end of the block are left behind.
    if (ReadDibLayout(data, GlobalSize(dib), &layout)) copy = ToGlobal(data, layout.dibSize);
    GlobalUnlock(dib);
    return copy;
}

// Folder "/tmp/scan", prefix "p" and 3 give "/tmp/scan/p3.bmp". Returns 0 when the name does not
// fit, and the buffer then holds a cut-off name that must not be used.
int CPageFiles::MakePageFileName(char* buffer, size_t size, const char* folder, const char* prefix, int n) {
    if (!buffer || !folder || !prefix || n < 0) return 0;
    const size_t length = std::strlen(folder);
    const bool separator = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
    const int written = std::snprintf(buffer, size, "%s%s%s%d.bmp", folder, separator ? "" : "/", prefix, n);
    return written > 0 && static_cast<size_t>(written) < size ? 1 : 0;
}

// Folder and prefix must be those used for writing, because names are matched as text. Page n
// belongs to slot n - 1.
int CPageFiles::DeleteAll(const char* folder, const char* prefix, int count) {
    if (folder && prefix) {
        for (int n = 1; n <= count; ++n) {
            char name[512];
            if (!MakePageFileName(name, sizeof name, folder, prefix, n)) continue;
            CloseSlot(n - 1);
            // Only what this run wrote is ours to delete.
            if (created_.erase(name)) {
                size = 0;
                unlink(name);
            }
        }
    }
    for (size_t i = 1; i < handles.size(); ++i) CloseSlot(static_cast<int>(i));
    // Back to the single slot the constructor starts with.
    handles.resize(1);
    return 1;
}

// Tests by opening, so a file that cannot be opened counts as absent.
int CPageFiles::FileExists(const char* name) {
    if (!name) return 0;
    std::string why;
    const int fd = qffile::OpenRegularFile(name, kPageFileLimit, &why);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// OpenPage refuses a slot that is not held, so the mark is set for the trial and then follows its
// outcome. The descriptor serves only as the test.
bool CPageFiles::ReopenPage(const std::string& name, int index) {
    if (!created_.count(name) || index < 0 || static_cast<size_t>(index) >= handles.size()) return false;
    // Held again only while it is still the file that was written.
    handles[index].held = true;
    const int fd = OpenPage(name.c_str(), index);
    handles[index].held = fd >= 0;
    if (fd >= 0) close(fd);
    return fd >= 0;
}

}  // namespace batchscan
