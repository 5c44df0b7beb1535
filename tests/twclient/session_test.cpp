// Opening and closing the source manager, selection and the default
// source, and the state rules of the members.
#include <filesystem>

#include "client_fixture.h"
#include "win32/module.h"

namespace {

using Step = std::pair<TW_UINT16, TW_UINT16>;

// Cast once, because the members return plain ints while the error codes have a type of their own.
const int kWrongState = static_cast<int>(tw_ErrWrongState);

// The refused second Open must not disturb the first: the Close after it still answers 0, and only
// then does Open succeed again.
TEST_F(ClientTest, OpenTwiceAnswersWrongStateUntilClosed) {
    OpenClient();
    EXPECT_EQ(client_.Open(), kWrongState);
    EXPECT_EQ(client_.Close(), 0);
    EXPECT_EQ(client_.Open(), 0);
}

TEST_F(ClientTest, OpenWithoutManagerFileFailsToLoad) {
    qftest::TempFolder empty;
    qftest::ScopedEnv env("QF_WINDOWS_DIR", empty.path());
    EXPECT_EQ(client_.Open(), static_cast<int>(tw_ErrLoad));
    // The repeated answer is the point: a failed load leaves nothing held, so Open tries again
    // rather than answering wrong state, and no Close is needed in between.
    EXPECT_EQ(client_.Open(), static_cast<int>(tw_ErrLoad));
}

// Unlike a missing file, a manager without its entry point has already been loaded when Open
// fails. The client therefore counts as open: another Open is a wrong state, and Close has to come
// first.
TEST_F(ClientTest, ManagerWithoutEntryKeepsModuleUntilClose) {
    qftest::TempFolder other;
    std::filesystem::copy_file(FAKE_DSM_NOENTRY_PATH, other.file("twain_32.so"));
    {
        // The redirect lives only in this block, so that the OpenClient below finds the fixture's
        // own manager folder again.
        qftest::ScopedEnv env("QF_WINDOWS_DIR", other.path());
        EXPECT_EQ(client_.Open(), static_cast<int>(tw_ErrNoEntry));
        EXPECT_EQ(client_.Open(), kWrongState);
        // Open manager rather than wrong state: the module is held, but there is no entry through
        // which to open the manager.
        EXPECT_EQ(client_.SelectDS(parent()), static_cast<int>(tw_ErrOpenManager));
        EXPECT_EQ(client_.Close(), 0);
    }
    OpenClient();
    EXPECT_EQ(client_.SelectDS(parent()), 0);
}

// The folder may end in either separator; the manager's name follows without a doubled one.
TEST_F(ClientTest, WindowsFolderWithTrailingSeparator) {
    for (const char* ending : {"/", "\\"}) {
        qftest::ScopedEnv env("QF_WINDOWS_DIR", windows_.path() + ending);
        EXPECT_EQ(client_.Open(), 0) << "folder ending in " << ending;
        ASSERT_NE(fake_, nullptr);
        EXPECT_EQ(client_.SelectDS(parent()), 0) << "the scripted manager was not the one loaded";
        client_.Close();
    }
}

TEST_F(ClientTest, ApplicationIdentity) {
    OpenClient();
    // Open by itself sends nothing to the manager, so a call that does is needed before the fake
    // has an identity to show.
    ASSERT_EQ(client_.SelectDS(parent()), 0);
    const TW_IDENTITY& app = fake_->lastOrigin;
    EXPECT_EQ(app.Version.MajorNum, 1);
    EXPECT_EQ(app.Version.MinorNum, 0);
    EXPECT_EQ(app.Version.Language, TWLG_USA);
    EXPECT_EQ(app.Version.Country, TWCY_USA);
    EXPECT_STREQ(app.Version.Info, "0.10");
    EXPECT_EQ(app.ProtocolMajor, 1);
    EXPECT_EQ(app.ProtocolMinor, 8);
    // The braces copy the field. EXPECT_EQ takes its arguments by reference, and TWAIN's
    // structures are packed, so the field may not be aligned for its type.
    EXPECT_EQ(TW_UINT32{app.SupportedGroups}, DG_CONTROL | DG_IMAGE | DF_APP2) << "TWAIN 2 where the peers are";
    EXPECT_STREQ(app.Manufacturer, "SOLVARIN INC");
    EXPECT_STREQ(app.ProductFamily, "Lumivue Utilities");
    EXPECT_STREQ(app.ProductName, "Lumivue Utility QF70/90");
}

// The default source is asked for before the selection so that the user's choice starts from it.
// The manager is open only for the length of the call.
TEST_F(ClientTest, SelectDsProposesDefaultAndClosesManager) {
    OpenClient();
    ASSERT_EQ(client_.SelectDS(parent()), 0);
    const std::vector<Step> expected{{DAT_PARENT, MSG_OPENDSM},
                                     {DAT_IDENTITY, MSG_GETDEFAULT},
                                     {DAT_IDENTITY, MSG_USERSELECT},
                                     {DAT_PARENT, MSG_CLOSEDSM}};
    EXPECT_EQ(Sequence(), expected);
    EXPECT_EQ(fake_->calls.front().parentWindow, parent());
    EXPECT_FALSE(fake_->managerOpen);
}

// A cancelled selection is an ordinary end: the manager is closed in turn and its entry kept, so
// the next SelectDS works without Close and Open. A refused manager open is different, see
// FailedManagerOpenNeedsCloseAndOpen.
TEST_F(ClientTest, SelectDsCancelledLeavesManagerClosed) {
    OpenClient();
    fake_->userChoice = -1;
    EXPECT_EQ(client_.SelectDS(parent()), static_cast<int>(tw_ErrSelectSource));
    EXPECT_FALSE(fake_->managerOpen);
    fake_->userChoice = 0;
    EXPECT_EQ(client_.SelectDS(parent()), 0);
    EXPECT_NE(client_.GetSelecedDS(parent()), nullptr);
}

// The missing window is caught before the manager is called, yet the answer is the same code as
// for a manager that refuses to open.
TEST_F(ClientTest, SelectDsNeedsParentWindow) {
    OpenClient();
    EXPECT_EQ(client_.SelectDS(nullptr), static_cast<int>(tw_ErrOpenManager));
    EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(ClientTest, GetSelectedDsNamesDefaultSource) {
    OpenClient();
    const char* name = client_.GetSelecedDS(parent());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Orvane QF-70/90");
    EXPECT_FALSE(fake_->managerOpen);

    // When the default cannot be read, the manager opened for the question must still be closed;
    // the cleared call list shows this second query alone.
    fake_->getDefaultRc = TWRC_FAILURE;
    fake_->calls.clear();
    EXPECT_EQ(client_.GetSelecedDS(parent()), nullptr);
    const std::vector<Step> expected{
        {DAT_PARENT, MSG_OPENDSM}, {DAT_IDENTITY, MSG_GETDEFAULT}, {DAT_PARENT, MSG_CLOSEDSM}};
    EXPECT_EQ(Sequence(), expected);
}

TEST_F(ClientTest, FailedManagerOpenNeedsCloseAndOpen) {
    OpenClient();
    fake_->openDsmRc = TWRC_FAILURE;
    EXPECT_EQ(client_.SelectDS(parent()), static_cast<int>(tw_ErrOpenManager));
    // The fake is willing again from here on, so the refusals that follow can come only from the
    // client.
    fake_->openDsmRc = TWRC_SUCCESS;
    fake_->calls.clear();
    // The manager's entry is forgotten: nothing reaches it any more.
    EXPECT_EQ(client_.SelectDS(parent()), static_cast<int>(tw_ErrOpenManager));
    EXPECT_EQ(client_.GetSelecedDS(parent()), nullptr);
    // StartScan reports the forgotten manager as a wrong state, where SelectDS above reports a
    // failed manager open.
    EXPECT_EQ(Start(Settings(1)), kWrongState);
    EXPECT_TRUE(fake_->calls.empty());
    client_.Close();
    OpenClient();
    EXPECT_EQ(client_.SelectDS(parent()), 0);
}

// The client is deliberately not opened. Each null argument is still reported as such, which shows
// that the arguments are checked before the state; only the complete call gets as far as wrong
// state.
TEST_F(ClientTest, StartScanChecksArgumentsThenState) {
    __ScanSetInterface settings = Settings(1);
    // The plus turns the lambda into a plain function pointer, the type StartScan takes.
    auto callback = +[](uint32_t, int) { return 1; };
    const int nullArgument = static_cast<int>(tw_ErrNullArgument);
    EXPECT_EQ(client_.StartScan(nullptr, callback, &settings), nullArgument);
    EXPECT_EQ(client_.StartScan(parent(), nullptr, &settings), nullArgument);
    EXPECT_EQ(client_.StartScan(parent(), callback, nullptr), nullArgument);
    EXPECT_EQ(client_.StartScan(parent(), callback, &settings), kWrongState);
}

TEST_F(ClientTest, StartScanFailuresUnwindToManagerClosed) {
    struct Case {
        const char* name;
        void (*script)(FakeDsm&);
        tw_ErrorCode result;
        std::vector<Step> tail;  // the last calls made
    };
    // Each tail shows how far the scan got and what was undone, innermost first. In the second
    // case GETFIRST and one GETNEXT yield the two names and the other GETNEXT finds the end of the
    // list; "Orvane QF-70/9" is one character short of the real name, so a near match must not be
    // opened.
    const Case cases[] = {
        {"manager refuses to open", [](FakeDsm& f) { f.openDsmRc = TWRC_FAILURE; }, tw_ErrOpenManager,
         {{DAT_PARENT, MSG_OPENDSM}}},
        {"no source of the suite", [](FakeDsm& f) { f.sources = {"Other Scanner", "Orvane QF-70/9"}; },
         tw_ErrOpenSource,
         {{DAT_IDENTITY, MSG_GETNEXT}, {DAT_IDENTITY, MSG_GETNEXT}, {DAT_PARENT, MSG_CLOSEDSM}}},
        {"empty source list", [](FakeDsm& f) { f.sources.clear(); }, tw_ErrOpenSource,
         {{DAT_IDENTITY, MSG_GETFIRST}, {DAT_PARENT, MSG_CLOSEDSM}}},
        {"source refuses to open", [](FakeDsm& f) { f.openDsRc = TWRC_FAILURE; }, tw_ErrOpenSource,
         {{DAT_IDENTITY, MSG_OPENDS}, {DAT_PARENT, MSG_CLOSEDSM}}},
        {"source refuses to be enabled", [](FakeDsm& f) { f.enableRc = TWRC_FAILURE; }, tw_ErrEnableSource,
         {{DAT_USERINTERFACE, MSG_ENABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}, {DAT_PARENT, MSG_CLOSEDSM}}},
    };
    OpenClient();
    for (const Case& c : cases) {
        // Assigned in place, so that each case starts with default answers and an empty call list
        // while the pointer stays valid.
        SCOPED_TRACE(c.name);
        *fake_ = FakeDsm{};
        c.script(*fake_);
        EXPECT_EQ(Start(Settings(1)), static_cast<int>(c.result));
        const std::vector<Step> sequence = Sequence();
        // Keeps the iterator below from reaching before the beginning: a tail of three steps needs
        // at least three calls.
        ASSERT_GE(sequence.size(), c.tail.size());
        EXPECT_EQ(std::vector<Step>(sequence.end() - static_cast<long>(c.tail.size()), sequence.end()), c.tail);
        EXPECT_EQ(fake_->sourceState, 0);
        if (c.result != tw_ErrOpenManager) {
            EXPECT_TRUE(BackToManagerClosed());
        } else {
            // A failed manager open forgets the manager until Close and Open.
            client_.Close();
            OpenClient();
        }
    }
}

// The search stops at the matching name: one GETNEXT after GETFIRST, then OPENDS at once, without
// reading the list to its end.
TEST_F(ClientTest, SourceIsOpenedByItsIdentityFromTheList) {
    OpenClient();
    ASSERT_EQ(Start(Settings(1)), 0);
    const std::vector<Step> opening{{DAT_PARENT, MSG_OPENDSM},
                                    {DAT_IDENTITY, MSG_GETFIRST},
                                    {DAT_IDENTITY, MSG_GETNEXT},
                                    {DAT_IDENTITY, MSG_OPENDS}};
    const std::vector<Step> sequence = Sequence();
    EXPECT_EQ(std::vector<Step>(sequence.begin(), sequence.begin() + 4), opening);
    for (const FakeCall& call : fake_->calls) {
        // Parent and identity calls are for the manager itself; the others must be addressed to
        // the opened source.
        EXPECT_EQ(call.toSource, call.dat != DAT_PARENT && call.dat != DAT_IDENTITY);
        EXPECT_EQ(call.rc, TWRC_SUCCESS);
    }
    const auto enable = Calls(DAT_USERINTERFACE, MSG_ENABLEDS);
    ASSERT_EQ(enable.size(), 1u);
    EXPECT_EQ(enable[0].showUI, 0);
    EXPECT_EQ(enable[0].modalUI, 1);
    EXPECT_EQ(enable[0].parent, parent());
}

TEST_F(ClientTest, ShowUiReachesEnable) {
    OpenClient();
    __ScanSetInterface settings = Settings(1);
    // A value other than 0 and 1, to show that the source receives a plain 1 and not the caller's
    // number.
    settings.showUI = 7;
    ASSERT_EQ(Start(settings), 0);
    const auto enable = Calls(DAT_USERINTERFACE, MSG_ENABLEDS);
    ASSERT_EQ(enable.size(), 1u);
    EXPECT_EQ(enable[0].showUI, 1);
}

// The refusals come from the client's own state: the unchanged call count proves that a running
// scan is not disturbed by a call to the manager.
TEST_F(ClientTest, MembersRefuseWhileScanning) {
    OpenClient();
    ASSERT_EQ(Start(Settings(1)), 0);
    const size_t calls = fake_->calls.size();
    EXPECT_EQ(client_.GetSelecedDS(parent()), nullptr);
    EXPECT_EQ(client_.SelectDS(parent()), kWrongState);
    EXPECT_EQ(fake_->calls.size(), calls);
}

// Close must undo the states in reverse order: disable the source, close it, then close the
// manager. The source is enabled here but has not announced a page.
TEST_F(ClientTest, CloseWhileEnabledWalksEveryStateDown) {
    OpenClient();
    ASSERT_EQ(Start(Settings(1)), 0);
    fake_->calls.clear();
    EXPECT_EQ(client_.Close(), 0);
    const std::vector<Step> expected{
        {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}, {DAT_PARENT, MSG_CLOSEDSM}};
    EXPECT_EQ(Sequence(), expected);
    const auto disable = Calls(DAT_USERINTERFACE, MSG_DISABLEDS);
    EXPECT_EQ(disable[0].showUI, 255);
    // The same window that was given when the source was enabled.
    EXPECT_EQ(disable[0].parent, parent());
    EXPECT_FALSE(fake_->managerOpen);
    EXPECT_EQ(fake_->sourceState, 0);
    OpenClient();
}

// The session belongs to the process and not to the object, so client_ loses it when another
// object is destroyed. Its members must then answer with refusals instead of using what is gone,
// and null arguments are still reported first. Close answers 0, but Open does not bring the
// session back.
TEST_F(ClientTest, MembersWithoutSession) {
    OpenClient();
    { tw_Interface other; }  // its destructor takes the process's session away
    __ScanSetInterface settings = Settings(1);
    MSG msg{};
    EXPECT_EQ(client_.SelectDS(parent()), kWrongState);
    EXPECT_EQ(client_.GetSelecedDS(parent()), nullptr);
    EXPECT_EQ(client_.GetScanImage(), nullptr);
    // 0 means the message was not taken, so an application's loop goes on to dispatch it itself.
    EXPECT_EQ(client_.HandleMessage(nullptr, &msg), 0);
    client_.FreeScanImage();
    EXPECT_EQ(client_.StartScan(parent(), nullptr, &settings), static_cast<int>(tw_ErrNullArgument));
    EXPECT_EQ(client_.StartScan(parent(), +[](uint32_t, int) { return 1; }, &settings), kWrongState);
    EXPECT_EQ(client_.Close(), 0);
    EXPECT_EQ(client_.Open(), kWrongState);
}

TEST_F(ClientTest, AssignmentCopiesTheModuleHandle) {
    OpenClient();
    // Both objects free the module they hold; one more load keeps the count right.
    ASSERT_NE(LoadLibraryA(managerPath_.c_str()), nullptr);
    tw_Interface copy;
    copy = client_;
    // Open was never called on the copy, yet it counts as open because of the handle it received.
    EXPECT_EQ(copy.Open(), kWrongState);
}

}  // namespace
