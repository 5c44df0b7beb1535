// The whole source from a copy of the installation whose driver is missing
// or damaged: the bridge loads the driver while the manager opens, and the
// message the user gets names the driver's file and why it was refused;
// a refused option panel is named too, and the source opens without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installation.h"
#include "module_damage.h"
#include "recorded_boxes.h"
#include "staged_installation.h"
#include "twain.h"

namespace {

namespace fs = std::filesystem;

TEST(DamagedDriver, IsNamedInTheMessageAndTheOpenFails) {
    const std::string stage = QF_INSTALL_STAGE;
    for (const char* file : {"qftpm.so", "imageops.so", "imgenhance.so", "devbridge.so", "scsidrv.so"})
        if (!fs::exists(stage + "/" + file)) GTEST_SKIP() << "the source's modules are not in this build";

    tdstest::Installation install;
    for (const char* file : {"qftpm.so", "imageops.so", "imgenhance.so", "devbridge.so", "paper.ini"})
        fs::copy_file(stage + "/" + file, install.folder() + "/" + file);
    qftest::WriteInstallation(install.folder());
    const std::string driver = install.folder() + "/scsidrv.so";
    DSENTRYPROC entry = install.LoadSource();
    TW_IDENTITY app{}, source{};

    {
        SCOPED_TRACE("missing");
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
        EXPECT_NE(boxes.All().find(driver + ": No such file or directory"), std::string::npos) << boxes.All();
    }
    for (const qftest::ModuleDamageCase& c : qftest::ModuleDamages()) {
        SCOPED_TRACE(c.name);
        fs::copy_file(stage + "/scsidrv.so", driver, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(qftest::DamageModule(driver, c.damage));
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
        EXPECT_EQ(boxes.Count(), 1u) << boxes.All();
        EXPECT_NE(boxes.All().find(driver + " "), std::string::npos) << boxes.All();
    }
    entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
}

// The option panel is optional: a panel the module layer refuses, a refused
// module it needs, or a module that loads but lacks the panel's entry,
// leaves the source opening without it, and the user is told which file was
// refused.
TEST(DamagedDriver, ARefusedPanelIsNamedAndTheSourceOpensWithoutIt) {
    const std::string stage = QF_INSTALL_STAGE;
    const std::string windows = fs::path(stage).parent_path().parent_path().string();
    const char* const modules[] = {"qftpm.so",   "imageops.so", "imgenhance.so",
                                   "devbridge.so", "scsidrv.so", "devpanel.so"};
    for (const char* file : modules)
        if (!fs::exists(stage + "/" + file)) GTEST_SKIP() << "the source's modules are not in this build";

    tdstest::Installation install;
    for (const char* file : modules) fs::copy_file(stage + "/" + file, install.folder() + "/" + file);
    fs::copy_file(stage + "/paper.ini", install.folder() + "/paper.ini");
    qftest::WriteInstallation(install.folder());
    DSENTRYPROC entry = install.LoadSource();
    TW_IDENTITY app{}, source{};
    // The window library the panel needs from beside it, and the panel's own file.
    for (const char* damaged : {"qfui.so", "devpanel.so"}) {
        SCOPED_TRACE(damaged);
        // New files each time: a file the loader mapped is never written over.
        for (const std::string& file : {stage + "/devpanel.so", windows + "/qfui.so"}) {
            const std::string copy = install.folder() + "/" + fs::path(file).filename().string();
            fs::remove(copy);
            fs::copy_file(file, copy);
        }
        ASSERT_TRUE(qftest::DamageModule(install.folder() + "/" + damaged, qftest::ModuleDamage::SegmentBeyondTheEnd));
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS) << boxes.All();
        EXPECT_EQ(boxes.Count(), 1u) << boxes.All();
        EXPECT_NE(boxes.All().find(install.folder() + "/" + damaged + " "), std::string::npos) << boxes.All();
        entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    }
    {
        SCOPED_TRACE("a module without the panel's entry");
        // A sound module of the installation, of another kind, under the panel's name.
        const std::string panel = install.folder() + "/devpanel.so";
        fs::remove(panel);
        fs::copy_file(stage + "/imgenhance.so", panel);
        qftest::RecordedBoxes boxes;
        EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS) << boxes.All();
        EXPECT_EQ(boxes.Count(), 1u) << boxes.All();
        EXPECT_NE(boxes.All().find(panel + " is not an option panel"), std::string::npos) << boxes.All();
        // It loaded: the box must not say that it could not be.
        EXPECT_EQ(boxes.All().find("could not be loaded"), std::string::npos) << boxes.All();
        entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    }
}

}  // namespace
