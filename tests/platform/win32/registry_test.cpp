/*
 * Exercises the Win32 registry calls on top of text hive files, machine.reg for HKEY_LOCAL_MACHINE
 * and user.reg for HKEY_CURRENT_USER, in a folder set up by a TempRegistry. The first tests go
 * through the API alone: value types, order, names, sizes, deletion. The next ones run threads and
 * forked processes against one hive and kill writers in the middle of their work. The last ones
 * plant hive text with damage in it, open or change keys through the API, and then compare the
 * file's text, the error output and the recorded message boxes with what is expected.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

// Only the backslash separates keys, so "QF70/90" at the end is a single key name.
constexpr const char* kDeviceKey = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";

// Opens the key if it exists and otherwise creates it, with any parents it lacks. The class
// "option" is what later shows up as class "option" on key lines in the hive text. The caller
// closes the handle.
HKEY createKey(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, const_cast<char*>("option"), REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

// Asks for the size first, then reads into a buffer one byte larger. The extra byte keeps the data
// pointer non-null for an empty value, as a null pointer would make the second call another size
// query, and it lets a call that reports too many bytes be noticed. A value that cannot be queried
// gives {0xEE}, which keeps "missing" apart from "present but empty".
std::vector<uint8_t> queryBytes(HKEY key, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {0xEE};
    std::vector<uint8_t> bytes(size + 1);
    DWORD got = size + 1;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, bytes.data(), &got), ERROR_SUCCESS);
    EXPECT_EQ(got, size);
    bytes.resize(got);
    return bytes;
}

// The size is both input and output, so it is set again for each index: room in the buffer going
// in, length without the terminator coming out. The loop must end with ERROR_NO_MORE_ITEMS;
// another error would otherwise pass for a shorter list.
std::vector<std::string> valueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[260];
        DWORD size = sizeof name;
        LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, size);
    }
    return names;
}

// Unlike valueNames, this stops at the first error of whatever kind, so a failure shows as a list
// that is too short.
std::vector<std::string> subkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

struct TypedValue {
    const char* name;
    DWORD type;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(Registry, EveryValueTypeRoundTripsItsBytesThroughTheFile) {
    // The bytes are stored as given, whatever the type promises: a string without its NUL, a
    // REG_DWORD of two bytes and an unknown type 42 must come back unchanged. The names include
    // the empty one, which is the key's default value, and one with quotes, a percent sign, a
    // backslash and a line break, which the text form has to escape.
    const std::vector<TypedValue> cases = {
        {"none", REG_NONE, {0x34, 0x12}},
        {"sz", REG_SZ, {'1', '.', '1', '8', 0}},
        {"sz unterminated", REG_SZ, {'a', 'b'}},
        {"expand", REG_EXPAND_SZ, {'%', 'P', 'A', 'T', 'H', '%', 0}},
        {"binary", REG_BINARY, {0x00, 0xFF, '"', '%', '\n', '\r', '\\', 0x7F, 0x80}},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"dword short", REG_DWORD, {0x01, 0x02}},
        {"dword big endian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {"link", REG_LINK, {'x', 0, 'y'}},
        {"multi", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
        {"resources", REG_RESOURCE_LIST, {1, 2, 3}},
        {"full descriptor", REG_FULL_RESOURCE_DESCRIPTOR, {4}},
        {"requirements", REG_RESOURCE_REQUIREMENTS_LIST, {5, 6}},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"other type", 42, {9}},
        {"empty", REG_BINARY, {}},
        {"", REG_SZ, {'d', 'e', 'f', 0}},
        {"odd \"name\" %41 \\ with\nbreak", REG_SZ, {'v', 0}},
    };
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, kDeviceKey);
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                  ERROR_SUCCESS)
            << c.name;
    RegCloseKey(key);

    // A second registry folder holding only a copy of the file shows that the
    // text form, not a cache, carries every byte.
    qftest::TempRegistry copy;
    fs::copy_file(registry.path() + "/machine.reg", copy.path() + "/machine.reg");
    // The TempRegistry made last is the one in force, so this opens the copied file and not the
    // hive that was just written.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& c : cases) {
        // Starts at a type that no case uses, so a query that leaves it untouched fails the
        // comparison below.
        DWORD type = 0xFFFF;
        EXPECT_EQ(queryBytes(key, c.name, &type), c.bytes) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    RegCloseKey(key);
    // The four bytes 78 56 34 12 are little-endian, so the hive shows them as the number
    // 0x12345678.
    EXPECT_NE(readFile(copy.path() + "/machine.reg").find("dword 0x12345678"), std::string::npos);
}

TEST(Registry, EnumerationKeepsInsertionOrder) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Order");
    for (const char* name : {"zeta", "Alpha", "mid", "beta"}) {
        DWORD value = 1;
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    }
    // Setting "ALPHA" finds the existing "Alpha": the data becomes 2, but the value keeps both its
    // place and its first spelling. Deleting "mid" closes the gap without reordering the rest.
    DWORD two = 2;
    EXPECT_EQ(RegSetValueExA(key, "ALPHA", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "mid"), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"zeta", "Alpha", "beta"}));
    EXPECT_EQ(queryBytes(key, "alpha"), (std::vector<uint8_t>{2, 0, 0, 0}));

    for (const char* sub : {"Second", "First", "Third"}) RegCloseKey(createKey(key, sub));
    EXPECT_EQ(subkeyNames(key), (std::vector<std::string>{"Second", "First", "Third"}));
    RegCloseKey(key);
}

TEST(Registry, NamesCompareCaseInsensitivelyAndKeepTheirSpelling) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "Software\\Orvane\\LumivueQF");
    // The array is two bytes long with its NUL, which is the size passed when the value is set.
    const char text[] = "1";
    RegSetValueExA(key, "LangID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2);
    RegCloseKey(key);

    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvane\\lumivueqf", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &again, &disposition),
              ERROR_SUCCESS);
    // The path differs from the created one only in case, so the call must report an existing key
    // and not make a second one beside it.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(queryBytes(again, "langid"), (std::vector<uint8_t>{'1', 0}));
    // Writing under another spelling replaces the data, while the name listed afterwards is still
    // the one first used.
    const char other[] = "2";
    RegSetValueExA(again, "LANGID", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), 2);
    EXPECT_EQ(valueNames(again), std::vector<std::string>{"LangID"});
    RegCloseKey(again);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    EXPECT_EQ(subkeyNames(software), std::vector<std::string>{"Orvane"});
    RegCloseKey(software);
}

TEST(Registry, ANameWithASlashIsOneKeyAndNeverAPath) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF");
    RegCloseKey(key);
    HKEY devices = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\LumivueQF\\1.0\\Devices", 0, KEY_READ, &devices),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeyNames(devices), std::vector<std::string>{"QF70/90"});
    HKEY half = nullptr;
    // If the slash split the name, "QF70" would exist as a key with "90" under it. It must be
    // missing, and the failed open leaves the handle null.
    EXPECT_EQ(RegOpenKeyExA(devices, "QF70", 0, KEY_READ, &half), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(half, nullptr);
    RegCloseKey(devices);

    // Names that look like paths stay inside the hive file.
    RegCloseKey(createKey(HKEY_CURRENT_USER, "..\\../../escape"));
    // The comparison is by prefix, because files such as machine.reg.lock stand beside the hives.
    // A key name used as a file path would leave some other name here or an "escape" entry beside
    // the folder.
    const auto files = filesIn(registry.path());
    for (const auto& name : files) EXPECT_TRUE(name.rfind("machine.reg", 0) == 0 || name.rfind("user.reg", 0) == 0) << name;
    EXPECT_FALSE(fs::exists(fs::path(registry.path()).parent_path() / "escape"));
}

TEST(Registry, SizeQueriesAndShortBuffersFollowWin32) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Sizes");
    const char text[] = "Orvane QF-70/90";
    RegSetValueExA(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ProductName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char small[4] = {'x', 'x', 'x', 'x'};
    // The text takes 15 characters and a NUL, 16 bytes, so a 4-byte buffer is too short. The call
    // then fails but still reports the 16 bytes needed, so that a caller can allocate and ask
    // again.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "ProductName", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size is refused, since the call could not know how much room there
    // is.
    EXPECT_EQ(RegQueryValueExA(key, "ProductName", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);

    // Enumeration: the name size counts the terminator going in, not coming out.
    char name[32];
    DWORD nameSize = 11;  // strlen("ProductName")
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // "ProductName" has 11 characters and needs 12 places with its NUL. With 11 the call above
    // fails; with 12 it succeeds and reports 11.
    nameSize = 12;
    DWORD dataSize = 0;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 11u);
    EXPECT_STREQ(name, "ProductName");
    EXPECT_EQ(dataSize, sizeof text);
    BYTE data[4];
    // The name fits this time and the data does not, which fails with the same ERROR_MORE_DATA but
    // reports the data size needed.
    dataSize = sizeof data;
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, sizeof text);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST(Registry, KeysKeepTheirClassAndDeleteOnlyWithoutSubkeys) {
    qftest::TempRegistry registry;
    HKEY parent = createKey(HKEY_CURRENT_USER, "Software\\Parent");
    HKEY child = createKey(parent, "Child");
    char name[64], keyClass[64];
    DWORD nameSize = sizeof name, classSize = sizeof keyClass;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &nameSize, nullptr, keyClass, &classSize, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(keyClass, "option");
    // As with names, the class length comes back without the terminator: 6 for "option".
    EXPECT_EQ(classSize, 6u);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &software), ERROR_SUCCESS);
    // Deleting does not reach down into subkeys, so the child has to go first.
    EXPECT_EQ(RegDeleteKeyA(software, "Parent"), ERROR_KEY_HAS_CHILDREN);
    EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_SUCCESS);
    DWORD one = 1;
    // The handle outlives the key it was opened on. Writing through it reports the deletion and
    // must not bring the key back, and the handle still has to be closed, once: the second close
    // below finds it invalid.
    EXPECT_EQ(RegSetValueExA(child, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(software, "Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
    RegCloseKey(parent);
    RegCloseKey(software);
}

TEST(Registry, HivesAreSeparateFilesInTheFolderReadEachTime) {
    qftest::TempRegistry first;
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "Software\\InFirst"));
    HKEY key = nullptr;
    // The same path under the other root is looked up in user.reg, where it was not created.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\InFirst", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::exists(first.path() + "/machine.reg"));
    {
        // While this second folder is in force, the key written to the first one must not be
        // found. A hive remembered without regard to its folder would still show it. When the
        // scope ends, the first folder counts again and the key is back.
        qftest::TempRegistry second;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\InFirst", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\InFirst", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Registry, ReplacingValuesSetsExactlyTheNewOnesInOrder) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Replace");
    DWORD one = 1;
    RegSetValueExA(key, "b", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    RegSetValueExA(key, "stale", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    RegCloseKey(createKey(key, "Sub"));
    const BYTE a[] = {'A', 0};
    // "stale" is absent from the new list and must vanish, "b" comes back with the new spelling
    // "B", and the order is that of this array, not the old one. Subkeys are no part of the
    // replacement.
    const QfRegValueData values[] = {{"a", REG_SZ, a, 2}, {"B", REG_BINARY, a, 1}};
    EXPECT_EQ(QfRegReplaceValues(key, values, 2), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(subkeyNames(key), std::vector<std::string>{"Sub"});
    RegCloseKey(key);
}

TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
    qftest::TempRegistry registry;
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, kDeviceKey));
    constexpr int kPerWriter = 60;
    std::vector<pid_t> children;
    for (char writer : {'a', 'b'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own handle and leaves through _exit, which skips destructors and
            // exit handlers, so it does not run the parent's cleanup or report test results a
            // second time. The exit codes 2 and 3 tell a failed open from a failed write.
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) _exit(2);
            for (int i = 0; i < kPerWriter; ++i) {
                std::string name = std::string(1, writer) + std::to_string(i);
                DWORD value = static_cast<DWORD>(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) !=
                    ERROR_SUCCESS)
                    _exit(3);
            }
            _exit(0);
        }
        // Both children are started before either is waited for, so that their writes overlap.
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    // Each process writes 60 values under its own letter, so 120 must remain. A writer that stored
    // its own older view of the hive would wipe out names the other had added in the meantime.
    EXPECT_EQ(valueNames(key).size(), static_cast<size_t>(2 * kPerWriter));
    for (char writer : {'a', 'b'})
        for (int i = 0; i < kPerWriter; ++i) {
            std::string name = std::string(1, writer) + std::to_string(i);
            // The numbers stay below 60, so the low byte holds the whole value and the other three
            // are 0.
            EXPECT_EQ(queryBytes(key, name.c_str()), (std::vector<uint8_t>{static_cast<uint8_t>(i), 0, 0, 0}))
                << name;
        }
    RegCloseKey(key);
}

TEST(Registry, ThreadsWritingOneKeyLoseNothing) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Threads");
    std::vector<std::thread> writers;
    // All four threads share one handle and add 25 differently named values each, so 100 names
    // must be left once they are joined.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([key, t] {
            for (int i = 0; i < 25; ++i) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                DWORD value = static_cast<DWORD>(i);
                EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                          ERROR_SUCCESS);
            }
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(valueNames(key).size(), 100u);
    RegCloseKey(key);
}

TEST(Registry, AChildForkedDuringAnotherThreadsWriteCanUseTheRegistry) {
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
    // g++'s AddressSanitizer does not take its allocator's lock across fork, so a
    // child forked while the writer allocates waits on it for good. The
    // ThreadSanitizer run (scripts/tsan) covers this case.
    GTEST_SKIP() << "this sanitizer's allocator is not fork-safe";
#endif
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Fork");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Sets one value over and over, so that the forks below are likely to fall in the middle
        // of a registry call. In a forked child only the forking thread goes on running; a lock
        // held by this writer at that moment would have no thread left to release it.
        for (DWORD n = 0; !stop; ++n) RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
    });
    for (int round = 0; round < 5; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY own = nullptr;
            _exit(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fork", 0, KEY_READ, &own) == ERROR_SUCCESS ? 0 : 1);
        }
        // waitpid fills the status only once it has reaped the child, so -1 still standing after
        // the loop means the child has not ended. The loop polls up to 500 times with 10 ms
        // between, about 5 seconds, instead of waiting for good on a hung child.
        int status = -1;
        for (int waited = 0; waited < 500 && waitpid(pid, &status, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == -1) {
            // The child is killed and reaped, and the loop is left with break rather than return,
            // because the writer thread must still be stopped and joined below.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child hung in round " << round;
            break;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    writer.join();
    RegCloseKey(key);
}

TEST(Registry, AWriterKilledMidWriteLeavesTheOldOrTheNewValue) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, kDeviceKey);
    // A large value makes each write long enough to be cut.
    std::vector<BYTE> bulk(256 * 1024, 0x5A);
    ASSERT_EQ(RegSetValueExA(key, "Bulk", 0, REG_BINARY, bulk.data(), static_cast<DWORD>(bulk.size())),
              ERROR_SUCCESS);
    DWORD zero = 0;
    ASSERT_EQ(RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), ERROR_SUCCESS);
    RegCloseKey(key);

    for (int round = 0; round < 5; ++round) {
        // The pipe tells the parent when the child has finished its second write. From then on the
        // counter is at least 2, which is the lower bound used after the kill.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            HKEY own = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_ALL_ACCESS, &own) != ERROR_SUCCESS) _exit(2);
            // Counts up without end; the parent's SIGKILL is what stops it. The count starts again
            // at 1 in each round, and the signal is sent once, after n == 2.
            for (DWORD n = 1;; ++n) {
                RegSetValueExA(own, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
                if (n == 2) {
                    char byte = 1;
                    if (write(ready[1], &byte, 1) != 1) _exit(3);
                }
            }
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // return 0 and the assertion fail, instead of leaving the parent blocked.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // The delay is 3, 10, 17, 24 and 31 ms over the five rounds, so the kill lands at
        // different points of a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        // Opens the hive after the kill without any repair step: it must be readable at once, with
        // a whole four-byte counter and the large value at its full length.
        HKEY check = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_READ, &check), ERROR_SUCCESS) << round;
        const auto counter = queryBytes(check, "Counter");
        ASSERT_EQ(counter.size(), 4u);
        EXPECT_GE(counter[0] | (counter[1] << 8), 2);
        EXPECT_EQ(queryBytes(check, "Bulk").size(), bulk.size());
        RegCloseKey(check);
    }
    for (const auto& name : filesIn(registry.path())) EXPECT_EQ(name.find("corrupt"), std::string::npos);
    // The next write clears what the killed writers left half-written.
    HKEY last = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_ALL_ACCESS, &last), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(last, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), ERROR_SUCCESS);
    RegCloseKey(last);
    // The hive and its lock file may stay; a leftover from a killed writer would be a third name.
    // The list is sorted first because a directory is read in no particular order.
    std::vector<std::string> expected = {"machine.reg", "machine.reg.lock"};
    auto files = filesIn(registry.path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);
}

TEST(Registry, AHiveThatIsAFolderFailsAndIsNamed) {
    qftest::TempRegistry registry;
    // A folder stands where the hive file should be, so both opening and creating have to fail,
    // and the message must give the path and say that it is a folder.
    fs::create_directories(registry.path() + "/machine.reg");
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(registry.path() + "/machine.reg"), std::string::npos) << report;
    EXPECT_NE(report.find("folder"), std::string::npos) << report;
    // The folder is left as it is; the user's hive is not affected.
    EXPECT_TRUE(fs::is_directory(registry.path() + "/machine.reg"));
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

namespace {

// A hive with a damage, as a reader and as a writer meet it.
struct DamagedHive {
    const char* what;
    HKEY root;
    std::string damage;  // the line(s) that cannot be read, as they stand in the file
    // kLines is a readable hive with some bad lines, kNotAHive a file whose content is no hive at
    // all, and kEmpty a file of no bytes. The kind decides how HiveText builds the file and which
    // results the tests expect.
    enum { kLines, kNotAHive, kEmpty } kind = kLines;
};

constexpr const char* kGoodKey = "Software\\Orvane";
const std::string kGoodHive =
    "QF-REGISTRY 1\n"
    "key \"Software\"\n"
    "key \"Software\\Orvane\" class \"option\"\n"
    "  value \"Kept\" sz \"yes%00\"\n";
// Kept apart from kGoodHive so that damage can be put between two good values of the same key.
// Finding "Number" then shows that reading went on after the bad line.
const std::string kGoodTail = "  value \"Number\" dword 0x00000007\n";

// The byte strings with a NUL inside are given with their length, since the constructor would
// otherwise stop at that NUL. The literal "\x7F" "ELF" is split because 'E' is a hex digit and
// would be taken into the escape. Damage without a final line break stands for a file cut short.
std::vector<DamagedHive> DamagedHives() {
    return {
        {"a value of a type this build does not know", HKEY_CURRENT_USER,
         "  value \"Future\" qword_le \"%01%02\"\n"},
        {"a value with a bad escape", HKEY_CURRENT_USER, "  value \"x\" dword \"%ZZ\"\n"},
        {"binary garbage in a line", HKEY_CURRENT_USER, std::string("\x01\xFF\x00garbage\x7F\n", 12)},
        {"a key line that cannot be read, with its value", HKEY_CURRENT_USER,
         "key \"Software\\Orvane\\Bad%Z\"\n  value \"Orphan\" sz \"x%00\"\n"},
        {"a torn machine hive (last line cut)", HKEY_LOCAL_MACHINE, "  value \"Cut\" sz \"ab"},
        // Cut inside its digits, the line still reads as a number, a wrong one.
        {"a torn number (last line cut in its digits)", HKEY_LOCAL_MACHINE, "  value \"Cut\" dword 0x000012"},
        {"binary garbage instead of a hive", HKEY_CURRENT_USER, std::string("\x7F" "ELF\x02\x01\x00\x00\xFF\n", 10),
         DamagedHive::kNotAHive},
        {"not a registry hive", HKEY_LOCAL_MACHINE, "not a registry\n", DamagedHive::kNotAHive},
        {"an empty file", HKEY_CURRENT_USER, "", DamagedHive::kEmpty},
    };
}

// The file's text: good values around the damage (a cut line comes last).
std::string HiveText(const DamagedHive& hive) {
    // For these kinds the damage is the whole file. The test has to come first, because the empty
    // file's damage has no last character for back() to look at.
    if (hive.kind != DamagedHive::kLines) return hive.damage;
    if (hive.damage.back() != '\n') return kGoodHive + kGoodTail + hive.damage;
    // A damaged key line comes after the values of the key before it.
    if (hive.damage.rfind("key ", 0) == 0) return kGoodHive + kGoodTail + hive.damage;
    return kGoodHive + hive.damage + kGoodTail;
}

// The damaged hive in a fresh registry, with the message boxes recorded.
class PlantedHive {
public:
    // The members are initialised in the order they are declared, so registry must stay ahead of
    // file, which uses its path. The temporary stream is closed at the end of its statement, and
    // the text is therefore on disk before a registry call can read it.
    explicit PlantedHive(const DamagedHive& hive)
        : file(registry.path() + (hive.root == HKEY_LOCAL_MACHINE ? "/machine.reg" : "/user.reg")),
          text(HiveText(hive)) {
        std::ofstream(file, std::ios::binary) << text;
        QfSetMessageBoxHandler(&Record, &boxes);
    }
    // The handler holds the address of boxes, so it is taken away before that vector is destroyed.
    // The same address is why the object cannot be copied.
    ~PlantedHive() { QfSetMessageBoxHandler(nullptr, nullptr); }
    PlantedHive(const PlantedHive&) = delete;
    PlantedHive& operator=(const PlantedHive&) = delete;

    // Names of the files in the registry folder that carry ".corrupt-", the mark of a damaged hive
    // moved out of the way.
    std::vector<std::string> keptAside() const {
        std::vector<std::string> aside;
        for (const auto& name : filesIn(registry.path()))
            if (name.find(".corrupt-") != std::string::npos) aside.push_back(name);
        return aside;
    }

    qftest::TempRegistry registry;
    const std::string file;
    const std::string text;
    std::vector<std::string> boxes;

private:
    // Stores the text of the box and answers OK at once, so no test waits for a user. The context
    // is the vector given to QfSetMessageBoxHandler.
    static int Record(HWND, const char* text, const char*, UINT, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(text);
        return IDOK;
    }
};

}  // namespace

TEST(Registry, AReaderLeavesADamagedHiveAsItIsAndLosesOnlyTheDamagedLines) {
    for (const DamagedHive& hive : DamagedHives()) {
        SCOPED_TRACE(hive.what);
        PlantedHive planted(hive);
        const std::string& file = planted.file;
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        // The result is kept and judged further down, since it depends on the kind of damage: bad
        // lines still let the key open, a file that is no hive gives ERROR_BADDB, and an empty
        // file counts as a hive without keys.
        const LONG opened = RegOpenKeyExA(hive.root, kGoodKey, 0, KEY_READ, &key);
        if (opened == ERROR_SUCCESS) {
            EXPECT_EQ(valueNames(key), (std::vector<std::string>{"Kept", "Number"})) << "every other value is read";
            EXPECT_EQ(queryBytes(key, "Kept"), (std::vector<uint8_t>{'y', 'e', 's', 0}));
            EXPECT_EQ(queryBytes(key, "Number"), (std::vector<uint8_t>{7, 0, 0, 0}));
            RegCloseKey(key);
        }
        const std::string report = testing::internal::GetCapturedStderr();
        switch (hive.kind) {
            case DamagedHive::kLines:
                EXPECT_EQ(opened, ERROR_SUCCESS);
                // The message must name the file and the place of the bad line, so that a user can
                // find it.
                EXPECT_NE(report.find(file + " has "), std::string::npos) << report;
                EXPECT_NE(report.find("line "), std::string::npos) << report;
                break;
            case DamagedHive::kNotAHive:
                EXPECT_EQ(opened, ERROR_BADDB);
                EXPECT_NE(report.find(file + " is damaged"), std::string::npos) << report;
                break;
            case DamagedHive::kEmpty:
                EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND);
                break;
        }
        EXPECT_EQ(readFile(file), planted.text) << "a reader never rewrites a hive";
        EXPECT_TRUE(planted.keptAside().empty()) << "a reader never moves a hive";
        EXPECT_TRUE(planted.boxes.empty());
    }
}

TEST(Registry, AWriterKeepsTheLinesItCannotReadAndKeepsAsideAFileThatIsNoHive) {
    for (const DamagedHive& hive : DamagedHives()) {
        SCOPED_TRACE(hive.what);
        PlantedHive planted(hive);
        const std::string& file = planted.file;
        testing::internal::CaptureStderr();
        // Creating the key must work for each kind of damage, even where the reader above was
        // given ERROR_BADDB: a writer may set such a file aside and start a new hive.
        HKEY key = createKey(hive.root, kGoodKey);
        const BYTE added[] = {'n', 'e', 'w', 0};
        EXPECT_EQ(RegSetValueExA(key, "Added", 0, REG_SZ, added, sizeof added), ERROR_SUCCESS);
        RegCloseKey(key);
        // Read back as another process reads the file, not from this one's memory of it.
        if (fs::exists(file)) {
            // The rename puts a new file with the same bytes under the old name, so what this
            // process remembers of the old file no longer fits.
            fs::copy_file(file, file + ".copy");
            fs::rename(file + ".copy", file);
        }
        key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(hive.root, kGoodKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        const std::string report = testing::internal::GetCapturedStderr();
        const std::vector<std::string> names = valueNames(key);
        RegCloseKey(key);
        const std::string written = readFile(file);
        const std::vector<std::string> aside = planted.keptAside();
        // Nothing of such a file can be carried over, so the new hive holds "Added" alone. The old
        // bytes must survive unchanged under a name that starts with the hive's own name and
        // ".corrupt-", and both the box and the error output must give that name.
        if (hive.kind == DamagedHive::kNotAHive) {
            EXPECT_EQ(names, (std::vector<std::string>{"Added"}));
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(aside[0].rfind(fs::path(file).filename().string() + ".corrupt-", 0), 0u) << aside[0];
            EXPECT_EQ(readFile(planted.registry.path() + "/" + aside[0]), planted.text) << "kept aside as it was";
            ASSERT_EQ(planted.boxes.size(), 1u) << "the user is told in a message box";
            EXPECT_NE(planted.boxes[0].find(aside[0]), std::string::npos) << planted.boxes[0];
            EXPECT_NE(report.find(aside[0]), std::string::npos) << "and on the error output: " << report;
            continue;
        }
        EXPECT_TRUE(aside.empty());
        EXPECT_TRUE(planted.boxes.empty());
        // An empty file has nothing worth keeping, so it is filled without a file set aside and
        // without a message box.
        if (hive.kind == DamagedHive::kEmpty) {
            EXPECT_EQ(names, (std::vector<std::string>{"Added"}));
            continue;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Kept", "Number", "Added"}));
        // A line that was cut short gets the line break it lacks. Without it the next line written
        // would run on in the same line and be lost as well.
        const std::string kept = hive.damage.back() == '\n' ? hive.damage : hive.damage + "\n";
        EXPECT_NE(written.find(kept), std::string::npos) << "the damaged lines stay as they stood:\n" << written;
    }
}

namespace {

// A hive whose key lines, or their order, are damaged: what each key holds
// once read, and the lines that cannot be read.
struct DamagedKeyLines {
    const char* what;
    std::string text;
    // Empty when the whole hive can be read in spite of the damage. The test uses the number of
    // these lines to choose the message it expects.
    std::vector<std::string> unread;  // lines kept as they stand, in order
    // A key line that lost a quote and is read all the same: as it stands,
    // and as it is written again ("" for none).
    std::string lostQuote, mended;
    // Each key and its values' names, as read.
    std::vector<std::pair<const char*, std::vector<std::string>>> keys;
};

// The pieces below are joined in different orders to form the hives. Each ends with a line break,
// so they can be put together freely, and the sound key lines also serve as the mended form of a
// broken one.
const std::string kHiveHead = "QF-REGISTRY 1\nkey \"Software\"\n  value \"Top\" sz \"t%00\"\n";
const std::string kParentLine = "key \"Software\\Orvane\" class \"option\"\n";
const std::string kChildLine = "key \"Software\\Orvane\\LumivueQF\" class \"option\"\n";
const std::string kChildValue = "  value \"Deep\" sz \"d%00\"\n";
const std::string kGrandchild = "key \"Software\\Orvane\\LumivueQF\\Devices\"\n  value \"Count\" dword 0x00000002\n";

std::vector<DamagedKeyLines> DamagedKeyLineHives() {
    // The order of the four keys matters: the test adds a value to entries 1 and 3 by position.
    const std::vector<std::pair<const char*, std::vector<std::string>>> everyValue = {
        {"Software", {"Top"}},
        {"Software\\Orvane", {}},
        {"Software\\Orvane\\LumivueQF", {"Deep"}},
        {"Software\\Orvane\\LumivueQF\\Devices", {"Count"}}};
    std::vector<DamagedKeyLines> hives = {
        {"a lost quote in a parent's key line",
         kHiveHead + "key \"Software\\Orvane class \"option\"\n" + kChildLine + kChildValue + kGrandchild,
         {},
         "key \"Software\\Orvane class \"option\"\n",
         kParentLine,
         everyValue},
        {"a key before its parent's line", kHiveHead + kGrandchild + kParentLine + kChildLine + kChildValue, {}, "", "",
         everyValue},
    };
    // A key line with values that lost one quote, wherever it was.
    const char* lostQuotes[][2] = {
        {"the name's closing quote", "key \"Software\\Orvane\\LumivueQF class \"option\"\n"},
        {"the name's opening quote", "key Software\\Orvane\\LumivueQF\" class \"option\"\n"},
        {"the class's opening quote", "key \"Software\\Orvane\\LumivueQF\" class option\"\n"},
        {"the class's closing quote", "key \"Software\\Orvane\\LumivueQF\" class \"option\n"},
        {"the closing quote of a name without class", "key \"Software\\Orvane\\LumivueQF\n"},
        {"the opening quote of a name without class", "key Software\\Orvane\\LumivueQF\"\n"},
        {"the name's closing quote, in a file with CR LF ends", "key \"Software\\Orvane\\LumivueQF class \"option\"\r\n"},
    };
    for (const auto& [which, line] : lostQuotes) {
        // Without a class the line is mended to the bare name. The CR LF case is compared with
        // kChildLine too, so a mended line is written with a plain LF.
        const bool classless = std::string(line).find("class") == std::string::npos;
        hives.push_back({which, kHiveHead + kParentLine + line + kChildValue + kGrandchild, {}, line,
                         classless ? "key \"Software\\Orvane\\LumivueQF\"\n" : kChildLine, everyValue});
    }
    // A key line that cannot be read: its values are kept aside with it,
    // never given to the key before it.
    const std::vector<std::pair<const char*, std::vector<std::string>>> childUnread = {
        {"Software", {"Top"}},
        {"Software\\Orvane", {}},
        {"Software\\Orvane\\LumivueQF", {}},
        {"Software\\Orvane\\LumivueQF\\Devices", {"Count"}}};
    const char* unreadable[][2] = {
        {"a key line with a bad escape", "key \"Software\\Orvane\\Lumivue%ZZQF\" class \"option\"\n"},
        // Read with the quote put back in either place, it names two keys.
        {"a lost quote that reads two ways", "key \"Software\\Orvane\\LumivueQF class \" class option\"\n"},
        // One quote left of a line with a class is three lost.
        {"three lost quotes", "key \"Software\\Orvane\\LumivueQF class option\n"},
        {"both quotes of a name lost", "key Software\\Orvane\\LumivueQF class \"option\"\n"},
    };
    // The unread lines are the key line and the value line under it. If that value were read, it
    // would land in Software\Orvane, the key before it.
    for (const auto& [which, line] : unreadable)
        hives.push_back({which, kHiveHead + kParentLine + line + kChildValue + kGrandchild, {line, kChildValue}, "", "",
                         childUnread});
    return hives;
}

// Each key of the table's hive and its values' names, or "(missing)".
std::vector<std::pair<const char*, std::vector<std::string>>> ReadKeys(const DamagedKeyLines& hive) {
    // The paths are plain pointers, and comparing two of these lists compares the addresses, not
    // the letters. That works because each path is copied from hive.keys; a path spelled out anew
    // might not match.
    std::vector<std::pair<const char*, std::vector<std::string>>> read;
    for (const auto& [path, values] : hive.keys) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            read.push_back({path, {"(missing)"}});
            continue;
        }
        read.push_back({path, valueNames(key)});
        RegCloseKey(key);
    }
    return read;
}

// The file read anew, as another process reads it.
void ForgetHive(const std::string& file) {
    // Moves a copy over the original: the bytes and the name are the same, but it is another file,
    // so the next call has to read it again.
    fs::copy_file(file, file + ".copy");
    fs::rename(file + ".copy", file);
}

}  // namespace

TEST(Registry, ADamagedKeyLineCostsThatLineOnlyAndStaysWhereItStood) {
    for (const DamagedKeyLines& hive : DamagedKeyLineHives()) {
        SCOPED_TRACE(hive.what);
        qftest::TempRegistry registry;
        const std::string file = registry.path() + "/machine.reg";
        std::ofstream(file, std::ios::binary) << hive.text;

        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadKeys(hive), hive.keys) << "every key and value after the damage is read";
        std::string report = testing::internal::GetCapturedStderr();
        // Three outcomes are told apart. Keys merely out of order cause no message, a lost quote
        // that can be put back must not be called unreadable, and lines that cannot be read are
        // counted in the message, "has 2 lines" for the cases in the table.
        if (hive.unread.empty() && hive.lostQuote.empty())
            EXPECT_EQ(report, "");
        else if (hive.unread.empty())
            EXPECT_EQ(report.find("cannot read"), std::string::npos) << report;
        else if (hive.unread.size() == 1)
            EXPECT_NE(report.find(file + " has a line it cannot read"), std::string::npos) << report;
        else
            EXPECT_NE(report.find(file + " has " + std::to_string(hive.unread.size()) + " lines"), std::string::npos)
                << report;
        if (hive.lostQuote.empty())
            EXPECT_EQ(report.find("lost a quote"), std::string::npos) << report;
        else
            EXPECT_NE(report.find(file + " has a key line that lost a quote, read all the same (line "),
                      std::string::npos)
                << report;
        EXPECT_EQ(readFile(file), hive.text) << "a reader never rewrites a hive";

        // Written twice, into the key the damage hid and into the deepest one.
        for (const char* path : {"Software\\Orvane", "Software\\Orvane\\LumivueQF\\Devices"}) {
            HKEY key = createKey(HKEY_LOCAL_MACHINE, path);
            const BYTE added[] = {'n', 'e', 'w', 0};
            EXPECT_EQ(RegSetValueExA(key, "Added", 0, REG_SZ, added, sizeof added), ERROR_SUCCESS);
            RegCloseKey(key);
            // The second write starts from what the first one left on disk, so damage made by
            // writing the file once would show in the second pass.
            ForgetHive(file);
        }
        // Entry 1 is Software\Orvane and entry 3 is the Devices key below it, the two keys written
        // above. The new value comes last in both.
        auto expected = hive.keys;
        expected[1].second.push_back("Added");
        expected[3].second.push_back("Added");
        // Reading the hive again may report the lines that are still unreadable; the output is
        // captured to keep it out of the test log and is not looked at.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadKeys(hive), expected) << "nothing is hidden after a write";
        testing::internal::GetCapturedStderr();

        // A key line read in spite of a lost quote is written whole.
        const std::string written = readFile(file);
        if (!hive.lostQuote.empty()) {
            EXPECT_EQ(written.find(hive.lostQuote), std::string::npos) << written;
            EXPECT_NE(written.find(hive.mended), std::string::npos) << written;
        }
        // The damaged lines stand together after the key they followed, and
        // before the key lines that came after them.
        std::string unread;
        // For a hive without unread lines this stays empty, and searching for an empty text
        // succeeds at position 0. The assertion then passes and the loop goes on to the next hive.
        for (const std::string& line : hive.unread) unread += line;
        const size_t at = written.find(unread);
        ASSERT_NE(at, std::string::npos) << written;
        if (hive.unread.empty()) continue;
        // The neighbours are taken from the planted text: the last "key " before the damage and
        // the first one after it. For the unreadable lines in the table these are Software\Orvane
        // and its Devices grandchild.
        const size_t before = hive.text.find(unread);
        const std::string keyBefore = hive.text.substr(0, before).substr(hive.text.substr(0, before).rfind("key "));
        const std::string keyAfter = hive.text.substr(hive.text.find("key ", before + unread.size()));
        // Cut down to the key line alone, because both neighbours have gained the value "Added"
        // and their full blocks no longer match the planted text.
        const std::string keyBeforeLine = keyBefore.substr(0, keyBefore.find('\n') + 1);
        const std::string keyAfterLine = keyAfter.substr(0, keyAfter.find('\n') + 1);
        EXPECT_LT(written.find(keyBeforeLine), at) << written;
        EXPECT_GT(written.find(keyAfterLine), at) << written;
    }
}

namespace {

// A key with damaged value lines among its values, and what a change of the
// key writes for it.
const std::string kKeyWithDamage =
    "key \"Software\\Orvane\" class \"option\"\n"
    "  value \"First\" sz \"1%00\"\n"
    "  value \"Broken\" dword \"%ZZ\"\n"
    "  value \"Second\" dword 0x00000002\n"
    "  value \"Third\" sz \"3%00\"\n"
    "  value Garbled\n";
// Follows the damaged key directly, so a damaged line that slipped to the end of the file or into
// the next key would be noticed.
const std::string kKeyAfter = "key \"Software\\Orvane\\Sub\"\n  value \"Deep\" sz \"d%00\"\n";

struct ValueChange {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(HKEY key);
    std::string written;  // the key's lines once written
};

std::vector<ValueChange> ValueChanges() {
    return {
        {"a value set anew",
         [](HKEY key) {
             // Differs from the stored "1", so the written line shows that the value changed in
             // place while both damaged lines around it stayed.
             const BYTE one[] = {'I', 0};
             EXPECT_EQ(RegSetValueExA(key, "First", 0, REG_SZ, one, sizeof one), ERROR_SUCCESS);
         },
         "key \"Software\\Orvane\" class \"option\"\n"
         "  value \"First\" sz \"I%00\"\n"
         "  value \"Broken\" dword \"%ZZ\"\n"
         "  value \"Second\" dword 0x00000002\n"
         "  value \"Third\" sz \"3%00\"\n"
         "  value Garbled\n"},
        {"a value added",
         [](HKEY key) {
             // The new value goes after the damaged last line, not between it and "Third".
             const BYTE added[] = {'a', 0};
             EXPECT_EQ(RegSetValueExA(key, "Added", 0, REG_SZ, added, sizeof added), ERROR_SUCCESS);
         },
         kKeyWithDamage + "  value \"Added\" sz \"a%00\"\n"},
        {"the first value deleted", [](HKEY key) { EXPECT_EQ(RegDeleteValueA(key, "First"), ERROR_SUCCESS); },
         "key \"Software\\Orvane\" class \"option\"\n"
         "  value \"Broken\" dword \"%ZZ\"\n"
         "  value \"Second\" dword 0x00000002\n"
         "  value \"Third\" sz \"3%00\"\n"
         "  value Garbled\n"},
        {"the value after a damaged line deleted",
         [](HKEY key) { EXPECT_EQ(RegDeleteValueA(key, "Second"), ERROR_SUCCESS); },
         "key \"Software\\Orvane\" class \"option\"\n"
         "  value \"First\" sz \"1%00\"\n"
         "  value \"Broken\" dword \"%ZZ\"\n"
         "  value \"Third\" sz \"3%00\"\n"
         "  value Garbled\n"},
        {"every value replaced, one left out",
         [](HKEY key) {
             // The replacement puts "Third" ahead of "Second", and then "Third" is deleted. Each
             // damaged line goes with the value it followed: after the first step the order is
             // First, Broken, Third, Garbled, Second, and after the second it is First, Broken,
             // Garbled, Second.
             const BYTE one[] = {'1', 0}, three[] = {'3', 0}, two[] = {2, 0, 0, 0};
             const QfRegValueData values[] = {{"First", REG_SZ, one, sizeof one},
                                              {"Third", REG_SZ, three, sizeof three},
                                              {"Second", REG_DWORD, two, sizeof two}};
             EXPECT_EQ(QfRegReplaceValues(key, values, 3), ERROR_SUCCESS);
             EXPECT_EQ(RegDeleteValueA(key, "Third"), ERROR_SUCCESS);
         },
         "key \"Software\\Orvane\" class \"option\"\n"
         "  value \"First\" sz \"1%00\"\n"
         "  value \"Broken\" dword \"%ZZ\"\n"
         "  value Garbled\n"
         "  value \"Second\" dword 0x00000002\n"},
    };
}

}  // namespace

// A damaged value line is written back where it stood among its key's
// values, whatever a writer does to the values around it.
TEST(Registry, ADamagedValueLineIsWrittenBackWhereItStood) {
    for (const ValueChange& change : ValueChanges()) {
        SCOPED_TRACE(change.what);
        qftest::TempRegistry registry;
        const std::string file = registry.path() + "/machine.reg";
        std::ofstream(file, std::ios::binary) << kHiveHead + kKeyWithDamage + kKeyAfter;
        // Opening the hive reports its damaged lines; here that output is caught and dropped, as
        // other tests judge its wording.
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        change.change(key);
        RegCloseKey(key);
        testing::internal::GetCapturedStderr();
        const std::string written = readFile(file);
        // The changed key and the next one are searched for as one piece, so nothing may be added,
        // lost or moved between them.
        EXPECT_NE(written.find(change.written + kKeyAfter), std::string::npos) << written;
    }
}

// A well-formed hive is written back byte for byte as it was read.
TEST(Registry, AWellFormedHiveIsWrittenBackAsItWas) {
    qftest::TempRegistry registry;
    const std::string file = registry.path() + "/machine.reg";
    // Holds the forms a rewrite could easily lose: a comment line, a value at the root without
    // indent, a type given as the number 42 with no data, and a key name that contains ' class
    // "x"', whose quotes are escaped as %22 so that they are not read as a class.
    const std::string text =
        "QF-REGISTRY 1\n"
        "# LumivueQF registry hive. Edit with care: names and data are quoted, \"%XX\" escapes bytes.\n"
        "value \"AtTheRoot\" sz \"r%00\"\n"
        "key \"Software\"\n"
        "key \"Software\\Orvane\" class \"option\"\n"
        "  value \"Name with %22quotes%22 and %25\" binary \"%01%02ab\"\n"
        "  value \"Number\" dword 0x00000007\n"
        "  value \"Odd\" 42 \"\"\n"
        "key \"Software\\Orvane\\LumivueQF class %22x%22\" class \"a class\"\n"
        "  value \"Deep\" multi_sz \"a%00b%00%00\"\n";
    std::ofstream(file, std::ios::binary) << text;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "Software\\Orvane");
    // The bytes are those of the 7 already stored in "Number", so setting the value must leave the
    // file's text exactly as it was planted.
    const BYTE seven[] = {7, 0, 0, 0};
    EXPECT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, seven, sizeof seven), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(readFile(file), text);
}
