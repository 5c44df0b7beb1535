#include "system_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "custom_paper_sizes.h"
#include "install_lock.h"
#include "regular_file.h"

namespace qfinstall {

namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = "OrvaneLumivueQF";
constexpr char kPaperFile[] = "paper.ini";
// Where the shipped paper.ini goes when the user's own one stays.
constexpr char kNewPaperFile[] = "paper.ini.new";

// What the system installation holds: the installation folder's regular
// files and these files of the Windows folder, all side by side.
constexpr const char* kWindowsFiles[] = {"qfwin32.so", "qfui.so", "system32/wnaspi32.so", "utility/tiff32.so"};

// One line of the list: a placed file and the checksum of what was placed
// (none on lists written before checksums were kept), with the file as it
// stood when its bytes were last found to be those (see StandingIdentity).
struct Placed {
    std::string name;
    std::optional<uint64_t> checksum;
    std::string identity;  // "" when none was recorded
};

// A name the list may hold: a plain file name inside the folder.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// 64-bit FNV-1a, fed in pieces.
constexpr uint64_t kChecksumStart = 0xcbf29ce484222325ull;

uint64_t AddToChecksum(uint64_t hash, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// How long a file of the installation may be: paper.ini and the list are
// short texts, the rest are modules.
uint64_t LimitFor(const fs::path& file) {
    const std::string name = file.filename().string();
    return name == kPaperFile || name == kNewPaperFile || name == kPlacedList ? qffile::kProfileLimit
                                                                              : qffile::kModuleLimit;
}

// Opens a file the installation reads: a regular file up to the limit of its
// kind, never waited for; -1 with the reason said, naming it.
int OpenToRead(const fs::path& file) {
    std::string why;
    const int fd = qffile::OpenRegularFile(file.string(), LimitFor(file), &why);
    if (fd < 0) std::fprintf(stderr, "qfinstall: %s %s\n", file.c_str(), why.c_str());
    return fd;
}

// Reads what is left of `fd` into `add`, at most `limit` bytes in all;
// the reason it failed, or "".
template <typename Add>
std::string ReadAll(int fd, uint64_t limit, Add add) {
    char buffer[65536];
    uint64_t total = 0;
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) return {};
        total += static_cast<uint64_t>(n);
        if (total > limit) return "grew past the limit of its kind while it was read";
        if (std::string why = add(buffer, static_cast<size_t>(n)); !why.empty()) return why;
    }
}

// The checksum of the file's bytes; none when it cannot be read (said).
std::optional<uint64_t> Checksum(const fs::path& file) {
    const int fd = OpenToRead(file);
    if (fd < 0) return std::nullopt;
    uint64_t hash = kChecksumStart;
    const std::string why = ReadAll(fd, LimitFor(file), [&](const char* bytes, size_t count) {
        hash = AddToChecksum(hash, bytes, count);
        return std::string();
    });
    close(fd);
    if (!why.empty()) {
        std::fprintf(stderr, "qfinstall: %s cannot be read: %s\n", file.c_str(), why.c_str());
        return std::nullopt;
    }
    return hash;
}

// The whole text of a short file; none when it cannot be read (said), an
// empty text for a missing file when `missingIsFine`.
std::optional<std::string> ReadText(const fs::path& file, bool missingIsFine = false) {
    std::string text, why;
    if (qffile::ReadRegularFile(file.string(), LimitFor(file), &text, &why)) return text;
    if (missingIsFine && errno == ENOENT) return std::string();
    std::fprintf(stderr, "qfinstall: %s %s\n", file.c_str(), why.c_str());
    return std::nullopt;
}

bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The start of every temporary name: ".qfinstall-<file>.XXXXXX".
constexpr char kTemporaryStart[] = ".qfinstall-";

// Writes a file through a temporary name beside it, made new by this call
// with a part of its own (so no other run writes or removes it) and never
// through a link. `fill` writes the bytes (why it failed, or ""). The file
// is synced, then renamed over `to`, so `to` is the old file or the whole
// new one, and never a link. Why it failed, or "".
template <typename Fill>
std::string WriteThroughTemporary(const fs::path& to, mode_t mode, Fill fill) {
    const std::string name = to.filename().string();
    std::string partial = (to.parent_path() / (name.rfind(kTemporaryStart, 0) == 0 ? name : kTemporaryStart + name))
                              .string() +
                          ".XXXXXX";
    const int fd = mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) return partial + ": " + std::strerror(errno);
    std::string why = fill(fd);
    if (why.empty() && (fchmod(fd, mode & 0777) != 0 || fsync(fd) != 0)) why = partial + ": " + std::strerror(errno);
    if (close(fd) != 0 && why.empty()) why = partial + ": " + std::strerror(errno);
    if (why.empty() && rename(partial.c_str(), to.c_str()) != 0) why = to.string() + ": " + std::strerror(errno);
    if (!why.empty()) unlink(partial.c_str());
    return why;
}

