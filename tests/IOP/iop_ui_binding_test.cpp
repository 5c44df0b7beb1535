// The user-interface binding as the recording scanui module sees it: the
// UI_Entry codes and their order, refusals, and the settings-only window.
#include <vector>

#include "iop_manager_fixture.h"
#include "iop_messages.h"
#include "ui_entry.h"
#include "win32/module.h"

using ioptest::ClientLog;
using ioptest::Code;
using ioptest::ManagerTest;

namespace {

// Drives the manager's user-interface calls against the recorder module and compares the UI_Entry
// codes it logged, the manager's state and the message boxes. The fixture loads the recorder
// itself and reads its logs through the three exported controls. It relies on the manager loading
// the same module, so that both share one set of globals. The fixture's own handle keeps those
// logs readable after the manager has released the module. In the logs 1493 is open, 1494 enable,
// 1496 the window request, 1500 the settings-only enable and 1495 close.
class UiBindingTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    recorder_ = LoadLibraryA(IOP_RECORDER_PATH);
    ASSERT_NE(recorder_, nullptr) << QfModuleLoadError();
    reset_ = reinterpret_cast<void (*)(int, int)>(GetProcAddress(recorder_, "RecorderReset"));
    codes_ = reinterpret_cast<int (*)(int*, int)>(GetProcAddress(recorder_, "RecorderCodes"));
    events_ = reinterpret_cast<int (*)(uint32_t*, int)>(GetProcAddress(recorder_, "RecorderEvents"));
    ASSERT_TRUE(reset_ && codes_ && events_);
    // Refuses nothing and empties the logs, which live in the module's globals and could otherwise
    // carry over from an earlier test.
    reset_(0, 0);
  }
  void TearDown() override {
    // The manager goes first: it may still hold the recorder's client function, whose code must
    // stay mapped until then.
    ManagerTest::TearDown();
    FreeLibrary(recorder_);
  }

  std::vector<int> Codes() {
    std::vector<int> out(64);
    // The recorder returns its full count, not the number copied, so a test must stay within 64
    // calls; entries past that would read as zero.
    out.resize(size_t(codes_(out.data(), 64)));
    return out;
  }
  std::vector<uint32_t> UiEvents() {
    std::vector<uint32_t> out(64);
    out.resize(size_t(events_(out.data(), 64)));
    return out;
  }

  HMODULE recorder_ = nullptr;
  void (*reset_)(int, int) = nullptr;
  int (*codes_)(int*, int) = nullptr;
  int (*events_)(uint32_t*, int) = nullptr;
  HWND parent_ = reinterpret_cast<HWND>(uintptr_t(0x1234));
};

}  // namespace

TEST_F(UiBindingTest, EnableAndDisableSpeakTheCodesInOrder) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(iop_->EnableIop(parent_, 0), 0);
  // With 0 as its second argument EnableIop succeeds without a single call into the interface.
  EXPECT_TRUE(Codes().empty());

  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1494, 1496}));
  EXPECT_EQ(manager_->State()->uiActive, 1);
  // 0x5C41 is what the recorder writes for the window request, so the handle has travelled from
  // the module into the state.
  EXPECT_EQ(manager_->State()->uiWindow, reinterpret_cast<HWND>(uintptr_t(0x5C41)));

  // The interface registered its client with the manager it was given.
  uint32_t v = 300;
  // 300 has to differ from the resolution in force, 400, for a change event to be due.
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &v), 0);
  std::vector<uint32_t> seen = UiEvents();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), uint32_t(IOP_EVENT_CURRENT_CHANGED));

  EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 1);
  EXPECT_EQ(iop_->PumpMessageLoop(), -1);
  // The two message calls together add a single 1499 to the log, as the full list after DisableIop
  // confirms.
  EXPECT_EQ(Codes().back(), 1499);

  ASSERT_EQ(iop_->DisableIop(), 0);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1494, 1496, 1499, 1495}));
  EXPECT_EQ(manager_->State()->uiActive, 0);
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
  EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 0);
  // Its client is gone with it.
  size_t before = UiEvents().size();
  // A close request is an occasion to notify clients. An unchanged count shows that the recorder's
  // client was unregistered on close; the log itself stays readable through the fixture's handle.
  iop_->CloseUIRequest();
  EXPECT_EQ(UiEvents().size(), before);
  EXPECT_TRUE(boxes_.boxes.empty());
}

