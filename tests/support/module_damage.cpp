#include "module_damage.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace qftest {

namespace {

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

template <typename Record>
Record* At(std::vector<char>& bytes, size_t offset) {
    return offset + sizeof(Record) <= bytes.size() ? reinterpret_cast<Record*>(bytes.data() + offset) : nullptr;
}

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
    };
    return cases;
}

bool DamageModule(const std::string& path, ModuleDamage damage) {
    std::vector<char> bytes = ReadAll(path);
    const auto* header = At<ElfW(Ehdr)>(bytes, 0);
    if (!header) return false;
    switch (damage) {
        case ModuleDamage::CutInItsSegments:
            std::filesystem::resize_file(path, bytes.size() / 2);
            return true;
        case ModuleDamage::CutInItsProgramHeaders:
            std::filesystem::resize_file(path, header->e_phoff + sizeof(ElfW(Phdr)) / 2);
            return true;
        case ModuleDamage::SegmentBeyondTheEnd: {
            ElfW(Phdr)* segment = SegmentOf(bytes, PT_LOAD, true);
            if (!segment) return false;
            segment->p_filesz = bytes.size();
            segment->p_memsz = std::max<uint64_t>(segment->p_memsz, bytes.size());
            break;
        }
        case ModuleDamage::DynamicTableOutside: {
            ElfW(Phdr)* segment = SegmentOf(bytes, PT_DYNAMIC);
            if (!segment) return false;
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
            entry->d_un.d_val = kFarAway;
            break;
        }
    }
    WriteAll(path, bytes);
    return true;
}

}  // namespace qftest
