// Damaged and unusual files where the platform layer's readers expect a
// module, a profile or a hive: each is refused by name in a child process
// that neither crashes nor waits for ever, and the file stays as it was.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iterator>
#include <cstdio>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module_damage.h"
#include "temp_folder.h"
#include "unusual_files.h"
#include "win32/win32.h"

namespace fs = std::filesystem;

namespace {

// The modules a scan's road loads, and the others the suite loads by name.
constexpr const char* kStagedModules[] = {
    "utility/twclient.so",
    "twain_32.so",
    "twain_32/OrvaneLumivueQF/scands.ds",
    "twain_32/OrvaneLumivueQF/qftpm.so",
    "twain_32/OrvaneLumivueQF/imageops.so",
    "twain_32/OrvaneLumivueQF/imgenhance.so",
    "twain_32/OrvaneLumivueQF/devbridge.so",
    "twain_32/OrvaneLumivueQF/scsidrv.so",
    "system32/wnaspi32.so",
    "twain_32/OrvaneLumivueQF/orientocr.so",
    "twain_32/OrvaneLumivueQF/scanui.so",
    "utility/tiff32.so",
    "twain_32/OrvaneLumivueQF/devpanel.so",
    "utility/pdflib.so",
    "qfui.so",
};

std::string probes() { return fs::path(QF_STAGE_DIR).parent_path().string() + "/tests/platform/win32/modules"; }

// What LoadLibraryA makes of the file, in a child: "loaded", or the error
// code and the reason.
qftest::ChildOutcome LoadInChild(const std::string& path) {
    return qftest::RunInChild([&path] {
        HMODULE module = LoadLibraryA(path.c_str());
        if (module) return std::string("loaded");
        return "refused " + std::to_string(GetLastError()) + ": " + QfModuleLoadError();
    });
}

std::string Describe(const qftest::ChildOutcome& outcome) {
    return outcome.returned ? outcome.answer : "the child " + outcome.ended;
}

// The file's type as lstat sees it, to show a refused file was left alone.
mode_t TypeOf(const std::string& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

uint64_t Fnv1a(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c; in.get(c);) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The installer's list of placed files, in its own format.
void WritePlacedList(const std::string& folder, const std::vector<std::string>& names) {
    std::ofstream out(folder + "/.qfinstall-placed");
    for (const std::string& name : names) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(folder + "/" + name)));
        out << hex << "  " << name << '\n';
    }
}

// The file as qfinstall records it once placed: device, inode, size,
// modification and change times.
std::string IdentityOf(const std::string& path) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return "(none)";
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld",
                  static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                  static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
                  status.st_mtim.tv_nsec, static_cast<long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec);
    return text;
}

// Waits until the file system's clock has moved on from the file's last
// change, so that the next change gets a later change time.
void WaitPastLastChange(const std::string& path) {
    struct stat status{};
    timespec now{};
    while (stat(path.c_str(), &status) == 0 && clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           (now.tv_sec - status.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - status.st_ctim.tv_nsec) < 50000000LL)
        usleep(10 * 1000);
}

// Flips a byte in the middle of the module's code: no table the loader
// reads changes, so only the bytes show it.
bool DamageCode(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ElfW(Ehdr) header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X) || segment.p_filesz < 64) continue;
        const auto at = static_cast<std::streamoff>(segment.p_offset + segment.p_filesz / 2);
        char byte = 0;
        file.seekg(at);
        file.get(byte);
        file.seekp(at);
        file.put(static_cast<char>(byte ^ 0x5a));
        return static_cast<bool>(file);
    }
    return false;
}