// Removes the temporary files of runs that ended before they renamed them
// (by name, never what a link points to). Only under the folder's lock: no
// other run is writing one.
void RemoveLeftTemporaries(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTemporaryStart, 0) == 0 && name != kPlacedList && name != kLockFile)
            left.push_back(entry.path());
    }
    for (const fs::path& file : left) unlink(file.c_str());
}

// Writes `text` as the file `to`; its checksum, or none with the reason said.
std::optional<uint64_t> PlaceText(const std::string& text, const fs::path& to, mode_t mode) {
    const std::string why = WriteThroughTemporary(to, mode, [&](int fd) -> std::string {
        return WriteAll(fd, text.data(), text.size()) ? std::string() : std::strerror(errno);
    });
    if (!why.empty()) {
        std::fprintf(stderr, "qfinstall: cannot write %s (%s)\n", to.c_str(), why.c_str());
        return std::nullopt;
    }
    return AddToChecksum(kChecksumStart, text.data(), text.size());
}

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Lines "<16 hex digits> [<identity>] <name>", or a bare name from an older
// list; an empty list when there is none and `missingIsFine`, none when it
// cannot be read (said).
std::optional<std::vector<Placed>> ReadPlacedList(const fs::path& list, bool missingIsFine) {
    const std::optional<std::string> text = ReadText(list, missingIsFine);
    if (!text) return std::nullopt;
    std::vector<Placed> placed;
    size_t at = 0;
    while (at < text->size()) {
        const size_t end = std::min(text->find('\n', at), text->size());
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        Placed entry{line, std::nullopt, {}};
        // The identity holds no space: the name starts after the two that end it.
        const size_t nameAt = line.size() > 18 ? line.find("  ", 16) : std::string::npos;
        if (nameAt != std::string::npos && line[16] == ' ' && line.find_first_not_of("0123456789abcdef") >= 16) {
            entry.name = line.substr(nameAt + 2);
            entry.checksum = std::stoull(line.substr(0, 16), nullptr, 16);
            if (nameAt > 16) entry.identity = line.substr(17, nameAt - 17);
        }
        if (PlainName(entry.name)) placed.push_back(entry);
    }
    return placed;
}

std::string TimeText(const timespec& time) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(time.tv_sec), time.tv_nsec);
    return text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file system's clock moves in ticks; a change this long after the last
// one gets a later change time.
constexpr long kTimeTickNanoseconds = 20'000'000;

timespec CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool TickBehind(const timespec& changed, const timespec& now) {
    const long long nanoseconds = (static_cast<long long>(now.tv_sec) - changed.tv_sec) * 1'000'000'000LL +
                                  (now.tv_nsec - changed.tv_nsec);
    return nanoseconds > kTimeTickNanoseconds;
}

// The file as it stands, "<device>:<inode>:<size>:<modified>:<changed>",
// when its bytes are those of `checksum` and nothing changed it while they
// were read, and its change time lies a tick behind: a later write or
// rename then moves it. "" otherwise, and for a file system that keeps
// whole seconds only, where a write in the same second keeps the times.
std::string StandingIdentity(const fs::path& file, uint64_t checksum) {
    std::string why;
    struct stat before{}, after{};
    const int fd = qffile::OpenRegularFile(file.string(), LimitFor(file), &why, &before, qffile::Links::Refuse);
    if (fd < 0) return {};
    uint64_t hash = kChecksumStart;
    why = ReadAll(fd, LimitFor(file), [&](const char* bytes, size_t count) {
        hash = AddToChecksum(hash, bytes, count);
        return std::string();
    });
    const bool same = fstat(fd, &after) == 0 && SameFile(before, after);
    close(fd);
    if (!why.empty() || !same || hash != checksum || !TickBehind(after.st_ctim, CoarseNow()) ||
        (after.st_ctim.tv_nsec == 0 && after.st_mtim.tv_nsec == 0))
        return {};
    return std::to_string(after.st_dev) + ":" + std::to_string(after.st_ino) + ":" + std::to_string(after.st_size) +
           ":" + TimeText(after.st_mtim) + ":" + TimeText(after.st_ctim);
}

// Records, for each listed file that still holds the bytes of its checksum,
// the file as it stands; files just placed are waited for a tick at most.
void RecordIdentities(const fs::path& folder, std::vector<Placed>* placed) {
    timespec newest{};
    for (const Placed& entry : *placed) {
        struct stat status{};
        if (entry.checksum && lstat((folder / entry.name).c_str(), &status) == 0 &&
            (status.st_ctim.tv_sec > newest.tv_sec ||
             (status.st_ctim.tv_sec == newest.tv_sec && status.st_ctim.tv_nsec > newest.tv_nsec)))
            newest = status.st_ctim;
    }
    // A few ticks at most: a change time ahead of the clock (another
    // machine's) is not waited for, and that file goes unrecorded.
    for (int waited = 0; waited < 5 && !TickBehind(newest, CoarseNow()); ++waited) usleep(kTimeTickNanoseconds / 1000);
    for (Placed& entry : *placed)
        entry.identity = entry.checksum ? StandingIdentity(folder / entry.name, *entry.checksum) : std::string();
}

