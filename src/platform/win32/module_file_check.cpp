#include "module_file_check.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "never_destroyed.h"
#include "regular_file.h"

namespace qfwin32 {
namespace {

// A chain of needs longer than this is no installation of the suite.
constexpr size_t kMostModules = 64;
// Longest name the check reads from the string table.
constexpr size_t kLongestName = 4096;
// The installer's list of the files it placed, with their checksums, beside them.
constexpr char kPlacedList[] = ".qfinstall-placed";

#if __WORDSIZE == 64
constexpr uint64_t relocationSymbol(uint64_t info) { return ELF64_R_SYM(info); }
constexpr uint64_t relocationKind(uint64_t info) { return ELF64_R_TYPE(info); }
#else
constexpr uint64_t relocationSymbol(uint64_t info) { return ELF32_R_SYM(info); }
constexpr uint64_t relocationKind(uint64_t info) { return ELF32_R_TYPE(info); }
#endif

#if defined(__x86_64__) || defined(__aarch64__)
using Relocation = ElfW(Rela);
constexpr int64_t kPltRelocationKind = DT_RELA;
#else
using Relocation = ElfW(Rel);
constexpr int64_t kPltRelocationKind = DT_REL;
#endif

struct LoadedSegment {
    uint64_t address, memorySize, offset, fileSize;
    bool writable;
};

// What the loader would read of a module file, read here without mapping it.
struct ModuleImage {
    std::string fault;  // "" when sound
    std::vector<std::string> needed;
    std::vector<std::string> searchPath;  // RUNPATH, else RPATH
    bool runPath = false;                 // the search path is a RUNPATH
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

// Entries that give the size of one record; the loader takes them as given.
struct RecordSize {
    int64_t tag;
    uint64_t size;
};
constexpr RecordSize kRecordSizes[] = {
    {DT_SYMENT, sizeof(ElfW(Sym))},
    {DT_RELAENT, sizeof(ElfW(Rela))},
    {DT_RELENT, sizeof(ElfW(Rel))},
    {DT_RELRENT, sizeof(ElfW(Relr))},
};

// Segments the loader reads at their address once the loaded ones are mapped.
constexpr uint32_t kReadInMemory[] = {PT_DYNAMIC, PT_TLS, PT_GNU_PROPERTY};

class FileReader {
public:
    explicit FileReader(const std::string& path)
        : fd_(qffile::OpenRegularFile(path, qffile::kModuleLimit, &why_, &status_)) {}
    ~FileReader() {
        if (fd_ >= 0) close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    int fd() const { return fd_; }
    const std::string& why() const { return why_; }
    uint64_t size() const { return static_cast<uint64_t>(status_.st_size); }
    const struct stat& status() const { return status_; }
    bool read(void* buffer, size_t size, uint64_t offset) const {
        auto* bytes = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = pread(fd_, bytes, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

private:
    std::string why_;
    struct stat status_{};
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

// The dynamic table and the tables it points to, as the loader reads them
// from the mapped segments, read here from the file.
class DynamicTables {
public:
    DynamicTables(const FileReader& file, const std::vector<LoadedSegment>& loads) : file_(file), loads_(loads) {}

    // Reads the dynamic table at its address; a fault or "".
    std::string readEntries(const ElfW(Phdr)& dynamic) {
        const uint64_t count = dynamic.p_filesz / sizeof(ElfW(Dyn));
        uint64_t offset = 0;
        if (!fileOffsetOf(dynamic.p_vaddr, count * sizeof(ElfW(Dyn)), &offset))
            return "has a dynamic table outside the file";
        entries_.resize(count);
        if (count && !file_.read(entries_.data(), count * sizeof(ElfW(Dyn)), offset)) return "cannot be read whole";
        // Past the file's part of the segment the loader reads zeros: an end.
        const bool zerosFollow = dynamic.p_memsz > dynamic.p_filesz;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].d_tag == DT_NULL) {
                entries_.resize(i);
                return {};
            }
        }
        return zerosFollow ? std::string() : "has a dynamic table without an end";
    }

    const std::vector<ElfW(Dyn)>& entries() const { return entries_; }

    bool valueOf(int64_t tag, uint64_t* value) const {
        for (const ElfW(Dyn)& entry : entries_) {
            if (entry.d_tag == tag) {
                *value = entry.d_un.d_val;
                return true;
            }
        }
        return false;
    }

    // Where the bytes at an address lie in the file, when the loader maps
    // them from it (not from the zero-filled rest of a segment).
    bool fileOffsetOf(uint64_t address, uint64_t length, uint64_t* offset) const {
        const LoadedSegment* holder = holderOf(loads_, address, length);
        if (!holder || !within(address - holder->address, length, 0, holder->fileSize)) return false;
        *offset = holder->offset + (address - holder->address);
        return true;
    }

    // `count` records at an address, from the file.
    template <typename Record>
    bool readRecords(uint64_t address, uint64_t count, std::vector<Record>* records) const {
        uint64_t offset = 0;
        if (count > file_.size() / sizeof(Record) || !fileOffsetOf(address, count * sizeof(Record), &offset))
            return false;
        records->resize(count);
        return count == 0 || file_.read(records->data(), count * sizeof(Record), offset);
    }

    // Whether a word the loader writes at this address lies in a loaded
    // segment it may write (any loaded one when the module asks for text
    // relocations).
    bool writableAt(uint64_t address) const {
        const LoadedSegment* holder = holderOf(loads_, address, sizeof(ElfW(Addr)));
        return holder && (holder->writable || textRelocations_);
    }
    void allowTextRelocations(bool allow) { textRelocations_ = allow; }

private:
    const FileReader& file_;
    const std::vector<LoadedSegment>& loads_;
    std::vector<ElfW(Dyn)> entries_;
    bool textRelocations_ = false;
};

// A name of the string table (the table ends with a NUL), or a fault.
std::string nameAt(const std::string& strings, uint64_t at, std::string* name) {
    if (at >= strings.size()) return "has a dynamic table whose names lie outside its string table";
    const size_t end = strings.find('\0', at);
    if (end - at > kLongestName) return "has a dynamic table with a name too long to be one";
    *name = strings.substr(at, end - at);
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

// The GNU hash table: its buckets and chains inside the file and the symbol
// table; the number of symbols it covers, or a fault.
std::string readGnuHash(const DynamicTables& tables, uint64_t address, uint64_t* symbols, bool* bounded) {
    std::vector<uint32_t> header;
    if (!tables.readRecords(address, 4, &header)) return "has a symbol hash table outside the file";
    const uint32_t buckets = header[0], first = header[1], bloomWords = header[2], bloomShift = header[3];
    // The loader divides by the bucket count and masks with the bloom size.
    if (buckets == 0 || bloomWords == 0 || (bloomWords & (bloomWords - 1)) != 0 ||
        bloomShift >= 8 * sizeof(ElfW(Addr)))
        return "has a damaged symbol hash table";
    const uint64_t bucketsAt = address + 16 + uint64_t{bloomWords} * sizeof(ElfW(Addr));
    std::vector<uint32_t> bucket;
    if (!tables.readRecords(bucketsAt, buckets, &bucket)) return "has a symbol hash table outside the file";
    uint32_t last = 0;
    for (const uint32_t start : bucket) {
        if (start != 0 && start < first) return "has a damaged symbol hash table";
        last = std::max(last, start);
    }
    // With no symbol in any bucket the table says nothing of the symbols the
    // module only uses: linkers then give any offset, often 1.
    *bounded = last != 0;
    if (last == 0) {
        *symbols = first;
        return {};
    }
    // The chain of the last bucket ends the table: its last entry is the last symbol.
    const uint64_t chainAt = bucketsAt + uint64_t{buckets} * 4;
    for (uint64_t index = last;;) {
        std::vector<uint32_t> block;
        uint64_t take = 1024;
        while (take > 0 && !tables.readRecords(chainAt + (index - first) * 4, take, &block)) take /= 2;
        if (take == 0) return "has a symbol hash table outside the file";
        for (const uint32_t word : block) {
            if (word & 1) {
                *symbols = index + 1;
                return {};
            }
            ++index;
        }
    }
}

// The System V hash table: buckets and chains inside the file, every index
// inside the symbol table and no chain that runs in a circle.
std::string readSysvHash(const DynamicTables& tables, uint64_t address, uint64_t* symbols) {
    std::vector<uint32_t> header;
    if (!tables.readRecords(address, 2, &header)) return "has a symbol hash table outside the file";
    const uint32_t buckets = header[0], chains = header[1];
    if (buckets == 0) return "has a damaged symbol hash table";
    std::vector<uint32_t> words;
    if (!tables.readRecords(address + 8, uint64_t{buckets} + chains, &words))
        return "has a symbol hash table outside the file";
    std::vector<bool> seen(chains, false);
    for (uint32_t b = 0; b < buckets; ++b) {
        for (uint32_t index = words[b]; index != STN_UNDEF; index = words[buckets + index]) {
            if (index >= chains || seen[index]) return "has a damaged symbol hash table";
            seen[index] = true;
        }
    }
    *symbols = chains;
    return {};
}

// Follows one chain of version records from `first` as the loader does (to
// a zero next-link): every record inside the file, and as many as the count
// entry says when there is one (DT_NULL: none). Each link moves forward, so
// the walk ends; `budget` bounds the records of all chains together.
template <typename Record, typename Visit>
std::string walkVersionRecords(const DynamicTables& tables, uint64_t first, int64_t countTag,
                               uint32_t Record::*next, uint64_t* budget, Visit visit) {
    uint64_t records = 0;
    for (uint64_t at = first;;) {
        std::vector<Record> record;
        if (*budget == 0) return "has a damaged version table";
        --*budget;
        ++records;
        if (!tables.readRecords(at, 1, &record)) return "has a version table outside the file";
        if (std::string fault = visit(at, record[0]); !fault.empty()) return fault;
        if (record[0].*next == 0) break;
        at += record[0].*next;
    }
    uint64_t count = 0;
    if (tables.valueOf(countTag, &count) && count != records) return "has a version table of a broken count";
    return {};
}

// The highest version index the module's version tables define or need,
// with their records inside the file and their names in the string table.
std::string readVersions(const DynamicTables& tables, const std::string& strings, uint64_t* highest) {
    *highest = 0;
    // No module has more version records than this.
    uint64_t budget = 65536;
    const auto nameInside = [&strings](uint64_t name) {
        return name < strings.size() ? std::string() : "has a version table whose names lie outside its string table";
    };
    uint64_t at = 0;
    if (tables.valueOf(DT_VERNEED, &at)) {
        const auto needed = [&](uint64_t where, const ElfW(Verneed)& need) {
            if (std::string bad = nameInside(need.vn_file); !bad.empty()) return bad;
            return walkVersionRecords(tables, where + need.vn_aux, DT_NULL, &ElfW(Vernaux)::vna_next, &budget,
                                      [&](uint64_t, const ElfW(Vernaux)& version) {
                                          *highest = std::max<uint64_t>(*highest, version.vna_other & 0x7fff);
                                          return nameInside(version.vna_name);
                                      });
        };
        std::string fault =
            walkVersionRecords(tables, at, DT_VERNEEDNUM, &ElfW(Verneed)::vn_next, &budget, needed);
        if (!fault.empty()) return fault;
    }
    if (tables.valueOf(DT_VERDEF, &at)) {
        const auto defined = [&](uint64_t where, const ElfW(Verdef)& definition) {
            *highest = std::max<uint64_t>(*highest, definition.vd_ndx & 0x7fff);
            return walkVersionRecords(tables, where + definition.vd_aux, DT_NULL, &ElfW(Verdaux)::vda_next, &budget,
                                      [&](uint64_t, const ElfW(Verdaux)& name) { return nameInside(name.vda_name); });
        };
        std::string fault =
            walkVersionRecords(tables, at, DT_VERDEFNUM, &ElfW(Verdef)::vd_next, &budget, defined);
        if (!fault.empty()) return fault;
    }
    return {};
}

// One relocation table: every record inside the file, its symbol inside the
// symbol table, the word it changes inside a segment the loader may write.
// The highest symbol a relocation names goes to *highest.
std::string checkRelocations(const DynamicTables& tables, int64_t addressTag, int64_t sizeTag, uint64_t recordSize,
                             uint64_t symbols, uint64_t* highest) {
    uint64_t address = 0, size = 0;
    if (!tables.valueOf(addressTag, &address)) return {};
    tables.valueOf(sizeTag, &size);
    if (size % recordSize != 0) return "has a relocation table of a broken size";
    const uint64_t count = size / recordSize;
    auto check = [&](uint64_t offset, uint64_t info) -> std::string {
        // The loader skips the empty kind whatever its offset.
        if (relocationKind(info) == 0) return {};
        if (relocationSymbol(info) >= symbols) return "has a relocation whose symbol lies outside its symbol table";
        *highest = std::max(*highest, relocationSymbol(info));
        if (!tables.writableAt(offset)) return "has a relocation outside the segments it may change";
        return {};
    };
    if (recordSize == sizeof(ElfW(Rela))) {
        std::vector<ElfW(Rela)> records;
        if (!tables.readRecords(address, count, &records)) return "has a relocation table outside the file";
        for (const ElfW(Rela)& r : records)
            if (std::string fault = check(r.r_offset, r.r_info); !fault.empty()) return fault;
    } else {
        std::vector<ElfW(Rel)> records;
        if (!tables.readRecords(address, count, &records)) return "has a relocation table outside the file";
        for (const ElfW(Rel)& r : records)
            if (std::string fault = check(r.r_offset, r.r_info); !fault.empty()) return fault;
    }
    return {};
}

// Relative relocations in the packed form: addresses, then bitmaps of the
// words that follow them.
std::string checkPackedRelocations(const DynamicTables& tables) {
    uint64_t address = 0, size = 0;
    if (!tables.valueOf(DT_RELR, &address)) return {};
    tables.valueOf(DT_RELRSZ, &size);
    if (size % sizeof(ElfW(Relr)) != 0) return "has a relocation table of a broken size";
    std::vector<ElfW(Relr)> records;
    if (!tables.readRecords(address, size / sizeof(ElfW(Relr)), &records))
        return "has a relocation table outside the file";
    constexpr uint64_t kWord = sizeof(ElfW(Addr));
    uint64_t next = 0;
    for (const ElfW(Relr) entry : records) {
        if ((entry & 1) == 0) {
            if (!tables.writableAt(entry)) return "has a relocation outside the segments it may change";
            next = entry + kWord;
            continue;
        }
        for (uint64_t bits = entry >> 1, word = next; bits; bits >>= 1, word += kWord)
            if ((bits & 1) && !tables.writableAt(word)) return "has a relocation outside the segments it may change";
        next += (8 * kWord - 1) * kWord;
    }
    return {};
}

// A defined symbol's value, which the loader hands out as it stands: a call
// or a read through it lands wherever it points, so it must point into a
// loaded segment (a thread-local one into the thread-local block), and a
// function or an object must lie there whole. An absolute symbol is a plain
// number. A symbol of no size may mark a segment's end.
std::string checkSymbolValue(const ElfW(Sym)& symbol, const std::vector<LoadedSegment>& loads,
                             const std::optional<uint64_t>& threadLocalSize) {
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) return {};
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    const uint64_t size = type == STT_FUNC || type == STT_OBJECT || type == STT_TLS ? symbol.st_size : 0;
    if (type == STT_TLS)
        return threadLocalSize && within(symbol.st_value, size, 0, *threadLocalSize)
                   ? std::string()
                   : "has a thread-local symbol outside its thread-local segment";
    return holderOf(loads, symbol.st_value, size) ? std::string() : "has a symbol whose value lies outside its segments";
}

// The dynamic table: the tables the loader reads inside the file's part of
// the loaded segments, its names inside the string table, the symbol and
// hash tables and the relocations sound, every defined symbol inside its
// segments; the modules it needs and where it looks for them.
std::string readDynamicTable(const FileReader& file, const ElfW(Phdr)& dynamic,
                             const std::vector<LoadedSegment>& loads, const std::optional<uint64_t>& threadLocalSize,
                             ModuleImage* image) {
    DynamicTables tables(file, loads);
    if (std::string fault = tables.readEntries(dynamic); !fault.empty()) return fault;
    for (const TableEntry& table : kTables) {
        uint64_t address = 0, length = 1;
        if (!tables.valueOf(table.address, &address)) continue;
        if (table.size != DT_NULL && !tables.valueOf(table.size, &length)) length = 0;
        if (!holderOf(loads, address, length))
            return "has a dynamic table that points outside its segments (entry " + hex(uint64_t(table.address)) +
                   ")";
    }
    for (const RecordSize& record : kRecordSizes) {
        uint64_t size = 0;
        if (tables.valueOf(record.tag, &size) && size != record.size)
            return "has a dynamic table with a broken record size (entry " + hex(uint64_t(record.tag)) + ")";
    }
    uint64_t value = 0;
    if (tables.valueOf(DT_PLTREL, &value) && value != uint64_t(kPltRelocationKind))
        return "has a dynamic table with a broken relocation kind";
    uint64_t stringsAddress = 0, stringsSize = 0, symbolsAddress = 0;
    if (!tables.valueOf(DT_STRTAB, &stringsAddress) || !tables.valueOf(DT_STRSZ, &stringsSize))
        return "has a dynamic table without its string table";
    if (!tables.valueOf(DT_SYMTAB, &symbolsAddress)) return "has a dynamic table without its symbol table";
    uint64_t gnuHash = 0, sysvHash = 0;
    const bool hasGnuHash = tables.valueOf(DT_GNU_HASH, &gnuHash), hasSysvHash = tables.valueOf(DT_HASH, &sysvHash);
    if (!hasGnuHash && !hasSysvHash) return "has a dynamic table without its symbol hash table";

    // Names are read from the file: the string table must lie in the file's part of its segment.
    std::string strings;
    {
        std::vector<char> bytes;
        if (stringsSize == 0 || !tables.readRecords(stringsAddress, stringsSize, &bytes))
            return "has a string table outside the file";
        if (bytes.back() != '\0') return "has a string table without an end";
        strings.assign(bytes.begin(), bytes.end());
    }
    std::vector<std::string> runPath, rPath;
    for (const ElfW(Dyn)& entry : tables.entries()) {
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH &&
            entry.d_tag != DT_SONAME)
            continue;
        std::string name;
        if (std::string fault = nameAt(strings, entry.d_un.d_val, &name); !fault.empty()) return fault;
        if (entry.d_tag == DT_NEEDED)
            image->needed.push_back(name);
        else if (entry.d_tag != DT_SONAME)
            splitSearchPath(name, entry.d_tag == DT_RUNPATH ? &runPath : &rPath);
    }
    // The loader ignores RPATH when the module has a RUNPATH.
    image->runPath = !runPath.empty();
    image->searchPath = runPath.empty() ? rPath : runPath;