// Random bytes past the first 4 KB except in the dynamic table and the
// string table, so that the loader finds its tables where they were and
// reads random symbols, hash buckets, versions and relocations there.
bool RandomizeAllButTheDynamicAndStringTables(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ElfW(Ehdr) header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    if (!file.read(reinterpret_cast<char*>(segments.data()), static_cast<std::streamsize>(segments.size() * sizeof(ElfW(Phdr)))))
        return false;
    std::vector<std::pair<uint64_t, uint64_t>> kept;  // file ranges [from, to)
    for (const ElfW(Phdr)& dynamic : segments) {
        if (dynamic.p_type != PT_DYNAMIC) continue;
        kept.emplace_back(dynamic.p_offset, dynamic.p_offset + dynamic.p_filesz);
        std::vector<ElfW(Dyn)> entries(dynamic.p_filesz / sizeof(ElfW(Dyn)));
        file.seekg(static_cast<std::streamoff>(dynamic.p_offset));
        file.read(reinterpret_cast<char*>(entries.data()), static_cast<std::streamsize>(entries.size() * sizeof(ElfW(Dyn))));
        uint64_t strings = 0, size = 0;
        for (const ElfW(Dyn)& entry : entries) {
            if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
            if (entry.d_tag == DT_STRSZ) size = entry.d_un.d_val;
        }
        for (const ElfW(Phdr)& load : segments)
            if (load.p_type == PT_LOAD && strings >= load.p_vaddr && strings - load.p_vaddr < load.p_filesz)
                kept.emplace_back(load.p_offset + (strings - load.p_vaddr), load.p_offset + (strings - load.p_vaddr) + size);
    }
    if (kept.size() != 2) return false;
    const uint64_t size = fs::file_size(path);
    uint64_t state = size;
    std::vector<char> block;
    for (uint64_t at = 4096; at < size; at += block.size()) {
        block.assign(std::min<uint64_t>(65536, size - at), 0);
        file.seekg(static_cast<std::streamoff>(at));
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const uint64_t end = at + block.size();
        const bool touchesKept = std::any_of(kept.begin(), kept.end(),
                                             [&](const auto& range) { return range.first < end && at < range.second; });
        for (size_t i = 0; i < block.size(); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const bool keep = touchesKept && std::any_of(kept.begin(), kept.end(), [&](const auto& range) {
                                  return at + i >= range.first && at + i < range.second;
                              });
            if (!keep) block[i] = static_cast<char>(state >> 56);
        }
        file.clear();
        file.seekp(static_cast<std::streamoff>(at));
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(file);
}

class UnusualFiles : public ::testing::Test {
protected:
    qftest::TempFolder folder_;
    qftest::TempRegistry registry_;
};

}  // namespace

// Each staged module with its first 4 KB intact and its body zeroed or
// random, as a torn copy leaves it, is refused by name before it is mapped.
TEST_F(UnusualFiles, AStagedModuleWithADamagedBodyIsRefusedByName) {
    size_t tried = 0;
    for (const char* module : kStagedModules) {
        const std::string sound = std::string(QF_STAGE_DIR) + "/" + module;
        if (!fs::exists(sound)) continue;
        ++tried;
        for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
            if (c.kind != qftest::UnusualFile::ZeroedBody && c.kind != qftest::UnusualFile::RandomBody) continue;
            SCOPED_TRACE(std::string(module) + ", " + c.name);
            const std::string path = folder_.path() + "/" + c.name + "/" + fs::path(module).filename().string();
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, sound));
            const qftest::ChildOutcome outcome = LoadInChild(path);
            ASSERT_TRUE(outcome.returned) << Describe(outcome);
            EXPECT_EQ(outcome.answer.rfind("refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + path + " ", 0),
                      0u)
                << outcome.answer;
        }
    }
    if (tried == 0) GTEST_SKIP() << "no staged modules in this build";
}

// With its dynamic and string tables intact and the rest of its body random,
// the other tables the loader reads are garbage where they were: the module
// is refused by name.
TEST_F(UnusualFiles, AStagedModuleWithRandomTablesIsRefusedByName) {
    size_t tried = 0;
    for (const char* module : kStagedModules) {
        const std::string sound = std::string(QF_STAGE_DIR) + "/" + module;
        if (!fs::exists(sound)) continue;
        ++tried;
        SCOPED_TRACE(module);
        const std::string path = folder_.path() + "/" + fs::path(module).filename().string();
        fs::copy_file(sound, path);
        ASSERT_TRUE(RandomizeAllButTheDynamicAndStringTables(path));
        const qftest::ChildOutcome outcome = LoadInChild(path);
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        EXPECT_EQ(outcome.answer.rfind("refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + path + " ", 0), 0u)
            << outcome.answer;
    }
    if (tried == 0) GTEST_SKIP() << "no staged modules in this build";
}

// A FIFO, a link to a device or a folder under a module's name is refused by
// name at once, and left as it is.
TEST_F(UnusualFiles, AModuleThatIsNoRegularFileIsRefusedAtOnce) {
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        if (c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody) continue;
        SCOPED_TRACE(c.name);
        const std::string path = folder_.path() + "/" + std::to_string(static_cast<int>(c.kind)) + "module.so";
        ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, ""));
        const mode_t type = TypeOf(path);
        const qftest::ChildOutcome outcome = LoadInChild(path);
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        EXPECT_EQ(outcome.answer.rfind("refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + path + " is a ", 0),
                  0u)
            << outcome.answer;
        EXPECT_EQ(TypeOf(path), type);
    }
}

