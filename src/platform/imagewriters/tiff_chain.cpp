/*
 * Finds the last directory of a little-endian TIFF, lets libtiff write one more page past the old
 * end, and links that page in afterwards. LastDirectory asks an in-memory list first and walks the
 * chain otherwise; PageStream then carries libtiff's reads, writes and seeks, holding back the
 * page's header so that the file's own stays untouched. LinkAfter patches four bytes in the old
 * last directory, and RememberChainEnd has to come after it, since it records the size and time
 * that the patch leaves behind. The list is shared by all callers under one mutex.
 */
#include "tiff_chain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "never_destroyed.h"

namespace imagewriters {
namespace {

// Directories a walk follows at most: far more pages than any job scans.
constexpr size_t kMaxDirectories = 1u << 20;
// Files whose chain end is remembered: the utility writes one at a time.
constexpr size_t kRememberedFiles = 8;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads exactly n bytes or fails: short reads are continued, an interrupted call is repeated, and
// the end of the file counts as failure. pread leaves the descriptor's own offset alone, which is
// why PageStream can keep its position itself.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t got = pread(fd, bytes, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t put = pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        offset += uint64_t(put);
        n -= size_t(put);
    }
    return true;
}

// Where the link of the directory at `offset` (its next directory's offset) sits.
std::optional<uint64_t> LinkOffset(int fd, uint64_t size, uint64_t directory) {
    // A classic directory is a 2-byte entry count, 12 bytes per entry and the 4-byte link. With 3
    // entries at offset 8 the link sits at 8 + 2 + 36 = 46, and the file must hold at least 50
    // bytes. An offset below 8 would fall in the header; this also turns away the 0 of a file
    // without a directory.
    uint8_t count[2];
    if (directory < 8 || directory + 2 > size || !ReadAt(fd, directory, count, 2)) return std::nullopt;
    const uint64_t link = directory + 2 + 12 * uint64_t(count[0] | count[1] << 8);
    if (link + 4 > size) return std::nullopt;
    return link;
}

struct ChainEnd {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    uint32_t directory = 0;

    // A file changed in size or time since then no longer matches, and LastDirectory falls back to
    // the walk.
    bool Describes(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
    }
};

std::mutex g_chainEndsMutex;
// Newest last; guarded by g_chainEndsMutex.
std::vector<ChainEnd>& g_chainEnds = NeverDestroyed<std::vector<ChainEnd>>();

std::optional<uint32_t> RememberedEnd(const struct stat& st) {
    std::lock_guard<std::mutex> lock(g_chainEndsMutex);
    for (const ChainEnd& end : g_chainEnds)
        if (end.Describes(st)) return end.directory;
    return std::nullopt;
}

std::optional<uint32_t> WalkToLastDirectory(int fd, uint64_t size) {
    uint8_t header[8];
    if (size < 8 || !ReadAt(fd, 0, header, 8)) return std::nullopt;
    if (header[0] != 'I' || header[1] != 'I' || header[2] != 42 || header[3] != 0) return std::nullopt;
    uint32_t directory = Le32(header + 4);
    std::unordered_set<uint32_t> seen;
    // A directory offset that comes up twice ends the walk, so a chain that loops back cannot run
    // forever.
    while (seen.size() < kMaxDirectories && seen.insert(directory).second) {
        const auto link = LinkOffset(fd, size, directory);
        uint8_t next[4];
        if (!link || !ReadAt(fd, *link, next, 4)) return std::nullopt;
        if (Le32(next) == 0) return directory;
        directory = Le32(next);
    }
    return std::nullopt;  // a loop, or past any real file
}

}  // namespace

PageStream::PageStream(int fd, uint64_t base) : fd_(fd), base_(base), end_(base) {}

TIFF* PageStream::Open(const char* name) {
    // Little-endian like the files it adds to; no mapping, all I/O goes through here.
    return TIFFClientOpen(name, "wlm", this, &Read, &Write, &Seek, &Close, &Size, &Map, &Unmap);
}

