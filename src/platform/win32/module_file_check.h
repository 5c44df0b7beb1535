// Checking a module file before the loader maps it.
//
// The loader maps a module's segments straight from its file and reads its
// dynamic table in place, so a file cut short or with headers that point
// outside it faults inside the loader (SIGBUS, SIGSEGV) instead of failing.
// The checks read the file without mapping it: the ELF header of this
// platform, the program headers and every segment's bytes within the file,
// the segments the loader reads in memory (dynamic table, thread-local image,
// properties) inside the loaded ones, and the dynamic table's tables inside
// the loaded segments with its names inside the string table. The suite's
// modules that a module needs through its own folder ($ORIGIN in its search
// path) are mapped with it, so they are checked the same way first.
//
// What stays unguarded: a file whose headers are sound but whose contents
// are garbage (relocations, symbol and hash tables, code that runs while it
// loads), and a file changed between the check and the load.
#pragma once

#include <string>

namespace qfwin32 {

// Why the module file at `path`, or a module of the suite it needs, cannot
// be loaded safely, naming the file at fault; "" when all are sound.
std::string ModuleLoadFault(const std::string& path);

}  // namespace qfwin32