    // The loader looks symbols up through the GNU table when there is one.
    uint64_t symbols = 0, sysvSymbols = 0;
    bool bounded = hasSysvHash;
    if (hasSysvHash) {
        if (std::string fault = readSysvHash(tables, sysvHash, &sysvSymbols); !fault.empty()) return fault;
        symbols = sysvSymbols;
    }
    if (hasGnuHash) {
        bool gnuBounded = false;
        if (std::string fault = readGnuHash(tables, gnuHash, &symbols, &gnuBounded); !fault.empty()) return fault;
        bounded = bounded || gnuBounded;
    }
    symbols = std::max(symbols, sysvSymbols);

    uint64_t flags = 0;
    tables.allowTextRelocations(tables.valueOf(DT_TEXTREL, &value) ||
                                (tables.valueOf(DT_FLAGS, &flags) && (flags & DF_TEXTREL)));
    // Without a bound from a hash table, the symbols the relocations name must
    // still lie in the file, with their names and versions.
    const uint64_t limit = bounded ? symbols : std::numeric_limits<uint64_t>::max();
    uint64_t highestSymbol = 0;
    for (const auto& [addressTag, sizeTag, recordSize] :
         {std::tuple{DT_RELA, DT_RELASZ, sizeof(ElfW(Rela))}, std::tuple{DT_REL, DT_RELSZ, sizeof(ElfW(Rel))},
          std::tuple{DT_JMPREL, DT_PLTRELSZ, sizeof(Relocation)}})
        if (std::string fault = checkRelocations(tables, addressTag, sizeTag, recordSize, limit, &highestSymbol);
            !fault.empty())
            return fault;
    if (!bounded) symbols = std::max(symbols, highestSymbol + 1);

