/*
 * Breaks one chosen detail of an ELF module file so that tests can offer it to code that must
 * refuse it. The file is read whole into a buffer, the helpers find a header, segment, dynamic
 * entry, relocation or symbol in it and return a pointer into that buffer, and the caller
 * overwrites a field and writes the buffer back. Those pointers hold only while the buffer keeps
 * its size. A lookup that finds nothing gives null or nullopt, which ends the damage with false
 * before anything is written.
 */
#include "module_damage.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace qftest {

namespace {

// file_size throws for a missing file, so a wrong path does not come back as an empty buffer.
std::vector<char> ReadAll(const std::string& path) {
    std::vector<char> bytes(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives null unless the whole record fits: a 64-byte header in a 63-byte file is refused. The
// lookups below lean on this check when they follow offsets taken from the file itself.
template <typename Record>
Record* At(std::vector<char>& bytes, size_t offset) {
    return offset + sizeof(Record) <= bytes.size() ? reinterpret_cast<Record*>(bytes.data() + offset) : nullptr;
}

// Stops at the first segment of the type, or with `last` goes on to the final one. The null return
// also covers a file too short for an ELF header.
ElfW(Phdr)* SegmentOf(std::vector<char>& bytes, uint32_t type, bool last = false) {
    const auto* header = At<ElfW(Ehdr)>(bytes, 0);
    if (!header) return nullptr;
    ElfW(Phdr)* found = nullptr;
    for (size_t i = 0; i < header->e_phnum; ++i) {
        auto* segment = At<ElfW(Phdr)>(bytes, header->e_phoff + i * sizeof(ElfW(Phdr)));
        if (segment && segment->p_type == type) {
            found = segment;
            if (!last) break;
        }
    }
    return found;
}

// Walks the table by its file offset, not its address, and stops at DT_NULL, which ends a dynamic
// table even when the segment has room for more entries.
ElfW(Dyn)* DynamicEntry(std::vector<char>& bytes, int64_t tag) {
    const ElfW(Phdr)* dynamic = SegmentOf(bytes, PT_DYNAMIC);
    if (!dynamic) return nullptr;
    for (size_t at = dynamic->p_offset; at + sizeof(ElfW(Dyn)) <= dynamic->p_offset + dynamic->p_filesz;
         at += sizeof(ElfW(Dyn))) {
        auto* entry = At<ElfW(Dyn)>(bytes, at);
        if (!entry || entry->d_tag == DT_NULL) return nullptr;
        if (entry->d_tag == tag) return entry;
    }
    return nullptr;
}

// Where the bytes at an address lie in the file: its loaded segment's part of it.
std::optional<size_t> FileOffsetOf(std::vector<char>& bytes, uint64_t address) {
    const auto* header = At<ElfW(Ehdr)>(bytes, 0);
    for (size_t i = 0; header && i < header->e_phnum; ++i) {
        const auto* segment = At<ElfW(Phdr)>(bytes, header->e_phoff + i * sizeof(ElfW(Phdr)));
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. The file
        // size is the limit, not the memory size, because the zero-filled tail has no bytes in the
        // file. With p_vaddr 0x2000 and p_offset 0x1000, address 0x2010 gives 0x1010.
        if (segment && segment->p_type == PT_LOAD && address >= segment->p_vaddr &&
            address - segment->p_vaddr < segment->p_filesz)
            return segment->p_offset + (address - segment->p_vaddr);
    }
    return std::nullopt;
}

// The first relocation of the table that names a symbol.
ElfW(Rela)* RelocationWithSymbol(std::vector<char>& bytes, int64_t addressTag, int64_t sizeTag) {
    const ElfW(Dyn)* address = DynamicEntry(bytes, addressTag);
    const ElfW(Dyn)* size = DynamicEntry(bytes, sizeTag);
    if (!address || !size) return nullptr;
    const std::optional<size_t> at = FileOffsetOf(bytes, address->d_un.d_ptr);
    // The size entry counts bytes, so it is divided into records. Symbol index 0 means no symbol,
    // as in relative relocations, and those are passed over.
    for (size_t i = 0; at && i < size->d_un.d_val / sizeof(ElfW(Rela)); ++i) {
        auto* relocation = At<ElfW(Rela)>(bytes, *at + i * sizeof(ElfW(Rela)));
        if (relocation && ELF64_R_SYM(relocation->r_info) != 0) return relocation;
    }
    return nullptr;
}

// The first symbol of a kind the module defines in its dynamic symbol table.
ElfW(Sym)* DefinedSymbol(std::vector<char>& bytes, unsigned type) {
    // The symbols are reached through the section headers, which give the table's size; the
    // dynamic table has no entry for the symbol count. A module without section headers therefore
    // yields null.
    const auto* header = At<ElfW(Ehdr)>(bytes, 0);
    for (size_t i = 0; header && i < header->e_shnum; ++i) {
        const auto* section = At<ElfW(Shdr)>(bytes, header->e_shoff + i * sizeof(ElfW(Shdr)));
        if (!section || section->sh_type != SHT_DYNSYM) continue;
        for (size_t at = section->sh_offset; at + sizeof(ElfW(Sym)) <= section->sh_offset + section->sh_size;
             at += sizeof(ElfW(Sym))) {
            auto* symbol = At<ElfW(Sym)>(bytes, at);
            if (symbol && symbol->st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol->st_info) == type)
                return symbol;
        }
    }
    return nullptr;
}

// An address no module of this platform loads at.
constexpr uint64_t kFarAway = uint64_t{1} << 40;

}  // namespace

const std::vector<ModuleDamageCase>& ModuleDamages() {
    static const std::vector<ModuleDamageCase> cases{
        {ModuleDamage::CutInItsSegments, "cut in its segments"},
        {ModuleDamage::CutInItsProgramHeaders, "cut in its program headers"},
        {ModuleDamage::SegmentBeyondTheEnd, "a segment beyond the end"},
        {ModuleDamage::DynamicTableOutside, "the dynamic table outside the segments"},
        {ModuleDamage::StringTableOutside, "the string table outside the segments"},
        {ModuleDamage::NameOutsideStringTable, "a needed name outside the string table"},
        {ModuleDamage::NoStringTable, "no string table"},
        {ModuleDamage::RelocationSymbolOutside, "a relocation's symbol outside the symbol table"},
        {ModuleDamage::HashBucketOutside, "a hash bucket outside the symbol table"},
        {ModuleDamage::VersionSymbolsRetagged, "the symbols' versions entry retagged"},
        {ModuleDamage::VersionNeedsRetagged, "the needed versions entry retagged"},
        {ModuleDamage::VersionLinkOutside, "a version link outside the file"},
        {ModuleDamage::SymbolOutsideSegments, "a function's value outside the segments"},
    };
    return cases;
}

// The two cuts shorten the file directly and return at once. The other kinds change the buffer and
// break out to the single write at the end, so a false return leaves the file as it was.
bool DamageModule(const std::string& path, ModuleDamage damage) {
    std::vector<char> bytes = ReadAll(path);
    const auto* header = At<ElfW(Ehdr)>(bytes, 0);
    if (!header) return false;
    switch (damage) {
        case ModuleDamage::CutInItsSegments:
            std::filesystem::resize_file(path, bytes.size() / 2);
            return true;
        case ModuleDamage::CutInItsProgramHeaders:
            // Ends halfway through the first program header: with the table at offset 64 and
            // 56-byte entries, the file keeps 92 bytes. The ELF header before it stays whole.
            std::filesystem::resize_file(path, header->e_phoff + sizeof(ElfW(Phdr)) / 2);
            return true;
        case ModuleDamage::SegmentBeyondTheEnd: {
            ElfW(Phdr)* segment = SegmentOf(bytes, PT_LOAD, true);
            if (!segment) return false;
            // The whole file's length, counted from a segment that starts later in the file, runs
            // past the end: from offset 0x3000 in a 0x5000-byte file it reaches 0x8000. The memory
            // size is raised along with it, since a segment whose file size exceeds its memory
            // size would be a second kind of damage.
            segment->p_filesz = bytes.size();
            segment->p_memsz = std::max<uint64_t>(segment->p_memsz, bytes.size());
            break;
        }
        case ModuleDamage::DynamicTableOutside: {
            ElfW(Phdr)* segment = SegmentOf(bytes, PT_DYNAMIC);
            if (!segment) return false;
            // p_offset is left alone, so the table can still be found in the file; only its
            // address is wrong.
            segment->p_vaddr = segment->p_paddr = kFarAway;
            break;
        }
        case ModuleDamage::StringTableOutside: {
            ElfW(Dyn)* entry = DynamicEntry(bytes, DT_STRTAB);
            if (!entry) return false;
            entry->d_un.d_ptr = kFarAway;
            break;
        }
        case ModuleDamage::NameOutsideStringTable: {
            ElfW(Dyn)* entry = DynamicEntry(bytes, DT_NEEDED);
            if (!entry) return false;
            // For DT_NEEDED the value is an offset into the string table, not an address; the same
            // huge number serves as one past its end.
            entry->d_un.d_val = kFarAway;
            break;
        }
        case ModuleDamage::NoStringTable: {
            ElfW(Dyn)* entry = DynamicEntry(bytes, DT_STRTAB);
            if (!entry) return false;
            // DT_DEBUG replaces the tag because DT_NULL would end the table here and hide the
            // entries after it as well.
            entry->d_tag = DT_DEBUG;
            break;
        }
        case ModuleDamage::RelocationSymbolOutside: {
            // The relocations of the procedure linkage table are tried first, then the general
            // table, so a module without the former can still be damaged.
            ElfW(Rela)* relocation = RelocationWithSymbol(bytes, DT_JMPREL, DT_PLTRELSZ);
            if (!relocation) relocation = RelocationWithSymbol(bytes, DT_RELA, DT_RELASZ);
            if (!relocation) return false;
            // Only the symbol index changes; the relocation keeps its type and so stays of a kind
            // the loader knows.
            relocation->r_info = ELF64_R_INFO(0xFFFFFF, ELF64_R_TYPE(relocation->r_info));
            break;
        }
        case ModuleDamage::HashBucketOutside: {
            const ElfW(Dyn)* entry = DynamicEntry(bytes, DT_GNU_HASH);
            const std::optional<size_t> at = entry ? FileOffsetOf(bytes, entry->d_un.d_ptr) : std::nullopt;
            const auto* words = at ? At<uint32_t[4]>(bytes, *at) : nullptr;
            if (!words) return false;
            // The GNU hash table opens with four 32-bit words, the third being the number of
            // address-sized Bloom filter words, and the buckets follow the filter. With 2 filter
            // words of 8 bytes, the first bucket lies 16 + 16 = 32 bytes in.
            auto* bucket = At<uint32_t>(bytes, *at + 16 + (*words)[2] * sizeof(ElfW(Addr)));
            if (!bucket) return false;
            *bucket = 0xFFFFFFF0u;
            break;
        }
        case ModuleDamage::VersionSymbolsRetagged:
        case ModuleDamage::VersionNeedsRetagged: {
            ElfW(Dyn)* entry =
                DynamicEntry(bytes, damage == ModuleDamage::VersionSymbolsRetagged ? DT_VERSYM : DT_VERNEED);
            if (!entry) return false;
            entry->d_tag = DT_DEBUG;
            break;
        }
        case ModuleDamage::VersionLinkOutside: {
            const ElfW(Dyn)* entry = DynamicEntry(bytes, DT_VERNEED);
            const std::optional<size_t> at = entry ? FileOffsetOf(bytes, entry->d_un.d_ptr) : std::nullopt;
            auto* need = at ? At<ElfW(Verneed)>(bytes, *at) : nullptr;
            if (!need) return false;
            // The link counts from the start of its own record, so this leads far beyond the file
            // even where the record was the last one and its link was 0.
            need->vn_next = 0x7FFFFFF0u;
            break;
        }
        case ModuleDamage::SymbolOutsideSegments: {
            ElfW(Sym)* symbol = DefinedSymbol(bytes, STT_FUNC);
            if (!symbol) return false;
            // The section index is untouched, so the symbol still counts as defined and its value
            // is still looked at.
            symbol->st_value = kFarAway;
            break;
        }
    }
    WriteAll(path, bytes);
    return true;
}

bool MoveThreadLocalSymbolPastItsBlock(const std::string& path) {
    std::vector<char> bytes = ReadAll(path);
    const ElfW(Phdr)* block = SegmentOf(bytes, PT_TLS);
    ElfW(Sym)* symbol = DefinedSymbol(bytes, STT_TLS);
    if (!block || !symbol) return false;
    // A thread-local symbol's value is an offset into the block, so a 16-byte block has offsets 0
    // to 15 and the symbol gets 16. The memory size is used because the block includes its
    // zero-initialised part, which the file size leaves out.
    symbol->st_value = block->p_memsz;
    WriteAll(path, bytes);
    return true;
}

}  // namespace qftest
