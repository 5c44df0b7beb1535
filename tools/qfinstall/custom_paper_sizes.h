// The user's own paper sizes across a new installation of paper.ini.
#pragma once

#include <string>

namespace qfinstall {

// The shipped paper.ini with the user's own sizes kept from the installed
// one: each section "Custom1" to "Custom10" of the installed file (names
// compare as the profile functions compare them, without regard to case)
// replaces the shipped section of that name, or follows the shipped
// sections when there is none. Every other section comes from the shipped
// file; the kept sections keep their lines as they stand.
std::string KeepCustomPaperSizes(const std::string& shipped, const std::string& installed);

}  // namespace qfinstall
