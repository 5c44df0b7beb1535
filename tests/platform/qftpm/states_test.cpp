// Opening and closing, the states of the source, events and custom data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_manager.h"
#include <cstdlib>

#include "test_app.h"
#include "win32/module.h"
#include "win32/msgbox.h"

namespace tpmtest {
namespace {

// Gathers message boxes as "caption: text" lines while it lives, so a test can read them. The
// constructor saves the earlier handler and its context and the destructor puts both back, so
// nested objects must go in reverse order. The handler holds this object's address: it must stay
// where it was built.
struct Boxes {
  Boxes() { previous = QfSetMessageBoxHandler(&Record, this, &previousContext); }
  ~Boxes() { QfSetMessageBoxHandler(previous, previousContext); }
  // Answers IDOK at once, so a box never waits for a user. The context is the Boxes pointer that
  // the constructor registered.
  static int Record(HWND, const char* text, const char* caption, UINT, void* context) {
    static_cast<Boxes*>(context)->texts.push_back(std::string(caption) + ": " + text);
    return IDOK;
  }
  std::vector<std::string> texts;
  QfMessageBoxHandler previous = nullptr;
  void* previousContext = nullptr;
};

TEST(SourceStates, OpeningGivesTheManagerTheDeviceAndClosingEndsIt) {
  TestApp app;
  ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
  EXPECT_EQ(FakeManager::Log().opens, 1);
  EXPECT_EQ(FakeManager::Log().deviceKey, "OrvaneLumivueQF");
  ASSERT_EQ(app.CloseSource(), TWRC_SUCCESS);
  // The log belongs to FakeManager's static state, not to one manager, so it can still be read
  // after the manager is deleted. TestApp's constructor clears it, which is why the counts here
  // are exact.
  EXPECT_EQ(FakeManager::Log().disables, 1);
  EXPECT_EQ(FakeManager::Log().closes, 1);
  EXPECT_EQ(FakeManager::Log().deleted, 1);
  EXPECT_EQ(FakeManager::Log().applicationName, "qftpm test application");
  // Opened again in the same process.
  ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
  // The log runs on through the second opening, so the count goes from 1 to 2.
  EXPECT_EQ(FakeManager::Log().opens, 2);
}

TEST(SourceStates, AManagerThatCannotOpenShowsItsTextAndTheOpenFails) {
  Boxes boxes;
  FakeManager::OpenResult() = static_cast<int>(0xC000FFD2);
  TestApp app;
  EXPECT_EQ(app.OpenSource(), TWRC_FAILURE);
  // The result is static and would make later openings fail too. It is put back before the first
  // ASSERT, since a failing ASSERT leaves the test at once.
  FakeManager::OpenResult() = 0;
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Boxes::Record joins the two parts: the caption is "Orvane QF-70/90", the text "No scanner
  // answers."
  EXPECT_EQ(boxes.texts[0], "Orvane QF-70/90: No scanner answers.");
  EXPECT_EQ(FakeManager::Log().deleted, 1);
}

// A module that could not be loaded while the manager opened is named after
// the manager's own text; one that failed before the open is not.
TEST(SourceStates, AModuleTheManagerCouldNotLoadIsNamedInItsMessage) {
  EXPECT_EQ(LoadLibraryA("/nonexistent/before.so"), nullptr);
  Boxes boxes;
  FakeManager::OpenResult() = static_cast<int>(0xC000FFEC);
  FakeManager::OpenLoads() = "/nonexistent/scsidrv.so";
  TestApp app;
  EXPECT_EQ(app.OpenSource(), TWRC_FAILURE);
  FakeManager::OpenResult() = 0;
  FakeManager::OpenLoads().clear();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Orvane QF-70/90: No scanner answers.\n/nonexistent/scsidrv.so: No such file or directory");

  // Nothing failed to load during this open: the manager's text alone.
  FakeManager::OpenResult() = static_cast<int>(0xC000FFD2);
  // The same TestApp tries again: the source manager is still open from the first attempt, so only
  // the source's opening is repeated. Boxes keeps the earlier text, hence index 1 below.
  EXPECT_EQ(app.OpenSource(), TWRC_FAILURE);
  FakeManager::OpenResult() = 0;
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[1], "Orvane QF-70/90: No scanner answers.");
}

TEST(SourceStates, TripletsOutOfTheirStatesAreRefused) {
  TestApp app;
  ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
  TW_HANDLE image = nullptr;
  TW_IMAGEINFO info{};
  TW_IMAGEMEMXFER strip{};
  TW_PENDINGXFERS pending{};
  TW_CUSTOMDSDATA custom{};
  TW_USERINTERFACE ui{0, 0, app.window()};
  struct Triplet {
    const char* what;
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    void* data;
    TW_UINT16 condition;
  };
  // State 4: the source is open but not enabled. Transfers are refused as out of sequence; the
  // last row is refused for its message, which the user interface triplet does not have, so its
  // condition differs.
  const Triplet inState4[] = {
      {"native transfer", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image, TWCC_SEQERROR},
      {"memory transfer", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip, TWCC_SEQERROR},
      {"image information", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info, TWCC_SEQERROR},
      {"end of transfer", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, TWCC_SEQERROR},
      {"reset of transfers", DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, TWCC_SEQERROR},
      {"disable before enable", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui, TWCC_SEQERROR},
      {"file transfer", DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr, TWCC_SEQERROR},
      {"unknown message", DG_CONTROL, DAT_USERINTERFACE, MSG_GETFIRST, &ui, TWCC_BADPROTOCOL},
  };
  for (const Triplet& t : inState4) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(app.Call(t.dg, t.dat, t.msg, t.data), TWRC_FAILURE);
    EXPECT_EQ(app.Condition(), t.condition);
    EXPECT_EQ(app.Condition(), TWCC_SUCCESS) << "reading the status clears it";
  }

