// Opening and reading a file that comes from outside (a module, a profile,
// a hive, a tone file, a film image, a page file).
//
// A FIFO blocks an open for reading until a writer comes, a device or a
// link to one reads without end, a folder reads nothing: the open here never
// waits (O_NONBLOCK, cleared again once the file is known to be regular),
// anything but a regular file is refused, and a file is read only up to a
// limit that fits its kind. The reasons are short phrases that follow the
// file's name in the caller's message ("... is a FIFO, not a regular file").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qffile {

// Limits of the kinds of files the suite reads.
inline constexpr uint64_t kModuleLimit = uint64_t{512} << 20;
inline constexpr uint64_t kProfileLimit = uint64_t{1} << 20;
inline constexpr uint64_t kHiveLimit = uint64_t{64} << 20;
inline constexpr uint64_t kImageLimit = uint64_t{512} << 20;

// Whether the last part of a path may be a link (a private file of the
// suite's own, such as a page file, never is).
enum class Links { Follow, Refuse };

// Opens the file for reading without waiting: a descriptor of a regular
// file of at most `limit` bytes (blocking reads, close-on-exec), or -1 with
// the reason in `why` and errno set (ENOENT for a missing file). `status`,
// when given, receives the file's status.
int OpenRegularFile(const std::string& path, uint64_t limit, std::string* why, struct stat* status = nullptr,
                    Links links = Links::Follow);

// Reads the whole regular file of at most `limit` bytes into `bytes`;
// false with the reason in `why` (errno as for OpenRegularFile). A file
// that grows past the limit while it is read is refused as well.
bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes, std::string* why,
                     struct stat* status = nullptr, Links links = Links::Follow);

// The reason a file of this type is not read ("is a FIFO, not a regular file").
std::string NotRegularReason(mode_t mode);

}  // namespace qffile
