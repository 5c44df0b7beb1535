// Loading the suite's modules by name.
//
// A module name of the system maps to a file of this platform: lower case,
// ".dll" becomes ".so", a name without an extension gets ".so", ".ds" and
// other extensions are kept. Modules are loaded by absolute path only:
// - an absolute path ('/' or '\' separators) is used as given, with only
//   its last component mapped;
// - a bare name is looked up, in this order, in the folder of the module
//   that calls LoadLibraryA, the installation folder (QfInstallDirectory),
//   the Windows folder and its system32 folder;
// - any other name (a relative path, ".", "..") is refused with
//   ERROR_INVALID_NAME.
// Modules are never unmapped (they may hold Qt objects): FreeLibrary only
// drops the binding that LoadLibraryA took.
//
// Before the loader maps a module, its file and the files of the modules it
// needs from its own folder ($ORIGIN) are checked; a damaged one is refused
// with ERROR_BAD_EXE_FORMAT and named in QfModuleLoadError.
//
// GetProcAddress binds only the module's own exports. An ordinal n (a name
// pointer below 0x10000) binds the export named "QfOrdinal_n", which a
// module defines for each function it exports by ordinal.
#pragma once

#include "win32/types.h"

using FARPROC = void (*)();

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))

extern "C" {
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// A null module asks for the running program's file.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// With a null name: the module of the program; else a module already
// loaded, by mapped file name or absolute path. Takes no load count.
HMODULE GetModuleHandleA(LPCSTR name);
// The module that holds an address (the caller's own module when given one
// of its functions). Takes no load count.
HMODULE QfModuleOfAddress(const void* address);
}

// The platform file name for a module name of the system ("scsidrv.dll" -> "scsidrv.so").
// Returns false for a name that is not a plain file name, or when out is too small.
bool QfModuleFileName(const char* name, char* out, size_t outSize);

// Why the calling thread's last LoadLibraryA failed (the loader's text), for logs.
const char* QfModuleLoadError();

// How many of the calling thread's loads have failed so far: a mark for
// QfModuleLoadFailuresSince.
uint64_t QfModuleLoadFailures();
// Why the calling thread's loads after the mark failed, one line each (the
// last few, each reason once), or "" when none did: a caller that runs code
// which loads modules can tell the user which file was missing or refused.
const char* QfModuleLoadFailuresSince(uint64_t mark);
// Counts a module that loaded but cannot be used (it lacks an entry its
// loader binds) among the calling thread's failed loads, so that it is named
// with the others; why names the file first.
void QfModuleRefused(const char* why);
