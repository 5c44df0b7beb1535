#include <unistd.h>

#include <gtest/gtest.h>

#include "installed_model.h"
#include "single_instance.h"
#include "temp_folder.h"
#include "win32/registry.h"

namespace {

using namespace batchscan;

void WriteProductId(const char* id) {
    const std::string path = std::string("Software\\") + kModelKey1 + "\\" + kModelKey2 + "\\" + kModelKey3;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char other[] = "x";
    RegSetValueExA(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
    if (id) {
        RegSetValueExA(key, "ProductId", 0, REG_SZ, reinterpret_cast<const BYTE*>(id),
                       static_cast<DWORD>(strlen(id) + 1));
    }
    RegCloseKey(key);
}

TEST(InstalledModel, ProductIdDecides) {
    const struct {
        const char* id;
        int result;
    } cases[] = {{"QF90TRN", MODEL_QF90_TRN}, {"LV-QF90TRN-2", MODEL_QF90_TRN}, {"QF90", MODEL_QF90},
                 {"QF70", MODEL_QF70},        {"QF70TRN", MODEL_OTHER},         {"QF50", MODEL_OTHER},
                 {nullptr, MODEL_OTHER}};
    for (const auto& c : cases) {
        qftest::TempRegistry registry;
        WriteProductId(c.id);
        EXPECT_EQ(CheckInstalledModel(kModelKey1, kModelKey2, kModelKey3, HKEY_LOCAL_MACHINE), c.result)
            << (c.id ? c.id : "(no ProductId)");
    }
}

TEST(InstalledModel, MissingKeyAtAnyLevelIs4) {
    qftest::TempRegistry registry;
    EXPECT_EQ(CheckInstalledModel(kModelKey1, kModelKey2, kModelKey3, HKEY_LOCAL_MACHINE), MODEL_NO_KEY);
    HKEY key = nullptr;
    const std::string partial = std::string("Software\\") + kModelKey1 + "\\" + kModelKey2;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, partial.c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(CheckInstalledModel(kModelKey1, kModelKey2, kModelKey3, HKEY_LOCAL_MACHINE), MODEL_NO_KEY);
}

TEST(SingleInstance, SecondInstanceIsRefusedUntilTheFirstEnds) {
    qftest::TempFolder runtime;
    qftest::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    CSingleInstance first, second;
    ASSERT_TRUE(first.Acquire("test_instance"));
    EXPECT_EQ(CSingleInstance::LockPath("test_instance"), runtime.path() + "/test_instance.lock");
    EXPECT_FALSE(second.Acquire("test_instance"));
    EXPECT_FALSE(second.Held());
    first.Release();
    // The lock file goes with the instance that held it.
    EXPECT_EQ(access(CSingleInstance::LockPath("test_instance").c_str(), F_OK), -1);
    EXPECT_TRUE(second.Acquire("test_instance"));
}

}  // namespace
