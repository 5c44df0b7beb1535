// The client on a source manager the user names (QF_TWAIN_MANAGER): the
// stand-in for the system's Linux source manager (plain handles, callbacks),
// and the refusal of names that are not a safe absolute path.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "tw_manager_choice.h"
#include "win32/global_memory.h"
#include "win32/module.h"

namespace {

namespace fs = std::filesystem;

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The Windows folder still holds the suite's own (scripted) manager; the
// setting names the Linux stand-in in a folder of its own.
class SystemManagerTest : public ClientTest {
protected:
    SystemManagerTest() {
        fs::create_directories(system_.file("lib"));
        systemPath_ = Canonical(system_.path()) + "/lib/libtwaindsm.so";
        fs::copy_file(FAKE_DSM_LINUX_PATH, systemPath_);
        fs::permissions(systemPath_, fs::perms(0755));
        systemModule_ = LoadLibraryA(systemPath_.c_str());
        if (systemModule_) {
            if (auto control = reinterpret_cast<FakeDsm* (*)()>(GetProcAddress(systemModule_, "FakeDsmControl")))
                system_fake_ = control();
            notify_ = reinterpret_cast<TW_UINT16 (*)(TW_UINT16)>(GetProcAddress(systemModule_, "FakeDsmNotify"));
        }
        window_ = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
    }
    ~SystemManagerTest() override {
        client_.Close();
        choice_.reset();
        DestroyWindow(window_);
        if (systemModule_) FreeLibrary(systemModule_);
    }

    // Sends a notice from a thread of the source's own, as a Linux source does.
    TW_UINT16 NotifyFromSourceThread(TW_UINT16 msg) {
        TW_UINT16 rc = TWRC_FAILURE;
        std::thread source([&] { rc = notify_(msg); });
        source.join();
        return rc;
    }
    // Offers the application's messages to the client until the queue is empty; how many it took.
    int PumpMessages() {
        int taken = 0;
        for (MSG msg{}; PeekMessageA(&msg, window_, 0, 0, PM_REMOVE);) taken += client_.HandleMessage(nullptr, &msg);
        return taken;
    }

    // After a close request during a two-page batch: both pages came in, the
    // source and the manager are closed, and the next scan starts.
    void ExpectTheBatchEndedWithItsPagesAndTheNextScanStarts() {
        EXPECT_EQ(record_.events, (std::vector<std::pair<uint32_t, int>>{{2, 1}, {2, 1}, {1, 1}}));
        EXPECT_EQ(system_fake_->sourceState, 0);
        EXPECT_FALSE(system_fake_->managerOpen);
        ExpectNoLeaks();
        system_fake_->pages.resize(1);
        record_.events.clear();
        ASSERT_EQ(StartIn(window_, Settings(1)), 0) << "the next scan";
        ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
        PumpMessages();
        EXPECT_EQ(record_.events, (std::vector<std::pair<uint32_t, int>>{{2, 1}, {1, 1}}));
    }

    // Names a manager for the client, as the user does.
    void Choose(const std::string& path) {
        choice_.reset();
        choice_ = std::make_unique<qftest::ScopedEnv>(twclient::kManagerChoiceVariable, path);
    }

    qftest::TempFolder system_;
    std::unique_ptr<qftest::ScopedEnv> choice_;
    std::string systemPath_;
    HMODULE systemModule_ = nullptr;
    FakeDsm* system_fake_ = nullptr;
    TW_UINT16 (*notify_)(TW_UINT16) = nullptr;
    HWND window_ = nullptr;
};

TEST_F(SystemManagerTest, ScansWithLinuxHandlesAndTheSourcesCallback) {
    ASSERT_NE(system_fake_, nullptr);
    ASSERT_NE(notify_, nullptr);
    Choose(systemPath_);
    system_fake_->pages.resize(3);
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(-1)), 0);

    EXPECT_TRUE(system_fake_->lastOrigin.SupportedGroups & DF_APP2) << "the client says it speaks TWAIN 2";
    EXPECT_EQ(system_fake_->entryPointCalls, 1);
    EXPECT_GT(system_fake_->memAllocations, 0) << "containers come from the manager's memory functions";
    EXPECT_GT(system_fake_->plainContainers, 5);
    EXPECT_EQ(system_fake_->globalContainers, 0) << "no global memory block crosses to a Linux peer";
    EXPECT_NE(system_fake_->callback, nullptr);
    EXPECT_EQ(system_fake_->callbackRecord, DAT_CALLBACK);
    EXPECT_TRUE(fake_->calls.empty()) << "the suite's own manager is not loaded";
    EXPECT_EQ(system_fake_->caps[ICAP_XRESOLUTION].current, 300);
    EXPECT_EQ(system_fake_->sourceState, 5);

    EXPECT_EQ(PumpMessages(), 0) << "nothing before the source speaks";
    ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
    EXPECT_EQ(PumpMessages(), 1) << "the callback's wake-up message belongs to the client";

    const std::vector<std::pair<uint32_t, int>> expected{{2, 1}, {2, 1}, {2, 1}, {1, 1}};
    EXPECT_EQ(record_.events, expected);
    EXPECT_EQ(record_.firstBytes, (std::vector<int>{1, 2, 3})) << "each plain DIB reached the application";
    EXPECT_EQ(system_fake_->eventCalls, 0) << "a Linux source hears nothing of the window messages";
    EXPECT_FALSE(system_fake_->managerOpen);
    ExpectNoLeaks();
}

