#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "twain.h"
#include "win32/module.h"
#include "win32/window.h"

namespace {

namespace fs = std::filesystem;

// A source folder of the test's own, with two sources (one in a maker's
// subfolder), one module without DS_Entry and a file that is no source.
class SourceManagerTest : public ::testing::Test {
protected:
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
    ~SourceManagerTest() override {
        // The manager may stay loaded in the process: leave it closed for the next test.
        if (dsm_) Manager(DAT_PARENT, MSG_CLOSEDSM, &window_);
        if (module_) FreeLibrary(module_);
        DestroyWindow(window_);
    }

    TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return dsm_(&app_, nullptr, DG_CONTROL, dat, msg, data);
    }
    TW_UINT16 OpenManager() { return Manager(DAT_PARENT, MSG_OPENDSM, &window_); }
    TW_UINT16 Condition() {
        TW_STATUS status{0xffff, 0xffff};
        EXPECT_EQ(Manager(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        return status.ConditionCode;
    }
    TW_IDENTITY Named(const char* name) {
        TW_IDENTITY identity{};
        std::strcpy(identity.ProductName, name);
        return identity;
    }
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
    EXPECT_NE(+app_.Id, 0u) << "the manager assigns the application's Id";

    std::vector<TW_IDENTITY> listed;
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &identity))
        listed.push_back(identity);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_STREQ(listed[0].ProductName, "Fake Source A");
    EXPECT_STREQ(listed[1].ProductName, "Fake Source B");
    EXPECT_STREQ(listed[1].Manufacturer, "Fake Maker");
    EXPECT_NE(+listed[0].Id, +listed[1].Id);
    EXPECT_NE(+listed[0].Id, +app_.Id);
    EXPECT_NE(+listed[0].Id, 999u);

    TW_IDENTITY byDefault{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
    EXPECT_STREQ(byDefault.ProductName, "Fake Source A");

    TW_IDENTITY source = Named("Fake Source B");
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    EXPECT_EQ(+source.Id, +listed[1].Id);
    EXPECT_STREQ(source.ProductFamily, "Fakes");

    TW_CAPABILITY capability{ICAP_XRESOLUTION, TWON_ONEVALUE, nullptr};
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
    for (const std::string& line : DsLog())
        if (line.rfind("Fake Source B|", 0) == 0) seen.push_back(line.substr(14));
    const std::string id = std::to_string(source.Id);
    const std::string app = std::to_string(app_.Id);
    char capabilityLine[128], imageLine[128];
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
    EXPECT_EQ(dsm_(&app_, &identity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    TW_HANDLE noWindow = nullptr;
    EXPECT_EQ(Manager(DAT_PARENT, MSG_OPENDSM, &noWindow), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADVALUE);

    // Manager open, no source.
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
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
    stranger.Id = app_.Id + 100;
    EXPECT_EQ(dsm_(&stranger, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);

    // A source open.
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_SUCCESS);
    TW_IDENTITY b = Named("Fake Source B");
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &b), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_MAXCONNECTIONS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    TW_IDENTITY wrong = a;
    wrong.Id += 50;
    EXPECT_EQ(dsm_(&app_, &wrong, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &wrong), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);

    // A refused close keeps the source open.
    {
        qftest::ScopedEnv closeFails("QF_FAKE_DS_CLOSE_FAIL", "1");
        EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_FAILURE);
    }
    EXPECT_EQ(dsm_(&app_, &a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_CHECKSTATUS);
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, AFailedOpenReportsTheSourcesConditionAndUnloadsIt) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY a = Named("Fake Source A");
    {
        qftest::ScopedEnv fail("QF_FAKE_DS_OPEN_FAIL", "Fake Source A");
        EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_FAILURE);
    }
    EXPECT_EQ(Condition(), TWCC_LOWMEMORY);
    TW_CAPABILITY capability{};
    EXPECT_EQ(dsm_(&app_, &a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);

    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &a), TWRC_SUCCESS) << "the manager is still open";
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, ASourceFileThatIsCutOrGoneIsNamed) {
    ASSERT_NE(dsm_, nullptr);
    fs::copy_file(FAKE_DS_A_PATH, folder_.file("twain_32/cut.ds"));
    fs::resize_file(folder_.file("twain_32/cut.ds"), fs::file_size(folder_.file("twain_32/cut.ds")) / 2);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY first{};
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
    EXPECT_NE(said.find(folder_.file("twain_32")), std::string::npos) << said;
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, UserSelectAnswersTheProposedOrDefaultSourceOrCancel) {
    ASSERT_NE(dsm_, nullptr);
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);

    TW_IDENTITY chosen{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
    EXPECT_STREQ(chosen.ProductName, "Fake Source A") << "nothing proposed: the default";

    chosen = Named("Fake Source B");
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
    EXPECT_STREQ(chosen.Manufacturer, "Fake Maker");
    TW_IDENTITY byDefault{};
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
    EXPECT_STREQ(byDefault.ProductName, "Fake Source B") << "a selection becomes the default";

    qftest::ScopedEnv cancel("QF_TWAIN_USERSELECT", "cancel");
    chosen = TW_IDENTITY{};
    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_CANCEL);
    EXPECT_STREQ(chosen.ProductName, "");
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, WithoutSourcesTheListIsEmptyAndThereIsNoDefault) {
    ASSERT_NE(dsm_, nullptr);
    qftest::TempFolder empty;
    qftest::ScopedEnv dir("QF_TWAIN_DIR", empty.path());
    ASSERT_EQ(OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY identity{};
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
    EXPECT_FALSE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    ASSERT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE)) << "the application's loop is woken";
    EXPECT_EQ(posted.message, static_cast<UINT>(WM_NULL));
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr), TWRC_SUCCESS);
    EXPECT_TRUE(PeekMessageA(&posted, window_, 0, 0, PM_REMOVE));
    TW_IDENTITY other = a;
    other.Id += 50;
    EXPECT_EQ(dsm_(&other, &app_, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADDEST);
    EXPECT_EQ(dsm_(&a, &app_, DG_CONTROL, DAT_NULL, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);

    EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &a), TWRC_SUCCESS);
    EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
}

}  // namespace