// A second enable without a disable between repeats the whole 1493, 1494, 1496 sequence but keeps
// the module handle. Closing the manager with the interface still active must send 1495 and
// release the module.
TEST_F(UiBindingTest, ASecondEnableReusesTheLoadedModule) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  HMODULE first = manager_->State()->uiModule;
  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  EXPECT_EQ(manager_->State()->uiModule, first);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1494, 1496, 1493, 1494, 1496}));
  iop_->CloseIopManager();
  EXPECT_EQ(Codes().back(), 1495);
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
}

namespace {
// Counts calls to an entry that reports success without logging a code, so a wrongly reused
// binding shows up both here and as a gap in the recorder's log.
int staleEntryCalls = 0;
int StaleEntry(int, int, void*) {
  ++staleEntryCalls;
  return 0;
}
}  // namespace

TEST_F(UiBindingTest, TheSettingsOnlyWindowLoadsTheModuleAgain) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  ASSERT_EQ(iop_->DisableIop(), 0);
  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  // A binding the manager holds is not reused: the entry comes from the module again.
  staleEntryCalls = 0;
  manager_->State()->uiEntry = &StaleEntry;
  // Drops the codes of the earlier enables, so that the list below holds the settings-only opening
  // alone. The reset also forgets the recorder's manager, which the next open sets again.
  reset_(0, 0);
  ASSERT_EQ(manager_->EnableIopUIOnly(parent_), 0);
  EXPECT_EQ(staleEntryCalls, 0);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1500, 1496}));
  EXPECT_NE(manager_->State()->uiModule, nullptr);
  ASSERT_EQ(manager_->DisableIopUIOnly(1), 0);
  iop_->CloseIopManager();
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
}

// Closing with 0 puts back the values held when the window opened, and closing with 1 keeps the
// changes. In both cases clients get IOP_EVENT_SETTINGS_UI_ENDED with that same number as its
// parameter.
TEST_F(UiBindingTest, SettingsOnlyWindowRestoresOnCancel) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  ASSERT_EQ(manager_->EnableIopUIOnly(parent_), 0);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1500, 1496}));
  EXPECT_NE(manager_->State()->settingsSnapshot, nullptr);

  uint32_t v = 200, brightness = 30;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &v), 0);
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_BRIGHTNESS, &brightness), 0);
  // Leaves out the events of the two changes above, so that what follows comes from closing the
  // window.
  ClientLog::Events().clear();
  ASSERT_EQ(manager_->DisableIopUIOnly(0), 0);
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1500, 1496, 1495}));
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 400u);
  EXPECT_EQ(U32(IOP_ICAP_BRIGHTNESS), 17u);
  ASSERT_FALSE(ClientLog::Events().empty());
  // Looks at the last event only, because restoring the values may notify clients before the end
  // is announced. The accepted close further down restores nothing and must deliver exactly one
  // event.
  EXPECT_EQ(ClientLog::Events().back(),
            (std::pair<uint32_t, uintptr_t>(IOP_EVENT_SETTINGS_UI_ENDED, 0)));
  EXPECT_EQ(manager_->State()->settingsSnapshot, nullptr);
  EXPECT_EQ(manager_->State()->uiActive, 0);
  // The module stays loaded for the next window, and goes with the device.
  EXPECT_NE(manager_->State()->uiModule, nullptr);

  ASSERT_EQ(manager_->EnableIopUIOnly(parent_), 0);
  // The cancel has brought the resolution back to 400, so 200 is a real change again.
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &v), 0);
  ClientLog::Events().clear();
  ASSERT_EQ(manager_->DisableIopUIOnly(1), 0);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 200u);
  EXPECT_EQ(ClientLog::Events(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{IOP_EVENT_SETTINGS_UI_ENDED, 1}}));
  iop_->CloseIopManager();
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
}