  // Enabled with its window, the source waits in state 5 for the user's scan, so a transfer is
  // still out of sequence.
  ASSERT_EQ(app.Enable(true), TWRC_SUCCESS);
  EXPECT_EQ(FakeManager::Log().enables, 1);
  const Triplet inState5[] = {
      {"capability set", DG_CONTROL, DAT_CAPABILITY, MSG_SET, nullptr, TWCC_SEQERROR},
      {"enable twice", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui, TWCC_SEQERROR},
      {"custom data", DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &custom, TWCC_SEQERROR},
      {"native transfer before the source is ready", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image, TWCC_SEQERROR},
      {"layout set", DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &info, TWCC_SEQERROR},
  };
  for (const Triplet& t : inState5) {
    SCOPED_TRACE(t.what);
    // A null data pointer marks the capability row, which needs a filled container: SetOne builds
    // one. In the state 4 table a null pointer is passed on as it is.
    if (!t.data) {
      EXPECT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, 1), TWRC_FAILURE);
    } else {
      EXPECT_EQ(app.Call(t.dg, t.dat, t.msg, t.data), TWRC_FAILURE);
    }
    EXPECT_EQ(app.Condition(), t.condition);
  }
  // Still 0 although the loop tried to set 1: the refused set changed nothing.
  EXPECT_EQ(app.Current(ICAP_PIXELTYPE), 0) << "values are still read";
  EXPECT_EQ(app.Disable(), TWRC_SUCCESS);
  // The same set that was refused in state 5 succeeds once Disable has brought the source back to
  // state 4.
  EXPECT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, 1), TWRC_SUCCESS);
}

