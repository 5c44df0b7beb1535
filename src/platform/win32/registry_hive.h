// One registry hive in memory, and its text form on disk.
//
// The text form, one item per line (UTF-8 free: every byte outside printable
// ASCII is escaped, so any name or data round-trips):
//
//   QF-REGISTRY 1
//   # comment lines and blank lines are ignored
//   key "Software\Orvane" class "option"
//     value "InstallDirectory" sz "/opt/windows/twain_32/OrvaneLumivueQF%00"
//     value "LangID" dword 0x00000001
//     value "Blob" binary "%01%02ab"
//     value "Odd" 42 ""
//
// A `key` line names a key by its full path from the hive's root, components
// joined by '\'; `class` is optional. Each key is written after its parent,
// and the `value` lines that follow belong to it, in their enumeration order.
// A key whose parent has no line before it (a line further on, or one that
// cannot be read) is read all the same: the parent comes into being without
// values, and is written before it from then on.
// Quoted texts hold printable bytes as they are and "%XX" (two hex digits)
// for '%', '"', and every byte below 0x20 or above 0x7E. A value's type is a
// REG_ name in lower case without the prefix, or a decimal number. Its data
// is a quoted text of its exact bytes; a REG_DWORD of four bytes is written
// as a hexadecimal number instead (its little-endian value).
//
// A line that cannot be read (a type this build does not know, a cut or
// garbled line) costs that line only: it is kept as it stands, with the key
// before it, and written back in its place among that key's values, so a
// newer or hand-edited hive loses nothing when this build writes it. The
// values below a key line that cannot be read are kept the same way, never
// given to the key before it; the keys after it, and theirs, are read. A key
// line that lost one of its quotes, and still reads one way only, is read
// with a warning and written whole again, so its values stay readable. A
// last line cut short is kept behind the word "cut-short", so that once ended
// it still reads as nothing (a number cut in its digits would be another one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qfreg {

struct Value {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// A line of the file that could not be read, and how many of its key's
// values stood before it.
struct KeptLine {
    // After every value, however many come.
    static constexpr size_t kAfterValues = SIZE_MAX;
    size_t valuesBefore = 0;
    std::string text;
};

struct Key {
    std::string name;
    std::string keyClass;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subkeys;
    // Lines of the file that could not be read, in their order.
    std::vector<KeptLine> keptLines;

    Key* findSubkey(std::string_view subName) const;
    Value* findValue(std::string_view valueName);
    size_t subkeyIndex(std::string_view subName) const;  // npos when missing
    // Changes the values; the kept lines stay beside the values they stood by.
    void eraseValue(size_t index);
    void replaceValues(std::vector<Value> replaced);
    std::unique_ptr<Key> clone() const;
};

// Key and value names compare case-insensitively (ASCII only).
bool sameName(std::string_view a, std::string_view b);

// Parses the text form; each line that cannot be read is kept and described
// in `faults` ("line N: why"), each key line read in spite of a lost quote
// in `warnings` ("line N: ..."). Null when the text is not a hive at all (no
// header line); `faults` then says so.
std::unique_ptr<Key> parseHive(std::string_view text, std::vector<std::string>* faults,
                               std::vector<std::string>* warnings = nullptr);
std::string formatHive(const Key& root);

}  // namespace qfreg
