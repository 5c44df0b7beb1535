// Folders, temporary files, profile (ini) strings and system error texts.
//
// The Windows folder is $QF_WINDOWS_DIR, else the folder this layer's library
// (qfwin32.so) lies in: a staged build's Windows folder, or a system
// installation's folder, wherever it was copied.
// Profile files are read and written without the C locale; section and key
// names compare case-insensitively and the first match wins. A write
// replaces the file atomically and keeps everything else in it. File names
// may use '\' as separator; a name that is not absolute is looked up in the
// Windows folder. FormatMessageA knows the texts of the layer's ERROR_ codes
// (FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer only).
#pragma once

#include "win32/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

extern "C" {
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR returned,
                               DWORD size, LPCSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR text, LPCSTR fileName);

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
}

// The installation folder: the registry value InstallDirectory of the data
// source's machine key when present, else <windows>/twain_32/OrvaneLumivueQF.
bool QfInstallDirectory(char* out, size_t outSize);

// Parses a decimal number written with '.' or ',' as separator, without the
// C locale. Returns false when the text is not a finite number.
bool QfParseDecimal(const char* text, double* value);