// In a folder the installer placed modules in, a module whose bytes differ
// from those it placed is refused before it is mapped, also as a module
// another one needs; the placed bytes load.
TEST_F(UnusualFiles, AnInstalledModuleThatChangedIsRefusedByName) {
    if (!fs::exists(probes() + "/qfprobe_needs.so")) GTEST_SKIP() << "probe modules not built";
    static int runs = 0;
    const std::string folder = folder_.path() + "/installed" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    fs::create_directories(folder);
    for (const char* name : {"qfprobe_needs.so", "qfprobe_neighbour.so"})
        fs::copy_file(probes() + "/" + name, folder + "/" + name);
    WritePlacedList(folder, {"qfprobe_needs.so", "qfprobe_neighbour.so"});

    HMODULE needs = LoadLibraryA((folder + "/qfprobe_needs.so").c_str());
    ASSERT_NE(needs, nullptr) << QfModuleLoadError();
    FreeLibrary(needs);

    const std::string changedCopy = folder + "/changed";
    fs::create_directories(changedCopy);
    for (const char* name : {"qfprobe_needs.so", "qfprobe_neighbour.so", ".qfinstall-placed"})
        fs::copy_file(folder + "/" + name, changedCopy + "/" + name);
    ASSERT_TRUE(DamageCode(changedCopy + "/qfprobe_neighbour.so"));
    struct Case {
        const char* loaded;
        std::string expected;
    };
    const Case cases[] = {
        {"qfprobe_neighbour.so", changedCopy + "/qfprobe_neighbour.so has changed since it was installed"},
        {"qfprobe_needs.so", changedCopy + "/qfprobe_neighbour.so has changed since it was installed (needed by " +
                                 changedCopy + "/qfprobe_needs.so)"},
    };
    for (const Case& c : cases) {
        const qftest::ChildOutcome outcome = LoadInChild(changedCopy + "/" + c.loaded);
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        EXPECT_EQ(outcome.answer, "refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + c.expected);
    }
}

// A list that records how a placed module stood spares hashing it only while
// it stands so: rewritten in place with its size and modification time put
// back, or replaced by a rename, its change time shows it and it is refused;
// a damaged record leaves it to be hashed. That the record is what is taken
// shows in a wrong checksum beside a true record going unnoticed.
TEST_F(UnusualFiles, AnInstalledModuleIsTakenUnhashedOnlyWhileItStandsAsRecorded) {
    if (!fs::exists(probes() + "/qfprobe_needs.so")) GTEST_SKIP() << "probe modules not built";
    enum class Change { None, InPlaceTimesPutBack, RenamedOverTimesPutBack, WrongChecksum };
    struct Case {
        const char* what;
        Change change;
        std::function<std::string(const std::string&)> record;  // the neighbour's record from its true one
        bool loads;
    };
    const auto same = [](const std::string& identity) { return identity; };
    const Case cases[] = {
        {"untouched", Change::None, same, true},
        {"rewritten in place, its times put back", Change::InPlaceTimesPutBack, same, false},
        {"replaced by a rename, its times put back", Change::RenamedOverTimesPutBack, same, false},
        {"a true record beside a wrong checksum", Change::WrongChecksum, same, true},
        {"rewritten, a field of the record lost", Change::InPlaceTimesPutBack,
         [](const std::string& identity) { return identity.substr(identity.find(':') + 1); }, false},
        {"rewritten, a field of the record cut short", Change::InPlaceTimesPutBack,
         [](const std::string& identity) { return identity.substr(0, identity.size() - 1); }, false},
        {"rewritten, the record with a letter in it", Change::InPlaceTimesPutBack,
         [](const std::string& identity) { return "x" + identity; }, false},
        {"rewritten, the record with a field more", Change::InPlaceTimesPutBack,
         [](const std::string& identity) { return identity + ":0"; }, false},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = folder_.path() + "/recorded" + std::to_string(++runs);
        const std::string neighbour = folder + "/qfprobe_neighbour.so";
        fs::create_directories(folder);
        for (const char* name : {"qfprobe_needs.so", "qfprobe_neighbour.so"})
            fs::copy_file(probes() + "/" + name, folder + "/" + name);
        WaitPastLastChange(neighbour);
        struct stat placed{};
        ASSERT_EQ(stat(neighbour.c_str(), &placed), 0);
        {
            std::ofstream out(folder + "/.qfinstall-placed");
            for (const char* name : {"qfprobe_needs.so", "qfprobe_neighbour.so"}) {
                const bool isNeighbour = std::string(name) == "qfprobe_neighbour.so";
                uint64_t checksum = Fnv1a(folder + "/" + name);
                if (isNeighbour && c.change == Change::WrongChecksum) checksum ^= 1;
                const std::string identity = IdentityOf(folder + "/" + name);
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum));
                out << hex << ' ' << (isNeighbour ? c.record(identity) : identity) << "  " << name << '\n';
            }
        }
        const timespec times[2] = {{0, UTIME_OMIT}, placed.st_mtim};
        if (c.change == Change::InPlaceTimesPutBack) {
            ASSERT_TRUE(DamageCode(neighbour));
            ASSERT_EQ(utimensat(AT_FDCWD, neighbour.c_str(), times, 0), 0);
        } else if (c.change == Change::RenamedOverTimesPutBack) {
            const std::string other = folder + "/other.so";
            fs::copy_file(neighbour, other);
            ASSERT_TRUE(DamageCode(other));
            ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
            fs::rename(other, neighbour);
        }
        struct stat now{};
        ASSERT_EQ(stat(neighbour.c_str(), &now), 0);
        ASSERT_EQ(now.st_size, placed.st_size);
        ASSERT_EQ(now.st_mtim.tv_nsec, placed.st_mtim.tv_nsec);
        ASSERT_EQ(now.st_mtim.tv_sec, placed.st_mtim.tv_sec);

        const qftest::ChildOutcome outcome = LoadInChild(folder + "/qfprobe_needs.so");
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        EXPECT_EQ(outcome.answer, c.loads ? std::string("loaded")
                                          : "refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + neighbour +
                                                " has changed since it was installed (needed by " + folder +
                                                "/qfprobe_needs.so)");
    }
}

