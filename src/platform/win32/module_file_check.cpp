#include "module_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace qfwin32 {
namespace {

// A chain of needs longer than this is no installation of the suite.
constexpr size_t kMostModules = 64;
// Longest name the check reads from the string table.
constexpr size_t kLongestName = 4096;

struct LoadedSegment {
    uint64_t address, memorySize, offset, fileSize;
};

// What the loader would read of a module file, read here without mapping it.
struct ModuleImage {
    std::string fault;  // "" when sound
    std::vector<std::string> needed;
    std::vector<std::string> searchPath;  // RUNPATH, else RPATH
};

// Dynamic entries that hold an address the loader reads, with the entry
// that gives the table's size (DT_NULL: at least one byte).
struct TableEntry {
    int64_t address, size;
};
constexpr TableEntry kTables[] = {
    {DT_STRTAB, DT_STRSZ},
    {DT_SYMTAB, DT_NULL},
    {DT_HASH, DT_NULL},
    {DT_GNU_HASH, DT_NULL},
    {DT_RELA, DT_RELASZ},
    {DT_REL, DT_RELSZ},
    {DT_JMPREL, DT_PLTRELSZ},
    {DT_RELR, DT_RELRSZ},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
    {DT_INIT, DT_NULL},
    {DT_FINI, DT_NULL},
    {DT_VERSYM, DT_NULL},
    {DT_VERNEED, DT_NULL},
    {DT_VERDEF, DT_NULL},
    {DT_PLTGOT, DT_NULL},
};

// Segments the loader reads at their address once the loaded ones are mapped.
constexpr uint32_t kReadInMemory[] = {PT_DYNAMIC, PT_TLS, PT_GNU_PROPERTY};

class FileReader {
public:
    explicit FileReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileReader() {
        if (fd_ >= 0) close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    int fd() const { return fd_; }
    bool read(void* buffer, size_t size, uint64_t offset) const {
        return pread(fd_, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }

private:
    int fd_;
};

bool within(uint64_t start, uint64_t length, uint64_t areaStart, uint64_t areaLength) {
    return start >= areaStart && length <= areaLength && start - areaStart <= areaLength - length;
}

const LoadedSegment* holderOf(const std::vector<LoadedSegment>& loads, uint64_t address, uint64_t length) {
    for (const LoadedSegment& segment : loads)
        if (within(address, length, segment.address, segment.memorySize)) return &segment;
    return nullptr;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    return text;
}

// The ELF header and program headers: the loaded segments, or a fault.
std::string readSegments(const FileReader& file, uint64_t size, std::vector<ElfW(Phdr)>* segments) {
    ElfW(Ehdr) header{};
    if (!file.read(&header, sizeof header, 0) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "is not a module (no ELF header)";
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return "is a module of another platform";
    const uint64_t tableEnd = uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (tableEnd > size)
        return "is truncated (" + std::to_string(size) + " bytes, its program headers end at " +
               std::to_string(tableEnd) + ")";
    segments->resize(header.e_phnum);
    if (header.e_phnum && !file.read(segments->data(), header.e_phnum * sizeof(ElfW(Phdr)), header.e_phoff))
        return "cannot be read whole";
    for (const ElfW(Phdr)& segment : *segments) {
        const uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
        if (segment.p_type != PT_NULL && (end < segment.p_offset || end > size))
            return "is truncated (" + std::to_string(size) + " bytes, its segments need " + std::to_string(end) + ")";
    }
    return {};
}

// A name of the string table, or a fault.
std::string readName(const FileReader& file, uint64_t tableOffset, uint64_t tableSize, uint64_t at,
                     std::string* name) {
    if (at >= tableSize) return "has a dynamic table whose names lie outside its string table";
    std::string text(std::min<uint64_t>(tableSize - at, kLongestName), '\0');
    if (!file.read(text.data(), text.size(), tableOffset + at)) return "cannot be read whole";
    const size_t end = text.find('\0');
    if (end == std::string::npos) return "has a dynamic table with an unterminated name";
    *name = text.substr(0, end);
    return {};
}

void splitSearchPath(const std::string& text, std::vector<std::string>* entries) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(':', start), text.size());
        if (end > start) entries->push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The dynamic table: its tables inside the loaded segments, its names
// inside the string table; the modules it needs and where it looks for them.
std::string readDynamicTable(const FileReader& file, const ElfW(Phdr)& dynamic,
                             const std::vector<LoadedSegment>& loads, ModuleImage* image) {
    std::vector<ElfW(Dyn)> entries(dynamic.p_filesz / sizeof(ElfW(Dyn)));
    if (!entries.empty() && !file.read(entries.data(), entries.size() * sizeof(ElfW(Dyn)), dynamic.p_offset))
        return "cannot be read whole";
    auto valueOf = [&](int64_t tag, uint64_t* value) {
        for (const ElfW(Dyn)& entry : entries) {
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == tag) {
                *value = entry.d_un.d_val;
                return true;
            }
        }
        return false;
    };
    for (const TableEntry& table : kTables) {
        uint64_t address = 0, length = 1;
        if (!valueOf(table.address, &address)) continue;
        if (table.size != DT_NULL && !valueOf(table.size, &length)) length = 0;
        if (!holderOf(loads, address, length))
            return "has a dynamic table that points outside its segments (entry " + hex(uint64_t(table.address)) +
                   ")";
    }
    uint64_t stringsAddress = 0, stringsSize = 0;
    if (!valueOf(DT_STRTAB, &stringsAddress) || !valueOf(DT_STRSZ, &stringsSize)) return {};
    // Names are read from the file: the string table must lie in the file's part of its segment.
    const LoadedSegment* holder = holderOf(loads, stringsAddress, stringsSize);
    if (!holder || !within(stringsAddress - holder->address, stringsSize, 0, holder->fileSize))
        return "has a string table outside the file";
    const uint64_t stringsOffset = holder->offset + (stringsAddress - holder->address);
    std::vector<std::string> runPath, rPath;
    for (const ElfW(Dyn)& entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
        std::string name;
        if (std::string fault = readName(file, stringsOffset, stringsSize, entry.d_un.d_val, &name); !fault.empty())
            return fault;
        if (entry.d_tag == DT_NEEDED)
            image->needed.push_back(name);
        else
            splitSearchPath(name, entry.d_tag == DT_RUNPATH ? &runPath : &rPath);
    }
    // The loader ignores RPATH when the module has a RUNPATH.
    image->searchPath = runPath.empty() ? rPath : runPath;
    return {};
}

ModuleImage readModuleImage(const std::string& path) {
    ModuleImage image;
    const FileReader file(path);
    if (file.fd() < 0) {
        image.fault = std::string("cannot be read: ") + strerror(errno);
        return image;
    }
    struct stat status{};
    if (fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        image.fault = "is not a file";
        return image;
    }
    std::vector<ElfW(Phdr)> segments;
    image.fault = readSegments(file, static_cast<uint64_t>(status.st_size), &segments);
    if (!image.fault.empty()) return image;
    std::vector<LoadedSegment> loads;
    for (const ElfW(Phdr)& segment : segments)
        if (segment.p_type == PT_LOAD)
            loads.push_back({segment.p_vaddr, segment.p_memsz, segment.p_offset, segment.p_filesz});
    for (const ElfW(Phdr)& segment : segments) {
        // Of the thread-local segment the loader reads only its initial image;
        // the zero-filled rest lies in each thread's own block, often past the
        // end of the loaded segment it starts in.
        const uint64_t used = segment.p_type == PT_TLS ? segment.p_filesz : segment.p_memsz;
        for (const uint32_t type : kReadInMemory) {
            if (segment.p_type == type && !holderOf(loads, segment.p_vaddr, used)) {
                image.fault = "has a segment (type " + hex(type) + ") outside its loaded segments";
                return image;
            }
        }
    }
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_DYNAMIC) continue;
        image.fault = readDynamicTable(file, segment, loads, &image);
        break;
    }
    return image;
}