TEST_F(SystemManagerTest, AManagerThatTakesOnlyTheWideCallbackRecordGetsIt) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    system_fake_->onlyCallback2 = true;
    system_fake_->pages.resize(1);
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(1)), 0);
    EXPECT_EQ(system_fake_->callbackRecord, DAT_CALLBACK2);
    ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(record_.events, (std::vector<std::pair<uint32_t, int>>{{2, 1}, {1, 1}}));
}

TEST_F(SystemManagerTest, AnImageWhoseHeaderOverrunsItsMemoryIsAFailedTransfer) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    system_fake_->pages.resize(2);
    system_fake_->pages[1].lyingHeader = true;
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(2)), 0);
    ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
    PumpMessages();
    EXPECT_EQ(record_.events, (std::vector<std::pair<uint32_t, int>>{{2, 1}, {2, 0}, {1, 0}}));
    EXPECT_EQ(client_.GetScanImage(), nullptr);
    ExpectNoLeaks();
}

TEST_F(SystemManagerTest, AnImageTheApplicationKeepsIsFreedByTheClient) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    system_fake_->pages.resize(2);
    record_.freeImages = false;
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(2)), 0);
    ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
    PumpMessages();
    ASSERT_EQ(record_.images.size(), 2u);
    ASSERT_NE(client_.GetScanImage(), nullptr);
    EXPECT_EQ(GlobalSize(static_cast<HGLOBAL>(client_.GetScanImage())), 40u + 8 + 8 * 16)
        << "a global block of the DIB's own size";
    client_.FreeScanImage();
    ExpectNoLeaks();
}

TEST_F(SystemManagerTest, ACloseRequestThroughTheCallbackKeepsTheManagerOpen) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(1)), 0);
    ASSERT_EQ(NotifyFromSourceThread(MSG_CLOSEDSREQ), TWRC_SUCCESS);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(record_.events, (std::vector<std::pair<uint32_t, int>>{{3, 0}}));
    EXPECT_EQ(system_fake_->sourceState, 0);
    EXPECT_TRUE(system_fake_->managerOpen);
    // A late notice after the source closed changes nothing.
    EXPECT_EQ(notify_(MSG_XFERREADY), TWRC_SUCCESS);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(record_.events.size(), 1u);
}

// The source's window closed just after its Scan: the close request comes
// before the application's loop has taken "pages ready". The pages still
// come in and the batch ends with the source closed; neither notice is lost
// and the session is ready for the next scan.
TEST_F(SystemManagerTest, ACloseRequestRightAfterPagesReadyEndsTheBatchWithItsPages) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    system_fake_->pages.resize(2);
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(2)), 0);
    ASSERT_EQ(NotifyFromSourceThread(MSG_XFERREADY), TWRC_SUCCESS);
    ASSERT_EQ(NotifyFromSourceThread(MSG_CLOSEDSREQ), TWRC_SUCCESS);
    PumpMessages();
    ExpectTheBatchEndedWithItsPagesAndTheNextScanStarts();
}

// The source's window closed as its scan starts: the source has gone on to
// its pages (state 6) before the application takes its close request, and
// refuses to be disabled. The pages come in, the batch ends with the source
// closed, and the next scan starts; a source left enabled would refuse the
// next scan's negotiation, which the utility takes for an internal error.
TEST_F(SystemManagerTest, ACloseRequestAfterTheSourceWentOnToItsPagesEndsTheBatchWithThem) {
    ASSERT_NE(system_fake_, nullptr);
    Choose(systemPath_);
    system_fake_->pages.resize(2);
    ASSERT_EQ(client_.Open(), 0);
    ASSERT_EQ(StartIn(window_, Settings(2)), 0);
    system_fake_->sourceState = 6;  // its notice of the pages is still to come
    ASSERT_EQ(NotifyFromSourceThread(MSG_CLOSEDSREQ), TWRC_SUCCESS);
    PumpMessages();
    ExpectTheBatchEndedWithItsPagesAndTheNextScanStarts();
}