// A FIFO, a link to a device or a folder where the loader would open a
// module another one needs is refused by name before the loader waits on it,
// in a plain folder and in one the installer placed the modules in; one in a
// folder the loader never reaches, the needed module lying before it, is
// not refused.
TEST_F(UnusualFiles, ANeededModuleThatIsNoRegularFileIsRefusedByName) {
    if (!fs::exists(probes() + "/qfprobe_needs.so")) GTEST_SKIP() << "probe modules not built";
    struct Place {
        const char* what;
        bool soundBeforeIt;  // a sound module in the folder the loader looks in first
        const char* at;      // where the unusual file lies, in the order of the search path
    };
    const Place places[] = {
        {"in the module's own folder", false, ""},
        {"in the next folder of the search path", false, "more/"},
        {"behind a sound one", true, "more/"},
    };
    int runs = 0;
    for (const bool installed : {false, true}) {
        for (const Place& place : places) {
            for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
                if (c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody) continue;
                SCOPED_TRACE(std::string(installed ? "installed, " : "plain, ") + place.what + ", " + c.name);
                const std::string folder = folder_.path() + "/needed" + std::to_string(++runs);
                fs::create_directories(folder + "/more");
                fs::copy_file(probes() + "/qfprobe_needs.so", folder + "/qfprobe_needs.so");
                fs::copy_file(probes() + "/qfprobe_neighbour.so", folder + "/qfprobe_neighbour.so");
                if (installed) WritePlacedList(folder, {"qfprobe_needs.so", "qfprobe_neighbour.so"});
                if (!place.soundBeforeIt) fs::remove(folder + "/qfprobe_neighbour.so");
                const std::string unusual = folder + "/" + place.at + "qfprobe_neighbour.so";
                ASSERT_TRUE(qftest::MakeUnusualFile(unusual, c.kind, ""));

                const qftest::ChildOutcome outcome = LoadInChild(folder + "/qfprobe_needs.so");
                ASSERT_TRUE(outcome.returned) << Describe(outcome);
                if (place.soundBeforeIt) {
                    EXPECT_EQ(outcome.answer, "loaded");
                    continue;
                }
                const std::string refused =
                    "refused " + std::to_string(ERROR_BAD_EXE_FORMAT) + ": " + unusual + " is a";
                EXPECT_EQ(outcome.answer.rfind(refused, 0), 0u) << outcome.answer;
                const std::string neededBy = "(needed by " + folder + "/qfprobe_needs.so)";
                const size_t tail = std::min(outcome.answer.size(), neededBy.size());
                EXPECT_EQ(outcome.answer.substr(outcome.answer.size() - tail), neededBy);
            }
        }
    }
}

