// Damaged copies of a module file, as a torn copy or a bad disk leaves
// them: each kind of damage is one the module layer must refuse before the
// loader maps the file.
#pragma once

#include <string>
#include <vector>

namespace qftest {

enum class ModuleDamage {
    CutInItsSegments,         // the file ends in the middle of its loaded bytes
    CutInItsProgramHeaders,   // the file ends inside its program header table
    SegmentBeyondTheEnd,      // a loaded segment claims bytes past the end of the file
    DynamicTableOutside,      // the dynamic table's address lies outside every loaded segment
    StringTableOutside,       // the dynamic table points its string table outside the loaded segments
    NameOutsideStringTable,   // a needed module's name lies past the end of the string table
    NoStringTable,            // the dynamic table has no string table entry
    RelocationSymbolOutside,  // a relocation names a symbol past the end of the symbol table
    HashBucketOutside,        // a bucket of the symbol hash table starts past the end of the symbol table
    VersionSymbolsRetagged,   // the symbols' versions entry carries another tag; the version tables stay
    VersionNeedsRetagged,     // the needed versions entry carries another tag; the symbols' versions stay
    VersionLinkOutside,       // a needed version's next-link points past the end of the file
    SymbolOutsideSegments,    // a defined function's value lies outside every loaded segment
};

struct ModuleDamageCase {
    ModuleDamage damage;
    const char* name;
};

// Every kind of damage, with a name for test traces.
const std::vector<ModuleDamageCase>& ModuleDamages();

// Damages the module file in place; false when the file has no part to damage that way.
bool DamageModule(const std::string& path, ModuleDamage damage);

// Moves the first thread-local symbol the module defines to the end of its
// thread-local block, where its last byte lies past the block; false when
// the module defines none.
bool MoveThreadLocalSymbolPastItsBlock(const std::string& path);

}  // namespace qftest