    std::vector<ElfW(Sym)> symbolTable;
    if (!tables.readRecords(symbolsAddress, symbols, &symbolTable)) return "has a symbol table outside the file";
    for (const ElfW(Sym)& symbol : symbolTable) {
        if (symbol.st_name >= strings.size()) return "has a symbol whose name lies outside its string table";
        if (std::string fault = checkSymbolValue(symbol, loads, threadLocalSize); !fault.empty()) return fault;
    }

    uint64_t highestVersion = 0;
    if (std::string fault = readVersions(tables, strings, &highestVersion); !fault.empty()) return fault;
    // With version tables the loader takes the symbols' versions for granted,
    // and with the symbols' versions it takes a table of versions they index.
    uint64_t versionsAddress = 0;
    const bool hasVersionSymbols = tables.valueOf(DT_VERSYM, &versionsAddress);
    const bool hasVersionTables = tables.valueOf(DT_VERNEED, &value) || tables.valueOf(DT_VERDEF, &value);
    if (hasVersionSymbols != hasVersionTables || (hasVersionSymbols && highestVersion == 0))
        return "has version tables that do not fit together";
    if (hasVersionSymbols) {
        std::vector<uint16_t> versions;
        if (!tables.readRecords(versionsAddress, symbolTable.size(), &versions))
            return "has a version table outside the file";
        for (const uint16_t version : versions)
            if ((version & 0x7fff) > highestVersion) return "has a symbol of a version it does not define";
    }