// A module file or an installer's list that changed since it was checked is
// checked again, though its name and size stay: a module refused before
// loads once its sound bytes are back, and one refused against the list
// loads once the list holds its bytes. The files stand long enough first
// for a check of them to be remembered.
TEST_F(UnusualFiles, AFileThatChangedSinceItsCheckIsCheckedAgain) {
    if (!fs::exists(probes() + "/qfprobe_needs.so")) GTEST_SKIP() << "probe modules not built";
    const std::string damaged = folder_.path() + "/damaged", listed = folder_.path() + "/listed";
    for (const std::string& folder : {damaged, listed}) {
        fs::create_directories(folder);
        for (const char* name : {"qfprobe_needs.so", "qfprobe_neighbour.so"})
            fs::copy_file(probes() + "/" + name, folder + "/" + name);
    }
    std::ifstream in(probes() + "/qfprobe_neighbour.so", std::ios::binary);
    const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(qftest::DamageModule(damaged + "/qfprobe_neighbour.so", qftest::ModuleDamage::VersionSymbolsRetagged));
    ASSERT_EQ(fs::file_size(damaged + "/qfprobe_neighbour.so"), sound.size()) << "the damage keeps the size";
    WritePlacedList(listed, {"qfprobe_needs.so", "qfprobe_neighbour.so"});
    const std::string rightList = [&] {
        std::ifstream list(listed + "/.qfinstall-placed");
        return std::string((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    }();
    // The same list with another checksum for the neighbour: the same size.
    std::string wrongList = rightList;
    const size_t line = wrongList.find("  qfprobe_neighbour.so");
    ASSERT_NE(line, std::string::npos);
    wrongList[line - 1] = wrongList[line - 1] == '0' ? '1' : '0';
    std::ofstream(listed + "/.qfinstall-placed", std::ios::trunc) << wrongList;
    for (const std::string& file : {damaged + "/qfprobe_neighbour.so", listed + "/.qfinstall-placed"}) {
        struct stat status{};
        while (stat(file.c_str(), &status) == 0 && time(nullptr) - status.st_ctim.tv_sec < 3) usleep(100 * 1000);
    }

    const qftest::ChildOutcome outcome = qftest::RunInChild([&] {
        std::string answers;
        const auto load = [&answers](const std::string& path) {
            HMODULE module = LoadLibraryA(path.c_str());
            answers += module ? std::string("loaded") : std::string(QfModuleLoadError());
            answers += "\n";
        };
        load(damaged + "/qfprobe_needs.so");
        std::ofstream(damaged + "/qfprobe_neighbour.so", std::ios::binary | std::ios::in | std::ios::out) << sound;
        load(damaged + "/qfprobe_needs.so");
        load(listed + "/qfprobe_needs.so");
        std::ofstream(listed + "/.qfinstall-placed", std::ios::in | std::ios::out) << rightList;
        load(listed + "/qfprobe_needs.so");
        return answers;
    });
    ASSERT_TRUE(outcome.returned) << Describe(outcome);
    EXPECT_EQ(outcome.answer,
              damaged + "/qfprobe_neighbour.so has version tables that do not fit together (needed by " + damaged +
                  "/qfprobe_needs.so)\nloaded\n" + listed +
                  "/qfprobe_neighbour.so has changed since it was installed (needed by " + listed +
                  "/qfprobe_needs.so)\nloaded\n");
}

// paper.ini (any profile file) that is damaged or no regular file: reads
// give the defaults at once, a write is refused and changes nothing.
TEST_F(UnusualFiles, AProfileFileIsReadToALimitAndNeverWaitedFor) {
    const std::string sound = std::string(QF_SOURCE_DIR) + "/src/IOP/paper.ini";
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.path() + "/" + std::to_string(static_cast<int>(c.kind)) + "paper.ini";
        ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, sound));
        const mode_t type = TypeOf(path);
        const bool regular = type == S_IFREG;
        const qftest::ChildOutcome outcome = qftest::RunInChild([&path] {
            char text[64];
            GetPrivateProfileStringA("NoSuchSection", "PaperWidth", "8.26", text, sizeof text, path.c_str());
            const BOOL written = WritePrivateProfileStringA("Custom1", "PaperWidth", "9.00", path.c_str());
            return std::string(text) + (written ? " written" : " not written");
        });
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        // A damaged body is still a file of the user's to change; anything else is not.
        EXPECT_EQ(outcome.answer, regular ? "8.26 written" : "8.26 not written");
        EXPECT_EQ(TypeOf(path), type);
    }
}

