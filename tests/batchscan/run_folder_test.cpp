// The private temporary folder of a run and what a start removes of runs
// that ended without cleaning up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "run_folder.h"
#include "temp_folder.h"
#include "util_settings.h"
#include "utility_fixture.h"

namespace {

using namespace batchscan;
using batchtest::Exists;
using batchtest::ListFolder;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder as a run leaves it: page files, with or without its lock file.
void LeaveRunFolder(const qftest::TempFolder& temp, const std::string& name, bool withLock) {
    const std::string folder = temp.file(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char* page : {"Doc1.bmp", "Doc2.bmp"}) temp.write(name + "/" + page, "BM page");
    if (withLock) temp.write(name + "/" + kRunFolderLock, "");
}

TEST(RunFolder, HoldsItsLockUntilRemoved) {
    qftest::TempFolder temp;
    CRunFolder run;
    ASSERT_TRUE(run.Make(temp.path() + "/"));
    const std::string name = run.Path().substr(temp.path().size() + 1);
    EXPECT_EQ(name.rfind(kRunFolderPrefix, 0), 0u) << name;
    struct stat st {};
    ASSERT_EQ(stat(run.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user";
    // Another open of the lock, as another start makes it, finds it held.
    const int other = open((run.Path() + "/" + kRunFolderLock).c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 0);
    EXPECT_TRUE(Exists(run.Path()));
    const std::string path = run.Path();
    run.Remove();
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

TEST(RunFolder, AStartRemovesWhatRunsNoLongerAliveLeft) {
    qftest::TempFolder temp;
    CRunFolder alive;
    ASSERT_TRUE(alive.Make(temp.path() + "/"));
    const std::string aliveName = alive.Path().substr(temp.path().size() + 1);
    LeaveRunFolder(temp, "batchscan-Killed", true);
    // Not a run folder by its name, and a link in a run folder's name: both stay, and so does what the link points to.
    LeaveRunFolder(temp, "batchscan-longer-name", true);
    qftest::TempFolder elsewhere;
    elsewhere.write("keep.bmp", "BM");
    ASSERT_EQ(symlink(elsewhere.path().c_str(), temp.file("batchscan-AsLink").c_str()), 0);
    temp.write("batchscan-AFile", "not a folder");

    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 1);
    EXPECT_FALSE(Exists(temp.file("batchscan-Killed")));
    EXPECT_EQ(ListFolder(alive.Path()), (std::vector<std::string>{kRunFolderLock}));
    EXPECT_TRUE(Exists(temp.file("batchscan-longer-name/Doc1.bmp")));
    EXPECT_TRUE(Exists(elsewhere.file("keep.bmp")));
    std::vector<std::string> kept{"batchscan-AFile", "batchscan-AsLink", "batchscan-longer-name", aliveName};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(ListFolder(temp.path()), kept);
}

// A name alone does not tell a run's folder from one of the user's own:
// without the lock file a run makes first, a folder goes only when it is
// empty (a run killed before its lock existed), and one with anything in it
// stays as it was, not even touched by a lock file made and taken away.
TEST(RunFolder, AFolderWithoutTheLockFileGoesOnlyWhenEmpty) {
    qftest::TempFolder temp;
    const struct {
        const char* name;
        std::vector<std::string> files;  // a name ending in '/' is a folder
    } rows[] = {
        {"batchscan-photos", {"holiday.jpg"}},
        {"batchscan-Notes1", {"Doc1.bmp", "Doc2.bmp"}},
        {"batchscan-Nested", {"album/"}},
        {"batchscan-Killed", {}},
    };
    struct Before {
        timespec modified;
        std::vector<std::string> listing;
    };
    std::vector<Before> before;
    for (const auto& row : rows) {
        ASSERT_EQ(mkdir(temp.file(row.name).c_str(), 0700), 0);
        for (const std::string& file : row.files) {
            const std::string path = std::string(row.name) + "/" + file;
            if (file.back() == '/')
                ASSERT_EQ(mkdir(temp.file(path).c_str(), 0700), 0);
            else
                temp.write(path, "the user's own " + file);
        }
        struct stat st {};
        ASSERT_EQ(stat(temp.file(row.name).c_str(), &st), 0);
        before.push_back({st.st_mtim, ListFolder(temp.file(row.name))});
    }

    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string folder = temp.file(row.name);
        if (row.files.empty()) {
            EXPECT_FALSE(Exists(folder));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(ListFolder(folder), before[i].listing);
        EXPECT_EQ(st.st_mtim.tv_sec, before[i].modified.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, before[i].modified.tv_nsec) << "nothing made in it and taken away";
        for (const std::string& file : row.files) {
            if (file.back() == '/') continue;
            EXPECT_EQ(Contents(folder + "/" + file), "the user's own " + file);
        }
    }
}

// A start that cleans up while another run makes its folder: the folder it
// takes while still empty costs the run a new one, never its start.
TEST(RunFolder, AFolderTakenBeforeItsLockExistedIsMadeAgain) {
    qftest::TempFolder temp;
    const std::string base = temp.path() + "/";
    std::atomic<bool> making{true};
    std::thread cleaner([&] {
        while (making) RemoveDeadRunFolders(base);
    });
    int failed = 0;
    for (int round = 0; round < 2000; ++round) {
        CRunFolder run;
        if (!run.Make(base) || !Exists(run.Path() + "/" + kRunFolderLock)) ++failed;
    }
    making = false;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

// The settings' temporary folder is such a run folder, and preparing it
// clears what dead runs left in the same place.
TEST(RunFolder, PreparingTheTemporaryFolderClearsDeadRuns) {
    qftest::TempFolder temp;
    qftest::ScopedEnv tmpdir("TMPDIR", temp.path());
    LeaveRunFolder(temp, "batchscan-Killed", true);
    CUtilSettings settings;
    ASSERT_EQ(settings.PrepareTempFolder(), 1);
    const std::vector<std::string> left = ListFolder(temp.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::string(settings.tempFolder), temp.file(left[0]) + "/");
    settings.RemoveTempFolder();
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

}  // namespace
