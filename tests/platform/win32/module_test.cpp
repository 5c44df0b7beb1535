#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "module_damage.h"
#include "temp_folder.h"
#include "win32/win32.h"

namespace fs = std::filesystem;

namespace {

// A small shared object with no side effects when loaded, copied under
// the names a test needs (the C library's empty compatibility stub).
std::string probeSource() {
    static const std::string source = [] {
        for (const char* candidate : {"/lib/x86_64-linux-gnu/libutil.so.1", "/usr/lib/x86_64-linux-gnu/libutil.so.1",
                                      "/lib64/libutil.so.1", "/usr/lib/libutil.so.1"})
            if (fs::exists(candidate)) return std::string(candidate);
        return std::string();
    }();
    return source;
}

void placeProbe(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(probeSource(), path, fs::copy_options::overwrite_existing);
}

// Loaded modules stay mapped: each run of a test uses names of its own.
std::string unique(const std::string& stem) {
    static int runs = 0;
    return stem + std::to_string(getpid()) + "_" + std::to_string(++runs);
}

std::string fileNameOf(HMODULE module) {
    char buffer[4096];
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    return std::string(buffer, length);
}

// A Windows folder and an empty registry of the test's own.
class ModuleFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (probeSource().empty()) GTEST_SKIP() << "no probe library on this system";
    }
    std::string windows() const { return windows_.path(); }
    std::string install() const { return windows_.path() + "/twain_32/OrvaneLumivueQF"; }

    qftest::TempRegistry registry_;
    qftest::TempFolder windows_;
    qftest::ScopedEnv windowsEnv_{"QF_WINDOWS_DIR", windows_.path()};
};

}  // namespace

TEST(ModuleFileName, MapsSystemNamesToPlatformFiles) {
    struct Case {
        const char* name;
        const char* file;  // null: refused
    };
    const Case cases[] = {
        {"SCSIDRV.DLL", "scsidrv.so"},  {"TWAIN_32.DLL", "twain_32.so"}, {"LumivueQF.ds", "lumivueqf.ds"},
        {"wnaspi32", "wnaspi32.so"},    {"imageops.Dll", "imageops.so"}, {"libc.so.6", "libc.so.6"},
        {"paper.dll.", "paper.dll"},    {"", nullptr},                   {"sub/x.dll", nullptr},
        {"sub\\x.dll", nullptr},        {"..", nullptr},                 {".", nullptr},
        {"..\\x.dll", nullptr},
    };
    for (const Case& c : cases) {
        char out[64] = "unchanged";
        const bool mapped = QfModuleFileName(c.name, out, sizeof out);
        EXPECT_EQ(mapped, c.file != nullptr) << c.name;
        if (c.file) {
            EXPECT_STREQ(out, c.file) << c.name;
        }
    }
    char small[6];
    EXPECT_FALSE(QfModuleFileName("scsidrv.dll", small, sizeof small));
}