// A profile longer than any profile is refused, not read to its end.
TEST_F(UnusualFiles, AProfileFileLongerThanAProfileIsNotReadOrRewritten) {
    const std::string path = folder_.file("huge.ini");
    {
        std::ofstream out(path);
        out << "[Custom1]\nPaperWidth=7.00\n";
        out << std::string(2 << 20, ';') << '\n';
    }
    const uintmax_t size = fs::file_size(path);
    char text[64];
    GetPrivateProfileStringA("Custom1", "PaperWidth", "8.26", text, sizeof text, path.c_str());
    EXPECT_STREQ(text, "8.26");
    EXPECT_FALSE(WritePrivateProfileStringA("Custom1", "PaperWidth", "9.00", path.c_str()));
    EXPECT_EQ(fs::file_size(path), size);
}

// The machine hive that is damaged or no regular file: registry calls end
// at once; one that is no regular file fails them and stays as it is.
TEST_F(UnusualFiles, AHiveIsReadToALimitAndNeverWaitedFor) {
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Sound", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (int i = 0; i < 16; ++i) {
            const std::string value = "value number " + std::to_string(i) + std::string(400, 'v');
            RegSetValueExA(key, ("Name" + std::to_string(i)).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
        }
        RegCloseKey(key);
    }
    const std::string hive = registry_.path() + "/machine.reg";
    const std::string sound = folder_.file("sound.reg");
    fs::copy_file(hive, sound);
    ASSERT_GT(fs::file_size(sound), 4096u);
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hive);
        for (const fs::directory_entry& entry : fs::directory_iterator(registry_.path()))
            if (entry.path().filename().string().rfind("machine.reg.corrupt", 0) == 0) fs::remove(entry.path());
        ASSERT_TRUE(qftest::MakeUnusualFile(hive, c.kind, sound));
        const mode_t type = TypeOf(hive);
        const qftest::ChildOutcome outcome = qftest::RunInChild([] {
            HKEY key = nullptr;
            const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Sound", 0, KEY_READ, &key);
            if (rc == ERROR_SUCCESS) RegCloseKey(key);
            return std::to_string(rc);
        });
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        if (type != S_IFREG) {
            EXPECT_NE(outcome.answer, std::to_string(ERROR_SUCCESS));
            EXPECT_EQ(TypeOf(hive), type);
        }
    }
}

// A hive's lock file that is a link or no regular file: the registry
// neither creates what a link points to nor waits on it; a read and a
// write fail, the lock file is named on the error output and stays as it is.
TEST_F(UnusualFiles, AHiveLockFileThatIsNoRegularFileIsRefusedByName) {
    const std::string lock = registry_.path() + "/machine.reg.lock";
    const std::string elsewhere = folder_.file("created-through-the-link");
    struct Row {
        std::string name;
        std::function<bool()> make;
    };
    std::vector<Row> rows = {{"link to a file that must not be created",
                              [&] { return symlink(elsewhere.c_str(), lock.c_str()) == 0; }}};
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        if (c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody) continue;
        rows.push_back({c.name, [&lock, kind = c.kind] { return qftest::MakeUnusualFile(lock, kind, ""); }});
    }
    const std::string said = folder_.file("stderr.txt");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(lock);
        ASSERT_TRUE(row.make());
        const mode_t type = TypeOf(lock);
        const qftest::ChildOutcome outcome = qftest::RunInChild([&said] {
            if (!freopen(said.c_str(), "w", stderr)) return std::string("no stderr");
            HKEY key = nullptr;
            const LONG write = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Sound", 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            if (write == ERROR_SUCCESS) RegCloseKey(key);
            const LONG read = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
            if (read == ERROR_SUCCESS) RegCloseKey(key);
            std::fflush(stderr);
            return std::to_string(write) + " " + std::to_string(read);
        });
        ASSERT_TRUE(outcome.returned) << Describe(outcome);
        EXPECT_EQ(outcome.answer, std::to_string(ERROR_CANTWRITE) + " " + std::to_string(ERROR_CANTREAD));
        std::ifstream in(said);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(lock + " is a"), std::string::npos) << text;
        EXPECT_EQ(TypeOf(lock), type);
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
        EXPECT_FALSE(fs::exists(registry_.path() + "/machine.reg"));
    }
}