    return checkPackedRelocations(tables);
}

ModuleImage readModuleImage(const FileReader& file) {
    ModuleImage image;
    std::vector<ElfW(Phdr)> segments;
    image.fault = readSegments(file, file.size(), &segments);
    if (!image.fault.empty()) return image;
    std::vector<LoadedSegment> loads;
    for (const ElfW(Phdr)& segment : segments)
        if (segment.p_type == PT_LOAD)
            loads.push_back({segment.p_vaddr, segment.p_memsz, segment.p_offset, segment.p_filesz,
                             (segment.p_flags & PF_W) != 0});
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
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const ElfW(Phdr)& segment) { return segment.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end()) {
        image.fault = "has no dynamic table";
        return image;
    }
    std::optional<uint64_t> threadLocalSize;
    for (const ElfW(Phdr)& segment : segments)
        if (segment.p_type == PT_TLS) threadLocalSize = segment.p_memsz;
    image.fault = readDynamicTable(file, *dynamic, loads, threadLocalSize, &image);
    return image;
}

// 64-bit FNV-1a of each file's bytes, as qfinstall records it; none for a
// file that cannot be read whole. Each byte waits on the multiplication of
// the byte before, so files are hashed four side by side, one chain each,
// which the processor runs together.
std::vector<std::optional<uint64_t>> fileChecksums(const std::vector<const FileReader*>& files) {
    constexpr size_t kLanes = 4, kChunk = 16384;
    constexpr uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
    std::vector<std::optional<uint64_t>> sums(files.size());
    // Longest first, so that the files hashed together are alike in length.
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&files](size_t a, size_t b) { return files[a]->size() > files[b]->size(); });
    std::vector<unsigned char> buffers(kLanes * kChunk);
    for (size_t group = 0; group < order.size(); group += kLanes) {
        const FileReader* lane[kLanes] = {};
        uint64_t hash[kLanes] = {kBasis, kBasis, kBasis, kBasis}, offset[kLanes] = {};
        bool failed[kLanes] = {};
        for (size_t j = 0; j < kLanes && group + j < order.size(); ++j) lane[j] = files[order[group + j]];
        while (true) {
            size_t take[kLanes] = {}, common = kChunk;
            bool any = false;
            for (size_t j = 0; j < kLanes; ++j) {
                if (!lane[j] || failed[j] || offset[j] >= lane[j]->size()) continue;
                take[j] = static_cast<size_t>(std::min<uint64_t>(kChunk, lane[j]->size() - offset[j]));
                if (!lane[j]->read(&buffers[j * kChunk], take[j], offset[j])) {
                    failed[j] = true;
                    take[j] = 0;
                    continue;
                }
                common = std::min(common, take[j]);
                any = true;
            }
            if (!any) break;
            uint64_t h0 = hash[0], h1 = hash[1], h2 = hash[2], h3 = hash[3];
            const unsigned char *b0 = &buffers[0], *b1 = &buffers[kChunk], *b2 = &buffers[2 * kChunk],
                                *b3 = &buffers[3 * kChunk];
            for (size_t i = 0; i < common; ++i) {
                h0 = (h0 ^ b0[i]) * kPrime;
                h1 = (h1 ^ b1[i]) * kPrime;
                h2 = (h2 ^ b2[i]) * kPrime;
                h3 = (h3 ^ b3[i]) * kPrime;
            }
            const uint64_t together[kLanes] = {h0, h1, h2, h3};
            for (size_t j = 0; j < kLanes; ++j) {
                if (take[j] == 0) continue;
                uint64_t h = together[j];
                for (size_t i = common; i < take[j]; ++i) h = (h ^ buffers[j * kChunk + i]) * kPrime;
                hash[j] = h;
                offset[j] += take[j];
            }
        }
        for (size_t j = 0; j < kLanes; ++j)
            if (lane[j] && !failed[j]) sums[order[group + j]] = hash[j];
    }
    return sums;
}