TEST(SourceStates, TheSourcesWindowAsksToCloseThroughTheApplicationsLoop) {
  TestApp app;
  ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
  ASSERT_EQ(app.Enable(true), TWRC_SUCCESS);
  EXPECT_EQ(app.WaitNotice(50), MSG_NULL) << "nothing to report yet";
  FakeManager::Latest()->CloseUIRequest();
  EXPECT_EQ(app.WaitNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(app.Disable(), TWRC_SUCCESS);
  EXPECT_EQ(app.CloseSource(), TWRC_SUCCESS);
  // Read after the close, so the count covers the enabling, the close request, the disabling and
  // the closing.
  EXPECT_EQ(FakeManager::Log().callsInsideCallback, 0);
}

TEST(SourceStates, TheSettingsOnlyWindowEndsWithOkOrCancel) {
  // The value travels as the event's parameter: 1 must arrive as MSG_CLOSEDSOK, 0 as
  // MSG_CLOSEDSREQ. Each round has its own TestApp, so Latest() is that round's manager.
  for (uintptr_t ok : {1u, 0u}) {
    TestApp app;
    ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
    ASSERT_EQ(app.Enable(true), TWRC_SUCCESS);
    FakeManager::Latest()->Raise(IOP_EVENT_SETTINGS_UI_ENDED, ok);
    EXPECT_EQ(app.WaitNotice(), ok ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
    EXPECT_EQ(app.Disable(), TWRC_SUCCESS);
  }
}

TEST(SourceStates, CustomDataIsHandedOutAsAPlainBlockAndCheckedWhenItComesBack) {
  TestApp app;
  ASSERT_EQ(app.OpenSource(), TWRC_SUCCESS);
  TW_CUSTOMDSDATA custom{};
  ASSERT_EQ(app.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &custom), TWRC_SUCCESS);
  void* handle = static_cast<void*>(custom.hData);
  ASSERT_NE(handle, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(handle);
  // The block starts with a little-endian count, and the length is that count plus its own four
  // bytes: 10 00 00 00 goes with a length of 20. The cast keeps the top byte's shift out of the
  // sign bit; the unary plus yields a value, so the macro binds no reference to the struct's
  // field.
  EXPECT_EQ(+custom.InfoLength, 4 + (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24));
  EXPECT_EQ(app.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &custom), TWRC_SUCCESS) << "replayed as taken";
  // The application owns the block and frees it, only after MSG_SET has read it.
  std::free(handle);

  // Both blocks claim more than they hold. A count of 4 needs 4 + 4 = 8 bytes and gets 4; a count
  // of 100 needs 104 and gets 20.
  struct Bad {
    const char* what;
    uint32_t count;        // the block's own record count
    TW_UINT32 infoLength;
    size_t blockBytes;
  } bad[] = {
      {"shorter than its count", 4, 4, 4},
      {"count beyond the length", 100, 20, 20},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    void* block = std::calloc(1, b.blockBytes);
    auto* p = static_cast<uint8_t*>(block);
    // Lays the count down in the order the source reads it, lowest byte first: 100 becomes 64 00
    // 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(b.count >> (8 * i));
    TW_CUSTOMDSDATA data{b.infoLength, block};
    EXPECT_EQ(app.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data), TWRC_FAILURE);
    EXPECT_EQ(app.Condition(), TWCC_BADVALUE);
    std::free(block);
  }
}

// Run in a process of its own: once the source has started its own Qt
// application, it keeps it for the life of the process.
TEST(SourceWindowDeathTest, WithoutADisplayTheWindowIsRefusedWithAPlainMessage) {
  // In this style the child runs the test binary afresh instead of going on from a fork, so it
  // inherits no threads and no Qt application from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code alone, so its checks are chained into ok, where the
  // first failure skips the rest. The variables are cleared in the child only. _Exit ends it
  // without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        Boxes boxes;
        TestApp app;
        bool ok = app.OpenSource() == TWRC_SUCCESS;
        ok = ok && app.Enable(true) == TWRC_FAILURE && app.Condition() == TWCC_OPERATIONERROR;
        ok = ok && boxes.texts.size() == 1 && boxes.texts[0].find("no display") != std::string::npos;
        ok = ok && FakeManager::Log().enables == 0;
        // Without the window the source still scans.
        ok = ok && app.Enable(false) == TWRC_SUCCESS;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tpmtest