TEST_F(ModuleFolders, RelativePathsAreRefused) {
    for (const char* name : {"sub/probe.dll", "..\\probe.dll", "../probe.dll", "./probe.dll", "..", "."}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST_F(ModuleFolders, MissingModuleFailsWithModNotFound) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("nosuchmodule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA((windows() + "/nosuchmodule.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(std::string(QfModuleLoadError()), "");
}

TEST_F(ModuleFolders, ADamagedModuleFileIsRefusedBeforeLoadingAndNamed) {
    placeProbe(windows() + "/whole.so");
    const uintmax_t size = fs::file_size(windows() + "/whole.so");
    // Cut inside the segments, inside the program headers, inside the ELF header, empty.
    for (const uintmax_t keep : {size / 2, uintmax_t{100}, uintmax_t{10}, uintmax_t{0}}) {
        SCOPED_TRACE(keep);
        const std::string path = windows() + "/" + unique("cut") + ".so";
        fs::copy_file(windows() + "/whole.so", path);
        fs::resize_file(path, keep);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
        const std::string why = QfModuleLoadError();
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_TRUE(why.find("truncated") != std::string::npos || why.find("not a module") != std::string::npos)
            << why;
    }
    // A folder under a module's name is no module either.
    fs::create_directories(windows() + "/folder.so");
    EXPECT_EQ(LoadLibraryA((windows() + "/folder.so").c_str()), nullptr);
    EXPECT_NE(std::string(QfModuleLoadError()).find("folder.so"), std::string::npos);
    // The whole file still loads.
    const std::string whole = windows() + "/" + unique("whole") + ".so";
    fs::copy_file(windows() + "/whole.so", whole);
    HMODULE module = LoadLibraryA(whole.c_str());
    EXPECT_NE(module, nullptr) << QfModuleLoadError();
    if (module) FreeLibrary(module);
}

TEST_F(ModuleFolders, BareNameSearchesInstallationThenWindowsThenSystem32) {
    const std::string order = unique("probeorder"), win = unique("probewin"), sys = unique("probesys");
    placeProbe(install() + "/" + order + ".so");
    placeProbe(windows() + "/" + order + ".so");
    placeProbe(windows() + "/" + win + ".so");
    placeProbe(windows() + "/system32/" + win + ".so");
    placeProbe(windows() + "/system32/" + sys + ".so");

    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {order + ".DLL", install() + "/" + order + ".so"},
        {win + ".Dll", windows() + "/" + win + ".so"},
        {sys, windows() + "/system32/" + sys + ".so"},
    };
    for (const Case& c : cases) {
        HMODULE module = LoadLibraryA(c.name.c_str());
        ASSERT_NE(module, nullptr) << c.name << ": " << QfModuleLoadError();
        EXPECT_EQ(fileNameOf(module), c.expected);
        EXPECT_EQ(GetModuleHandleA(c.name.c_str()), module);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

// A freed module stays mapped, but the name finds the one that is loaded now,
// as a source that looks up its manager by name must reach the live one.
TEST_F(ModuleFolders, TheNameFindsTheLoadedModuleNotAFreedOneOfTheSameName) {
    const std::string name = unique("probefreed");
    placeProbe(windows() + "/first/" + name + ".so");
    placeProbe(windows() + "/second/" + name + ".so");
    HMODULE first = LoadLibraryA((windows() + "/first/" + name + ".dll").c_str());
    ASSERT_NE(first, nullptr) << QfModuleLoadError();
    EXPECT_EQ(GetModuleHandleA((name + ".dll").c_str()), first);
    EXPECT_TRUE(FreeLibrary(first));
    HMODULE second = LoadLibraryA((windows() + "/second/" + name + ".dll").c_str());
    ASSERT_NE(second, nullptr) << QfModuleLoadError();
    EXPECT_EQ(GetModuleHandleA((name + ".dll").c_str()), second);
    EXPECT_TRUE(FreeLibrary(second));
    // With none loaded, the mapped one still answers.
    EXPECT_NE(GetModuleHandleA((name + ".dll").c_str()), nullptr);
}

TEST_F(ModuleFolders, AbsolutePathIsUsedAsGivenWithItsNameMapped) {
    placeProbe(windows() + "/Mixed/probeabs.so");
    for (const std::string& name :
         {windows() + "/Mixed/PROBEABS.DLL", windows() + "\\Mixed\\ProbeAbs.dll", windows() + "/Mixed/probeabs.so"}) {
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr) << name << ": " << QfModuleLoadError();
        EXPECT_EQ(fileNameOf(module), windows() + "/Mixed/probeabs.so");
        EXPECT_TRUE(FreeLibrary(module));
    }
    // The folder part keeps its case.
    EXPECT_EQ(LoadLibraryA((windows() + "/MIXED/probeabs.so").c_str()), nullptr);

    // A data source keeps its extension; a file whose own name is not lower case loads by its exact path.
    placeProbe(windows() + "/Mixed/probesource.ds");
    placeProbe(windows() + "/Mixed/ProbeUpper.so");
    struct Case {
        std::string name, file;
    };
    for (const Case& c : {Case{windows() + "/Mixed/ProbeSource.DS", windows() + "/Mixed/probesource.ds"},
                          Case{windows() + "/Mixed/ProbeUpper.so", windows() + "/Mixed/ProbeUpper.so"}}) {
        HMODULE module = LoadLibraryA(c.name.c_str());
        ASSERT_NE(module, nullptr) << c.name << ": " << QfModuleLoadError();
        EXPECT_EQ(fileNameOf(module), c.file);
        FreeLibrary(module);
    }
}

TEST_F(ModuleFolders, TheLayerItselfLoadsFromTheStageByItsSystemName) {
    qftest::ScopedEnv stage("QF_WINDOWS_DIR", QF_STAGE_DIR);
    HMODULE layer = LoadLibraryA("QFWIN32.DLL");
    ASSERT_NE(layer, nullptr) << QfModuleLoadError();
    EXPECT_EQ(layer, QfModuleOfAddress(reinterpret_cast<const void*>(&GetTickCount)));
    EXPECT_EQ(layer, GetModuleHandleA("qfwin32.dll"));
    EXPECT_EQ(GetProcAddress(layer, "GetTickCount"), reinterpret_cast<FARPROC>(&GetTickCount));
    // Only the module's own exports bind, not those of the libraries it links.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(layer, "strlen"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(layer, "NoSuchExport"), nullptr);
    EXPECT_TRUE(FreeLibrary(layer));
    EXPECT_NE(GetTickCount() + 1, 0u);  // still mapped and working
}

TEST(Module, TheCLibraryLoadsByItsAbsolutePathAndCountsLoads) {
    HMODULE libc = QfModuleOfAddress(reinterpret_cast<const void*>(&getpid));
    ASSERT_NE(libc, nullptr);
    const std::string path = fileNameOf(libc);
    EXPECT_NE(path.find("libc"), std::string::npos) << path;
    HMODULE loaded = LoadLibraryA(path.c_str());
    EXPECT_EQ(loaded, libc);
    auto processId = reinterpret_cast<pid_t (*)()>(GetProcAddress(loaded, "getpid"));
    ASSERT_NE(processId, nullptr);
    EXPECT_EQ(processId(), getpid());
    EXPECT_TRUE(FreeLibrary(loaded));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(loaded));  // freed as often as it was loaded
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Module, ProgramAndBadHandles) {
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program, QfModuleOfAddress(reinterpret_cast<const void*>(&probeSource)));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(fileNameOf(nullptr), self);
    EXPECT_EQ(fileNameOf(program), self);

    char small[5];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), self.substr(0, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    HMODULE bogus = reinterpret_cast<HMODULE>(const_cast<std::string*>(&self));
    EXPECT_EQ(GetProcAddress(bogus, "strlen"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(bogus));
    EXPECT_EQ(GetModuleFileNameA(bogus, small, sizeof small), 0u);
    EXPECT_EQ(GetModuleHandleA("nosuchmodule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The probe modules are built beside this suite when the modules folder is part of the build.
TEST_F(ModuleFolders, AModuleFindsItsNeighbourInItsOwnFolder) {
    const std::string probes = fs::path(QF_STAGE_DIR).parent_path().string() + "/tests/platform/win32/modules";
    if (!fs::exists(probes + "/qfprobe.so")) GTEST_SKIP() << "probe modules not built";

    // Not beside this program, nor in the installation or Windows folder.
    EXPECT_EQ(LoadLibraryA("QFPROBE_NEIGHBOUR.DLL"), nullptr);

    HMODULE probe = LoadLibraryA((probes + "/QFPROBE.DLL").c_str());
    ASSERT_NE(probe, nullptr) << QfModuleLoadError();
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(probe, "QfProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto byOrdinal = reinterpret_cast<int (*)()>(GetProcAddress(probe, MAKEINTRESOURCEA(50)));
    ASSERT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal(), 50);
    EXPECT_EQ(GetProcAddress(probe, MAKEINTRESOURCEA(51)), nullptr);

    // A module names itself even from its constructors, while it is being loaded.
    auto seen = reinterpret_cast<HMODULE (*)()>(GetProcAddress(probe, "QfProbeSeenWhileLoading"));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen(), probe);
    EXPECT_EQ(fileNameOf(seen()), probes + "/qfprobe.so");

    auto load = reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(probe, "QfProbeLoad"));
    ASSERT_NE(load, nullptr);
    HMODULE neighbour = load("QFPROBE_NEIGHBOUR.DLL");
    ASSERT_NE(neighbour, nullptr) << QfModuleLoadError();
    EXPECT_EQ(fileNameOf(neighbour), probes + "/qfprobe_neighbour.so");
    auto neighbourAnswer = reinterpret_cast<int (*)()>(GetProcAddress(neighbour, "QfNeighbourAnswer"));
    ASSERT_NE(neighbourAnswer, nullptr);
    EXPECT_EQ(neighbourAnswer(), 7);
    EXPECT_EQ(GetProcAddress(neighbour, "QfProbeAnswer"), nullptr);
    FreeLibrary(neighbour);
    FreeLibrary(probe);
}

// A damaged module is refused before the loader maps it, whether it is loaded
// by its own path or as a module another one needs, and the refusal names it.
TEST_F(ModuleFolders, ADamagedModuleIsRefusedAlsoWhenAnotherNeedsIt) {
    const std::string probes = fs::path(QF_STAGE_DIR).parent_path().string() + "/tests/platform/win32/modules";
    if (!fs::exists(probes + "/qfprobe_needs.so")) GTEST_SKIP() << "probe modules not built";

    for (const qftest::ModuleDamageCase& c : qftest::ModuleDamages()) {
        SCOPED_TRACE(c.name);
        const std::string folder = windows() + "/" + unique("damaged");
        fs::create_directories(folder);
        fs::copy_file(probes + "/qfprobe_needs.so", folder + "/qfprobe_needs.so");
        fs::copy_file(probes + "/qfprobe_neighbour.so", folder + "/qfprobe_neighbour.so");
        ASSERT_TRUE(qftest::DamageModule(folder + "/qfprobe_neighbour.so", c.damage));

        for (const char* loaded : {"qfprobe_neighbour.so", "qfprobe_needs.so"}) {
            SCOPED_TRACE(loaded);
            SetLastError(0);
            EXPECT_EQ(LoadLibraryA((folder + "/" + loaded).c_str()), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
            const std::string why = QfModuleLoadError();
            EXPECT_NE(why.find(folder + "/qfprobe_neighbour.so "), std::string::npos) << why;
        }
        EXPECT_NE(std::string(QfModuleLoadError()).find("needed by " + folder + "/qfprobe_needs.so"),
                  std::string::npos)
            << QfModuleLoadError();
    }

    // Sound copies load, the needed one with the other.
    const std::string folder = windows() + "/" + unique("sound");
    fs::create_directories(folder);
    fs::copy_file(probes + "/qfprobe_needs.so", folder + "/qfprobe_needs.so");
    fs::copy_file(probes + "/qfprobe_neighbour.so", folder + "/qfprobe_neighbour.so");
    HMODULE needs = LoadLibraryA((folder + "/qfprobe_needs.so").c_str());
    ASSERT_NE(needs, nullptr) << QfModuleLoadError();
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(needs, "QfNeedsAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 8);
    FreeLibrary(needs);
}

// The check before loading refuses nothing the loader maps soundly: a
// thread-local block larger than the writable segment it starts in, with a
// symbol of its own whose value is an offset in the block. The same symbol
// moved to where its bytes end past the block is refused.
TEST_F(ModuleFolders, AModuleWithALargeThreadLocalBlockLoads) {
    const std::string probes = fs::path(QF_STAGE_DIR).parent_path().string() + "/tests/platform/win32/modules";
    if (!fs::exists(probes + "/qfprobe_tls.so")) GTEST_SKIP() << "probe modules not built";
    HMODULE tls = LoadLibraryA((probes + "/qfprobe_tls.so").c_str());
    ASSERT_NE(tls, nullptr) << QfModuleLoadError();
    auto tlsAnswer = reinterpret_cast<int (*)()>(GetProcAddress(tls, "QfTlsAnswer"));
    ASSERT_NE(tlsAnswer, nullptr);
    EXPECT_EQ(tlsAnswer(), 9);
    FreeLibrary(tls);

    const std::string moved = windows() + "/" + unique("tls") + ".so";
    fs::copy_file(probes + "/qfprobe_tls.so", moved);
    ASSERT_TRUE(qftest::MoveThreadLocalSymbolPastItsBlock(moved));
    EXPECT_EQ(LoadLibraryA(moved.c_str()), nullptr);
    EXPECT_EQ(std::string(QfModuleLoadError()),
              moved + " has a thread-local symbol outside its thread-local segment");
}
