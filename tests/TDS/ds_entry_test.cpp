/*
 * Drives a TWAIN data source through its entry function and checks which requests it answers
 * itself and which it passes to the protocol manager, qftpm.so, that it loads on demand. A test
 * writes the installation key, puts a fake or staged manager in a temporary folder, loads the
 * source and sends requests. The outcome is read from the return code, the lines the fake logs
 * ("open", "dispatch", "close"), the process's PATH and the recorded message boxes. A failed load
 * must leave the source unloaded, so the next request tries again; MSG_CLOSEDS unloads the
 * manager.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "installation.h"
#include "module_damage.h"
#include "recorded_boxes.h"
#include "twain.h"
#include "win32/registry.h"

namespace {

using tdstest::Fields;
using tdstest::Hex;
using tdstest::Installation;
using tdstest::InstallerValues;

// The request every forwarding test sends first: it loads the protocol manager.
TW_UINT16 SendCapability(DSENTRYPROC entry, TW_IDENTITY* origin, TW_CAPABILITY* capability) {
    return entry(origin, DG_CONTROL, DAT_CAPABILITY, MSG_GET, capability);
}

// Forwards MSG_CLOSEDS and then unloads the manager. The source loads the manager first when it is
// not loaded, so even a lone close gives an open, a dispatch and a close.
TW_UINT16 CloseSource(DSENTRYPROC entry, TW_IDENTITY* origin, TW_IDENTITY* source) {
    return entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, source);
}

// Gives "" both for an unset PATH and for an empty one; a test that must tell them apart calls
// getenv itself.
std::string Path() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

// Each test gets its own installation and a known PATH. path_ is declared first, so it is
// constructed before install_ and destroyed after it.
class DsEntryTest : public ::testing::Test {
protected:
    // A fixed PATH lets the tests compare the whole string: after a load it reads
    // "/usr/bin:/bin:<folder>".
    DsEntryTest() : path_("PATH", "/usr/bin:/bin") {}

    qftest::ScopedEnv path_;
    Installation install_;
    // Its address matters as well as its contents: the fake logs the origin pointer it receives,
    // and the forwarding test compares that with &app_.
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    TW_CAPABILITY capability_{};
};

// The identity request is answered from the registry alone, before and after the manager is
// loaded, and leaves the caller's Id as it was.
TEST_F(DsEntryTest, IdentityComesFromTheInstallationKeyAndIsAnsweredLocally) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    TW_IDENTITY identity{};
    identity.Id = 42;
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    // The unary plus makes a temporary. The assertion takes its arguments by reference, and a
    // four-byte field of a TWAIN structure may not be aligned for one.
    EXPECT_EQ(+identity.Id, 42u);
    EXPECT_EQ(identity.ProtocolMajor, 1);
    EXPECT_EQ(identity.ProtocolMinor, 6);
    EXPECT_EQ(identity.Version.MajorNum, 1);
    EXPECT_EQ(identity.Version.MinorNum, 0);
    EXPECT_EQ(identity.Version.Language, TWLG_USA);
    EXPECT_EQ(identity.Version.Country, TWCY_USA);
    EXPECT_EQ(+identity.SupportedGroups, DG_CONTROL | DG_IMAGE | DF_DS2) << "a source with TWAIN 2 conventions";
    EXPECT_STREQ(identity.Version.Info, "1.02 Mar,2001");
    EXPECT_STREQ(identity.Manufacturer, "Orvane Incorporation");
    EXPECT_STREQ(identity.ProductFamily, "Film Scanners");
    EXPECT_STREQ(identity.ProductName, "Orvane QF-70/90");
    // An application may ask for the identity just to list its sources, so that request must not
    // cost a load.
    EXPECT_TRUE(install_.Log().empty()) << "the identity request never loads the protocol manager";

    // Once loaded, it is still answered here; the last request's Id reaches the protocol manager.
    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    identity = TW_IDENTITY{};
    identity.Id = 7;
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, "Orvane QF-70/90");
    // The single dispatch is the capability request; a forwarded identity request would make it
    // two.
    EXPECT_EQ(install_.LogOf("dispatch").size(), 1u);
    // Fields of an "open" line as the tests use them: 1 the device name, 3 the identity's Id, 4
    // its product name, 5 the path of the loaded module, 6 PATH as it was during the open.
    const auto open = Fields(install_.LogOf("open").at(0));
    EXPECT_EQ(open[1], "QF-90 SCSI");
    // 42 was the Id in the identity request before the load. The later 7 cannot show here, because
    // the manager had been opened by then.
    EXPECT_EQ(open[3], "42");
    EXPECT_EQ(open[4], "Orvane QF-70/90");
}

// With no key at all, the built-in texts replace the installer's, the device name becomes "QF90",
// and the manager is looked for beside the source module itself.
TEST_F(DsEntryTest, WithoutAKeyTheBuiltInTextsAndTheModuleFolderServe) {
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    TW_IDENTITY identity{};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.Version.Info, "1.00 Jan,2000");
    EXPECT_STREQ(identity.Manufacturer, "Orvane Incorporation");
    EXPECT_STREQ(identity.ProductFamily, "TWAIN Scanners");
    EXPECT_STREQ(identity.ProductName, "QF90");

    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    const auto open = Fields(install_.LogOf("open").at(0));
    EXPECT_EQ(open[1], "QF90");
    EXPECT_EQ(open[5], install_.folder() + "/qftpm.so");
}

// A key that exists but lacks a value does not bring back the built-in text: the field holds the
// literal word "empty", while the other values still come from the key.
TEST_F(DsEntryTest, AValueMissingFromTheKeyReadsEmpty) {
    auto values = InstallerValues(install_.folder());
    values.erase("ProductName");
    install_.WriteIdentityKey(values);
    DSENTRYPROC entry = install_.LoadSource();

    TW_IDENTITY identity{};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, "empty");
    EXPECT_STREQ(identity.Manufacturer, "Orvane Incorporation");
}

// The text fields hold 34 bytes, so 33 characters and the terminating null fit. A text of 33 must
// pass whole and one of 34 must lose its last character.
TEST_F(DsEntryTest, AnIdentityTextTooLongForItsFieldIsCutTo33Characters) {
    auto values = InstallerValues(install_.folder());
    values["ProductName"] = std::string(33, 'p');
    install_.WriteIdentityKey(values);
    DSENTRYPROC entry = install_.LoadSource();

    TW_IDENTITY identity{};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_EQ(std::string(identity.ProductName), std::string(33, 'p'));

    values["ProductName"] = std::string(34, 'p');
    values["Manufacturer"] = std::string(200, 'm');
    values["VersionInfo"] = std::string(40, 'v');
    // The key is rewritten after the source has already answered once, so the new texts below also
    // show that the values are read again for each identity request.
    install_.WriteIdentityKey(values);
    identity = TW_IDENTITY{};
    identity.Id = 9;
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_EQ(+identity.Id, 9u);
    EXPECT_EQ(std::string(identity.ProductName), std::string(33, 'p'));
    EXPECT_EQ(std::string(identity.Manufacturer), std::string(33, 'm'));
    EXPECT_EQ(std::string(identity.Version.Info), std::string(33, 'v'));
    // This field lies between Manufacturer and ProductName, both too long here, so it would show a
    // copy that ran past its field.
    EXPECT_STREQ(identity.ProductFamily, "Film Scanners");
}

// The user is told why the source cannot be opened, with the file or the value at fault.
TEST_F(DsEntryTest, AnUnusableInstallDirectoryIsNamedToTheUser) {
    // A folder that is gone: the file the source looked for is named.
    install_.WriteIdentityKey(InstallerValues(install_.windows() + "/gone"));
    // The working fake goes into the real folder, not into the "gone" one the key names. The load
    // must fail all the same: a key that names a folder is followed, with no falling back to the
    // module's own.
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();
    {
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes.All().find(install_.windows() + "/gone/qftpm.so"), std::string::npos) << boxes.All();
        EXPECT_NE(boxes.All().find("The data source cannot be opened"), std::string::npos) << boxes.All();
    }

    // A number where the folder's text belongs: the value and its key are named.
    HKEY key = nullptr;
    // The value is changed under the loaded source. The next request has to notice, since the
    // failed attempt left nothing loaded and the key is read anew.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const DWORD number = 5;
    // Replaces the text with a four-byte REG_DWORD under the same name, so the value is present
    // but of the wrong type.
    RegSetValueExA(key, "InstallDirectory", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    {
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes.All().find("InstallDirectory of HKEY_LOCAL_MACHINE\\Software\\Orvane\\LumivueQF\\1.0\\Devices"
                                   "\\QF70/90\\Lumivue QF\\OrvaneLumivueQF is not text"),
                  std::string::npos)
            << boxes.All();
    }
    // Neither attempt got as far as opening the fake, although it was installed and usable.
    EXPECT_TRUE(install_.Log().empty());
}

// A TWAIN 2 source manager hands its entry points over just before the open,
// and libtwaindsm gives the open up when they are refused: the entry points
// tell the user, and an open sent after them anyway says nothing more. The
// next attempt is told again.
TEST_F(DsEntryTest, TheEntryPointsBeforeTheOpenTellTheUserOnce) {
    // No protocol manager is installed in this test, so each load fails and the message names the
    // missing qftpm.so.
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    DSENTRYPROC entry = install_.LoadSource();
    TW_ENTRYPOINT points{};
    points.Size = sizeof points;
    // In the first two rounds the entry points show the box and the open after them stays silent,
    // so the count stays 1. The second round shows that the silence lasts for one open only. In
    // the third the open comes alone and must show the box itself.
    for (const bool withEntryPoints : {true, true, false}) {
        SCOPED_TRACE(withEntryPoints ? "entry points, then the open" : "the open alone");
        qftest::RecordedBoxes boxes;
        if (withEntryPoints) {
            EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &points), TWRC_FAILURE);
            ASSERT_EQ(boxes.Count(), 1u);
        }
        EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_FAILURE);
        ASSERT_EQ(boxes.Count(), 1u) << boxes.All();
        EXPECT_NE(boxes.All().find(install_.folder() + "/qftpm.so"), std::string::npos) << boxes.All();
    }
}

// The message carries both facts: the file that was tried, in the module's own folder, and that
// the key which could have named another folder is missing.
TEST_F(DsEntryTest, WithoutAnInstallationKeyAFailedLoadSaysTheKeyIsMissing) {
    DSENTRYPROC entry = install_.LoadSource();
    qftest::RecordedBoxes boxes;
    EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
    EXPECT_NE(boxes.All().find(install_.folder() + "/qftpm.so"), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find("Lumivue QF\\OrvaneLumivueQF is missing"), std::string::npos) << boxes.All();
}

// The installed protocol manager with one of the modules it needs left out.
TEST_F(DsEntryTest, AModuleTheProtocolManagerNeedsIsNamedWhenMissing) {
    namespace fs = std::filesystem;
    const std::string stage = QF_INSTALL_STAGE;
    if (!fs::exists(stage + "/qftpm.so") || !fs::exists(stage + "/imageops.so"))
        GTEST_SKIP() << "the protocol manager is not in this build";
    for (const char* missing : {"imageops.so", "imgenhance.so", "devbridge.so"}) {
        SCOPED_TRACE(missing);
        // A new installation for each round: its folder holds no copy left from the round before,
        // so the module left out is really absent.
        Installation install;
        install.WriteIdentityKey(InstallerValues(install.folder()));
        for (const char* file : {"qftpm.so", "imageops.so", "imgenhance.so", "devbridge.so"})
            if (std::string(file) != missing)
                fs::copy_file(stage + "/" + file, install.folder() + "/" + file, fs::copy_options::overwrite_existing);
        DSENTRYPROC entry = install.LoadSource();
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
        // The box names both the manager that failed to load and the module it lacks, as the
        // manager's file itself is present.
        EXPECT_NE(boxes.All().find(install.folder() + "/qftpm.so"), std::string::npos) << boxes.All();
        EXPECT_NE(boxes.All().find(missing), std::string::npos) << boxes.All();
        install.FreeSource();
    }
}

// A damaged module of the installation, whether the source loads it or the
// loader maps it as one the protocol manager needs, is refused by name
// before it is mapped: the source fails to open and nothing crashes.
TEST_F(DsEntryTest, ADamagedModuleOfTheInstallationIsRefusedByName) {
    namespace fs = std::filesystem;
    const std::string stage = QF_INSTALL_STAGE;
    if (!fs::exists(stage + "/qftpm.so") || !fs::exists(stage + "/imageops.so"))
        GTEST_SKIP() << "the protocol manager is not in this build";
    const char* const modules[] = {"qftpm.so", "imageops.so", "imgenhance.so", "devbridge.so"};
    // The key and the source are set up once for all the cases. That works because a refused load
    // leaves nothing loaded, so the next request examines the files again.
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    DSENTRYPROC entry = install_.LoadSource();
    for (const char* damaged : modules) {
        for (const qftest::ModuleDamageCase& c : qftest::ModuleDamages()) {
            SCOPED_TRACE(std::string(damaged) + ", " + c.name);
            // All four modules are copied afresh for each case, which undoes the previous damage
            // and leaves exactly one damaged file.
            for (const char* file : modules)
                fs::copy_file(stage + "/" + file, install_.folder() + "/" + file, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(qftest::DamageModule(install_.folder() + "/" + damaged, c.damage));
            qftest::RecordedBoxes boxes;
            EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
            // The space after the path makes sure the name ends there.
            EXPECT_NE(boxes.All().find(install_.folder() + "/" + damaged + " "), std::string::npos) << boxes.All();
        }
    }
    EXPECT_TRUE(install_.Log().empty());
}

// Before a load there is no manager to ask, so the source answers TWCC_OPERATIONERROR itself;
// afterwards the manager's own status counts.
TEST_F(DsEntryTest, StatusIsAnsweredLocallyOnlyUntilLoaded) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    TW_STATUS status{0, 0x1234};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
    EXPECT_EQ(status.Reserved, 0x1234) << "only the condition code is written";
    EXPECT_TRUE(install_.Log().empty());

    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    status = TW_STATUS{};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    // The fake answers 77, which differs from the source's local code, so the two origins cannot
    // be confused.
    EXPECT_EQ(status.ConditionCode, 77) << "forwarded to the protocol manager";
}

TEST_F(DsEntryTest, EveryOtherRequestReachesTheProtocolManagerUnchanged) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    // 6 is neither TWRC_SUCCESS (0) nor TWRC_FAILURE (1), so a source that turned the manager's
    // result into one of those would be caught.
    qftest::ScopedEnv result("QF_FAKE_TPM_RESULT", "6");
    DSENTRYPROC entry = install_.LoadSource();

    TW_USERINTERFACE ui{};
    TW_EVENT event{};
    TW_PENDINGXFERS pending{};
    TW_HANDLE image = nullptr;
    struct Request {
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        void* data;
    } requests[] = {
        {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_},
        {DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability_},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui},
        {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event},
        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending},
        {0x10001, DAT_CAPABILITY, MSG_GET, &capability_},  // the whole group word is compared
        {DG_CONTROL, 0x8123, 0x9001, &capability_},
    };
    for (const Request& r : requests)
        EXPECT_EQ(entry(&app_, r.dg, r.dat, r.msg, r.data), 6) << "dispatch result is the entry's result";

    const auto lines = install_.LogOf("dispatch");
    // Must hold before the loop, which pairs line i with request i.
    ASSERT_EQ(lines.size(), std::size(requests));
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto f = Fields(lines[i]);
        EXPECT_EQ(f[1], Hex(&app_));
        // The group is logged in full: 0x10001 must arrive as 65537, not cut to its low word, 1,
        // which is DG_CONTROL.
        EXPECT_EQ(f[2], std::to_string(requests[i].dg));
        EXPECT_EQ(f[3], std::to_string(requests[i].dat));
        EXPECT_EQ(f[4], std::to_string(requests[i].msg));
        EXPECT_EQ(f[5], Hex(requests[i].data));
    }
    EXPECT_EQ(install_.LogOf("open").size(), 1u) << "loaded once";
}

TEST_F(DsEntryTest, CloseUnloadsAndTakesOnlyItsOwnEntryOffPath) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    // A longer entry that merely contains the folder's text is somebody else's.
    const std::string before = "/usr/bin:" + install_.folder() + "/sub:/bin";
    setenv("PATH", before.c_str(), 1);
    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    // The folder is already on PATH when the manager is opened, appended after the entries that
    // were there.
    EXPECT_EQ(Fields(install_.LogOf("open").at(0))[6], before + ":" + install_.folder());

    // Another entry added meanwhile stays.
    setenv("PATH", (Path() + ":/opt/tools").c_str(), 1);
    // PATH is now before:<folder>:/opt/tools. The close must cut the folder out of the middle;
    // restoring a saved copy of PATH would lose /opt/tools.
    ASSERT_EQ(CloseSource(entry, &app_, &source_), TWRC_SUCCESS);
    EXPECT_EQ(install_.LogOf("close").size(), 1u);
    EXPECT_EQ(Path(), before + ":/opt/tools");

    // The next request loads it again; a second close closes it again.
    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    EXPECT_EQ(install_.LogOf("open").size(), 2u);
    ASSERT_EQ(CloseSource(entry, &app_, &source_), TWRC_SUCCESS);
    EXPECT_EQ(install_.LogOf("close").size(), 2u);
    EXPECT_EQ(Path(), before + ":/opt/tools");
}

// The key's folder and the PATH entry both end in a slash. The load adds nothing, so the close
// must not remove an entry that was the user's own.
TEST_F(DsEntryTest, AFolderAlreadyOnPathIsNeitherAddedNorRemoved) {
    install_.WriteIdentityKey(InstallerValues(install_.folder() + "/"));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    const std::string before = install_.folder() + "/:/usr/bin";
    setenv("PATH", before.c_str(), 1);
    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    const auto open = Fields(install_.LogOf("open").at(0));
    EXPECT_EQ(open[5], install_.folder() + "/qftpm.so") << "no doubled separator";
    EXPECT_EQ(open[6], before);
    ASSERT_EQ(CloseSource(entry, &app_, &source_), TWRC_SUCCESS);
    EXPECT_EQ(Path(), before);
}

// With PATH unset the folder becomes its whole value, without a leading colon, which would stand
// for the current directory. The close unsets the variable again instead of leaving it empty.
TEST_F(DsEntryTest, PathIsCreatedAndRemovedWhenUnset) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    unsetenv("PATH");
    ASSERT_EQ(SendCapability(entry, &app_, &capability_), TWRC_SUCCESS);
    EXPECT_EQ(Fields(install_.LogOf("open").at(0))[6], install_.folder());
    ASSERT_EQ(CloseSource(entry, &app_, &source_), TWRC_SUCCESS);
    EXPECT_EQ(std::getenv("PATH"), nullptr);
}

TEST_F(DsEntryTest, CloseWhileUnloadedLoadsForwardsAndUnloads) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    // The fake answers 1, TWRC_FAILURE, to show that the unload does not depend on the manager
    // accepting the close.
    qftest::ScopedEnv result("QF_FAKE_TPM_RESULT", "1");
    DSENTRYPROC entry = install_.LoadSource();

    EXPECT_EQ(CloseSource(entry, &app_, &source_), TWRC_FAILURE) << "whatever the protocol manager answers";
    const auto log = install_.Log();
    // The three lines in order: the load's open, the forwarded MSG_CLOSEDS, and the manager's
    // close.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(Fields(log[0])[0], "open");
    EXPECT_EQ(Fields(log[1])[4], std::to_string(MSG_CLOSEDS));
    EXPECT_EQ(log[2], "close");
    EXPECT_EQ(Path(), "/usr/bin:/bin");

    TW_STATUS status{};
    ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR) << "unloaded again";
}

TEST_F(DsEntryTest, ANullDataPointerIsForwardedAsReceived) {
    install_.WriteIdentityKey(InstallerValues(install_.folder()));
    install_.InstallProtocolManager(FAKE_TPM_PATH);
    DSENTRYPROC entry = install_.LoadSource();

    // The two requests answered here have nothing to write into.
    EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, nullptr), TWRC_FAILURE);
    // Both fail without loading the manager, so a null pointer does not turn a local request into
    // a forwarded one.
    EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_TRUE(install_.Log().empty());

    // A file transfer has no record: it reaches the protocol manager all the same.
    EXPECT_EQ(entry(&app_, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_SUCCESS);
    const auto log = install_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(Fields(log[1])[3], std::to_string(DAT_IMAGEFILEXFER));
    // "(nil)" is how glibc prints a null pointer, so the null arrived as it was sent.
    EXPECT_EQ(Fields(log[1])[5], "(nil)");
}

// One way for the load to fail: what is installed, how the fake's open answers, and the text the
// user must be shown.
struct LoadFailure {
    const char* name;
    const char* protocolManager;  // null: none installed
    // Given to the fake through QF_FAKE_TPM_OPEN: "0" lets its open succeed, "-1" makes it fail.
    const char* openResult;
    bool relativeFolder;
    const char* says;  // what the user's message names
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the
// structure's bytes.
void PrintTo(const LoadFailure& c, std::ostream* out) { *out << c.name; }

class DsEntryLoadFailureTest : public DsEntryTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(DsEntryLoadFailureTest, FailsAndLeavesNothingLoaded) {
    const LoadFailure& c = GetParam();
    install_.WriteIdentityKey(InstallerValues(c.relativeFolder ? "twain_32/OrvaneLumivueQF" : install_.folder()));
    if (c.protocolManager) install_.InstallProtocolManager(c.protocolManager);
    qftest::ScopedEnv open("QF_FAKE_TPM_OPEN", c.openResult);
    DSENTRYPROC entry = install_.LoadSource();

    // The second attempt must fail with the same message, which shows that the first left no
    // half-loaded manager behind, and it must not add the folder to PATH again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(SendCapability(entry, &app_, &capability_), TWRC_FAILURE);
        std::string says = c.says;
        // The cases are built before an installation exists, so "%folder" stands for its path. The
        // seven characters are replaced: "%folder/qftpm.so" becomes the folder followed by
        // "/qftpm.so".
        if (says.rfind("%folder", 0) == 0) says = install_.folder() + says.substr(7);
        EXPECT_NE(boxes.All().find(says), std::string::npos) << boxes.All();
        TW_STATUS status{};
        ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR) << "still unloaded";
    }
    EXPECT_TRUE(install_.LogOf("dispatch").empty());
    // Holds for OpenFails too: a manager whose open failed is not closed.
    EXPECT_TRUE(install_.LogOf("close").empty());
    // The folder stays on PATH until a close, once.
    const std::string expected = c.relativeFolder ? "/usr/bin:/bin" : "/usr/bin:/bin:" + install_.folder();
    // A relative folder is refused before PATH is touched; in the other cases the folder was added
    // and stays there once, despite two attempts.
    EXPECT_EQ(Path(), expected);
}

// Each case has one fault: RelativeFolder, for example, uses the working fake and an open that
// would succeed. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, DsEntryLoadFailureTest,
    ::testing::Values(LoadFailure{"ModuleMissing", nullptr, "0", false, "%folder/qftpm.so"},
                      LoadFailure{"FunctionMissing", FAKE_TPM_NOCLOSE_PATH, "0", false, "lacks tpmClose"},
                      LoadFailure{"OpenFails", FAKE_TPM_PATH, "-1", false, "device \"QF-90 SCSI\""},
                      LoadFailure{"RelativeFolder", FAKE_TPM_PATH, "0", true,
                                  "\"twain_32/OrvaneLumivueQF\", is not an absolute folder"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
