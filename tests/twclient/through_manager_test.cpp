// The client through the suite's own source manager, with a small data
// source in the manager's source folder: one of TWAIN 1.x (notices through
// DAT_EVENT, global memory) and one of TWAIN 2 (callbacks, plain pointers).
#if defined(TWAIN_DSM_PATH)

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "fake_source.h"
#include "temp_folder.h"
#include "tw_interface.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// TakePage gets no context argument, so it reaches the client and leaves its results through these
// three variables. The fixture points client at its own client_ and empties both lists before each
// test.
tw_Interface* client = nullptr;
std::vector<std::pair<uint32_t, int>> events;
std::vector<int> pageBytes;

int TakePage(uint32_t kind, int value) {
    events.emplace_back(kind, value);
    if (kind == tw_ImageTransferred && value == 1) {
        // The image is a handle, so it is locked to read one byte and unlocked before the client
        // frees it. The tests expect that byte to be 1, 2 and 3 over three pages, which proves
        // their order.
        auto image = static_cast<HGLOBAL>(client->GetScanImage());
        const auto* dib = static_cast<const unsigned char*>(GlobalLock(image));
        pageBytes.push_back(dib[48]);
        GlobalUnlock(image);
        client->FreeScanImage();
    }
    // A positive answer lets the batch go on; 0 or -1 would end it early.
    return 1;
}

// Member order matters here: the temporary folders are built before the environment variables that
// name them, and client_ comes after both, so it is destroyed while they still exist.
class ThroughManagerTest : public testing::Test {
protected:
    explicit ThroughManagerTest(const char* source = FAKE_SOURCE_PATH)
        : windowsEnv_("QF_WINDOWS_DIR", windows_.path()), sourcesEnv_("QF_TWAIN_DIR", sources_.path()) {
        std::filesystem::copy_file(TWAIN_DSM_PATH, windows_.file("twain_32.so"));
        const std::string sourcePath = sources_.file("orvane.ds");
        std::filesystem::copy_file(source, sourcePath);
        // Held for the test, so the source's state outlives the manager's loads.
        sourceModule_ = LoadLibraryA(sourcePath.c_str());
        // The test loads the very file the manager will load, so source_ shows the state the
        // manager's calls change. If the module or the export is missing the pointer stays null,
        // which is why the scanning tests assert it first.
        if (sourceModule_)
            if (auto control = reinterpret_cast<FakeSource* (*)()>(GetProcAddress(sourceModule_, "FakeSourceControl")))
                source_ = control();
        if (sourceModule_)
            notify_ = reinterpret_cast<TW_UINT16 (*)(TW_UINT16)>(GetProcAddress(sourceModule_, "FakeSourceNotify"));
        headless_ = QfCreateHeadlessWindow(DefWindowProcA, nullptr);
        client = &client_;
        events.clear();
        pageBytes.clear();
    }
    ~ThroughManagerTest() override {
        // The client closes first, while its window and the source still exist. The module goes
        // last because source_ and notify_ point into it.
        client_.Close();
        client = nullptr;
        DestroyWindow(headless_);
        if (sourceModule_) FreeLibrary(sourceModule_);
    }

    qftest::TempRegistry registry_;
    qftest::TempFolder windows_;
    qftest::TempFolder sources_;
    qftest::ScopedEnv windowsEnv_;
    qftest::ScopedEnv sourcesEnv_;
    HMODULE sourceModule_ = nullptr;
    FakeSource* source_ = nullptr;
    TW_UINT16 (*notify_)(TW_UINT16) = nullptr;
    tw_Interface client_;
    int window_ = 0;
    HWND headless_ = nullptr;
};

class ThroughManagerTwainTwoTest : public ThroughManagerTest {
protected:
    ThroughManagerTwainTwoTest() : ThroughManagerTest(FAKE_SOURCE2_PATH) {}
};