bool WritePlacedList(const fs::path& folder, std::vector<Placed> placed) {
    RecordIdentities(folder, &placed);
    std::string text;
    for (const Placed& entry : placed) {
        if (entry.checksum) text += Hex(*entry.checksum) + (entry.identity.empty() ? "" : " " + entry.identity) + "  ";
        text += entry.name + '\n';
    }
    if (!PlaceText(text, folder / kPlacedList, 0644)) return false;
    // The renames are on disk before qfinstall says it is done.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

const Placed* FindPlaced(const std::vector<Placed>& placed, const std::string& name) {
    for (const Placed& entry : placed)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Whether the installed paper.ini is the user's now: a regular file that
// qfinstall placed and that changed since (or whose checksum an older list
// did not keep). It stays as it stands.
bool UsersPaper(const fs::path& paper, const std::vector<Placed>& previous) {
    std::error_code ec;
    const Placed* entry = FindPlaced(previous, kPaperFile);
    return entry && fs::is_regular_file(fs::symlink_status(paper, ec)) &&
           (!entry->checksum || Checksum(paper) != entry->checksum);
}

// Why a file already at `to` is not qfinstall's to replace, or "" when it is.
std::string NotOurs(const fs::path& to, const std::vector<Placed>& previous) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(to, ec);
    if (!fs::exists(status)) return {};
    const Placed* entry = FindPlaced(previous, to.filename().string());
    if (!entry) return "qfinstall did not place it";
    if (!fs::is_regular_file(status)) return "it is no longer the regular file qfinstall placed";
    if (entry->checksum && Checksum(to) != entry->checksum)
        return "it changed since qfinstall placed it";
    return {};
}

// Places a copy of one file (written beside and renamed over, so a module a
// running program has mapped keeps its old file); the checksum of the bytes
// placed, or none with the reason said.
std::optional<uint64_t> Place(const fs::path& source, const fs::path& to) {
    std::string refused;
    struct stat status{};
    const int in = qffile::OpenRegularFile(source.string(), LimitFor(source), &refused, &status);
    if (in < 0) {
        std::fprintf(stderr, "qfinstall: cannot copy %s (it %s)\n", source.c_str(), refused.c_str());
        return std::nullopt;
    }
    uint64_t checksum = kChecksumStart;
    const std::string why = WriteThroughTemporary(to, status.st_mode, [&](int out) -> std::string {
        std::string failed;
        const std::string readWhy = ReadAll(in, LimitFor(source), [&](const char* bytes, size_t count) {
            checksum = AddToChecksum(checksum, bytes, count);
            if (!WriteAll(out, bytes, count)) failed = to.string() + ": " + std::strerror(errno);
            return failed.empty() ? std::string() : failed;
        });
        if (!failed.empty()) return failed;
        return readWhy.empty() ? readWhy : source.string() + ": " + readWhy;
    });
    close(in);
    if (!why.empty()) {
        std::fprintf(stderr, "qfinstall: cannot copy %s (%s)\n", source.c_str(), why.c_str());
        return std::nullopt;
    }
    return checksum;
}

}  // namespace

