#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "settings.h"
#include "win32/msgbox.h"
#include "temp_folder.h"

namespace {

constexpr const char* kRoot = QF_DEVICE_ROOT_KEY;
constexpr const char* kDriver = "scsidrv.dll";
const std::string kDriverKey = std::string("Software\\") + kRoot + "\\Lumivue QF Devices\\" + kDriver;

HKEY createKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(root, path.c_str(), &key), ERROR_SUCCESS);
    return key;
}

void setRaw(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& bytes) {
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
}

std::vector<BYTE> bytesOf(CRegValue* value) {
    const auto* p = static_cast<const BYTE*>(value->GetData());
    return p ? std::vector<BYTE>(p, p + value->GetLength()) : std::vector<BYTE>{};
}

std::vector<BYTE> rawValue(HKEY root, const std::string& path, const char* name, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {0xEE, 0xEE};
    BYTE data[1024];
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {0xEE};
    return std::vector<BYTE>(data, data + size);
}

struct StoreCase {
    const char* name;
    std::function<void()> run;
};

// The store's edge cases, one registry folder each.
const std::vector<StoreCase>& storeCases() {
    static const std::vector<StoreCase> cases = {
        {"GetOfAMissingNameAppendsEmpty",
         [] {
             CRegValueList list;
             CRegValue* value = list.Get("Missing");
             ASSERT_NE(value, nullptr);
             EXPECT_EQ(value->GetType(), RegValueString);
             EXPECT_EQ(value->GetLength(), 5);
             EXPECT_STREQ(static_cast<const char*>(value->GetData()), "empty");
             EXPECT_EQ(list.Get("Missing"), value);
             EXPECT_EQ(list.count, 1);
             EXPECT_EQ(list.Get("missing") == value, false) << "names compare case-sensitively";
         }},
        {"LoadedStringCountsItsTerminator",
         [] {
             HKEY key = createKey(HKEY_LOCAL_MACHINE, kDriverKey);
             setRaw(key, "Gamma", REG_SZ, {'1', '.', '1', '8', 0});
             RegCloseKey(key);
             CRegValueList list;
             ASSERT_EQ(list.Load(kRoot, "Lumivue QF Devices", kDriver, HKEY_LOCAL_MACHINE), 0);
             EXPECT_EQ(list.GetLength("Gamma"), 5);
             EXPECT_STREQ(static_cast<const char*>(list.GetData("Gamma")), "1.18");
             EXPECT_EQ(list.Get("Gamma")->GetType(), RegValueString);
             CRegValue set;
             EXPECT_EQ(set.SetString("1.18", RegValueString), 4);
             EXPECT_EQ(set.GetLength(), 4);
         }},
        {"LoadMapsRegistryTypes",
         [] {
             HKEY key = createKey(HKEY_LOCAL_MACHINE, kDriverKey);
             setRaw(key, "none", REG_NONE, {0x34, 0x12});
             setRaw(key, "dword", REG_DWORD, {1, 0, 0, 0});
             setRaw(key, "big", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7});
             setRaw(key, "expand", REG_EXPAND_SZ, {'a', 0});
             setRaw(key, "binary", REG_BINARY, {9, 8});
             setRaw(key, "link", REG_LINK, {1});
             setRaw(key, "multi", REG_MULTI_SZ, {'a', 0, 0});
             setRaw(key, "resources", REG_RESOURCE_LIST, {2});
             setRaw(key, "descriptor", REG_FULL_RESOURCE_DESCRIPTOR, {3});
             setRaw(key, "qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
             RegCloseKey(key);
             CRegValueList list;
             ASSERT_EQ(list.Load(kRoot, "Lumivue QF Devices", kDriver, HKEY_LOCAL_MACHINE), 0);
             const std::vector<std::pair<const char*, int>> expected = {
                 {"none", 0},   {"dword", 1}, {"big", 1},       {"expand", 3},
                 {"binary", 3}, {"link", 3},  {"multi", 3},     {"resources", 3}};
             ASSERT_EQ(list.count, static_cast<int>(expected.size()));
             for (int i = 0; i < list.count; ++i) {
                 EXPECT_STREQ(list.items[i]->GetName(), expected[i].first);
                 EXPECT_EQ(list.items[i]->GetType(), expected[i].second) << expected[i].first;
             }
             EXPECT_EQ(list.GetLength("dword"), 4);
             EXPECT_EQ(bytesOf(list.Find("big")), (std::vector<BYTE>{0, 0, 0, 7}));
             EXPECT_EQ(list.Find("descriptor"), nullptr);
             EXPECT_EQ(list.Find("qword"), nullptr);
         }},
        {"LoadEmptiesTheListAndNamesTheLevelThatFailed",
         [] {
             CRegValueList list;
             list.SetString("stale", "x", RegValueString);
             EXPECT_EQ(list.Load(kRoot, "Lumivue QF", "OrvaneLumivueQF", HKEY_LOCAL_MACHINE), -6);
             EXPECT_EQ(list.count, 0);
             RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "Software\\Other"));
             list.SetString("stale", "x", RegValueString);
             EXPECT_EQ(list.Load(kRoot, "Lumivue QF", "OrvaneLumivueQF", HKEY_LOCAL_MACHINE), -5);
             EXPECT_EQ(list.count, 0);
             RegCloseKey(createKey(HKEY_LOCAL_MACHINE, std::string("Software\\") + kRoot));
             EXPECT_EQ(list.Load(kRoot, "Lumivue QF", "OrvaneLumivueQF", HKEY_LOCAL_MACHINE), -4);
             RegCloseKey(createKey(HKEY_LOCAL_MACHINE, std::string("Software\\") + kRoot + "\\Lumivue QF"));
             list.SetString("stale", "x", RegValueString);
             EXPECT_EQ(list.Load(kRoot, "Lumivue QF", "OrvaneLumivueQF", HKEY_LOCAL_MACHINE), -3);
             EXPECT_EQ(list.count, 0);
         }},
        {"LoadOfAKeyWithoutValues",
         [] {
             RegCloseKey(createKey(HKEY_CURRENT_USER, kDriverKey));
             CRegValueList list;
             list.SetString("stale", "x", RegValueString);
             EXPECT_EQ(list.Load(kRoot, "Lumivue QF Devices", kDriver, HKEY_CURRENT_USER), 0);
             EXPECT_EQ(list.count, 0);
         }},
        {"ArrayGrowsBy64",
         [] {
             CRegValueList list;
             EXPECT_EQ(list.capacity, 64);
             const std::vector<std::pair<int, int>> steps = {{63, 64}, {64, 128}, {127, 128}, {128, 192}};
             int added = 0;
             for (const auto& [total, capacity] : steps) {
                 for (; added < total; ++added)
                     list.SetString(("v" + std::to_string(added)).c_str(), "x", RegValueString);
                 EXPECT_EQ(list.count, total);
                 EXPECT_EQ(list.capacity, capacity) << total;
             }
             EXPECT_STREQ(list.GetAt(127)->GetName(), "v127");
         }},
        {"IndexEqualToCountIsRefused",
         [] {
             CRegValueList list;
             list.SetString("a", "1", RegValueString);
             list.SetString("b", "2", RegValueString);
             char name[16] = "untouched";
             int length = -7;
             EXPECT_EQ(list.GetValueAt(2, name, nullptr, &length, nullptr), -1);
             EXPECT_STREQ(name, "untouched");
             EXPECT_EQ(length, -7);
             EXPECT_EQ(list.RemoveAt(2), -1);
             EXPECT_EQ(list.RemoveAt(-1), -1);
             EXPECT_EQ(list.count, 2);
             char data[8] = {};
             int type = -1;
             EXPECT_EQ(list.GetValueAt(1, name, data, &length, &type), 0);
             EXPECT_STREQ(name, "b");
             EXPECT_EQ(length, 1);
             EXPECT_EQ(type, RegValueString);
             EXPECT_EQ(data[0], '2');
             EXPECT_EQ(list.Remove("a"), 0);
             EXPECT_EQ(list.Remove("a"), -1);
             EXPECT_STREQ(list.GetAt(0)->GetName(), "b");
         }},
        {"NegativeCountStoresAnEmptyBlock",
         [] {
             CRegValue value("n", "abc", -5, RegValueBinary);
             EXPECT_EQ(value.GetLength(), 0);
             ASSERT_NE(value.GetData(), nullptr);
             EXPECT_EQ(static_cast<const char*>(value.GetData())[0], 0);
             EXPECT_EQ(value.SetBinary(nullptr, 3, RegValueBinary), 0);
             EXPECT_EQ(value.GetData(), nullptr);
             EXPECT_EQ(value.SetString(nullptr, RegValueString), 0);
             EXPECT_EQ(value.GetData(), nullptr);
         }},
        {"SaveOfAnEmptyListLeavesTheKeyWithoutValues",
         [] {
             HKEY key = createKey(HKEY_CURRENT_USER, kDriverKey);
             setRaw(key, "old", REG_DWORD, {1, 0, 0, 0});
             RegCloseKey(key);
             CRegValueList list;
             EXPECT_EQ(list.Save(kRoot, "Lumivue QF Devices", kDriver, HKEY_CURRENT_USER), 0);
             ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDriverKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
             char name[64];
             DWORD size = sizeof name;
             EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
             RegCloseKey(key);
         }},
        {"SaveThenLoadKeepsNamesTypesDataAndOrder",
         [] {
             RegCloseKey(createKey(HKEY_CURRENT_USER, "Software"));
             CRegValueList saved;
             const int16_t small = -2;
             const int32_t number = 300;
             const BYTE blob[] = {0, 1, 2};
             saved.SetString("Text", "1.18", RegValueString);
             saved.SetBinary("Small", &small, 2, RegValueNumber16);
             saved.SetBinary("Number", &number, 4, RegValueNumber32);
             saved.SetBinary("Blob", blob, 3, RegValueBinary);
             ASSERT_EQ(saved.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
             CRegValueList loaded;
             ASSERT_EQ(loaded.Load(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
             ASSERT_EQ(loaded.count, 4);
             for (int i = 0; i < 4; ++i) {
                 EXPECT_STREQ(loaded.items[i]->GetName(), saved.items[i]->GetName());
                 EXPECT_EQ(loaded.items[i]->GetType(), saved.items[i]->GetType());
             }
             EXPECT_EQ(loaded.GetLength("Text"), 5);
             EXPECT_STREQ(static_cast<const char*>(loaded.GetData("Text")), "1.18");
             EXPECT_EQ(bytesOf(loaded.Find("Small")), (std::vector<BYTE>{0xFE, 0xFF}));
             EXPECT_EQ(bytesOf(loaded.Find("Number")), (std::vector<BYTE>{0x2C, 0x01, 0, 0}));
             EXPECT_EQ(bytesOf(loaded.Find("Blob")), (std::vector<BYTE>{0, 1, 2}));
             // A second save of the loaded list writes strings once more with one terminator.
             ASSERT_EQ(loaded.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
             CRegValueList again;
             ASSERT_EQ(again.Load(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
             EXPECT_EQ(again.GetLength("Text"), 5);
         }},
        {"SaveNeedsSoftwareToExist",
         [] {
             CRegValueList list;
             list.SetString("a", "b", RegValueString);
             EXPECT_EQ(list.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), -4);
         }},
        {"QueryDeviceValueOfMissingValueAndKey",
         [] {
             char buffer[255] = "default";
             EXPECT_EQ(QueryDeviceValue("Missing", buffer, buffer, kDriver, 0), ERROR_FILE_NOT_FOUND);
             EXPECT_STREQ(buffer, "default");
             RegCloseKey(createKey(HKEY_LOCAL_MACHINE, kDriverKey));
             EXPECT_EQ(QueryDeviceValue("Missing", buffer, buffer, kDriver, 0), 0);
             EXPECT_STREQ(buffer, "default");
             HKEY key = createKey(HKEY_LOCAL_MACHINE, kDriverKey);
             setRaw(key, "ProductID", REG_SZ, {'Q', 'F', '9', '0', 0});
             RegCloseKey(key);
             EXPECT_EQ(QueryDeviceValue("ProductID", buffer, "other", kDriver, 0), 0);
             EXPECT_STREQ(buffer, "QF90");
             EXPECT_EQ(CRegValueList::QueryDeviceValue("ProductID", buffer, buffer, kDriver, 1),
                       ERROR_FILE_NOT_FOUND);
         }},
    };
    return cases;
}

class StoreEdgeCase : public testing::TestWithParam<size_t> {
protected:
    qftest::TempRegistry registry_;
};

TEST_P(StoreEdgeCase, Holds) { storeCases()[GetParam()].run(); }

INSTANTIATE_TEST_SUITE_P(SettingsStore, StoreEdgeCase, testing::Range<size_t>(0, storeCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) { return storeCases()[info.param].name; });

}  // namespace

TEST(CRegValue, ComparesByType) {
    const int16_t a16 = 5, b16 = 9;
    const int32_t a32 = 100, b32 = 40;
    CRegValue n16("a", &a16, 2, RegValueNumber16), m16("b", &b16, 2, RegValueNumber16);
    CRegValue n32("a", &a32, 4, RegValueNumber32), m32("b", &b32, 4, RegValueNumber32);
    CRegValue s1("a", "abc", RegValueString), s2("b", "abd", RegValueString);
    CRegValue bin1("a", "xy", 2, RegValueBinary), bin2("b", "xyz", 3, RegValueBinary);
    EXPECT_EQ(n16.Compare(0, &m16), -4);
    EXPECT_EQ(n16.Compare(1, &m16), 4);
    EXPECT_EQ(n32.Compare(0, &m32), 60);
    EXPECT_LT(s1.Compare(0, &s2), 0);
    EXPECT_EQ(bin1.Compare(0, &bin2), -1);
    EXPECT_EQ(n16.Compare(0, &s1), RegValueString - RegValueNumber16);
    EXPECT_EQ(n16.CompareValue(0, &b16), 4);
    EXPECT_EQ(n32.CompareValue(1, &b32), 60);
    EXPECT_GT(s1.CompareValue(0, "abd"), 0);
    EXPECT_EQ(bin1.CompareValue(1, "zz"), 0);
}

TEST(SettingsStoreMends, SaveThatFailsPartWayKeepsTheOldValues) {
    qftest::TempRegistry registry;
    CRegValueList old;
    RegCloseKey(createKey(HKEY_CURRENT_USER, "Software"));
    old.SetString("Keep", "me", RegValueString);
    old.SetString("Also", "this", RegValueString);
    ASSERT_EQ(old.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);

    struct stat info;
    ASSERT_EQ(stat((registry.path() + "/user.reg").c_str(), &info), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The new hive cannot be written beyond the old one's size.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(info.st_size), static_cast<rlim_t>(info.st_size)};
        setrlimit(RLIMIT_FSIZE, &limit);
        CRegValueList bigger;
        bigger.SetString("New", std::string(4096, 'n').c_str(), RegValueString);
        _exit(bigger.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER) == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save is reported";
    CRegValueList loaded;
    ASSERT_EQ(loaded.Load(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
    ASSERT_EQ(loaded.count, 2);
    EXPECT_STREQ(static_cast<const char*>(loaded.GetData("Keep")), "me");
    EXPECT_STREQ(static_cast<const char*>(loaded.GetData("Also")), "this");
}

TEST(SettingsStoreMends, SaveOfAStringWithoutDataWritesAnEmptyString) {
    qftest::TempRegistry registry;
    RegCloseKey(createKey(HKEY_CURRENT_USER, "Software"));
    CRegValueList list;
    list.SetString("Empty", nullptr, RegValueString);
    ASSERT_EQ(list.Save(kRoot, "Lumivue QF", kDriver, HKEY_CURRENT_USER), 0);
    DWORD type = 0;
    EXPECT_EQ(rawValue(HKEY_CURRENT_USER, kDriverKey.substr(0, kDriverKey.find("Lumivue QF Devices")) +
                                              "Lumivue QF\\" + kDriver,
                       "Empty", &type),
              std::vector<BYTE>{0});
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST(SettingsStoreMends, QueryDeviceValueAlwaysLeavesATerminatedString) {
    qftest::TempRegistry registry;
    HKEY key = createKey(HKEY_LOCAL_MACHINE, kDriverKey);
    setRaw(key, "Full", REG_BINARY, std::vector<BYTE>(255, 'f'));
    setRaw(key, "TooLong", REG_SZ, std::vector<BYTE>(400, 't'));
    setRaw(key, "Unterminated", REG_SZ, {'a', 'b'});
    RegCloseKey(key);

    char buffer[256];
    memset(buffer, 'x', sizeof buffer);
    buffer[255] = '\0';
    EXPECT_EQ(QueryDeviceValue("Full", buffer, buffer, kDriver, 0), 0);
    EXPECT_EQ(strlen(buffer), 254u);
    EXPECT_EQ(QueryDeviceValue("TooLong", buffer, "fallback", kDriver, 0), 0);
    EXPECT_STREQ(buffer, "fallback");
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QueryDeviceValue("Unterminated", buffer, buffer, kDriver, 0), 0);
    EXPECT_STREQ(buffer, "ab");
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QueryDeviceValue("Missing", buffer, buffer, kDriver, 0), 0);
    EXPECT_EQ(strlen(buffer), 254u);
}

TEST(SettingsStoreMends, PathsOver255CharactersAreRefused) {
    qftest::TempRegistry registry;
    const std::string longKey(230, 'k');
    SetDeviceDword("Value", 1, longKey.c_str(), 0);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    char buffer[255] = "kept";
    EXPECT_EQ(QueryDeviceValue("Value", buffer, buffer, longKey.c_str(), 1), ERROR_BAD_PATHNAME);
    EXPECT_STREQ(buffer, "kept");
}

TEST(DeviceValues, AFailedWriteShowsTheSystemTextWithAnEmptyCaption) {
    qftest::TempRegistry registry;
    const std::string path = std::string("Software\\") + kRoot + "\\Lumivue QF Devices\\" + kDriver;
    RegCloseKey(createKey(HKEY_CURRENT_USER, path));
    struct stat info;
    ASSERT_EQ(stat((registry.path() + "/user.reg").c_str(), &info), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        // The hive cannot grow, so the write fails after the key opened.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(info.st_size), static_cast<rlim_t>(info.st_size)};
        setrlimit(RLIMIT_FSIZE, &limit);
        QfSetMessageBoxHandler(
            [](HWND owner, const char* text, const char* caption, UINT type, void* context) {
                const std::string line = std::string(text) + "|" + caption + "|" + std::to_string(type) + "|" +
                                         (owner ? "owner" : "none");
                if (write(*static_cast<int*>(context), line.data(), line.size()) < 0) _exit(3);
                return IDOK;
            },
            &report[1]);
        SetDeviceDword("SCSI Id", 5, kDriver, 0);
        _exit(0);
    }
    close(report[1]);
    char buffer[512] = {};
    ssize_t n = read(report[0], buffer, sizeof buffer - 1);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer), "The configuration registry key could not be written.||0|none");
}

TEST(DeviceValues, WriteUnderTheUserDeviceKeys) {
    qftest::TempRegistry registry;
    SetDeviceDword("Units", 0x01020304, kDriver, 0);
    CRegValueList::SetDeviceDword("Warn", 1, kDriver, 1);
    SetDeviceString("ProductRevision", "1.02", kDriver);
    const std::string base = std::string("Software\\") + kRoot;
    DWORD type = 0;
    EXPECT_EQ(rawValue(HKEY_CURRENT_USER, base + "\\Lumivue QF Devices\\" + kDriver, "Units", &type),
              (std::vector<BYTE>{4, 3, 2, 1}));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(rawValue(HKEY_CURRENT_USER, base + "\\Lumivue QF\\" + kDriver, "Warn", &type),
              (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(rawValue(HKEY_CURRENT_USER, base + "\\Lumivue QF Devices\\" + kDriver, "ProductRevision", &type),
              (std::vector<BYTE>{'1', '.', '0', '2', 0}));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    HKEY key = OpenUserKey("Software\\Fresh");
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    char name[64], keyClass[64];
    DWORD nameSize = sizeof name, classSize = sizeof keyClass;
    for (DWORD i = 0; RegEnumKeyExA(software, i, name, &nameSize, nullptr, keyClass, &classSize, nullptr) ==
                      ERROR_SUCCESS;
         ++i, nameSize = sizeof name, classSize = sizeof keyClass)
    {
        if (strcmp(name, "Fresh") == 0) {
            EXPECT_STREQ(keyClass, "option");
        }
    }
    RegCloseKey(software);
}