// A search path entry of the module's own folder, with that folder put in;
// "" for any other entry (the system's libraries are not the suite's).
std::string originFolder(const std::string& entry, const std::string& folder) {
    for (const std::string origin : {"$ORIGIN", "${ORIGIN}"}) {
        if (entry.compare(0, origin.size(), origin) != 0) continue;
        const std::string rest = entry.substr(origin.size());
        if (rest.empty() || rest[0] == '/') return folder + rest;
    }
    return {};
}

std::string shown(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

bool isFile(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string faultOfModuleAndNeeds(const std::string& path, const std::string& neededBy,
                                  std::set<std::string>* checked) {
    if (checked->size() >= kMostModules || !checked->insert(shown(path)).second) return {};
    const ModuleImage image = readModuleImage(path);
    if (!image.fault.empty())
        return shown(path) + " " + image.fault + (neededBy.empty() ? "" : " (needed by " + shown(neededBy) + ")");
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    for (const std::string& needed : image.needed) {
        if (needed.find('/') != std::string::npos) continue;
        // The first of the module's own folders that holds the file is where the loader takes it.
        for (const std::string& entry : image.searchPath) {
            const std::string where = originFolder(entry, folder);
            if (where.empty() || !isFile(where + "/" + needed)) continue;
            if (std::string fault = faultOfModuleAndNeeds(where + "/" + needed, path, checked); !fault.empty())
                return fault;
            break;
        }
    }
    return {};
}

}  // namespace

std::string ModuleLoadFault(const std::string& path) {
    std::set<std::string> checked;
    return faultOfModuleAndNeeds(path, "", &checked);
}

}  // namespace qfwin32
