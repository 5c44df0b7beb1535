// The hive files on disk: where they live, their locks, and atomic updates.
//
// Readers hold a shared flock on "<hive>.lock" while they read; a writer
// holds it exclusively while it re-reads the hive, applies its change and
// replaces the file (temporary file, fsync, rename, fsync of the folder).
// So concurrent writers from any process never lose each other's changes,
// and a writer killed at any point leaves the old hive or the new one.
// A parsed hive is cached per file and reused while the file is unchanged.
//
// A hive line that cannot be read is named on the error output and kept in
// the file. A file that is not a hive at all fails every read; readers never
// move or rewrite it. The first writer keeps it aside as
// "<hive>.corrupt-<time>", starts a new hive with its change, and tells the
// user in a message box as well as on the error output.
#pragma once

#include <functional>

#include "registry_hive.h"
#include "win32/types.h"

namespace qfreg {

enum class HiveId { Machine, User };

// Runs `read` on the current hive. Returns its result, or the error that
// kept the hive from being read (ERROR_BADDB when it does not parse).
LONG readHive(HiveId hive, const std::function<LONG(const Key& root)>& read);

// Runs `change` on a copy of the current hive under the exclusive lock (an
// empty hive when the file is not a hive at all); when it answers
// ERROR_SUCCESS and sets `changed`, the copy is written.
LONG changeHive(HiveId hive, const std::function<LONG(Key& root, bool& changed)>& change);

}  // namespace qfreg