// Each row refuses one step of the opening, and the log must stop at that step: no later code is
// sent, and no 1495 either.
TEST_F(UiBindingTest, ARefusingInterface) {
  ASSERT_EQ(Open(), 0);
  struct Row {
    int refused;
    uint32_t failure;
    std::vector<int> codes;
  } rows[] = {
      {UI_ENTRY_OPEN, IOP_ERR_UI_INIT, {1493}},
      {UI_ENTRY_ENABLE, IOP_ERR_SHOW_UI, {1493, 1494}},
      {UI_ENTRY_GETHWND, IOP_ERR_SHOW_UI, {1493, 1494, 1496}},
  };
  for (const Row& row : rows) {
    // Starts the row with an empty log. Since no close was sent, the client registered in the
    // enable row is still with the manager when the window-request row opens again, hence the
    // lower bound on the boxes instead of an exact count.
    reset_(row.refused, 1);
    size_t boxes = boxes_.boxes.size();
    EXPECT_EQ(iop_->EnableIop(parent_, 1), Code(IopMessages::DisplayedId(row.failure)));
    EXPECT_EQ(Codes(), row.codes);
    // The failure is shown (a second open also finds the interface's client
    // still registered, which the manager reports too).
    EXPECT_GE(boxes_.boxes.size(), boxes + 1);
    EXPECT_EQ(manager_->State()->uiActive, 0);
    EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 0);
  }

  // An interface that will not close stays loaded and active.
  reset_(UI_ENTRY_CLOSE, 1);
  // Refusing the close does not touch the opening, so the interface comes up normally before
  // DisableIop meets the refusal.
  ASSERT_EQ(iop_->EnableIop(parent_, 1), 0);
  EXPECT_EQ(iop_->DisableIop(), Code(IopMessages::DisplayedId(IOP_ERR_CLOSE_UI)));
  EXPECT_EQ(Codes(), (std::vector<int>{1493, 1494, 1496, 1495}));
  EXPECT_EQ(manager_->State()->uiActive, 1);
  EXPECT_NE(manager_->State()->uiModule, nullptr);
  EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 1);
  // Lifts the refusal, so the same DisableIop now succeeds and the module is released.
  reset_(0, 0);
  EXPECT_EQ(iop_->DisableIop(), 0);
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
}

TEST_F(UiBindingTest, MissingModuleOrEntry) {
  ASSERT_EQ(Open(), 0);
  IopSetUiModulePath("/nonexistent/folder/scanui.dll");
  EXPECT_EQ(iop_->EnableIop(parent_, 1), Code(IopMessages::DisplayedId(IOP_ERR_NO_SCANUI)));
  EXPECT_EQ(manager_->EnableIopUIOnly(parent_), Code(IopMessages::DisplayedId(IOP_ERR_NO_SCANUI)));
  // A module without UI_Entry.
  IopSetUiModulePath(QF_INSTALL_STAGE "/imgenhance.so");
  EXPECT_EQ(iop_->EnableIop(parent_, 1), Code(IopMessages::DisplayedId(IOP_ERR_NO_UI_ENTRY)));
  // One box for each failed call: two for the path that does not exist and one for the module
  // without the entry.
  EXPECT_EQ(boxes_.boxes.size(), 3u);
  // The recorder is loaded by the fixture all along, but the manager was pointed elsewhere and
  // must not have reached it.
  EXPECT_TRUE(Codes().empty());
  iop_->CloseIopManager();
  EXPECT_EQ(manager_->State()->uiModule, nullptr);
}
