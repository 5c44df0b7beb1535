// The road of an application: the source manager finds the suite's source in
// its installation folder, opens it, and every triplet of the application's
// session reaches the protocol manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "installation.h"
#include "twain.h"
#include "win32/module.h"

namespace {

using tdstest::Fields;
using tdstest::Installation;
using tdstest::InstallerValues;

// Plays the application's part against the manager loaded from TWAIN_DSM_PATH: open the manager,
// list sources until the suite's one turns up, open it, run a session, then close in reverse
// order. The calls' return codes are checked as they happen; what reached the protocol manager is
// checked afterwards from the installation's log, whose lines must follow the order of the calls.
TEST(ThroughManager, AnApplicationFindsOpensAndDrivesTheSuitesSource) {
    Installation install;
    install.WriteIdentityKey(InstallerValues(install.folder()));
    install.InstallProtocolManager(FAKE_TPM_PATH);
    qftest::ScopedEnv windows("QF_WINDOWS_DIR", install.windows());
    qftest::ScopedEnv sources("QF_TWAIN_DIR", install.windows() + "/twain_32");
    qftest::ScopedEnv path("PATH", "/usr/bin:/bin");

    HMODULE dsmModule = LoadLibraryA(TWAIN_DSM_PATH);
    ASSERT_NE(dsmModule, nullptr);
    auto dsm = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(dsmModule, "DSM_Entry"));
    ASSERT_NE(dsm, nullptr);

    TW_IDENTITY app{};
    std::strcpy(app.ProductName, "Lumivue Utility QF70/90");
    // The handle holds its own address, which gives a non-null value without creating a real
    // window.
    TW_HANDLE window = &window;
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);

    TW_IDENTITY source{};
    TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
    // The loop stops on a match or on the first code other than success, so rc still being
    // TWRC_SUCCESS afterwards means the source was found.
    while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, "Orvane QF-70/90") != 0)
        rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
    ASSERT_EQ(rc, TWRC_SUCCESS) << "the suite's source is listed";
    EXPECT_EQ(source.ProtocolMinor, 6);
    EXPECT_TRUE(install.Log().empty()) << "listing does not load the protocol manager";

    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);

    TW_USERINTERFACE ui{1, 1, window};
    TW_EVENT event{};
    TW_CAPABILITY capability{ICAP_XFERMECH, TWON_ONEVALUE, nullptr};
    TW_HANDLE image = nullptr;
    TW_PENDINGXFERS pending{};
    struct Request {
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        void* data;
    } session[] = {
        {DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability},
        {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability},
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui},
        {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event},
        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui},
    };
    // Passing &source as the destination addresses these triplets to the source; the calls with
    // nullptr there address the manager itself.
    for (const Request& r : session) EXPECT_EQ(dsm(&app, &source, r.dg, r.dat, r.msg, r.data), TWRC_SUCCESS);
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window), TWRC_SUCCESS);

    // Read only after both closes, so that their lines are in the log too.
    auto log = install.Log();
    // The source says DF_DS2: a TWAIN 2 manager hands it its entry point
    // before opening it, and that is all it adds.
    const auto entryPoint = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        // The size check keeps f[3] here and index 4 below in range, since a line such as "close"
        // has fewer fields.
        const auto f = Fields(line);
        return f.size() > 4 && f[0] == "dispatch" && f[3] == std::to_string(DAT_ENTRYPOINT);
    });
    if (entryPoint != log.end()) {
        EXPECT_EQ(Fields(*entryPoint)[4], std::to_string(MSG_SET));
        ASSERT_EQ(entryPoint - log.begin(), 1) << "right after the protocol manager opens, before MSG_OPENDS";
        // Removing the optional line gives both kinds of manager the same indices below.
        log.erase(entryPoint);
    }
    // Nine requests plus four lines make 13: open at 0, MSG_OPENDS at 1, the session at 2 to 10,
    // MSG_CLOSEDS at 11 and close at 12. It is an ASSERT because the indexing below relies on this
    // size.
    ASSERT_EQ(log.size(), std::size(session) + 4);
    const auto open = Fields(log.front());
    EXPECT_EQ(open[0], "open");
    EXPECT_EQ(open[1], "QF-90 SCSI");
    EXPECT_EQ(open[3], std::to_string(source.Id)) << "the source's identity carries the manager's Id";
    EXPECT_EQ(Fields(log[1])[4], std::to_string(MSG_OPENDS));
    for (size_t i = 0; i < std::size(session); ++i) {
        const auto f = Fields(log[i + 2]);
        EXPECT_EQ(f[2], std::to_string(session[i].dg));
        EXPECT_EQ(f[3], std::to_string(session[i].dat));
        EXPECT_EQ(f[4], std::to_string(session[i].msg));
        // Compares addresses, not contents: the application's own data pointer must arrive
        // unchanged.
        EXPECT_EQ(f[5], tdstest::Hex(session[i].data));
    }
    EXPECT_EQ(Fields(log[log.size() - 2])[4], std::to_string(MSG_CLOSEDS));
    EXPECT_EQ(log.back(), "close");
    FreeLibrary(dsmModule);
}

}  // namespace
