// Path helpers shared by the file and profile functions.
#pragma once

#include <string>

namespace qffiles {

// $QF_WINDOWS_DIR, else the folder qfwin32.so lies in; no trailing '/'.
std::string windowsFolder();
// The path with every '\' turned into '/', as the suite writes paths with '\'.
std::string nativePath(const char* path);
// Where a profile file lives: an absolute path as given, any other name
// inside the Windows folder.
std::string profilePath(const char* fileName);

}  // namespace qffiles
