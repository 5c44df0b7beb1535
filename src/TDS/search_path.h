// The installation folder on the process's PATH while the protocol manager
// is loaded. Entries are compared whole; only the entry this module added
// is ever taken off again.
#pragma once

#include <string>

namespace scands {

// PATH with the folder appended as a new entry, or unchanged when the
// folder already is one of its entries.
std::string PathWithEntry(const std::string& path, const std::string& folder);

// PATH without the last entry equal to the folder (unchanged when none is).
std::string PathWithoutEntry(const std::string& path, const std::string& folder);

// Adds the folder to the environment's PATH unless it is already there, and
// remembers whether this module added it.
void AddToPath(const std::string& folder);

// Takes the entry added by AddToPath off PATH again; nothing when this
// module added none.
void RemoveFromPath();

}  // namespace scands
