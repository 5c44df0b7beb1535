// Checking a module file before the loader maps it.
//
// The loader maps a module's segments straight from its file and reads its
// tables in place, so a file cut short, or whose tables are damaged, faults
// inside the loader (SIGBUS, SIGSEGV) instead of failing. The checks read
// the file without mapping it, opened so that the open cannot block: the
// ELF header of this platform, the program headers and every segment's
// bytes within the file, the segments the loader reads in memory (dynamic
// table, thread-local image, properties) inside the loaded ones, and the
// tables the loader reads: string, symbol, hash and version tables in the
// file's part of the loaded segments, every name inside the string table,
// every relocation's symbol inside the symbol table and the word it changes
// inside a segment the loader may write, every defined symbol's value inside
// a loaded segment; the version tables complete, as the loader takes them.
// The modules a module needs are found where the loader finds them (the
// program's library path and the module's search path, in the loader's
// order): one of the suite's, found in the module's own folder ($ORIGIN,
// also where the library path names it) or needed by a name of the suite's
// modules, is mapped with it and checked the same way first; any other file
// found there that is not a regular file, on which the loader's open would
// wait or fail, is refused.
//
// A module of a folder qfinstall placed it in (listed with its checksum in
// the folder's .qfinstall-placed) must hold the bytes it placed. Where the
// list also records the file as it stood once placed and verified (device,
// inode, size, modification and change times), a file that still stands so
// is taken as placed without hashing its bytes: any write or rename moves
// its change time. Damage that changes no time (a failing disk) then shows
// only when qfinstall hashes the file again.
//
// A process checks each module file once, and reads each folder's list
// once, while the file keeps its device, inode, size and times.
//
// What stays unguarded: a file whose tables are sound but whose contents are
// garbage (code and data: constructors, resolver functions, the values a
// relocation adds, a symbol's value moved within its segments) outside an
// installed folder, and a file changed between the check and the load.
#pragma once

#include <string>

namespace qfwin32 {

// Why the module file at `path`, or a module of the suite it needs, cannot
// be loaded safely, naming the file at fault; "" when all are sound.
std::string ModuleLoadFault(const std::string& path);

}  // namespace qfwin32
