// The main dialog over the real TWAIN client and the scripted source
// manager: the source's wake-up message travels through the layer's queue
// and the dialog's pre-translation into the client, and the batch ends as
// thumbnails; a source that cannot be opened leaves the dialog usable.
#ifdef FAKE_DSM_PATH

#include <filesystem>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "fake_dsm.h"
#include "installed_model.h"
#include "module_damage.h"
#include "page_strip.h"
#include "qfui/qfui.h"
#include "ui_fixture.h"
#include "win32/module.h"

namespace {

using namespace batchscan;

// Puts the scripted manager where the client looks for it and holds it loaded for a test. windows
// stands before env because env's initialiser reads its path. A dialog that uses the manager must
// go before this object, whose destructor releases the library.
struct FakeManager {
    FakeManager() : env("QF_WINDOWS_DIR", windows.path()) {
        std::filesystem::copy_file(FAKE_DSM_PATH, windows.file("twain_32.so"));
        module = LoadLibraryA(windows.file("twain_32.so").c_str());
        auto control = reinterpret_cast<FakeDsm* (*)()>(GetProcAddress(module, "FakeDsmControl"));
        fake = control ? control() : nullptr;
    }
    ~FakeManager() { FreeLibrary(module); }
    qftest::TempFolder windows;
    qftest::ScopedEnv env;
    HMODULE module = nullptr;
    FakeDsm* fake = nullptr;
};

TEST(ThroughTheDialog, SourceMessageRunsTheBatchIntoThumbnails) {
    uitest::App();
    qfui::Install();
    FakeManager manager;
    ASSERT_NE(manager.fake, nullptr);
    manager.fake->pages = {FakePage{}, FakePage{}, FakePage{}};
    {
        // The inner block ends the dialog before qfui::Uninstall() runs and before the manager is
        // released.
        uitest::DialogFixture f(nullptr, MODEL_OTHER, true);
        ASSERT_EQ(f.startResult, 0);
        EXPECT_EQ(f.dialog->SourceName(), "Orvane QF-70/90");
        f.dialog->RunCommand(ID_SCAN);
        ASSERT_EQ(manager.fake->sourceState, 5);
        EXPECT_FALSE(f.dialog->isEnabled());
        // PostMessageA only queues the message; the processEvents loop below delivers it. The 5000
        // ms bound turns a lost message into failed expectations instead of an endless wait.
        PostMessageA(f.dialog->MainWindow(), manager.fake->xferReadyMessage, 0, 0);
        QElapsedTimer clock;
        clock.start();
        while (!f.dialog->Strip()->HasThumbnails() && clock.elapsed() < 5000) QApplication::processEvents();
        EXPECT_EQ(f.dialog->Strip()->ThumbnailCount(), 3);
        EXPECT_EQ(f.C<QLabel>(1022)->text(), "/ 3");
        EXPECT_TRUE(f.dialog->isEnabled());
        // The end of the batch has taken the source from 5 down to 0 without a further call from
        // the test.
        EXPECT_EQ(manager.fake->sourceState, 0);
        EXPECT_TRUE(f.messages.shown.empty());
    }
    qfui::Uninstall();
}

TEST(ThroughTheDialog, SourceThatCannotOpenLeavesTheDialogUsable) {
    uitest::App();
    qfui::Install();
    FakeManager manager;
    ASSERT_NE(manager.fake, nullptr);
    // The refusal is scripted before the dialog starts, yet Start() still returns 0: it shows only
    // when the scan command opens the source.
    manager.fake->openDsRc = TWRC_FAILURE;
    {
        uitest::DialogFixture f(nullptr, MODEL_OTHER, true);
        ASSERT_EQ(f.startResult, 0);
        f.dialog->RunCommand(ID_SCAN);
        EXPECT_TRUE(f.messages.Showed(MSG_OPEN_DRIVER));
        EXPECT_TRUE(f.dialog->isEnabled());
        EXPECT_TRUE(f.dialog->ToolButton(ID_SCAN)->isEnabled());
        EXPECT_TRUE(f.dialog->isVisible());
    }
    qfui::Uninstall();
}

// A source manager that is missing or refused: the utility starts, and the
// user is told which file could not be loaded and why.
TEST(ThroughTheDialog, MissingOrRefusedSourceManagerStillStartsAndIsNamed) {
    uitest::App();
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        qftest::TempFolder windows;
        qftest::ScopedEnv env("QF_WINDOWS_DIR", windows.path());
        const std::string manager = windows.file("twain_32.so");
        if (damaged) {
            std::filesystem::copy_file(FAKE_DSM_PATH, manager);
            ASSERT_TRUE(qftest::DamageModule(manager, qftest::ModuleDamage::CutInItsSegments));
        }
        uitest::DialogFixture f(nullptr, MODEL_OTHER, true);
        EXPECT_EQ(f.startResult, 0);
        // The one message comes from the start itself, as no scan is asked for.
        ASSERT_EQ(f.messages.shown.size(), 1u);
        const std::string& text = f.messages.shown[0].text;
        // rfind with position 0 can match only at the start, so this checks the opening words.
        EXPECT_EQ(text.rfind("The TWAIN source manager could not be loaded", 0), 0u) << text;
        // For a missing file the path must be followed by the reason, No such file; for a damaged
        // one only a space after the path is required, which leaves the wording open.
        EXPECT_NE(text.find(manager + (damaged ? " " : ": No such file")), std::string::npos) << text;
        EXPECT_TRUE(f.dialog->ToolButton(ID_SCAN)->isEnabled());
    }
}

}  // namespace

#endif