// While a file keeps its device, inode, size and times, it keeps its bytes:
// a write or a replacement changes one of them.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{}, modified{};

    FileIdentity() = default;
    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size), changed(status.st_ctim),
          modified(status.st_mtim) {}
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// What this process already found in module files and in the installer's
// lists: a module is read and hashed once, a list read once per folder,
// until the file changes. Guarded by `lock`; left alive at exit, for a
// module loaded while the process ends.
struct CheckedModule {
    FileIdentity identity;
    ModuleImage image;
    std::optional<uint64_t> checksum;  // hashed only when a list names the module
};
// A file of the list: the checksum of what was placed and, when qfinstall
// recorded it, how the file stood once placed and read back. A file that
// still stands so holds those bytes: a write or a rename moves its change
// time, which no one can set back.
struct PlacedFile {
    uint64_t checksum = 0;
    std::optional<FileIdentity> placed;
};
using PlacedFiles = std::map<std::string, PlacedFile, std::less<>>;  // by file name
struct PlacedList {
    FileIdentity identity;
    PlacedFiles checksums;
};
struct CheckedFiles {
    std::mutex lock;
    std::map<std::string, CheckedModule, std::less<>> modules;  // by path
    std::map<std::string, PlacedList, std::less<>> lists;       // by folder
};
CheckedFiles& checkedFiles() {
    static CheckedFiles& files = NeverDestroyed<CheckedFiles>();
    return files;
}
// More files than an installation holds: the cache starts again.
constexpr size_t kMostCheckedFiles = 512;

