/*
 * Drives the source manager through its single entry point, DSM_Entry, as an application would
 * and, for notices, as a source would. The fixture lays out a folder of fake sources, points
 * environment variables at it and loads the manager; the fake sources append each call they log to
 * ds.log, which the tests compare with the triplets they sent. Calls follow the TWAIN order: open
 * the manager, open a source, use it, close the source, close the manager. Refused calls are
 * followed by Condition, which reads the reason and clears it. The callback tests record what the
 * application hears in the shared notices object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorded_boxes.h"
#include "temp_folder.h"
#include "twain.h"
#include "unusual_files.h"
#include "win32/module.h"
#include "win32/window.h"

namespace {

namespace fs = std::filesystem;

// A source folder of the test's own, with two sources (one in a maker's
// subfolder), one module without DS_Entry and a file that is no source.
class SourceManagerTest : public ::testing::Test {
protected:
    // The environment variables are set in the initializers from folder_, which is declared first.
    // The files are copied before any test opens the manager, so a test that wants another layout
    // must change it before its own OpenManager.
    SourceManagerTest()
        : twainDir_("QF_TWAIN_DIR", folder_.file("twain_32")),
          log_("QF_FAKE_DS_LOG", folder_.file("ds.log")),
          windows_("QF_WINDOWS_DIR", folder_.path()),
          window_(QfCreateHeadlessWindow(DefWindowProcA, nullptr)) {
        fs::create_directories(folder_.file("twain_32/Maker"));
        fs::copy_file(FAKE_DS_B_PATH, folder_.file("twain_32/Maker/b.ds"));
        fs::copy_file(FAKE_DS_A_PATH, folder_.file("twain_32/a.ds"));
        fs::copy_file(FAKE_DS_NOENTRY_PATH, folder_.file("twain_32/Maker/noentry.ds"));
        folder_.write("twain_32/readme.txt", "not a source");
        module_ = LoadLibraryA(TWAIN_DSM_PATH);
        if (module_) dsm_ = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(module_, "DSM_Entry"));
        std::strcpy(app_.ProductName, "Test Application");
    }
    // Tests that already closed the manager get a refused second close here, which is why the
    // result is not checked. The close needs window_ and the loaded library, so both are released
    // after it.
    ~SourceManagerTest() override {
        // The manager may stay loaded in the process: leave it closed for the next test.
        if (dsm_) Manager(DAT_PARENT, MSG_CLOSEDSM, &window_);
        if (module_) FreeLibrary(module_);
        DestroyWindow(window_);
    }

    // Sends a triplet meant for the manager itself: the destination is null. Triplets for a source
    // call dsm_ directly with the source's identity. dsm_ must not be null, so each test asserts
    // that first.
    TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return dsm_(&app_, nullptr, DG_CONTROL, dat, msg, data);
    }
    TW_UINT16 OpenManager() { return Manager(DAT_PARENT, MSG_OPENDSM, &window_); }
    // Reading the condition also resets it, so a test gets the reason for a failure once and has
    // to ask before the next status read.
    TW_UINT16 Condition() {
        // The fields start at 0xffff so that a status the manager never filled in cannot pass for
        // TWCC_SUCCESS, which is 0.
        TW_STATUS status{0xffff, 0xffff};
        EXPECT_EQ(Manager(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        return status.ConditionCode;
    }
    // Only the name is filled in and the Id stays 0, so a source opened with this is looked up by
    // its name. The name must fit the fixed ProductName array, as strcpy does not check.
    TW_IDENTITY Named(const char* name) {
        TW_IDENTITY identity{};
        std::strcpy(identity.ProductName, name);
        return identity;
    }
    // The log lines of one source, without its name.
    std::vector<std::string> DsLog(const std::string& product) {
        // The separator is part of the prefix, so a product whose name merely begins with the
        // wanted one does not match.
        std::vector<std::string> seen;
        for (const std::string& line : DsLog())
            if (line.rfind(product + "|", 0) == 0) seen.push_back(line.substr(product.size() + 1));
        return seen;
    }
    // A log that does not exist yet reads as no lines at all.
    std::vector<std::string> DsLog() {
        std::vector<std::string> lines;
        std::ifstream in(folder_.file("ds.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    qftest::TempFolder folder_;
    qftest::ScopedEnv twainDir_;
    qftest::ScopedEnv log_;
    qftest::ScopedEnv windows_;
    HMODULE module_ = nullptr;
    DSMENTRYPROC dsm_ = nullptr;
    TW_IDENTITY app_{};
    HWND window_;
};

TEST_F(SourceManagerTest, ApplicationOpensListsOpensUsesAndClosesASource) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    // The unary plus makes a copy of the field. The TWAIN records are packed, and the test macros
    // would otherwise bind a reference to a field that may be misaligned.
    EXPECT_NE(+app_.Id, 0u) << "the manager assigns the application's Id";

    std::vector<TW_IDENTITY> listed;
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &identity))
        listed.push_back(identity);
    // Asking again after the end must keep giving the end of the list, not start over.
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);
    // Four files lie in the folder, but the module without DS_Entry and the text file must not be
    // listed.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_STREQ(listed[0].ProductName, "Fake Source A");
    EXPECT_STREQ(listed[1].ProductName, "Fake Source B");
    EXPECT_STREQ(listed[1].Manufacturer, "Fake Maker");
    EXPECT_NE(+listed[0].Id, +listed[1].Id);
    EXPECT_NE(+listed[0].Id, +app_.Id);
    // The fake source writes 999 into its Id when asked for its identity; the manager has to
    // replace that with an Id of its own.
    EXPECT_NE(+listed[0].Id, 999u);

    // Nothing has been opened or selected yet, so the first listed source is the default.
    TW_IDENTITY byDefault{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
    EXPECT_STREQ(byDefault.ProductName, "Fake Source A");

    TW_IDENTITY source = Named("Fake Source B");
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    // The request carried only a name; the Id and the other fields come back filled in, and the Id
    // is the one given while listing.
    EXPECT_EQ(+source.Id, +listed[1].Id);
    EXPECT_STREQ(source.ProductFamily, "Fakes");

    TW_CAPABILITY capability{ICAP_XRESOLUTION, TWON_ONEVALUE, nullptr};
    // TWRC_CHECKSTATUS is what the fake answers to any triplet it does not handle, so getting it
    // back shows that the call reached the source and its answer was passed on unchanged.
    EXPECT_EQ(dsm_(&app_, &source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_CHECKSTATUS)
        << "the source's own answer";
    TW_HANDLE image = nullptr;
    EXPECT_EQ(dsm_(&app_, &source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_CHECKSTATUS);

    // The source now is the default.
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
    EXPECT_STREQ(byDefault.ProductName, "Fake Source B");

    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    ASSERT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);

    // What source B saw after listing: identity with its final Id, open, two triplets, close.
    std::vector<std::string> seen;
    // "Fake Source B|" is 14 characters long, so substr(14) leaves the part after the product
    // name.
    for (const std::string& line : DsLog())
        if (line.rfind("Fake Source B|", 0) == 0) seen.push_back(line.substr(14));
    const std::string id = std::to_string(source.Id);
    const std::string app = std::to_string(app_.Id);
    char capabilityLine[128], imageLine[128];
    // The numbers are the triplet in decimal: DG_CONTROL 1, DAT_CAPABILITY 1, MSG_SET 6. In the
    // next line they are DG_IMAGE 2, DAT_IMAGENATIVEXFER 260 (0x0104) and MSG_GET 1. The address
    // is compared too, so the manager must hand over the caller's own pointer, not a copy of the
    // record.
    std::snprintf(capabilityLine, sizeof capabilityLine, "dispatch|1|1|6|%p", static_cast<void*>(&capability));
    std::snprintf(imageLine, sizeof imageLine, "dispatch|2|260|1|%p", static_cast<void*>(&image));
    const std::vector<std::string> expected = {
        "identity|" + id + "|" + app + "|0|(nil)",  // while listing
        "identity|" + id + "|" + app + "|0|(nil)",  // before the open
        "open|" + id + "|" + app + "|0|(nil)",
        capabilityLine,
        imageLine,
        "close|" + id + "|0|0|(nil)",
    };
    // The comparison is exact, so an extra call to the source fails the test as well as a missing
    // or misplaced one. The close line has 0 for the application because the fake logs only its
    // own Id there.
    EXPECT_EQ(seen, expected);
}

TEST_F(SourceManagerTest, TripletsOutOfStateAreRefusedWithTheirConditionCodes) {
    ASSERT_NE(dsm_, nullptr);
    TW_IDENTITY identity{};
    TW_CAPABILITY capability{};

    // Manager closed.
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    EXPECT_EQ(Condition(), TWCC_SUCCESS) << "reading the status clears it";
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    // While the manager is closed the state is judged before the destination: the same kind of
    // call gives TWCC_BADDEST further down, once the manager is open.
    EXPECT_EQ(dsm_(&app_, &identity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof entry;
    EXPECT_EQ(Manager(DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);

    // Manager open, no source.
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    // The refused second open must leave the first one standing, as the calls below rely on it.
    EXPECT_EQ(OpenManager(), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    TW_IDENTITY a = Named("Fake Source A");
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    EXPECT_EQ(dsm_(&app_, &a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    TW_IDENTITY unknown = Named("No Such Source");
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &unknown), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
    TW_IDENTITY stranger{};
    // An Id the manager has not given to any application.
    stranger.Id = app_.Id + 100;
    EXPECT_EQ(dsm_(&stranger, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_FAILURE);
    // The stranger's failure is read through app_, so the condition is expected to be shared, not
    // kept for each application.
    EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);

    // A source open.
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_SUCCESS);
    TW_IDENTITY b = Named("Fake Source B");
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &b), TWRC_FAILURE);
    // One source at a time: B exists and could be opened, but A already holds the connection.
    EXPECT_EQ(Condition(), TWCC_MAXCONNECTIONS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    // The name is still right and only the Id differs, so this shows that an open source is
    // recognised by its Id.
    TW_IDENTITY wrong = a;
    wrong.Id += 50;
    EXPECT_EQ(dsm_(&app_, &wrong, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &wrong), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);

    // A refused close keeps the source open.
    {
        // The fake reads this variable at each close, so the refusal lasts only as long as this
        // block and the later close succeeds.
        qftest::ScopedEnv closeFails("QF_FAKE_DS_CLOSE_FAIL", "1");
        EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_FAILURE);
    }
    // The fake's own answer shows that A is still loaded and reachable after its refused close.
    EXPECT_EQ(dsm_(&app_, &a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_CHECKSTATUS);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, AFailedOpenReportsTheSourcesConditionAndUnloadsIt) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY a = Named("Fake Source A");
    {
        // The fake compares this value with its product name, so only source A fails to open, and
        // it leaves TWCC_LOWMEMORY as its condition.
        qftest::ScopedEnv fail("QF_FAKE_DS_OPEN_FAIL", "Fake Source A");
        EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_FAILURE);
    }
    // The condition has to be fetched from the source before it is dropped; the manager has no
    // other way to know about the low memory.
    EXPECT_EQ(Condition(), TWCC_LOWMEMORY);
    TW_CAPABILITY capability{};
    EXPECT_EQ(dsm_(&app_, &a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    // TWCC_BADDEST instead of the fake's TWRC_CHECKSTATUS: the source that failed to open no
    // longer receives triplets.
    EXPECT_EQ(Condition(), TWCC_BADDEST);

    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_SUCCESS) << "the manager is still open";
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, ASourceFileThatIsCutOrGoneIsNamed) {
    ASSERT_NE(dsm_, nullptr);
    fs::copy_file(FAKE_DS_A_PATH, folder_.file("twain_32/cut.ds"));
    // Half of the module remains, so the file is there and has the right extension but cannot be
    // loaded.
    fs::resize_file(folder_.file("twain_32/cut.ds"), fs::file_size(folder_.file("twain_32/cut.ds")) / 2);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY first{};
    // The capture spans both the open and the first listing call, so the test does not depend on
    // which of them reads the files.
    Manager(DAT_IDENTITY, MSG_GETFIRST, &first);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cut.ds"), std::string::npos) << said;

    // Listed, then gone before it is opened.
    fs::remove(folder_.file("twain_32/a.ds"));
    TW_IDENTITY a = Named("Fake Source A");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_FAILURE);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("twain_32/a.ds"), std::string::npos) << said;
    // A source that is not there at all: the name and where it was looked for.
    TW_IDENTITY none = Named("No Such Source");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &none), TWRC_FAILURE);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("No Such Source"), std::string::npos) << said;
    // The message must also give the folder that was searched, since there is no file to name.
    EXPECT_NE(said.find(folder_.file("twain_32")), std::string::npos) << said;
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

// A source file that is a FIFO, a link to a device or a folder is refused at
// once, never waited on, and named to the user with the reason; the other
// sources are listed as before.
TEST_F(SourceManagerTest, ASourceFileThatIsNoRegularFileIsNamedToTheUser) {
    ASSERT_NE(dsm_, nullptr);
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        // Two kinds are left out; each of the others gets a manager session of its own below, with
        // the odd file in place before the open.
        if (c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody) continue;
        SCOPED_TRACE(c.name);
        const std::string path = folder_.file("twain_32/Maker/odd.ds");
        ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, ""));
        {
            qftest::RecordedBoxes boxes;
            ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
            // Boxes are recorded only around the open, and exactly one is expected for it, however
            // many files are mentioned in it.
            EXPECT_EQ(boxes.Count(), 1u) << boxes.All();
            EXPECT_NE(boxes.All().find("left out of the list of sources:\n"), std::string::npos) << boxes.All();
            EXPECT_NE(boxes.All().find("\n" + path + " is a"), std::string::npos) << boxes.All();
            // A sound module that only lacks the entry (it exports nothing) is no damage.
            EXPECT_EQ(boxes.All().find("noentry.ds"), std::string::npos) << boxes.All();
        }
        std::vector<std::string> listed;
        // The first round asks for the first source and later rounds for the next, as listed is
        // empty only until something has been found.
        for (TW_IDENTITY id{}; Manager(DAT_IDENTITY, listed.empty() ? MSG_GETFIRST : MSG_GETNEXT, &id) == TWRC_SUCCESS;)
            listed.emplace_back(id.ProductName);
        EXPECT_EQ(listed, (std::vector<std::string>{"Fake Source A", "Fake Source B"}));
        EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
        // Each round uses the same path, so it has to be free again for the next kind.
        fs::remove(path);
    }
}

TEST_F(SourceManagerTest, UserSelectAnswersTheProposedOrDefaultSourceOrCancel) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);

    TW_IDENTITY chosen{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
    EXPECT_STREQ(chosen.ProductName, "Fake Source A") << "nothing proposed: the default";

    chosen = Named("Fake Source B");
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
    // The proposal held only a name, so the maker shows that the full identity was written back.
    EXPECT_STREQ(chosen.Manufacturer, "Fake Maker");
    TW_IDENTITY byDefault{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
    EXPECT_STREQ(byDefault.ProductName, "Fake Source B") << "a selection becomes the default";

    qftest::ScopedEnv cancel("QF_TWAIN_USERSELECT", "cancel");
    // Cleared so that the empty name below proves that a cancelled selection writes nothing; by
    // now B is the default and could have been returned.
    chosen = TW_IDENTITY{};
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_CANCEL);
    EXPECT_STREQ(chosen.ProductName, "");
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, WithoutSourcesTheListIsEmptyAndThereIsNoDefault) {
    ASSERT_NE(dsm_, nullptr);
    qftest::TempFolder empty;
    // Overrides the fixture's value for this test and must come before OpenManager. It is
    // destroyed before the folder it names and before the fixture's own setting.
    qftest::ScopedEnv dir("QF_TWAIN_DIR", empty.path());
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY identity{};
    // An empty list is an ordinary end of the list, whereas asking for a default or a selection
    // without sources is a failure with TWCC_NODS.
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_ENDOFLIST);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &identity), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_NODS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, OnlyTheOpenSourceMayNotifyTheApplication) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY a = Named("Fake Source A");
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_SUCCESS);

    MSG posted{};
    // The queue is shown to be empty first, so a message found later must come from the notice.
    EXPECT_FALSE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
    // Origin and destination are swapped compared with the other calls: here the source speaks and
    // the application is addressed.
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    ASSERT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE)) << "the application's loop is woken";
    // WM_NULL carries no meaning of its own; it only makes the message loop turn.
    EXPECT_EQ(posted.message, static_cast<UINT>(WM_NULL));
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    // The previous message was removed when it was read, so this one belongs to the second notice.
    EXPECT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
    TW_IDENTITY other = a;
    other.Id += 50;
    EXPECT_EQ(dsm_(&other, &app_, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    // The sender is the open source, but MSG_GET is not a notice, so it is the message that is
    // refused and not the sender.
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);

    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

// The application's callback: what it was told, and on which thread.
struct Notices {
    // Guards the records the callback writes. Heard reads manager and application without it, so
    // they must be set before a callback can run.
    std::mutex lock;
    std::vector<std::vector<unsigned long>> calls;  // origin Id, dest Id, dg, dat, msg, data != null
    // The callback asks the manager for its status, as an application may.
    DSMENTRYPROC manager = nullptr;
    // Points at the fixture's app_, so it is valid only while the test that set it is running.
    TW_IDENTITY* application = nullptr;
    std::vector<TW_UINT16> statusResults;
    std::thread::id readyThread;  // where MSG_XFERREADY was heard
};
// Global because the callback is a plain function and has no object to reach the test through. It
// outlives each test, so old records are cleared before they are counted.
Notices notices;

TW_UINT16 Heard(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF data) {
    TW_STATUS status{};
    // This calls back into the manager while it is still delivering the notice, and before the
    // lock is taken, so the lock is not held across the manager's code. A manager that held a
    // non-recursive lock of its own during delivery could not answer here.
    const TW_UINT16 rc = notices.manager(notices.application, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    std::lock_guard guard(notices.lock);
    // A missing identity is recorded as Id 0, and the data pointer only as present (1) or absent
    // (0).
    notices.calls.push_back({origin ? origin->Id : 0ul, dest ? dest->Id : 0ul, dg, dat, msg, data != nullptr});
    notices.statusResults.push_back(rc);
    if (msg == MSG_XFERREADY) notices.readyThread = std::this_thread::get_id();
    return TWRC_SUCCESS;
}

TEST_F(SourceManagerTest, ATwainTwoApplicationMayOmitItsWindowAndGetsTheMemoryFunctions) {
    ASSERT_NE(dsm_, nullptr);
    TW_HANDLE noWindow = nullptr;
    for (void* parent : {static_cast<void*>(nullptr), static_cast<void*>(&noWindow)}) {
        SCOPED_TRACE(parent ? "null window" : "no data");
        // Set afresh in each round, because the manager adds DF_DSM2 to this field on opening.
        // DF_APP2 is what marks the application as TWAIN 2.
        app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
        ASSERT_EQ(Manager(DAT_PARENT, MSG_OPENDSM, parent), TWRC_SUCCESS);
        EXPECT_TRUE(app_.SupportedGroups & DF_DSM2) << "the manager says it speaks TWAIN 2";
        EXPECT_TRUE(app_.SupportedGroups & DF_APP2);

        TW_ENTRYPOINT entry{};
        entry.Size = sizeof entry;
        ASSERT_EQ(Manager(DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_SUCCESS);
        EXPECT_EQ(+entry.Size, sizeof entry);
        const TW_MEMREF entryProc = entry.DSM_Entry;  // the record is packed: read its fields by value
        // The entry point handed out must be the very function the application already calls.
        EXPECT_EQ(entryProc, reinterpret_cast<TW_MEMREF>(dsm_));
        ASSERT_TRUE(entry.DSM_MemAllocate && entry.DSM_MemFree && entry.DSM_MemLock && entry.DSM_MemUnlock);
        // Linux handles: zeroed calloc memory, locked as itself, released with free.
        TW_HANDLE handle = entry.DSM_MemAllocate(64);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(entry.DSM_MemLock(handle), handle);
        const auto* bytes = static_cast<const unsigned char*>(handle);
        EXPECT_TRUE(std::all_of(bytes, bytes + 64, [](unsigned char b) { return b == 0; }));
        entry.DSM_MemUnlock(handle);
        std::free(handle);
        // A request for zero bytes may give null or a small block, and whatever comes back must be
        // accepted by the free function.
        entry.DSM_MemFree(entry.DSM_MemAllocate(0));

        TW_ENTRYPOINT small{};
        // The size the caller states is what the manager goes by, so a record declared eight bytes
        // short must be refused and left as it was.
        small.Size = sizeof small - 8;
        EXPECT_EQ(Manager(DAT_ENTRYPOINT, MSG_GET, &small), TWRC_FAILURE);
        EXPECT_EQ(Condition(), TWCC_BADVALUE) << "a record too small for the answer is not written";
        const TW_MEMREF untouched = small.DSM_Entry;
        EXPECT_EQ(untouched, nullptr);
        ASSERT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, parent), TWRC_SUCCESS);
    }
}

TEST_F(SourceManagerTest, ATwainTwoSourceGetsTheEntryPointAndItsNoticesReachTheCallback) {
    ASSERT_NE(dsm_, nullptr);
    const std::string twoPath = folder_.file("twain_32/Maker/two.ds");
    fs::copy_file(FAKE_DS_TWO_PATH, twoPath);
    // The copy the manager loads: the test speaks as its source through it.
    HMODULE two = LoadLibraryA(twoPath.c_str());
    ASSERT_NE(two, nullptr);
    auto notify = reinterpret_cast<TW_UINT16 (*)(TW_UINT16)>(GetProcAddress(two, "FakeDsNotify"));
    // FakeDsNotify sends through the entry point the manager gave to this module, and as the
    // identities stored at its open, so it can succeed only once the manager has opened the
    // source.
    ASSERT_NE(notify, nullptr);
    {
        std::lock_guard guard(notices.lock);
        notices.calls.clear();
        notices.manager = dsm_;
        notices.application = &app_;
    }

    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY source = Named("Fake Source Two");
    TW_CALLBACK callback{};
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&Heard);
    EXPECT_EQ(dsm_(&app_, &source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR) << "no source is open yet";
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    EXPECT_TRUE(source.SupportedGroups & DF_DS2);

    const std::string id = std::to_string(source.Id);
    const std::string app = std::to_string(app_.Id);
    const std::vector<std::string> opening = {
        "identity|" + id + "|" + app + "|0|(nil)",  // while listing
        "identity|" + id + "|" + app + "|0|(nil)",  // before the open
        "entrypoint|" + std::to_string(sizeof(TW_ENTRYPOINT)) + "|" + app + "|0|(nil)",
        "open|" + id + "|" + app + "|0|(nil)",
    };
    EXPECT_EQ(DsLog("Fake Source Two"), opening) << "the entry point comes before the open";

    // Without a callback the window is woken, as for TWAIN 1.x.
    MSG posted{};
    EXPECT_EQ(notify(MSG_XFERREADY), TWRC_SUCCESS);
    EXPECT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));

    // A record whose procedure is null is refused and must not count as a registration.
    TW_CALLBACK noProcedure{};
    EXPECT_EQ(dsm_(&app_, &source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &noProcedure), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADVALUE);
    TW_IDENTITY stranger = source;
    stranger.Id += 50;
    EXPECT_EQ(dsm_(&app_, &stranger, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);

    // Each record: the notice reaches the callback on the source's own thread, and no window message.
    for (TW_UINT16 dat : {DAT_CALLBACK, DAT_CALLBACK2}) {
        SCOPED_TRACE(dat);
        TW_CALLBACK2 callback2{};
        callback2.CallBackProc = reinterpret_cast<TW_MEMREF>(&Heard);
        callback2.RefCon = 7;
        void* record = dat == DAT_CALLBACK ? static_cast<void*>(&callback) : static_cast<void*>(&callback2);
        // The second round registers over the first. Exactly two calls are expected each time, so
        // the earlier registration must have been replaced; if both were kept, every notice would
        // be heard twice.
        ASSERT_EQ(dsm_(&app_, &source, DG_CONTROL, dat, MSG_REGISTER_CALLBACK, record), TWRC_SUCCESS);
        {
            std::lock_guard guard(notices.lock);
            notices.calls.clear();
            notices.statusResults.clear();
        }
        TW_UINT16 rc = TWRC_FAILURE;
        std::thread::id sourceThread;
        // The worker stands in for a source that gives notice from a thread of its own. rc and
        // sourceThread are written there and read only after the join, so they need no lock.
        std::thread worker([&] {
            sourceThread = std::this_thread::get_id();
            rc = notify(MSG_XFERREADY);
        });
        worker.join();
        EXPECT_EQ(rc, TWRC_SUCCESS);
        // Sent from the test's thread. Heard notes the thread for MSG_XFERREADY only, so
        // readyThread still holds the worker's.
        EXPECT_EQ(notify(MSG_CLOSEDSREQ), TWRC_SUCCESS);
        // Taken after the last notify of the round: Heard locks the same mutex on the thread that
        // notifies, so holding it during that call would block forever.
        std::lock_guard guard(notices.lock);
        const std::vector<std::vector<unsigned long>> expected = {
            {source.Id, app_.Id, DG_CONTROL, DAT_NULL, MSG_XFERREADY, 0},
            {source.Id, app_.Id, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, 0},
        };
        EXPECT_EQ(notices.calls, expected);
        EXPECT_EQ(notices.statusResults, (std::vector<TW_UINT16>{TWRC_SUCCESS, TWRC_SUCCESS}))
            << "the callback may call the manager";
        EXPECT_FALSE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
        EXPECT_EQ(notices.readyThread, sourceThread) << "on the source's own thread";
    }

    // A callback belongs to one opening of the source.
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    // Opened again without registering, so the notice below must go back to waking the window and
    // leave the callback alone.
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    {
        std::lock_guard guard(notices.lock);
        notices.calls.clear();
    }
    EXPECT_EQ(notify(MSG_XFERREADY), TWRC_SUCCESS);
    EXPECT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
    {
        std::lock_guard guard(notices.lock);
        EXPECT_TRUE(notices.calls.empty());
    }
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
    // Gives back the test's own load of the module. It has to follow the last notify, whose code
    // lives there.
    FreeLibrary(two);
}

}  // namespace