uint32_t PageStream::LinkedDirectory() const { return Le32(header_ + 4); }

tmsize_t PageStream::Read(thandle_t handle, void* buffer, tmsize_t n) {
    auto* s = static_cast<PageStream*>(handle);
    // Nothing below base_ is handed out, and a read crossing end_ gives 0 bytes rather than a
    // part.
    if (n < 0 || s->position_ < s->base_ || s->position_ + uint64_t(n) > s->end_) return 0;
    if (!ReadAt(s->fd_, s->position_, buffer, size_t(n))) return 0;
    s->position_ += uint64_t(n);
    return n;
}

tmsize_t PageStream::Write(thandle_t handle, void* buffer, tmsize_t n) {
    auto* s = static_cast<PageStream*>(handle);
    if (n < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Keeps a copy of whatever lands in the first 8 bytes, also when base_ is 0 and the bytes go
    // to the file too. A later 4-byte write at position 4 thus updates header_[4..7], which
    // LinkedDirectory reads.
    for (uint64_t at = s->position_; at < 8 && at < s->position_ + uint64_t(n); ++at)
        s->header_[at] = bytes[at - s->position_];
    if (s->position_ < s->base_) {
        // The page's own header: only its link matters, and it goes elsewhere.
        if (s->position_ + uint64_t(n) > 8) {
            s->failed_ = true;
            return -1;
        }
    } else if (!WriteAt(s->fd_, s->position_, bytes, size_t(n))) {
        s->failed_ = true;
        return -1;
    }
    s->position_ += uint64_t(n);
    s->end_ = std::max(s->end_, s->position_);
    return n;
}

toff_t PageStream::Seek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<PageStream*>(handle);
    switch (whence) {
    case SEEK_SET: s->position_ = offset; break;
    case SEEK_CUR: s->position_ += offset; break;
    case SEEK_END: s->position_ = s->end_ + offset; break;
    default: return toff_t(-1);
    }
    return s->position_;
}

// The descriptor stays open, because its owner still has to link the page after TIFFClose.
int PageStream::Close(thandle_t) { return 0; }

toff_t PageStream::Size(thandle_t handle) { return static_cast<PageStream*>(handle)->end_; }

int PageStream::Map(thandle_t, void**, toff_t*) { return 0; }

void PageStream::Unmap(thandle_t, void*, toff_t) {}

std::optional<uint32_t> LastDirectory(int fd, uint64_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    if (const auto remembered = RememberedEnd(st)) {
        // Trusted only while its link still ends the chain.
        const auto link = LinkOffset(fd, size, *remembered);
        uint8_t next[4];
        if (link && ReadAt(fd, *link, next, 4) && Le32(next) == 0) return remembered;
    }
    return WalkToLastDirectory(fd, size);
}

bool LinkAfter(int fd, uint32_t last, uint32_t directory) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const auto link = LinkOffset(fd, uint64_t(st.st_size), last);
    const uint8_t bytes[4] = {uint8_t(directory), uint8_t(directory >> 8), uint8_t(directory >> 16),
                              uint8_t(directory >> 24)};
    return link && WriteAt(fd, *link, bytes, 4);
}

void RememberChainEnd(int fd, uint32_t directory) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    ChainEnd end;
    end.device = st.st_dev;
    end.inode = st.st_ino;
    end.size = st.st_size;
    end.modified = st.st_mtim;
    end.directory = directory;
    std::lock_guard<std::mutex> lock(g_chainEndsMutex);
    // One entry per file: the old one goes before the new one is added. A ninth file pushes out
    // the one written longest ago, which is at the front.
    std::erase_if(g_chainEnds, [&](const ChainEnd& e) { return e.device == end.device && e.inode == end.inode; });
    if (g_chainEnds.size() >= kRememberedFiles) g_chainEnds.erase(g_chainEnds.begin());
    g_chainEnds.push_back(end);
}

}  // namespace imagewriters