// A file's times keep the file system's resolution (a clock tick, seconds
// on some), so a file read just after it changed may change again keeping
// the same times: only one that has stood this long is remembered.
constexpr time_t kSettledSeconds = 2;

template <typename Map, typename Value>
void remember(Map* map, const std::string& key, Value value) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - value.identity.changed.tv_sec < kSettledSeconds) return;
    if (map->size() >= kMostCheckedFiles) map->clear();
    map->insert_or_assign(key, std::move(value));
}

// A decimal number that is the whole of `text`.
template <typename Number>
bool wholeNumber(std::string_view text, Number* value) {
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), *value, 10);
    return !text.empty() && error == std::errc() && rest == text.data() + text.size();
}

// A time as qfinstall writes it, "<seconds>.<9 digits>".
bool timeOf(std::string_view text, timespec* time) {
    const size_t dot = text.find('.');
    return dot != std::string_view::npos && text.size() - dot == 10 && wholeNumber(text.substr(0, dot), &time->tv_sec) &&
           wholeNumber(text.substr(dot + 1), &time->tv_nsec);
}

// "<device>:<inode>:<size>:<modified>:<changed>", or none: anything else
// (a damaged line) leaves the file to be hashed.
std::optional<FileIdentity> identityOf(std::string_view text) {
    std::string_view fields[5];
    for (size_t i = 0; i < 5; ++i) {
        const size_t colon = text.find(':');
        if ((colon == std::string_view::npos) != (i == 4)) return std::nullopt;
        fields[i] = text.substr(0, colon);
        text = i == 4 ? std::string_view() : text.substr(colon + 1);
    }
    FileIdentity identity;
    if (!wholeNumber(fields[0], &identity.device) || !wholeNumber(fields[1], &identity.inode) ||
        !wholeNumber(fields[2], &identity.size) || !timeOf(fields[3], &identity.modified) ||
        !timeOf(fields[4], &identity.changed))
        return std::nullopt;
    return identity;
}

// The list qfinstall left in the folder, "<16 hex digits> [<identity>] <name>"
// a line; none when there is no readable list.
std::optional<PlacedFiles> placedList(const std::string& folder) {
    const std::string path = folder + "/" + kPlacedList;
    struct stat status{};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    CheckedFiles& files = checkedFiles();
    {
        const std::lock_guard<std::mutex> hold(files.lock);
        const auto known = files.lists.find(folder);
        if (known != files.lists.end() && known->second.identity == FileIdentity(status))
            return known->second.checksums;
    }
    std::string text, why;
    if (!qffile::ReadRegularFile(path, qffile::kProfileLimit, &text, &why, &status)) return std::nullopt;
    PlacedList list{FileIdentity(status), {}};
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        PlacedFile file;
        if (line.size() <= 18 || line[16] != ' ') continue;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + 16, file.checksum, 16);
        if (error != std::errc() || rest != line.data() + 16) continue;
        // The identity holds no space: the name starts after the two that end it.
        const size_t nameAt = line.find("  ", 16);
        if (nameAt == std::string_view::npos || nameAt + 2 >= line.size()) continue;
        if (nameAt > 16) file.placed = identityOf(line.substr(17, nameAt - 17));
        list.checksums.emplace(line.substr(nameAt + 2), file);
    }
    const std::lock_guard<std::mutex> hold(files.lock);
    remember(&files.lists, folder, list);
    return list.checksums;
}