TEST_F(ThroughManagerTest, SelectsAndScansTheSuiteSource) {
    ASSERT_NE(source_, nullptr);
    ASSERT_EQ(client_.Open(), 0);
    const char* name = client_.GetSelecedDS(&window_);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Orvane QF-70/90");
    EXPECT_EQ(client_.SelectDS(&window_), 0);

    __ScanSetInterface settings{};
    settings.xResolution = settings.yResolution = 400.0f;
    settings.transferCount = 3;
    settings.pageSize = TWSS_A4LETTER;
    settings.imageMode = 1;
    ASSERT_EQ(client_.StartScan(&window_, TakePage, &settings), 0);
    // StartScan only enables the source and returns; no page moves until the ready message is
    // handled.
    EXPECT_EQ(source_->state, 5);
    EXPECT_EQ(source_->values[ICAP_XRESOLUTION], 400);
    EXPECT_EQ(source_->values[CAP_XFERCOUNT], 3);
    // This value follows imageMode: 1 here, 2 in the TWAIN 2 test.
    EXPECT_EQ(source_->values[0x807E], 1);

    MSG other{};
    other.message = 0x0200;
    // A return of 0 leaves the message to the application, 1 means the client took it.
    EXPECT_EQ(client_.HandleMessage(nullptr, &other), 0);
    MSG ready{};
    ready.message = 0x0401;
    // This one call runs the whole batch: three image events, then the closing {1, 1}, and the
    // source is back at state 0 when it returns.
    EXPECT_EQ(client_.HandleMessage(nullptr, &ready), 1);
    const std::vector<std::pair<uint32_t, int>> expected{{2, 1}, {2, 1}, {2, 1}, {1, 1}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(pageBytes, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(source_->state, 0);
    // The manager is closed again: the default source can be read.
    EXPECT_NE(client_.GetSelecedDS(&window_), nullptr);
}

TEST_F(ThroughManagerTest, SourceMissingFromTheFolder) {
    // The manager library lies in the other folder, so Open still succeeds and the failure first
    // shows in StartScan.
    std::filesystem::remove(sources_.file("orvane.ds"));
    ASSERT_EQ(client_.Open(), 0);
    __ScanSetInterface settings{};
    settings.transferCount = 1;
    EXPECT_EQ(client_.StartScan(&window_, TakePage, &settings), static_cast<int>(tw_ErrOpenSource));
    EXPECT_EQ(client_.GetSelecedDS(&window_), nullptr);  // no source at all
}

TEST_F(ThroughManagerTwainTwoTest, ScansATwainTwoSourceThroughItsCallback) {
    ASSERT_NE(source_, nullptr);
    ASSERT_NE(notify_, nullptr);
    ASSERT_EQ(client_.Open(), 0);
    // This test passes a real window instead of the address of an int, because the notice is later
    // picked up from that window's messages.
    EXPECT_STREQ(client_.GetSelecedDS(headless_), "Orvane QF-70/90");

    __ScanSetInterface settings{};
    settings.xResolution = settings.yResolution = 300.0f;
    settings.transferCount = 3;
    settings.pageSize = TWSS_A4LETTER;
    settings.imageMode = 2;
    ASSERT_EQ(client_.StartScan(headless_, TakePage, &settings), 0);
    EXPECT_TRUE(source_->gotEntryPoint) << "the manager handed the source its entry point";
    EXPECT_EQ(source_->globalContainers, 0) << "every container the client made was a plain pointer";
    EXPECT_EQ(source_->values[ICAP_XRESOLUTION], 300);
    EXPECT_EQ(source_->values[CAP_XFERCOUNT], 3);
    EXPECT_EQ(source_->values[0x807E], 2);
    EXPECT_EQ(source_->state, 5);

    // The source speaks from a thread of its own; the manager relays to the client's callback.
    TW_UINT16 rc = TWRC_FAILURE;
    std::thread sourceThread([&] { rc = notify_(MSG_XFERREADY); });
    // Joining first makes rc readable without a race and ensures the notice has been given before
    // the messages are read.
    sourceThread.join();
    ASSERT_EQ(rc, TWRC_SUCCESS);
    int taken = 0;
    // The loop drains every message waiting for the window and adds up the answers, so a sum of 1
    // means a single message was claimed even if others were queued.
    for (MSG msg{}; PeekMessageA(&msg, headless_, 0, 0, PM_REMOVE);) taken += client_.HandleMessage(nullptr, &msg);
    EXPECT_EQ(taken, 1);
    const std::vector<std::pair<uint32_t, int>> expected{{2, 1}, {2, 1}, {2, 1}, {1, 1}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(pageBytes, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(source_->state, 0);
    EXPECT_NE(client_.GetSelecedDS(headless_), nullptr) << "the manager is closed again";
#if defined(__SANITIZE_ADDRESS__)
    // This form of the check reports leaks through its return value, so they fail this test
    // instead of ending the process.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "every plain handle was freed";
#endif
}

}  // namespace

#endif
