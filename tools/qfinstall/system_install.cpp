#include "system_install.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "custom_paper_sizes.h"

namespace qfinstall {

namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = "OrvaneLumivueQF";
constexpr char kPaperFile[] = "paper.ini";

// What the system installation holds: the installation folder's regular
// files and these files of the Windows folder, all side by side.
constexpr const char* kWindowsFiles[] = {"qfwin32.so", "qfui.so", "system32/wnaspi32.so", "utility/tiff32.so"};

// One line of the list: a placed file and the checksum of what was placed
// (none on lists written before checksums were kept).
struct Placed {
    std::string name;
    std::optional<uint64_t> checksum;
};

// A name the list may hold: a plain file name inside the folder.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// 64-bit FNV-1a of the file's bytes; none when it cannot be read.
std::optional<uint64_t> Checksum(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    uint64_t hash = 0xcbf29ce484222325ull;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 0x100000001b3ull;
        }
    }
    if (in.bad()) return std::nullopt;
    return hash;
}

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Lines "<16 hex digits>  <name>", or a bare name from an older list.
std::vector<Placed> ReadPlacedList(const fs::path& list) {
    std::vector<Placed> placed;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        Placed entry{line, std::nullopt};
        if (line.size() > 18 && line.compare(16, 2, "  ") == 0 &&
            line.find_first_not_of("0123456789abcdef") >= 16) {
            entry.name = line.substr(18);
            entry.checksum = std::stoull(line.substr(0, 16), nullptr, 16);
        }
        if (PlainName(entry.name)) placed.push_back(entry);
    }
    return placed;
}

bool WritePlacedList(const fs::path& folder, const std::vector<Placed>& placed) {
    const fs::path partial = folder / (std::string(kPlacedList) + ".new");
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const Placed& entry : placed)
            out << (entry.checksum ? Hex(*entry.checksum) + "  " : std::string()) << entry.name << '\n';
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(partial, folder / kPlacedList, ec);
    return !ec;
}

const Placed* FindPlaced(const std::vector<Placed>& placed, const std::string& name) {
    for (const Placed& entry : placed)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Why a file already at `to` is not qfinstall's to replace, or "" when it is.
// An installed paper.ini that changed holds the user's own sizes: it is
// replaced with those kept.
std::string NotOurs(const fs::path& to, const std::vector<Placed>& previous) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(to, ec);
    if (!fs::exists(status)) return {};
    const Placed* entry = FindPlaced(previous, to.filename().string());
    if (!entry) return "qfinstall did not place it";
    if (!fs::is_regular_file(status)) return "it is no longer the regular file qfinstall placed";
    if (entry->checksum && Checksum(to) != entry->checksum && to.filename() != kPaperFile)
        return "it changed since qfinstall placed it";
    return {};
}

// Places one file (written beside and renamed over, so a module a running
// program has mapped keeps its old file); the checksum to record, or none on
// failure. A paper.ini that carries the user's sizes into the new one is
// recorded as shipped, so it stays the user's: uninstalling keeps it.
std::optional<uint64_t> Place(const fs::path& source, const fs::path& to) {
    const fs::path partial = to.parent_path() / (".qfinstall-" + to.filename().string());
    std::error_code ec;
    const bool userSizes = to.filename() == kPaperFile && fs::is_regular_file(to);
    if (userSizes) {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << KeepCustomPaperSizes(ReadText(source), ReadText(to));
        out.close();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    } else {
        fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    }
    const std::optional<uint64_t> checksum = ec ? std::nullopt : Checksum(userSizes ? source : partial);
    if (checksum) fs::rename(partial, to, ec);
    if (ec || !checksum) {
        std::fprintf(stderr, "qfinstall: cannot copy %s (%s)\n", source.c_str(),
                     ec ? ec.message().c_str() : "cannot read it back");
        fs::remove(partial, ec);
        return std::nullopt;
    }
    return checksum;
}

}  // namespace

bool InstallSystem(const std::string& windows, const std::string& target) {
    const fs::path install = fs::path(windows) / "twain_32" / kFolderName;
    std::error_code ec;
    std::vector<fs::path> sources;
    for (const fs::directory_entry& entry : fs::directory_iterator(install, ec))
        if (entry.is_regular_file()) sources.push_back(entry.path());
    if (ec || sources.empty()) {
        std::fprintf(stderr, "qfinstall: no installation to copy in %s\n", install.c_str());
        return false;
    }
    for (const char* file : kWindowsFiles)
        if (fs::is_regular_file(fs::path(windows) / file)) sources.push_back(fs::path(windows) / file);

    const std::vector<Placed> previous = ReadPlacedList(fs::path(target) / kPlacedList);
    bool refused = false;
    for (const fs::path& source : sources) {
        const fs::path to = fs::path(target) / source.filename();
        if (const std::string why = NotOurs(to, previous); !why.empty()) {
            std::fprintf(stderr, "qfinstall: %s is in the way: %s\n", to.c_str(), why.c_str());
            refused = true;
        }
    }
    if (refused) {
        std::fprintf(stderr, "qfinstall: nothing was installed; move those files away and run it again\n");
        return false;
    }

    fs::create_directories(target, ec);
    if (ec) {
        std::fprintf(stderr, "qfinstall: cannot create %s (%s)\n", target.c_str(), ec.message().c_str());
        return false;
    }
    std::vector<Placed> placed;
    bool ok = true;
    for (const fs::path& source : sources) {
        const std::optional<uint64_t> checksum = Place(source, fs::path(target) / source.filename());
        if (checksum)
            placed.push_back({source.filename().string(), checksum});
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
    if (ok) std::printf("installed the data source in %s\n", target.c_str());
    return ok;
}

bool UninstallSystem(const std::string& target) {
    const fs::path listPath = fs::path(target) / kPlacedList;
    if (!fs::is_regular_file(listPath)) {
        std::fprintf(stderr, "qfinstall: nothing installed by qfinstall in %s\n", target.c_str());
        return false;
    }
    bool ok = true;
    std::error_code ec;
    std::vector<Placed> kept;
    for (const Placed& entry : ReadPlacedList(listPath)) {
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
    if (fs::is_empty(target, ec)) fs::remove(target, ec);
    if (ok) std::printf("removed the data source from %s\n", target.c_str());
    return ok;
}

}  // namespace qfinstall
