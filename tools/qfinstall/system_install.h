// The data source where Linux TWAIN source managers look: regular files in
// one folder, each recorded with a checksum of what was placed, so that
// nothing qfinstall did not place, or that changed since, is overwritten or
// removed.
#pragma once

#include <string>

namespace qfinstall {

// The name of the list of placed files, beside them.
inline constexpr char kPlacedList[] = ".qfinstall-placed";

// Copies the installation folder's files of the Windows folder, with the
// libraries they link from it, into `target`. A file of the same name that
// qfinstall did not place, or that changed since it placed it, is refused
// and nothing is copied; the user's own paper sizes in an installed
// paper.ini are kept in the new one.
bool InstallSystem(const std::string& windows, const std::string& target);

// Removes the files InstallSystem placed that nobody changed since; the
// others stay, are named, and stay on the list.
bool UninstallSystem(const std::string& target);

}  // namespace qfinstall