bool InstallSystem(const std::string& windows, const std::string& target) {
    const fs::path install = fs::path(windows) / "twain_32" / kFolderName;
    std::error_code ec;
    std::vector<fs::path> sources;
    // Anything there but a regular file (a FIFO, a link to a device, a
    // folder) is refused by name when it is copied.
    for (const fs::directory_entry& entry : fs::directory_iterator(install, ec)) sources.push_back(entry.path());
    if (ec || sources.empty()) {
        std::fprintf(stderr, "qfinstall: no installation to copy in %s\n", install.c_str());
        return false;
    }
    for (const char* file : kWindowsFiles)
        if (fs::exists(fs::symlink_status(fs::path(windows) / file, ec))) sources.push_back(fs::path(windows) / file);

    RemoveLeftTemporaries(target);
    const std::optional<std::vector<Placed>> list = ReadPlacedList(fs::path(target) / kPlacedList, true);
    if (!list) {
        std::fprintf(stderr, "qfinstall: nothing was installed; the list of installed files cannot be read\n");
        return false;
    }
    const std::vector<Placed>& previous = *list;
    const fs::path paper = fs::path(target) / kPaperFile;
    const fs::path newPaper = fs::path(target) / kNewPaperFile;
    std::vector<fs::path> writes;
    for (const fs::path& source : sources) writes.push_back(fs::path(target) / source.filename());
    // The user's paper.ini stays; the shipped one goes beside it.
    bool keepPaper = false;
    for (fs::path& to : writes) {
        if (to != paper || !UsersPaper(paper, previous)) continue;
        keepPaper = true;
        to = newPaper;
    }
    bool refused = false;
    for (const fs::path& to : writes) {
        if (const std::string why = NotOurs(to, previous); !why.empty()) {
            std::fprintf(stderr, "qfinstall: %s is in the way: %s\n", to.c_str(), why.c_str());
            refused = true;
        }
    }
    if (refused) {
        std::fprintf(stderr, "qfinstall: nothing was installed; move those files away and run it again\n");
        return false;
    }

    std::vector<Placed> placed;
    bool ok = true;
    for (const fs::path& source : sources) {
        if (keepPaper && source.filename() == kPaperFile) {
            // The new one carries the user's own sizes, so that taking it
            // over loses none of them; the list records the shipped file for
            // paper.ini, so the user's stays theirs until it is that file.
            struct stat status{};
            const std::optional<std::string> shippedText = ReadText(source);
            const std::optional<std::string> usersText = shippedText ? ReadText(paper) : std::nullopt;
            const std::optional<uint64_t> shipped =
                shippedText ? std::optional<uint64_t>(AddToChecksum(kChecksumStart, shippedText->data(),
                                                                    shippedText->size()))
                            : std::nullopt;
            const std::optional<uint64_t> beside =
                usersText && stat(source.c_str(), &status) == 0
                    ? PlaceText(KeepCustomPaperSizes(*shippedText, *usersText), newPaper, status.st_mode)
                    : std::nullopt;
            if (!shipped || !beside) {
                ok = false;
                continue;
            }
            placed.push_back({kPaperFile, shipped, {}});
            placed.push_back({kNewPaperFile, beside, {}});
            std::printf("kept %s as it stands: it changed since it was installed; the new one is %s\n",
                        paper.c_str(), newPaper.c_str());
            continue;
        }
        const std::optional<uint64_t> checksum = Place(source, fs::path(target) / source.filename());
        if (checksum)
            placed.push_back({source.filename().string(), checksum, {}});
        else
            ok = false;
    }
    // What an earlier installation placed and this one did not stays listed.
    for (const Placed& entry : previous)
        if (!FindPlaced(placed, entry.name) && fs::exists(fs::symlink_status(fs::path(target) / entry.name, ec)))
            placed.push_back(entry);
    if (!WritePlacedList(target, placed)) {
        std::fprintf(stderr, "qfinstall: cannot write the list of files in %s\n", target.c_str());
        return false;
    }
    if (ok) std::printf("installed the data source in %s, copied from %s\n", target.c_str(), windows.c_str());
    return ok;
}

bool UninstallSystem(const std::string& target) {
    const fs::path listPath = fs::path(target) / kPlacedList;
    std::error_code ec;
    RemoveLeftTemporaries(target);
    if (!fs::exists(fs::symlink_status(listPath, ec))) {
        std::fprintf(stderr, "qfinstall: nothing installed by qfinstall in %s\n", target.c_str());
        return false;
    }
    bool ok = true;
    std::vector<Placed> kept;
    const std::optional<std::vector<Placed>> list = ReadPlacedList(listPath, false);
    if (!list) {
        std::fprintf(stderr, "qfinstall: nothing was removed; the list of installed files cannot be read\n");
        return false;
    }
    for (const Placed& entry : *list) {
        const fs::path file = fs::path(target) / entry.name;
        const fs::file_status status = fs::symlink_status(file, ec);
        if (!fs::exists(status)) continue;
        if (!fs::is_regular_file(status)) {
            std::printf("left %s: it is no longer the file qfinstall placed\n", file.c_str());
            continue;
        }
        if (!entry.checksum || Checksum(file) != entry.checksum) {
            std::printf("kept %s: %s\n", file.c_str(),
                        entry.checksum ? "it changed since it was installed" : "no checksum was recorded for it");
            kept.push_back(entry);
            continue;
        }
        if (!fs::remove(file, ec) || ec) {
            std::fprintf(stderr, "qfinstall: cannot remove %s\n", file.c_str());
            kept.push_back(entry);
            ok = false;
        }
    }
    // Kept files stay listed, so installing again knows them: a kept
    // paper.ini gives its user's sizes to the new one instead of being refused.
    if (kept.empty())
        fs::remove(listPath, ec);
    else if (!WritePlacedList(target, kept))
        ok = false;
    if (ok) std::printf("removed the data source from %s\n", target.c_str());
    return ok;
}

}  // namespace qfinstall
