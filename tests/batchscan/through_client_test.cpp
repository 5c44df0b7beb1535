// A batch through the real TWAIN client and the scripted source manager of
// the client's tests: the utility's callback keeps each page and exports them.
#ifdef FAKE_DSM_PATH

#include <filesystem>

#include <gtest/gtest.h>

#include "fake_dsm.h"
#include "image_readback.h"
#include "image_writer_binding.h"
#include "utility_core.h"
#include "utility_fixture.h"
#include "win32/module.h"
#include "win32/window.h"

namespace {

using namespace batchscan;

TEST(ThroughTheClient, BatchBecomesPageFilesAndOnePdf) {
    if (!readback::HaveTool("pdfimages") || !readback::HaveTool("pdfinfo")) {
        GTEST_SKIP() << "poppler-utils is not installed";
    }
    qftest::TempRegistry registry;
    qftest::TempFolder windows;
    qftest::ScopedEnv windowsEnv("QF_WINDOWS_DIR", windows.path());
    std::filesystem::copy_file(FAKE_DSM_PATH, windows.file("twain_32.so"));
    // Loading the library here first gives access to the fake's control block; the client later
    // opens the same file, so the pages set here are the ones it is served.
    HMODULE manager = LoadLibraryA(windows.file("twain_32.so").c_str());
    ASSERT_NE(manager, nullptr);
    auto control = reinterpret_cast<FakeDsm* (*)()>(GetProcAddress(manager, "FakeDsmControl"));
    ASSERT_NE(control, nullptr);
    FakeDsm* fake = control();
    fake->pages = {FakePage{}, FakePage{}, FakePage{}};
    SetImageWriterFolder(QF_UTILITY_STAGE);

    batchtest::MessageRecorder messages;
    batchtest::SettingsFolders folders;
    CUtilSettings& s = folders.settings;
    s.autoSave = 1;
    s.saveDialogEachSession = 0;
    s.fileType = FILETYPE_PDF;
    s.scanRange = 1;
    CPageFiles store;
    {
        // client is declared first in this block and so destroyed last, after the core and the
        // adapter that refer to it. The block ends before FreeLibrary, so the client is gone when
        // the test gives up its hold on the manager.
        tw_Interface client;
        ASSERT_EQ(client.Open(), 0);
        TwainScanClient scanClient(client);
        UtilityHost host;
        int mainWindow = 0;  // the client wants a parent window; nothing is drawn here
        host.SetMainWindow(reinterpret_cast<HWND>(&mainWindow));
        CUtilityCore core(s, store, scanClient, host);
        core.OnScan(false);
        ASSERT_EQ(fake->sourceState, 5) << "the source is enabled";
        // No event loop runs here, so the ready message is handed to the client directly. The
        // whole batch has run by the time the call returns, which is why the results can be
        // checked at once.
        MSG message{};
        message.message = fake->xferReadyMessage;
        EXPECT_EQ(client.HandleMessage(nullptr, &message), 1);
        EXPECT_EQ(core.nextPageNumber, 3);
        client.Close();
    }
    FreeLibrary(manager);

    EXPECT_TRUE(messages.shown.empty());
    // Three pages share one PDF, Doc001.pdf, so the number moves on by one, to 2.
    EXPECT_EQ(s.numbering, 2);
    EXPECT_EQ(batchtest::ListFolder(folders.temp.path()),
              (std::vector<std::string>{"Doc1.bmp", "Doc2.bmp", "Doc3.bmp"}));
    const std::string pdf = folders.save.file("Doc001.pdf");
    EXPECT_EQ(readback::PdfPageCount(pdf), 3);
    qftest::TempFolder extracted;
    const auto pictures = readback::ExtractPdfImages(pdf, extracted.path());
    ASSERT_EQ(pictures.size(), 3u);
    // Every pixel byte of page n holds n; a set bit is white.
    for (int n = 1; n <= 3; ++n) {
        const auto& p = pictures[n - 1];
        ASSERT_EQ(p.width, 64);
        ASSERT_EQ(p.height, 16);
        for (int x = 0; x < 64; ++x) {
            // The leftmost pixel of a byte is its highest bit. Page 1 is 00000001, white at x 7,
            // 15 and so on; page 2 is white at x 6, 14 and so on; page 3 at both.
            const bool white = (n >> (7 - x % 8)) & 1;
            EXPECT_EQ(p.at(x, 5), white ? 0xFFFFFFu : 0u) << "page " << n << " x " << x;
        }
    }
}

}  // namespace

#endif