TEST_F(SystemManagerTest, OnlyASafeAbsolutePathIsLoaded) {
    ASSERT_NE(system_fake_, nullptr);
    const std::string folder = Canonical(system_.path());
    fs::create_directories(folder + "/open");
    fs::copy_file(systemPath_, folder + "/open/libtwaindsm.so");
    fs::permissions(folder + "/open/libtwaindsm.so", fs::perms(0775));
    fs::copy_file(systemPath_, folder + "/lib/LibTwainDsm.so");
    fs::permissions(folder + "/lib/LibTwainDsm.so", fs::perms(0755));
    fs::create_symlink(systemPath_, folder + "/link.so");
    struct Case {
        const char* name;
        std::string path;
        bool loads;
    };
    const Case cases[] = {
        {"the absolute path", systemPath_, true},
        {"a link to it", folder + "/link.so", true},
        {"a bare name", "libtwaindsm.so", false},
        {"a relative path", "lib/libtwaindsm.so", false},
        {"a path through ..", folder + "/lib/../lib/libtwaindsm.so", false},
        {"a path through .", folder + "/./lib/libtwaindsm.so", false},
        {"backslashes", folder + "\\lib\\libtwaindsm.so", false},
        {"a missing file", folder + "/lib/missing.so", false},
        {"a folder", folder + "/lib", false},
        {"a file others may write", folder + "/open/libtwaindsm.so", false},
        {"a name the module layer would change", folder + "/lib/LibTwainDsm.so", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(c.path);
        const size_t before = system_fake_->calls.size();
        EXPECT_EQ(client_.Open(), c.loads ? 0 : static_cast<int>(tw_ErrLoad));
        if (c.loads) {
            EXPECT_NE(client_.GetSelecedDS(window_), nullptr);
            EXPECT_GT(system_fake_->calls.size(), before) << "the named manager answered";
        } else {
            EXPECT_EQ(client_.GetSelecedDS(window_), nullptr) << "a refused name falls back to no manager";
        }
        client_.Close();
    }
    EXPECT_TRUE(fake_->calls.empty()) << "never the suite's own in place of the one named";

    // An empty name is no choice: the suite's own manager.
    Choose("");
    ASSERT_EQ(client_.Open(), 0);
    EXPECT_NE(client_.GetSelecedDS(window_), nullptr);
    EXPECT_FALSE(fake_->calls.empty());
}

// What was checked is what is loaded: no folder on the manager's path lets
// anyone but root or the user swap the file between the check and the load.
TEST_F(SystemManagerTest, EveryFolderOnThePathIsKeptByRootOrTheUser) {
    ASSERT_NE(system_fake_, nullptr);
    const std::string lib = Canonical(system_.file("lib"));
    const std::string above = Canonical(system_.path());
    struct Case {
        const char* name;
        std::string folder;
        fs::perms mode;
        uid_t owner;  // 0: unchanged
        bool loads;
    };
    const fs::perms everyone = fs::perms::all, sticky = fs::perms::all | fs::perms::sticky_bit;
    const fs::perms groupWritable = fs::perms(0775);
    std::vector<Case> cases = {
        {"its folder writable by all", lib, everyone, 0, false},
        {"its folder writable by all, sticky", lib, sticky, 0, true},
        {"its folder writable by its group", lib, groupWritable, 0, false},
        {"a folder above writable by all", above, everyone, 0, false},
        {"a folder above writable by all, sticky", above, sticky, 0, true},
    };
    // Only root can give a folder to someone else.
    if (geteuid() == 0) cases.push_back({"its folder owned by another user", lib, fs::perms(0755), 4242, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::perms before = fs::status(c.folder).permissions();
        struct stat status{};
        ASSERT_EQ(stat(c.folder.c_str(), &status), 0);
        fs::permissions(c.folder, c.mode);
        if (c.owner) {
            ASSERT_EQ(chown(c.folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        Choose(systemPath_);
        const size_t calls = system_fake_->calls.size();
        ::testing::internal::CaptureStderr();
        const int opened = client_.Open();
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.owner) {
            ASSERT_EQ(chown(c.folder.c_str(), status.st_uid, static_cast<gid_t>(-1)), 0);
        }
        fs::permissions(c.folder, before);

        EXPECT_EQ(opened, c.loads ? 0 : static_cast<int>(tw_ErrLoad));
        if (c.loads) {
            EXPECT_NE(client_.GetSelecedDS(window_), nullptr);
            EXPECT_GT(system_fake_->calls.size(), calls) << "the named manager answered";
        } else {
            EXPECT_NE(said.find(c.folder), std::string::npos) << "the refusal names the folder: " << said;
        }
        client_.Close();
    }
    EXPECT_TRUE(fake_->calls.empty()) << "never the suite's own in place of the one named";
}

}  // namespace
