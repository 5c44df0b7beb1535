// Loading the suite's modules by name.
//
// A module name of the system maps to a file of this platform: lower case,
// ".dll" becomes ".so", ".ds" names are kept. Modules are loaded by absolute
// path only; a bare name is looked up in the calling module's folder, the
// installation folder, the Windows folder and its system32 folder. A name
// holding a separator or ".." that is not an absolute path is refused.
#pragma once

#include "win32/types.h"

using FARPROC = void (*)();

extern "C" {
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// A null module asks for the running program's file.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// With a null name: the module of the program. QfModuleOfAddress gives the
// module that holds an address (the caller's own module when given one of its functions).
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE QfModuleOfAddress(const void* address);
}

// The platform file name for a module name of the system ("scsidrv.dll" -> "scsidrv.so").
// Returns false for a name that is not a plain file name.
bool QfModuleFileName(const char* name, char* out, size_t outSize);
