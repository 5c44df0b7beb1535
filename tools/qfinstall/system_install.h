// The data source where Linux TWAIN source managers look: regular files in
// one folder, each recorded with a checksum of what was placed, so that
// nothing qfinstall did not place, or that changed since, is overwritten or
// removed.
#pragma once

#include <string>

namespace qfinstall {

// The name of the list of placed files, beside them.
inline constexpr char kPlacedList[] = ".qfinstall-placed";

// Both run with the folder's InstallLock held, which makes the folder for an
// install, so that the list read, the files placed or removed and the list
// written are one run's alone.

// Copies the installation folder's files of the Windows folder, with the
// libraries they link from it, into `target`, and says where it copied from.
// A file of the same name that qfinstall did not place, or that changed
// since it placed it, is refused and nothing is copied. The one exception is
// paper.ini, the user's to change: a changed one stays as it stands, and the
// shipped one, with the user's own sizes, goes beside it as paper.ini.new.
bool InstallSystem(const std::string& windows, const std::string& target);

// Removes the files InstallSystem placed that nobody changed since; the
// others stay, are named, and stay on the list.
bool UninstallSystem(const std::string& target);

}  // namespace qfinstall