// One module file of a load as the walk found it.
struct ModuleVisit {
    std::string path, neededBy;          // normalised
    std::string fault;                   // why the file itself cannot be loaded
    bool read = false;                   // its bytes were read, now or by an earlier check
    ModuleImage image;
    std::optional<PlacedFile> placed;    // what its folder's list says of it
    std::optional<uint64_t> checksum;    // of its bytes, once taken
    std::unique_ptr<FileReader> file;    // open while its checksum is still to be taken
    std::optional<FileIdentity> fresh;   // a check made now, to be remembered by this
};

// Reads the module file at `path` (a normalised path), or takes what an
// earlier check of it found while it stays the same; its checksum is taken
// later, with those of the other files of the load.
ModuleVisit visitModuleFile(const std::string& path, const std::string& neededBy) {
    ModuleVisit visit;
    visit.path = path;
    visit.neededBy = neededBy;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (const auto list = placedList(folder)) {
        const auto found = list->find(std::string_view(path).substr(slash + 1));
        if (found != list->end()) visit.placed = found->second;
    }
    CheckedFiles& files = checkedFiles();
    struct stat status{};
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        const std::lock_guard<std::mutex> hold(files.lock);
        const auto known = files.modules.find(path);
        if (known != files.modules.end() && known->second.identity == FileIdentity(status) &&
            (!visit.placed || known->second.checksum)) {
            visit.read = true;
            visit.image = known->second.image;
            visit.fault = visit.image.fault;
            visit.checksum = known->second.checksum;
            return visit;
        }
    }
    auto file = std::make_unique<FileReader>(path);
    if (file->fd() < 0) {
        visit.fault = file->why();
        return visit;
    }
    visit.read = true;
    visit.fresh = FileIdentity(file->status());
    visit.image = readModuleImage(*file);
    visit.fault = visit.image.fault;
    // The file qfinstall placed and verified, still unchanged, needs no hashing.
    if (visit.placed && visit.placed->placed && *visit.placed->placed == *visit.fresh)
        visit.checksum = visit.placed->checksum;
    else if (visit.placed)
        visit.file = std::move(file);
    return visit;
}

// The folders the loader looks in for a module's needs, in its order: a
// search path of the module's own (RUNPATH) after the program's library
// path, an older one (RPATH) before it. Another module's RPATH is not
// followed: the suite's modules carry a RUNPATH.
struct SearchFolder {
    std::string path;  // "" where the folder cannot be told: the search stops there
    bool own;          // the module's own folder ($ORIGIN), whose modules are the suite's
};

// The file names of the suite's modules: a module needed by one of these
// names is the suite's wherever the loader finds it.
constexpr std::string_view kSuiteModules[] = {
    "qfwin32.so",  "qfui.so",     "twain_32.so",   "wnaspi32.so",  "scands.ds",  "qftpm.so",
    "imageops.so", "scanui.so",   "imgenhance.so", "orientocr.so", "devbridge.so", "devpanel.so",
    "scsidrv.so",  "twclient.so", "tiff32.so",     "pdflib.so",
};

bool suiteModuleName(std::string_view name) {
    return std::find(std::begin(kSuiteModules), std::end(kSuiteModules), name) != std::end(kSuiteModules);
}

std::string programLibraryPath() {
    // The loader reads it once, from the environment the program started with.
    static const std::string& path = NeverDestroyed<const std::string>([] {
        if (getauxval(AT_SECURE)) return std::string();
        std::string environment, why;
        if (!qffile::ReadRegularFile("/proc/self/environ", qffile::kProfileLimit, &environment, &why)) {
            const char* now = getenv("LD_LIBRARY_PATH");
            return std::string(now ? now : "");
        }
        constexpr std::string_view kName = "LD_LIBRARY_PATH=";
        for (size_t start = 0; start < environment.size();) {
            const size_t end = std::min(environment.find('\0', start), environment.size());
            const std::string_view entry(environment.data() + start, end - start);
            if (entry.substr(0, kName.size()) == kName) return std::string(entry.substr(kName.size()));
            start = end + 1;
        }
        return std::string();
    }());
    return path;
}

// A search path entry with $ORIGIN put in (when `origin` is known); "" for
// one with another substitution the loader makes.
std::string expandedEntry(const std::string& entry, const std::string& origin, bool* own) {
    *own = false;
    for (const std::string name : {"$ORIGIN", "${ORIGIN}"}) {
        if (entry.compare(0, name.size(), name) != 0) continue;
        const std::string rest = entry.substr(name.size());
        if (!rest.empty() && rest[0] != '/') break;
        *own = true;
        return origin.empty() || rest.find('$') != std::string::npos ? std::string() : origin + rest;
    }
    if (entry.find('$') != std::string::npos) return {};
    // An empty entry is the current folder.
    return entry.empty() ? "." : entry;
}

