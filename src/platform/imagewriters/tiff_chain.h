// The directory chain of a multi-page TIFF file that tiff32.so appends to.
//
// A page is added without walking the file: the writer remembers where the
// chain of each file it wrote to ends, checked against the file's identity,
// size and modification time (and the link bytes themselves) before it is
// trusted; a file it does not know is walked once. The new page goes past
// the file's end first and is linked last, so the file is a complete TIFF
// at every moment, and a page that fails leaves the file as it was.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>

namespace imagewriters {

// The open file a page is written to through libtiff's client I/O: offsets
// are the file's own, everything at or past `base` goes to the file, and
// the header writes of a page appended to an existing file are kept here
// instead (they carry the offset of the page's directory).
class PageStream {
public:
    PageStream(int fd, uint64_t base);

    // A libtiff handle writing the page ("w"), or null; close it with TIFFClose.
    TIFF* Open(const char* name);
    // The offset of the directory libtiff linked into the header; 0 when none.
    uint32_t LinkedDirectory() const;
    bool Failed() const { return failed_; }

private:
    static tmsize_t Read(thandle_t, void*, tmsize_t);
    static tmsize_t Write(thandle_t, void*, tmsize_t);
    static toff_t Seek(thandle_t, toff_t, int);
    static int Close(thandle_t);
    static toff_t Size(thandle_t);
    static int Map(thandle_t, void**, toff_t*);
    static void Unmap(thandle_t, void*, toff_t);

    int fd_;
    uint64_t base_;
    uint64_t position_ = 0;
    uint64_t end_;
    uint8_t header_[8] = {};
    bool failed_ = false;
};

// The offset of the last directory of the little-endian classic TIFF open
// as fd (size bytes); none for another byte order, BigTIFF, a file without
// a directory or a broken chain.
std::optional<uint32_t> LastDirectory(int fd, uint64_t size);

// Makes `directory`, just written past the old end, follow `last`.
bool LinkAfter(int fd, uint32_t last, uint32_t directory);

// Remembers that the chain of the file open as fd now ends at `directory`.
void RememberChainEnd(int fd, uint32_t directory);

}  // namespace imagewriters
