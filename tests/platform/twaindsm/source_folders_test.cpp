/*
 * Checks which folders the source manager searches for data sources when it is pointed at a
 * Windows folder and a registry value instead of one source folder. The fixture builds a throwaway
 * Windows tree and loads the manager library, each test copies fake sources into place, and List
 * opens the manager and walks its identities. Files and registry values have to be in place before
 * List is called.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "twain.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/window.h"

namespace {

namespace fs = std::filesystem;

// Any answer other than TWRC_SUCCESS ends the walk, so a failed call and the end of the list look
// the same here: both just give fewer names.
std::vector<std::string> ListedNames(DSMENTRYPROC dsm, TW_IDENTITY* app) {
    std::vector<std::string> names;
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = dsm(app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = dsm(app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity))
        names.push_back(identity.ProductName);
    return names;
}

// The ASSERT leaves only this helper, so after a failure the calling test still runs on.
void SetInstallDirectory(const std::string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero, which belongs to a REG_SZ value.
    RegSetValueExA(key, "InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
}

// Without QF_TWAIN_DIR the sources come from the Windows folder's twain_32
// tree (a maker's folder deep) and from the installation folder.
class SourceFoldersTest : public ::testing::Test {
protected:
    // folder_ is declared before windows_, so its path exists by the time the variable is set from
    // it.
    SourceFoldersTest()
        : twainDir_("QF_TWAIN_DIR", ""),
          windows_("QF_WINDOWS_DIR", folder_.path()),
          window_(QfCreateHeadlessWindow(DefWindowProcA, nullptr)) {
        module_ = LoadLibraryA(TWAIN_DSM_PATH);
        if (module_) dsm_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module_, "DSM_Entry"));
    }
    // The manager is closed before its library is freed, because dsm_ points into that library.
    ~SourceFoldersTest() override {
        if (dsm_) dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
        if (module_) FreeLibrary(module_);
        DestroyWindow(window_);
    }
    // copy_file neither creates missing folders nor overwrites a file, so the parents are made
    // first and each target can be used once per test.
    void Put(const char* built, const std::string& relative) {
        fs::create_directories(fs::path(folder_.file(relative)).parent_path());
        fs::copy_file(built, folder_.file(relative));
    }
    // Leaves the manager open; the destructor closes it.
    std::vector<std::string> List() {
        EXPECT_EQ(dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
        return ListedNames(dsm_, &app_);
    }

    qftest::TempRegistry registry_;
    qftest::TempFolder folder_;
    qftest::ScopedEnv twainDir_;
    qftest::ScopedEnv windows_;
    HWND window_;
    HMODULE module_ = nullptr;
    DSMENTRYPROC dsm_ = nullptr;
    TW_IDENTITY app_{};
};

TEST_F(SourceFoldersTest, TheTwainTreeAndTheInstallationFolderAreSearched) {
    ASSERT_NE(dsm_, nullptr);
    Put(FAKE_DS_A_PATH, "twain_32/Maker/a.ds");
    Put(FAKE_DS_B_PATH, "elsewhere/b.ds");
    Put(FAKE_DS_B_PATH, "twain_32/Maker/Model/b.ds");  // deeper than a source lives
    SetInstallDirectory(folder_.file("elsewhere"));
    // The source from the installation folder is expected ahead of the one from the twain_32 tree.
    EXPECT_EQ(List(), (std::vector<std::string>{"Fake Source B", "Fake Source A"}));
}

// No InstallDirectory is written here, and the file lies where the tree search also looks, so
// finding it by both ways must still give one entry.
TEST_F(SourceFoldersTest, ASourceInTheDefaultInstallationFolderIsListedOnce) {
    ASSERT_NE(dsm_, nullptr);
    Put(FAKE_DS_A_PATH, "twain_32/OrvaneLumivueQF/a.ds");
    EXPECT_EQ(List(), std::vector<std::string>{"Fake Source A"});
}

}  // namespace