std::vector<SearchFolder> searchFolders(const ModuleImage& image, const std::string& folder) {
    std::vector<SearchFolder> folders;
    const auto add = [&](const std::vector<std::string>& entries, const std::string& origin, bool mayBeOwn) {
        for (const std::string& entry : entries) {
            bool own = false;
            const std::string path = expandedEntry(entry, origin, &own);
            folders.push_back({path, own && mayBeOwn});
        }
    };
    std::vector<std::string> library;
    const std::string text = programLibraryPath();
    for (size_t start = 0; !text.empty() && start <= text.size();) {
        const size_t end = std::min(text.find_first_of(":;", start), text.size());
        library.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    if (!image.runPath) add(image.searchPath, folder, true);
    add(library, error ? std::string() : program, false);
    if (image.runPath) add(image.searchPath, folder, true);
    // A folder of the program's library path that is one of the module's own
    // (as it is named there, or by another name or a link) holds the suite's
    // modules: they are named as in the module's own folder, so each file
    // keeps one name and is read once.
    std::vector<std::pair<std::tuple<dev_t, ino_t>, std::string>> ownFolders;
    for (const SearchFolder& where : folders) {
        struct stat status{};
        if (where.own && !where.path.empty() && stat(where.path.c_str(), &status) == 0)
            ownFolders.push_back({{status.st_dev, status.st_ino}, where.path});
    }
    for (SearchFolder& where : folders) {
        struct stat status{};
        if (where.own || where.path.empty() || stat(where.path.c_str(), &status) != 0) continue;
        for (const auto& [identity, path] : ownFolders) {
            if (identity == std::tuple{status.st_dev, status.st_ino}) {
                where = {path, true};
                break;
            }
        }
    }
    return folders;
}

std::string shown(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// The file name of this layer, which the loader has mapped already: a
// module that needs it by that name gets this one, and no file is opened.
const std::string& layerName() {
    static const std::string& name = NeverDestroyed<const std::string>([] {
        Dl_info self{};
        if (!dladdr(reinterpret_cast<const void*>(&ModuleLoadFault), &self) || !self.dli_fname) return std::string();
        return std::filesystem::path(self.dli_fname).filename().string();
    }());
    return name;
}

// Visits the module and, in the loader's order, the modules it needs where
// the loader would open them; false once a file cannot be loaded.
bool walkModule(const std::string& path, const std::string& neededBy, std::set<std::string>* seen,
                std::vector<ModuleVisit>* visits) {
    if (seen->size() >= kMostModules || !seen->insert(path).second) return true;
    visits->push_back(visitModuleFile(path, neededBy));
    if (!visits->back().fault.empty()) return false;
    const ModuleImage image = visits->back().image;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::vector<SearchFolder> folders = searchFolders(image, folder);
    for (const std::string& needed : image.needed) {
        if (needed.find('/') != std::string::npos || needed == layerName()) continue;
        // The loader opens the first file of that name it can open; a module
        // of the suite (found in its own folder, or by its name anywhere) is
        // checked as the module is, any other file only for being one the
        // open cannot wait on. The system's folders come last and hold no
        // module of the suite.
        const bool suiteName = suiteModuleName(needed);
        for (const SearchFolder& where : folders) {
            if (where.path.empty()) break;
            const std::string candidate = shown(where.path + "/" + needed);
            struct stat status{};
            if (stat(candidate.c_str(), &status) != 0 || access(candidate.c_str(), R_OK) != 0) continue;
            if (where.own || suiteName) {
                if (!walkModule(candidate, path, seen, visits)) return false;
            } else if (!S_ISREG(status.st_mode)) {
                ModuleVisit visit;
                visit.path = candidate;
                visit.neededBy = path;
                visit.fault = qffile::NotRegularReason(status.st_mode);
                visits->push_back(std::move(visit));
                return false;
            }
            break;
        }
    }
    return true;
}

}  // namespace

std::string ModuleLoadFault(const std::string& path) {
    std::set<std::string> seen;
    std::vector<ModuleVisit> visits;
    walkModule(shown(path), "", &seen, &visits);

    std::vector<const FileReader*> unhashed;
    for (const ModuleVisit& visit : visits)
        if (visit.file) unhashed.push_back(visit.file.get());
    const std::vector<std::optional<uint64_t>> sums = fileChecksums(unhashed);
    size_t next = 0;
    for (ModuleVisit& visit : visits)
        if (visit.file) visit.checksum = sums[next++];
    {
        CheckedFiles& files = checkedFiles();
        const std::lock_guard<std::mutex> hold(files.lock);
        for (const ModuleVisit& visit : visits)
            if (visit.fresh)
                remember(&files.modules, visit.path, CheckedModule{*visit.fresh, visit.image, visit.checksum});
    }

    // The first file of the walk that cannot be loaded. A module the
    // installer placed must be the one it placed: damage the structure still
    // allows (a torn copy, a write) shows in its bytes, once it no longer
    // stands as the installer recorded it.
    for (const ModuleVisit& visit : visits) {
        const std::string why = visit.read && visit.placed && visit.checksum != visit.placed->checksum
                                    ? std::string("has changed since it was installed")
                                    : visit.fault;
        if (!why.empty())
            return visit.path + " " + why + (visit.neededBy.empty() ? "" : " (needed by " + visit.neededBy + ")");
    }
    return {};
}

}  // namespace qfwin32
